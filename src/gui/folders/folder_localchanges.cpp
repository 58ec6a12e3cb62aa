// The folder's side of local changes: its watcher, the filters a changed path passes, the exclusion
// tests, and the office lock files the watcher reports.
#include "account/capabilities.h"
#include "account/lockfilestaterequest.h"
#include "config/logger.h"
#include "config/theme.h"
#include "engine/localdiscoverytracker.h"
#include "engine/syncengine.h"
#include "excludedfiles.h"
#include "filesystembase.h"
#include "folders/folder.h"
#include "folders/folderowner.h"
#include "folders/folderwatcher.h"
#include "platform/filesystem.h"
#include "utility.h"
#include "vfs.h"

#include <QDir>
#include <QFileInfo>
#include <QLoggingCategory>

namespace Qiv {

// Turns file system notifications into sync runs and into file locks on the server. A path from
// the watcher must lie below the folder and pass the exclusion test; it is then noted for local
// discovery, and unless a comparison with the journal shows nothing to do, the wait before the
// next run restarts. Lost changes skip these filters and ask for a full local discovery. Reports
// about office files go another way: the journal record of the file decides whether a lock or
// unlock request is sent, and its success asks for an immediate run. Both ways look files up by
// their folder-relative path.
Q_DECLARE_LOGGING_CATEGORY(lcFolder)

void Folder::registerFolderWatcher()
{
    // One watcher per folder: a second call changes nothing. Without a local directory no watcher
    // is made, and a later call can try again.
    if (_folderWatcher)
        return;
    if (!QFileInfo(path()).isDir())
        return;
    _folderWatcher = new FolderWatcher(this);
    // The connections up to init are made first, so that a signal emitted while the watcher starts
    // already reaches the folder.
    connect(_folderWatcher, &FolderWatcher::pathChanged, this,
        [this](const QString &changed) { slotWatchedPathChanged(changed, ChangeReason::Other); });
    // Direct connections run in the order they were made, so the full local discovery is requested
    // before the run is scheduled.
    connect(_folderWatcher, &FolderWatcher::lostChanges, this, &Folder::slotNextSyncFullLocalDiscovery);
    connect(_folderWatcher, &FolderWatcher::lostChanges, this, &Folder::scheduleThisFolderSoon);
    connect(_folderWatcher, &FolderWatcher::becameUnreliable, this, &Folder::slotWatcherUnreliable);
    if (filesLockAvailable())
        connectLockSignals();
    connect(
        _folderWatcher, &FolderWatcher::filesLockImposed, this, &Folder::slotFilesLockImposed, Qt::UniqueConnection);
    _folderWatcher->init(path());
    _folderWatcher->startNotificatonTest(path() + QStringLiteral(".merrixsync.log"));
    _folderWatcher->performSetPermissionsTest(path() + QStringLiteral(".merrixpermissions.log"));
    connect(
        _engine.get(), &SyncEngine::lockFileDetected, _folderWatcher, &FolderWatcher::slotLockFileDetectedExternally);
}

// Cuts the folder off from the watcher's reports but keeps the watcher object. Since the pointer
// stays set, a later registerFolderWatcher returns at its first check and connects nothing again.
void Folder::disconnectFolderWatcher()
{
    if (!_folderWatcher)
        return;
    // The slot is a lambda, which cannot be named here, so every receiver of this signal is
    // disconnected.
    disconnect(_folderWatcher, &FolderWatcher::pathChanged, nullptr, nullptr);
    disconnect(_folderWatcher, &FolderWatcher::lostChanges, this, &Folder::slotNextSyncFullLocalDiscovery);
    disconnect(_folderWatcher, &FolderWatcher::lostChanges, this, &Folder::scheduleThisFolderSoon);
    disconnect(_folderWatcher, &FolderWatcher::becameUnreliable, this, &Folder::slotWatcherUnreliable);
    disconnect(_folderWatcher, &FolderWatcher::filesLockImposed, this, &Folder::slotFilesLockImposed);
    if (filesLockAvailable()) {
        disconnect(_folderWatcher, &FolderWatcher::filesLockReleased, this, &Folder::slotFilesLockReleased);
        disconnect(_folderWatcher, &FolderWatcher::lockedFilesFound, this, &Folder::slotLockedFilesFound);
    }
}

void Folder::slotWatchedPathChanged(QStringView changedPath, ChangeReason reason)
{
    const QString path = changedPath.toString();
    if (!path.startsWith(this->path())) {
        qCDebug(lcFolder) << "Changed path is not contained in folder, ignoring:" << path;
        return;
    }
    const QString relativePath = path.mid(this->path().size());

    if (vfs()) {
        if (pathIsIgnored(path)) {
            const auto pinState = vfs()->queryPinState(relativePath);
            if ((!pinState || *pinState != PinState::Excluded) && FileSystem::fileExists(path)) {
                if (!vfs()->setPinState(relativePath, PinState::Excluded))
                    qCWarning(lcFolder) << "Could not set pin state of" << relativePath << "to excluded";
            }
            return;
        }
        const auto pinState = vfs()->queryPinState(relativePath);
        if (pinState && *pinState == PinState::Excluded && !vfs()->setPinState(relativePath, PinState::Inherited)) {
            qCWarning(lcFolder) << "Could not switch pin state of" << relativePath << "from" << *pinState
                                << "to inherited";
        }
    }

    _localDiscoveryTracker->addTouchedPath(relativePath);

    SyncJournalFileRecord record;
    if (!_journal.getFileRecord(relativePath.toUtf8(), &record)) {
        qCWarning(lcFolder) << "could not get file from local DB" << relativePath;
        record = SyncJournalFileRecord();
    }

    if (reason != ChangeReason::UnLock && record.isValid() && vfs()) {
        bool spurious = !FileSystem::fileChanged(path, record);
        if (spurious) {
            const auto pinState = vfs()->queryPinState(relativePath);
            if (!pinState) {
                spurious = false;
            } else {
                qCDebug(lcFolder) << "PinState for" << relativePath << "is" << *pinState;
                if (*pinState == PinState::Unspecified || (*pinState == PinState::AlwaysLocal && record.isVirtualFile())
                    || (*pinState == PinState::OnlineOnly && record.isFile())) {
                    spurious = false;
                }
            }
        }
        if (spurious && !vfs()->placeholderUpToDate(path))
            spurious = false;
        if (spurious) {
            qCDebug(lcFolder) << "Ignoring spurious notification for file" << relativePath;
            // No run takes this notice up: the same path reported again at once is a change.
            if (_folderWatcher)
                _folderWatcher->forgetLastBatch();
            return;
        }
    }

    // What made the path, or a folder above it, fail lately may be what just changed (an attribute,
    // a mount, the folder's contents): the next run tries them at once rather than after their wait.
    if (!_journal.wipeErrorBlacklistEntriesAtOrAbove(relativePath))
        qCWarning(lcFolder) << "Could not release the blacklist entries at or above" << relativePath;

    warnOnNewExcludedItem(record, relativePath);
    Q_EMIT watchedFileChangedExternally(path);
    scheduleThisFolderSoon();
}

bool Folder::pathIsIgnored(const QString &path) const
{
    if (path.isEmpty())
        return true;
    // Conflict files count as not ignored even where the exclusion list matches them, so changes
    // to them get past this filter.
    if (isFileExcludedAbsolute(path) && !Utility::isConflictFile(path)) {
        qCDebug(lcFolder) << "* Ignoring file" << path;
        return true;
    }
    return false;
}

void Folder::warnOnNewExcludedItem(const SyncJournalFileRecord &record, QStringView relativePath)
{
    // A valid record means the journal already knows the item, so it is not new. The exists test
    // below drops deletions.
    if (record.isValid())
        return;
    const QString absolute = QDir(path()).filePath(relativePath.toString());
    const QFileInfo info(absolute);
    if (!info.exists())
        return;
    bool ok = false;
    const auto blockList = _journal.getSelectiveSyncList(SyncJournalDb::SelectiveSyncBlackList, &ok);
    // Entries end with "/", so "Photos" is looked up as "Photos/". Only the exact entry matches: a
    // new file "Photos/a.jpg" gives no message of its own. An unreadable list gives none either.
    if (!ok || !blockList.contains(relativePath.toString() + QLatin1Char('/')))
        return;
    const QString message = info.isDir()
        ? tr("The folder %1 was created but was excluded from synchronization previously. Data inside it will not be "
             "synchronized.")
              .arg(absolute)
        : tr("The file %1 was created but was excluded from synchronization previously. It will not be synchronized.")
              .arg(absolute);
    Logger::instance()->postGuiLog(Theme::instance()->appNameGUI(), message);
}

// Only notes the path for local discovery; it schedules no run. The round trip through UTF-8
// leaves well-formed text as it is and replaces what cannot be encoded, such as an unpaired
// surrogate.
void Folder::schedulePathForLocalDiscovery(const QString &relativePath)
{
    _localDiscoveryTracker->addTouchedPath(QString::fromUtf8(relativePath.toUtf8()));
}

// Only informs the user: the watcher stays connected and no run is scheduled here.
void Folder::slotWatcherUnreliable(const QString &message)
{
    qCWarning(lcFolder) << "Folder watcher for" << path() << "became unreliable:" << message;
    Logger::instance()->postGuiLog(Theme::instance()->appNameGUI(),
        tr("Changes in synchronized folders could not be tracked reliably.\n\nThis means that the synchronization "
           "client might not upload local changes immediately and will instead only scan for local changes and upload "
           "them occasionally (every two hours by default).\n\n%1")
            .arg(message));
}

bool Folder::isFileExcludedAbsolute(const QString &fullPath) const
{
    // Asks the engine's own exclusion list, and reads the hidden-files setting at each call, so a
    // changed setting counts at once here.
    return _engine->excludedFiles().isExcluded(fullPath, path(), _definition.ignoreHiddenFiles);
}

bool Folder::isFileExcludedRelative(const QString &relativePath) const
{
    // path() brings the separating "/", so the relative path must not begin with one.
    return isFileExcludedAbsolute(path() + relativePath);
}

bool Folder::hasFileIds(const QList<qint64> &fileIds) const
{
    // The root's id is compared first, and a match there saves the journal query. The cast lets
    // this const method call the journal's lookup.
    return fileIds.contains(_rootFileId) || const_cast<SyncJournalDb &>(_journal).hasFileIds(fileIds);
}

// Office lock files

QString Folder::fileFromLocalPath(const QString &localPath) const
{
    // The prefix is cut by length and not checked, so the caller must pass a path below the
    // folder. For "/home/u/Sync" 12 + 1 characters go, and "/home/u/Sync/doc.odt" gives "doc.odt".
    return localPath.mid(cleanPath().length() + 1);
}

void Folder::refreshPlaceholder(const SyncJournalFileRecord &record)
{
    const auto item = SyncFileItem::fromSyncJournalFileRecord(record);
    if (vfs())
        (void)vfs()->refreshPlaceholderState(path() + record.path(), *item);
}

// Sends nothing to the server: it only refreshes the placeholders of files the journal knows.
void Folder::slotFilesLockImposed(const QSet<QString> &files)
{
    qCDebug(lcFolder) << "Lock files detected for office files" << files;
    for (const QString &file : files) {
        SyncJournalFileRecord record;
        if (_journal.getFileRecord(fileFromLocalPath(file).toUtf8(), &record) && record.isValid())
            refreshPlaceholder(record);
    }
}

void Folder::slotLockedFilesFound(const QSet<QString> &files)
{
    qCDebug(lcFolder) << "Found new lock files" << files;
    for (const QString &file : files) {
        SyncJournalFileRecord record;
        const bool ok = _journal.getFileRecord(fileFromLocalPath(file).toUtf8(), &record);
        // A file already locked, by whichever user, is left alone, as is one the journal does not
        // know. The log line reads _lockInfo for an invalid record too, so a default record must
        // have it set.
        if (!ok || !record.isValid() || record._lockInfo->_locked) {
            qCDebug(lcFolder) << "Skipping locking file" << file << "with rec.isValid():" << record.isValid()
                              << "and rec._lockstate._lockOwnerId:" << record._lockInfo->_lockOwnerId
                              << "and davUser:" << _accountState->account()->davUser();
            continue;
        }
        const QString remoteFilePath = remotePathTrailingSlash() + record.path();
        qCDebug(lcFolder) << "Automatically locking file on server" << remoteFilePath;
        requestLockState(LockRequest::Lock, record, remoteFilePath);
    }
}

void Folder::slotFilesLockReleased(const QSet<QString> &files)
{
    qCDebug(lcFolder) << "Going to unlock office files" << files;
    const AccountPtr account = _accountState->account();
    for (const QString &file : files) {
        SyncJournalFileRecord record;
        const bool ok = _journal.getFileRecord(fileFromLocalPath(file).toUtf8(), &record);
        // The placeholder is refreshed whether or not an unlock request follows.
        if (ok && record.isValid())
            refreshPlaceholder(record);
        // Where the server tells lock types apart, only a token lock, the type
        // slotLockedFilesFound requests, may be released here. Without types, the owner test below
        // decides alone.
        const bool ownTokenLock = account->capabilities().filesLockTypeAvailable()
            ? record._lockInfo->_lockOwnerType == qint64(SyncFileItemEnums::LockOwnerType::TokenLock)
            : true;
        // All must hold for an unlock: a known file, a recorded lock, this account's user as its
        // owner, and the right type. A lock of another user therefore stays.
        if (!ok || !record.isValid() || !record._lockInfo->_locked
            || record._lockInfo->_lockOwnerId != account->davUser() || !ownTokenLock) {
            qCInfo(lcFolder) << "Skipping file" << file << "with rec.isValid():" << record.isValid()
                             << "and rec._lockstate._lockOwnerId:" << record._lockInfo->_lockOwnerId
                             << "and lock type:" << record._lockInfo->_lockOwnerType
                             << "and davUser:" << account->davUser();
            continue;
        }
        const QString remoteFilePath = remotePathTrailingSlash() + record.path();
        qCDebug(lcFolder) << "Unlocking an office file" << remoteFilePath;
        requestLockState(LockRequest::Unlock, record, remoteFilePath);
    }
}

void Folder::requestLockState(LockRequest kind, const SyncJournalFileRecord &record, const QString &remoteFilePath)
{
    const bool lock = kind == LockRequest::Lock;
    // Locking asks for a token lock; unlocking passes back the type the journal recorded for the
    // existing lock.
    const auto request = _accountState->account()->setLockFileState(remoteFilePath, remotePathTrailingSlash(), path(),
        QString::fromUtf8(record._etag), &_journal,
        lock ? SyncFileItemEnums::LockStatus::LockedItem : SyncFileItemEnums::LockStatus::UnlockedItem,
        lock ? SyncFileItemEnums::LockOwnerType::TokenLock
             : static_cast<SyncFileItemEnums::LockOwnerType>(record._lockInfo->_lockOwnerType));
    if (!request)
        return;
    // Only the answer to this request counts: other folders' requests of the account are not ours.
    connect(request, &LockFileStateRequest::succeeded, this, [this, lock, remoteFilePath] {
        qCDebug(lcFolder) << (lock ? "Locking file succeeded" : "Unlocking an office file succeeded") << remoteFilePath;
        // The run is asked for only after the server has confirmed, and without an owner not at
        // all. A failed request is only logged and not repeated here.
        if (_owner)
            _owner->scheduleFolderForImmediateSync(this);
    });
    connect(request, &LockFileStateRequest::failed, this, [lock, remoteFilePath](const QString &message) {
        qCWarning(lcFolder) << (lock ? "Failed to lock a file:" : "Failed to unlock a file:") << remoteFilePath
                            << message;
    });
}

} // namespace Qiv
