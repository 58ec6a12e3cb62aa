/*
 * Puts a QSystemTrayIcon behind the TrayIcon interface and hands out the icon in use. Calls go
 * straight to the wrapped icon, and its activated signal comes back as the interface's own.
 * current() reads the installed pointer at each call, so install() does not affect references
 * handed out before.
 */
#include "platform/trayicon.h"

#include "platform/applicationchild.h"

namespace Qiv {

namespace {

class SystemTrayIcon : public TrayIcon
{
public:
    explicit SystemTrayIcon(QObject *parent)
        : TrayIcon(parent)
        , _icon(this)
    {
        connect(&_icon, &QSystemTrayIcon::activated, this, &TrayIcon::activated);
    }

    [[nodiscard]] bool isSystemTrayAvailable() const override { return QSystemTrayIcon::isSystemTrayAvailable(); }
    void setIcon(const QIcon &icon) override { _icon.setIcon(icon); }
    void setToolTip(const QString &toolTip) override { _icon.setToolTip(toolTip); }
    void setContextMenu(QMenu *menu) override { _icon.setContextMenu(menu); }
    void show() override { _icon.show(); }
    void hide() override { _icon.hide(); }
    [[nodiscard]] bool isVisible() const override { return _icon.isVisible(); }
    [[nodiscard]] QRect geometry() const override { return _icon.geometry(); }
    void showMessage(
        const QString &title, const QString &message, QSystemTrayIcon::MessageIcon icon, int msecs) override
    {
        _icon.showMessage(title, message, icon, msecs);
    }

private:
    QSystemTrayIcon _icon;
};

// Whoever installs an icon must replace it or install nullptr before destroying it, else current()
// returns a dangling reference.
TrayIcon *installedIcon = nullptr;

} // namespace

TrayIcon &TrayIcon::current()
{
    if (installedIcon)
        return *installedIcon;
    return applicationChild<SystemTrayIcon>();
}

void TrayIcon::install(TrayIcon *icon)
{
    installedIcon = icon;
}

} // namespace Qiv

#include "moc_trayicon.cpp"
