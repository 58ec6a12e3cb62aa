#pragma once

#include <QProcessEnvironment>
#include <QString>

namespace TestHelpers {

/// The environment of the merrixdesk program run as a child process, headless, in a private home
/// folder (whose "run" folder is its run-time folder): no display, no desktop's theme or proxy, the
/// C locale, and update checks sent to a closed port of this machine, never out to the network.
inline QProcessEnvironment headlessDesktopEnvironment(const QString &home)
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    for (const auto name :
        {"DISPLAY", "WAYLAND_DISPLAY", "XDG_CURRENT_DESKTOP", "DESKTOP_SESSION", "KDE_SESSION_VERSION",
            "XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME", "XDG_STATE_HOME", "QT_QPA_PLATFORMTHEME",
            "BRIVEL_TIMEOUT", "http_proxy", "https_proxy", "all_proxy", "HTTP_PROXY", "HTTPS_PROXY"})
        environment.remove(QString::fromLatin1(name));
    environment.insert(QStringLiteral("HOME"), home);
    environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), home + QStringLiteral("/run"));
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    environment.insert(QStringLiteral("QT_QUICK_BACKEND"), QStringLiteral("software"));
    // With this platform theme the program does not wait for a system tray.
    environment.insert(QStringLiteral("QT_QPA_PLATFORMTHEME"), QStringLiteral("appmenu-qt5"));
    environment.insert(QStringLiteral("LANG"), QStringLiteral("C.UTF-8"));
    environment.insert(QStringLiteral("LANGUAGE"), QStringLiteral("C"));
    environment.insert(QStringLiteral("BRIVEL_UPDATE_URL"), QStringLiteral("https://127.0.0.1:1/client/"));
    return environment;
}

} // namespace TestHelpers
