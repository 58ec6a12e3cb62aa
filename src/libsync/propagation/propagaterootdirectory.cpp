/*
 * Runs a sync run's job tree in two stages: the ordinary sub-jobs first, then the folder deletions
 * collected in a separate composite. Uploads that were put off go in between, as one bulk job
 * appended to the sub-jobs, so the deletions wait for them too. An error from the first stage is
 * remembered and reported at the end, while a fatal error ends the run without the deletions.
 * State moves to Finished once, and that guards the finished signal against a second emission.
 */
#include "propagation/propagaterootdirectory.h"

#include "propagation/brivelpropagator.h"

#include <QLoggingCategory>
#include <algorithm>

namespace Qiv {

Q_LOGGING_CATEGORY(lcRootDirectory, "corvyn.sync.propagator.root.directory", QtInfoMsg)

PropagateRootDirectory::PropagateRootDirectory(BrivelPropagator *propagator)
    : PropagateDirectory(propagator, SyncFileItemPtr::create())
    , _dirDeletionJobs(propagator, this)
{
    // Without a fatal error, the end of the deletions is what ends this job; the end of the
    // sub-jobs only leads on to the next stage.
    connect(&_dirDeletionJobs, &PropagatorJob::finished, this, &PropagateRootDirectory::slotDirDeletionJobsFinished);
}

qint64 PropagateRootDirectory::committedDiskSpace() const
{
    return _subJobs.committedDiskSpace() + _dirDeletionJobs.committedDiskSpace();
}

bool PropagateRootDirectory::scheduleSelfOrChild()
{
    if (_state == Finished) {
        qCDebug(lcRootDirectory) << "root folder fully propagated";
        return false;
    }

    // The base class gets its turn first, so this call may already have started something when the
    // checks below run.
    if (PropagateDirectory::scheduleSelfOrChild() && propagator()->_delayedUploads.empty()) {
        qCDebug(lcRootDirectory) << "root folder has more jobs to do";
        return true;
    }
    if (_subJobs._state != Finished) {
        qCDebug(lcRootDirectory) << "root folder has running jobs to do";
        return false;
    }
    if (!propagator()->_delayedUploads.empty()) {
        qCDebug(lcRootDirectory) << "root folder has more delayed jobs to do";
        return scheduleDelayedJobs();
    }
    qCDebug(lcRootDirectory) << "schedule folder deletions step";
    // Done on each pass that gets here, when the sub-jobs have finished and have had their chance
    // to add to the list of folders.
    dropJobsBelowFoldersNotPropagated();
    return _dirDeletionJobs.scheduleSelfOrChild();
}

void PropagateRootDirectory::dropJobsBelowFoldersNotPropagated()
{
    const QStringList &folders = propagator()->_foldersNotPropagated;
    if (folders.isEmpty())
        return;
    _dirDeletionJobs._pendingJobs.removeIf([&folders](PropagatorJob *job) {
        const auto *folderJob = qobject_cast<PropagateDirectory *>(job);
        const auto *itemJob = qobject_cast<PropagateItemJob *>(job);
        const SyncFileItemPtr item = folderJob ? folderJob->_item : itemJob ? itemJob->_item : SyncFileItemPtr();
        if (!item)
            return false;
        const QString destination = item->destination();
        // A plain prefix match: an entry "a/" covers "a/b" but not "ab" or the folder "a" itself,
        // whereas an entry "a" would cover all three.
        const bool below = std::any_of(folders.cbegin(), folders.cend(),
            [&destination](const QString &folder) { return destination.startsWith(folder); });
        if (!below)
            return false;
        qCInfo(lcRootDirectory) << "not propagated, the folder above it could not be:" << destination
                                << item->_instruction;
        // The job leaves the pending list without ever emitting finished, and its deletion waits
        // for the event loop.
        job->deleteLater();
        return true;
    });
}

bool PropagateRootDirectory::scheduleDelayedJobs()
{
    BrivelPropagator *owner = propagator();
    owner->setScheduleDelayedTasks(true);
    // The bulk job takes the list before it is cleared; the other way round it would get no
    // uploads.
    _subJobs.appendJob(owner->createBulkUploadJob(owner->_delayedUploads));
    owner->clearDelayedTasks();
    // Reopens the composite, which had finished: until it finishes again, scheduleSelfOrChild()
    // does not get to the deletions.
    _subJobs._state = Running;
    return _subJobs.scheduleSelfOrChild();
}

void PropagateRootDirectory::slotSubJobsFinished(SyncFileItem::Status status)
{
    if (!propagator()->_delayedUploads.empty()) {
        scheduleDelayedJobs();
        return;
    }

    if (status == SyncFileItem::FatalError) {
        // The folder deletions do not run after a fatal error.
        if (_state != Finished) {
            abort(Synchronous);
            _state = Finished;
            qCInfo(lcRootDirectory) << "PropagateRootDirectory::slotSubJobsFinished"
                                    << "emit finished" << status;
            emit finished(status);
        }
        return;
    }

    if (_errorStatus == SyncFileItem::NoStatus) {
        switch (status) {
        case SyncFileItem::NormalError:
        case SyncFileItem::SoftError:
        case SyncFileItem::Conflict:
        case SyncFileItem::FileLocked:
        case SyncFileItem::FileNameInvalid:
        case SyncFileItem::FileNameInvalidOnServer:
        case SyncFileItem::FileNameClash:
        case SyncFileItem::DetailError:
        case SyncFileItem::BlacklistedError:
            // Only the first error is kept, so a SoftError after a NormalError changes nothing.
            _errorStatus = status;
            break;
        default:
            break;
        }
    }
    // The next scheduling pass finds the sub-jobs finished and goes on to the deletions.
    propagator()->scheduleNextJob();
}

void PropagateRootDirectory::slotDirDeletionJobsFinished(SyncFileItem::Status status)
{
    if (_state == Finished)
        return;
    _state = Finished;
    // A remembered error replaces only a Success: NormalError before and Success now gives
    // NormalError, but a SoftError from the deletions is reported as it is.
    emit finished(status == SyncFileItem::Success && _errorStatus != SyncFileItem::NoStatus ? _errorStatus : status);
}

void PropagateRootDirectory::appendDirDeletionJob(PropagatorJob *job)
{
    if (auto *folderJob = qobject_cast<PropagateDirectory *>(job))
        qCDebug(lcRootDirectory) << "new folder deletion job" << folderJob->_item->_file;
    _dirDeletionJobs.appendJob(job);
}

void PropagateRootDirectory::abort(AbortType abortType)
{
    // Stopped synchronously for either abort type, so the asynchronous case has only the two
    // composites to wait for.
    if (_firstJob)
        _firstJob->abort(Synchronous);

    if (abortType == Synchronous) {
        _subJobs.abort(Synchronous);
        _dirDeletionJobs.abort(Synchronous);
        return;
    }

    // Confirmed once both parts have confirmed.
    struct AbortsFinished
    {
        bool subJobsFinished = false;
        bool dirDeletionJobsFinished = false;
    };
    // Shared by both lambdas, since the confirmations may come after this method has returned;
    // whichever comes second emits the signal.
    const auto abortStatus = QSharedPointer<AbortsFinished>::create();
    connect(&_subJobs, &PropagatorJob::abortFinished, this, [this, abortStatus] {
        abortStatus->subJobsFinished = true;
        if (abortStatus->dirDeletionJobsFinished)
            emit abortFinished();
    });
    connect(&_dirDeletionJobs, &PropagatorJob::abortFinished, this, [this, abortStatus] {
        abortStatus->dirDeletionJobsFinished = true;
        if (abortStatus->subJobsFinished)
            emit abortFinished();
    });
    // Started only after both connections exist, so that a confirmation given during the call is
    // not missed.
    _subJobs.abort(Asynchronous);
    _dirDeletionJobs.abort(Asynchronous);
}

} // namespace Qiv

#include "moc_propagaterootdirectory.cpp"
