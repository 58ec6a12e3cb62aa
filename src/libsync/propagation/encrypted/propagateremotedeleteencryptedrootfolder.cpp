/*
 * Deletes an encrypted folder together with the children that the journal lists under encrypted
 * names. start() collects those children in _nestedItems; if there are any, the folder's metadata
 * is emptied and committed before a second lock allows their DELETEs. The map then counts the open
 * requests, and the last reply either fails the task or releases the lock.
 * slotFolderUnLockFinished() runs after both the commit and the final unlock, and decides whether
 * to lock again, to go on to decryptAndRemoteDelete() or to give up.
 */
#include "propagation/encrypted/propagateremotedeleteencryptedrootfolder.h"

#include "e2ee/foldermetadata.h"
#include "e2ee/setencryptionflagapijob.h"
#include "jobs/dav/deletejob.h"
#include "propagation/brivelpropagator.h"
#include "syncjournaldb.h"

#include <QLoggingCategory>

namespace Qiv {

Q_LOGGING_CATEGORY(PROPAGATE_REMOVE_ENCRYPTED_ROOTFOLDER, "corvyn.sync.propagator.remove.encrypted.rootfolder")

namespace {
// Carries the child's encrypted path on its DeleteJob, so that the shared finished slot can find
// the matching entry in _nestedItems.
const char encryptedFileNameProperty[] = "encryptedFileName";
} // namespace

PropagateRemoteDeleteEncryptedRootFolder::PropagateRemoteDeleteEncryptedRootFolder(
    BrivelPropagator *propagator, const SyncFileItemPtr &item, QObject *parent)
    : BasePropagateRemoteDeleteEncrypted(propagator, item, parent)
{
}

void PropagateRemoteDeleteEncryptedRootFolder::start()
{
    // A child without an encrypted name has no DELETE of its own: the folder's recursive record
    // delete removes its record, and its path would otherwise name the sync root.
    const bool listed
        = _propagator->journal()->listFilesInPath(_item->_file.toUtf8(), [this](const SyncJournalFileRecord &record) {
              // The key is both the path of the DELETE and the way back to the journal record.
              if (!record._e2eMangledName->isEmpty())
                  _nestedItems.insert(QString::fromUtf8(*record._e2eMangledName), record);
          });
    // A failed read must not pass for a folder without children, because an empty map leads
    // straight to the deletion of the folder.
    if (!listed) {
        storeFirstErrorString(tr("Could not read the contents of %1 from the local database.").arg(_item->_file));
        taskFailed();
        return;
    }
    // With no child to delete there is no metadata to empty and no lock to take.
    if (_nestedItems.isEmpty()) {
        decryptAndRemoteDelete();
        return;
    }
    fetchMetadataForPath(_item->_file);
}

void PropagateRemoteDeleteEncryptedRootFolder::slotFetchMetadataJobFinished(int statusCode, const QString &message)
{
    Q_UNUSED(message)
    if (statusCode == 404) {
        // Without metadata the folder cannot be locked, and changes inside it need the lock: the
        // folder's own DELETE, once it is no longer encrypted, takes its children along.
        qCDebug(PROPAGATE_REMOVE_ENCRYPTED_ROOTFOLDER) << "There is no metadata for this folder. Deleting it whole.";
        decryptAndRemoteDelete();
        return;
    }
    const auto metadata = folderMetadata();
    if (!metadata || !metadata->isValid()) {
        taskFailed();
        return;
    }
    qCDebug(PROPAGATE_REMOVE_ENCRYPTED_ROOTFOLDER) << "It's a root encrypted folder. Let's remove nested items first.";
    // All entries leave in one update before any child's content is deleted. The lock is kept
    // because commitMetadata() still has to release it with the new metadata.
    metadata->removeAllEncryptedFiles();
    qCDebug(PROPAGATE_REMOVE_ENCRYPTED_ROOTFOLDER) << "Metadata updated, sending to the server.";
    uploadMetadata(EncryptedFolderMetadataHandler::UploadMode::KeepLock);
}

void PropagateRemoteDeleteEncryptedRootFolder::slotUpdateMetadataJobFinished(int statusCode, const QString &message)
{
    if (statusCode != 200) {
        storeFirstErrorString(message);
        taskFailed();
        return;
    }
    commitMetadata();
}

void PropagateRemoteDeleteEncryptedRootFolder::slotLockedForDeletion(int code)
{
    // Unlike the single-item delete, a missing lock fails the task here: the children's records
    // are still in the journal and the folder itself still exists.
    if (code != 200) {
        storeFirstErrorString(tr("The encrypted folder could not be locked."));
        taskFailed();
        return;
    }
    deleteNestedRemoteItems();
}

// Needs at least one child, because the final unlock is triggered by the last reply. start()
// ensures this by taking another path when the map is empty.
void PropagateRemoteDeleteEncryptedRootFolder::deleteNestedRemoteItems()
{
    // The loop runs over a copy of the keys, since the finished slot takes entries out of the map.
    // The requests do not wait for one another.
    const QStringList names = _nestedItems.keys();
    for (const QString &name : names)
        deleteNestedRemoteItem(name);
}

void PropagateRemoteDeleteEncryptedRootFolder::deleteNestedRemoteItem(const QString &mangledName)
{
    qCInfo(PROPAGATE_REMOVE_ENCRYPTED_ROOTFOLDER) << "Deleting nested encrypted remote item" << mangledName;
    DeleteJob *job = startDelete(mangledName, folderToken());
    job->setProperty(encryptedFileNameProperty, mangledName);
    connect(job, &DeleteJob::finishedSignal, this,
        &PropagateRemoteDeleteEncryptedRootFolder::slotDeleteNestedRemoteItemFinished);
}

void PropagateRemoteDeleteEncryptedRootFolder::slotDeleteNestedRemoteItemFinished()
{
    auto job = qobject_cast<DeleteJob *>(sender());
    if (!job)
        return;
    // Taken out whether the DELETE succeeded or not, so that the map holds just the children still
    // waiting for a reply. An unknown name yields a default record, which the isValid() check
    // below skips.
    const SyncJournalFileRecord record = _nestedItems.take(job->property(encryptedFileNameProperty).toString());
    const int status = job->reply()->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    if (deleteConfirmed(*job)) {
        // Only what the server confirmed gone leaves the journal.
        if (record.isValid()) {
            // For a directory the second argument is true, so the records below it go as well. A
            // failure here is only logged, because the server has already deleted the child.
            if (!_propagator->journal()->deleteFileRecord(
                    QString::fromUtf8(record._path), record._type == TirvoEnums::ItemTypeDirectory))
                qCWarning(PROPAGATE_REMOVE_ENCRYPTED_ROOTFOLDER)
                    << "Failed to delete file record from local DB" << record._path;
            // Done for each confirmed child and not once at the end, so that the progress does not
            // depend on how the other children fare.
            _propagator->commitJournalFor(BrivelPropagator::JournalWrite::ChangedItem, QStringLiteral("Remote Remove"));
        }
    } else {
        qCWarning(PROPAGATE_REMOVE_ENCRYPTED_ROOTFOLDER)
            << "Delete nested item finished with error" << job->reply()->error() << status << ".";
        // A failure without an HTTP status leaves 0 here, so a later one can still fill it:
        // statuses 0, 423 and 403 store 423. That is why _nestedDeleteFailed is kept separately.
        if (_firstNestedFailureStatus == 0)
            _firstNestedFailureStatus = status;
        _nestedDeleteFailed = true;
    }
    // With three children the first two replies return here and the third goes on. The verdict has
    // to wait for the last reply, as the lock must cover every DELETE.
    if (!_nestedItems.isEmpty())
        return;
    if (_nestedDeleteFailed) {
        _item->_httpErrorCode = _firstNestedFailureStatus;
        qCCritical(PROPAGATE_REMOVE_ENCRYPTED_ROOTFOLDER)
            << "Delete of nested items finished with error"
            << (_networkError != QNetworkReply::NoError ? int(_networkError) : _firstNestedFailureStatus)
            << ". Failing the entire sequence.";
        taskFailed();
        return;
    }
    unlockFolder(EncryptedFolderMetadataHandler::UnlockFolderWithResult::Success);
}

void PropagateRemoteDeleteEncryptedRootFolder::slotFolderUnLockFinished(const QByteArray &folderId, int statusCode)
{
    // Read before the base handler runs, because this same slot also receives the final unlock,
    // which must not start another round of locking.
    const bool committed = isCommittingMetadata() && statusCode == 200;
    BasePropagateRemoteDeleteEncrypted::slotFolderUnLockFinished(folderId, statusCode);
    if (committed) {
        lockForDeletion();
        return;
    }
    // The folder is deleted only after a clean unlock. A commit whose unlock failed, or a task
    // that failed earlier, ends in finish(false).
    if (statusCode == 200 && !_isTaskFailed) {
        decryptAndRemoteDelete();
        return;
    }
    finish(false);
}

void PropagateRemoteDeleteEncryptedRootFolder::decryptAndRemoteDelete()
{
    auto job
        = new SetEncryptionFlagApiJob(_propagator->account(), _item->_fileId, SetEncryptionFlagApiJob::ClearFlag, this);
    // The DELETE waits until the server has cleared the encryption flag. It uses the plain path,
    // as this folder's own name is not encrypted.
    connect(job, &SetEncryptionFlagApiJob::success, this, [this] { deleteRemoteItem(_item->_file); });
    connect(job, &SetEncryptionFlagApiJob::error, this,
        [this](const QByteArray &, int httpReturnCode, const QString &errorMessage) {
            _item->_httpErrorCode = httpReturnCode;
            storeFirstErrorString(errorMessage);
            taskFailed();
        });
    job->start();
}

} // namespace Qiv

#include "moc_propagateremotedeleteencryptedrootfolder.cpp"
