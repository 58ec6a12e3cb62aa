/*
 * Takes one request to edit a file locally from its server path to the opened file, as a chain of
 * asynchronous steps that each start the next. The path is first matched to a sync folder, and the
 * parent directory is looked up on the server unless the file lies at the folder's top. A running
 * sync is then aborted, the file is synced alone if the journal calls for it, locked where the
 * server offers locks, and handed to the desktop. One timer bounds each wait for a sync or a lock.
 * The chain ends in either showError() or openFile(), which set _ended, close the loading dialog
 * and reschedule the aborted sync.
 */
#include "editlocally/editlocallyjob.h"

#include "account/account.h"
#include "account/capabilities.h"
#include "account/lockfilestaterequest.h"
#include "common/syncjournaldb.h"
#include "common/timings.h"
#include "common/utility.h"
#include "editlocally/editlocallymanager.h"
#include "engine/syncengine.h"
#include "folders/folder.h"
#include "folders/folderman.h"
#include "jobs/dav/davxml.h"
#include "jobs/dav/lscoljob.h"
#include "tray/systray.h"

#include <QDir>
#include <QFileInfo>
#include <QLoggingCategory>
#include <QMimeDatabase>
#include <QNetworkReply>

namespace Qiv {

// The threshold is QtInfoMsg, so the qCDebug lines of this category stay silent unless a logging
// rule enables them.
Q_LOGGING_CATEGORY(lcEditLocallyJob, "corvyn.gui.editlocallyjob", QtInfoMsg)

namespace {

/// Content types that the desktop would run rather than open in an editor.
const char *const runnableMimeTypes[] = {"application/x-desktop", "application/x-executable",
    "application/x-shellscript", "application/x-sharedlib", "application/x-ms-dos-executable"};

} // namespace

// Only stores its arguments; nothing runs until startSetup() is called.
EditLocallyJob::EditLocallyJob(
    const AccountStatePtr &accountState, const QString &relPath, const EditLocallyContext &context, QObject *parent)
    : QObject(parent)
    , _accountState(accountState)
    , _relPath(relPath)
    , _context(context)
{
    // Single-shot, so that a wait that runs out reports once; startWait() rearms the timer for the
    // next wait.
    _waitBound.setSingleShot(true);
}

EditLocallyJob::~EditLocallyJob()
{
    // Released before its end (its request was replaced, or the program ends): no sync stays aborted.
    if (!_ended)
        resumeInterruptedSync();
}

// Entry point of the chain. An empty path or a missing account state ends the job before the
// loading dialog is made; after that, showError() and openFile() are the places that close the
// dialog.
void EditLocallyJob::startSetup()
{
    if (_relPath.isEmpty() || !_accountState) {
        qCWarning(lcEditLocallyJob) << "Could not start setup."
                                    << "relPath:" << _relPath << "accountState:" << bool(_accountState);
        showError(tr("Could not start editing locally."), tr("An error occurred during setup."));
        return;
    }
    // For "Photos/Trip/a.jpg" this is "a.jpg". A path that ends with a slash gives an empty name,
    // which startEditLocally() refuses.
    _fileName = _relPath.split(u'/').last();
    _context.tray->createEditFileLocallyLoadingDialog(_fileName);
    findAfolderAndConstructPaths();
}

Folder *EditLocallyJob::findFolderForFile(const QString &relPath, const QString &userId)
{
    return findFolderForFile(FolderMan::instance(), relPath, userId);
}

// Returns the first folder in map order that belongs to the user and covers the path, or null when
// there is none, the path is empty or the manager is null. Example: "Photos/Trip/a.jpg" becomes
// "/Photos/Trip/a.jpg"; a folder with the remote path "/Photos/" matches, and the path inside it
// is "Trip/a.jpg".
Folder *EditLocallyJob::findFolderForFile(const FolderMan *folderManager, const QString &relPath, const QString &userId)
{
    if (relPath.isEmpty() || !folderManager)
        return nullptr;
    // A path of one part, such as "notes.txt", lies directly in the account's root, so only a
    // folder that syncs the whole account ("/") can hold it.
    const bool inAccountRoot = relPath.split(u'/').size() == 1;
    const QString fullPath = prefixSlashToPath(relPath);
    for (Folder *folder : folderManager->map()) {
        if (!folder->accountState() || folder->accountState()->account()->userIdAtHostWithPort() != userId)
            continue;
        const QString remotePath = folder->remotePathTrailingSlash();
        if (inAccountRoot) {
            if (remotePath == QLatin1String("/"))
                return folder;
            continue;
        }
        // The remote path's trailing slash makes the prefix end at a directory name:
        // "/Photos2/a.jpg" does not match "/Photos/".
        if (remotePath != QLatin1String("/") && !fullPath.startsWith(remotePath))
            continue;
        // The list of folders kept out of sync holds paths relative to the sync folder.
        const QString pathInFolder = fullPath.mid(remotePath.size());
        bool ok = false;
        const QStringList excluded
            = folder->journalDb().getSelectiveSyncList(SyncJournalDb::SelectiveSyncBlackList, &ok);
        // Empty entries must be skipped: every string starts with the empty string, so one such
        // entry would exclude the whole folder.
        const bool isExcluded = std::any_of(excluded.cbegin(), excluded.cend(),
            [&pathInFolder](const QString &entry) { return !entry.isEmpty() && pathInFolder.startsWith(entry); });
        // The search goes on after an exclusion, because another folder of the same account may
        // cover the file as well.
        if (isExcluded) {
            qCDebug(lcEditLocallyJob) << "The file" << relPath << "is kept out of sync in folder" << folder->alias();
            continue;
        }
        return folder;
    }
    return nullptr;
}

// Gives "a/b" and "/a/b" the same form, "/a/b"; an empty path becomes "/".
QString EditLocallyJob::prefixSlashToPath(const QString &path)
{
    return path.startsWith(u'/') ? path : QLatin1Char('/') + path;
}

// Both arguments are in seconds, lockTime counted from the epoch. Minutes are rounded down: a lock
// taken at 1000 for 1800 seconds has 1710 seconds left at 1090, which gives 28. Less than a minute
// left and an expired lock both give 0.
int EditLocallyJob::fileLockTimeRemainingMinutes(qint64 lockTime, qint64 lockTimeout)
{
    const qint64 now = Timings::current().currentDateTimeUtc().toSecsSinceEpoch();
    const qint64 seconds = lockTime + lockTimeout - now;
    return seconds <= 0 ? 0 : int(seconds / 60);
}

// Refuses what the desktop might run instead of edit, judged first by permissions and then by
// content type. `reason` may be null and is written only when the result is false.
bool EditLocallyJob::isSafeToOpen(const QString &localPath, QString *reason)
{
    const QFileInfo info(localPath);
    // Must come before the permission test: on Unix, directories carry the execute bit as the
    // right to enter them and would be refused.
    if (info.isDir())
        return true;
    if (info.permissions() & (QFile::ExeOwner | QFile::ExeUser | QFile::ExeGroup | QFile::ExeOther)) {
        if (reason)
            *reason = QStringLiteral("execute permission");
        return false;
    }
    const QMimeType type = QMimeDatabase().mimeTypeForFile(info);
    for (const char *runnable : runnableMimeTypes) {
        // inherits() also matches types derived from a listed one. A shell script without the
        // execute permission passes the test above and is caught here.
        if (type.inherits(QLatin1String(runnable))) {
            if (reason)
                *reason = type.name();
            return false;
        }
    }
    return true;
}

// The single way to end in failure, from any step. Callers return right after it, since a receiver
// of error() may let go of the job.
void EditLocallyJob::showError(const QString &message, const QString &informativeText)
{
    // Only the first outcome counts: a late failure, or one after the file was opened, shows
    // nothing.
    if (_ended)
        return;
    _ended = true;
    _waitBound.stop();
    // Handlers are dropped before the sync is scheduled again, so that the resumed sync cannot
    // drive a job that has ended.
    disconnectFolderSignals();
    resumeInterruptedSync();
    _context.tray->destroyEditFileLocallyLoadingDialog();
    EditLocallyManager::showError(message, informativeText);
    Q_EMIT error(message, informativeText);
}

// Derives the paths that the later steps share. With "Photos/Trip/a.jpg" and a folder at
// "/Photos/", the path in the folder is "Trip/a.jpg" and the parent is "Trip". A file at the
// folder's top has the parent "/" and skips the server lookup.
void EditLocallyJob::findAfolderAndConstructPaths()
{
    _folderForFile
        = findFolderForFile(_context.folderManager, _relPath, _accountState->account()->userIdAtHostWithPort());
    const QString notFound
        = tr("Could not find a file for local editing. Make sure it is not excluded via selective sync.");
    if (!_folderForFile) {
        showError(notFound, _relPath);
        return;
    }
    _relativePathToRemoteRoot = getRelativePathToRemoteRootForFile();
    // Happens when the request names the folder's own remote directory: "Photos/" in a folder at
    // "/Photos/" leaves nothing.
    if (_relativePathToRemoteRoot.isEmpty()) {
        qCWarning(lcEditLocallyJob) << "_relativePathToRemoteRoot is empty for" << _relPath;
        showError(notFound, _relPath);
        return;
    }
    _relativePathParent = getRelativePathParent();
    if (_relativePathParent == QLatin1String("/"))
        proceedWithSetup();
    else if (!_relativePathParent.isEmpty())
        fetchRemoteFileParentInfo();
    else
        showError(notFound, _relPath);
}

QString EditLocallyJob::getRelativePathToRemoteRootForFile() const
{
    Q_ASSERT(_folderForFile);
    const QString remotePath = _folderForFile->remotePathTrailingSlash();
    if (remotePath == QLatin1String("/"))
        return _relPath;
    // The requested path normally has no leading slash, so the remote path's is cut before
    // comparing: "/Photos/" becomes "Photos/", and "Photos/Trip/a.jpg" becomes "Trip/a.jpg".
    const QString withoutSlash = remotePath.mid(1);
    return _relPath.startsWith(withoutSlash) ? _relPath.mid(withoutSlash.size()) : _relPath;
}

// Returns the parent without slashes at its ends, "Trip/Day1" for "Trip/Day1/a.jpg". The value "/"
// is a marker for the folder's top, which the other methods compare with.
QString EditLocallyJob::getRelativePathParent() const
{
    QStringList parts = _relativePathToRemoteRoot.split(u'/');
    if (parts.size() < 2)
        return QStringLiteral("/");
    parts.removeLast();
    return parts.join(u'/');
}

// Lists the parent directory, not the file, because the sync of a single item starts from its
// parent's item. proceedWithSetup() runs once the listing has succeeded and checks that an entry
// for the parent was found in it.
void EditLocallyJob::fetchRemoteFileParentInfo()
{
    // Joins the two parts into one path without a trailing slash: "/Photos/" and "Trip" give
    // "/Photos/Trip".
    const QString path = QDir::cleanPath(_folderForFile->remotePathTrailingSlash() + _relativePathParent);
    const auto job = new LsColJob(_accountState->account(), path);
    const auto &namespaces = DavXml::propertyNamespaces();
    // The etag and modification time are what checkIfFileParentSyncIsNeeded() later compares with
    // the journal.
    job->setProperties({QByteArrayLiteral("resourcetype"), QByteArrayLiteral("getlastmodified"),
        QByteArrayLiteral("getetag"), namespaces.vu + ":size", namespaces.vu + ":id", namespaces.vu + ":permissions",
        namespaces.vu + ":checksums", namespaces.kuv + ":is-mount-root"});
    connect(job, &LsColJob::directoryListingIterated, this, &EditLocallyJob::slotDirectoryListingIterated);
    connect(job, &LsColJob::finishedWithoutError, this, &EditLocallyJob::proceedWithSetup);
    connect(job, &LsColJob::finishedWithError, this, &EditLocallyJob::slotLsColJobFinishedWithError);
    job->start();
}

// Builds _fileParentItem from the listing's entry for the parent and ignores the others. Works
// only as a slot, since it needs sender() to find the job to disconnect from.
void EditLocallyJob::slotDirectoryListingIterated(const QString &name, const ListingProperties &properties)
{
    const auto job = qobject_cast<LsColJob *>(sender());
    if (!job) {
        qCWarning(lcEditLocallyJob) << "Must call slotDirectoryListingIterated from a signal.";
        showError(tr("Could not start editing locally."), tr("An error occurred during data retrieval."));
        return;
    }
    if (!name.endsWith(_relativePathParent))
        return;
    const QString davPath = _accountState->account()->davPath();
    // Reduces the server's path to one relative to the sync folder. With the DAV path "/dav/u1/"
    // and a folder at "/Photos/", "/dav/u1/Photos/Trip" becomes "Photos/Trip" and then "Trip", the
    // form that the journal is asked with.
    QString path = name.mid(name.indexOf(davPath) + davPath.size());
    const QString remotePath = _folderForFile ? _folderForFile->remotePathTrailingSlash().mid(1) : QString();
    if (path.startsWith(remotePath))
        path = path.mid(remotePath.size());
    // The first match is kept. A child with the same ending, such as "Trip/Trip" under "Trip",
    // would otherwise replace the item.
    disconnect(job, &LsColJob::directoryListingIterated, this, &EditLocallyJob::slotDirectoryListingIterated);
    const auto algorithm = _accountState->account()->serverHasMountRootProperty()
        ? RemotePermissions::MountedPermissionAlgorithm::ConsultMountRoot
        : RemotePermissions::MountedPermissionAlgorithm::LettersAsSent;
    _fileParentItem = SyncFileItem::fromProperties(path, properties, algorithm);
}

void EditLocallyJob::slotLsColJobFinishedWithError(QNetworkReply *reply)
{
    const QByteArray contentType = reply->header(QNetworkRequest::ContentTypeHeader).toByteArray();
    const bool isXml = contentType.contains("application/xml; charset=utf-8")
        || contentType.contains("application/xml; charset=\"utf-8\"") || contentType.contains("text/xml; charset=utf-8")
        || contentType.contains("text/xml; charset=\"utf-8\"");
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    qCWarning(lcEditLocallyJob) << "LSCOL job error" << reply->errorString() << status << reply->error();
    // A reply can succeed as far as the network goes and still not be XML; its errorString() would
    // then say nothing useful, so a text of its own is used. The reason goes to the log, while the
    // user gets the general message.
    const QString reason = !isXml && reply->error() == QNetworkReply::NoError
        ? tr("Server error: PROPFIND reply is not XML formatted!")
        : reply->errorString();
    qCWarning(lcEditLocallyJob) << "Could not proceed with setup as file PROPFIND job has failed." << status << reason;
    showError(tr("Could not find a remote file info for local editing. Make sure its path is valid."), _relPath);
}

bool EditLocallyJob::isFileParentItemValid() const
{
    // A file at the folder's top is valid without an item, because no listing was made for it.
    return (_fileParentItem && !_fileParentItem->_file.isEmpty()) || _relativePathParent == QLatin1String("/");
}

void EditLocallyJob::proceedWithSetup()
{
    // Folders may have changed while the listing ran.
    _folderForFile
        = findFolderForFile(_context.folderManager, _relPath, _accountState->account()->userIdAtHostWithPort());
    if (!_folderForFile) {
        showError(
            tr("Could not find a file for local editing. Make sure it is not excluded via selective sync."), _relPath);
        return;
    }
    if (!isFileParentItemValid()) {
        showError(tr("Could not find a file for local editing. Make sure its path is valid and it is synced locally."),
            _relPath);
        return;
    }
    // Joined without a separator, so the folder's path has to end with a slash: "/home/u/Sync/"
    // and "Trip/a.jpg" give "/home/u/Sync/Trip/a.jpg".
    _localFilePath = _folderForFile->path() + _relativePathToRemoteRoot;
    startEditLocally();
}

// Makes sure that the folder is idle before the file's own sync. A sync under way is aborted, and
// the chain goes on from its syncFinished signal; eraseBlacklistRecordForItem() would fail while
// it runs.
void EditLocallyJob::startEditLocally()
{
    if (_fileName.isEmpty() || _localFilePath.isEmpty() || !_folderForFile) {
        qCWarning(lcEditLocallyJob) << "Could not start to edit locally."
                                    << "fileName:" << _fileName << "localFilePath:" << _localFilePath
                                    << "folderForFile:" << bool(_folderForFile);
        showError(tr("Could not start editing locally."), tr("An error occurred during setup."));
        return;
    }
    if (!_folderForFile->isSyncRunning()) {
        startSyncBeforeOpening();
        return;
    }
    // Connected before the abort, so that a syncFinished emitted from within slotTerminateSync()
    // is not missed.
    _syncFinishedConnection = connect(_folderForFile, &Folder::syncFinished, this, [this] {
        disconnect(_syncFinishedConnection);
        _waitBound.stop();
        startSyncBeforeOpening();
    });
    // The handle is kept here too, so that disconnectFolderSignals() drops the handler when the
    // job fails during the wait.
    _syncConnections.append(_syncFinishedConnection);
    _folderForFile->runState()->setSilenceErrorsUntilNextSync(true);
    _folderForFile->slotTerminateSync();
    _resumeSyncAfterOpen = true;
    // If the sync ended within slotTerminateSync(), the handler has already run and its disconnect
    // made this handle false. Starting a wait then would replace the one that the next step may
    // have begun.
    if (_syncFinishedConnection)
        startWait("the aborted sync to end");
}

// Needs an idle folder. Goes straight to the local file when the journal already knows it and its
// parent is unchanged; otherwise it syncs just this file and continues in slotItemDiscovered().
void EditLocallyJob::startSyncBeforeOpening()
{
    if (_ended)
        return;
    if (!eraseBlacklistRecordForItem()) {
        showError(tr("Could not start editing locally."),
            tr("An error occurred trying to synchronise the file to edit locally."));
        return;
    }
    if (!checkIfFileParentSyncIsNeeded()) {
        processLocalItem();
        return;
    }
    SyncEngine &engine = _folderForFile->syncEngine();
    _syncConnections.append(connect(&engine, &SyncEngine::itemDiscovered, this, &EditLocallyJob::slotItemDiscovered));
    // The options and the connection above must be in place before the sync is forced, because its
    // discovery reads the first and reports through the second.
    engine.setSingleItemDiscoveryOptions({_relativePathParent, _relativePathToRemoteRoot, _fileParentItem});
    startWait("the file's sync");
    _context.folderManager->forceSyncForFolder(_folderForFile);
}

// Removes the error entry of the parent directory, the item that the sync starts from. Returns
// false when there is no usable parent or the folder is syncing, and the caller then gives up.
bool EditLocallyJob::eraseBlacklistRecordForItem()
{
    if (!_folderForFile || !isFileParentItemValid()) {
        qCWarning(lcEditLocallyJob) << "_folderForFile or _fileParentItem is invalid!";
        return false;
    }
    // At the folder's top there is no parent item and so no entry to remove; returning here also
    // keeps the null pointer from the lookup below.
    if (_relativePathParent == QLatin1String("/") && !_fileParentItem)
        return true;
    if (_folderForFile->isSyncRunning()) {
        qCWarning(lcEditLocallyJob) << "_folderForFile is syncing";
        return false;
    }
    SyncJournalDb &journal = _folderForFile->journalDb();
    if (journal.errorBlacklistEntry(_fileParentItem->_file).isValid())
        (void)journal.wipeErrorBlacklistEntry(_fileParentItem->_file);
    return true;
}

// True when the file must be synced before opening. Besides answering, it sets the direction and
// instruction of _fileParentItem, which is later handed to the discovery.
bool EditLocallyJob::checkIfFileParentSyncIsNeeded()
{
    if (_relativePathParent == QLatin1String("/") || !_fileParentItem || _fileParentItem->_file.isEmpty())
        return true;
    SyncJournalDb &journal = _folderForFile->journalDb();
    SyncJournalFileRecord parentRecord;
    // A parent unknown to the journal has never been synced here, so it is marked as new and to be
    // downloaded.
    if (!journal.getFileRecord(_fileParentItem->_file.toUtf8(), &parentRecord) || !parentRecord.isValid()) {
        _fileParentItem->_direction = SyncFileItem::Down;
        _fileParentItem->_instruction = TirvoEnums::TIRVO_INSTRUCTION_NEW;
        return true;
    }
    // Both the etag and the time must differ for the parent to count as changed. The later time
    // sets the direction: 100 in the journal and 200 on the server gives Down, 300 and 200 gives
    // Up.
    if (parentRecord._etag != _fileParentItem->_etag && parentRecord._modtime != _fileParentItem->_modtime) {
        _fileParentItem->_direction
            = parentRecord._modtime < _fileParentItem->_modtime ? SyncFileItem::Down : SyncFileItem::Up;
        _fileParentItem->_instruction = TirvoEnums::TIRVO_INSTRUCTION_UPDATE_METADATA;
        return true;
    }
    // Set even when no sync follows now, because lockFile() may hand the same item to a discovery
    // afterwards.
    _fileParentItem->_direction = SyncFileItem::Down;
    _fileParentItem->_instruction = TirvoEnums::TIRVO_INSTRUCTION_UPDATE_METADATA;
    SyncJournalFileRecord fileRecord;
    // With the parent unchanged, a sync is needed only if the journal has no record of the file
    // itself.
    return !journal.getFileRecord(_relativePathToRemoteRoot.toUtf8(), &fileRecord) || !fileRecord.isValid();
}

// Waits for the requested file among the items that the discovery reports; the others are passed
// over.
void EditLocallyJob::slotItemDiscovered(const SyncFileItemPtr &item)
{
    if (!item || item->_file.isEmpty()) {
        qCWarning(lcEditLocallyJob) << "invalid item";
        showError(tr("Could not start editing locally."),
            tr("An error occurred trying to synchronise the file to edit locally."));
        return;
    }
    if (item->_file != _relativePathToRemoteRoot)
        return;
    disconnect(&_folderForFile->syncEngine(), &SyncEngine::itemDiscovered, this, &EditLocallyJob::slotItemDiscovered);
    // An item with nothing to do is treated as completed at once instead of waiting for
    // itemCompleted.
    if (item->_instruction == TirvoEnums::TIRVO_INSTRUCTION_NONE) {
        slotItemCompleted(item);
        return;
    }
    _syncConnections.append(
        connect(&_folderForFile->syncEngine(), &SyncEngine::itemCompleted, this, &EditLocallyJob::slotItemCompleted));
}

void EditLocallyJob::slotItemCompleted(const SyncFileItemPtr &item)
{
    // Unlike in slotItemDiscovered(), an invalid item does not end the job: the wait is still
    // running and decides if nothing better comes.
    if (!item || item->_file.isEmpty()) {
        qCWarning(lcEditLocallyJob) << "invalid item";
        return;
    }
    if (item->_file != _relativePathToRemoteRoot)
        return;
    // The timer and the sync handlers end before the next step, which may start a wait and
    // connections for the lock.
    _waitBound.stop();
    disconnectFolderSignals();
    processLocalItem();
}

// Directories are opened without a lock, and so is everything on a server that offers no file
// locks. The etag recorded in the journal goes along with the lock request.
void EditLocallyJob::processLocalItem()
{
    SyncJournalFileRecord record;
    (void)_folderForFile->journalDb().getFileRecord(_relativePathToRemoteRoot.toUtf8(), &record);
    if (record._type == TirvoEnums::ItemTypeDirectory || record._type == TirvoEnums::ItemTypeVirtualDirectory)
        openFile();
    else if (_accountState->account()->capabilities().filesLockAvailable())
        lockFile(QString::fromUtf8(record._etag));
    else
        openFile();
}

// Tries to lock the file and then opens it. Success can be learned from the request's answer or
// from a synced item that carries the lock. Whichever comes first ends in
// fileLockProcedureComplete(), which disconnects the rest.
void EditLocallyJob::lockFile(const QString &etag)
{
    const AccountPtr account = _accountState->account();
    SyncJournalDb *journal = &_folderForFile->journalDb();
    if (account->fileLockStatus(journal, _relativePathToRemoteRoot) == SyncFileItemEnums::LockStatus::LockedItem) {
        fileAlreadyLocked();
        return;
    }
    SyncEngine *engine = &_folderForFile->syncEngine();
    // Serves both engine signals below, since the lock may show up when the file is discovered or
    // when its sync completes.
    const auto lockedItemSeen = [this](const SyncFileItemPtr &item) {
        if (item && item->_file == _relativePathToRemoteRoot
            && item->_locked == SyncFileItemEnums::LockStatus::LockedItem)
            fileLockSuccess(item->lockTime(), item->lockTimeout());
    };
    _lockConnections.append(connect(engine, &SyncEngine::itemCompleted, this, lockedItemSeen));
    _lockConnections.append(connect(engine, &SyncEngine::itemDiscovered, this, lockedItemSeen));
    LockFileStateRequest *request = account->setLockFileState(prefixSlashToPath(_relPath),
        _folderForFile->remotePathTrailingSlash(), _folderForFile->path(), etag, journal,
        SyncFileItemEnums::LockStatus::LockedItem, SyncFileItemEnums::LockOwnerType::TokenLock);
    // No request was made, so no signal would follow; the failure is reported directly and the
    // file is still opened.
    if (!request) {
        fileLockError(tr("A lock request for %1 is already running.").arg(_fileName));
        return;
    }
    // Only this request's outcome counts: other files' locks of the account end elsewhere.
    _lockConnections.append(connect(request, &LockFileStateRequest::succeeded, this, [this] {
        // The lock's answer is written to the journal when the journal knows the file; otherwise a
        // sync brings the new lock state into an item and the journal.
        SyncJournalFileRecord record;
        if (_folderForFile->journalDb().getFileRecord(_relativePathToRemoteRoot.toUtf8(), &record)
            && record._lockInfo->_locked) {
            fileLockSuccess(record._lockInfo->_lockTime, record._lockInfo->_lockTimeout);
            return;
        }
        // The result of this sync returns through lockedItemSeen, while the wait for the lock goes
        // on.
        _folderForFile->syncEngine().setSingleItemDiscoveryOptions(
            {_relativePathParent, _relativePathToRemoteRoot, _fileParentItem});
        _context.folderManager->forceSyncForFolder(_folderForFile);
    }));
    _lockConnections.append(connect(request, &LockFileStateRequest::failed, this, &EditLocallyJob::fileLockError));
    // Without any outcome in time the job fails and the file stays closed, whereas a refused lock
    // only gives a warning and the file opens.
    startWait("the lock's outcome");
}

// A lock that already exists counts as success: the user is told how long it lasts, by the
// journal's times, and the file is opened.
void EditLocallyJob::fileAlreadyLocked()
{
    SyncJournalFileRecord record;
    (void)_folderForFile->journalDb().getFileRecord(_relativePathToRemoteRoot.toUtf8(), &record);
    fileLockProcedureComplete(tr("File %1 already locked.").arg(_fileName),
        tr("Lock will last for %1 minutes. You can also unlock this file manually once you are finished editing.")
            .arg(fileLockTimeRemainingMinutes(record._lockInfo->_lockTime, record._lockInfo->_lockTimeout)),
        true);
}

void EditLocallyJob::fileLockSuccess(qint64 lockTime, qint64 lockTimeout)
{
    qCDebug(lcEditLocallyJob) << "File lock succeeded, showing notification" << _relPath;
    fileLockProcedureComplete(tr("File %1 now locked.").arg(_fileName),
        tr("Lock will last for %1 minutes. You can also unlock this file manually once you are finished editing.")
            .arg(fileLockTimeRemainingMinutes(lockTime, lockTimeout)),
        true);
}

// Not fatal: the user is warned that the file is not locked, and the opening goes on.
void EditLocallyJob::fileLockError(const QString &errorMessage)
{
    qCWarning(lcEditLocallyJob) << "File lock failed, showing notification" << _relPath << errorMessage;
    fileLockProcedureComplete(tr("File %1 could not be locked.").arg(_fileName), errorMessage, false);
}

void EditLocallyJob::fileLockProcedureComplete(
    const QString &notificationTitle, const QString &notificationMessage, bool success)
{
    _waitBound.stop();
    _context.tray->showMessage(
        notificationTitle, notificationMessage, success ? QSystemTrayIcon::Information : QSystemTrayIcon::Warning);
    // Disconnected before opening, so that a second report of the same lock cannot open the file
    // twice.
    disconnectFolderSignals();
    openFile();
}

// Drops every folder, engine and lock request handler of the job. Handles that were already
// disconnected one by one may still be listed; disconnecting them again does nothing.
void EditLocallyJob::disconnectFolderSignals()
{
    for (const QMetaObject::Connection &connection : std::as_const(_lockConnections))
        disconnect(connection);
    _lockConnections.clear();
    for (const QMetaObject::Connection &connection : std::as_const(_syncConnections))
        disconnect(connection);
    _syncConnections.clear();
}

// Last step of every successful path. A refusal tells the user only to try again; the cause is in
// the log.
void EditLocallyJob::openFile()
{
    if (_localFilePath.isEmpty()) {
        qCWarning(lcEditLocallyJob) << "Could not edit locally. Invalid local file path.";
        showError(tr("Could not start editing locally."), tr("Invalid local file path."));
        return;
    }
    const QString couldNotOpen = tr("Could not open %1").arg(_fileName);
    // The path must still lie inside the folder once links are resolved, and name no program.
    const QString canonicalPath = QFileInfo(_localFilePath).canonicalFilePath();
    // The folder is resolved too, so that one reached through a link still matches. The added
    // slash keeps "/home/u/Sync2/a.txt" from passing as part of "/home/u/Sync".
    const QString folderPath = QFileInfo(_folderForFile->path()).canonicalFilePath() + QLatin1Char('/');
    QString reason;
    // The canonical path is empty when the file does not exist, for example because the sync did
    // not bring it. A link in the folder that leads to "/etc/hosts" resolves to a path outside and
    // is refused.
    if (canonicalPath.isEmpty() || !canonicalPath.startsWith(folderPath)) {
        qCWarning(lcEditLocallyJob) << "Refusing to open a file outside its sync folder:" << _localFilePath;
        showError(couldNotOpen, tr("Please try again."));
        return;
    }
    if (!isSafeToOpen(canonicalPath, &reason)) {
        qCWarning(lcEditLocallyJob) << "Refusing to open a runnable file:" << _localFilePath << reason;
        showError(couldNotOpen, tr("Please try again."));
        return;
    }
    // Opens the resolved path, the same one that the checks above were made on.
    const bool opened = _context.tray->openUrlInBrowser(QUrl::fromLocalFile(canonicalPath));
    if (!opened) {
        showError(couldNotOpen, tr("Please try again."));
        return;
    }
    // Set first, so that a later call of showError() does nothing; finished() comes last because
    // its receiver may let go of the job.
    _ended = true;
    _context.tray->destroyEditFileLocallyLoadingDialog();
    resumeInterruptedSync();
    Q_EMIT finished();
}

// Starts the time limit for one wait, replacing any earlier one. `what` is kept as a bare pointer
// until the timer fires, so it must be a string literal or live as long.
void EditLocallyJob::startWait(const char *what)
{
    // Removes the previous wait's handler; otherwise handlers would pile up and a timeout would
    // also log the waits that had ended.
    _waitBound.disconnect(this);
    connect(&_waitBound, &QTimer::timeout, this, [this, what] {
        qCWarning(lcEditLocallyJob) << "Gave up waiting for" << what << "of" << _relPath;
        showError(tr("Could not start editing locally."),
            tr("An error occurred trying to synchronise the file to edit locally."));
    });
    _waitBound.start(Timings::current().editLocallyWaitBound);
}

// Schedules the folder again if this job aborted its sync. The flag is cleared first, so it
// happens once for an abort; a folder or manager that is gone by then is skipped.
void EditLocallyJob::resumeInterruptedSync()
{
    if (!_resumeSyncAfterOpen)
        return;
    _resumeSyncAfterOpen = false;
    if (_folderForFile && _context.folderManager)
        _context.folderManager->scheduleFolder(_folderForFile);
}

} // namespace Qiv

#include "moc_editlocallyjob.cpp"
