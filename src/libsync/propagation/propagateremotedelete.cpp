#include "propagation/propagateremotedelete.h"

#include "config/logger.h"
#include "jobs/dav/deletejob.h"
#include "propagation/brivelpropagator.h"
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
    qCInfo(lcPermanentLog) << "delete" << _item->_file << _item->_discoveryTrace;

    if (propagator()->_abortRequested)
        return;

    if (!_item->_encryptedFileName.isEmpty() || _item->isEncrypted()) {
        // Such an item is deleted together with the encrypted folder's metadata, never by a plain DELETE.
        done(SyncFileItem::NormalError,
            tr("Deleting items of end-to-end encrypted folders is not supported by this version of the client"),
            ErrorCategory::GenericError);
        return;
    }
    createDeleteJob(_item->_file);
}

void PropagateRemoteDelete::createDeleteJob(const QString &fileName)
{
    QString remoteName = fileName;
    const Vfs *vfs = propagator()->syncOptions()._vfs.data();
    if (_item->_type == TirvoEnums::ItemTypeVirtualFile && vfs && vfs->mode() == Vfs::WithSuffix
        && remoteName.endsWith(vfs->fileSuffix()))
        remoteName.chop(vfs->fileSuffix().size()); // the server knows the placeholder by its name without the suffix

    const bool wantsPermanentDeletion
        = _item->_synchronizationOptions == SyncFileItem::SynchronizationOptions::WantsPermanentDeletion;
    qCInfo(lcPropagateRemoteDelete) << "Deleting file, local" << _item->_file << "remote" << remoteName
                                    << "wantsPermanentDeletion" << wantsPermanentDeletion;

    const QString remotePath = propagator()->fullRemotePath(remoteName);
    QMap<QByteArray, QByteArray> headers;
    if (_item->_locked == SyncFileItemEnums::LockStatus::LockedItem) {
        // The lock holder's token goes with the deletion, tagged with the URL this request goes to.
        const QUrl url = Utility::concatUrlPath(propagator()->account()->davUrl(), remotePath);
        headers.insert(QByteArrayLiteral("If"),
            '<' + url.toEncoded() + "> (<opaquelocktoken:" + _item->_lockToken.toUtf8() + ">)");
    }

    _job = new DeleteJob(propagator()->account(), remotePath, headers, this);
    _job->setSkipTrashbin(wantsPermanentDeletion);
    connect(_job.data(), &DeleteJob::finishedSignal, this, &PropagateRemoteDelete::slotDeleteJobFinished);
    propagator()->_activeJobList.append(this);
    _job->start();
}

void PropagateRemoteDelete::abort(PropagatorJob::AbortType abortType)
{
    abortRequest(_job, abortType);
}

void PropagateRemoteDelete::slotDeleteJobFinished()
{
    propagator()->_activeJobList.removeOne(this);
    QIV_ASSERT(_job);
    if (!_job)
        return;

    // A 404 is success: the item is gone from the server either way.
    if (!acceptDeleteReply(*_job))
        return;

    if (!deleteRecordOrFail(_item->_originalFile, _item->isDirectory()))
        return;

    propagator()->_journal->commit(QStringLiteral("Remote Remove"));
    done(SyncFileItem::Success, QString(), ErrorCategory::NoError);
}

} // namespace Qiv
