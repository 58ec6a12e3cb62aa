/*
 * Answers a sharee search from a list of recipients held in memory. answer() first decides whether
 * the path belongs to it, then turns away a wrong header or method through the OcsModel, and only
 * then reads the query. It walks the recipients in the order they were added, and each match is
 * turned into JSON and appended to one group, either directly under "data" or under "exact". The
 * helpers hold no state, and a search changes nothing in the directory.
 */
#include "shareedirectory.h"

#include <QJsonArray>
#include <QJsonObject>

namespace Qiv::Testing {

namespace {

QString groupOf(const ShareeDirectory::Recipient &recipient)
{
    // The lookup flag wins over the share type: a federated recipient (type 6) on the lookup
    // server goes to "lookup", not "remotes".
    if (recipient.onLookupServer)
        return QStringLiteral("lookup");
    switch (recipient.shareType) {
    case 1:
        return QStringLiteral("groups");
    case 4:
        return QStringLiteral("emails");
    case 6:
        return QStringLiteral("remotes");
    case 7:
        return QStringLiteral("circles");
    case 10:
        return QStringLiteral("rooms");
    default:
        return QStringLiteral("users");
    }
}

QJsonObject toJson(const ShareeDirectory::Recipient &recipient)
{
    QJsonObject value {
        {QStringLiteral("shareType"), recipient.shareType}, {QStringLiteral("shareWith"), recipient.shareWith}};
    if (!recipient.additionalInfo.isEmpty())
        value.insert(QStringLiteral("shareWithAdditionalInfo"), recipient.additionalInfo);
    return {{QStringLiteral("label"), recipient.label}, {QStringLiteral("value"), value}};
}

void append(QJsonObject &groups, const QString &group, const QJsonObject &entry, int perPage)
{
    // value() returns a copy, so the array has to be inserted again after the append. A group that
    // already holds perPage entries is written back unchanged, and later matches are dropped.
    QJsonArray entries = groups.value(group).toArray();
    if (entries.size() < perPage)
        entries.append(entry);
    groups.insert(group, entries);
}

} // namespace

ShareeDirectory::ShareeDirectory(const QString &serverPath, const OcsModel &ocs)
    : _path(serverPath + QStringLiteral("ocs/v2.php/apps/files_sharing/api/v1/sharees"))
    , _ocs(ocs)
{
}

std::optional<ServerResponse> ShareeDirectory::answer(const ServerRequest &request) const
{
    if (request.path != _path)
        return std::nullopt;
    if (request.header("OCS-APIREQUEST") != "true")
        return _ocs.failure(request, 401, 997, QStringLiteral("CSRF check failed"));
    if (request.method != "GET")
        return _ocs.failure(request, 405, 405, QStringLiteral("Method not allowed"));
    const QString search = request.query.queryItemValue(QStringLiteral("search"), QUrl::FullyDecoded);
    const bool lookup = request.query.queryItemValue(QStringLiteral("lookup")) == QLatin1String("true");
    const int perPage = request.query.hasQueryItem(QStringLiteral("perPage"))
        ? request.query.queryItemValue(QStringLiteral("perPage")).toInt()
        : 200;

    QJsonObject data;
    QJsonObject exact;
    // Each group gets an empty array up front, so a client finds every key even when nothing
    // matches. "lookup" exists only beside the groups, not inside "exact".
    for (const QString &group : {QStringLiteral("users"), QStringLiteral("groups"), QStringLiteral("emails"),
             QStringLiteral("remotes"), QStringLiteral("circles"), QStringLiteral("rooms")}) {
        data.insert(group, QJsonArray());
        exact.insert(group, QJsonArray());
    }
    data.insert(QStringLiteral("lookup"), QJsonArray());
    for (const Recipient &recipient : _recipients) {
        if (recipient.onLookupServer && !lookup)
            continue;
        const bool isExact = recipient.label.compare(search, Qt::CaseInsensitive) == 0
            || recipient.shareWith.compare(search, Qt::CaseInsensitive) == 0;
        // Lookup recipients never count as exact. Since an equal text also contains the search
        // text, they still reach "lookup" through the second branch. The limit applies to "exact"
        // and "data" separately: with perPage 1, "users" can hold one entry in each.
        if (isExact && !recipient.onLookupServer)
            append(exact, groupOf(recipient), toJson(recipient), perPage);
        else if (recipient.label.contains(search, Qt::CaseInsensitive)
            || recipient.shareWith.contains(search, Qt::CaseInsensitive))
            append(data, groupOf(recipient), toJson(recipient), perPage);
    }
    data.insert(QStringLiteral("exact"), exact);
    return _ocs.reply(request, {200, QStringLiteral("OK"), data, 200, {}});
}

} // namespace Qiv::Testing
