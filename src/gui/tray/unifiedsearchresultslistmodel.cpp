/*
 * Searches all of an account's search providers for one term and shows the answers as a flat list,
 * grouped by provider. setSearchTerm() waits for a pause in typing; then the provider list is
 * fetched if none is held yet, and startSearch() sends one request per provider. Answers pass
 * through slotSearchForProviderFinished() and parseResultsForProvider() into the rows.
 * _searchJobConnections ties the steps together: it holds the connections of the requests still
 * awaited, and cutting them keeps answers to an old term out. A provider with further pages ends
 * its group with a trigger row, and clicking that fetches the next page with the stored cursor.
 */
#include "tray/unifiedsearchresultslistmodel.h"

#include "accounts/accountstate.h"
#include "folders/folder.h"
#include "folders/folderman.h"
#include "helpers/guiutility.h"
#include "jobs/ocs/jsonapijob.h"
#include "timings.h"
#include "tray/systray.h"

#include <QDir>
#include <QFileInfo>
#include <QJsonArray>
#include <QUrlQuery>

namespace Qiv {

Q_LOGGING_CATEGORY(lcUnifiedSearch, "corvyn.gui.unifiedsearch", QtDebugMsg)

namespace {

// A page with fewer entries than this ends the paging, whatever the server says about further
// pages.
constexpr int minimumPaginatedPageSize = 5;
// The provider with this id is skipped when the provider list is read, so it is not searched.
const QString blockedProviderId = QStringLiteral("parlo-message-current");

/// The first file whose key the name contains (case-insensitively), else the last entry's file.
QString pickIcon(const QString &name, const QList<QPair<QStringList, QString>> &table, const QString &fallback)
{
    // Table order decides between several matches: "mail-message" contains both "message" and
    // "mail" and gets the icon of the entry that comes first. Without a match the result is the
    // fallback argument.
    for (const auto &[keys, file] : table) {
        for (const QString &key : keys) {
            if (name.contains(key, Qt::CaseInsensitive))
                return file;
        }
    }
    return fallback;
}

QString colourFolder(bool darkMode)
{
    return darkMode ? QStringLiteral(":/client/theme/white/") : QStringLiteral(":/client/theme/black/");
}

// Chosen by the provider's id alone, so a row has a picture even when its entry names none. In
// dark mode "files" gives ":/client/theme/white/edit.svg".
QString placeholderIcon(const QString &providerId, bool darkMode)
{
    static const QList<QPair<QStringList, QString>> table {
        {{QStringLiteral("message"), QStringLiteral("parlo")}, QStringLiteral("wizard-parlo.svg")},
        {{QStringLiteral("file")}, QStringLiteral("edit.svg")},
        {{QStringLiteral("quennet")}, QStringLiteral("quennet.svg")},
        {{QStringLiteral("calendar")}, QStringLiteral("calendar.svg")},
        {{QStringLiteral("mail")}, QStringLiteral("email.svg")},
        {{QStringLiteral("comment")}, QStringLiteral("comment.svg")},
    };
    return colourFolder(darkMode) + pickIcon(providerId, table, QStringLiteral("change.svg"));
}

/// A server-relative source ("/path?query") as an absolute URL text on the server.
QString serverSource(const QString &text, const QUrl &serverUrl, Qt::SplitBehavior behavior)
{
    // The path in the text replaces the path of the server URL and is not added to it: with a
    // server at "/cloud", "/core/a?x=1" leads to "/core/a?x=1" on that host. The behaviour decides
    // about an empty query: "/a?" keeps its question mark with KeepEmptyParts and loses it with
    // SkipEmptyParts.
    const QStringList parts = text.split(QLatin1Char('?'), behavior);
    QUrl url = serverUrl;
    url.setPath(parts.value(0));
    QString source = url.toDisplayString();
    if (parts.size() > 1)
        source += QLatin1Char('?') + parts.at(1);
    return source;
}

bool isServerRelative(const QString &text)
{
    return text.startsWith(QLatin1Char('/')) || text.startsWith(QLatin1Char('\\'));
}

// Tries the forms an icon can have in turn: a path on the server, nothing, a full URL, and last a
// class name starting with "icon-". Other text gets the general change.svg. The order matters, as
// the later tests rely on the earlier forms being gone.
QString iconSource(const QString &icon, const QUrl &serverUrl, bool darkMode)
{
    if (isServerRelative(icon))
        return serverSource(icon, serverUrl, Qt::KeepEmptyParts);
    if (icon.isEmpty())
        return {};
    const QUrl asUrl(icon);
    if (asUrl.isValid() && !asUrl.scheme().isEmpty())
        return icon;
    if (!icon.startsWith(QLatin1String("icon-")))
        return colourFolder(darkMode) + QStringLiteral("change.svg");
    const QStringList parts = icon.split(QLatin1Char('-'));
    // Only the part after the first dash names the file: "icon-calendar-dark" looks for
    // calendar.svg, first in the folder for the colour mode and then in the common theme folder.
    // If neither exists, the table below is matched against the whole name.
    if (parts.size() >= 2) {
        const QString coloured = colourFolder(darkMode) + parts.at(1) + QStringLiteral(".svg");
        if (QFileInfo::exists(coloured))
            return coloured;
        const QString plain = QStringLiteral(":/client/theme/") + parts.at(1) + QStringLiteral(".svg");
        if (QFileInfo::exists(plain))
            return plain;
    }
    static const QList<QPair<QStringList, QString>> table {
        {{QStringLiteral("message"), QStringLiteral("parlo")}, QStringLiteral("wizard-parlo.svg")},
        {{QStringLiteral("folder")}, QStringLiteral("folder.svg")},
        {{QStringLiteral("quennet")}, QStringLiteral("quennet.svg")},
        {{QStringLiteral("contacts")}, QStringLiteral("wizard-groupware.svg")},
        {{QStringLiteral("calendar")}, QStringLiteral("calendar.svg")},
        {{QStringLiteral("mail")}, QStringLiteral("email.svg")},
    };
    return colourFolder(darkMode) + pickIcon(icon, table, QStringLiteral("change.svg"));
}

/// The request path takes the id as it is (the job encodes what a path needs): an id must not
/// add or leave path segments.
bool isPathSegment(const QString &id)
{
    return !id.isEmpty() && !id.contains(QLatin1Char('/')) && !id.contains(QLatin1Char('\\'))
        && id != QLatin1String(".") && id != QLatin1String("..");
}

// Compares whole segments, so "a/../b" is caught while a name such as "a..b" is not.
bool hasParentSegment(const QString &path)
{
    return path.split(QLatin1Char('/')).contains(QStringLiteral(".."));
}

} // namespace

UnifiedSearchResultsListModel::UnifiedSearchResultsListModel(
    AccountState *accountState, const TrayContext &context, QObject *parent)
    : QAbstractListModel(parent)
    , _unifiedSearchTextEditingFinishedTimer(this)
    , _accountState(accountState)
    , _context(context)
{
    // Single shot, so that one pause in typing starts one search.
    _unifiedSearchTextEditingFinishedTimer.setSingleShot(true);
    connect(&_unifiedSearchTextEditingFinishedTimer, &QTimer::timeout, this,
        &UnifiedSearchResultsListModel::slotSearchTermEditingFinished);
}

int UnifiedSearchResultsListModel::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : int(_results.size());
}

QVariant UnifiedSearchResultsListModel::data(const QModelIndex &index, int role) const
{
    // Rejects invalid indexes, those of another model and rows past the end, so the at() below
    // stays in range.
    if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid))
        return {};
    const UnifiedSearchResult &result = _results.at(index.row());
    switch (role) {
    case ProviderNameRole:
        return result._providerName;
    case ProviderIdRole:
        return result._providerId;
    case DarkImagePlaceholderRole:
        return placeholderIcon(result._providerId, true);
    case LightImagePlaceholderRole:
        return placeholderIcon(result._providerId, false);
    case DarkIconsRole:
        return result._darkIcons;
    case LightIconsRole:
        return result._lightIcons;
    case DarkIconsIsThumbnailRole:
        return result._darkIconsIsThumbnail;
    case LightIconsIsThumbnailRole:
        return result._lightIconsIsThumbnail;
    case TitleRole:
        return result._title;
    case SublineRole:
        return result._subline;
    case ResourceUrlRole:
        return result._resourceUrl;
    case RoundedRole:
        return result._isRounded;
    case TypeRole:
        // Passed as a plain number so that QML can compare it without knowing the enum.
        return int(result._type);
    case TypeAsStringRole:
        return UnifiedSearchResult::typeAsString(result._type);
    default:
        return {};
    }
}

QHash<int, QByteArray> UnifiedSearchResultsListModel::roleNames() const
{
    // The base class's roles are kept and the model's own are added to them.
    auto names = QAbstractListModel::roleNames();
    names[ProviderNameRole] = "providerName";
    names[ProviderIdRole] = "providerId";
    names[DarkImagePlaceholderRole] = "darkImagePlaceholder";
    names[LightImagePlaceholderRole] = "lightImagePlaceholder";
    names[DarkIconsRole] = "darkIcons";
    names[LightIconsRole] = "lightIcons";
    names[DarkIconsIsThumbnailRole] = "darkIconsIsThumbnail";
    names[LightIconsIsThumbnailRole] = "lightIconsIsThumbnail";
    names[TitleRole] = "resultTitle";
    names[SublineRole] = "subline";
    names[ResourceUrlRole] = "resourceUrlRole";
    names[RoundedRole] = "isRounded";
    names[TypeRole] = "type";
    names[TypeAsStringRole] = "typeAsString";
    return names;
}

// Drops everything that belongs to the old term and restarts the typing pause, so with quick
// typing only the last term is searched. Setting the same term again does nothing, and an empty
// term just clears the list.
void UnifiedSearchResultsListModel::setSearchTerm(const QString &term)
{
    if (term == _searchTerm)
        return;
    _searchTerm = term;
    Q_EMIT searchTermChanged();
    if (!_errorString.isEmpty()) {
        _errorString.clear();
        Q_EMIT errorStringChanged();
    }
    // Must happen on every change of term: the answers carry no term, so a late one would
    // otherwise be shown under the new one.
    disconnectAndClearSearchJobs();
    clearCurrentFetchMoreInProgressProviderId();
    // The waiting flag goes down and up again when typing continues during the pause, and stays
    // down for an empty term.
    if (_unifiedSearchTextEditingFinishedTimer.isActive()) {
        _unifiedSearchTextEditingFinishedTimer.stop();
        _waitingForSearchTermEditEnd = false;
        Q_EMIT waitingForSearchTermEditEndChanged();
    }
    if (!_searchTerm.isEmpty()) {
        _unifiedSearchTextEditingFinishedTimer.start(Timings::current().unifiedSearchTypingPause);
        _waitingForSearchTermEditEnd = true;
        Q_EMIT waitingForSearchTermEditEndChanged();
    }
    clearResults();
}

// The waiting flag is cleared first, so it does not stay set when there is no account to search.
void UnifiedSearchResultsListModel::slotSearchTermEditingFinished()
{
    _unifiedSearchTextEditingFinishedTimer.stop();
    _waitingForSearchTermEditEnd = false;
    Q_EMIT waitingForSearchTermEditEndChanged();
    if (!_accountState || !_accountState->account()) {
        qCCritical(lcUnifiedSearch) << "Account state is invalid. Could not start search!";
        return;
    }
    // Providers stay in _providers after the first fetch, so later searches go straight to their
    // requests.
    if (!_providers.isEmpty()) {
        startSearch();
        return;
    }
    auto job = new JsonApiJob(_accountState->account(), QStringLiteral("ocs/v2.php/search/providers"), this);
    connect(job, &JsonApiJob::jsonReceived, this, &UnifiedSearchResultsListModel::slotFetchProvidersFinished);
    job->start();
}

void UnifiedSearchResultsListModel::slotFetchProvidersFinished(const QJsonDocument &json, int statusCode)
{
    // sender() is only set while the slot runs for a signal; a direct call would end in the error
    // below.
    const auto job = qobject_cast<JsonApiJob *>(sender());
    if (!job) {
        qCCritical(lcUnifiedSearch) << "Failed to fetch providers.";
        appendError(tr("Failed to fetch providers."));
        return;
    }
    if (statusCode != 200) {
        qCCritical(lcUnifiedSearch).noquote()
            << QStringLiteral("%1: Failed to fetch search providers for '%2'. Error: %3")
                   .arg(statusCode)
                   .arg(_searchTerm, job->errorString());
        appendError(tr("Failed to fetch search providers for '%1'. Error: %2").arg(_searchTerm, job->errorString()));
        return;
    }
    // Missing or wrongly typed levels of the JSON turn into empty values, so an unexpected answer
    // gives an empty array and adds no provider.
    const QJsonArray providers = json.object().value(u"ocs").toObject().value(u"data").toArray();
    for (const QJsonValue &value : providers) {
        const QJsonObject object = value.toObject();
        UnifiedSearchProvider provider;
        provider._id = object.value(u"id").toString();
        provider._name = object.value(u"name").toString();
        provider._order = object.value(u"order").toInt();
        if (provider._name.isEmpty() || provider._id == blockedProviderId)
            continue;
        // The id becomes one segment of the request path in startSearchForProvider(), so an id
        // such as "a/b" would address something else.
        if (!isPathSegment(provider._id)) {
            qCWarning(lcUnifiedSearch) << "Ignoring a search provider whose id is no path segment:" << provider._id;
            continue;
        }
        // Keyed by id, so of two entries with the same id the later one stays.
        _providers.insert(provider._id, provider);
    }
    if (!_providers.isEmpty())
        startSearch();
}

void UnifiedSearchResultsListModel::startSearch()
{
    // Answers still awaited are cut off before the rows are cleared; otherwise the list could mix
    // two searches.
    disconnectAndClearSearchJobs();
    if (!_accountState || !_accountState->account())
        return;
    clearResults();
    // A cursor of -1 asks for the first page. The requests run side by side, so the answers may
    // come in any order.
    for (const UnifiedSearchProvider &provider : std::as_const(_providers))
        startSearchForProvider(provider._id, -1);
}

void UnifiedSearchResultsListModel::startSearchForProvider(const QString &providerId, qint32 cursor)
{
    if (!_accountState || !_accountState->account())
        return;
    const QString path = QStringLiteral("ocs/v2.php/search/providers/%1/search").arg(providerId);
    auto job = new JsonApiJob(_accountState->account(), path, this);
    QUrlQuery query;
    query.addQueryItem(QStringLiteral("term"), _searchTerm);
    // A positive cursor both asks for a later page and marks the job, so that its answer is added
    // to the provider's existing rows and not inserted as a new group.
    if (cursor > 0) {
        query.addQueryItem(QStringLiteral("cursor"), QString::number(cursor));
        job->setProperty("appendResults", true);
    }
    // The slot receives only the JSON and the status, so the provider's id travels as a property
    // of the job.
    job->setProperty("providerId", providerId);
    job->addQueryParams(query);
    // The state is read before and after the connection is recorded, so the signal goes out for
    // the first request of a search and not for each provider.
    const bool wasSearching = isSearchInProgress();
    // Connected and recorded before start(), so the answer finds both the slot and its entry.
    _searchJobConnections.insert(providerId,
        connect(job, &JsonApiJob::jsonReceived, this, &UnifiedSearchResultsListModel::slotSearchForProviderFinished));
    if (!wasSearching && isSearchInProgress())
        Q_EMIT isSearchInProgressChanged();
    job->start();
}

void UnifiedSearchResultsListModel::slotSearchForProviderFinished(const QJsonDocument &json, int statusCode)
{
    const auto job = qobject_cast<JsonApiJob *>(sender());
    if (!job) {
        qCCritical(lcUnifiedSearch).noquote() << QStringLiteral("Search has failed for '%2'.").arg(_searchTerm);
        appendError(tr("Search has failed for '%2'.").arg(_searchTerm));
        return;
    }
    const QString providerId = job->property("providerId").toString();
    if (providerId.isEmpty())
        return;
    // The answer is ticked off whether it succeeded or not; the last one to arrive announces the
    // end of the search.
    if (!_searchJobConnections.isEmpty()) {
        _searchJobConnections.remove(providerId);
        if (_searchJobConnections.isEmpty())
            Q_EMIT isSearchInProgressChanged();
    }
    // Done before the status is checked, so that a failed page frees the trigger row for another
    // click.
    if (providerId == _currentFetchMoreInProgressProviderId)
        clearCurrentFetchMoreInProgressProviderId();
    if (statusCode != 200) {
        qCCritical(lcUnifiedSearch).noquote() << QStringLiteral("%1: Search has failed for '%2'. Error: %3")
                                                     .arg(statusCode)
                                                     .arg(_searchTerm, job->errorString());
        appendError(tr("Search has failed for '%1'. Error: %2").arg(_searchTerm, job->errorString()));
        return;
    }
    const QJsonObject data = json.object().value(u"ocs").toObject().value(u"data").toObject();
    if (!data.isEmpty())
        parseResultsForProvider(data, providerId, job->property("appendResults").toBool());
}

void UnifiedSearchResultsListModel::parseResultsForProvider(
    const QJsonObject &data, const QString &providerId, bool fetchedMore)
{
    const qint32 cursor = data.value(u"cursor").toInt();
    const QJsonArray entries = data.value(u"entries").toArray();
    // Looking up an unknown id with [] adds a blank entry, recognised by its empty _id. For a
    // further page that entry is taken out again, and the method must return then because the
    // reference has lost its object.
    UnifiedSearchProvider &provider = _providers[providerId];
    if (provider._id.isEmpty() && fetchedMore) {
        _providers.remove(providerId);
        return;
    }
    // An empty page means there is nothing more to fetch. On a further page the trigger row has to
    // go as well; on a first page none has been added yet.
    if (entries.isEmpty()) {
        provider._isPaginated = false;
        if (fetchedMore)
            removeFetchMoreTrigger(provider._id);
        return;
    }
    provider._isPaginated = data.value(u"isPaginated").toBool();
    provider._cursor = cursor;
    // The first cursor a provider sends is taken as its page size and kept for later pages and
    // searches. If the first page ends at cursor 5, the size is 5, and a second page with cursor
    // 10 leaves it at 5.
    if (provider._pageSize == -1)
        provider._pageSize = cursor;
    // A page that is not full is taken as the last one. With a page size of 10, 7 entries end the
    // paging although they reach the minimum of 5; with a page size of 5, 5 entries leave the
    // server's answer as it is.
    if ((provider._pageSize != -1 && entries.size() < provider._pageSize) || entries.size() < minimumPaginatedPageSize)
        provider._isPaginated = false;

    const QUrl serverUrl = accountUrl();
    QList<UnifiedSearchResult> results;
    for (const QJsonValue &value : entries) {
        const QJsonObject entry = value.toObject();
        // Covers values that are no objects too, since toObject() turns them into empty ones.
        if (entry.isEmpty())
            continue;
        UnifiedSearchResult result;
        result._providerId = provider._id;
        result._providerName = provider._name;
        result._order = provider._order;
        result._isRounded = entry.value(u"rounded").toBool();
        result._title = entry.value(u"title").toString();
        result._subline = entry.value(u"subline").toString();
        result._resourceUrl = openableResourceUrl(QUrl(entry.value(u"resourceUrl").toString()), serverUrl);
        const QString thumbnail = entry.value(u"thumbnailUrl").toString();
        const QString icon = entry.value(u"icon").toString();
        // Both variants are worked out now because the fallback icon comes from a different folder
        // in dark and light mode; the view can then switch without a new search.
        std::tie(result._darkIcons, result._darkIconsIsThumbnail)
            = iconsFromThumbnailAndFallbackIcon(thumbnail, icon, serverUrl, true);
        std::tie(result._lightIcons, result._lightIconsIsThumbnail)
            = iconsFromThumbnailAndFallbackIcon(thumbnail, icon, serverUrl, false);
        results.append(result);
    }
    if (fetchedMore)
        appendResultsToProvider(results, provider);
    else
        appendResults(results, provider);
}

// Inserts a provider's first page as one block, followed by its trigger row if there is more to
// fetch. The list is taken by value so that the trigger can be added to it.
void UnifiedSearchResultsListModel::appendResults(
    QList<UnifiedSearchResult> results, const UnifiedSearchProvider &provider)
{
    if (provider._cursor > 0 && provider._isPaginated) {
        UnifiedSearchResult trigger;
        trigger._providerId = provider._id;
        trigger._providerName = provider._name;
        // The trigger carries the provider's order and name like the results, so the position
        // search below treats it as part of the group.
        trigger._order = provider._order;
        trigger._type = UnifiedSearchResult::FetchMoreTrigger;
        results.append(trigger);
    }
    // beginInsertRows() needs at least one row, so an empty block must stop here.
    if (results.isEmpty())
        return;
    // Finds the first row that belongs after this provider, by order and then by name, which keeps
    // the groups sorted however the answers arrive. With rows of the orders 1, 1 and 5, a provider
    // of order 3 goes in at row 2.
    const auto before = std::find_if(_results.cbegin(), _results.cend(), [&provider](const UnifiedSearchResult &row) {
        return row._order > provider._order || (row._order == provider._order && row._providerName > provider._name);
    });
    const int first = int(before - _results.cbegin());
    // The last row is inclusive: three results from row 2 on are announced as 2 to 4.
    beginInsertRows({}, first, first + int(results.size()) - 1);
    for (qsizetype i = 0; i < results.size(); ++i)
        _results.insert(first + i, results.at(i));
    endInsertRows();
}

void UnifiedSearchResultsListModel::appendResultsToProvider(
    const QList<UnifiedSearchResult> &results, const UnifiedSearchProvider &provider)
{
    if (results.isEmpty())
        return;
    // Searches from the end for the provider's last real result and inserts behind it, which puts
    // the new rows before the trigger. With results in rows 0 to 4 and the trigger in row 5, five
    // more take rows 5 to 9 and the trigger moves to row 10.
    for (qsizetype row = _results.size() - 1; row >= 0; --row) {
        const UnifiedSearchResult &existing = _results.at(row);
        if (existing._providerId != provider._id || existing._type != UnifiedSearchResult::Default)
            continue;
        const int first = int(row) + 1;
        beginInsertRows({}, first, first + int(results.size()) - 1);
        for (qsizetype i = 0; i < results.size(); ++i)
            _results.insert(first + i, results.at(i));
        endInsertRows();
        // Inserting can move the rows in memory, so the reference to the found row must not be
        // used any more.
        break;
    }
    // After the last page there is nothing left for the trigger to fetch.
    if (!provider._isPaginated)
        removeFetchMoreTrigger(provider._id);
}

void UnifiedSearchResultsListModel::removeFetchMoreTrigger(const QString &providerId)
{
    for (qsizetype row = _results.size() - 1; row >= 0; --row) {
        const UnifiedSearchResult &existing = _results.at(row);
        if (existing._providerId == providerId && existing._type == UnifiedSearchResult::FetchMoreTrigger) {
            beginRemoveRows({}, int(row), int(row));
            _results.removeAt(row);
            endRemoveRows();
            // Leaving right after the removal keeps the loop from going on with a row number and a
            // reference that no longer fit.
            return;
        }
    }
}

void UnifiedSearchResultsListModel::fetchMoreTriggerClicked(const QString &providerId)
{
    // One page is fetched at a time, and not while a search is running, so repeated clicks do not
    // ask for the same page twice.
    if (isSearchInProgress() || !_currentFetchMoreInProgressProviderId.isEmpty())
        return;
    // An unknown id gives a default provider whose _id differs from the one asked for, which ends
    // the click here.
    const UnifiedSearchProvider provider = _providers.value(providerId);
    if (provider._id != providerId || !provider._isPaginated)
        return;
    // Set before the request starts; slotSearchForProviderFinished() clears it when the answer
    // comes, and setSearchTerm() when the term changes.
    _currentFetchMoreInProgressProviderId = providerId;
    Q_EMIT currentFetchMoreInProgressProviderIdChanged();
    startSearchForProvider(providerId, provider._cursor);
}

// A file result is opened as its local folder when that folder is synced, and any other result
// goes to the browser. Whatever rules out the local way, such as an unsynced folder, falls through
// to the browser; only a missing account opens nothing.
void UnifiedSearchResultsListModel::resultClicked(const QString &providerId, const QUrl &resourceUrl) const
{
    const QUrlQuery query(resourceUrl);
    const QString dir = query.queryItemValue(QStringLiteral("dir"), QUrl::FullyDecoded);
    const QString fileName = query.queryItemValue(QStringLiteral("scrollto"), QUrl::FullyDecoded);
    // Both query values are needed: dir "/Docs" and scrollto "a.txt" give "/Docs/a.txt", whose
    // folder "/Docs" is then looked up locally. Full decoding turns "%20" into a space, as local
    // names need it.
    if (providerId.contains(QLatin1String("file"), Qt::CaseInsensitive) && !dir.isEmpty() && !fileName.isEmpty()) {
        if (!_accountState || !_accountState->account())
            return;
        const QString relativePath = dir + QLatin1Char('/') + fileName;
        const FolderMan *manager = _context.folderManager;
        if (!hasParentSegment(relativePath) && manager) {
            const QString directory = QFileInfo(relativePath).path();
            const QStringList localPaths = manager->findFileInLocalFolders(directory, _accountState->account());
            if (!localPaths.isEmpty()) {
                // Links inside the sync folder must not lead out of it, and what opens is a folder:
                // a file handed to the desktop would be opened (or run) by its application.
                const Folder *folder = manager->folderForPath(localPaths.first());
                // canonicalFilePath() resolves symbolic links and gives an empty text for a path
                // that does not exist, so the test for an empty text below also covers a missing
                // folder.
                const QFileInfo target(QFileInfo(localPaths.first()).canonicalFilePath());
                const QString canonical = target.filePath();
                // The context's pointers may be null, so the tray is checked together with the
                // folder. When the folder's path ends in a slash, the slash added to the canonical
                // path lets the sync folder itself match and keeps a neighbour with a longer name
                // out.
                if (Systray *tray = _context.tray; tray && folder && !canonical.isEmpty() && target.isDir()
                    && QString(canonical + QLatin1Char('/')).startsWith(folder->path())) {
                    qCInfo(lcUnifiedSearch) << "Opening file:" << localPaths.first();
                    tray->openUrlInBrowser(QUrl::fromLocalFile(canonical));
                    return;
                }
            }
        }
    }
    Utility::openBrowser(resourceUrl);
}

QUrl UnifiedSearchResultsListModel::openableResourceUrl(const QUrl &url, const QUrl &accountUrl)
{
    // Relative means without a scheme. A text starting with a slash replaces the whole server
    // path, and an empty one gives the server URL itself.
    if (!url.isRelative())
        return url;
    // Resolving keeps the query of the relative text apart from its path.
    return accountUrl.resolved(url);
}

// Builds the candidate text for one colour mode, thumbnail first and icon second, so that the icon
// is used when the thumbnail gives nothing. The flag tells whether the text starts with a
// thumbnail; with an icon alone it is false.
QPair<QString, bool> UnifiedSearchResultsListModel::iconsFromThumbnailAndFallbackIcon(
    const QString &thumbnailUrl, const QString &fallbackIcon, const QUrl &serverUrl, bool darkMode)
{
    if (thumbnailUrl.isEmpty() && fallbackIcon.isEmpty())
        return {QString(), false};
    // Without a server URL nothing can be completed, so both texts are joined as they came and the
    // flag stays false. An empty first part leaves a leading ";", which the tray's image provider
    // skips when it splits the id.
    if (serverUrl.isEmpty())
        return {thumbnailUrl + QLatin1Char(';') + fallbackIcon, false};
    const QString thumbnail
        = isServerRelative(thumbnailUrl) ? serverSource(thumbnailUrl, serverUrl, Qt::SkipEmptyParts) : thumbnailUrl;
    const QString icon = iconSource(fallbackIcon, serverUrl, darkMode);
    qCDebug(lcUnifiedSearch) << "SEARCH" << thumbnail << icon;
    if (thumbnail.isEmpty())
        return {icon, false};
    if (icon.isEmpty())
        return {thumbnail, true};
    return {thumbnail + QLatin1Char(';') + icon, true};
}

void UnifiedSearchResultsListModel::disconnectAndClearSearchJobs()
{
    // Only the connections are cut: the jobs go on, but their answers no longer reach this model.
    for (const QMetaObject::Connection &connection : std::as_const(_searchJobConnections))
        disconnect(connection);
    // The signal is sent only if something was awaited, so callers can use this method freely
    // before a new search.
    if (!_searchJobConnections.isEmpty()) {
        _searchJobConnections.clear();
        Q_EMIT isSearchInProgressChanged();
    }
}

void UnifiedSearchResultsListModel::clearCurrentFetchMoreInProgressProviderId()
{
    if (_currentFetchMoreInProgressProviderId.isEmpty())
        return;
    _currentFetchMoreInProgressProviderId.clear();
    Q_EMIT currentFetchMoreInProgressProviderIdChanged();
}

void UnifiedSearchResultsListModel::clearResults()
{
    // Skips the model reset for an empty list, so typing without results does not make the view
    // rebuild itself.
    if (_results.isEmpty())
        return;
    beginResetModel();
    _results.clear();
    endResetModel();
}

void UnifiedSearchResultsListModel::appendError(const QString &error)
{
    // Several providers can fail in one search, so the messages are collected line by line until
    // setSearchTerm() clears them for a new term.
    _errorString += error + QLatin1Char('\n');
    Q_EMIT errorStringChanged();
}

QUrl UnifiedSearchResultsListModel::accountUrl() const
{
    // An account state can be without an account, so both are checked; the empty URL makes
    // iconsFromThumbnailAndFallbackIcon() leave its texts unresolved.
    return _accountState && _accountState->account() ? _accountState->account()->url() : QUrl();
}

} // namespace Qiv
