/*
 * Serves a tree of sync folders and their listed subfolders to an item view. setAccountState()
 * builds the top-level nodes inside a model reset and then asks for the first listing of each one;
 * later queries from the view go through classify() and infoForIndex() to the node behind an
 * index, and on to rootData() or subfolderData(). An index holds a pointer to the node of its
 * parent, which lies in a list owned by the model, so nodes may be added, removed or moved only
 * between the matching begin and end calls of the model. Check marks live in the nodes: setData()
 * spreads a change up and down the tree and marks the model dirty until the next rebuild.
 */
#include "settings/folderstatusmodel.h"

#include "account/account.h"
#include "account/capabilities.h"
#include "accounts/accountstate.h"
#include "asserts.h"
#include "config/theme.h"
#include "e2ee/clientsideencryption.h"
#include "folders/folder.h"
#include "folders/folderman.h"
#include "folders/folderpaths.h"
#include "folders/foldersyncqueue.h"
#include "jobs/dav/lscoljob.h"
#include "style/basetheme.h"
#include "utility.h"
#include "vfs.h"

#include <QColor>
#include <QIcon>
#include <algorithm>

namespace Qiv {

// QtInfoMsg keeps the debug messages of this category off unless the logging rules switch them on.
Q_LOGGING_CATEGORY(lcFolderStatus, "corvyn.gui.folder.model", QtInfoMsg)

namespace {

const QString resourceIcons = QStringLiteral("resource");

// Old conflicts count as much as new ones: 0 new and 2 old give 2, which is enough for the
// conflict message and the warning icon in rootData().
int conflictCount(const SyncResult &result)
{
    return result.numNewConflictItems() + result.numOldConflictItems();
}

} // namespace

// The index must be the one of this very node, because the row removals are announced under it.
// Leaves the node unlisted, so hasChildren() reports true for it again.
void FolderStatusModel::SubFolderInfo::resetSubs(FolderStatusModel *model, const QModelIndex &index)
{
    // Rows go first, while the node still counts as listed or listing: views (and the model
    // tester) may ask to fetch from inside the row notifications, and must not start a listing
    // of a node that is half reset.
    if (hasLabel()) {
        // A label takes the place of the children in rowCount(), so exactly one row goes, whatever
        // _subs holds.
        model->beginRemoveRows(index, 0, 0);
        _showsFetchingLabel = false;
        _hasError = false;
        model->endRemoveRows();
    } else if (!_subs.isEmpty()) {
        model->beginRemoveRows(index, 0, int(_subs.size()) - 1);
        _subs.clear();
        model->endRemoveRows();
    }
    // From here on the node counts as never listed.
    _fetched = false;
    if (_fetchingJob) {
        // deleteLater() frees the job only once control is back in the event loop, and the job
        // could still emit until then. Cutting its connections to the model first keeps a late
        // result from reaching the node.
        QObject::disconnect(_fetchingJob, nullptr, model, nullptr);
        _fetchingJob->deleteLater();
        _fetchingJob = nullptr;
    }
}

FolderStatusModel::FolderStatusModel(FolderMan *folderMan, QObject *parent)
    : QAbstractItemModel(parent)
    , _folderMan(folderMan)
{
}

FolderStatusModel::~FolderStatusModel() = default;

// Used for the first build and, through resetFolders(), for each rebuild. Check marks that were
// not applied are lost, since all nodes are made anew and the dirty flag is cleared.
void FolderStatusModel::setAccountState(const AccountState *accountState)
{
    Q_ASSERT(accountState);
    connect(accountState->account()->e2e(), &ClientSideEncryption::initializationFinished, this,
        &FolderStatusModel::e2eInitializationFinished);

    // Clearing _folders frees the nodes that existing indexes point to. The reset makes views drop
    // those indexes and invalidates the persistent ones.
    beginResetModel();
    _dirty = false;
    _folders.clear();
    _accountState = accountState;

    // A model without a folder manager shows no folders.
    FolderMan *folderMan = _folderMan;
    // The manager is held by a QPointer, so this is null as well after the manager was destroyed.
    if (folderMan) {
        // This method runs again at each rebuild; the unique connection keeps the slot at one call
        // per signal.
        connect(folderMan, &FolderMan::folderSyncStateChange, this, &FolderStatusModel::slotFolderSyncStateChange,
            Qt::UniqueConnection);
        connect(folderMan->syncQueue(), &FolderSyncQueue::changed, this,
            &FolderStatusModel::slotFolderScheduleQueueChanged, Qt::UniqueConnection);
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

    // Sorts by the same text that HeaderTextRole shows, ignoring case. It has to come before the
    // row numbers are stored, as sorting moves the nodes.
    std::sort(_folders.begin(), _folders.end(), [](const SubFolderInfo &lhs, const SubFolderInfo &rhs) {
        return lhs._folder->shortGuiRemotePathOrAppName().compare(
                   rhs._folder->shortGuiRemotePathOrAppName(), Qt::CaseInsensitive)
            < 0;
    });
    // parent() finds its way back through these numbers, so they must match the final positions:
    // the second folder gets {1}.
    for (int row = 0; row < _folders.size(); ++row)
        _folders[row]._pathIdx = {row};

    endResetModel();
    Q_EMIT dirtyChanged();

    // Listing waits until the reset has ended, because only then do the rows exist for the views
    // and may further row changes be announced.
    for (int row = 0; row < _folders.size(); ++row) {
        const QModelIndex root = indexForRoot(row);
        if (canFetchMore(root))
            fetchMore(root);
    }
}

// Does nothing until an account state was set.
void FolderStatusModel::resetFolders()
{
    if (_accountState)
        setAccountState(_accountState);
}

// The null pointer is what marks a top-level index. The row is not checked here, so callers pass
// one that exists.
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
    // Null for a label row or the add-folder row, neither of which can have children.
    SubFolderInfo *node = infoForIndex(parent);
    if (!node)
        return {};
    // The pointer is the node of the parent, not of the row itself: the third child of the first
    // folder has row 2 and a pointer to _folders[0].
    return createIndex(row, column, node);
}

// The internal pointer already is the parent's node, but an index for it also needs its row and
// the node one level higher. Both come from its _pathIdx, followed down from the top. With {0, 3,
// 1} the walk goes from _folders[0] to its _subs[3], and the result is row 1 with a pointer to
// that node.
QModelIndex FolderStatusModel::parent(const QModelIndex &child) const
{
    if (!child.isValid() || !child.internalPointer())
        return {};
    const auto parentNode = static_cast<SubFolderInfo *>(child.internalPointer());
    const QList<int> &pathIdx = parentNode->_pathIdx;
    QIV_ASSERT(!pathIdx.isEmpty() && pathIdx.first() < _folders.size());
    if (pathIdx.isEmpty() || pathIdx.first() >= _folders.size())
        return {};
    // A single number means that the parent is a sync folder, whose index carries no pointer.
    if (pathIdx.size() == 1)
        return indexForRoot(pathIdx.first());
    const SubFolderInfo *node = &_folders.at(pathIdx.first());
    // Stops one step before the last number, as that one is the row in the result. For {0, 3} the
    // loop does not run and the node stays _folders[0].
    for (int i = 1; i < pathIdx.size() - 1; ++i) {
        QIV_ASSERT(pathIdx.at(i) < node->_subs.size());
        if (pathIdx.at(i) >= node->_subs.size())
            return {};
        node = &node->_subs.at(pathIdx.at(i));
    }
    return createIndex(pathIdx.last(), 0, const_cast<SubFolderInfo *>(node));
}

// The top level has one row more than there are folders, for adding another. With a single sync
// folder that row appears only while there is no folder: 0 folders give 1 row in both modes, 1
// folder gives 1 row instead of 2.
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
    // The label hides the children, so it must be tested before _subs is counted.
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
    // An unlisted node claims to have children, so that the view offers to expand it and thereby
    // asks for the listing. Once listed, an empty node becomes a leaf.
    if (!info->_fetched)
        return true;
    return !info->_subs.isEmpty() || info->hasLabel();
}

// Needs a valid index: an invalid one has row -1 and no pointer and would pass for a root folder.
// flags() and data() therefore test validity first.
FolderStatusModel::ItemKind FolderStatusModel::classify(const QModelIndex &index) const
{
    if (const auto parentNode = static_cast<const SubFolderInfo *>(index.internalPointer())) {
        // The pointer leads to the parent, so its label decides the kind of the row below it.
        if (parentNode->hasLabel())
            return StatusLabelItem;
        return SubfolderItem;
    }
    if (index.row() < _folders.size())
        return RootFolderItem;
    return AddFolderItem;
}

// The node lies inside a list of the model, so the pointer holds only until that list changes.
// Fetch it again after a reset, a listing or a removal instead of keeping it.
FolderStatusModel::SubFolderInfo *FolderStatusModel::infoForIndex(const QModelIndex &index) const
{
    if (!index.isValid())
        return nullptr;
    if (const auto parentNode = static_cast<SubFolderInfo *>(index.internalPointer())) {
        // A label row has no node of its own, and a row past the end can come from an index that
        // outlived a removal.
        if (parentNode->hasLabel() || index.row() >= parentNode->_subs.size())
            return nullptr;
        return &parentNode->_subs[index.row()];
    }
    if (index.row() >= _folders.size())
        return nullptr;
    return const_cast<SubFolderInfo *>(&_folders.at(index.row()));
}

// Climbs with parent() until it reaches the invalid index above the top-level rows.
bool FolderStatusModel::isAnyAncestorEncrypted(const QModelIndex &index) const
{
    for (QModelIndex parentIndex = parent(index); parentIndex.isValid(); parentIndex = parent(parentIndex)) {
        const SubFolderInfo *info = infoForIndex(parentIndex);
        if (info && info->_isEncrypted)
            return true;
    }
    return false;
}

// Works from the end of the path: "a/b" first resolves "a", which resolves the root, and then
// looks for the child at each level on the way back. Names must match exactly, and nothing is
// listed on demand.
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
    // A trailing slash names no further child, so "a/b/" gives the same index as "a/b", and "/"
    // gives the root.
    if (!parentIndex.isValid() || slash == path.size() - 1)
        return parentIndex;
    return childNamed(parentIndex, path.mid(slash + 1));
}

void FolderStatusModel::resetAndFetch(const QModelIndex &index)
{
    SubFolderInfo *info = infoForIndex(index);
    if (!info)
        return;
    // Resetting first cancels a running listing and clears the fetched mark, so the new request
    // starts from an unlisted node.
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
        // Without a connection the add-folder row is disabled, and data() explains why in its
        // tooltip.
        return _accountState->isConnected() ? Qt::ItemNeverHasChildren | Qt::ItemIsEnabled
                                            : Qt::ItemFlags(Qt::ItemNeverHasChildren);
    case StatusLabelItem:
        return Qt::ItemIsEnabled | Qt::ItemNeverHasChildren;
    case SubfolderItem:
        break;
    }
    const SubFolderInfo *info = infoForIndex(index);
    // Without selective sync there is nothing to choose, so the row can be selected but not
    // checked.
    if (!info || !info->_folder || !info->_folder->vfsState()->supportsSelectiveSync())
        return Qt::ItemIsEnabled | Qt::ItemIsSelectable;
    // Leaving out ItemIsEnabled greys the row and keeps the user from changing its check mark,
    // although the mark stays visible.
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
        // The error text is kept in the node that shows the label, which is the one this row
        // points to.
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
    // A negative size means that no size is shown; zero still gets its brackets.
    const QString sizeText
        = info._size < 0 ? info._name : QStringLiteral("%1 (%2)").arg(info._name, Utility::octetsToString(info._size));
    // An undecryptable folder is marked as a problem only while it is at least partly selected;
    // once deselected it looks like any other.
    const bool brokenAndWanted = info._cannotDecrypt && info._checked != Qt::Unchecked;
    switch (role) {
    case Qt::DisplayRole: {
        const SubFolderInfo *parentNode = static_cast<const SubFolderInfo *>(index.internalPointer());
        // Only the topmost encrypted folder carries the note, as a node with an encrypted parent
        // would just repeat it.
        if (brokenAndWanted && !parentNode->_isEncrypted)
            return QString(sizeText + QStringLiteral(" - ") + tr("Could not decrypt!"));
        return sizeText;
    }
    case Qt::DecorationRole:
        // The order matters: an undecryptable folder may be encrypted too and must get the broken
        // lock before the plain encrypted test.
        if (brokenAndWanted)
            return QIcon(QStringLiteral(":/client/theme/lock-broken.svg"));
        if (info._isEncrypted)
            return QIcon(QStringLiteral(":/client/theme/lock-https.svg"));
        // A folder that is not encrypted itself but has content below an encrypted one also gets
        // the broken lock.
        if (info._size > 0 && isAnyAncestorEncrypted(index))
            return QIcon(QStringLiteral(":/client/theme/lock-broken.svg"));
        return _iconProvider.icon(info._isMounted ? QFileIconProvider::Network : QFileIconProvider::Folder);
    case Qt::ToolTipRole:
        // The tag makes the tooltip rich text, so the name is escaped; a folder called "<b>" would
        // otherwise be read as markup.
        return QString(QStringLiteral("<qt>") + Utility::escape(sizeText) + QStringLiteral("</qt>"));
    case Qt::ForegroundRole:
        if (info._isUndecided || brokenAndWanted)
            return QColor(Qt::red);
        return {};
    case Qt::CheckStateRole:
        // An empty value for this role makes the view draw no check box.
        if (info._folder && info._folder->vfsState()->supportsSelectiveSync())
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

// Requires a node with a folder, which data() has checked.
QVariant FolderStatusModel::rootData(const SubFolderInfo &info, int role) const
{
    Folder *folder = info._folder;
    const bool connected = _accountState && _accountState->isConnected();
    const SyncResult result = folder->syncResult();
    switch (role) {
    case Qt::ToolTipRole:
        // Progress texts take over the tooltip as soon as there are some; until then it gives the
        // status and the local path.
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
        // A text of several lines becomes one entry per line.
        if (const auto unsupported = FolderPaths::unsupportedConfiguration(folder->path()))
            errors.append(unsupported->split(QLatin1Char('\n')));
        // Put in front, so that the request for access comes before the other errors.
        if (folder->sandboxAccess()->needsSandboxBookmark())
            errors.prepend(tr("Due to recent security improvements, the client no longer has access to the folder. "
                              "Your approval is required one time to restore access. Please select the "
                              "synchronization folder root."));
        return errors;
    }
    case InfoMessagesRole:
        if (folder->vfsState()->virtualFilesEnabled() && folder->vfs() && folder->vfs()->mode() != Vfs::WindowsCfApi)
            return QStringList {tr("Virtual file support is enabled.")};
        return QStringList();
    case SyncPausedRole:
        return folder->syncPaused();
    case StatusIconRole: {
        const auto theme = BaseTheme::instance();
        // The tests run from strongest to weakest: a paused folder of a disconnected account shows
        // the offline icon, and the sync result counts only when connected and not paused.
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
        // Conflicts alone decide between the two icons here: a result of Problem without conflicts
        // still shows success, while Success with one old conflict shows the warning.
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
        return folder->vfsState()->virtualFilesEnabled() ? tr("Synchronizing virtual files in local folder")
                                                         : tr("Synchronizing files in local folder");
    case NeedsBookmarkRole:
        return folder->sandboxAccess()->needsSandboxBookmark();
    default:
        return {};
    }
}

// Calls itself to carry a change to the parent and the children. Each call that reaches a node
// sends its own signals, so one click may emit dirtyChanged() many times.
bool FolderStatusModel::setData(const QModelIndex &index, const QVariant &value, int role)
{
    if (role != Qt::CheckStateRole)
        return QAbstractItemModel::setData(index, value, role);
    SubFolderInfo *info = infoForIndex(index);
    if (!info)
        return false;

    const auto state = Qt::CheckState(value.toInt());
    if (state != info->_checked) {
        // Stored before any recursion: the calls for parent and children compare against this
        // value, and that is what ends the recursion.
        info->_checked = state;
        const QModelIndex parentIndex = parent(index);
        const SubFolderInfo *parentInfo = infoForIndex(parentIndex);
        switch (state) {
        case Qt::Checked:
            if (parentInfo && parentInfo->_checked != Qt::Checked) {
                // With children A checked and B unchecked the parent is partial; checking B makes
                // all of them checked and lifts the parent to checked, which then repeats the test
                // one level higher.
                const bool allChecked = std::all_of(parentInfo->_subs.cbegin(), parentInfo->_subs.cend(),
                    [](const SubFolderInfo &sibling) { return sibling._checked == Qt::Checked; });
                if (allChecked)
                    setData(parentIndex, Qt::Checked, Qt::CheckStateRole);
                else if (parentInfo->_checked == Qt::Unchecked)
                    setData(parentIndex, Qt::PartiallyChecked, Qt::CheckStateRole);
            }
            break;
        case Qt::Unchecked:
            // One deselected child is enough to make a fully checked parent partial. An unchecked
            // or partial parent stays as it is, even when no checked child is left.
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
            // The children find this node already in the new state, so their own upward step
            // changes nothing here.
            for (int row = 0; row < info->_subs.size(); ++row) {
                if (info->_subs.at(row)._checked != state)
                    setData(this->index(row, 0, index), state, Qt::CheckStateRole);
            }
        }
    }
    // Only the nodes have changed so far; the flag tells that the selection still has to be
    // applied.
    _dirty = true;
    Q_EMIT dirtyChanged();
    Q_EMIT dataChanged(index, index, {Qt::CheckStateRole});
    return true;
}

} // namespace Qiv

#include "moc_folderstatusmodel.cpp"
