#pragma once

#include <QPoint>
#include <QRect>
#include <QString>

class QScreen;

namespace Qiv {

/// What window placement needs to know of the desktop: the screen under the mouse cursor, its full
/// and available geometry, the cursor position and the desktop's name. The program reaches the
/// desktop only through current(), so that tests decide screens and cursor and need no display.
class DesktopScreens
{
public:
    virtual ~DesktopScreens();

    /// The global position of the mouse cursor.
    [[nodiscard]] virtual QPoint cursorPosition() const = 0;
    /// The screen that contains the cursor, else the primary screen; null when there is none (also
    /// for desktops whose screens are not real, as in tests).
    [[nodiscard]] virtual QScreen *currentScreen() const = 0;
    /// The full geometry of currentScreen().
    [[nodiscard]] virtual QRect currentScreenRect() const = 0;
    /// The geometry of currentScreen() without panels, menu bars and docks.
    [[nodiscard]] virtual QRect currentAvailableScreenRect() const = 0;
    /// The value of XDG_CURRENT_DESKTOP ("GNOME", "KDE", "ubuntu:GNOME", ...); empty when unset.
    [[nodiscard]] virtual QString currentDesktop() const = 0;

    /// The desktop in use: the installed one, else the real one (QCursor, QGuiApplication's screens
    /// and the environment).
    [[nodiscard]] static DesktopScreens &current();
    /// Installs `screens` (not owned) for every later call; nullptr returns to the real desktop.
    static void install(DesktopScreens *screens);
};

} // namespace Qiv
