// The folder status model's listing of the remote folder tree: fetching the subfolders of a row,
// with their permissions and encryption, and the listing's progress and errors.
#include "account/account.h"
#include "accounts/accountstate.h"
#include "e2ee/clientsideencryption.h"
#include "folders/folder.h"
#include "jobs/dav/davxml.h"
#include "jobs/dav/lscoljob.h"
#include "settings/folderstatusmodel.h"
#include "settings/folderstatusmodel_p.h"
#include "syncjournalfilerecord.h"
#include "timings.h"
#include "utility.h"

#include <QNetworkReply>
#include <QTimer>
#include <set>

namespace Qiv {

using namespace FolderStatusModelDetail;

namespace {

// Fills a tree row with its remote subfolders on demand. fetchMore starts a listing job and stores
// it in the node as the guard against a second one; while the answer comes in, the gather slots
// collect permissions and encryption flags in dynamic properties of that job.
// slotUpdateDirectories then joins these maps with the journal's records and selective sync lists
// and inserts the children. The row is found again through a persistent index kept on the job. A
// failed listing leaves an error row or, for a folder that is not found, a leaf; a slow one gets a
// temporary label row.
constexpr char parentIndexProperty[] = "vu_parentIndex";
// This map and the next go from a child's path without trailing slash to its value. gatherProperty
// builds them entry by entry and slotUpdateDirectories reads them. As they live on the job, the
// values of two listings cannot mix.
constexpr char permissionMapProperty[] = "vu_permissionMap";
constexpr char encryptionMapProperty[] = "kuv_encryptionMap";
constexpr int listingTimeoutMs = 60000;

QString withoutTrailingSlash(QString path)
{
    if (path.endsWith(QLatin1Char('/')))
        path.chop(1);
    return path;
}

/// The journal records of the listed children that carry a mangled name (those of encrypted
/// folders), read in one query: one lookup per child costs more than the rest of the merge.
QHash<QString, SyncJournalFileRecord> journalRecordsByMangledName(Folder *folder, const QString &parentPath)
{
    QHash<QString, SyncJournalFileRecord> recordsByMangledName;
    // The root row's path is "/", which becomes an empty string for the journal query; "Photos/"
    // becomes "Photos".
    const QByteArray parentRecordPath
        = withoutTrailingSlash(parentPath == QLatin1String("/") ? QString() : parentPath).toUtf8();
    // A failed query is only logged. Children without a record in the map are then named after the
    // last segment of their server path.
    if (!folder->journalDb().listFilesInPath(
            parentRecordPath, [&recordsByMangledName](const SyncJournalFileRecord &record) {
                if (!record._e2eMangledName->isEmpty())
                    recordsByMangledName.insert(QString::fromUtf8(*record._e2eMangledName), record);
            }))
        qCWarning(lcFolderStatus) << "Could not get file record by E2E Mangled Name from local DB" << parentRecordPath;
    return recordsByMangledName;
}

/// The name and path of a listed child from its journal record: an encrypted folder's record holds
/// its real name.
void applyJournalRecord(FolderStatusModel::SubFolderInfo &newInfo, const QString &relativePath,
    const QHash<QString, SyncJournalFileRecord> &recordsByMangledName)
{
    const QString relativeWithoutSlash = withoutTrailingSlash(relativePath);
    // The mangled name in a record is a whole relative path without trailing slash, so the key has
    // to have that form too. A missing key yields a default record, which isValid rejects.
    const SyncJournalFileRecord record = recordsByMangledName.value(relativeWithoutSlash);
    if (!record.isValid()) {
        newInfo._name = lastSegment(relativeWithoutSlash);
    } else {
        const QString recordPath = withoutTrailingSlash(record.path());
        newInfo._name = lastSegment(recordPath);
        if (record.isE2eEncrypted() && !record._e2eMangledName->isEmpty()) {
            // The row keeps both paths: the mangled one, which fetchMore needs to address the
            // folder on the server, and the real one. With a record "Secret/Taxes" for the listed
            // "Secret/x1/", the name is "Taxes", the mangled name "Secret/x1/" and the path
            // "Secret/Taxes/" once the slash is added below.
            newInfo._e2eMangledName = relativePath;
            newInfo._path = record.path();
        }
        // The prefix comparisons on _path need the closing slash; without it "Photos" would also
        // match "Photos2/".
        if (!newInfo._path.endsWith(QLatin1Char('/')))
            newInfo._path.append(QLatin1Char('/'));
    }
}

/// A child takes a wholly checked or unchecked parent's state; below a partly checked one, the
/// black list decides.
void setCheckStateFromParent(FolderStatusModel::SubFolderInfo &newInfo,
    const FolderStatusModel::SubFolderInfo &parentInfo, const std::set<QString> &blackListIndex,
    const QString &relativePath)
{
    if (parentInfo._checked == Qt::Unchecked || parentInfo._checked == Qt::Checked) {
        newInfo._checked = parentInfo._checked;
    } else {
        // Excluded itself (or everything is), something below it excluded, or nothing.
        const auto below = blackListIndex.lower_bound(relativePath);
        // The set is sorted, so the first entry not less than the child's path is the child itself
        // or, if anything below it is listed, such an entry. With a black list of "Photos/2024/",
        // the child "Photos/" becomes partly checked, while "Docs/" also finds "Photos/2024/",
        // which lacks its prefix, and is checked.
        if (blackListIndex.count(relativePath) > 0 || blackListIndex.count(QStringLiteral("/")) > 0)
            newInfo._checked = Qt::Unchecked;
        else if (below != blackListIndex.end() && below->startsWith(relativePath))
            newInfo._checked = Qt::PartiallyChecked;
        else
            newInfo._checked = Qt::Checked;
    }
}

/// Marks a child undecided that is on the undecided list, or as to be expanded when something below
/// it is; the entries matched leave the list.
void matchUndecided(FolderStatusModel::SubFolderInfo &newInfo, const QString &relativePath,
    std::set<QString> &undecided, QList<int> &toExpand, int row)
{
    auto it = undecided.lower_bound(relativePath);
    if (it != undecided.end()) {
        if (*it == relativePath) {
            newInfo._isUndecided = true;
            undecided.erase(it);
        } else if (it->startsWith(relativePath)) {
            toExpand.append(row);
            // Raising the last character gives the first string after all those with the prefix:
            // "Photos/" becomes "Photos0", as "0" follows "/" directly. The erased range thus
            // covers every entry below "Photos/" and nothing else. The path must not be empty
            // here, which the caller sees to.
            QString upper = relativePath;
            upper[upper.size() - 1] = QChar(upper.at(upper.size() - 1).unicode() + 1);
            undecided.erase(it, undecided.lower_bound(upper));
        }
    }
}

} // namespace

// ---- listing ----

bool FolderStatusModel::canFetchMore(const QModelIndex &parent) const
{
    if (!_accountState || _accountState->state() != AccountState::Connected)
        return false;
    const SubFolderInfo *info = infoForIndex(parent);
    // A node with an error is not offered for fetching again, so a view does not repeat a failing
    // listing by itself. fetchMore does not look at the error, so a direct call can still retry.
    return info && !info->_fetched && !info->_fetchingJob && !info->_hasError;
}

// Starts the listing of one row and returns at once; the children arrive later in
// slotUpdateDirectories, or the failure in slotLscolFinishedWithError. A node that is already
// listed or being listed is left alone, so callers that want a new listing reset it first.
void FolderStatusModel::fetchMore(const QModelIndex &parent)
{
    SubFolderInfo *info = infoForIndex(parent);
    if (!info || info->_fetched || info->_fetchingJob)
        return;
    info->resetSubs(this, parent);

    QString path = info->_folder->remotePathTrailingSlash();
    // The server knows an encrypted folder by its mangled name only, so that name goes into the
    // request where there is one. The root's "/" is not appended, as the folder's remote path
    // already ends in a slash.
    const QString below = info->_isEncrypted && !info->_e2eMangledName.isEmpty() ? info->_e2eMangledName : info->_path;
    if (below != QLatin1String("/"))
        path += below;

    auto job = new LsColJob(_accountState->account(), path);
    // While this is set, canFetchMore and fetchMore refuse the node. Both the success and the
    // error slot must clear it, or the row could not be listed again.
    info->_fetchingJob = job;
    const auto namespaces = DavXml::propertyNamespaces();
    job->setProperties({QByteArrayLiteral("resourcetype"), namespaces.vu + ":size", namespaces.vu + ":permissions",
        namespaces.kuv + ":is-mount-root", namespaces.vu + ":fileid", namespaces.kuv + ":is-encrypted"});
    job->setTimeout(listingTimeoutMs);
    // slotUpdateDirectories reads the maps that the two gather slots fill, so it depends on
    // directoryListingIterated having been emitted for the children before this signal.
    connect(job, &LsColJob::directoryListingSubfolders, this, &FolderStatusModel::slotUpdateDirectories);
    connect(job, &LsColJob::finishedWithError, this, &FolderStatusModel::slotLscolFinishedWithError);
    connect(job, &LsColJob::directoryListingIterated, this, &FolderStatusModel::slotGatherPermissions);
    connect(job, &LsColJob::directoryListingIterated, this, &FolderStatusModel::slotGatherEncryptionStatus);
    job->start();

    // Rows can move or vanish while the request is under way. A persistent index follows the row,
    // or turns invalid with it, where a plain QModelIndex would go stale.
    const QPersistentModelIndex persistentIndex(parent);
    job->setProperty(parentIndexProperty, QVariant::fromValue(persistentIndex));
    _pendingFetches[persistentIndex].start();
    QTimer::singleShot(Timings::current().folderListingProgressCheck, this, &FolderStatusModel::slotShowFetchProgress);
}

// Puts a label row under nodes whose listing has lasted longer than the label age, so that quick
// listings do not flicker. Entries that are still too young stay for a later check; the others
// leave the map whether or not a label was needed, since their listing may have ended meanwhile.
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
            // An existing label row is reused. Inserting another one would announce a second row 0
            // to the views.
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

// Adds one child's value to a map stored on the sending job. A child without the property gets no
// entry, and its later lookup gives an empty string, which counts as not mounted or not encrypted.
void FolderStatusModel::gatherProperty(
    const QString &href, const ListingProperties &properties, const QString &key, const char *mapProperty)
{
    const auto it = properties.constFind(key);
    if (it == properties.cend())
        return;
    QObject *job = sender();
    auto map = job->property(mapProperty).toMap();
    // Emptying the property first leaves the local map as the only holder of the data. Otherwise
    // the write below would detach from the shared copy and duplicate the whole map for each
    // child.
    job->setProperty(mapProperty, QVariant());
    QIV_ASSERT_X(
        !href.endsWith(QLatin1Char('/')), "LsColXMLParser::parse should remove the trailing slash before calling us.");
    map[href] = it.value();
    job->setProperty(mapProperty, map);
}

void FolderStatusModel::slotGatherPermissions(const QString &name, const ListingProperties &properties)
{
    gatherProperty(name, properties, QStringLiteral("permissions"), permissionMapProperty);
}

void FolderStatusModel::slotGatherEncryptionStatus(const QString &href, const ListingProperties &properties)
{
    gatherProperty(href, properties, QStringLiteral("is-encrypted"), encryptionMapProperty);
}

// Finds the node a job was started for. Null means that there is no job or that no node belongs to
// its index any more; the calling slots then stop without touching the model.
FolderStatusModel::SubFolderInfo *FolderStatusModel::listedNode(LsColJob *job, QModelIndex *index) const
{
    QIV_ASSERT(job);
    if (!job)
        return nullptr;
    *index = job->property(parentIndexProperty).value<QPersistentModelIndex>();
    return infoForIndex(*index);
}

// Turns the listing into child rows. The children are built in a local list first and handed to
// the model in one insertion, so views never see a half-filled node.
void FolderStatusModel::slotUpdateDirectories(const QStringList &list)
{
    auto job = qobject_cast<LsColJob *>(sender());
    QModelIndex index;
    SubFolderInfo *parentInfo = listedNode(job, &index);
    if (!parentInfo)
        return;
    QIV_ASSERT(parentInfo->_fetchingJob == job);
    QIV_ASSERT(parentInfo->_subs.isEmpty());

    // The label row has to go before the children come in, because both start at row 0.
    markListed(parentInfo, index);

    Folder *folder = parentInfo->_folder;
    const QString base = Utility::trailingSlashPath(folder->remoteUrl().path(QUrl::FullyDecoded));

    bool ok1 = true;
    bool ok2 = true;
    // Only children of a partly checked parent depend on the black list; the others inherit their
    // state, so the journal is not asked for them.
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

    const QHash<QString, SyncJournalFileRecord> recordsByMangledName
        = journalRecordsByMangledName(folder, parentInfo->_path);

    QStringList sortedSubfolders = list;
    // The first entry stands for the listed folder itself. It has to be removed before sorting,
    // after which its position would be unknown.
    if (!sortedSubfolders.isEmpty())
        sortedSubfolders.removeFirst();
    Utility::sortFilenames(sortedSubfolders);

    QList<int> toExpand;
    QList<SubFolderInfo> newSubs;
    newSubs.reserve(sortedSubfolders.size());
    for (const QString &path : std::as_const(sortedSubfolders)) {
        const QString relativePath = path.mid(base.size());
        if (folder->localChanges()->isFileExcludedRelative(relativePath))
            continue;

        SubFolderInfo newInfo;
        newInfo._folder = folder;
        newInfo._pathIdx = parentInfo->_pathIdx;
        // The child's future row number. Skipped entries are not appended to newSubs and so leave
        // no gap: if the second of three folders is excluded, the third gets row 1.
        newInfo._pathIdx.append(int(newSubs.size()));
        const QString key = withoutTrailingSlash(path);
        newInfo._isMounted = permissionMap.value(key).toString().contains(QLatin1Char('M'));
        newInfo._isEncrypted = encryptionMap.value(key).toString() == QLatin1String("1");
        newInfo._path = relativePath;
        // Set only when the account has an encryption object that is not ready yet;
        // e2eInitializationFinished lists the roots anew, so the flag is worked out again.
        if (newInfo._isEncrypted && clientSideEncryption && !clientSideEncryption->isInitialized())
            newInfo._cannotDecrypt = true;

        applyJournalRecord(newInfo, relativePath, recordsByMangledName);

        const auto extra = job->_folderInfos.value(path);
        newInfo._size = extra.size;
        newInfo._fileId = extra.fileId;

        // An empty path is a prefix of every string, so it would match any listed entry below, and
        // matchUndecided could not raise its last character.
        if (relativePath.isEmpty())
            continue;

        setCheckStateFromParent(newInfo, *parentInfo, blackListIndex, relativePath);

        matchUndecided(newInfo, relativePath, undecided, toExpand, int(newSubs.size()));
        newSubs.append(newInfo);
    }

    // Qt requires the last row to be no smaller than the first, so an empty listing must not
    // announce rows 0 to -1.
    if (!newSubs.isEmpty()) {
        beginInsertRows(index, 0, int(newSubs.size()) - 1);
        parentInfo->_subs = std::move(newSubs);
        endInsertRows();
    }

    // Emitted only now, because the indexes of the children exist once the rows are inserted.
    for (const int row : std::as_const(toExpand))
        Q_EMIT suggestExpand(this->index(row, 0, index));

    dropVanishedUndecided(folder, selectiveSyncUndecidedList, undecided);
}

// Records a successful answer, even one without children. The label flags change between the begin
// and end calls, so that the row count drops exactly when the views are told.
void FolderStatusModel::markListed(SubFolderInfo *parentInfo, const QModelIndex &index)
{
    if (parentInfo->hasLabel()) {
        beginRemoveRows(index, 0, 0);
        parentInfo->_hasError = false;
        parentInfo->_showsFetchingLabel = false;
        endRemoveRows();
    }
    parentInfo->_errorText.clear();
    parentInfo->_fetchingJob = nullptr;
    parentInfo->_fetched = true;
}

void FolderStatusModel::dropVanishedUndecided(
    Folder *folder, const QStringList &selectiveSyncUndecidedList, const std::set<QString> &undecided)
{
    // Undecided folders below this one that the server no longer lists are dropped.
    QStringList remainingUndecided = selectiveSyncUndecidedList;
    // The set holds what matchUndecided did not find among the children. The removal starts from
    // the complete stored list, so entries outside the listed folder survive: with "A/" and "B/"
    // stored and only "A/" listed under the root, "B/" goes.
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
    // Not found counts as an answer: no error row appears and the node is marked as fetched below.
    // Any other failure adds the error row and leaves the node unfetched.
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
        // Every root is listed again because names and the cannot-decrypt flags of encrypted
        // children are worked out during a listing.
        const QModelIndex root = indexForRoot(row);
        _folders[row].resetSubs(this, root);
        fetchMore(root);
    }
}

} // namespace Qiv
