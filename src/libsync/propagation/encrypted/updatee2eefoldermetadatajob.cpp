/*
 * Rewrites the metadata of one encrypted folder when file-drop entries have to move into its file
 * list or the metadata itself needs an update. scheduleSelfOrChild() starts the job once; start()
 * finds the top-level encrypted folder in the journal and fetches the metadata through a handler.
 * The adjusted metadata is uploaded without keeping the lock, after which another sync is
 * requested. Early failures go through unlockFolder(), which finishes at once if no lock is held
 * and otherwise waits for slotFolderUnlocked(). All paths end in finish(), which reports only the
 * first result.
 */
#include "propagation/encrypted/updatee2eefoldermetadatajob.h"

#include "account/account.h"
#include "e2ee/foldermetadata.h"
#include "propagation/brivelpropagator.h"
#include "syncjournaldb.h"
#include "utility.h"

#include <QLoggingCategory>

namespace Qiv {

Q_LOGGING_CATEGORY(lcUpdateFileDropMetadataJob, "corvyn.sync.propagator.updatee2eefoldermetadatajob", QtInfoMsg)

UpdateE2eeFolderMetadataJob::UpdateE2eeFolderMetadataJob(
    BrivelPropagator *propagator, const SyncFileItemPtr &item, const QString &path)
    : PropagatorJob(propagator)
    , _item(item)
    , _encryptedRemotePath(Utility::noLeadingSlashPath(propagator->fullRemotePath(Utility::noLeadingSlashPath(path))))
{
}

bool UpdateE2eeFolderMetadataJob::scheduleSelfOrChild()
{
    // Returning false tells the scheduler that there is nothing to start, whether the job is
    // running or already finished.
    if (_state != NotYetStarted)
        return false;
    // Set before start(), which can finish the job within the call when the journal has no record.
    // Setting it afterwards would overwrite Finished with Running.
    _state = Running;
    start();
    return true;
}

SyncJournalFileRecord UpdateE2eeFolderMetadataJob::topLevelRecord() const
{
    SyncJournalFileRecord record;
    const QString relativePath
        = Utility::fullRemotePathToRemoteSyncRootRelative(_encryptedRemotePath, propagator()->remotePath());
    // A failed lookup gives a default record, so callers need to check only isValid() for both a
    // database error and a missing folder.
    if (!propagator()->journal()->getRootE2eFolderRecord(relativePath, &record))
        return {};
    return record;
}

void UpdateE2eeFolderMetadataJob::start()
{
    qCDebug(lcUpdateFileDropMetadataJob) << "Folder is encrypted, let's fetch metadata.";
    const SyncJournalFileRecord record = topLevelRecord();
    if (!record.isValid()) {
        // On a first start there is no handler yet, so this sets the error text and finishes with
        // FatalError at once, without any unlock request.
        unlockFolder(EncryptedFolderMetadataHandler::UnlockFolderWithResult::Failure);
        return;
    }
    // An earlier handler is discarded before the pointer is replaced, so the slots below work with
    // the one created here.
    EncryptedFolderMetadataHandler::discardLater(_encryptedFolderMetadataHandler);
    _encryptedFolderMetadataHandler = new EncryptedFolderMetadataHandler(propagator()->account(), _encryptedRemotePath,
        propagator()->remotePath(), propagator()->journal(), QString::fromUtf8(record._path), this);
    connect(_encryptedFolderMetadataHandler, &EncryptedFolderMetadataHandler::fetchFinished, this,
        &UpdateE2eeFolderMetadataJob::slotFetchMetadataJobFinished);
    _encryptedFolderMetadataHandler->fetchMetadata(EncryptedFolderMetadataHandler::FetchMode::AllowEmptyMetadata);
}

void UpdateE2eeFolderMetadataJob::slotFetchMetadataJobFinished(int httpReturnCode, const QString &message)
{
    if (httpReturnCode != 200) {
        qCWarning(lcUpdateFileDropMetadataJob) << "Error Getting the encrypted metadata.";
        // The handler's message becomes the item's error, and the job ends without going through
        // unlockFolder().
        _item->setErrorString(message);
        finish(SyncFileItem::FatalError);
        return;
    }
    const auto metadata = _encryptedFolderMetadataHandler->folderMetadata();
    // The journal is asked again because the record may have disappeared while the fetch was under
    // way.
    if (!topLevelRecord().isValid() || !metadata || !metadata->isValid()) {
        unlockFolder(EncryptedFolderMetadataHandler::UnlockFolderWithResult::Failure);
        return;
    }
    // The first call does the move and also tells whether there was anything to move. If it
    // returns true, the second question is not asked and the upload goes ahead; if it returns
    // false, the upload still happens when the metadata itself needs an update.
    if (!metadata->moveFromFileDropToFiles() && !metadata->encryptedMetadataNeedUpdate()) {
        unlockFolder(EncryptedFolderMetadataHandler::UnlockFolderWithResult::Failure);
        return;
    }
    // Emitted before the upload, so that a directly connected receiver gets the adjusted metadata
    // before it is sent. The local pointer keeps the metadata alive during the call.
    Q_EMIT fileDropMetadataParsedAndAdjusted(metadata.data());
    connect(_encryptedFolderMetadataHandler, &EncryptedFolderMetadataHandler::uploadFinished, this,
        &UpdateE2eeFolderMetadataJob::slotUpdateMetadataFinished);
    // Since the lock is not kept, slotUpdateMetadataFinished() can end the job without calling
    // unlockFolder().
    _encryptedFolderMetadataHandler->uploadMetadata(EncryptedFolderMetadataHandler::UploadMode::DoNotKeepLock);
}

void UpdateE2eeFolderMetadataJob::slotUpdateMetadataFinished(int httpReturnCode, const QString &message)
{
    SyncFileItem::Status status = SyncFileItem::Success;
    if (httpReturnCode == 200) {
        qCDebug(lcUpdateFileDropMetadataJob) << "Uploading of the metadata success, Encrypting the file";
    } else {
        _item->setErrorString(message);
        qCWarning(lcUpdateFileDropMetadataJob)
            << "Update metadata error for folder" << _encryptedFolderMetadataHandler->folderId() << "with error"
            << httpReturnCode << message;
        status = SyncFileItem::FatalError;
    }
    // Done after a failed upload too. Moved entries are files that this sync has not handled yet,
    // and after a failure the folder has to be looked at again.
    propagator()->journal()->schedulePathForRemoteDiscovery(_item->_file.toUtf8());
    propagator()->setNeedsAnotherSync();
    finish(status);
}

void UpdateE2eeFolderMetadataJob::unlockFolder(EncryptedFolderMetadataHandler::UnlockFolderWithResult result)
{
    // A second request while an unlock is running would connect folderUnlocked again and handle
    // its reply twice.
    if (_encryptedFolderMetadataHandler && _encryptedFolderMetadataHandler->isUnlockRunning()) {
        qCWarning(lcUpdateFileDropMetadataJob) << "Double-call to unlockFolder.";
        return;
    }
    const bool failed = result == EncryptedFolderMetadataHandler::UnlockFolderWithResult::Failure;
    if (failed)
        _item->setErrorString(tr("Failed to update folder metadata."));
    // Without a handler or a lock there is no server reply to wait for, so the job has to finish
    // here. A missing handler counts as fatal whatever result was passed, because there is no
    // metadata to take a status from.
    if (!_encryptedFolderMetadataHandler || !_encryptedFolderMetadataHandler->isFolderLocked()) {
        if (failed || !_encryptedFolderMetadataHandler) {
            finish(SyncFileItem::FatalError);
            return;
        }
        if (const auto metadata = _encryptedFolderMetadataHandler->folderMetadata(); metadata) {
            _item->_e2eEncryptionStatus = metadata->encryptedMetadataEncryptionStatus();
            if (_item->isEncrypted())
                _item->_e2eEncryptionServerCapability = EncryptionStatusEnums::fromEndToEndEncryptionApiVersion(
                    propagator()->account()->capabilities().clientSideEncryptionVersion());
        }
        finish(SyncFileItem::Success);
        return;
    }
    qCDebug(lcUpdateFileDropMetadataJob) << "Calling Unlock";
    // The handler is sender and context at once, so the connection ends with it. It is also a
    // child of this job, which keeps the captured pointer valid while the handler exists.
    connect(_encryptedFolderMetadataHandler, &EncryptedFolderMetadataHandler::folderUnlocked,
        _encryptedFolderMetadataHandler,
        [this](const QByteArray &folderId, int httpStatus) { slotFolderUnlocked(folderId, httpStatus); });
    _encryptedFolderMetadataHandler->unlockFolder(result);
}

void UpdateE2eeFolderMetadataJob::slotFolderUnlocked(const QByteArray &folderId, int httpStatus)
{
    // Here a failed unlock is fatal and is also reported to the account, since the folder may
    // still be locked on the server.
    if (httpStatus != 200) {
        qCWarning(lcUpdateFileDropMetadataJob) << "Unlock Error" << folderId << httpStatus;
        propagator()->account()->reportClientStatus(ClientStatusReportingStatus::E2EeErrorGeneral);
        _item->setErrorString(tr("Failed to unlock encrypted folder."));
        finish(SyncFileItem::FatalError);
        return;
    }
    qCDebug(lcUpdateFileDropMetadataJob) << "Successfully Unlocked";
    const auto metadata = _encryptedFolderMetadataHandler->folderMetadata();
    // The statuses below are read from the metadata, so the item cannot be completed without a
    // valid one.
    if (!metadata || !metadata->isValid()) {
        qCWarning(lcUpdateFileDropMetadataJob) << "Failed to finalize item. Invalid metadata.";
        _item->setErrorString(tr("Failed to finalize item."));
        finish(SyncFileItem::FatalError);
        return;
    }
    // Local and remote status take the same value, as both describe the metadata the handler now
    // holds.
    _item->_e2eEncryptionStatus = metadata->encryptedMetadataEncryptionStatus();
    _item->_e2eEncryptionStatusRemote = metadata->encryptedMetadataEncryptionStatus();
    finish(SyncFileItem::Success);
}

void UpdateE2eeFolderMetadataJob::finish(SyncFileItem::Status status)
{
    // The first result wins: a late reply can neither change the item's status nor emit finished
    // twice.
    if (_state == Finished)
        return;
    // State and item status are set before the signal, so its receivers see the final values.
    _state = Finished;
    _item->_status = status;
    Q_EMIT finished(status);
}

} // namespace Qiv

#include "moc_updatee2eefoldermetadatajob.cpp"
