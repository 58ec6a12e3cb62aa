/*
 * Answers HTTP requests for notifications, chat posts and action links from two in-memory lists,
 * and builds the JSON objects that go into them. The notification builders only return objects; a
 * caller puts them in the list through notifications(), and answer() then lists or deletes them. A
 * chat POST is recorded in the second list for later inspection. Replies for the list and the chat
 * take their format from the OcsModel passed in, while action links get a fixed XML envelope.
 */
#include "notificationsmodel.h"

#include <QCryptographicHash>
#include <QJsonArray>
#include <QJsonDocument>

namespace Qiv::Testing {

// The server path needs its trailing slash, since the routes are appended directly: "/cloud/"
// gives "/cloud/ocs/v2.php/apps/notifications/api/v2/notifications".
NotificationsModel::NotificationsModel(const QString &serverPath)
    : _serverPath(serverPath)
    , _listPath(serverPath + QStringLiteral("ocs/v2.php/apps/notifications/api/v2/notifications"))
    , _chatPath(serverPath + QStringLiteral("ocs/v2.php/apps/chirra/api/v1/chat/"))
    , _actionsPath(serverPath + QStringLiteral("ocs/v2.php/apps/actions/api/v1/answer/"))
{
}

// Tries the exact list path first, then the three prefixes. A known path with the wrong verb is
// answered with 405 here, whereas a path outside these routes yields nullopt, so the caller can
// try something else.
std::optional<ServerResponse> NotificationsModel::answer(const ServerRequest &request, const OcsModel &ocs)
{
    if (request.path == _listPath) {
        if (request.method != "GET")
            return ocs.failure(request, 405, 405, QStringLiteral("Method not allowed"));
        // Action links are absolute, as the server makes them from the request's host.
        const QString origin
            = QLatin1String(request.encrypted ? "https://" : "http://") + QString::fromLatin1(request.header("Host"));
        QJsonArray list;
        // Each notification is taken by value, so the absolute links go into the reply alone. The
        // stored objects keep their paths and can be listed again for a request with another host.
        for (QJsonObject notification : std::as_const(_notifications)) {
            QJsonArray actions = notification.value(u"actions").toArray();
            // The item refers to its place in the array, so assigning the changed action to it
            // below updates `actions` itself.
            for (auto &&item : actions) {
                QJsonObject action = item.toObject();
                const QString link = action.value(u"link").toString();
                if (link.startsWith(u'/'))
                    action.insert(QStringLiteral("link"), QString(origin + link));
                item = action;
            }
            notification.insert(QStringLiteral("actions"), actions);
            list.append(notification);
        }
        // Hashes the list as it is sent, absolute links included, so the tag changes with the
        // content, the order and also the request's host or scheme. The quotes are part of the
        // value and must be present in "If-None-Match" for the comparison to succeed.
        const QByteArray etag = '"'
            + QCryptographicHash::hash(QJsonDocument(list).toJson(QJsonDocument::Compact), QCryptographicHash::Sha1)
                  .toHex()
            + '"';
        if (request.header("If-None-Match") == etag)
            return ServerResponse(304).withHeader("ETag", etag);
        return ocs.reply(request, {200, QStringLiteral("OK"), list, 200, {}}).withHeader("ETag", etag);
    }
    // The slash keeps the list path itself, handled above, apart from the path of a single
    // notification.
    if (request.path.startsWith(_listPath + QLatin1Char('/'))) {
        if (request.method != "DELETE")
            return ocs.failure(request, 405, 405, QStringLiteral("Method not allowed"));
        const qint64 id = request.path.mid(_listPath.size() + 1).toLongLong();
        // Removes every notification with that id, should several share it. The count tells a hit
        // from a miss, so deleting the same id twice gives 200 and then 404.
        const auto removed = _notifications.removeIf(
            [id](const QJsonObject &notification) { return notification.value(u"notification_id").toInteger() == id; });
        if (removed == 0)
            return ocs.failure(request, 404, 404, QStringLiteral("Notification not found"));
        return ocs.reply(request, {200, QStringLiteral("OK"), QJsonArray(), 200, {}});
    }
    if (request.path.startsWith(_chatPath)) {
        if (request.method != "POST")
            return ocs.failure(request, 405, 405, QStringLiteral("Method not allowed"));
        // The token is whatever follows the prefix, so ".../chat/abc" gives "abc". Message and
        // reply id are read from the query alone, fully percent-decoded; the raw body is kept
        // beside them without being parsed.
        const ChatPost post {request.path.mid(_chatPath.size()),
            request.query.queryItemValue(QStringLiteral("message"), QUrl::FullyDecoded),
            request.query.queryItemValue(QStringLiteral("replyTo"), QUrl::FullyDecoded), request.body};
        _chatPosts.append(post);
        // The size is read after the append, so ids count from 1 in the order of posting.
        const QJsonObject stored {{QStringLiteral("id"), _chatPosts.size()}, {QStringLiteral("message"), post.message},
            {QStringLiteral("actorId"), QStringLiteral("alice")}};
        return ocs.reply(request, {201, QStringLiteral("Created"), stored, 201, {}});
    }
    if (request.path.startsWith(_actionsPath)) {
        bool isNumber = false;
        const int code = request.path.mid(_actionsPath.size()).toInt(&isNumber);
        if (!isNumber)
            return std::nullopt;
        // Only codes from 400 to 599 double as the HTTP status: 404 is sent as HTTP 404, but 100
        // and 997 both travel in an HTTP 200, with the code visible in the envelope only.
        const int httpStatus = code >= 400 && code <= 599 ? code : 200;
        return ServerResponse(httpStatus,
            OcsModel::xmlEnvelope({code, QStringLiteral("answer"), QJsonArray(), httpStatus, {}}),
            "text/xml; charset=UTF-8");
    }
    return std::nullopt;
}

// Supplies the common base that the other builders specialise. The object type also serves as the
// app name and as the last part of the link, so "chat" links to "apps/chat" below the server path.
QJsonObject NotificationsModel::notification(
    qint64 id, const QString &objectType, const QString &objectId, const QString &subject, const QDateTime &when) const
{
    const QJsonObject bob {{QStringLiteral("type"), QStringLiteral("user")},
        {QStringLiteral("id"), QStringLiteral("bob")}, {QStringLiteral("name"), QStringLiteral("Bob")}};
    return {
        {QStringLiteral("notification_id"), QJsonValue(id)},
        {QStringLiteral("app"), objectType},
        {QStringLiteral("user"), QStringLiteral("alice")},
        {QStringLiteral("datetime"), when.isValid() ? when.toUTC().toString(Qt::ISODate) : QString()},
        {QStringLiteral("object_type"), objectType},
        {QStringLiteral("object_id"), objectId},
        {QStringLiteral("subject"), subject},
        {QStringLiteral("subjectRich"), subject},
        {QStringLiteral("subjectRichParameters"), QJsonObject {{QStringLiteral("user"), bob}}},
        {QStringLiteral("message"), QString()},
        {QStringLiteral("link"), QString(_serverPath + QStringLiteral("apps/") + objectType)},
        {QStringLiteral("actions"), QJsonArray()},
        {QStringLiteral("shouldNotify"), true},
    };
}

QJsonObject NotificationsModel::chatNotification(
    qint64 id, const QString &token, const QString &messageId, const QDateTime &when) const
{
    // Token "abc" and message id "7" give the object id "abc/7". The inserts that follow replace
    // the empty message and action list of the base object.
    QJsonObject chat = notification(
        id, QStringLiteral("chat"), token + QLatin1Char('/') + messageId, QStringLiteral("Bob mentioned you"), when);
    chat.insert(QStringLiteral("message"), QStringLiteral("Are you there?"));
    chat.insert(QStringLiteral("actions"),
        QJsonArray {action(QStringLiteral("View chat"), QStringLiteral("WEB"),
            QString(_serverPath + QStringLiteral("call/") + token))});
    return chat;
}

QJsonObject NotificationsModel::callNotification(qint64 id, const QString &token, const QDateTime &when) const
{
    return notification(id, QStringLiteral("call"), token, QStringLiteral("Bob is calling you"), when);
}

QJsonObject NotificationsModel::remoteShareNotification(qint64 id, const QDateTime &when) const
{
    QJsonObject share = notification(
        id, QStringLiteral("remote_share"), QString::number(id), QStringLiteral("Bob shared a folder"), when);
    // Both buttons share one link and differ only in their verb, which works because the action
    // route accepts any method. Code 100 makes it answer with the status "ok" in an HTTP 200.
    share.insert(QStringLiteral("actions"),
        QJsonArray {action(QStringLiteral("Accept"), QStringLiteral("POST"), actionPath(100), true),
            action(QStringLiteral("Decline"), QStringLiteral("DELETE"), actionPath(100))});
    return share;
}

QJsonObject NotificationsModel::action(const QString &label, const QString &verb, const QString &link, bool primary)
{
    return {{QStringLiteral("label"), label}, {QStringLiteral("link"), link}, {QStringLiteral("type"), verb},
        {QStringLiteral("primary"), primary}};
}

// Returns a path without a host; answer() makes it absolute when it lists the action.
QString NotificationsModel::actionPath(int statusCode) const
{
    return _actionsPath + QString::number(statusCode);
}

} // namespace Qiv::Testing
