// Each item as discovery finds it: kept for propagation, or settled at once (metadata updates of
// local files and records), and the error blacklist that may hold it back.
#include "account/account.h"
#include "account/capabilities.h"
#include "engine/syncengine.h"
#include "engine/syncfilestatustracker.h"
#include "filesystembase.h"
#include "platform/filesystem.h"
#include "progress/progressinfo.h"
#include "syncjournaldb.h"
#include "timings.h"
#include "utility.h"
#include "vfs.h"

#include <QLoggingCategory>

namespace Qiv {

void SyncEngine::slotItemDiscovered(const SyncFileItemPtr &item)
{
    Q_EMIT itemDiscovered(item);
    // Discovery has logged the trace; only a removal's deletion log line needs it again. Dropped
    // here, each item's trace is freed right after it was made, before the next item is allocated,
    // instead of staying for every file until propagation begins.
    if (item->_instruction != TirvoEnums::TIRVO_INSTRUCTION_REMOVE)
        item->setDiscoveryTrace({});
    const bool conflictFile = Utility::isConflictFile(item->_file);
    if (conflictFile)
        _conflictFilesSeen.insert(item->_file);

    switch (item->_instruction) {
    case TirvoEnums::TIRVO_INSTRUCTION_UPDATE_METADATA:
        if (!item->isDirectory()) {
            if (item->_direction == SyncFileItem::Down) {
                updateLocalFileMetadata(item);
            } else {
                // Only a recorded file gets its local metadata updated.
                _hasKeptSyncedFiles = true;
                updateLocalRecordMetadata(*item);
            }
            return;
        }
        break;
    case TirvoEnums::TIRVO_INSTRUCTION_NONE:
        if (!item->isDirectory())
            _hasKeptSyncedFiles = true;
        if (_syncFileStatusTracker)
            _syncFileStatusTracker->slotCheckAndRemoveSilentlyExcluded(item->_file);
        if (conflictFile && _account->capabilities().uploadConflictFiles()) {
            item->setErrorString(SyncFileItem::unsolvedConflictCopyText(true));
            item->_instruction = TirvoEnums::TIRVO_INSTRUCTION_IGNORE;
            item->_status = SyncFileItem::Conflict;
        }
        return;
    case TirvoEnums::TIRVO_INSTRUCTION_REMOVE:
        if (!item->_isSelectiveSync)
            _hasRemovals = true;
        break;
    default:
        break;
    }

    checkErrorBlacklisting(*item);
    _needsPropagation = true;
    // Sorted once when discovery has finished.
    _discoveredItems.append(item);
    _progressInfo->adjustTotalsForFile(*item);
    if (item->isDirectory())
        slotFolderDiscovered(item->_etag.isEmpty(), item->_file);
}

void SyncEngine::updateLocalFileMetadata(const SyncFileItemPtr &item)
{
    const QString filePath = _localPath + item->_file;
    const auto readOnlyByServer = [](RemotePermissions permissions) {
        return !permissions.isUnset() && !permissions.testBit(RemotePermissions::WriteAllowed);
    };
    const bool isReadOnly = readOnlyByServer(item->_remotePerm);

    // A file's record names the file as discovery saw it, whose checksum it may keep: a file that
    // has replaced it since, or was written to, is examined by the next run. What this step changes
    // on the file (its permissions, its time) moves its change time: the record then takes the look
    // after the change, provided the file was as discovery saw it just before.
    const bool plainFile = item->_type == TirvoEnums::ItemTypeFile && item->_inode != 0;
    bool changesFile = false;
    std::optional<FileSystem::RegularFileStat> beforeChange;
    const auto aboutToChangeFile = [&] {
        if (plainFile && !changesFile)
            beforeChange = FileSystem::regularFileStat(filePath);
        changesFile = true;
    };

    SyncJournalFileRecord previous;
    bool modified = false;
    if (_journal->getFileRecord(item->_file.toUtf8(), &previous) && previous.isValid()
        && previous._remotePerm.testBit(RemotePermissions::WriteAllowed)
            != item->_remotePerm.testBit(RemotePermissions::WriteAllowed)) {
        aboutToChangeFile();
        modified = FileSystem::setFileReadOnlyWeak(filePath, isReadOnly);
    }
    if (item->_isPermissionsInvalid) {
        aboutToChangeFile();
        FileSystem::setFileReadOnly(filePath, isReadOnly);
    }
    if (item->_size != previous._fileSize)
        modified = true;
    if (previous.isValid())
        _hasKeptSyncedFiles = true;

    const auto fail = [this, &item](const QString &message) {
        item->_instruction = TirvoEnums::TIRVO_INSTRUCTION_ERROR;
        item->setErrorString(message);
        Q_EMIT itemCompleted(item, ErrorCategory::GenericError);
    };
    Vfs *vfs = _syncOptions._vfs.data();
    if (item->_type == TirvoEnums::ItemTypeFile && vfs->mode() != Vfs::Off) {
        const auto result = vfs->convertToPlaceholder(filePath, *item, {}, Vfs::DatabaseMetadata);
        if (!result) {
            item->_status = SyncFileItem::NormalError;
            fail(tr("Could not update file: %1").arg(result.error()));
            return;
        }
        modified = true;
    }

    if (item->_type == TirvoEnums::ItemTypeVirtualFile) {
        const auto exemptOwnerType = _account->capabilities().filesLockTypeAvailable()
            ? SyncFileItemEnums::LockOwnerType::TokenLock
            : SyncFileItemEnums::LockOwnerType::UserLock;
        if (item->_locked == SyncFileItemEnums::LockStatus::LockedItem
            && (item->lockOwnerType() != exemptOwnerType || item->lockOwnerId() != _account->davUser())) {
            qCDebug(lcEngine) << filePath << "file is locked: making it read only";
            FileSystem::setFileReadOnly(filePath, true);
        } else {
            qCDebug(lcEngine) << filePath << "file is not locked: making it"
                              << (isReadOnly ? "read only" : "read write");
            FileSystem::setFileReadOnlyWeak(filePath, isReadOnly);
        }
    }

    if (modified && item->_type == TirvoEnums::ItemTypeVirtualFile) {
        const auto result = vfs->updateMetadata(*item, filePath, {});
        if (!result) {
            item->_status = SyncFileItem::NormalError;
            fail(tr("Could not update virtual file metadata: %1").arg(result.error()));
            return;
        }
    } else if (item->_modtime != previous._modtime) {
        aboutToChangeFile();
        if (!FileSystem::setModTime(filePath, item->_modtime)) {
            fail(tr("Could not update file metadata: %1").arg(filePath));
            return;
        }
    }
    if (plainFile && changesFile && beforeChange && item->showsLocalLook(*beforeChange)) {
        if (const auto afterChange = FileSystem::regularFileStat(filePath))
            item->takeLocalLook(*afterChange);
    }

    SyncJournalFileRecord record = item->toSyncJournalFileRecordWithInode(
        filePath, plainFile ? SyncFileItem::LocalLook::Held : SyncFileItem::LocalLook::Now);
    // The recorded checksum is kept only while it is that of the file: a file changed alike on
    // both sides, found equal by size and time, has a checksum nobody knows yet. The server's
    // version that the record names (by its ETag) keeps its content whatever time it shows, and
    // discovery found the local file as recorded.
    if (record._checksumHeader.isEmpty() && record._fileSize == previous._fileSize
        && (record._modtime == previous._modtime || record._etag == previous._etag))
        record._checksumHeader = previous._checksumHeader;
    record._ignoredChildrenRemote = record._ignoredChildrenRemote || previous._ignoredChildrenRemote;

    if (!_journal->setFileRecord(record)) {
        item->_status = SyncFileItem::NormalError;
        item->_instruction = TirvoEnums::TIRVO_INSTRUCTION_ERROR;
        item->setErrorString(tr("Could not set file record to local DB: %1").arg(QString::fromUtf8(record._path)));
        qCWarning(lcEngine) << "Could not set file record to local DB" << record._path;
    }
    Q_EMIT itemCompleted(item, ErrorCategory::NoError);
}

void SyncEngine::updateLocalRecordMetadata(const SyncFileItem &item)
{
    SyncJournalFileLockInfo lockInfo;
    lockInfo._locked = item._locked == SyncFileItemEnums::LockStatus::LockedItem;
    lockInfo._lockOwnerDisplayName = item.lockOwnerDisplayName();
    lockInfo._lockOwnerId = item.lockOwnerId();
    lockInfo._lockOwnerType = static_cast<qint64>(item.lockOwnerType());
    lockInfo._lockOwnerEditor = item.lockEditorApp();
    lockInfo._lockTime = item.lockTime();
    lockInfo._lockTimeout = item.lockTimeout();
    lockInfo._lockToken = item.lockToken();
    if (!_journal->updateLocalMetadata(item._file, item._modtime, item._size, item._inode, item._localModtimeNsec,
            item._localChangeTimeNsec, lockInfo))
        qCWarning(lcEngine) << "Could not update local metadata for file" << item._file;
}

bool SyncEngine::checkErrorBlacklisting(SyncFileItem &item)
{
    SyncJournalErrorBlacklistRecord entry = _journal->errorBlacklistEntry(item._file);
    item._hasBlacklistEntry = false;
    if (!entry.isValid())
        return false;
    item._hasBlacklistEntry = true;

    const qint64 now = Utility::qDateTimeToTime_t(Timings::current().currentDateTimeUtc());
    // A last try ahead of now was recorded before the clock was set back: the item waits its own
    // interval from now on, never the jump on top of it.
    if (entry._lastTryTime > now) {
        qCInfo(lcEngine) << "blacklist entry for" << item._file << "was tried" << entry._lastTryTime - now
                         << "s ahead of now; its wait starts again";
        entry._lastTryTime = now;
        if (!_journal->setErrorBlacklistEntry(entry))
            qCWarning(lcEngine) << "Could not move the last try of" << item._file << "to now";
    }
    const qint64 waitSeconds = entry._lastTryTime + entry._ignoreDuration - now;
    if (waitSeconds <= 0) {
        qCInfo(lcEngine) << "blacklist entry for " << item._file << " has expired!";
        return false;
    }

    if (item._direction == SyncFileItem::Up) {
        if (item._modtime == 0 || entry._lastTryModtime == 0)
            return false;
        if (item._modtime != entry._lastTryModtime) {
            qCInfo(lcEngine) << item._file << " is blacklisted, but has changed mtime!";
            return false;
        }
        if (item.renameTarget() != entry._renameTarget) {
            qCInfo(lcEngine) << item._file << " is blacklisted, but rename target changed from" << entry._renameTarget;
            return false;
        }
    } else if (item._direction == SyncFileItem::Down) {
        if (item._etag.isEmpty() || entry._lastTryEtag.isEmpty()) {
            qCInfo(lcEngine) << item._file << "one ETag is empty, no blacklisting";
            return false;
        }
        if (item._etag != entry._lastTryEtag) {
            qCInfo(lcEngine) << item._file << " is blacklisted, but has changed etag!";
            return false;
        }
    }

    qCInfo(lcEngine) << "Item is on blacklist: " << entry._path << "retries:" << entry._retryCount << "for another"
                     << waitSeconds << "s";
    item._instruction = TirvoEnums::TIRVO_INSTRUCTION_IGNORE;
    item._status = SyncFileItem::BlacklistedError;
    item.setErrorString(tr("%1 (skipped due to earlier error, trying again in %2)")
                            .arg(entry._errorString, Utility::durationToDescriptiveString1(waitSeconds * 1000)));
    if (entry._errorCategory == SyncJournalErrorBlacklistRecord::InsufficientRemoteStorage)
        slotInsufficientRemoteStorage();
    return true;
}

} // namespace Qiv
