/*
 * Takes one item's entry out of its encrypted parent folder's metadata, then deletes its content
 * from the server. start() fetches the metadata, the changed version is uploaded with the lock
 * kept, and commitMetadata() leads to slotFolderUnLockFinished(). After a committed unlock the
 * item is forgotten and a second lock is requested, under which slotLockedForDeletion() sends the
 * DELETE. A failed metadata update fails the task, whereas a failed second lock or DELETE is only
 * logged, because the entry is already gone by then.
 */
#include "propagation/encrypted/propagateremotedeleteencrypted.h"

#include "e2ee/foldermetadata.h"
#include "jobs/dav/deletejob.h"
#include "propagation/brivelpropagator.h"

#include <QFileInfo>
#include <QLoggingCategory>

namespace Qiv {

namespace {
/// The single-item delete logs under its base's category.
const QLoggingCategory &PROPAGATE_REMOVE_ENCRYPTED()
{
    return ABSTRACT_PROPAGATE_REMOVE_ENCRYPTED();
}
} // namespace

PropagateRemoteDeleteEncrypted::PropagateRemoteDeleteEncrypted(
    BrivelPropagator *propagator, const SyncFileItemPtr &item, QObject *parent)
    : BasePropagateRemoteDeleteEncrypted(propagator, item, parent)
{
}

void PropagateRemoteDeleteEncrypted::start()
{
    const qsizetype slash = _item->encryptedFileName().lastIndexOf(QLatin1Char('/'));
    // For "ab/cd" the slash is at 2 and "ab" is the folder to fetch. "cd" gives -1, "/cd" gives 0
    // and "ab/" gives 2, its last index, so all three are refused.
    if (slash <= 0 || slash == _item->encryptedFileName().size() - 1) {
        // Without a parent folder and a name of its own, the path names no item inside a folder.
        storeFirstErrorString(tr("The item has no name on the server."));
        taskFailed();
        return;
    }
    fetchMetadataForPath(_item->encryptedFileName().left(slash));
}

void PropagateRemoteDeleteEncrypted::slotFetchMetadataJobFinished(int statusCode, const QString &message)
{
    Q_UNUSED(message)
    if (statusCode == 404) {
        qCDebug(PROPAGATE_REMOVE_ENCRYPTED) << "Metadata not found, but let's proceed with removing the file anyway.";
        deleteRemoteItem(_item->encryptedFileName());
        return;
    }
    const auto metadata = folderMetadata();
    // Statuses other than 404 have no branch of their own: the fetch counts as failed when it left
    // no valid metadata.
    if (!metadata || !metadata->isValid()) {
        taskFailed();
        return;
    }
    qCDebug(PROPAGATE_REMOVE_ENCRYPTED) << "Metadata Received, preparing it for removal of the file";
    // The entry is removed by the plain file name, while the DELETE uses the encrypted path. When
    // the removal returns false, the upload, the commit and the second lock are skipped and the
    // content is deleted directly.
    const QString fileName = QFileInfo(_propagator->fullLocalPath(_item->_file)).fileName();
    if (metadata->removeEncryptedFile(fileName)) {
        qCDebug(PROPAGATE_REMOVE_ENCRYPTED) << "Metadata updated, sending to the server.";
        uploadMetadata(EncryptedFolderMetadataHandler::UploadMode::KeepLock);
        return;
    }
    deleteRemoteItem(_item->encryptedFileName());
}

void PropagateRemoteDeleteEncrypted::slotUpdateMetadataJobFinished(int statusCode, const QString &message)
{
    if (statusCode != 200) {
        // The item stays listed in the metadata: deleting it now would leave an entry without a file.
        qCWarning(PROPAGATE_REMOVE_ENCRYPTED) << "Update metadata error for folder" << statusCode << message;
        storeFirstErrorString(message);
        taskFailed();
        return;
    }
    commitMetadata();
}

void PropagateRemoteDeleteEncrypted::slotFolderUnLockFinished(const QByteArray &folderId, int statusCode)
{
    // Read before the base handler runs, so that nothing the handler does to the committing state
    // can change the answer.
    const bool committed = isCommittingMetadata() && statusCode == 200;
    BasePropagateRemoteDeleteEncrypted::slotFolderUnLockFinished(folderId, statusCode);
    if (committed) {
        forgetItem();
        lockForDeletion();
        return;
    }
    // Reached after a failure as well as after the final unlock, so the result comes from
    // _isTaskFailed.
    finish(!_isTaskFailed);
}

void PropagateRemoteDeleteEncrypted::slotLockedForDeletion(int code)
{
    if (code != 200) {
        qCWarning(PROPAGATE_REMOVE_ENCRYPTED)
            << "Could not lock the folder of" << _item->_file << "to delete its content:" << code;
        // A lock that is still held must be released first, and that unlock then leads to
        // finish(). Without one no unlock would follow, so the task ends here.
        if (holdsLock())
            unlockFolder(EncryptedFolderMetadataHandler::UnlockFolderWithResult::Success);
        else
            finish(!_isTaskFailed);
        return;
    }
    DeleteJob *job = startDelete(_item->encryptedFileName(), folderToken());
    connect(job, &DeleteJob::finishedSignal, this, [this, job] {
        // A reply without an HTTP status gives 0 and is logged like a refusal. 404 means the
        // content is already gone. The unlock follows in either case, or the folder would stay
        // locked.
        const int status = job->reply()->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        if (status != 204 && status != 404)
            qCWarning(PROPAGATE_REMOVE_ENCRYPTED)
                << "The content of" << _item->_file << "stays on the server without an entry:" << status;
        unlockFolder(EncryptedFolderMetadataHandler::UnlockFolderWithResult::Success);
    });
}

} // namespace Qiv

#include "moc_propagateremotedeleteencrypted.cpp"
