/*
 * Runs a growing list of jobs as if it were one job. Work passes from _pendingItems through
 * _pendingJobs into _startedJobs, and a scheduling call returns as soon as one job reports that it
 * started something. The start order is the key that ties _startedJobs to _startedJobsToAsk and
 * _waitingJobs. A job with nothing to start leaves the set of jobs to ask and returns to it
 * through wakeUpStartedJob(). A finished job leaves all three containers, and the last one to go,
 * with nothing pending, triggers finalize().
 */
#include "propagation/propagatorcompositejob.h"

#include "asserts.h"
#include "propagation/brivelpropagator.h"
#include "propagation/propagatedirectory.h"
#include "propagation/propagateignorejob.h"

#include <QLoggingCategory>
#include <algorithm>

namespace Qiv {

PropagatorCompositeJob::PropagatorCompositeJob(BrivelPropagator *propagator, PropagatorJob *owner)
    : PropagatorJob(propagator)
    , _owner(owner)
{
}

void PropagatorCompositeJob::appendJob(PropagatorJob *job)
{
    job->_parentComposite = this;
    _pendingJobs.append(job);
    // Before the first scheduling no wake-up is needed, since that call looks at the pending jobs
    // anyway.
    if (_state == Running)
        wakeUpOwner();
}

bool PropagatorCompositeJob::scheduleSelfOrChild()
{
    if (_state == Finished)
        return false;
    if (_state == NotYetStarted)
        _state = Running;

    // The started jobs that may have more to start, in start order, up to the first one that must
    // finish before anything after it starts.
    while (!_startedJobsToAsk.empty()) {
        const quint64 order = *_startedJobsToAsk.begin();
        // With job 3 waiting and jobs 1, 3 and 5 to ask, 1 and 3 are asked and 5 stays in the set.
        // The comparison leaves out equality so that the blocking job can still start its own
        // children.
        if (!_waitingJobs.empty() && order > *_waitingJobs.begin())
            break;
        PropagatorJob *job = _startedJobs.at(order);
        QIV_ASSERT(job->_state == Running);
        if (askStartedJob(order, job))
            return true;
    }
    if (!_waitingJobs.empty())
        return false;

    // Stops at the first item that yields a job; items for which createJob() returns null are
    // dropped on the way.
    while (_pendingJobs.isEmpty() && !_pendingItems.isEmpty()) {
        const SyncFileItemPtr item = _pendingItems.takeFirst();
        PropagateItemJob *job = propagator()->createJob(item);
        if (!job) {
            qCWarning(lcDirectory) << "Useless task found for file" << item->destination() << "instruction"
                                   << item->_instruction;
            continue;
        }
        appendJob(job);
    }

    if (!_pendingJobs.isEmpty()) {
        PropagatorJob *job = _pendingJobs.takeFirst();
        const quint64 order = _nextStartOrder++;
        // The order and both entries are set before the job runs: it may finish inside the call,
        // and slotSubJobFinished() finds it by this order.
        job->_startOrder = order;
        _startedJobs.emplace(order, job);
        _startedJobsToAsk.insert(order);
        if (possiblyRunNextJob(job))
            return true;
        noteNothingToStart(order);
        return false;
    }

    if (_startedJobs.empty()) {
        // Parent composites may be walking their lists right now: finish from the event loop.
        QMetaObject::invokeMethod(this, &PropagatorCompositeJob::finalize, Qt::QueuedConnection);
    }
    return false;
}

bool PropagatorCompositeJob::possiblyRunNextJob(PropagatorJob *next)
{
    // Connected before the job is scheduled, or a finish inside that call would be missed.
    if (next->_state == NotYetStarted)
        connect(next, &PropagatorJob::finished, this, &PropagatorCompositeJob::slotSubJobFinished);
    return next->scheduleSelfOrChild();
}

bool PropagatorCompositeJob::askStartedJob(quint64 order, PropagatorJob *job)
{
    if (job->scheduleSelfOrChild())
        return true;
    noteNothingToStart(order);
    return false;
}

void PropagatorCompositeJob::noteNothingToStart(quint64 order)
{
    _startedJobsToAsk.erase(order);
    // The job may have finished inside the call.
    const auto started = _startedJobs.find(order);
    // A job that still blocks others, such as a moving folder, holds back all later ones until it
    // finishes or answers FullParallelism when asked again.
    if (started != _startedJobs.end() && started->second->parallelism() != FullParallelism)
        _waitingJobs.insert(order);
    else
        _waitingJobs.erase(order);
}

void PropagatorCompositeJob::wakeUpStartedJob(PropagatorJob *job)
{
    // The pointer is compared as well, because a job that is still pending has no order from this
    // list yet and its value could match that of a started job.
    const auto started = _startedJobs.find(job->_startOrder);
    if (started == _startedJobs.end() || started->second != job)
        return;
    _startedJobsToAsk.insert(job->_startOrder);
    wakeUpOwner();
}

void PropagatorCompositeJob::wakeUpOwner()
{
    if (_owner)
        _owner->wakeUp();
}

void PropagatorCompositeJob::forgetStartedJob(PropagatorJob *job)
{
    const auto started = _startedJobs.find(job->_startOrder);
    if (started == _startedJobs.end() || started->second != job)
        return;
    // The two sets may hold only orders found in _startedJobs, since scheduleSelfOrChild() and
    // parallelism() look them up with at(), which throws on a missing key.
    _startedJobs.erase(started);
    _startedJobsToAsk.erase(job->_startOrder);
    _waitingJobs.erase(job->_startOrder);
}

void PropagatorCompositeJob::slotSubJobFinished(SyncFileItem::Status status)
{
    auto *subJob = qobject_cast<PropagatorJob *>(sender());
    QIV_ASSERT(subJob);

    if (subJob && !(_hasNameClashChild && _hasInvalidNameChild)) {
        SyncFileItemPtr childItem;
        if (auto *folderJob = qobject_cast<PropagateDirectory *>(subJob))
            childItem = folderJob->_item;
        else if (auto *ignoreJob = qobject_cast<PropagateIgnoreJob *>(subJob))
            childItem = ignoreJob->_item;
        if (childItem) {
            // The child's own flag counts as well as its status, so a clash deeper down is passed
            // up too.
            if (childItem->_status == SyncFileItem::FileNameClash || childItem->_hasNameClashChild)
                _hasNameClashChild = true;
            if (childItem->_status == SyncFileItem::FileNameInvalid || childItem->_hasInvalidNameChild)
                _hasInvalidNameChild = true;
        }
    }

    if (subJob) {
        // The job is the sender of the signal being handled, so it is deleted later from the event
        // loop.
        subJob->deleteLater();
        forgetStartedJob(subJob);
    }

    switch (status) {
    case SyncFileItem::FatalError:
    case SyncFileItem::NormalError:
    case SyncFileItem::SoftError:
    case SyncFileItem::DetailError:
    case SyncFileItem::BlacklistedError:
        // NormalError followed by SoftError leaves SoftError; a Conflict leaves the value as it
        // was.
        _subJobError = status;
        break;
    default:
        break;
    }

    if (_pendingJobs.isEmpty() && _pendingItems.isEmpty() && _startedJobs.empty()) {
        finalize();
    } else {
        // The owner is marked first, so that the scheduling step requested next finds its way back
        // to this list.
        wakeUpOwner();
        propagator()->scheduleNextJob();
    }
}

void PropagatorCompositeJob::finalize()
{
    // Several calls can be queued when scheduling finds the list empty more than once; only the
    // first emits finished.
    if (_state == Finished)
        return;
    _state = Finished;
    emit finished(_subJobError == SyncFileItem::NoStatus ? SyncFileItem::Success : _subJobError);
}

PropagatorJob::JobParallelism PropagatorCompositeJob::parallelism() const
{
    // A started job that was not asked since it last answered FullParallelism still answers so.
    const auto waits = [this](quint64 order) { return _startedJobs.at(order)->parallelism() != FullParallelism; };
    // The remembered answers may be out of date, so the listed jobs are asked for their
    // parallelism anew.
    if (std::any_of(_waitingJobs.begin(), _waitingJobs.end(), waits)
        || std::any_of(_startedJobsToAsk.begin(), _startedJobsToAsk.end(), waits))
        return WaitForFinished;
    return FullParallelism;
}

qint64 PropagatorCompositeJob::committedDiskSpace() const
{
    // Pending jobs and items claim no space until they start.
    qint64 needed = 0;
    for (const auto &[order, job] : _startedJobs)
        needed += job->committedDiskSpace();
    return needed;
}

void PropagatorCompositeJob::abort(AbortType abortType)
{
    // The confirmation is sent inside the call, so the caller must connect to abortFinished
    // beforehand.
    if (_startedJobs.empty()) {
        if (abortType == Asynchronous)
            emit abortFinished();
        return;
    }
    // The full count is set before the first abort: with three jobs, one that confirms at once
    // brings it to 2, and only the third confirmation emits the signal.
    _pendingAborts = qint64(_startedJobs.size());
    // A synchronous abort may finish jobs, and so change the list, while it is walked.
    QList<PropagatorJob *> jobs;
    jobs.reserve(qsizetype(_startedJobs.size()));
    for (const auto &[order, job] : _startedJobs)
        jobs.append(job);
    for (PropagatorJob *job : std::as_const(jobs)) {
        if (abortType == Asynchronous)
            connect(job, &PropagatorJob::abortFinished, this, &PropagatorCompositeJob::slotSubJobAbortFinished);
        job->abort(abortType);
    }
}

void PropagatorCompositeJob::slotSubJobAbortFinished()
{
    if (--_pendingAborts == 0)
        emit abortFinished();
}

} // namespace Qiv

#include "moc_propagatorcompositejob.cpp"
