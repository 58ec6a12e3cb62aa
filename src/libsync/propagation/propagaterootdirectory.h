#pragma once

#include "propagation/propagatedirectory.h"

namespace Qiv {

/// The top of a run's job tree. It has no operation of its own: all other jobs run first, then the
/// uploads held back for one bulk upload, and the deletions of whole folders last.
class PropagateRootDirectory : public PropagateDirectory
{
    Q_OBJECT

public:
    explicit PropagateRootDirectory(BrivelPropagator *propagator);

    [[nodiscard]] JobParallelism parallelism() const override { return WaitForFinished; }
    [[nodiscard]] qint64 committedDiskSpace() const override;
    void abort(Qiv::PropagatorJob::AbortType abortType) override;
    bool scheduleSelfOrChild() override;

    /// The deletions of whole folders, run after everything else.
    PropagatorCompositeJob _dirDeletionJobs;
    /// The first non-fatal error status that the sub-jobs reported.
    SyncFileItem::Status _errorStatus = SyncFileItem::NoStatus;

public Q_SLOTS:
    void appendDirDeletionJob(Qiv::PropagatorJob *job);
    void slotSubJobsFinished(Qiv::SyncFileItem::Status status) override;

private Q_SLOTS:
    void slotDirDeletionJobsFinished(Qiv::SyncFileItem::Status status);

private:
    /// Runs the held-back uploads as one job at the end of the sub-jobs.
    bool scheduleDelayedJobs();
    /// Drops the folder deletions and deferred jobs not yet started whose item lies below a folder
    /// that could not be propagated: at its new place, the folder is not on the server yet, and
    /// the records of its entries are not there yet either. A later run takes them up again.
    void dropJobsBelowFoldersNotPropagated();
};

} // namespace Qiv
