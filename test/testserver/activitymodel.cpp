/*
 * Emulates an activity feed endpoint over a list of JSON objects held in memory. The add methods
 * append entries to that list, and incoming requests only read it: each query filters and sorts
 * its own copies, cuts them to a page and hands the array to the OcsModel to be wrapped as a
 * reply. Since sorting happens per request by activity_id, the order in which entries were added
 * does not matter.
 */
#include "activitymodel.h"

#include <QJsonArray>
#include <algorithm>

namespace Qiv::Testing {

namespace {
// Upper bound for the limit parameter in both the feed and the filter query.
constexpr int maximumPageSize = 50;
}

// serverPath must end with a slash, because this path and the links built later are appended to it
// directly.
ActivityModel::ActivityModel(const QString &serverPath)
    : _path(serverPath + QStringLiteral("ocs/v2.php/apps/activity/api/v2/activity"))
    , _serverPath(serverPath)
{
}

// An empty optional means the path does not belong to this model. A wrong method on the feed path
// still counts as handled and yields a 405 reply.
std::optional<ServerResponse> ActivityModel::answer(const ServerRequest &request, const OcsModel &ocs) const
{
    if (request.path == _path + QStringLiteral("/filter"))
        return answerFilter(request, ocs);
    if (request.path != _path)
        return std::nullopt;
    if (request.method != "GET")
        return ocs.failure(request, 405, 405, QStringLiteral("Method not allowed"));
    // A missing or non-numeric value converts to 0, which the loop below treats as no cursor.
    const qint64 since = request.query.queryItemValue(QStringLiteral("since")).toLongLong();
    // A missing limit converts to 0 and is raised to 1, so the caller gets a single entry; 200 is
    // lowered to 50.
    const int limit = std::clamp(request.query.queryItemValue(QStringLiteral("limit")).toInt(), 1, maximumPageSize);
    const bool previews = request.query.queryItemValue(QStringLiteral("previews")) == QLatin1String("true");

    QList<QJsonObject> sorted = _activities;
    const auto id
        = [](const QJsonObject &activity) { return activity.value(QStringLiteral("activity_id")).toInteger(); };
    // Newest ids come first, which lets the last id of one page serve as the cursor for the next.
    // With ids 1 to 5 and limit 2, the first page is 5, 4 and since=4 then gives 3, 2.
    std::sort(sorted.begin(), sorted.end(), [&id](const auto &a, const auto &b) { return id(a) > id(b); });
    QJsonArray page;
    // Taken by value because previews may be removed below; the stored activity keeps them.
    for (auto activity : std::as_const(sorted)) {
        // The cursor is exclusive and moves towards older entries: only ids below it pass. Skipped
        // entries do not count against the limit.
        if (since > 0 && id(activity) >= since)
            continue;
        if (page.size() == limit)
            break;
        if (!previews)
            activity.remove(QStringLiteral("previews"));
        page.append(activity);
    }
    // A cursor at or below the lowest id still gives a 200 reply, with an empty array.
    return ocs.reply(request, {200, QStringLiteral("OK"), page, 200, {}});
}

// Unlike the feed, this query has no cursor and leaves previews in place.
ServerResponse ActivityModel::answerFilter(const ServerRequest &request, const OcsModel &ocs) const
{
    if (request.method != "GET")
        return ocs.failure(request, 405, 405, QStringLiteral("Method not allowed"));
    const QString objectType = request.query.queryItemValue(QStringLiteral("object_type"));
    bool isNumber = false;
    // The flag separates a genuine 0 from text that is missing or not a number, both of which
    // would otherwise convert to 0.
    const qint64 objectId = request.query.queryItemValue(QStringLiteral("object_id")).toLongLong(&isNumber);
    if (objectType.isEmpty() || !isNumber)
        return ocs.failure(request, 400, 400, QStringLiteral("Invalid filter"));
    const bool ascending = request.query.queryItemValue(QStringLiteral("sort")) == QLatin1String("asc");
    // An absent limit means a full page here, while a present but unparsable one still becomes 1.
    const int limit = request.query.hasQueryItem(QStringLiteral("limit"))
        ? std::clamp(request.query.queryItemValue(QStringLiteral("limit")).toInt(), 1, maximumPageSize)
        : maximumPageSize;

    QList<QJsonObject> matching;
    for (const QJsonObject &activity : _activities) {
        if (activity.value(QStringLiteral("object_type")).toString() == objectType
            && activity.value(QStringLiteral("object_id")).toInteger() == objectId)
            matching.append(activity);
    }
    const auto id
        = [](const QJsonObject &activity) { return activity.value(QStringLiteral("activity_id")).toInteger(); };
    // Sorting must precede the cut, since it decides which end survives. For ids 3, 7, 9 and limit
    // 2, ascending keeps 3, 7 and descending keeps 9, 7.
    std::sort(matching.begin(), matching.end(),
        [&](const auto &a, const auto &b) { return ascending ? id(a) < id(b) : id(a) > id(b); });
    QJsonArray page;
    for (const QJsonObject &activity : std::as_const(matching)) {
        if (page.size() == limit)
            break;
        page.append(activity);
    }
    return ocs.reply(request, {200, QStringLiteral("OK"), page, 200, {}});
}

// One id serves as activity id, object id and file id, so filtering by object_id with an entry's
// activity id finds that entry.
QJsonObject ActivityModel::fileActivity(
    qint64 id, const QString &path, const QDateTime &when, const QString &user, const QString &type) const
{
    // Takes the part after the last slash, or the whole path if there is none.
    const QString name = path.section(u'/', -1);
    const QString number = QString::number(id);
    const QString fileLink = _serverPath + QStringLiteral("f/") + number;
    const QJsonObject file {{QStringLiteral("type"), QStringLiteral("file")}, {QStringLiteral("id"), number},
        {QStringLiteral("name"), name}, {QStringLiteral("path"), path}, {QStringLiteral("link"), fileLink}};
    const QJsonObject actor {
        {QStringLiteral("type"), QStringLiteral("user")}, {QStringLiteral("id"), user}, {QStringLiteral("name"), user}};
    const QJsonObject preview {{QStringLiteral("link"), fileLink},
        {QStringLiteral("source"), QString(_serverPath + QStringLiteral("core/preview?fileId=") + number)},
        {QStringLiteral("mimeType"),
            name.endsWith(QLatin1String(".txt")) ? QStringLiteral("text/plain") : QStringLiteral("image/png")},
        {QStringLiteral("fileId"), QJsonValue(id)}, {QStringLiteral("view"), QStringLiteral("files")},
        {QStringLiteral("isMimeTypeIcon"), false}, {QStringLiteral("filename"), name}};
    // The ids here are JSON numbers, unlike the string id in the file object. Sorting and
    // filtering read them with toInteger(), which would return 0 for a string.
    return {
        {QStringLiteral("activity_id"), QJsonValue(id)},
        {QStringLiteral("app"), QStringLiteral("files")},
        {QStringLiteral("type"), type},
        {QStringLiteral("user"), user},
        {QStringLiteral("subject"), QStringLiteral("%1 changed %2").arg(user, name)},
        {QStringLiteral("subject_rich"),
            QJsonArray {QStringLiteral("{user} changed {file}"),
                QJsonObject {{QStringLiteral("user"), actor}, {QStringLiteral("file"), file}}}},
        {QStringLiteral("message"), QString()},
        {QStringLiteral("object_type"), QStringLiteral("files")},
        {QStringLiteral("object_id"), QJsonValue(id)},
        {QStringLiteral("object_name"), path},
        {QStringLiteral("link"), QString(_serverPath + QStringLiteral("apps/files/?fileid=") + number)},
        {QStringLiteral("icon"), QString(_serverPath + QStringLiteral("apps/files/img/change.svg"))},
        {QStringLiteral("datetime"), when.toUTC().toString(Qt::ISODate)},
        {QStringLiteral("previews"), QJsonArray {preview}},
    };
}

// Ids and times rise together, one minute apart, with the last entry at newest. For first 10 and
// count 3, id 10 is 120 seconds older than newest, 11 is 60 and 12 is 0.
void ActivityModel::addFileActivities(qint64 first, int count, const QDateTime &newest, const QString &user)
{
    for (int i = 0; i < count; ++i) {
        const qint64 id = first + i;
        _activities.append(fileActivity(
            id, QStringLiteral("/Documents/file%1.txt").arg(id), newest.addSecs(-60 * (count - 1 - i)), user));
    }
}

// Uses up two ids, first and first + 1. Nothing checks for duplicates, so other entries should
// avoid both.
void ActivityModel::addHostileActivities(qint64 first, const QString &user)
{
    const QDateTime now = QDateTime::currentDateTimeUtc();
    // The parent directory steps survive in path and object_name, while the derived name is just
    // .bashrc.
    _activities.append(fileActivity(first, QStringLiteral("../../.bashrc"), now, user));
    QJsonObject verbs = fileActivity(first + 1, QStringLiteral("/Documents"), now, user);
    // The labels carry a literal %20 and the links are empty strings, so a client receives them
    // exactly like that.
    verbs.insert(QStringLiteral("actions"),
        QJsonArray {
            QJsonObject {{QStringLiteral("label"), QStringLiteral("Stop%20syncing")},
                {QStringLiteral("link"), QString()}, {QStringLiteral("type"), QStringLiteral("BLACKLIST_FOLDER")},
                {QStringLiteral("primary"), true}},
            QJsonObject {{QStringLiteral("label"), QStringLiteral("Keep%20syncing")},
                {QStringLiteral("link"), QString()}, {QStringLiteral("type"), QStringLiteral("WHITELIST_FOLDER")},
                {QStringLiteral("primary"), false}},
        });
    _activities.append(verbs);
}

} // namespace Qiv::Testing
