#pragma once

namespace Qiv {

/// Sets Qt Quick up the way the program renders its QML: the surface format, native text rendering
/// and the "Basic" controls style. Called before the application object and the first QML engine
/// exist; the program's main and every test or picture of its QML call this one function, so that
/// what is tested and pictured is what people see.
void setUpQuick();

} // namespace Qiv
