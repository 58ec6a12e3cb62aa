#include "settings/folderstatusmodel.h"

#include "account/account.h"
#include "account/capabilities.h"
#include "accounts/accountstate.h"
#include "asserts.h"
#include "config/theme.h"
#include "e2ee/clientsideencryption.h"
#include "folders/folder.h"
#include "folders/folderman.h"
#include "jobs/dav/davxml.h"
#include "jobs/dav/lscoljob.h"
#include "progress/progressdispatcher.h"
#include "progress/progressinfo.h"
#include "style/basetheme.h"
#include "syncjournalfilerecord.h"
#include "timings.h"
#include "utility.h"
#include "vfs.h"

#include <QColor>
#include <QIcon>
#include <QNetworkReply>
#include <QSet>
#include <QTimer>
#include <QWidget>
#include <algorithm>
#include <cmath>
#include <set>

namespace Qiv {

Q_LOGGING_CATEGORY(lcFolderStatus, "corvyn.gui.folder.model", QtInfoMsg)

namespace {

constexpr char parentIndexProperty[] = "vu_parentIndex";
constexpr char permissionMapProperty[] = "vu_permissionMap";
constexpr char encryptionMapProperty[] = "kuv_encryptionMap";
constexpr int listingTimeoutMs = 60000;

const QString resourceIcons = QStringLiteral("resource");

int conflictCount(const SyncResult &result)
{
    return result.numNewConflictItems() + result.numOldConflictItems();
}

/// The last "/"-separated segment of a path without trailing slash.
QString lastSegment(const QString &path)
{
    return path.mid(path.lastIndexOf(QLatin1Char('/')) + 1);
}

QString withoutTrailingSlash(QString path)
{
    if (path.endsWith(QLatin1Char('/')))
        path.chop(1);
    return path;
}

} // namespace

void FolderStatusModel::SubFolderInfo::resetSubs(FolderStatusModel *model, const QModelIndex &index)
{
    // Rows go first, while the node still counts as listed or listing: views (and the model
    // tester) may ask to fetch from inside the row notifications, and must not start a listing
    // of a node that is half reset.
    if (hasLabel()) {
        model->beginRemoveRows(index, 0, 0);
        _showsFetchingLabel = false;
        _hasError = false;
        model->endRemoveRows();
    } else if (!_subs.isEmpty()) {
        model->beginRemoveRows(index, 0, int(_subs.size()) - 1);
        _subs.clear();
        model->endRemoveRows();
    }
    _fetched = false;
    if (_fetchingJob) {
        QObject::disconnect(_fetchingJob, nullptr, model, nullptr);
        _fetchingJob->deleteLater();
        _fetchingJob = nullptr;
    }
}

FolderStatusModel::FolderStatusModel(QObject *parent)
    : QAbstractItemModel(parent)
{
}

FolderStatusModel::~FolderStatusModel() = default;

void FolderStatusModel::setAccountState(const AccountState *accountState)
{
    Q_ASSERT(accountState);
    connect(accountState->account()->e2e(), &ClientSideEncryption::initializationFinished, this,
        &FolderStatusModel::e2eInitializationFinished);

    beginResetModel();
    _dirty = false;
    _folders.clear();
    _accountState = accountState;

    // A program without a folder manager shows no folders.
    const auto folderMan = FolderMan::instance();
    if (folderMan) {
        connect(folderMan, &FolderMan::folderSyncStateChange, this, &FolderStatusModel::slotFolderSyncStateChange,
            Qt::UniqueConnection);
        connect(folderMan, &FolderMan::scheduleQueueChanged, this, &FolderStatusModel::slotFolderScheduleQueueChanged,
            Qt::UniqueConnection);
    }

    for (Folder *folder : folderMan ? folderMan->map() : Folder::Map()) {
        if (folder->accountState() != accountState)
            continue;
        SubFolderInfo info;
        info._name = folder->alias();
        info._path = QStringLiteral("/");
        info._folder = folder;
        info._checked = Qt::PartiallyChecked;
        _folders.append(info);
        connect(folder, &Folder::progressInfo, this, &FolderStatusModel::slotSetProgress, Qt::UniqueConnection);
        connect(
            folder, &Folder::newBigFolderDiscovered, this, &FolderStatusModel::slotNewBigFolder, Qt::UniqueConnection);
    }

    std::sort(_folders.begin(), _folders.end(), [](const SubFolderInfo &lhs, const SubFolderInfo &rhs) {
        return lhs._folder->shortGuiRemotePathOrAppName().compare(
                   rhs._folder->shortGuiRemotePathOrAppName(), Qt::CaseInsensitive)
            < 0;
    });
    for (int row = 0; row < _folders.size(); ++row)
        _folders[row]._pathIdx = {row};

    endResetModel();
    Q_EMIT dirtyChanged();

    for (int row = 0; row < _folders.size(); ++row) {
        const QModelIndex root = indexForRoot(row);
        if (canFetchMore(root))
            fetchMore(root);
    }
}

void FolderStatusModel::resetFolders()
{
    if (_accountState)
        setAccountState(_accountState);
}

QModelIndex FolderStatusModel::indexForRoot(int row) const
{
    return createIndex(row, 0, nullptr);
}

int FolderStatusModel::rootRow(const Folder *folder) const
{
    for (int row = 0; row < _folders.size(); ++row) {
        if (_folders.at(row)._folder == folder)
            return row;
    }
    return -1;
}

// ---- tree navigation ----

QModelIndex FolderStatusModel::index(int row, int column, const QModelIndex &parent) const
{
    // Unlike the plain scheme, an index outside the parent's rows or columns is invalid: views and
    // callers may ask for any row, and a stray index must not reach a node that is not there.
    if (!hasIndex(row, column, parent))
        return {};
    if (!parent.isValid())
        return createIndex(row, column, nullptr);
    SubFolderInfo *node = infoForIndex(parent);
    if (!node)
        return {};
    return createIndex(row, column, node);
}

QModelIndex FolderStatusModel::parent(const QModelIndex &child) const
{
    if (!child.isValid() || !child.internalPointer())
        return {};
    const auto parentNode = static_cast<SubFolderInfo *>(child.internalPointer());
    const QList<int> &pathIdx = parentNode->_pathIdx;
    QIV_ASSERT(!pathIdx.isEmpty() && pathIdx.first() < _folders.size());
    if (pathIdx.isEmpty() || pathIdx.first() >= _folders.size())
        return {};
    if (pathIdx.size() == 1)
        return indexForRoot(pathIdx.first());
    const SubFolderInfo *node = &_folders.at(pathIdx.first());
    for (int i = 1; i < pathIdx.size() - 1; ++i) {
        QIV_ASSERT(pathIdx.at(i) < node->_subs.size());
        if (pathIdx.at(i) >= node->_subs.size())
            return {};
        node = &node->_subs.at(pathIdx.at(i));
    }
    return createIndex(pathIdx.last(), 0, const_cast<SubFolderInfo *>(node));
}

int FolderStatusModel::rowCount(const QModelIndex &parent) const
{
    if (!parent.isValid()) {
        if (Theme::instance()->singleSyncFolder())
            return std::max(1, int(_folders.size()));
        return int(_folders.size()) + 1;
    }
    const SubFolderInfo *info = infoForIndex(parent);
    if (!info)
        return 0;
    if (info->hasLabel())
        return 1;
    return int(info->_subs.size());
}

int FolderStatusModel::columnCount(const QModelIndex &) const
{
    return 1;
}

bool FolderStatusModel::hasChildren(const QModelIndex &parent) const
{
    if (!parent.isValid())
        return true;
    const SubFolderInfo *info = infoForIndex(parent);
    if (!info)
        return false;
    if (!info->_fetched)
        return true;
    return !info->_subs.isEmpty() || info->hasLabel();
}

FolderStatusModel::ItemKind FolderStatusModel::classify(const QModelIndex &index) const
{
    if (const auto parentNode = static_cast<const SubFolderInfo *>(index.internalPointer())) {
        if (parentNode->hasLabel())
            return StatusLabelItem;
        return SubfolderItem;
    }
    if (index.row() < _folders.size())
        return RootFolderItem;
    return AddFolderItem;
}

FolderStatusModel::SubFolderInfo *FolderStatusModel::infoForIndex(const QModelIndex &index) const
{
    if (!index.isValid())
        return nullptr;
    if (const auto parentNode = static_cast<SubFolderInfo *>(index.internalPointer())) {
        if (parentNode->hasLabel() || index.row() >= parentNode->_subs.size())
            return nullptr;
        return &parentNode->_subs[index.row()];
    }
    if (index.row() >= _folders.size())
        return nullptr;
    return const_cast<SubFolderInfo *>(&_folders.at(index.row()));
}

bool FolderStatusModel::isAnyAncestorEncrypted(const QModelIndex &index) const
{
    for (QModelIndex parentIndex = parent(index); parentIndex.isValid(); parentIndex = parent(parentIndex)) {
        const SubFolderInfo *info = infoForIndex(parentIndex);
        if (info && info->_isEncrypted)
            return true;
    }
    return false;
}

QModelIndex FolderStatusModel::indexForPath(Folder *folder, const QString &path) const
{
    if (!folder)
        return {};
    const auto childNamed = [this](const QModelIndex &parentIndex, const QString &name) -> QModelIndex {
        const SubFolderInfo *info = infoForIndex(parentIndex);
        if (!info)
            return {};
        for (int row = 0; row < info->_subs.size(); ++row) {
            if (info->_subs.at(row)._name == name)
                return index(row, 0, parentIndex);
        }
        return {};
    };

    const int slash = int(path.lastIndexOf(QLatin1Char('/')));
    if (slash == -1) {
        const int row = rootRow(folder);
        if (row == -1)
            return {};
        const QModelIndex root = indexForRoot(row);
        return path.isEmpty() ? root : childNamed(root, path);
    }
    const QModelIndex parentIndex = indexForPath(folder, path.left(slash));
    if (!parentIndex.isValid() || slash == path.size() - 1)
        return parentIndex;
    return childNamed(parentIndex, path.mid(slash + 1));
}

void FolderStatusModel::resetAndFetch(const QModelIndex &index)
{
    SubFolderInfo *info = infoForIndex(index);
    if (!info)
        return;
    info->resetSubs(this, index);
    fetchMore(index);
}

// ---- flags and data ----

Qt::ItemFlags FolderStatusModel::flags(const QModelIndex &index) const
{
    if (!_accountState || !index.isValid())
        return Qt::NoItemFlags;
    switch (classify(index)) {
    case RootFolderItem:
        return Qt::ItemIsEnabled;
    case AddFolderItem:
        return _accountState->isConnected() ? Qt::ItemNeverHasChildren | Qt::ItemIsEnabled
                                            : Qt::ItemFlags(Qt::ItemNeverHasChildren);
    case StatusLabelItem:
        return Qt::ItemIsEnabled | Qt::ItemNeverHasChildren;
    case SubfolderItem:
        break;
    }
    const SubFolderInfo *info = infoForIndex(index);
    if (!info || !info->_folder || !info->_folder->supportsSelectiveSync())
        return Qt::ItemIsEnabled | Qt::ItemIsSelectable;
    if (info->_isEncrypted && !_accountState->account()->capabilities().clientSideEncryptionAvailable())
        return Qt::ItemIsSelectable | Qt::ItemIsUserCheckable;
    return Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsUserCheckable;
}

QVariant FolderStatusModel::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || role == Qt::EditRole)
        return {};
    switch (classify(index)) {
    case AddFolderItem:
        if (role == Qt::ToolTipRole) {
            if (_accountState && _accountState->isConnected())
                return tr("Click this button to add a folder to synchronize.");
            return tr("You need to be connected to add a folder");
        }
        if (role == AddFolderButtonRole)
            return true;
        return {};
    case StatusLabelItem: {
        if (role != Qt::DisplayRole)
            return {};
        const auto parentNode = static_cast<const SubFolderInfo *>(index.internalPointer());
        if (parentNode->_hasError)
            return QString(tr("Error while loading the list of folders from the server.") + QLatin1Char('\n')
                + parentNode->_errorText);
        return tr("Fetching folder list from server …");
    }
    case SubfolderItem: {
        const SubFolderInfo *info = infoForIndex(index);
        return info ? subfolderData(index, *info, role) : QVariant();
    }
    case RootFolderItem:
        break;
    }
    const SubFolderInfo *info = infoForIndex(index);
    if (!info || !info->_folder)
        return {};
    return rootData(*info, role);
}

QVariant FolderStatusModel::subfolderData(const QModelIndex &index, const SubFolderInfo &info, int role) const
{
    const QString sizeText
        = info._size < 0 ? info._name : QStringLiteral("%1 (%2)").arg(info._name, Utility::octetsToString(info._size));
    const bool brokenAndWanted = info._cannotDecrypt && info._checked != Qt::Unchecked;
    switch (role) {
    case Qt::DisplayRole: {
        const SubFolderInfo *parentNode = static_cast<const SubFolderInfo *>(index.internalPointer());
        if (brokenAndWanted && !parentNode->_isEncrypted)
            return QString(sizeText + QStringLiteral(" - ") + tr("Could not decrypt!"));
        return sizeText;
    }
    case Qt::DecorationRole:
        if (brokenAndWanted)
            return QIcon(QStringLiteral(":/client/theme/lock-broken.svg"));
        if (info._isEncrypted)
            return QIcon(QStringLiteral(":/client/theme/lock-https.svg"));
        if (info._size > 0 && isAnyAncestorEncrypted(index))
            return QIcon(QStringLiteral(":/client/theme/lock-broken.svg"));
        return _iconProvider.icon(info._isMounted ? QFileIconProvider::Network : QFileIconProvider::Folder);
    case Qt::ToolTipRole:
        return QString(QStringLiteral("<qt>") + Utility::escape(sizeText) + QStringLiteral("</qt>"));
    case Qt::ForegroundRole:
        if (info._isUndecided || brokenAndWanted)
            return QColor(Qt::red);
        return {};
    case Qt::CheckStateRole:
        if (info._folder && info._folder->supportsSelectiveSync())
            return int(info._checked);
        return {};
    case SubfolderFileIdRole:
        return info._fileId;
    case LocalPathRole:
        if (info._folder)
            return QString(info._folder->path() + info._path);
        return {};
    default:
        return {};
    }
}

QVariant FolderStatusModel::rootData(const SubFolderInfo &info, int role) const
{
    Folder *folder = info._folder;
    const bool connected = _accountState && _accountState->isConnected();
    const SyncResult result = folder->syncResult();
    switch (role) {
    case Qt::ToolTipRole:
        if (info._progress.isNull()) {
            const QString status = connected ? Theme::instance()->statusHeaderText(result.status()) : tr("Signed out");
            return QString(status + QLatin1Char('\n') + folder->path());
        }
        return info._progress._overallText;
    case AliasRole:
        return folder->alias();
    case HeaderTextRole:
        return folder->shortGuiRemotePathOrAppName();
    case LocalPathRole:
        return folder->shortGuiLocalPath();
    case RemotePathRole:
        return folder->remotePath();
    case ConflictMessagesRole:
        if (conflictCount(result) > 0)
            return QStringList {tr("There are unresolved conflicts. Click for details.")};
        return QStringList();
    case ErrorMessagesRole: {
        QStringList errors = result.errorStrings();
        if (const auto unsupported = FolderMan::unsupportedConfiguration(folder->path()))
            errors.append(unsupported->split(QLatin1Char('\n')));
        if (folder->needsSandboxBookmark())
            errors.prepend(tr("Due to recent security improvements, the client no longer has access to the folder. "
                              "Your approval is required one time to restore access. Please select the "
                              "synchronization folder root."));
        return errors;
    }
    case InfoMessagesRole:
        if (folder->virtualFilesEnabled() && folder->vfs() && folder->vfs()->mode() != Vfs::WindowsCfApi)
            return QStringList {tr("Virtual file support is enabled.")};
        return QStringList();
    case SyncPausedRole:
        return folder->syncPaused();
    case StatusIconRole: {
        const auto theme = BaseTheme::instance();
        if (!connected)
            return QIcon(theme->syncOfflineIcon(resourceIcons));
        if (folder->syncPaused())
            return QIcon(theme->syncPausedIcon(resourceIcons));
        switch (result.status()) {
        case SyncResult::Undefined:
        case SyncResult::NotYetStarted:
        case SyncResult::SyncPrepare:
        case SyncResult::SyncRunning:
        case SyncResult::SyncAbortRequested:
            return QIcon(theme->syncingIcon(resourceIcons));
        case SyncResult::Success:
        case SyncResult::Problem:
            return QIcon(conflictCount(result) == 0 ? theme->syncSuccessIcon(resourceIcons)
                                                    : theme->syncWarningIcon(resourceIcons));
        default:
            return QIcon(theme->syncErrorIcon(resourceIcons));
        }
    }
    case AccountConnectedRole:
        return connected;
    case OverallPercentRole:
        return info._progress._overallPercent;
    case OverallTextRole:
        return info._progress._overallText;
    case ItemTextRole:
        return info._progress._itemText;
    case SyncModeTextRole:
        return folder->virtualFilesEnabled() ? tr("Synchronizing virtual files in local folder")
                                             : tr("Synchronizing files in local folder");
    case NeedsBookmarkRole:
        return folder->needsSandboxBookmark();
    default:
        return {};
    }
}

bool FolderStatusModel::setData(const QModelIndex &index, const QVariant &value, int role)
{
    if (role != Qt::CheckStateRole)
        return QAbstractItemModel::setData(index, value, role);
    SubFolderInfo *info = infoForIndex(index);
    if (!info)
        return false;

    const auto state = Qt::CheckState(value.toInt());
    if (state != info->_checked) {
        info->_checked = state;
        const QModelIndex parentIndex = parent(index);
        const SubFolderInfo *parentInfo = infoForIndex(parentIndex);
        switch (state) {
        case Qt::Checked:
            if (parentInfo && parentInfo->_checked != Qt::Checked) {
                const bool allChecked = std::all_of(parentInfo->_subs.cbegin(), parentInfo->_subs.cend(),
                    [](const SubFolderInfo &sibling) { return sibling._checked == Qt::Checked; });
                if (allChecked)
                    setData(parentIndex, Qt::Checked, Qt::CheckStateRole);
                else if (parentInfo->_checked == Qt::Unchecked)
                    setData(parentIndex, Qt::PartiallyChecked, Qt::CheckStateRole);
            }
            break;
        case Qt::Unchecked:
            if (parentInfo && parentInfo->_checked == Qt::Checked)
                setData(parentIndex, Qt::PartiallyChecked, Qt::CheckStateRole);
            break;
        case Qt::PartiallyChecked:
            if (parentInfo && parentInfo->_checked != Qt::PartiallyChecked)
                setData(parentIndex, Qt::PartiallyChecked, Qt::CheckStateRole);
            break;
        }
        // A checked or unchecked node passes its state down to every listed child.
        if (state != Qt::PartiallyChecked) {
            for (int row = 0; row < info->_subs.size(); ++row) {
                if (info->_subs.at(row)._checked != state)
                    setData(this->index(row, 0, index), state, Qt::CheckStateRole);
            }
        }
    }
    _dirty = true;
    Q_EMIT dirtyChanged();
    Q_EMIT dataChanged(index, index, {Qt::CheckStateRole});
    return true;
}

// ---- listing ----

bool FolderStatusModel::canFetchMore(const QModelIndex &parent) const
{
    if (!_accountState || _accountState->state() != AccountState::Connected)
        return false;
    const SubFolderInfo *info = infoForIndex(parent);
    return info && !info->_fetched && !info->_fetchingJob && !info->_hasError;
}

void FolderStatusModel::fetchMore(const QModelIndex &parent)
{
    SubFolderInfo *info = infoForIndex(parent);
    if (!info || info->_fetched || info->_fetchingJob)
        return;
    info->resetSubs(this, parent);

    QString path = info->_folder->remotePathTrailingSlash();
    const QString below = info->_isEncrypted && !info->_e2eMangledName.isEmpty() ? info->_e2eMangledName : info->_path;
    if (below != QLatin1String("/"))
        path += below;

    auto job = new LsColJob(_accountState->account(), path);
    info->_fetchingJob = job;
    const auto namespaces = DavXml::propertyNamespaces();
    job->setProperties({QByteArrayLiteral("resourcetype"), namespaces.vu + ":size", namespaces.vu + ":permissions",
        namespaces.kuv + ":is-mount-root", namespaces.vu + ":fileid", namespaces.kuv + ":is-encrypted"});
    job->setTimeout(listingTimeoutMs);
    connect(job, &LsColJob::directoryListingSubfolders, this, &FolderStatusModel::slotUpdateDirectories);
    connect(job, &LsColJob::finishedWithError, this, &FolderStatusModel::slotLscolFinishedWithError);
    connect(job, &LsColJob::directoryListingIterated, this, &FolderStatusModel::slotGatherPermissions);
    connect(job, &LsColJob::directoryListingIterated, this, &FolderStatusModel::slotGatherEncryptionStatus);
    job->start();

    const QPersistentModelIndex persistentIndex(parent);
    job->setProperty(parentIndexProperty, QVariant::fromValue(persistentIndex));
    _pendingFetches[persistentIndex].start();
    QTimer::singleShot(Timings::current().folderListingProgressCheck, this, &FolderStatusModel::slotShowFetchProgress);
}

void FolderStatusModel::slotShowFetchProgress()
{
    for (auto it = _pendingFetches.begin(); it != _pendingFetches.end();) {
        if (it.value().elapsed() <= Timings::current().folderListingLabelAge.count()) {
            ++it;
            continue;
        }
        const QModelIndex index = it.key();
        SubFolderInfo *info = infoForIndex(index);
        if (info && info->_fetchingJob) {
            if (info->hasLabel()) {
                info->_showsFetchingLabel = true;
            } else {
                beginInsertRows(index, 0, 0);
                info->_showsFetchingLabel = true;
                endInsertRows();
            }
        }
        it = _pendingFetches.erase(it);
    }
}

void FolderStatusModel::gatherProperty(
    const QString &href, const QMap<QString, QString> &properties, const QString &key, const char *mapProperty)
{
    const auto it = properties.constFind(key);
    if (it == properties.cend())
        return;
    QObject *job = sender();
    auto map = job->property(mapProperty).toMap();
    job->setProperty(mapProperty, QVariant());
    QIV_ASSERT_X(
        !href.endsWith(QLatin1Char('/')), "LsColXMLParser::parse should remove the trailing slash before calling us.");
    map[href] = it.value();
    job->setProperty(mapProperty, map);
}

void FolderStatusModel::slotGatherPermissions(const QString &name, const QMap<QString, QString> &properties)
{
    gatherProperty(name, properties, QStringLiteral("permissions"), permissionMapProperty);
}

void FolderStatusModel::slotGatherEncryptionStatus(const QString &href, const QMap<QString, QString> &properties)
{
    gatherProperty(href, properties, QStringLiteral("is-encrypted"), encryptionMapProperty);
}

FolderStatusModel::SubFolderInfo *FolderStatusModel::listedNode(LsColJob *job, QModelIndex *index) const
{
    QIV_ASSERT(job);
    if (!job)
        return nullptr;
    *index = job->property(parentIndexProperty).value<QPersistentModelIndex>();
    return infoForIndex(*index);
}

void FolderStatusModel::slotUpdateDirectories(const QStringList &list)
{
    auto job = qobject_cast<LsColJob *>(sender());
    QModelIndex index;
    SubFolderInfo *parentInfo = listedNode(job, &index);
    if (!parentInfo)
        return;
    QIV_ASSERT(parentInfo->_fetchingJob == job);
    QIV_ASSERT(parentInfo->_subs.isEmpty());

    if (parentInfo->hasLabel()) {
        beginRemoveRows(index, 0, 0);
        parentInfo->_hasError = false;
        parentInfo->_showsFetchingLabel = false;
        endRemoveRows();
    }
    parentInfo->_errorText.clear();
    parentInfo->_fetchingJob = nullptr;
    parentInfo->_fetched = true;

    Folder *folder = parentInfo->_folder;
    const QString base = Utility::trailingSlashPath(folder->remoteUrl().path(QUrl::FullyDecoded));

    bool ok1 = true;
    bool ok2 = true;
    const QStringList selectiveSyncBlackList = parentInfo->_checked == Qt::PartiallyChecked
        ? folder->journalDb().getSelectiveSyncList(SyncJournalDb::SelectiveSyncBlackList, &ok1)
        : QStringList();
    const QStringList selectiveSyncUndecidedList
        = folder->journalDb().getSelectiveSyncList(SyncJournalDb::SelectiveSyncPendingBigFolderList, &ok2);
    if (!(ok1 && ok2)) {
        qCWarning(lcFolderStatus) << "Could not retrieve selective sync info from journal";
        return;
    }

    // The entries strictly below the listed folder: its own entry is its parent's listing's
    // business, and dropping it here would lose the pending decision about it.
    // The black list sorted, so that each child looks itself and what lies below it up at once.
    const std::set<QString> blackListIndex(selectiveSyncBlackList.cbegin(), selectiveSyncBlackList.cend());
    std::set<QString> undecided;
    for (const QString &entry : selectiveSyncUndecidedList) {
        if (parentInfo->_path == QLatin1String("/")
            || (entry.startsWith(parentInfo->_path) && entry != parentInfo->_path))
            undecided.insert(entry);
    }

    const auto permissionMap = job->property(permissionMapProperty).toMap();
    const auto encryptionMap = job->property(encryptionMapProperty).toMap();
    const auto clientSideEncryption = _accountState->account()->e2e();

    // The journal records of the listed children that carry a mangled name (those of encrypted
    // folders), read in one query: one lookup per child costs more than the rest of the merge.
    QHash<QString, SyncJournalFileRecord> recordsByMangledName;
    const QByteArray parentRecordPath
        = withoutTrailingSlash(parentInfo->_path == QLatin1String("/") ? QString() : parentInfo->_path).toUtf8();
    if (!folder->journalDb().listFilesInPath(
            parentRecordPath, [&recordsByMangledName](const SyncJournalFileRecord &record) {
                if (!record._e2eMangledName.isEmpty())
                    recordsByMangledName.insert(QString::fromUtf8(record._e2eMangledName), record);
            }))
        qCWarning(lcFolderStatus) << "Could not get file record by E2E Mangled Name from local DB" << parentRecordPath;

    QStringList sortedSubfolders = list;
    if (!sortedSubfolders.isEmpty())
        sortedSubfolders.removeFirst();
    Utility::sortFilenames(sortedSubfolders);

    QList<int> toExpand;
    QList<SubFolderInfo> newSubs;
    newSubs.reserve(sortedSubfolders.size());
    for (const QString &path : std::as_const(sortedSubfolders)) {
        const QString relativePath = path.mid(base.size());
        if (folder->isFileExcludedRelative(relativePath))
            continue;

        SubFolderInfo newInfo;
        newInfo._folder = folder;
        newInfo._pathIdx = parentInfo->_pathIdx;
        newInfo._pathIdx.append(int(newSubs.size()));
        const QString key = withoutTrailingSlash(path);
        newInfo._isMounted = permissionMap.value(key).toString().contains(QLatin1Char('M'));
        newInfo._isEncrypted = encryptionMap.value(key).toString() == QLatin1String("1");
        newInfo._path = relativePath;
        if (newInfo._isEncrypted && clientSideEncryption && !clientSideEncryption->isInitialized())
            newInfo._cannotDecrypt = true;

        const QString relativeWithoutSlash = withoutTrailingSlash(relativePath);
        const SyncJournalFileRecord record = recordsByMangledName.value(relativeWithoutSlash);
        if (!record.isValid()) {
            newInfo._name = lastSegment(relativeWithoutSlash);
        } else {
            const QString recordPath = withoutTrailingSlash(record.path());
            newInfo._name = lastSegment(recordPath);
            if (record.isE2eEncrypted() && !record._e2eMangledName.isEmpty()) {
                newInfo._e2eMangledName = relativePath;
                newInfo._path = record.path();
            }
            if (!newInfo._path.endsWith(QLatin1Char('/')))
                newInfo._path.append(QLatin1Char('/'));
        }

        const auto extra = job->_folderInfos.value(path);
        newInfo._size = extra.size;
        newInfo._fileId = extra.fileId;

        if (relativePath.isEmpty())
            continue;

        if (parentInfo->_checked == Qt::Unchecked || parentInfo->_checked == Qt::Checked) {
            newInfo._checked = parentInfo->_checked;
        } else {
            // Excluded itself (or everything is), something below it excluded, or nothing.
            const auto below = blackListIndex.lower_bound(relativePath);
            if (blackListIndex.count(relativePath) > 0 || blackListIndex.count(QStringLiteral("/")) > 0)
                newInfo._checked = Qt::Unchecked;
            else if (below != blackListIndex.end() && below->startsWith(relativePath))
                newInfo._checked = Qt::PartiallyChecked;
            else
                newInfo._checked = Qt::Checked;
        }

        auto it = undecided.lower_bound(relativePath);
        if (it != undecided.end()) {
            if (*it == relativePath) {
                newInfo._isUndecided = true;
                undecided.erase(it);
            } else if (it->startsWith(relativePath)) {
                toExpand.append(int(newSubs.size()));
                QString upper = relativePath;
                upper[upper.size() - 1] = QChar(upper.at(upper.size() - 1).unicode() + 1);
                undecided.erase(it, undecided.lower_bound(upper));
            }
        }
        newSubs.append(newInfo);
    }

    if (!newSubs.isEmpty()) {
        beginInsertRows(index, 0, int(newSubs.size()) - 1);
        parentInfo->_subs = std::move(newSubs);
        endInsertRows();
    }

    for (const int row : std::as_const(toExpand))
        Q_EMIT suggestExpand(this->index(row, 0, index));

    // Undecided folders below this one that the server no longer lists are dropped.
    QStringList remainingUndecided = selectiveSyncUndecidedList;
    const auto removed
        = remainingUndecided.removeIf([&undecided](const QString &entry) { return undecided.count(entry) > 0; });
    if (removed > 0) {
        if (!folder->journalDb().setSelectiveSyncList(
                SyncJournalDb::SelectiveSyncPendingBigFolderList, remainingUndecided))
            qCWarning(lcFolderStatus) << "Could not store the undecided list";
        Q_EMIT dirtyChanged();
    }
}

void FolderStatusModel::slotLscolFinishedWithError(QNetworkReply *reply)
{
    auto job = qobject_cast<LsColJob *>(sender());
    QModelIndex index;
    SubFolderInfo *info = listedNode(job, &index);
    if (!info)
        return;
    qCWarning(lcFolderStatus) << "Listing failed:" << reply->errorString() << job->errorString();
    info->_errorText = job->errorString();
    // The node keeps its job until its rows are settled, so that nothing lists it in between.
    if (info->hasLabel()) {
        beginRemoveRows(index, 0, 0);
        info->_showsFetchingLabel = false;
        info->_hasError = false;
        endRemoveRows();
    }
    if (reply->error() != QNetworkReply::ContentNotFoundError) {
        beginInsertRows(index, 0, 0);
        info->_hasError = true;
        endInsertRows();
    }
    info->_fetchingJob = nullptr;
    // A folder the server does not have is a leaf, without an error.
    info->_fetched = reply->error() == QNetworkReply::ContentNotFoundError;
}

void FolderStatusModel::e2eInitializationFinished(bool isNewMnemonicGenerated)
{
    Q_UNUSED(isNewMnemonicGenerated)
    for (int row = 0; row < _folders.size(); ++row) {
        const QModelIndex root = indexForRoot(row);
        _folders[row].resetSubs(this, root);
        fetchMore(root);
    }
}

// ---- progress and sync states ----

void FolderStatusModel::slotSetProgress(const ProgressInfo &progress)
{
    const auto page = qobject_cast<QWidget *>(QObject::parent());
    if (!page || !page->isVisible())
        return;
    const auto folder = qobject_cast<Folder *>(sender());
    const int row = rootRow(folder);
    if (!folder || row == -1)
        return;
    if (progress.status() == ProgressInfo::Starting)
        _etaShown = false;
    computeProgress(progress, &_folders[row]._progress);
    const QModelIndex index = indexForRoot(row);
    Q_EMIT dataChanged(index, index, {ItemTextRole, Qt::ToolTipRole});
}

void FolderStatusModel::computeProgress(const ProgressInfo &progress, SubFolderInfo::FolderProgress *pi)
{
    if (progress.status() == ProgressInfo::Discovering) {
        if (!progress._currentDiscoveredRemoteFolder.isEmpty()) {
            pi->_overallText = tr("Checking for changes in remote \"%1\"").arg(progress._currentDiscoveredRemoteFolder);
            return;
        }
        if (!progress._currentDiscoveredLocalFolder.isEmpty()) {
            pi->_overallText = tr("Checking for changes in local \"%1\"").arg(progress._currentDiscoveredLocalFolder);
            return;
        }
    } else if (progress.status() == ProgressInfo::Reconciling) {
        pi->_overallText = tr("Syncing local and remote changes");
        return;
    }

    if (!progress._lastCompletedItem._file.isEmpty() && Progress::isWarningKind(progress._lastCompletedItem._status))
        pi->_warningCount++;

    SyncFileItem curItem = progress._lastCompletedItem;
    qint64 curItemProgress = -1;
    qint64 biggerItemSize = 0;
    quint64 estimatedUpBw = 0;
    quint64 estimatedDownBw = 0;
    QStringList allFilenames;
    for (const auto &citm : progress._currentItems) {
        if (curItemProgress == -1 || (ProgressInfo::isSizeDependent(citm._item) && biggerItemSize < citm._item._size)) {
            curItemProgress = citm._progress.completed();
            curItem = citm._item;
            biggerItemSize = citm._item._size;
        }
        const auto bandwidth = quint64(progress.fileProgress(citm._item).estimatedBandwidth);
        if (citm._item._direction == SyncFileItem::Up)
            estimatedUpBw += bandwidth;
        else
            estimatedDownBw += bandwidth;
        if (allFilenames.size() < 2)
            allFilenames.append(QStringLiteral("\"%1\"").arg(lastSegment(citm._item._file)));
    }
    if (curItemProgress == -1)
        curItemProgress = curItem._size;

    const QString itemFileName = curItem._file;
    const QString kindString = Progress::asActionString(curItem);

    QString fileProgressString;
    if (ProgressInfo::isSizeDependent(curItem)) {
        if (estimatedUpBw == 0 && estimatedDownBw == 0) {
            fileProgressString = tr("%1 %2 (%3 of %4)")
                                     .arg(kindString, itemFileName, Utility::octetsToString(curItemProgress),
                                         Utility::octetsToString(curItem._size));
        } else {
            fileProgressString = tr("%1 %2 …").arg(kindString, allFilenames.join(QStringLiteral(", ")));
            if (estimatedDownBw > 0) {
                fileProgressString.append(tr(", "));
                fileProgressString.append(tr("↓ %1/s").arg(Utility::octetsToString(qint64(estimatedDownBw))));
            }
            if (estimatedUpBw > 0) {
                fileProgressString.append(tr(", "));
                fileProgressString.append(tr("↑ %1/s").arg(Utility::octetsToString(qint64(estimatedUpBw))));
            }
        }
    } else if (!kindString.isEmpty()) {
        fileProgressString = tr("%1 %2").arg(kindString, itemFileName);
    }
    pi->_itemText = fileProgressString;

    const qint64 completedSize = progress.completedSize();
    const qint64 currentFile = progress.currentFile();
    const qint64 totalFileCount = std::max(progress.totalFiles(), currentFile);
    const qint64 totalSize = std::max(completedSize, progress.totalSize());

    QString overallSyncString;
    if (completedSize > 0) {
        const QString s1 = Utility::octetsToString(completedSize);
        const QString s2 = Utility::octetsToString(totalSize);
        const quint64 eta = progress.totalProgress().estimatedEta;
        if (progress.trustEta() && eta != 0) {
            _etaShown = true;
            overallSyncString = tr("%5 left, %1 of %2, file %3 of %4")
                                    .arg(s1, s2)
                                    .arg(currentFile)
                                    .arg(totalFileCount)
                                    .arg(Utility::durationToDescriptiveString1(eta));
        } else if (progress.trustEta() && _etaShown) {
            overallSyncString
                = tr("A few seconds left, %1 of %2, file %3 of %4").arg(s1, s2).arg(currentFile).arg(totalFileCount);
        } else {
            overallSyncString = tr("%1 of %2, file %3 of %4").arg(s1, s2).arg(currentFile).arg(totalFileCount);
        }
    } else if (currentFile > 0) {
        overallSyncString = tr("File %1 of %2").arg(currentFile).arg(totalFileCount);
    }
    pi->_overallText = overallSyncString;

    int overallPercent = 0;
    if (totalFileCount > 0) {
        const double ratio = double(progress.completedFiles() + completedSize) / double(totalSize + totalFileCount);
        overallPercent = std::clamp(int(std::round(ratio * 100.0)), 0, 100);
    }
    pi->_overallPercent = overallPercent;
}

void FolderStatusModel::slotFolderSyncStateChange(Folder *f)
{
    const int row = rootRow(f);
    if (!f || row == -1)
        return;
    auto &pi = _folders[row]._progress;
    const SyncResult::Status state = f->syncResult().status();
    if (!f->canSync() || state == SyncResult::Success || state == SyncResult::Problem || state == SyncResult::Error) {
        pi = {};
    } else if (state == SyncResult::SyncPrepare) {
        pi = {};
        pi._overallText = tr("Preparing to sync …");
    } else if (state == SyncResult::NotYetStarted) {
        const auto folderMan = FolderMan::instance();
        qsizetype pos = folderMan->scheduleQueue().indexOf(f);
        for (Folder *other : folderMan->map()) {
            if (other != f && other->isSyncRunning())
                ++pos;
        }
        pi = {};
        pi._overallText = pos < 1 ? tr("About to start syncing") : tr("Waiting for %n other folder(s) …", "", int(pos));
    }

    slotUpdateFolderState(f);

    if (f->syncResult().folderStructureWasChanged() && (state == SyncResult::Success || state == SyncResult::Problem)) {
        const QModelIndex root = indexForRoot(row);
        _folders[row].resetSubs(this, root);
        fetchMore(root);
    }
}

void FolderStatusModel::slotFolderScheduleQueueChanged()
{
    for (Folder *folder : FolderMan::instance()->map())
        slotFolderSyncStateChange(folder);
}

void FolderStatusModel::slotUpdateFolderState(Folder *folder)
{
    if (!folder)
        return;
    for (int row = 0; row < _folders.size(); ++row) {
        if (_folders.at(row)._folder == folder) {
            const QModelIndex index = indexForRoot(row);
            Q_EMIT dataChanged(index, index);
        }
    }
}

void FolderStatusModel::slotNewBigFolder()
{
    auto folder = qobject_cast<Folder *>(sender());
    QIV_ASSERT(folder);
    const int row = rootRow(folder);
    if (row == -1)
        return;
    const QModelIndex root = indexForRoot(row);
    _folders[row].resetSubs(this, root);
    fetchMore(root);
    Q_EMIT suggestExpand(root);
    Q_EMIT dirtyChanged();
}

// ---- selective sync ----

QStringList FolderStatusModel::createBlackList(const SubFolderInfo &root, const QStringList &oldBlackList) const
{
    switch (root._checked) {
    case Qt::Checked:
        return {};
    case Qt::Unchecked:
        return {root._path};
    case Qt::PartiallyChecked:
        break;
    }
    QStringList result;
    if (root._fetched) {
        for (const SubFolderInfo &sub : root._subs)
            result += createBlackList(sub, oldBlackList);
    } else {
        for (const QString &entry : oldBlackList) {
            if (entry.startsWith(root._path))
                result.append(entry);
        }
    }
    return result;
}

void FolderStatusModel::slotApplySelectiveSync()
{
    for (const SubFolderInfo &root : std::as_const(_folders)) {
        Folder *folder = root._folder;
        SyncJournalDb &journal = folder->journalDb();
        if (!root._fetched) {
            // The user saw none of this folder's subfolders, so there is nothing to apply; its
            // pending big-folder decisions stay for the notice to ask about.
            continue;
        }
        bool ok = false;
        const QStringList oldBlackList = journal.getSelectiveSyncList(SyncJournalDb::SelectiveSyncBlackList, &ok);
        if (!ok) {
            qCWarning(lcFolderStatus) << "Could not read selective sync list from db.";
            continue;
        }
        const QStringList blackList = createBlackList(root, oldBlackList);
        const QStringList undecided
            = journal.getSelectiveSyncList(SyncJournalDb::SelectiveSyncPendingBigFolderList, &ok);

        // Terminate first and write once the run has ended: a run that began its discovery with
        // the old list would otherwise propagate on it.
        QSet<QString> changes;
        for (const QString &path : oldBlackList) {
            if (!blackList.contains(path))
                changes.insert(path);
        }
        for (const QString &path : blackList) {
            if (!oldBlackList.contains(path))
                changes.insert(path);
        }

        const auto write = [folder, oldBlackList, blackList, undecided, changes] {
            SyncJournalDb &db = folder->journalDb();
            if (!db.setSelectiveSyncList(SyncJournalDb::SelectiveSyncBlackList, blackList))
                qCWarning(lcFolderStatus) << "Could not store the black list";
            QStringList toAdd;
            for (const QString &path : oldBlackList + undecided) {
                if (!blackList.contains(path) && !toAdd.contains(path))
                    toAdd.append(path);
            }
            if (!toAdd.isEmpty()) {
                bool whiteOk = false;
                QStringList whiteList = db.getSelectiveSyncList(SyncJournalDb::SelectiveSyncWhiteList, &whiteOk);
                if (whiteOk && !db.setSelectiveSyncList(SyncJournalDb::SelectiveSyncWhiteList, whiteList + toAdd))
                    qCWarning(lcFolderStatus) << "Could not store the white list";
            }
            if (!db.setSelectiveSyncList(SyncJournalDb::SelectiveSyncPendingBigFolderList, {}))
                qCWarning(lcFolderStatus) << "Could not store the undecided list";
            if (changes.isEmpty())
                return;
            for (const QString &path : changes) {
                db.schedulePathForRemoteDiscovery(path.toUtf8());
                folder->schedulePathForLocalDiscovery(path);
            }
            FolderMan::instance()->scheduleFolderForImmediateSync(folder);
        };
        writeNowOrAfterSync(folder, !changes.isEmpty(), write);
    }
    resetFolders();
}

void FolderStatusModel::writeNowOrAfterSync(Folder *folder, bool changesSync, const std::function<void()> &write)
{
    if (!changesSync || !folder->isBusy()) {
        write();
        return;
    }
    runAfterSync(folder, this, [this, write] {
        write();
        resetFolders();
    });
}

void FolderStatusModel::runAfterSync(Folder *folder, QObject *context, const std::function<void()> &action)
{
    connect(folder, &Folder::syncFinished, context, action, Qt::SingleShotConnection);
    folder->slotTerminateSync();
}

void FolderStatusModel::slotSyncAllPendingBigFolders()
{
    for (const SubFolderInfo &root : std::as_const(_folders)) {
        // Folders whose first level was never listed are accepted too: the user said "all".
        Folder *folder = root._folder;
        SyncJournalDb &journal = folder->journalDb();
        bool ok = false;
        const QStringList undecided
            = journal.getSelectiveSyncList(SyncJournalDb::SelectiveSyncPendingBigFolderList, &ok);
        if (!ok) {
            qCWarning(lcFolderStatus) << "Could not read selective sync list from db.";
            return;
        }
        if (undecided.isEmpty())
            continue;
        QStringList blackList = journal.getSelectiveSyncList(SyncJournalDb::SelectiveSyncBlackList, &ok);
        if (!ok) {
            qCWarning(lcFolderStatus) << "Could not read selective sync list from db.";
            return;
        }
        const QStringList whiteList = journal.getSelectiveSyncList(SyncJournalDb::SelectiveSyncWhiteList, &ok);
        if (!ok) {
            qCWarning(lcFolderStatus) << "Could not read selective sync list from db.";
            return;
        }
        for (const QString &path : undecided)
            blackList.removeAll(path);

        const auto write = [folder, blackList, whiteList, undecided] {
            SyncJournalDb &db = folder->journalDb();
            if (!db.setSelectiveSyncList(SyncJournalDb::SelectiveSyncBlackList, blackList)
                || !db.setSelectiveSyncList(SyncJournalDb::SelectiveSyncWhiteList, whiteList + undecided)
                || !db.setSelectiveSyncList(SyncJournalDb::SelectiveSyncPendingBigFolderList, {}))
                qCWarning(lcFolderStatus) << "Could not store the selective sync lists";
            for (const QString &path : undecided) {
                db.schedulePathForRemoteDiscovery(path.toUtf8());
                folder->schedulePathForLocalDiscovery(path);
            }
            FolderMan::instance()->scheduleFolder(folder);
        };
        writeNowOrAfterSync(folder, true, write);
    }
    resetFolders();
}

void FolderStatusModel::slotSyncNoPendingBigFolders()
{
    for (const SubFolderInfo &root : std::as_const(_folders)) {
        if (!root._folder->journalDb().setSelectiveSyncList(SyncJournalDb::SelectiveSyncPendingBigFolderList, {}))
            qCWarning(lcFolderStatus) << "Could not store the undecided list";
    }
    resetFolders();
}

} // namespace Qiv

#include "moc_folderstatusmodel.cpp"
