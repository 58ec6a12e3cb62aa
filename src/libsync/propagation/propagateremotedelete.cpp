/*
 * Brings a local deletion to the server and then drops the journal records of what is gone.
 * start() picks one of three routes: a helper for encrypted items, a fresh listing for folders
 * that need a check, or a plain DELETE. The last two meet in forgetDeletedItem(), while the helper
 * route ends in slotEncryptedDeleteFinished(), which touches no records itself. _activeListing is
 * raised before each asynchronous step and lowered first thing in that step's callback, so a new
 * step must keep this pairing.
 */
#include "propagation/propagateremotedelete.h"

#include "config/logger.h"
#include "jobs/dav/deletejob.h"
#include "propagation/brivelpropagator.h"
#include "propagation/encrypted/propagateremotedeleteencrypted.h"
#include "propagation/encrypted/propagateremotedeleteencryptedrootfolder.h"
#include "propagation/folderdeletioncheck.h"
#include "propagation/replyerrors.h"
#include "syncjournaldb.h"
#include "utility.h"

#include <QLoggingCategory>

namespace Qiv {

Q_LOGGING_CATEGORY(lcPropagateRemoteDelete, "corvyn.sync.propagator.remotedelete", QtInfoMsg)

PropagateRemoteDelete::PropagateRemoteDelete(BrivelPropagator *propagator, const SyncFileItemPtr &item)
    : PropagateItemJob(propagator, item)
{
}

void PropagateRemoteDelete::start()
{
    qCInfo(lcPropagateRemoteDelete) << "Start propagate remote delete job for" << _item->_file;
    qCInfo(lcPermanentLog) << "delete" << _item->_file << QString::fromUtf8(_item->discoveryTrace());

    // An aborted run leaves without done(), so the item gets no status here.
    if (propagator()->abortRequested())
        return;

    // Items of encrypted folders leave the folder's metadata together with the server.
    if (!_item->encryptedFileName().isEmpty())
        _deleteEncryptedHelper = new PropagateRemoteDeleteEncrypted(propagator(), _item, this);
    else if (_item->isEncrypted())
        _deleteEncryptedHelper = new PropagateRemoteDeleteEncryptedRootFolder(propagator(), _item, this);
    // An item with an encrypted name takes the first helper even if it is an encrypted folder
    // itself; the second serves an encrypted folder whose own name is plain.
    if (_deleteEncryptedHelper) {
        connect(_deleteEncryptedHelper, &BasePropagateRemoteDeleteEncrypted::finished, this,
            &PropagateRemoteDelete::slotEncryptedDeleteFinished);
        // Counted before start(), so that a helper that finishes at once already finds the count
        // its slot removes.
        _activeListing.add();
        _deleteEncryptedHelper->start();
        return;
    }
    // The folder stays until the next run has taken the moved item for this client's.
    if (_item->isDirectory() && propagator()->hasMoveOfUnknownOutcomeBelow(recordedPath())) {
        qCInfo(lcPropagateRemoteDelete) << "Not deleting" << _item->_file
                                        << "in this run: an item moved out of it may still be recorded there";
        // The journal records are left alone, so the deletion is still to be done in the next run.
        done(SyncFileItem::SoftError, tr("The folder is deleted in the next sync, after a move out of it"),
            ErrorCategory::GenericError);
        return;
    }
    createDeleteJob(_item->_file);
}

void PropagateRemoteDelete::slotEncryptedDeleteFinished(bool success)
{
    _activeListing.remove();
    if (success) {
        done(SyncFileItem::Success, QString(), ErrorCategory::NoError);
        return;
    }
    // A helper can fail without any network error, and then there is no reply to classify: the
    // status stays NormalError. A 404 stays NormalError too; other network errors are classified
    // together with the item's HTTP code.
    const QNetworkReply::NetworkError error = _deleteEncryptedHelper->networkError();
    SyncFileItem::Status status = SyncFileItem::NormalError;
    if (error != QNetworkReply::NoError && error != QNetworkReply::ContentNotFoundError)
        status = classifyReplyError(error, _item->_httpErrorCode);
    done(status, _deleteEncryptedHelper->errorString(), errorCategoryFromNetworkError(error));
}

void PropagateRemoteDelete::createDeleteJob(const QString &fileName)
{
    QString remoteName = fileName;
    const Vfs *vfs = propagator()->syncOptions()._vfs.data();
    // Only a virtual file in suffix mode loses the suffix; a real file whose name happens to end
    // in it keeps its full name. With a suffix of four characters, a placeholder name of 13
    // characters becomes a remote name of 9.
    if (_item->_type == TirvoEnums::ItemTypeVirtualFile && vfs && vfs->mode() == Vfs::WithSuffix
        && remoteName.endsWith(vfs->fileSuffix()))
        remoteName.chop(vfs->fileSuffix().size()); // the server knows the placeholder by its name without the suffix

    const QString remotePath = propagator()->fullRemotePath(remoteName);
    if (_item->isDirectory() && folderDeletionNeedsCheck()) {
        // Its ETag from discovery went with this run's own changes below it: the folder goes only
        // while it holds nothing but what discovery saw and the run left there, under the ETag of
        // the listing that showed it so.
        checkFolder(remotePath);
        return;
    }
    // Files, and folders that need no check, go under the conditions taken from the item itself,
    // without another listing.
    sendDelete(remotePath, deletionConditions(_item->isDirectory()));
}

void PropagateRemoteDelete::checkFolder(const QString &remotePath)
{
    _check = new FolderDeletionCheck(propagator(), _item->_file, this);
    connect(_check, &FolderDeletionCheck::finished, this, [this, remotePath](FolderDeletionCheck::Outcome outcome) {
        // Lowered before the outcome is handled, because sendDelete() raises it again for its own
        // request and the other two outcomes start none.
        _activeListing.remove();
        if (outcome == FolderDeletionCheck::Outcome::AsRecorded)
            sendDelete(remotePath, _check->deletionConditions());
        else if (outcome == FolderDeletionCheck::Outcome::Gone)
            forgetDeletedItem(); // nothing is left to delete
        else
            doneKeepingFolder(*_check, outcome,
                tr("%1 changed on the server since it was deleted here and was not deleted there").arg(_item->_file));
    });
    _activeListing.add();
    _check->start();
}

// Both the direct route and the checked folder end up here; headers carries the conditions under
// which the server may delete. It is a copy, so the lock token added below stays with this one
// request.
void PropagateRemoteDelete::sendDelete(const QString &remotePath, QMap<QByteArray, QByteArray> headers)
{
    const bool wantsPermanentDeletion
        = _item->_synchronizationOptions == SyncFileItem::SynchronizationOptions::WantsPermanentDeletion;
    qCInfo(lcPropagateRemoteDelete) << "Deleting file, local" << _item->_file << "remote" << remotePath
                                    << "wantsPermanentDeletion" << wantsPermanentDeletion;
    if (_item->_locked == SyncFileItemEnums::LockStatus::LockedItem) {
        // The lock holder's token goes with the deletion, tagged with the URL this request goes to.
        const QUrl url = Utility::concatUrlPath(propagator()->account()->davUrl(), remotePath);
        headers.insert(QByteArrayLiteral("If"),
            '<' + url.toEncoded() + "> (<opaquelocktoken:" + _item->lockToken().toUtf8() + ">)");
    }

    _job = new DeleteJob(propagator()->account(), remotePath, headers, this);
    _job->setSkipTrashbin(wantsPermanentDeletion);
    connect(_job.data(), &DeleteJob::finishedSignal, this, &PropagateRemoteDelete::slotDeleteJobFinished);
    _activeListing.add();
    _job->start();
}

void PropagateRemoteDelete::abort(PropagatorJob::AbortType abortType)
{
    // The check and the DELETE follow one another, but the check object may outlive its result, so
    // both are told to stop.
    if (_check)
        _check->abort();
    abortRequest(_job, abortType);
}

void PropagateRemoteDelete::slotDeleteJobFinished()
{
    _activeListing.remove();
    QIV_ASSERT(_job);
    if (!_job)
        return;

    // A 404 is success: the item is gone from the server either way.
    if (acceptDeleteReply(*_job))
        forgetDeletedItem();
}

void PropagateRemoteDelete::forgetDeletedItem()
{
    // The records go before the commit and before success is reported, so a reported success has
    // its records removed. The second argument takes the records below a folder along; on failure
    // nothing is committed here.
    if (!deleteRecordOrFail(recordedPath(), _item->isDirectory()))
        return;

    propagator()->commitJournalFor(BrivelPropagator::JournalWrite::ChangedItem, QStringLiteral("Remote Remove"));
    done(SyncFileItem::Success, QString(), ErrorCategory::NoError);
}

} // namespace Qiv

#include "moc_propagateremotedelete.cpp"
