// Where the tray places its windows: the tray window under the tray icon, kept on the screen, call
// notifications in a corner on the tray's side, other windows centred. A screen of 1440 × 900 whose
// menu bar takes the top 25 pixels, with the tray, cursor and desktop name of each case.

#include "config/configfile.h"
#include "configfolders.h"
#include "guitestmain.h"
#include "platformfakes.h"
#include "tray/systray.h"

#include <QQuickWindow>
#include <QSettings>
#include <QTest>

using namespace Qiv;

using Position = Systray::NotificationPosition;
// QTest keeps table values as meta types, so the corner enum has to be declared before addColumn
// and QFETCH can carry it. The macro has to stand outside any namespace.
Q_DECLARE_METATYPE(Position)

namespace {

// Writes to the same settings file that ConfigFile names. The settings object is local, so its
// destructor has written any pending change by the time the caller goes on to ask Systray.
void setNormalWindowSetting(bool normalWindow)
{
    QSettings settings(ConfigFile().configFile(), QSettings::IniFormat);
    settings.setValue(QStringLiteral("showMainDialogAsNormalWindow"), normalWindow);
}

} // namespace

// QTest runs each slot ending in _data first and then calls the matching test once per row. Each
// call builds its own fakes as locals before it asks Systray for a place, so the tray, cursor and
// desktop of one row do not reach the next.
class TestTrayPlacement : public QObject
{
    Q_OBJECT

    TemporaryConfigFolders _config;

private Q_SLOTS:
    void trayWindow_data()
    {
        QTest::addColumn<QRect>("tray");
        QTest::addColumn<QPoint>("cursor");
        QTest::addColumn<QPoint>("reference");
        QTest::addColumn<QPoint>("position");

        // The icon spans x 1200 to 1221, whose integer centre is 1210, and half of the 400 pixel
        // width puts the left edge at 1010. The y of 29 is the menu bar's 25 pixels plus a margin
        // of 4.
        QTest::newRow("under the icon") << QRect(1200, 0, 22, 22) << QPoint() << QPoint(1210, 29) << QPoint(1010, 29);
        // Centring on 1410 would start the window at 1210 and run past the screen. The last column
        // is 1439, so the limit is 1439 - 400 - 4 = 1035.
        QTest::newRow("kept off the right edge")
            << QRect(1400, 0, 21, 21) << QPoint() << QPoint(1410, 29) << QPoint(1035, 29);
        // Centring on 110 would give -90, so x is raised to the margin of 4.
        QTest::newRow("kept off the left edge")
            << QRect(100, 0, 21, 21) << QPoint() << QPoint(110, 29) << QPoint(4, 29);
        // An empty rectangle stands for a tray that does not tell its place. Only the cursor's x
        // is used: y stays at 29 although the cursor is at 400.
        QTest::newRow("no tray geometry: under the cursor")
            << QRect() << QPoint(700, 400) << QPoint(700, 29) << QPoint(500, 29);
    }

    // Checks the orientation, the reference point and the computed position one by one before
    // moving a real window, so a failure shows which step went wrong. The window has the size
    // given to computeWindowPosition and must end at the same point, not resized.
    void trayWindow()
    {
        QFETCH(QRect, tray);
        QFETCH(QPoint, cursor);
        QFETCH(QPoint, reference);
        QFETCH(QPoint, position);
        GuiTest::FakeTrayIcon trayIcon;
        trayIcon.place = tray;
        GuiTest::FakeDesktopScreens screens;
        screens.cursor = cursor;
        const Systray *systray = Systray::instance();
        QCOMPARE(systray->taskbarOrientation(), Systray::TaskBarPosition::Top);
        QCOMPARE(systray->computeWindowReferencePoint(), reference);
        QCOMPARE(systray->computeWindowPosition(400, 510), position);

        QQuickWindow window;
        window.resize(400, 510);
        systray->positionWindowAtTray(&window);
        QCOMPARE(window.position(), position);
        QCOMPARE(window.size(), QSize(400, 510));
    }

    // A window larger than the free part of the screen (a large scale) is cut to it and placed
    // inside it, its header below the menu bar.
    void tallWindowFitsTheScreen_data()
    {
        QTest::addColumn<QSize>("size");
        QTest::addColumn<QRect>("geometry");
        // The free height is 900 - 25 = 875, and a margin of 4 above and below leaves 867. The
        // width fits and is kept.
        QTest::newRow("taller") << QSize(400, 1184) << QRect(1010, 29, 400, 867);
        // The width is cut to 1440 - 8 = 1432. The right limit then gives x = 1439 - 1432 - 4 = 3,
        // one less than the usual left margin, because QRect's right edge is the last pixel
        // inside.
        QTest::newRow("taller and wider") << QSize(2000, 1184) << QRect(3, 29, 1432, 867);
    }

    void tallWindowFitsTheScreen()
    {
        QFETCH(QSize, size);
        QFETCH(QRect, geometry);
        GuiTest::FakeTrayIcon trayIcon;
        trayIcon.place = QRect(1200, 0, 22, 22);
        GuiTest::FakeDesktopScreens screens;
        QQuickWindow window;
        window.resize(size);
        Systray::instance()->positionWindowAtTray(&window);
        QCOMPARE(window.geometry(), geometry);
        QVERIFY(QRect(0, 25, 1440, 875).contains(window.geometry()));
    }

    void notification_data()
    {
        QTest::addColumn<QRect>("tray");
        QTest::addColumn<int>("spacing");
        QTest::addColumn<Position>("corner");
        QTest::addColumn<QPoint>("reference");
        QTest::addColumn<QPoint>("position");

        const QRect tray(1200, 0, 22, 22);
        // Default takes the side from the tray, here the right: 1439 - 20 = 1419 and 25 + 20 = 45.
        // The window's width of 240 is then taken off x, giving 1179.
        QTest::newRow("at the tray") << tray << 20 << Position::Default << QPoint(1419, 45) << QPoint(1179, 45);
        QTest::newRow("top right, no spacing")
            << QRect() << 0 << Position::TopRight << QPoint(1439, 25) << QPoint(1199, 25);
        // A bottom corner counts from the last row, 899 - 20 = 879, and the height of 200 is taken
        // off as well, giving 679.
        QTest::newRow("bottom right") << tray << 20 << Position::BottomRight << QPoint(1419, 879) << QPoint(1179, 679);
        QTest::newRow("bottom left") << tray << 20 << Position::BottomLeft << QPoint(20, 879) << QPoint(20, 679);
        QTest::newRow("top left") << tray << 20 << Position::TopLeft << QPoint(20, 45) << QPoint(20, 45);
        // The same Default corner as in the first row, but a tray in the left half moves the
        // notification to the left, where the reference point is already the window's top left.
        QTest::newRow("tray on the left")
            << QRect(100, 0, 22, 22) << 20 << Position::Default << QPoint(20, 45) << QPoint(20, 45);
    }

    void notification()
    {
        QFETCH(QRect, tray);
        QFETCH(int, spacing);
        QFETCH(Position, corner);
        QFETCH(QPoint, reference);
        QFETCH(QPoint, position);
        GuiTest::FakeTrayIcon trayIcon;
        trayIcon.place = tray;
        GuiTest::FakeDesktopScreens screens;
        QCOMPARE(Systray::instance()->computeNotificationReferencePoint(spacing, corner), reference);
        QCOMPARE(Systray::instance()->computeNotificationPosition(240, 200, spacing, corner), position);
    }

    // A call notification goes to the tray's corner, to the top right corner on GNOME when the tray
    // does not tell its place, and to the middle of the screen elsewhere.
    void notificationWindow_data()
    {
        QTest::addColumn<QRect>("tray");
        QTest::addColumn<QString>("desktop");
        QTest::addColumn<QPoint>("position");
        QTest::newRow("at the tray") << QRect(1200, 0, 22, 22) << QString() << QPoint(1179, 45);
        QTest::newRow("GNOME without tray geometry") << QRect() << QStringLiteral("ubuntu:GNOME") << QPoint(1199, 25);
        // The free area's centre is x = 719 and y = (25 + 899) / 2 = 462. Taking off half of 240 ×
        // 200 gives 599 and 362.
        QTest::newRow("other desktop without tray geometry") << QRect() << QStringLiteral("KDE") << QPoint(599, 362);
        QTest::newRow("desktop names are case-sensitive") << QRect() << QStringLiteral("gnome") << QPoint(599, 362);
    }

    void notificationWindow()
    {
        QFETCH(QRect, tray);
        QFETCH(QString, desktop);
        QFETCH(QPoint, position);
        GuiTest::FakeTrayIcon trayIcon;
        trayIcon.place = tray;
        GuiTest::FakeDesktopScreens screens;
        screens.desktop = desktop;
        QQuickWindow window;
        window.resize(240, 200);
        Systray::instance()->positionNotificationWindow(&window);
        QCOMPARE(window.position(), position);
    }

    // Centres in the area below the menu bar, not on the whole screen: 719 - 200 = 519 and 462 -
    // 255 = 207.
    void centred()
    {
        GuiTest::FakeTrayIcon trayIcon;
        GuiTest::FakeDesktopScreens screens;
        QQuickWindow window;
        window.resize(400, 510);
        Systray::instance()->positionWindowAtScreenCenter(&window);
        QCOMPARE(window.position(), QPoint(519, 207));
    }

    // Without a system tray, or when the user wants an ordinary window, the window system places it.
    void ordinaryWindowIsNotPlaced_data()
    {
        QTest::addColumn<bool>("trayAvailable");
        QTest::addColumn<bool>("normalWindowSetting");
        QTest::newRow("no system tray") << false << false;
        QTest::newRow("setting") << true << true;
    }

    // Either condition alone must make useNormalWindow true. All three placing methods must then
    // leave the window's geometry as it was, even though the tray icon has a usable place.
    void ordinaryWindowIsNotPlaced()
    {
        QFETCH(bool, trayAvailable);
        QFETCH(bool, normalWindowSetting);
        GuiTest::FakeTrayIcon trayIcon;
        trayIcon.available = trayAvailable;
        trayIcon.place = QRect(1200, 0, 22, 22);
        GuiTest::FakeDesktopScreens screens;
        setNormalWindowSetting(normalWindowSetting);
        QCOMPARE(Systray::instance()->useNormalWindow(), true);

        QQuickWindow window;
        window.setGeometry(QRect(QPoint(7, 9), QSize(300, 200)));
        Systray::instance()->positionWindowAtTray(&window);
        Systray::instance()->positionWindowAtScreenCenter(&window);
        Systray::instance()->positionNotificationWindow(&window);
        QCOMPARE(window.geometry(), QRect(QPoint(7, 9), QSize(300, 200)));
        // The setting lives in a file and outlasts this call, so the value written for the row is
        // put back to false.
        setNormalWindowSetting(false);
    }
};

MERRIXDESK_GUI_TEST_MAIN(TestTrayPlacement)
#include "testtrayplacement.moc"
