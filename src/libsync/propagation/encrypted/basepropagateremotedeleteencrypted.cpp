/*
 * Steps for deleting an item of an end-to-end encrypted folder on the server: fetch the folder's
 * metadata, lock the folder, upload changed metadata, delete the item and unlock.
 * fetchMetadataForPath() creates the handler that supplies metadata, token and lock state, so it
 * has to come before the lock and upload calls. Failures ahead of the unlock go through
 * taskFailed(), which sets _isTaskFailed and, if the lock is held, unlocks with a rollback.
 * Without a lock the outcome goes straight to finish(), which emits finished at most once.
 */
#include "propagation/encrypted/basepropagateremotedeleteencrypted.h"

#include "e2ee/foldermetadata.h"
#include "jobs/dav/deletejob.h"
#include "propagation/brivelpropagator.h"
#include "syncjournaldb.h"
#include "utility.h"

#include <QLoggingCategory>

namespace Qiv {

Q_LOGGING_CATEGORY(ABSTRACT_PROPAGATE_REMOVE_ENCRYPTED, "corvyn.sync.propagator.remove.encrypted")

BasePropagateRemoteDeleteEncrypted::BasePropagateRemoteDeleteEncrypted(
    BrivelPropagator *propagator, const SyncFileItemPtr &item, QObject *parent)
    : QObject(parent)
    , _propagator(propagator)
    , _item(item)
{
}

// Keeps the first error, so that follow-up failures do not hide the cause; NoError stands for
// nothing stored yet.
void BasePropagateRemoteDeleteEncrypted::storeFirstError(QNetworkReply::NetworkError error)
{
    if (_networkError == QNetworkReply::NoError)
        _networkError = error;
}

void BasePropagateRemoteDeleteEncrypted::storeFirstErrorString(const QString &errorString)
{
    if (_errorString.isEmpty())
        _errorString = errorString;
}

QSharedPointer<FolderMetadata> BasePropagateRemoteDeleteEncrypted::folderMetadata() const
{
    const auto metadata = _encryptedFolderMetadataHandler ? _encryptedFolderMetadataHandler->folderMetadata() : nullptr;
    if (!metadata)
        qCWarning(ABSTRACT_PROPAGATE_REMOVE_ENCRYPTED) << "Metadata is null!";
    return metadata;
}

QByteArray BasePropagateRemoteDeleteEncrypted::folderToken() const
{
    return _encryptedFolderMetadataHandler ? _encryptedFolderMetadataHandler->folderToken() : QByteArray();
}

bool BasePropagateRemoteDeleteEncrypted::holdsLock() const
{
    return _encryptedFolderMetadataHandler && _encryptedFolderMetadataHandler->isFolderLocked();
}

void BasePropagateRemoteDeleteEncrypted::fetchMetadataForPath(const QString &path)
{
    qCDebug(ABSTRACT_PROPAGATE_REMOVE_ENCRYPTED) << "Folder is encrypted, let's fetch its metadata.";
    SyncJournalFileRecord rootRecord;
    // Without a valid root record no new handler is made, but an earlier one stays in place, and
    // taskFailed() unlocks it if it holds the lock.
    if (!_propagator->journal()->getRootE2eFolderRecord(Utility::noLeadingSlashPath(path), &rootRecord)
        || !rootRecord.isValid()) {
        taskFailed();
        return;
    }
    // The pointer is about to be overwritten, so the previous handler has to be given up for
    // disposal first; token, metadata and lock state come from the new one afterwards.
    EncryptedFolderMetadataHandler::discardLater(_encryptedFolderMetadataHandler);
    _encryptedFolderMetadataHandler
        = new EncryptedFolderMetadataHandler(_propagator->account(), _propagator->fullRemotePath(path),
            _propagator->remotePath(), _propagator->journal(), QString::fromUtf8(rootRecord._path), this);
    connect(_encryptedFolderMetadataHandler, &EncryptedFolderMetadataHandler::fetchFinished, this,
        &BasePropagateRemoteDeleteEncrypted::slotFetchMetadataJobFinished);
    connect(_encryptedFolderMetadataHandler, &EncryptedFolderMetadataHandler::uploadFinished, this,
        &BasePropagateRemoteDeleteEncrypted::slotUpdateMetadataJobFinished);
    _encryptedFolderMetadataHandler->fetchMetadata(EncryptedFolderMetadataHandler::FetchMode::NonEmptyMetadata);
}

DeleteJob *BasePropagateRemoteDeleteEncrypted::startDelete(const QString &path, const QByteArray &token)
{
    // Both settings must be in place before start(). The job is returned already started, so the
    // caller has to connect to finishedSignal at once, before control goes back to the event loop.
    auto job = new DeleteJob(_propagator->account(), _propagator->fullRemotePath(path), {}, this);
    job->setSkipTrashbin(true);
    job->setFolderToken(token);
    job->start();
    return job;
}

void BasePropagateRemoteDeleteEncrypted::deleteRemoteItem(const QString &path)
{
    qCInfo(ABSTRACT_PROPAGATE_REMOVE_ENCRYPTED) << "Deleting nested encrypted item" << path;
    // Without a name there is no item to address, so the task fails before a DELETE is sent.
    if (Utility::noLeadingSlashPath(path).isEmpty() || path == u"/") {
        storeFirstErrorString(tr("The item has no name on the server."));
        taskFailed();
        return;
    }
    const auto metadata = _encryptedFolderMetadataHandler ? _encryptedFolderMetadataHandler->folderMetadata() : nullptr;
    // The token goes along only while the lock is held and the metadata is valid; otherwise it is
    // empty. The handler is read directly above because folderMetadata() would log a warning when
    // there is no metadata.
    const QByteArray token = holdsLock() && metadata && metadata->isValid() ? folderToken() : QByteArray();
    DeleteJob *job = startDelete(path, token);
    connect(job, &DeleteJob::finishedSignal, this, &BasePropagateRemoteDeleteEncrypted::slotDeleteRemoteItemFinished);
}

bool BasePropagateRemoteDeleteEncrypted::deleteConfirmed(const DeleteJob &job)
{
    const QNetworkReply::NetworkError error = job.reply()->error();
    const int status = job.reply()->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    // Stored ahead of the checks, so the item carries the request id and time of a failed delete
    // too.
    _item->setResponseTimeStamp(job.responseTimestamp());
    _item->setRequestId(job.requestId());
    // Qt reports 404 as ContentNotFoundError, which is let through because an item already gone
    // counts as deleted. A 403 stops here.
    if (error != QNetworkReply::NoError && error != QNetworkReply::ContentNotFoundError) {
        storeFirstErrorString(job.errorString());
        storeFirstError(error);
        return false;
    }
    // A success status sets no network error, so a 200 passes the test above and is refused here,
    // with _networkError left as it was.
    if (status != 204 && status != 404) {
        storeFirstErrorString(tr("Wrong HTTP code returned by server. Expected 204, but received \"%1 %2\".")
                                  .arg(status)
                                  .arg(job.reply()->attribute(QNetworkRequest::HttpReasonPhraseAttribute).toString()));
        return false;
    }
    return true;
}

void BasePropagateRemoteDeleteEncrypted::slotDeleteRemoteItemFinished()
{
    auto job = qobject_cast<DeleteJob *>(sender());
    if (!job) {
        qCCritical(ABSTRACT_PROPAGATE_REMOVE_ENCRYPTED) << "Sender is not a DeleteJob instance.";
        taskFailed();
        return;
    }
    _item->_httpErrorCode = job->reply()->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    if (!deleteConfirmed(*job)) {
        taskFailed();
        return;
    }
    forgetItem();
    unlockFolder(EncryptedFolderMetadataHandler::UnlockFolderWithResult::Success);
}

void BasePropagateRemoteDeleteEncrypted::forgetItem()
{
    if (!_propagator->journal()->deleteFileRecord(_item->_originalFile, _item->isDirectory()))
        qCWarning(ABSTRACT_PROPAGATE_REMOVE_ENCRYPTED)
            << "Failed to delete file record from local DB" << _item->_originalFile;
    _propagator->commitJournalFor(BrivelPropagator::JournalWrite::ChangedItem, QStringLiteral("Remote Remove"));
}

void BasePropagateRemoteDeleteEncrypted::uploadMetadata(EncryptedFolderMetadataHandler::UploadMode uploadMode)
{
    _encryptedFolderMetadataHandler->uploadMetadata(uploadMode);
}

void BasePropagateRemoteDeleteEncrypted::commitMetadata()
{
    // Set before the unlock begins, so that the flag already holds while the unlock runs;
    // slotFolderUnLockFinished() clears it whatever the status.
    _committingMetadata = true;
    unlockFolder(EncryptedFolderMetadataHandler::UnlockFolderWithResult::Success);
}

void BasePropagateRemoteDeleteEncrypted::lockForDeletion()
{
    // UniqueConnection keeps a repeated call on the same handler from running the slot twice for
    // one lock.
    connect(_encryptedFolderMetadataHandler, &EncryptedFolderMetadataHandler::lockedAndVerified, this,
        &BasePropagateRemoteDeleteEncrypted::slotLockedForDeletion, Qt::UniqueConnection);
    _encryptedFolderMetadataHandler->lockAndVerify();
}

void BasePropagateRemoteDeleteEncrypted::unlockFolder(EncryptedFolderMetadataHandler::UnlockFolderWithResult result)
{
    if (!_encryptedFolderMetadataHandler) {
        qCWarning(ABSTRACT_PROPAGATE_REMOVE_ENCRYPTED) << "Null _encryptedFolderMetadataHandler";
        finish(!_isTaskFailed);
        return;
    }
    // With no lock to release, the outcome is reported at once. It follows _isTaskFailed and not
    // the result argument, so a Success passed after a failure still ends as failed.
    if (!holdsLock()) {
        finish(!_isTaskFailed);
        return;
    }
    qCDebug(ABSTRACT_PROPAGATE_REMOVE_ENCRYPTED) << "Unlocking folder" << _encryptedFolderMetadataHandler->folderId();
    connect(_encryptedFolderMetadataHandler, &EncryptedFolderMetadataHandler::folderUnlocked, this,
        &BasePropagateRemoteDeleteEncrypted::slotFolderUnLockFinished, Qt::UniqueConnection);
    // A delete that failed after the metadata was stored must not leave the metadata without an
    // entry whose item is still there: that item could no longer be found, and its local copy
    // would be taken for deleted on the server.
    _encryptedFolderMetadataHandler->unlockFolder(result,
        result == EncryptedFolderMetadataHandler::UnlockFolderWithResult::Failure
            ? EncryptedFolderMetadataHandler::RollBack::MetadataChanges
            : EncryptedFolderMetadataHandler::RollBack::Nothing);
}

void BasePropagateRemoteDeleteEncrypted::slotFolderUnLockFinished(const QByteArray &folderId, int statusCode)
{
    _committingMetadata = false;
    if (statusCode == 200) {
        qCDebug(ABSTRACT_PROPAGATE_REMOVE_ENCRYPTED) << "Folder id" << folderId << "successfully unlocked";
        return;
    }
    // Replaces the delete's own status: a delete answered with 204 and an unlock answered with 500
    // leave 500 on the item and mark the task as failed.
    _item->_httpErrorCode = statusCode;
    _errorString = tr("\"%1 Failed to unlock encrypted folder %2\".").arg(statusCode).arg(QString::fromUtf8(folderId));
    _item->setErrorString(_errorString);
    _isTaskFailed = true;
    qCWarning(ABSTRACT_PROPAGATE_REMOVE_ENCRYPTED) << "Task failed for job" << sender();
}

void BasePropagateRemoteDeleteEncrypted::taskFailed()
{
    qCWarning(ABSTRACT_PROPAGATE_REMOVE_ENCRYPTED) << "Task failed for job" << sender();
    _isTaskFailed = true;
    // With the lock held, the folder is unlocked first and its metadata changes are rolled back;
    // finish(false) is called directly only when there is no lock.
    if (holdsLock()) {
        unlockFolder(EncryptedFolderMetadataHandler::UnlockFolderWithResult::Failure);
        return;
    }
    finish(false);
}

void BasePropagateRemoteDeleteEncrypted::finish(bool success)
{
    // Several paths lead here, for instance a failure followed by unlockFolder() without a lock;
    // the first outcome counts and later ones are dropped.
    if (_finished)
        return;
    _finished = true;
    Q_EMIT finished(success);
}

} // namespace Qiv

#include "moc_basepropagateremotedeleteencrypted.cpp"
