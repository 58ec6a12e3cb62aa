/*
 * Feeds the queued files of one encrypted folder into a shared upload batch: a call of
 * scheduleSelfOrChild() starts at most one upload, and only while the batch has room. Finished
 * uploads and the batch's own signals make the propagator schedule again or test for the end. The
 * end needs an empty queue and no running upload, and the batch must be idle too unless the run
 * was aborted.
 */
#include "propagation/encrypted/encrypteduploadbatchjob.h"

#include "propagation/brivelpropagator.h"
#include "propagation/transfer/propagateupload.h"

namespace Qiv {

EncryptedUploadBatchJob::EncryptedUploadBatchJob(BrivelPropagator *propagator)
    : PropagatorJob(propagator)
    , _batch(propagator, true)
{
    connect(&_batch, &EncryptedUploadBatch::idle, this, &EncryptedUploadBatchJob::finishWhenDone);
    connect(&_batch, &EncryptedUploadBatch::roomMade, this, [this] {
        wakeUp();
        this->propagator()->scheduleNextJob();
    });
}

void EncryptedUploadBatchJob::addItem(const SyncFileItemPtr &item)
{
    _items.push_back(item);
}

qint64 EncryptedUploadBatchJob::committedDiskSpace() const
{
    qint64 needed = 0;
    for (const PropagatorJob *job : _runningJobs)
        needed += job->committedDiskSpace();
    return needed;
}

bool EncryptedUploadBatchJob::scheduleSelfOrChild()
{
    if (_state == Finished || _finishing)
        return false;
    _state = Running;
    while (!_items.empty() && _batch.hasRoom()) {
        const SyncFileItemPtr item = _items.front();
        _items.pop_front();
        auto *job = qobject_cast<PropagateUploadFileCommon *>(propagator()->createJob(item));
        if (!job)
            continue;
        // The batch has to be set before the job starts, or the job would not know what to join.
        job->setEncryptedUploadBatch(&_batch);
        _runningJobs.append(job);
        connect(job, &PropagatorJob::finished, this, &EncryptedUploadBatchJob::slotUploadFinished);
        // The job joins its batch within its start.
        job->scheduleSelfOrChild();
        // Closing after the start lets the last file still join, and spares the batch waiting out
        // its window for more.
        if (_items.empty())
            _batch.closeAdmission();
        return true;
    }
    if (_items.empty()) {
        _batch.closeAdmission();
        finishWhenDone();
    }
    return false;
}

void EncryptedUploadBatchJob::slotUploadFinished(SyncFileItem::Status status)
{
    auto *job = qobject_cast<PropagatorJob *>(sender());
    _runningJobs.removeOne(job);
    if (job)
        job->deleteLater();
    // A later failure replaces an earlier one, and a success does not clear it.
    if (status != SyncFileItem::Success && status != SyncFileItem::Conflict && status != SyncFileItem::Restoration
        && status != SyncFileItem::NoStatus)
        _error = status;
    // Room in the batches for more files, or the end.
    wakeUp();
    propagator()->scheduleNextJob();
    finishWhenDone();
}

void EncryptedUploadBatchJob::finishWhenDone()
{
    // An aborted run does not wait for the batches: a lock they hold is released by the next run.
    if (_state != Running || _finishing || !_items.empty() || !_runningJobs.isEmpty()
        || (!_aborted && !_batch.isIdle()))
        return;
    // Set before the call is queued, so that a second trigger, such as idle() after the last
    // upload ended, cannot send finished twice.
    _finishing = true;
    // The composites above may be walking their lists right now: finished comes from the event loop.
    QMetaObject::invokeMethod(
        this,
        [this] {
            _state = Finished;
            Q_EMIT finished(_error == SyncFileItem::NoStatus ? SyncFileItem::Success : _error);
        },
        Qt::QueuedConnection);
}

void EncryptedUploadBatchJob::abort(AbortType abortType)
{
    _aborted = true;
    _items.clear();
    // The loop walks a copy, since a job that ends while it is aborted is taken out of
    // _runningJobs by slotUploadFinished().
    const QList<PropagatorJob *> jobs = _runningJobs;
    for (PropagatorJob *job : jobs)
        job->abort(Synchronous);
    if (abortType == Asynchronous)
        Q_EMIT abortFinished();
    finishWhenDone();
}

} // namespace Qiv

#include "moc_encrypteduploadbatchjob.cpp"
