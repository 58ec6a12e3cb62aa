#pragma once

#include <QObject>
#include <QRect>
#include <QSystemTrayIcon>

class QIcon;
class QMenu;

namespace Qiv {

/// The program's icon in the desktop's system tray. The program reaches the tray only through
/// current(), so that tests install a fake whose availability and geometry they choose.
class TrayIcon : public QObject
{
    Q_OBJECT
public:
    using QObject::QObject;

    /// Whether the desktop has a system tray now.
    [[nodiscard]] virtual bool isSystemTrayAvailable() const = 0;
    virtual void setIcon(const QIcon &icon) = 0;
    virtual void setToolTip(const QString &toolTip) = 0;
    /// The menu is not owned.
    virtual void setContextMenu(QMenu *menu) = 0;
    virtual void show() = 0;
    virtual void hide() = 0;
    [[nodiscard]] virtual bool isVisible() const = 0;
    /// The icon's place on the screen; invalid when the tray does not tell.
    [[nodiscard]] virtual QRect geometry() const = 0;
    /// The tray's own message beside the icon, shown for `msecs` milliseconds.
    virtual void showMessage(const QString &title, const QString &message, QSystemTrayIcon::MessageIcon icon, int msecs)
        = 0;

    /// The icon in use: the installed one, else a QSystemTrayIcon made on first use.
    [[nodiscard]] static TrayIcon &current();
    /// Installs `icon` (not owned) for every later call; nullptr returns to the system's.
    static void install(TrayIcon *icon);

Q_SIGNALS:
    void activated(QSystemTrayIcon::ActivationReason reason);
};

} // namespace Qiv
