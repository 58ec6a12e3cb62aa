// A folder's side of local changes: its watcher, the filters a changed path passes, the exclusion
// tests, and the office lock files the watcher reports.
#include "folders/folderlocalchanges.h"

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

Q_DECLARE_LOGGING_CATEGORY(lcFolder)

FolderLocalChanges::FolderLocalChanges(Folder &folder)
    : _folder(folder)
    , _localDiscoveryTracker(std::make_unique<LocalDiscoveryTracker>())
{
}

FolderLocalChanges::~FolderLocalChanges() = default;

void FolderLocalChanges::registerFolderWatcher()
{
    if (_folderWatcher)
        return;
    if (!QFileInfo(_folder.path()).isDir())
        return;
    _folderWatcher = new FolderWatcher(&_folder);
    connect(_folderWatcher, &FolderWatcher::pathChanged, this,
        [this](const QString &changed) { slotWatchedPathChanged(changed, ChangeReason::Other); });
    connect(_folderWatcher, &FolderWatcher::lostChanges, &_folder, &Folder::slotNextSyncFullLocalDiscovery);
    connect(_folderWatcher, &FolderWatcher::lostChanges, &_folder, &Folder::scheduleThisFolderSoon);
    connect(_folderWatcher, &FolderWatcher::becameUnreliable, this, &FolderLocalChanges::slotWatcherUnreliable);
    if (filesLockAvailable())
        connectLockSignals();
    connect(_folderWatcher, &FolderWatcher::filesLockImposed, this, &FolderLocalChanges::slotFilesLockImposed,
        Qt::UniqueConnection);
    _folderWatcher->init(_folder.path());
    _folderWatcher->startNotificatonTest(_folder.path() + QStringLiteral(".merrixsync.log"));
    _folderWatcher->performSetPermissionsTest(_folder.path() + QStringLiteral(".merrixpermissions.log"));
    connect(&_folder.syncEngine(), &SyncEngine::lockFileDetected, _folderWatcher,
        &FolderWatcher::slotLockFileDetectedExternally);
}

void FolderLocalChanges::disconnectFolderWatcher()
{
    if (!_folderWatcher)
        return;
    disconnect(_folderWatcher, &FolderWatcher::pathChanged, nullptr, nullptr);
    disconnect(_folderWatcher, &FolderWatcher::lostChanges, &_folder, &Folder::slotNextSyncFullLocalDiscovery);
    disconnect(_folderWatcher, &FolderWatcher::lostChanges, &_folder, &Folder::scheduleThisFolderSoon);
    disconnect(_folderWatcher, &FolderWatcher::becameUnreliable, this, &FolderLocalChanges::slotWatcherUnreliable);
    disconnect(_folderWatcher, &FolderWatcher::filesLockImposed, this, &FolderLocalChanges::slotFilesLockImposed);
    if (filesLockAvailable()) {
        disconnect(_folderWatcher, &FolderWatcher::filesLockReleased, this, &FolderLocalChanges::slotFilesLockReleased);
        disconnect(_folderWatcher, &FolderWatcher::lockedFilesFound, this, &FolderLocalChanges::slotLockedFilesFound);
    }
}

void FolderLocalChanges::slotWatchedPathChanged(QStringView changedPath, ChangeReason reason)
{
    const QString path = changedPath.toString();
    if (!path.startsWith(_folder.path())) {
        qCDebug(lcFolder) << "Changed path is not contained in folder, ignoring:" << path;
        return;
    }
    const QString relativePath = path.mid(_folder.path().size());

    if (_folder.vfs()) {
        if (pathIsIgnored(path)) {
            const auto pinState = _folder.vfs()->queryPinState(relativePath);
            if ((!pinState || *pinState != PinState::Excluded) && FileSystem::fileExists(path)) {
                if (!_folder.vfs()->setPinState(relativePath, PinState::Excluded))
                    qCWarning(lcFolder) << "Could not set pin state of" << relativePath << "to excluded";
            }
            return;
        }
        const auto pinState = _folder.vfs()->queryPinState(relativePath);
        if (pinState && *pinState == PinState::Excluded
            && !_folder.vfs()->setPinState(relativePath, PinState::Inherited)) {
            qCWarning(lcFolder) << "Could not switch pin state of" << relativePath << "from" << *pinState
                                << "to inherited";
        }
    }

    _localDiscoveryTracker->addTouchedPath(relativePath);

    SyncJournalFileRecord record;
    if (!_folder.journalDb().getFileRecord(relativePath.toUtf8(), &record)) {
        qCWarning(lcFolder) << "could not get file from local DB" << relativePath;
        record = SyncJournalFileRecord();
    }

    if (reason != ChangeReason::UnLock && record.isValid() && _folder.vfs()) {
        bool spurious = !FileSystem::fileChanged(path, record);
        if (spurious) {
            const auto pinState = _folder.vfs()->queryPinState(relativePath);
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
        if (spurious && !_folder.vfs()->placeholderUpToDate(path))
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
    if (!_folder.journalDb().wipeErrorBlacklistEntriesAtOrAbove(relativePath))
        qCWarning(lcFolder) << "Could not release the blacklist entries at or above" << relativePath;

    warnOnNewExcludedItem(record, relativePath);
    Q_EMIT _folder.watchedFileChangedExternally(path);
    _folder.scheduleThisFolderSoon();
}

bool FolderLocalChanges::pathIsIgnored(const QString &path) const
{
    if (path.isEmpty())
        return true;
    if (isFileExcludedAbsolute(path) && !Utility::isConflictFile(path)) {
        qCDebug(lcFolder) << "* Ignoring file" << path;
        return true;
    }
    return false;
}

void FolderLocalChanges::warnOnNewExcludedItem(const SyncJournalFileRecord &record, QStringView relativePath)
{
    if (record.isValid())
        return;
    const QString absolute = QDir(_folder.path()).filePath(relativePath.toString());
    const QFileInfo info(absolute);
    if (!info.exists())
        return;
    bool ok = false;
    const auto blockList = _folder.journalDb().getSelectiveSyncList(SyncJournalDb::SelectiveSyncBlackList, &ok);
    if (!ok || !blockList.contains(relativePath.toString() + QLatin1Char('/')))
        return;
    const QString message = info.isDir()
        ? Folder::tr(
            "The folder %1 was created but was excluded from synchronization previously. Data inside it will not be "
            "synchronized.")
              .arg(absolute)
        : Folder::tr(
            "The file %1 was created but was excluded from synchronization previously. It will not be synchronized.")
              .arg(absolute);
    Logger::instance()->postGuiLog(Theme::instance()->appNameGUI(), message);
}

void FolderLocalChanges::schedulePathForLocalDiscovery(const QString &relativePath)
{
    _localDiscoveryTracker->addTouchedPath(QString::fromUtf8(relativePath.toUtf8()));
}

void FolderLocalChanges::slotWatcherUnreliable(const QString &message)
{
    qCWarning(lcFolder) << "Folder watcher for" << _folder.path() << "became unreliable:" << message;
    Logger::instance()->postGuiLog(Theme::instance()->appNameGUI(),
        Folder::tr(
            "Changes in synchronized folders could not be tracked reliably.\n\nThis means that the synchronization "
            "client might not upload local changes immediately and will instead only scan for local changes and upload "
            "them occasionally (every two hours by default).\n\n%1")
            .arg(message));
}

bool FolderLocalChanges::isFileExcludedAbsolute(const QString &fullPath) const
{
    return _folder.syncEngine().excludedFiles().isExcluded(
        fullPath, _folder.path(), _folder.definition().ignoreHiddenFiles);
}

bool FolderLocalChanges::isFileExcludedRelative(const QString &relativePath) const
{
    return isFileExcludedAbsolute(_folder.path() + relativePath);
}

bool FolderLocalChanges::hasFileIds(const QList<qint64> &fileIds) const
{
    return fileIds.contains(_folder.runState()->rootFileId()) || _folder.journalDb().hasFileIds(fileIds);
}

// Office lock files

QString FolderLocalChanges::fileFromLocalPath(const QString &localPath) const
{
    return localPath.mid(_folder.cleanPath().length() + 1);
}

void FolderLocalChanges::refreshPlaceholder(const SyncJournalFileRecord &record)
{
    const auto item = SyncFileItem::fromSyncJournalFileRecord(record);
    if (_folder.vfs())
        (void)_folder.vfs()->refreshPlaceholderState(_folder.path() + record.path(), *item);
}

void FolderLocalChanges::slotFilesLockImposed(const QSet<QString> &files)
{
    qCDebug(lcFolder) << "Lock files detected for office files" << files;
    for (const QString &file : files) {
        SyncJournalFileRecord record;
        if (_folder.journalDb().getFileRecord(fileFromLocalPath(file).toUtf8(), &record) && record.isValid())
            refreshPlaceholder(record);
    }
}

void FolderLocalChanges::slotLockedFilesFound(const QSet<QString> &files)
{
    qCDebug(lcFolder) << "Found new lock files" << files;
    for (const QString &file : files) {
        SyncJournalFileRecord record;
        const bool ok = _folder.journalDb().getFileRecord(fileFromLocalPath(file).toUtf8(), &record);
        if (!ok || !record.isValid() || record._lockInfo->_locked) {
            qCDebug(lcFolder) << "Skipping locking file" << file << "with rec.isValid():" << record.isValid()
                              << "and rec._lockstate._lockOwnerId:" << record._lockInfo->_lockOwnerId
                              << "and davUser:" << _folder.accountState()->account()->davUser();
            continue;
        }
        const QString remoteFilePath = _folder.remotePathTrailingSlash() + record.path();
        qCDebug(lcFolder) << "Automatically locking file on server" << remoteFilePath;
        requestLockState(LockRequest::Lock, record, remoteFilePath);
    }
}

void FolderLocalChanges::slotFilesLockReleased(const QSet<QString> &files)
{
    qCDebug(lcFolder) << "Going to unlock office files" << files;
    const AccountPtr account = _folder.accountState()->account();
    for (const QString &file : files) {
        SyncJournalFileRecord record;
        const bool ok = _folder.journalDb().getFileRecord(fileFromLocalPath(file).toUtf8(), &record);
        if (ok && record.isValid())
            refreshPlaceholder(record);
        const bool ownTokenLock = account->capabilities().filesLockTypeAvailable()
            ? record._lockInfo->_lockOwnerType == qint64(SyncFileItemEnums::LockOwnerType::TokenLock)
            : true;
        if (!ok || !record.isValid() || !record._lockInfo->_locked
            || record._lockInfo->_lockOwnerId != account->davUser() || !ownTokenLock) {
            qCInfo(lcFolder) << "Skipping file" << file << "with rec.isValid():" << record.isValid()
                             << "and rec._lockstate._lockOwnerId:" << record._lockInfo->_lockOwnerId
                             << "and lock type:" << record._lockInfo->_lockOwnerType
                             << "and davUser:" << account->davUser();
            continue;
        }
        const QString remoteFilePath = _folder.remotePathTrailingSlash() + record.path();
        qCDebug(lcFolder) << "Unlocking an office file" << remoteFilePath;
        requestLockState(LockRequest::Unlock, record, remoteFilePath);
    }
}

void FolderLocalChanges::requestLockState(
    LockRequest kind, const SyncJournalFileRecord &record, const QString &remoteFilePath)
{
    const bool lock = kind == LockRequest::Lock;
    const auto request = _folder.accountState()->account()->setLockFileState(remoteFilePath,
        _folder.remotePathTrailingSlash(), _folder.path(), QString::fromUtf8(record._etag), &_folder.journalDb(),
        lock ? SyncFileItemEnums::LockStatus::LockedItem : SyncFileItemEnums::LockStatus::UnlockedItem,
        lock ? SyncFileItemEnums::LockOwnerType::TokenLock
             : static_cast<SyncFileItemEnums::LockOwnerType>(record._lockInfo->_lockOwnerType));
    if (!request)
        return;
    // Only the answer to this request counts: other folders' requests of the account are not ours.
    connect(request, &LockFileStateRequest::succeeded, this, [this, lock, remoteFilePath] {
        qCDebug(lcFolder) << (lock ? "Locking file succeeded" : "Unlocking an office file succeeded") << remoteFilePath;
        if (_folder._owner)
            _folder._owner->scheduleFolderForImmediateSync(&_folder);
    });
    connect(request, &LockFileStateRequest::failed, this, [lock, remoteFilePath](const QString &message) {
        qCWarning(lcFolder) << (lock ? "Failed to lock a file:" : "Failed to unlock a file:") << remoteFilePath
                            << message;
    });
}

bool FolderLocalChanges::filesLockAvailable() const
{
    return _folder.accountState()->account()->capabilities().filesLockAvailable();
}

void FolderLocalChanges::connectLockSignals()
{
    if (!_folderWatcher)
        return;
    connect(_folderWatcher, &FolderWatcher::filesLockReleased, this, &FolderLocalChanges::slotFilesLockReleased,
        Qt::UniqueConnection);
    connect(_folderWatcher, &FolderWatcher::lockedFilesFound, this, &FolderLocalChanges::slotLockedFilesFound,
        Qt::UniqueConnection);
}

} // namespace Qiv
