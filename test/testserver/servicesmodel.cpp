/*
 * Answers requests by their path below the server path. answer() cuts that prefix off, serves
 * icons, diagnostics and hovercards itself, and hands user status and task paths to
 * answerUserStatus and answerTasks, which read and change the members that tests inspect. OCS
 * answers are made by the OcsModel passed in, while icons and avatars are plain responses. No
 * result means that the path, or its method, is not handled. Avatars are not reached through
 * answer(): the caller has to ask answerAvatar separately.
 */
#include "servicesmodel.h"

#include <QJsonDocument>
#include <QRegularExpression>
#include <QUrl>
#include <QUrlQuery>

namespace Qiv::Testing {

namespace {
// These paths have no leading slash, because they are compared with what is left after the server
// path, which ends in one.
const QString userStatusPath = QStringLiteral("ocs/v2.php/apps/user_status/api/v1/");
const QString hovercardPath = QStringLiteral("ocs/v2.php/hovercard/v1/");
const QString taskProcessingPath = QStringLiteral("ocs/v2.php/taskprocessing/");
const QString assistantTasksPath = QStringLiteral("ocs/v2.php/apps/assistant/api/v1/tasks");
const QString diagnosticsPath = QStringLiteral("ocs/v2.php/apps/security_guard/diagnostics");
const QString iconFolder = QStringLiteral("core/img/hovercard/");

// A successful OCS result: the first 200 is the OCS status code, the second the HTTP status.
OcsModel::Endpoint ok(const QJsonValue &data)
{
    return {200, QStringLiteral("OK"), data, 200, {}};
}

QJsonObject bodyObject(const ServerRequest &request)
{
    // A body that is not a JSON object gives an empty object, whose values are all undefined.
    // Inserting an undefined value into a QJsonObject removes the key, so a field the client
    // leaves out disappears from the user status, while an explicit null stays as null.
    return QJsonDocument::fromJson(request.body).object();
}

/// A form body, decoded as servers decode forms: "+" is a space.
QList<QPair<QString, QString>> formItems(const QByteArray &body)
{
    // "type=core%3Atext2text&input%5Binput%5D=a+b" gives the items ("type", "core:text2text") and
    // ("input[input]", "a b").
    QList<QPair<QString, QString>> items;
    for (const QByteArray &pair : body.split('&')) {
        // Skips the empty pieces of an empty body or a doubled "&", which would otherwise become
        // items without a name.
        if (pair.isEmpty())
            continue;
        // Only the first "=" separates, so "k=a=b" has the value "a=b"; an item without "=" has an
        // empty value.
        const auto equals = pair.indexOf('=');
        // "+" must be replaced before percent-decoding: afterwards a real plus, sent as "%2B",
        // would become a space too.
        const auto decode = [](QByteArray text) { return QUrl::fromPercentEncoding(text.replace('+', ' ')); };
        items.append(
            {decode(equals < 0 ? pair : pair.left(equals)), decode(equals < 0 ? QByteArray() : pair.mid(equals + 1))});
    }
    return items;
}

QString formValue(const QList<QPair<QString, QString>> &items, const QString &key)
{
    // The first item of that name wins; an absent name gives a null string, which callers treat
    // like an empty one.
    for (const auto &[name, value] : items) {
        if (name == key)
            return value;
    }
    return {};
}
} // namespace

ServicesModel::ServicesModel(const QString &serverPath)
    : _serverPath(serverPath.endsWith(u'/') ? serverPath : serverPath + u'/')
{
    // The state of a user who is online and has set no message. The requests in answerUserStatus
    // change this object in place, and tests can too.
    _userStatus = QJsonObject {
        {QStringLiteral("userId"), QStringLiteral("alice")},
        {QStringLiteral("message"), QJsonValue::Null},
        {QStringLiteral("messageId"), QJsonValue::Null},
        {QStringLiteral("messageIsPredefined"), false},
        {QStringLiteral("icon"), QJsonValue::Null},
        {QStringLiteral("clearAt"), QJsonValue::Null},
        {QStringLiteral("status"), QStringLiteral("online")},
        {QStringLiteral("statusIsUserDefined"), false},
    };
    // The ids are what a request for a predefined message is matched against. The three entries
    // cover the forms of "clearAt": a period, null and the end of a day.
    _predefinedStatuses = QJsonArray {
        QJsonObject {{QStringLiteral("id"), QStringLiteral("meeting")}, {QStringLiteral("icon"), QStringLiteral("📅")},
            {QStringLiteral("message"), QStringLiteral("In a meeting")},
            {QStringLiteral("clearAt"),
                QJsonObject {{QStringLiteral("type"), QStringLiteral("period")}, {QStringLiteral("time"), 3600}}}},
        QJsonObject {{QStringLiteral("id"), QStringLiteral("vacationing")},
            {QStringLiteral("icon"), QStringLiteral("🌴")}, {QStringLiteral("message"), QStringLiteral("Vacationing")},
            {QStringLiteral("clearAt"), QJsonValue::Null}},
        QJsonObject {{QStringLiteral("id"), QStringLiteral("remote-work")},
            {QStringLiteral("icon"), QStringLiteral("🏡")},
            {QStringLiteral("message"), QStringLiteral("Working remotely")},
            {QStringLiteral("clearAt"),
                QJsonObject {{QStringLiteral("type"), QStringLiteral("end-of")},
                    {QStringLiteral("time"), QStringLiteral("day")}}}},
    };
    // The keys decide which types can be scheduled; a test that adds or removes one changes what
    // answerTasks accepts.
    _taskTypes = QJsonObject {
        {QStringLiteral("core:text2text"),
            QJsonObject {{QStringLiteral("name"), QStringLiteral("Free text to text prompt")},
                {QStringLiteral("description"), QStringLiteral("Runs an arbitrary prompt through a language model")}}},
        {QStringLiteral("core:text2text:chat"),
            QJsonObject {{QStringLiteral("name"), QStringLiteral("Chat")},
                {QStringLiteral("description"), QStringLiteral("Chat with the assistant")}}},
    };
}

void ServicesModel::setDiagnosticsReply(int httpStatus, int statusCode)
{
    // Both values stay in force for all later reports until they are set again.
    _diagnosticsHttpStatus = httpStatus;
    _diagnosticsStatusCode = statusCode;
}

void ServicesModel::setHovercardActions(const QString &userId, const QJsonArray &actions)
{
    // Replaces earlier actions of the user. An empty array still counts as a hovercard, so that
    // user is found and gets an empty list.
    _hovercards.insert(userId, actions);
}

QString ServicesModel::iconPath(const QString &name) const
{
    return _serverPath + iconFolder + name;
}

QByteArray ServicesModel::svgIcon()
{
    return QByteArrayLiteral(
        "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"16\" height=\"16\" viewBox=\"0 0 16 16\">"
        "<rect x=\"2\" y=\"2\" width=\"12\" height=\"12\" fill=\"#0082c9\"/></svg>");
}

std::optional<ServerResponse> ServicesModel::answerAvatar(const ServerRequest &request, const QString &user) const
{
    // Either form of the URL fills its own pair of groups: user and size in 1 and 2, or in 3 and
    // 4. The size must be digits but is otherwise ignored, so the same image is served for each
    // size.
    static const QRegularExpression avatarPath(
        QStringLiteral("^(?:index\\.php/avatar/([^/]+)/(\\d+)|remote\\.php/dav/avatars/([^/]+)/(\\d+)\\.png)$"));
    if (!request.path.startsWith(_serverPath))
        return std::nullopt;
    const auto match = avatarPath.match(request.path.mid(_serverPath.size()));
    if (!match.hasMatch())
        return std::nullopt;
    // A user segment has at least one character, so an empty group 1 means that the second form
    // matched.
    const QString owner = match.captured(1).isEmpty() ? match.captured(3) : match.captured(1);
    // On an avatar path other methods and other users get 404 as well, rather than no answer.
    if (request.method != "GET" || owner != user || _avatar.isEmpty())
        return ServerResponse(404, "no avatar", "text/plain");
    return ServerResponse(200, _avatar, "image/png");
}

QByteArray ServicesModel::pngIcon()
{
    return QByteArray::fromBase64(
        "iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAAC0lEQVR4nGNgAAIAAAUAAXpeqz8AAAAASUVORK5CYII=");
}

std::optional<ServerResponse> ServicesModel::answer(const ServerRequest &request, const OcsModel &ocs)
{
    if (!request.path.startsWith(_serverPath))
        return std::nullopt;
    const QString path = request.path.mid(_serverPath.size());

    // Icon names are not looked up: only the ending picks the image, so "a.svg" and "b.svg" look
    // the same.
    if (path.startsWith(iconFolder) && request.method == "GET") {
        if (path.endsWith(u".svg"))
            return ServerResponse(200, svgIcon(), "image/svg+xml");
        if (path.endsWith(u".png"))
            return ServerResponse(200, pngIcon(), "image/png");
        return ServerResponse(404);
    }
    if (path == diagnosticsPath && request.method == "PUT") {
        // The report is recorded before the reply is chosen, so tests also see reports that are
        // answered with an error set by setDiagnosticsReply.
        _diagnosticsReports.append(request.body);
        return ocs.reply(
            request, {_diagnosticsStatusCode, QStringLiteral("OK"), QJsonArray(), _diagnosticsHttpStatus, {}});
    }
    if (path.startsWith(hovercardPath) && request.method == "GET") {
        // The user id is one path segment of the request as sent.
        const QByteArray rawPath = request.target.left(request.target.indexOf('?'));
        // The prefix is encoded to be comparable with the target as sent. In the decoded path the
        // id "a/b", sent as "a%2Fb", would look like two segments; in the raw target it is still
        // one.
        const QByteArray rawPrefix = QUrl::toPercentEncoding(_serverPath + hovercardPath, "/");
        const QByteArray rawId = rawPath.mid(rawPrefix.size());
        const QString userId = QUrl::fromPercentEncoding(rawId);
        // A literal slash means more than one segment. That, a prefix encoded differently and a
        // user without a hovercard all get the same 404.
        if (!rawPath.startsWith(rawPrefix) || rawId.contains('/') || !_hovercards.contains(userId))
            return ocs.failure(request, 404, 404, QStringLiteral("User not found"));
        return ocs.reply(request,
            ok(QJsonObject {{QStringLiteral("userId"), userId}, {QStringLiteral("displayName"), userId},
                {QStringLiteral("actions"), _hovercards.value(userId)}}));
    }
    if (path.startsWith(userStatusPath))
        return answerUserStatus(request, path.mid(userStatusPath.size()), ocs);
    // answerTasks receives the path uncut, because it serves two different prefixes.
    if (path.startsWith(taskProcessingPath) || path == assistantTasksPath)
        return answerTasks(request, path, ocs);
    return std::nullopt;
}

std::optional<ServerResponse> ServicesModel::answerUserStatus(
    const ServerRequest &request, const QString &path, const OcsModel &ocs)
{
    if (path == u"predefined_statuses" && request.method == "GET")
        return ocs.reply(request, ok(_predefinedStatuses));
    if (path == u"user_status" && request.method == "GET")
        return ocs.reply(request, ok(_userStatus));
    if (path == u"user_status/status" && request.method == "PUT") {
        // The value is stored as sent, without a check against known status names.
        _userStatus.insert(QStringLiteral("status"), bodyObject(request).value(QStringLiteral("statusType")));
        _userStatus.insert(QStringLiteral("statusIsUserDefined"), true);
        return ocs.reply(request, ok(_userStatus));
    }
    if (path == u"user_status/message/predefined" && request.method == "PUT") {
        const QJsonObject body = bodyObject(request);
        const QString id = body.value(QStringLiteral("messageId")).toString();
        // as_const keeps the loop from detaching the shared array.
        for (const auto &entry : std::as_const(_predefinedStatuses)) {
            const QJsonObject predefined = entry.toObject();
            if (predefined.value(QStringLiteral("id")).toString() != id)
                continue;
            // Message and icon come from the predefined entry, but "clearAt" comes from the
            // request: the entry's own period is not turned into a time here. With messageId
            // "meeting" and clearAt 1700000000 the status reads "In a meeting" until 1700000000.
            _userStatus.insert(QStringLiteral("messageId"), id);
            _userStatus.insert(QStringLiteral("message"), predefined.value(QStringLiteral("message")));
            _userStatus.insert(QStringLiteral("icon"), predefined.value(QStringLiteral("icon")));
            _userStatus.insert(QStringLiteral("messageIsPredefined"), true);
            _userStatus.insert(QStringLiteral("clearAt"), body.value(QStringLiteral("clearAt")));
            return ocs.reply(request, ok(_userStatus));
        }
        // Reached only when no id matched, so the status is still unchanged.
        return ocs.failure(request, 400, 400, QStringLiteral("The given message-id is invalid"));
    }
    if (path == u"user_status/message/custom" && request.method == "PUT") {
        const QJsonObject body = bodyObject(request);
        // Clears the id of an earlier predefined message, which would otherwise stay beside the
        // custom text.
        _userStatus.insert(QStringLiteral("messageId"), QJsonValue::Null);
        _userStatus.insert(QStringLiteral("message"), body.value(QStringLiteral("message")));
        // The request calls the icon "statusIcon", the status object calls it "icon".
        _userStatus.insert(QStringLiteral("icon"), body.value(QStringLiteral("statusIcon")));
        _userStatus.insert(QStringLiteral("messageIsPredefined"), false);
        _userStatus.insert(QStringLiteral("clearAt"), body.value(QStringLiteral("clearAt")));
        return ocs.reply(request, ok(_userStatus));
    }
    if (path == u"user_status/message" && request.method == "DELETE") {
        // Only the message is cleared; the online status and its user-defined flag stay. The reply
        // carries an empty array, not the status.
        for (const auto &key :
            {QStringLiteral("messageId"), QStringLiteral("message"), QStringLiteral("icon"), QStringLiteral("clearAt")})
            _userStatus.insert(key, QJsonValue::Null);
        _userStatus.insert(QStringLiteral("messageIsPredefined"), false);
        return ocs.reply(request, ok(QJsonArray()));
    }
    return std::nullopt;
}

QJsonObject ServicesModel::taskJson(const Task &task) const
{
    // Status and output are read from the task at the time of the request, so a test that changes
    // them through tasks() finishes the task for the client. The input is taken from the form item
    // "input[input]" and is an empty string when that was not sent.
    return QJsonObject {
        {QStringLiteral("id"), task.id},
        {QStringLiteral("type"), task.type},
        {QStringLiteral("status"), task.status},
        {QStringLiteral("appId"), task.appId},
        {QStringLiteral("customId"), task.customId},
        {QStringLiteral("input"),
            QJsonObject {{QStringLiteral("input"), formValue(task.form, QStringLiteral("input[input]"))}}},
        {QStringLiteral("output"), task.output},
    };
}

std::optional<ServerResponse> ServicesModel::answerTasks(
    const ServerRequest &request, const QString &path, const OcsModel &ocs)
{
    if (path == assistantTasksPath && request.method == "GET") {
        // Fully decoded, so that "core%3Atext2text" equals the stored type; without the parameter
        // all tasks are listed.
        const QString type = request.query.queryItemValue(QStringLiteral("taskType"), QUrl::FullyDecoded);
        QJsonArray tasks;
        for (const auto &task : std::as_const(_tasks)) {
            if (type.isEmpty() || task.type == type)
                tasks.append(taskJson(task));
        }
        return ocs.reply(request, ok(QJsonObject {{QStringLiteral("tasks"), tasks}}));
    }
    // Other methods on the assistant's task list get here too. Cutting that path leaves
    // "api/v1/tasks", which matches no operation below, so they end without an answer.
    const QString operation = path.mid(taskProcessingPath.size());
    if (operation == u"tasktypes" && request.method == "GET")
        return ocs.reply(request, ok(QJsonObject {{QStringLiteral("types"), _taskTypes}}));
    if (operation == u"schedule" && request.method == "POST") {
        Task task;
        // The number is taken before the type is checked, so a refused request uses one up: if the
        // first is refused, the next task gets id 2. Numbers of deleted tasks are not given out
        // again.
        task.id = _nextTaskId++;
        task.form = formItems(request.body);
        task.type = formValue(task.form, QStringLiteral("type"));
        task.appId = formValue(task.form, QStringLiteral("appId"));
        task.customId = formValue(task.form, QStringLiteral("customId"));
        // Refused before the append, so unknown types never show up in the task list.
        if (!_taskTypes.contains(task.type))
            return ocs.failure(request, 400, 400, QStringLiteral("Unknown task type"));
        _tasks.append(task);
        return ocs.reply(request, ok(QJsonObject {{QStringLiteral("task"), taskJson(task)}}));
    }
    if (operation.startsWith(u"task/") && request.method == "DELETE") {
        bool isNumber = false;
        // Skips "task/". Text that is not a number gives id 0, which no scheduled task has since
        // numbering starts at 1.
        const qint64 id = operation.mid(5).toLongLong(&isNumber);
        // The number of removed tasks tells whether the id existed, so deleting the same task
        // twice gives 404 the second time.
        const auto removed = _tasks.removeIf([id](const Task &task) { return task.id == id; });
        if (!isNumber || removed == 0)
            return ocs.failure(request, 404, 404, QStringLiteral("Task not found"));
        return ocs.reply(request, ok(QJsonValue::Null));
    }
    return std::nullopt;
}

} // namespace Qiv::Testing
