#include "propagation/propagatelocalmetadata.h"

#include "account/account.h"
#include "account/capabilities.h"
#include "platform/filesystem.h"
#include "propagation/brivelpropagator.h"
#include "syncjournaldb.h"
#include "vfs.h"

#include <QLoggingCategory>

namespace Qiv {

void PropagateLocalMetadata::start()
{
    if (_item->_direction == SyncFileItem::Down) {
        updateLocalFile();
    } else {
        // Only a recorded file gets its local metadata updated.
        _hadRecord = true;
        updateRecord();
    }
}

void PropagateLocalMetadata::fail(const QString &message)
{
    _item->_instruction = TirvoEnums::TIRVO_INSTRUCTION_ERROR;
    done(SyncFileItem::NormalError, message, ErrorCategory::GenericError);
}

void PropagateLocalMetadata::updateLocalFile()
{
    const QString filePath = propagator()->localPath() + _item->_file;
    SyncJournalDb *journal = propagator()->journal();
    const AccountPtr account = propagator()->account();
    const auto readOnlyByServer = [](RemotePermissions permissions) {
        return !permissions.isUnset() && !permissions.testBit(RemotePermissions::WriteAllowed);
    };
    const bool isReadOnly = readOnlyByServer(_item->_remotePerm);

    // A file's record names the file as discovery saw it, whose checksum it may keep: a file that
    // has replaced it since, or was written to, is examined by the next run. What this step changes
    // on the file (its permissions, its time) moves its change time: the record then takes the look
    // after the change, provided the file was as discovery saw it just before.
    const bool plainFile = _item->_type == TirvoEnums::ItemTypeFile && _item->_inode != 0;
    bool changesFile = false;
    std::optional<FileSystem::RegularFileStat> beforeChange;
    const auto aboutToChangeFile = [&] {
        if (plainFile && !changesFile)
            beforeChange = FileSystem::regularFileStat(filePath);
        changesFile = true;
    };

    SyncJournalFileRecord previous;
    bool modified = false;
    if (journal->getFileRecord(_item->_file.toUtf8(), &previous) && previous.isValid()
        && previous._remotePerm.testBit(RemotePermissions::WriteAllowed)
            != _item->_remotePerm.testBit(RemotePermissions::WriteAllowed)) {
        aboutToChangeFile();
        modified = FileSystem::setFileReadOnlyWeak(filePath, isReadOnly);
    }
    if (_item->_isPermissionsInvalid) {
        aboutToChangeFile();
        FileSystem::setFileReadOnly(filePath, isReadOnly);
    }
    if (_item->_size != previous._fileSize)
        modified = true;
    _hadRecord = previous.isValid();

    Vfs *vfs = propagator()->syncOptions()._vfs.data();
    if (_item->_type == TirvoEnums::ItemTypeFile && vfs->mode() != Vfs::Off) {
        const auto result = vfs->convertToPlaceholder(filePath, *_item, {}, Vfs::DatabaseMetadata);
        if (!result) {
            fail(tr("Could not update file: %1").arg(result.error()));
            return;
        }
        modified = true;
    }

    if (_item->_type == TirvoEnums::ItemTypeVirtualFile) {
        const auto exemptOwnerType = account->capabilities().filesLockTypeAvailable()
            ? SyncFileItemEnums::LockOwnerType::TokenLock
            : SyncFileItemEnums::LockOwnerType::UserLock;
        if (_item->_locked == SyncFileItemEnums::LockStatus::LockedItem
            && (_item->lockOwnerType() != exemptOwnerType || _item->lockOwnerId() != account->davUser())) {
            qCDebug(lcPropagator) << filePath << "file is locked: making it read only";
            FileSystem::setFileReadOnly(filePath, true);
        } else {
            qCDebug(lcPropagator) << filePath << "file is not locked: making it"
                                  << (isReadOnly ? "read only" : "read write");
            FileSystem::setFileReadOnlyWeak(filePath, isReadOnly);
        }
    }

    if (modified && _item->_type == TirvoEnums::ItemTypeVirtualFile) {
        const auto result = vfs->updateMetadata(*_item, filePath, {});
        if (!result) {
            fail(tr("Could not update virtual file metadata: %1").arg(result.error()));
            return;
        }
    } else if (_item->_modtime != previous._modtime) {
        aboutToChangeFile();
        if (!FileSystem::setModTime(filePath, _item->_modtime)) {
            fail(tr("Could not update file metadata: %1").arg(filePath));
            return;
        }
    }
    if (plainFile && changesFile && beforeChange && _item->showsLocalLook(*beforeChange)) {
        if (const auto afterChange = FileSystem::regularFileStat(filePath))
            _item->takeLocalLook(*afterChange);
    }

    SyncJournalFileRecord record = _item->toSyncJournalFileRecordWithInode(
        filePath, plainFile ? SyncFileItem::LocalLook::Held : SyncFileItem::LocalLook::Now);
    // The recorded checksum is kept only while it is that of the file: a file changed alike on
    // both sides, found equal by size and time, has a checksum nobody knows yet. The server's
    // version that the record names (by its ETag) keeps its content whatever time it shows, and
    // discovery found the local file as recorded.
    if (record._checksumHeader.isEmpty() && record._fileSize == previous._fileSize
        && (record._modtime == previous._modtime || record._etag == previous._etag))
        record._checksumHeader = previous._checksumHeader;
    record._ignoredChildrenRemote = record._ignoredChildrenRemote || previous._ignoredChildrenRemote;

    if (const auto written = journal->setFileRecord(record); !written) {
        fail(tr("Could not set file record to local DB: %1").arg(QString::fromUtf8(record._path)));
        return;
    }
    done(SyncFileItem::Success, QString(), ErrorCategory::NoError);
}

void PropagateLocalMetadata::updateRecord()
{
    SyncJournalFileLockInfo lockInfo;
    lockInfo._locked = _item->_locked == SyncFileItemEnums::LockStatus::LockedItem;
    lockInfo._lockOwnerDisplayName = _item->lockOwnerDisplayName();
    lockInfo._lockOwnerId = _item->lockOwnerId();
    lockInfo._lockOwnerType = static_cast<qint64>(_item->lockOwnerType());
    lockInfo._lockOwnerEditor = _item->lockEditorApp();
    lockInfo._lockTime = _item->lockTime();
    lockInfo._lockTimeout = _item->lockTimeout();
    lockInfo._lockToken = _item->lockToken();
    if (!propagator()->journal()->updateLocalMetadata(_item->_file, _item->_modtime, _item->_size, _item->_inode,
            _item->_localModtimeNsec, _item->_localChangeTimeNsec, lockInfo)) {
        fail(tr("Could not update the local metadata of %1 in the local DB").arg(_item->_file));
        return;
    }
    done(SyncFileItem::Success, QString(), ErrorCategory::NoError);
}

} // namespace Qiv

#include "moc_propagatelocalmetadata.cpp"
