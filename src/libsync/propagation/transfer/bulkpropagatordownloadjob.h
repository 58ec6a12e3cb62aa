#pragma once

#include "propagation/propagatorjob.h"

#include <QList>
#include <QLoggingCategory>

namespace Qiv {

Q_DECLARE_LOGGING_CATEGORY(lcBulkPropagatorDownloadJob)

class PropagateDirectory;

/// Creates the placeholders of the new virtual files of one folder in one call to the folder's
/// virtual-files object, then records each in the journal and gives it its write protection. The
/// propagator hands it the items of a folder whose virtual-files mode creates placeholders in bulk.
/// The whole work runs at once when the folder's job schedules it. Every item it took is reported
/// at most once, and the job finishes exactly once, also when it fails: at a failure the items
/// after the failed one stay unprocessed and unreported.
class BulkPropagatorDownloadJob : public PropagatorJob
{
    Q_OBJECT

public:
    /// Made for the folder job @p directory, whose sub-jobs hold it; the job itself needs only the propagator.
    BulkPropagatorDownloadJob(BrivelPropagator *propagator, PropagateDirectory *directory);

    [[nodiscard]] JobParallelism parallelism() const override { return FullParallelism; }
    /// Runs the whole job before it returns; never counts as a started job.
    bool scheduleSelfOrChild() override;

    /// Takes a virtual-file item (or one to dehydrate); any other item is refused and never reported.
    void addDownloadItem(const SyncFileItemPtr &item);

private:
    void start();
    /// Records the item's journal entry and gives the local file its write protection; false when
    /// that failed (the reason is logged).
    bool updateMetadata(const SyncFileItem &item);
    /// Reports a finished item to the propagator.
    void finalizeOneFile(const SyncFileItemPtr &item);
    /// Ends the job with the status.
    void done(SyncFileItem::Status status);
    /// Gives the item (when there is one) its failure and reports it, then ends the job.
    void abortWithError(const SyncFileItemPtr &item, SyncFileItem::Status status, const QString &error);

    QList<SyncFileItemPtr> _filesToDownload;
};

} // namespace Qiv
