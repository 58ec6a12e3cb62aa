#pragma once

namespace Qiv::Utility {

/// Whether the desktop uses a dark appearance, so that the tray wants light monochrome icons.
/// Derived from the application palette: dark when the window background is darker than the text
/// on it. False without a GUI application.
bool hasDarkSystray();

} // namespace Qiv::Utility
