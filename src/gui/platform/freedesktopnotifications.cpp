/*
 * Sends notifications to the desktop's server over D-Bus, one at a time. show() queues and
 * sendNext() takes the head of the queue when no request is out; the first run asks for the
 * capabilities before that. notify() sends the request and, on its answer, calls sendNext() again.
 * _busy holds from sendNext() until that answer, success or error, which keeps the order and lets
 * each request name the id that the previous one of its kind received. Signals from the server are
 * matched to their notification through _onScreen.
 */
#include "platform/freedesktopnotifications.h"

#include "config/theme.h"

#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QGuiApplication>
#include <QLoggingCategory>

namespace Qiv {

Q_LOGGING_CATEGORY(lcNotifications, "corvyn.gui.platform.notifications", QtInfoMsg)

namespace {

const char *categoryOf(DesktopNotification::Kind kind)
{
    switch (kind) {
    case DesktopNotification::Kind::Update:
        return NotificationSink::updateCategory;
    case DesktopNotification::Kind::Chat:
        return NotificationSink::chatCategory;
    case DesktopNotification::Kind::General:
        break;
    }
    return NotificationSink::generalCategory;
}

const QString objectPath = QStringLiteral("/org/freedesktop/Notifications");
const QString interfaceName = QStringLiteral("org.freedesktop.Notifications");

} // namespace

FreedesktopNotifications::FreedesktopNotifications(const QDBusConnection &bus, const QString &service, QObject *parent)
    : NotificationSink(parent)
    , _bus(bus)
    , _service(service)
{
    // These slots are looked up by name at run time, so their parameter types must match the
    // signal's D-Bus types: uint for u, QString for s.
    _bus.connect(_service, objectPath, interfaceName, QStringLiteral("ActionInvoked"), this,
        SLOT(onActionInvoked(uint, QString)));
    _bus.connect(_service, objectPath, interfaceName, QStringLiteral("NotificationClosed"), this,
        SLOT(onNotificationClosed(uint, uint)));
    _bus.connect(_service, objectPath, interfaceName, QStringLiteral("NotificationReplied"), this,
        SLOT(onNotificationReplied(uint, QString)));
}

void FreedesktopNotifications::show(const DesktopNotification &notification)
{
    _waiting.append(notification);
    sendNext();
}

void FreedesktopNotifications::sendNext()
{
    if (_busy || _waiting.isEmpty())
        return;
    _busy = true;
    // Tests whether the answer is known, not whether it is true: an optional holding false also
    // goes straight to notify().
    if (_escapeBody)
        notify(_waiting.takeFirst());
    else
        askForCapabilities();
}

void FreedesktopNotifications::askForCapabilities()
{
    const auto call
        = QDBusMessage::createMethodCall(_service, objectPath, interfaceName, QStringLiteral("GetCapabilities"));
    const auto watcher = new QDBusPendingCallWatcher(_bus.asyncCall(call), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this](QDBusPendingCallWatcher *watcher) {
        watcher->deleteLater();
        const QDBusPendingReply<QStringList> reply = *watcher;
        if (reply.isError())
            qCWarning(lcNotifications) << "The notification server did not tell its capabilities:"
                                       << reply.error().message();
        // Without an answer the body is escaped too: an escaped text is still readable, markup
        // from the server never becomes active.
        _escapeBody = reply.isError() || reply.value().contains(QStringLiteral("body-markup"));
        _inlineReply = !reply.isError() && reply.value().contains(QStringLiteral("inline-reply"));
        // The queue can't be empty here: sendNext() saw an entry, and while _busy is set show()
        // only appends behind it.
        notify(_waiting.takeFirst());
    });
}

void FreedesktopNotifications::notify(const DesktopNotification &notification)
{
    // A flat list of pairs, key then label: an update sends four entries, a general notification
    // two.
    QStringList actions {QString::fromLatin1(defaultAction), QString()};
    if (notification.kind == DesktopNotification::Kind::Update)
        actions << QString::fromLatin1(downloadAction) << tr("Download");
    QVariantMap hints {{QStringLiteral("desktop-entry"), QGuiApplication::desktopFileName()},
        {QStringLiteral("category"), QString::fromLatin1(categoryOf(notification.kind))}};
    // Without a token a reply would have no conversation to go to.
    if (notification.kind == DesktopNotification::Kind::Chat && _inlineReply && !notification.token.isEmpty()) {
        actions << QString::fromLatin1(replyAction) << tr("Reply");
        hints.insert(QStringLiteral("x-kde-reply-placeholder-text"), tr("Send a Corvyn Parlo reply"));
    }
    const QString body = *_escapeBody ? notification.body.toHtmlEscaped() : notification.body;

    auto call = QDBusMessage::createMethodCall(_service, objectPath, interfaceName, QStringLiteral("Notify"));
    // An id of 0 asks for a new notification; once the server answered 7 for a kind, the next of
    // that kind sends 7 to replace it. The final -1 leaves the display time to the server.
    call << Theme::instance()->appNameGUI() << _lastIdOfKind.value(notification.kind, 0u)
         << QGuiApplication::desktopFileName() << notification.title << body << actions << hints << -1;
    const auto watcher = new QDBusPendingCallWatcher(_bus.asyncCall(call), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this, notification](QDBusPendingCallWatcher *watcher) {
        watcher->deleteLater();
        const QDBusPendingReply<uint> reply = *watcher;
        if (reply.isError()) {
            qCWarning(lcNotifications) << "Could not show the notification" << notification.title << ":"
                                       << reply.error().message();
            // _busy is still set here, so a directly connected slot that calls show() only queues;
            // sendNext() below picks that up.
            Q_EMIT notShown(notification);
        } else {
            // Remove before insert: when the server reuses the id, 7 for 7, the other order would
            // drop the new entry.
            _onScreen.remove(_lastIdOfKind.value(notification.kind, 0u));
            _lastIdOfKind.insert(notification.kind, reply.value());
            _onScreen.insert(reply.value(), notification);
        }
        _busy = false;
        sendNext();
    });
}

void FreedesktopNotifications::onActionInvoked(uint id, const QString &action)
{
    const auto found = _onScreen.constFind(id);
    if (found == _onScreen.cend())
        return; // another program's notification
    qCDebug(lcNotifications) << "Action" << action << "on notification" << id;
    Q_EMIT actionInvoked(*found, action);
}

void FreedesktopNotifications::onNotificationReplied(uint id, const QString &text)
{
    const auto found = _onScreen.constFind(id);
    if (found == _onScreen.cend() || found->kind != DesktopNotification::Kind::Chat)
        return; // another program's notification, or one that offered no reply
    qCDebug(lcNotifications) << "Reply of" << text.size() << "characters to notification" << id;
    Q_EMIT replied(*found, text);
}

void FreedesktopNotifications::onNotificationClosed(uint id, uint reason)
{
    qCDebug(lcNotifications) << "Notification" << id << "closed, reason" << reason;
    // Later signals for this id are ignored, but _lastIdOfKind keeps it, so the next notification
    // of the kind still names it.
    _onScreen.remove(id);
}

} // namespace Qiv

#include "moc_freedesktopnotifications.cpp"
