#pragma once

namespace Qiv {

/// The desktop program from start to end: builds the application, prints help or version, hands a
/// second launch's request to the running instance, waits for a system tray, and runs the event
/// loop. Returns the process's exit status.
int desktopMain(int argc, char **argv);

} // namespace Qiv
