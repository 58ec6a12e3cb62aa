#include "app/desktopmain.h"

#include "accounts/accountmanager.h"
#include "app/application.h"
#include "app/commandlineoptions.h"
#include "app/quicksetup.h"
#include "config/theme.h"
#include "platform/trayicon.h"
#include "updater/updater.h"

#include <QGuiApplication>
#include <QLoggingCategory>
#include <QMessageBox>
#include <QThread>
#include <QTimer>
#include <csignal>
#include <cstdio>
#include <sys/resource.h>

namespace Qiv {

Q_LOGGING_CATEGORY(lcDesktopMain, "corvyn.gui.main", QtInfoMsg)

namespace {

/// How long start-up waits for a system tray on desktops that bring theirs up late, and when it tries again.
constexpr int trayChecks = 30;
constexpr int trayRetryAfterMsec = 10000;

void warnSystray()
{
    QMessageBox::critical(nullptr, QCoreApplication::translate("main.cpp", "System Tray not available"),
        QCoreApplication::translate("main.cpp",
            "%1 requires on a working system tray. If you are running XFCE, please follow "
            "<a href=\"http://docs.xfce.org/xfce/xfce4-panel/systray\">these instructions</a>. "
            "Otherwise, please install a system tray application such as \"trayer\" and try again.")
            .arg(Theme::instance()->appNameGUI()));
}

QString desktopName()
{
    QString name = qEnvironmentVariable("XDG_CURRENT_DESKTOP");
    if (name.isEmpty())
        name = qEnvironmentVariable("DESKTOP_SESSION");
    return name.toLower();
}

/// Whether a system tray may still appear: the platforms that draw into memory or nowhere at all
/// (headless runs) never get one, so waiting for it there only delays start-up.
bool platformMayOfferTray()
{
    const QString platform = QGuiApplication::platformName();
    return platform != QLatin1String("offscreen") && platform != QLatin1String("minimal");
}

/// Waits for a system tray where the desktop is known to bring it up late; shows the window when
/// none came.
void waitForSystemTray(Application &app)
{
    if (qEnvironmentVariable("QT_QPA_PLATFORMTHEME") == QLatin1String("appmenu-qt5")
        || TrayIcon::current().isSystemTrayAvailable())
        return;

    const QString desktop = desktopName();
    if (!platformMayOfferTray()) {
        qCInfo(lcDesktopMain) << "System tray is not available on the platform" << QGuiApplication::platformName()
                              << "- not waiting for one";
    } else {
        qCInfo(lcDesktopMain) << "System tray is not available, waiting...";
        QThread::sleep(1);
        int attempts = 0;
        while (desktop == QLatin1String("xfce") && !TrayIcon::current().isSystemTrayAvailable()) {
            if (++attempts >= trayChecks) {
                qCWarning(lcDesktopMain) << "System tray unavailable (xfce)";
                warnSystray();
                break;
            }
            QThread::sleep(1);
        }
    }

    if (TrayIcon::current().isSystemTrayAvailable()) {
        app.tryTrayAgain();
    } else if (!app.backgroundMode() && !app.accountManager()->accounts().isEmpty()) {
        if (desktop != QLatin1String("ubuntu")) {
            qCInfo(lcDesktopMain) << "System tray still not available, showing window and trying again later";
            app.showMainDialog();
            QTimer::singleShot(trayRetryAfterMsec, &app, &Application::tryTrayAgain);
        } else {
            qCInfo(lcDesktopMain) << "System tray still not available, but assuming it's fine on 'ubuntu' desktop";
        }
    }
}

/// Whether a window system is there to connect to: a platform chosen by name (offscreen among them),
/// or an X11 or Wayland display. Without one Qt's platform start-up aborts the process.
bool displayAvailable()
{
    return !qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM") || !qEnvironmentVariableIsEmpty("DISPLAY")
        || !qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY");
}

/// Without a display the program still answers what needs none (its help, its version, a usage error,
/// as it does with one), and otherwise says why it cannot start. Returns the exit status.
int runWithoutDisplay(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    CommandLineOptions options;
    if (const QString hint = parseCommandLineOptions(app.arguments(), options, OptionSource::OwnCommandLine);
        !hint.isEmpty())
        Application::showHint(hint.toStdString());
    if (!options.helpRequested && !options.versionRequested) {
        std::fprintf(stderr,
            "%s needs a graphical display, and none is available (neither DISPLAY nor "
            "WAYLAND_DISPLAY is set).\n",
            qPrintable(Theme::instance()->appNameGUI()));
        return 1;
    }
    const QByteArray text
        = (options.helpRequested ? commandLineHelpText() : Theme::instance()->versionSwitchOutput()).toUtf8();
    std::fwrite(text.constData(), 1, size_t(text.size()), stdout);
    return 0;
}

} // namespace

int desktopMain(int argc, char **argv)
{
    if (!displayAvailable())
        return runWithoutDisplay(argc, argv);

    setUpQuick();

    Application app(argc, argv);

    std::signal(SIGPIPE, SIG_IGN);

    if (app.giveHelp()) {
        app.showHelp();
        return 0;
    }
    if (app.versionOnly()) {
        app.showVersion();
        return 0;
    }

    if (!qEnvironmentVariableIsEmpty("BRIVEL_CORE_DUMP")) {
        const struct rlimit unlimited
        {
            RLIM_INFINITY, RLIM_INFINITY
        };
        if (::setrlimit(RLIMIT_CORE, &unlimited) != 0)
            std::fputs("Unable to set core dump limit\n", stderr);
        else
            qCInfo(lcDesktopMain) << "Core dumps enabled";
    }

    if (Updater *updater = Updater::instance(); updater && updater->handleStartup())
        return 1;

    if (app.isRunning()) {
        qCInfo(lcDesktopMain) << "Already running, exiting...";
        if (app.isSessionRestored()) {
            qCInfo(lcDesktopMain) << "Session was restored, don't notify app!";
            return -1;
        }
        if (const QString hint = app.forwardingHint(); !hint.isEmpty())
            Application::showHint(hint.toStdString());
        return app.sendMessage(app.messageForRunningInstance()) ? 0 : -1;
    }

    waitForSystemTray(app);
    return app.exec();
}

} // namespace Qiv
