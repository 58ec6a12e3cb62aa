#pragma once

#include <QObject>
#include <QString>
#include <QSystemTrayIcon>
#include <QUrl>

namespace Qiv {

/// One desktop notification. A notification of a kind replaces the one of the same kind that is
/// still on screen; notifications of different kinds stand side by side.
struct DesktopNotification
{
    enum class Kind {
        General, ///< a message; clicking it is the only action
        Update, ///< a new version; clicking it or its "Download" button opens `url`
        Chat, ///< a chat message of the server; answerable in place where the desktop allows it
    };

    Kind kind = Kind::General;
    QString title;
    /// Plain text, shown as it is: never read as markup.
    QString body;
    /// The download page of an update notification.
    QUrl url;
    /// Of a chat notification: the account ("user@host[:port]"), the conversation token and the id of
    /// the chat message a reply answers. Kept with the notification, so that a reply typed long after
    /// finds its account, or finds that it is gone.
    QString accountUserId;
    QString token;
    QString replyTo;
    /// The icon of the tray's own message, where the desktop has no notification server.
    QSystemTrayIcon::MessageIcon icon = QSystemTrayIcon::Information;
};

/// Where the program's desktop notifications go. The program reaches the desktop only through
/// current(), so that tests install a recording sink and need no notification server.
class NotificationSink : public QObject
{
    Q_OBJECT
public:
    /// The action of clicking the notification itself.
    static constexpr auto defaultAction = "default";
    /// The "Download" button of an update notification.
    static constexpr auto downloadAction = "DOWNLOAD_ACTION";
    /// The "Reply" field of a chat notification with a token (the name the desktop protocol gives it).
    static constexpr auto replyAction = "inline-reply";
    /// The categories of the kinds, by which the desktop tells them apart.
    static constexpr auto generalCategory = "GENERAL";
    static constexpr auto updateCategory = "UPDATE";
    static constexpr auto chatCategory = "PARLO_MESSAGE";

    using QObject::QObject;

    virtual void show(const DesktopNotification &notification) = 0;

    /// The sink in use: the installed one, else the desktop's notification server
    /// (org.freedesktop.Notifications on the session bus), made on first use.
    [[nodiscard]] static NotificationSink &current();
    /// Installs `sink` (not owned) for every later call; nullptr returns to the desktop's.
    static void install(NotificationSink *sink);

Q_SIGNALS:
    /// The user chose `action` (defaultAction or downloadAction) on a notification shown by this sink.
    void actionInvoked(const Qiv::DesktopNotification &notification, const QString &action);
    /// The user typed `text` into the reply field of a chat notification shown by this sink.
    void replied(const Qiv::DesktopNotification &notification, const QString &text);
    /// The desktop could not show the notification: it has no notification server, or that failed.
    void notShown(const Qiv::DesktopNotification &notification);
};

} // namespace Qiv
