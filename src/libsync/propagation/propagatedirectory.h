#pragma once

#include "propagation/propagateitemjob.h"
#include "propagation/propagatorcompositejob.h"

#include <QLoggingCategory>
#include <memory>

namespace Qiv {

Q_DECLARE_LOGGING_CATEGORY(lcDirectory)

/// A folder is kept read-only when the server's permission set is known and lets nobody write,
/// delete, rename, move or add anything in it.
bool isReadOnlyFolder(RemotePermissions permissions);

/// The job of one folder: first the job for the folder itself (creating, moving, deleting or
/// updating it), then the jobs of everything inside; when all are done it finishes the folder: stale
/// journal rows after a move, the modification time of a folder created locally, the folder's
/// read-only state from the server's permissions, and the folder's journal record.
class PropagateDirectory : public PropagatorJob
{
    Q_OBJECT

public:
    PropagateDirectory(BrivelPropagator *propagator, const SyncFileItemPtr &item);
    ~PropagateDirectory() override;

    [[nodiscard]] JobParallelism parallelism() const override;
    /// Registers a child that goes to the trash, not away, when the folder's own job deletes the
    /// folder with everything inside.
    void willDeleteItemToClientTrashBin(const SyncFileItemPtr &item);
    [[nodiscard]] qint64 committedDiskSpace() const override;
    void abort(Qiv::PropagatorJob::AbortType abortType) override;
    bool scheduleSelfOrChild() override;

    SyncFileItemPtr _item;
    /// The job for the folder itself; null when the folder needs none.
    std::unique_ptr<PropagateItemJob> _firstJob;
    /// The jobs and pending items of the folder's children.
    PropagatorCompositeJob _subJobs;
    /// A job for an item below the folder runs among the folder deletions, after this job has ended:
    /// the folder keeps the record its first job wrote (its old ETag or none), so that the next run
    /// lists it again whatever that job's outcome.
    bool _hasDeferredDescendant = false;

public Q_SLOTS:
    virtual void slotSubJobsFinished(Qiv::SyncFileItem::Status status);

private Q_SLOTS:
    void slotFirstJobFinished(Qiv::SyncFileItem::Status status);

private:
    /// Makes the folder read-only or writable on disk as the server's permissions say; a failure
    /// sets the item's error.
    void applyFolderPermissions();
};

} // namespace Qiv
