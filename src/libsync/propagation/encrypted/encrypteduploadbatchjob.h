#pragma once

#include "propagation/encrypted/encrypteduploadbatch.h"
#include "propagation/propagatorjob.h"

#include <QList>
#include <deque>

namespace Qiv {

/// The uploads of the files of one end-to-end-encrypted folder: their upload jobs run side by side
/// as members of one EncryptedUploadBatch, so that the files of a batch share a folder lock and a
/// metadata update. A job is made for a file only when the batches have room for it. The job as a
/// whole finishes before anything after it in its folder starts, as every job inside an encrypted
/// folder does, and only once the batches are done.
class EncryptedUploadBatchJob : public PropagatorJob
{
    Q_OBJECT
public:
    explicit EncryptedUploadBatchJob(BrivelPropagator *propagator);

    void addItem(const SyncFileItemPtr &item);

    [[nodiscard]] JobParallelism parallelism() const override { return WaitForFinished; }
    [[nodiscard]] qint64 committedDiskSpace() const override;
    bool scheduleSelfOrChild() override;
    void abort(Qiv::PropagatorJob::AbortType abortType) override;

private:
    void slotUploadFinished(Qiv::SyncFileItem::Status status);
    /// Finishes once every file's job has ended and the batches are done.
    void finishWhenDone();

    /// The files whose jobs are not made yet.
    std::deque<SyncFileItemPtr> _items;
    EncryptedUploadBatch _batch;
    QList<PropagatorJob *> _runningJobs;
    /// The last error status an upload ended with.
    SyncFileItem::Status _error = SyncFileItem::NoStatus;
    bool _aborted = false;
    /// finished is on its way.
    bool _finishing = false;
};

} // namespace Qiv
