/*
 * Simulates a paged search over lists of providers that a test fills in. answer() first sorts out
 * paths that are not its own, then either lists the providers or filters one provider's entries by
 * title and cuts out a page. It keeps no state between requests: the client sends back the cursor
 * of the last page to get the next one.
 */
#include "unifiedsearchmodel.h"

#include <QJsonArray>

namespace Qiv::Testing {

// The server path must end in a slash, since none is added here.
UnifiedSearchModel::UnifiedSearchModel(const QString &serverPath)
    : _path(serverPath + QStringLiteral("ocs/v2.php/search/providers"))
{
}

QJsonObject UnifiedSearchModel::entry(const QString &title, const QString &resourceUrl)
{
    return {{QStringLiteral("title"), title}, {QStringLiteral("subline"), QString(QStringLiteral("in ") + title)},
        {QStringLiteral("resourceUrl"), resourceUrl}, {QStringLiteral("thumbnailUrl"), QString()},
        {QStringLiteral("icon"), QString()}, {QStringLiteral("rounded"), false}};
}

std::optional<ServerResponse> UnifiedSearchModel::answer(const ServerRequest &request, const OcsModel &ocs) const
{
    // The slash in the prefix test keeps out siblings that merely begin alike, such as
    // "…/providersx".
    if (request.path != _path && !request.path.startsWith(_path + QLatin1Char('/')))
        return std::nullopt;
    if (request.method != "GET")
        return ocs.failure(request, 405, 405, QStringLiteral("Method not allowed"));
    if (request.path == _path) {
        QJsonArray list;
        for (const Provider &provider : _providers)
            list.append(QJsonObject {{QStringLiteral("id"), provider.id}, {QStringLiteral("name"), provider.name},
                {QStringLiteral("order"), provider.order}});
        return ocs.reply(request, {200, QStringLiteral("OK"), list, 200, {}});
    }

    // For "…/providers/files/search" the parts are "files" and "search". split() gives at least
    // one part, so first() is valid even for an empty rest.
    const QStringList parts = request.path.mid(_path.size() + 1).split(u'/');
    const auto provider = std::find_if(_providers.cbegin(), _providers.cend(),
        [&parts](const Provider &candidate) { return candidate.id == parts.first(); });
    if (parts.size() != 2 || parts.last() != QLatin1String("search") || provider == _providers.cend())
        return ocs.failure(request, 404, 404, QStringLiteral("Provider not found"));

    const QString term = request.query.queryItemValue(QStringLiteral("term"), QUrl::FullyDecoded);
    // A missing, malformed or negative cursor starts at the first entry.
    const int cursor = std::max(0, request.query.queryItemValue(QStringLiteral("cursor")).toInt());
    QList<QJsonObject> found;
    for (const QJsonObject &entry : provider->entries) {
        // An empty term is contained in every title and so finds all entries.
        if (entry.value(QStringLiteral("title")).toString().contains(term, Qt::CaseInsensitive))
            found.append(entry);
    }
    QJsonArray page;
    for (qsizetype i = cursor; i < found.size() && page.size() < provider->pageSize; ++i)
        page.append(found.at(i));
    // With 12 matches and pages of 5, cursor 10 gives entries 10 and 11 and next = 12, so no page
    // follows. A cursor beyond the end gives an empty page and stays as it is.
    const int next = cursor + int(page.size());
    const QJsonObject data {{QStringLiteral("name"), provider->name},
        {QStringLiteral("isPaginated"), next < found.size()}, {QStringLiteral("cursor"), next},
        {QStringLiteral("entries"), page}};
    return ocs.reply(request, {200, QStringLiteral("OK"), data, 200, {}});
}

} // namespace Qiv::Testing
