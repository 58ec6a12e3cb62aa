/*
 * Tells where the cursor and the screens are, from Qt's live state, unless another object was
 * installed to answer instead.
 */
#include "platform/desktopscreens.h"

#include <QCursor>
#include <QGuiApplication>
#include <QScreen>

namespace Qiv {

namespace {

class RealDesktopScreens : public DesktopScreens
{
public:
    [[nodiscard]] QPoint cursorPosition() const override { return QCursor::pos(); }

    [[nodiscard]] QScreen *currentScreen() const override
    {
        // No screen contains the cursor when it lies in a gap, say beside screens of different
        // heights.
        if (QScreen *screen = QGuiApplication::screenAt(QCursor::pos()))
            return screen;
        return QGuiApplication::primaryScreen();
    }

    [[nodiscard]] QRect currentScreenRect() const override
    {
        // Without a screen the result is a null QRect, so callers must expect a size of 0 x 0.
        const QScreen *screen = currentScreen();
        return screen ? screen->geometry() : QRect();
    }

    [[nodiscard]] QRect currentAvailableScreenRect() const override
    {
        const QScreen *screen = currentScreen();
        return screen ? screen->availableGeometry() : QRect();
    }

    [[nodiscard]] QString currentDesktop() const override { return qEnvironmentVariable("XDG_CURRENT_DESKTOP"); }
};

DesktopScreens *installedScreens = nullptr;

} // namespace

DesktopScreens::~DesktopScreens() = default;

DesktopScreens &DesktopScreens::current()
{
    static RealDesktopScreens real;
    return installedScreens ? *installedScreens : real;
}

void DesktopScreens::install(DesktopScreens *screens)
{
    // Only the pointer is kept: install nullptr before deleting the object.
    installedScreens = screens;
}

} // namespace Qiv
