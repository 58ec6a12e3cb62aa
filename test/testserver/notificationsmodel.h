#pragma once

#include "ocsmodel.h"
#include "serverrequest.h"
#include "serverresponse.h"

#include <QDateTime>
#include <QJsonObject>
#include <QList>
#include <QString>
#include <optional>

namespace Qiv::Testing {

/// The server's notifications and what their buttons reach:
/// - "ocs/v2.php/apps/notifications/api/v2/notifications": the user's notifications, with an ETag
///   that follows the list (a matching "If-None-Match" gets an empty 304), and DELETE of one
///   notification at ".../notifications/<id>";
/// - "ocs/v2.php/apps/chirra/api/v1/chat/<token>": a POST posts the "message" of its query (with
///   "replyTo") to the conversation, answered with the message as stored (OCS 201);
/// - "ocs/v2.php/apps/actions/api/v1/answer/<code>": the target of action links, which answers any
///   verb with an XML OCS envelope of that status code (HTTP 200 for 100, 200 and 202; the code as
///   the HTTP status for codes from 400 to 599).
/// Action links that the model holds as paths are listed as absolute URLs on the request's host.
/// Whether clients fetch notifications at all follows the "notifications" capability, which
/// ServerModel::setNotificationsEnabled() switches.
class NotificationsModel
{
public:
    struct ChatPost
    {
        QString token;
        QString message;
        QString replyTo;
        QByteArray body;
    };

    /// Serves paths below the server path (such as "/" or "/cloud/").
    explicit NotificationsModel(const QString &serverPath);

    /// The answer to a request for one of the paths above; none for other paths.
    [[nodiscard]] std::optional<ServerResponse> answer(const ServerRequest &request, const OcsModel &ocs);

    /// The notifications, in the order the server lists them.
    [[nodiscard]] QList<QJsonObject> &notifications() { return _notifications; }
    /// The chat messages posted so far, in order.
    [[nodiscard]] const QList<ChatPost> &chatPosts() const { return _chatPosts; }

    /// A notification of the object type without actions, about the user "bob" (a "user" rich
    /// parameter); an invalid time leaves it undated.
    [[nodiscard]] QJsonObject notification(qint64 id, const QString &objectType, const QString &objectId,
        const QString &subject, const QDateTime &when) const;
    /// A chat message of bob in the conversation, object id "<token>/<messageId>".
    [[nodiscard]] QJsonObject chatNotification(
        qint64 id, const QString &token, const QString &messageId, const QDateTime &when) const;
    [[nodiscard]] QJsonObject callNotification(qint64 id, const QString &token, const QDateTime &when) const;
    /// A share from another server, with "Accept" (POST) and "Decline" (DELETE) buttons that
    /// answer 100.
    [[nodiscard]] QJsonObject remoteShareNotification(qint64 id, const QDateTime &when) const;
    /// One action as the server lists it.
    [[nodiscard]] static QJsonObject action(
        const QString &label, const QString &verb, const QString &link, bool primary = false);
    /// The URL path of the action route that answers with the status code.
    [[nodiscard]] QString actionPath(int statusCode) const;
    /// The URL path of the notification list.
    [[nodiscard]] QString listPath() const { return _listPath; }

private:
    QString _serverPath;
    QString _listPath;
    QString _chatPath;
    QString _actionsPath;
    QList<QJsonObject> _notifications;
    QList<ChatPost> _chatPosts;
};

} // namespace Qiv::Testing
