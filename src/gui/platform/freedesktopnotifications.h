#pragma once

#include "platform/notificationsink.h"

#include <QDBusConnection>
#include <QHash>
#include <QList>
#include <optional>

namespace Qiv {

/// Desktop notifications through a notification server of the freedesktop.org specification on
/// D-Bus. Each kind of notification keeps the id of its last one, which the next replaces; the
/// notifications go to the server one after the other, so that each knows the id to replace.
/// Bodies are escaped for servers that read them as markup ("body-markup" capability), so that
/// text from the server shows exactly as sent; the capabilities are asked for once, before the
/// first notification. A chat notification with a token gets a reply field where the server offers
/// one ("inline-reply" capability); elsewhere a click opens the tray. Each kind goes with its category
/// hint. A notification that a missing or failing server did not take is logged and reported with
/// notShown().
class FreedesktopNotifications : public NotificationSink
{
    Q_OBJECT
public:
    static constexpr auto defaultService = "org.freedesktop.Notifications";

    explicit FreedesktopNotifications(const QDBusConnection &bus,
        const QString &service = QString::fromLatin1(defaultService), QObject *parent = nullptr);

    void show(const DesktopNotification &notification) override;

private Q_SLOTS:
    void onActionInvoked(uint id, const QString &action);
    void onNotificationClosed(uint id, uint reason);
    void onNotificationReplied(uint id, const QString &text);

private:
    /// Sends the next waiting notification unless the server is still busy with one.
    void sendNext();
    void askForCapabilities();
    void notify(const DesktopNotification &notification);

    QDBusConnection _bus;
    QString _service;
    /// Whether bodies are escaped: the server reads them as markup, or did not say. Unknown until
    /// the server answered.
    std::optional<bool> _escapeBody;
    /// Whether the server takes replies typed into a notification.
    bool _inlineReply = false;
    /// A request is on its way to the server.
    bool _busy = false;
    QList<DesktopNotification> _waiting;
    QHash<DesktopNotification::Kind, uint> _lastIdOfKind;
    QHash<uint, DesktopNotification> _onScreen;
};

} // namespace Qiv
