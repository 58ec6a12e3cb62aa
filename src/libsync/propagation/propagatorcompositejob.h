#pragma once

#include "propagation/propagatorjob.h"

#include <QList>
#include <map>
#include <set>

namespace Qiv {

/// A list of jobs run in order: pending items become jobs one at a time when they are about to
/// run, and started jobs run side by side unless one of them must finish before anything after it
/// starts. Finishes when all its jobs have finished, with the last error status one of them
/// reported.
///
/// Scheduling asks again only the started jobs that may start more work (those that started
/// something the last time they were asked, and those that woke up since): a folder full of running
/// jobs is not rescanned on every step of the scheduler.
class PropagatorCompositeJob : public PropagatorJob
{
    Q_OBJECT

public:
    /// owner is the job that holds this composite as a part of itself (a folder job); it is woken
    /// up when this composite may start more work.
    explicit PropagatorCompositeJob(BrivelPropagator *propagator, PropagatorJob *owner = nullptr);

    /// Takes job over into the pending jobs, after those already there.
    void appendJob(PropagatorJob *job);

    [[nodiscard]] JobParallelism parallelism() const override;
    [[nodiscard]] qint64 committedDiskSpace() const override;
    void abort(Qiv::PropagatorJob::AbortType abortType) override;
    bool scheduleSelfOrChild() override;

    /// Marks a started job of this composite for a new look by the scheduler.
    void wakeUpStartedJob(PropagatorJob *job);

    /// Jobs made but not yet started, in start order.
    QList<PropagatorJob *> _pendingJobs;
    /// Items not yet turned into jobs, in order.
    QList<SyncFileItemPtr> _pendingItems;
    /// Jobs started and not yet finished, by start order.
    std::map<quint64, PropagatorJob *> _startedJobs;
    /// The last error status a finished job reported.
    SyncFileItem::Status _subJobError = SyncFileItem::NoStatus;
    /// Asynchronous aborts not yet confirmed.
    qint64 _pendingAborts = 0;
    /// A finished child folder or ignored child had a case clash, or an invalid name.
    bool _hasNameClashChild = false;
    bool _hasInvalidNameChild = false;

private Q_SLOTS:
    void slotSubJobAbortFinished();
    void slotSubJobFinished(Qiv::SyncFileItem::Status status);
    void finalize();

private:
    bool possiblyRunNextJob(PropagatorJob *next);
    /// Asks a started job for more work.
    bool askStartedJob(quint64 order, PropagatorJob *job);
    /// A started job has nothing to start for now: it is not asked again until it wakes up; remembers
    /// whether it blocks the jobs after it.
    void noteNothingToStart(quint64 order);
    void forgetStartedJob(PropagatorJob *job);
    void wakeUpOwner();

    PropagatorJob *_owner = nullptr;
    quint64 _nextStartOrder = 0;
    /// Started jobs that may start more work: asked again at the next scheduling.
    std::set<quint64> _startedJobsToAsk;
    /// Started jobs that answered WaitForFinished when last asked; nothing after the first of them starts.
    std::set<quint64> _waitingJobs;
};

} // namespace Qiv
