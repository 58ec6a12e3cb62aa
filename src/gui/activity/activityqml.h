#pragma once

namespace Qiv {

/// Registers the activity list's types with the program's QML module, for the tray window's QML
/// engine: the list model (made by the tray's users) and the sorting proxy that views create. The
/// views themselves load from "qrc:/qml/src/gui/activity/".
void registerActivityQmlTypes();

} // namespace Qiv
