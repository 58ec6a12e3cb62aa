/*
 * Turns typed text into a list of possible share recipients. A new text clears the rows and starts
 * a timer, whose timeout sends the request; the reply is parsed, filtered against the blocklist
 * and put in place within one model reset. The lookup mode steers both the request and the title
 * of the closing row, and falls back to local once a reply has been shown. Requests can overlap,
 * so they are counted, and each remembers the text it was sent for.
 */
#include "sharing/shareemodel.h"

#include "config/theme.h"
#include "sharing/ocsshareejob.h"
#include "timings.h"

#include <QJsonArray>
#include <QJsonObject>

namespace Qiv {

Q_LOGGING_CATEGORY(lcShareeModel, "corvyn.gui.shareemodel", QtDebugMsg)

namespace {

constexpr int shareePageSize = 50;

// Reads one entry of the reply. Missing keys give empty strings, and a missing share type becomes
// 0, which is User. A label "Ann" with the additional info "Sales" is displayed as "Ann (Sales)";
// without the info it stays "Ann".
ShareePtr parseSharee(const QJsonObject &element)
{
    const QJsonObject value = element.value(QLatin1String("value")).toObject();
    const QString label = element.value(QLatin1String("label")).toString();
    const QString additionalInfo = value.value(QLatin1String("shareWithAdditionalInfo")).toString();
    const QString displayName = additionalInfo.isEmpty()
        ? label
        : ShareeModel::tr("%1 (%2)", "sharee (shareWithAdditionalInfo)").arg(label, additionalInfo);
    return ShareePtr::create(value.value(QLatin1String("shareWith")).toString(), displayName,
        Sharee::Type(value.value(QLatin1String("shareType")).toInt()));
}

// Identity is type plus share name, so a user and a group both called "staff" are different
// recipients, while a differing display name doesn't matter.
bool sameRecipient(const ShareePtr &left, const ShareePtr &right)
{
    return left->type() == right->type() && left->shareWith() == right->shareWith();
}

} // namespace

// The closing row is a single object, created here and reused for each reply; only its name and
// type change later. It is made colourful at once because its coloured address stays empty until
// then.
ShareeModel::ShareeModel(QObject *parent)
    : QAbstractListModel(parent)
    , _searchDebounceTimer(this)
    , _searchGloballyItem(ShareePtr::create(
          QString(), tr("Search globally"), Sharee::LookupServerSearch, QStringLiteral("magnifying-glass.svg")))
{
    _searchGloballyItem->setIsIconColourful(true);
    _searchDebounceTimer.setSingleShot(true);
    connect(&_searchDebounceTimer, &QTimer::timeout, this, &ShareeModel::fetch);
    connect(Theme::instance(), &Theme::darkModeChanged, this, &ShareeModel::slotDarkModeChanged);
}

int ShareeModel::rowCount(const QModelIndex &parent) const
{
    if (parent.isValid() || !_accountState)
        return 0;
    return int(_sharees.size());
}

QVariant ShareeModel::data(const QModelIndex &index, int role) const
{
    // The check measures the row against rowCount(), which keeps the at() below within the list.
    // Without an account state the count is 0, so every index is refused even if rows are still
    // stored.
    if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid))
        return {};
    const ShareePtr &sharee = _sharees.at(index.row());
    if (!sharee)
        return {};
    switch (role) {
    case Qt::DisplayRole:
        return sharee->format();
    case ShareeRole:
        return QVariant::fromValue(sharee);
    case AutoCompleterStringMatchRole:
        return QStringLiteral("%1 (%2)").arg(sharee->displayName(), sharee->shareWith());
    case TypeRole:
        return int(sharee->type());
    case IconRole:
        return sharee->iconUrlColoured();
    default:
        qCWarning(lcShareeModel) << "Got unknown role" << role << "returning null value.";
        return {};
    }
}

QHash<int, QByteArray> ShareeModel::roleNames() const
{
    // Starting from the base class's names keeps the standard roles, such as display, reachable by
    // name.
    auto names = QAbstractListModel::roleNames();
    names[ShareeRole] = "sharee";
    names[AutoCompleterStringMatchRole] = "autoCompleterStringMatch";
    names[TypeRole] = "type";
    names[IconRole] = "icon";
    return names;
}

QVariantList ShareeModel::shareeBlocklist() const
{
    QVariantList list;
    list.reserve(_shareeBlocklist.size());
    for (const ShareePtr &sharee : _shareeBlocklist)
        list.append(QVariant::fromValue(sharee));
    return list;
}

void ShareeModel::setAccountState(AccountState *accountState)
{
    if (accountState == _accountState)
        return;
    // The row count depends on the account state, so views must hear of the change.
    beginResetModel();
    _accountState = accountState;
    endResetModel();
    Q_EMIT accountStateChanged();
}

void ShareeModel::setShareItemIsFolder(bool shareItemIsFolder)
{
    if (shareItemIsFolder == _shareItemIsFolder)
        return;
    _shareItemIsFolder = shareItemIsFolder;
    Q_EMIT shareItemIsFolderChanged();
}

void ShareeModel::setSearchString(const QString &searchString)
{
    if (searchString == _searchString)
        return;
    clearSharees();
    _searchString = searchString;
    Q_EMIT searchStringChanged();
    // Starting a running timer restarts it: typing "a" and then "an" within the pause leads to one
    // request, for "an".
    _searchDebounceTimer.start(Timings::current().shareeSearchTypingPause);
}

void ShareeModel::setLookupMode(LookupMode lookupMode)
{
    if (lookupMode == _lookupMode)
        return;
    _lookupMode = lookupMode;
    Q_EMIT lookupModeChanged();
}

void ShareeModel::setShareeBlocklist(const QVariantList &shareeBlocklist)
{
    _shareeBlocklist.clear();
    for (const QVariant &entry : shareeBlocklist) {
        const auto sharee = entry.value<ShareePtr>();
        if (sharee)
            _shareeBlocklist.append(sharee);
    }
    Q_EMIT shareeBlocklistChanged();
    // Filters the rows already present; replies that arrive later are checked against the new list
    // while they are parsed.
    filterSharees();
}

void ShareeModel::searchGlobally()
{
    // The mode must be set before fetch(), which reads it to decide whether the request includes
    // the lookup server; the reply handler reads it again for the title of the closing row.
    setLookupMode(LookupMode::GlobalSearch);
    clearSharees();
    fetch();
}

void ShareeModel::fetch()
{
    // A request asked for now makes the one waiting for the pause redundant.
    _searchDebounceTimer.stop();
    if (!_accountState || !_accountState->account() || _searchString.isEmpty()) {
        qCInfo(lcShareeModel) << "Not fetching sharees for searchString: " << _searchString;
        return;
    }
    // Counted before the job is started, and taken back in both the success and the error handler,
    // so that fetchOngoing drops to false once the last request has ended.
    setJobsInFlight(_jobsInFlight + 1);
    // The handler needs its own copy of the text, because the member may have changed by the time
    // the reply arrives.
    const QString sentSearchString = _searchString;
    auto job = new OcsShareeJob(_accountState->account());
    connect(job, &OcsShareeJob::shareeJobFinished, this, [this, sentSearchString](const QJsonDocument &reply) {
        // This has to precede the check for an outdated text: a dropped reply also ends a request,
        // and returning first would leave the count too high.
        setJobsInFlight(_jobsInFlight - 1);
        if (sentSearchString != _searchString) {
            qCInfo(lcShareeModel) << "Dropping the sharees found for an earlier search string:" << sentSearchString;
            return;
        }
        shareesFetched(reply);
    });
    connect(job, &OcsJob::ocsError, this, [this](int code, const QString &message) {
        setJobsInFlight(_jobsInFlight - 1);
        Q_EMIT displayErrorMessage(code, message);
    });
    job->getSharees(_searchString, _shareItemIsFolder ? QStringLiteral("folder") : QStringLiteral("file"), 1,
        shareePageSize, _lookupMode == LookupMode::GlobalSearch);
}

void ShareeModel::shareesFetched(const QJsonDocument &reply)
{
    qCInfo(lcShareeModel) << "Reply: " << reply;
    const QJsonObject data
        = reply.object().value(QLatin1String("ocs")).toObject().value(QLatin1String("data")).toObject();
    // The "exact" object sits inside "data" and repeats the same kinds of lists. Both are walked
    // by the loop below, the general matches first, so exact matches end up after them.
    const QJsonObject exact = data.value(QLatin1String("exact")).toObject();
    static const QLatin1String kinds[] = {QLatin1String("users"), QLatin1String("groups"), QLatin1String("emails"),
        QLatin1String("remotes"), QLatin1String("circles"), QLatin1String("rooms"), QLatin1String("lookup")};

    QList<ShareePtr> fetched;
    for (const QJsonObject &part : {data, exact}) {
        for (const QLatin1String kind : kinds) {
            for (const QJsonValue element : part.value(kind).toArray()) {
                const ShareePtr sharee = parseSharee(element.toObject());
                // Blocked recipients are left out before the rows are set, so a search that finds
                // only blocked ones counts as empty when the closing row gets its title.
                if (!isBlocked(sharee))
                    fetched.append(sharee);
            }
        }
    }

    beginResetModel();
    _sharees = fetched;
    // Runs inside the reset because it appends a row without announcing it. It adds to the member
    // list only; the fetched list passed in still holds just the results.
    insertSearchGloballyItem(fetched);
    endResetModel();
    Q_EMIT shareesReady();
    // Must come after the closing row was titled, which depends on the mode. From here on, typing
    // searches locally again until a global search is requested.
    setLookupMode(LookupMode::LocalSearch);
}

// After a global search the row acts as a heading, "No results found" or "Global search results";
// after a local one it offers the global search. The type changes along with the name, so that
// users of TypeRole can tell the two apart.
void ShareeModel::insertSearchGloballyItem(const QList<ShareePtr> &newShareesFetched)
{
    if (_lookupMode == LookupMode::GlobalSearch) {
        _searchGloballyItem->setDisplayName(
            newShareesFetched.isEmpty() ? tr("No results found") : tr("Global search results"));
        _searchGloballyItem->setType(Sharee::LookupServerSearchResults);
    } else {
        _searchGloballyItem->setDisplayName(tr("Search globally"));
        _searchGloballyItem->setType(Sharee::LookupServerSearch);
    }
    _sharees.append(_searchGloballyItem);
}

void ShareeModel::filterSharees()
{
    for (qsizetype row = 0; row < _sharees.size();) {
        if (!isBlocked(_sharees.at(row))) {
            // The row advances only when an entry stays. After a removal the next entry has moved
            // into the same position and must be tested there.
            ++row;
            continue;
        }
        // Rows exist for views only while an account state is set.
        const bool shown = _accountState;
        if (shown)
            beginRemoveRows({}, int(row), int(row));
        _sharees.removeAt(row);
        if (shown)
            endRemoveRows();
    }
    Q_EMIT shareesReady();
}

void ShareeModel::slotDarkModeChanged()
{
    const bool shown = _accountState;
    for (qsizetype row = 0; row < _sharees.size(); ++row) {
        // updateIconUrl() stands first so that icons are recoloured even while no rows are shown.
        // Recipients parsed from a reply carry no icon URL and report no change, which leaves the
        // closing row as the one to be repainted.
        if (_sharees.at(row)->updateIconUrl() && shown) {
            const QModelIndex changed = index(int(row));
            Q_EMIT dataChanged(changed, changed, {IconRole});
        }
    }
}

bool ShareeModel::isBlocked(const ShareePtr &sharee) const
{
    return std::any_of(_shareeBlocklist.cbegin(), _shareeBlocklist.cend(),
        [&sharee](const ShareePtr &blocked) { return sameRecipient(sharee, blocked); });
}

void ShareeModel::clearSharees()
{
    beginResetModel();
    _sharees.clear();
    endResetModel();
    Q_EMIT shareesReady();
}

// Signals only when the count crosses between zero and above: 0 to 1 and 1 to 0 emit, while 1 to 2
// is silent.
void ShareeModel::setJobsInFlight(int count)
{
    const bool wasOngoing = fetchOngoing();
    _jobsInFlight = count;
    if (fetchOngoing() != wasOngoing)
        Q_EMIT fetchOngoingChanged();
}

} // namespace Qiv
