#pragma once

#include "propagation/propagateitemjob.h"

#include <QPointer>

namespace Qiv {

class BasePropagateRemoteDeleteEncrypted;
class DeleteJob;

/// Deletes on the server a file or folder that was deleted locally, with one DELETE, and then the
/// journal records of the item (of a folder: of everything below it too). Items of end-to-end-
/// encrypted folders go through the folder's metadata (PropagateRemoteDeleteEncrypted and
/// PropagateRemoteDeleteEncryptedRootFolder).
class PropagateRemoteDelete : public PropagateItemJob
{
    Q_OBJECT

public:
    PropagateRemoteDelete(BrivelPropagator *propagator, const SyncFileItemPtr &item);

    bool isLikelyFinishedQuickly() override { return !_item->isDirectory(); }

    /// Sends the DELETE of fileName (relative to the sync folder).
    void createDeleteJob(const QString &fileName);

public Q_SLOTS:
    void start() override;
    void abort(Qiv::PropagatorJob::AbortType abortType) override;

private Q_SLOTS:
    void slotDeleteJobFinished();
    void slotEncryptedDeleteFinished(bool success);

private:
    QPointer<DeleteJob> _job;
    /// Deletes an item of an end-to-end-encrypted folder, or such a folder; none for other items.
    BasePropagateRemoteDeleteEncrypted *_deleteEncryptedHelper = nullptr;
};

} // namespace Qiv
