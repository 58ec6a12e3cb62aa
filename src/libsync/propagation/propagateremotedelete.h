#pragma once

#include "propagation/propagateitemjob.h"

#include <QPointer>

namespace Qiv {

class BasePropagateRemoteDeleteEncrypted;
class DeleteJob;
class FolderDeletionCheck;

/// Deletes on the server a file or folder that was deleted locally, with one DELETE, and then the
/// journal records of the item (of a folder: of everything below it too). A folder in which the run
/// changed something is listed first, with the folders below it where the run did so: it goes only
/// while every entry is one that the journal records with its listed ETag, under the ETag of its
/// listing; otherwise the job ends with a soft error and asks for another run. A folder that
/// listing finds gone is done. Items of end-to-end-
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
    /// Deletes the folder at remotePath under the ETag of a fresh listing if it holds nothing the
    /// run did not see or make (FolderDeletionCheck); a folder already gone is done.
    void checkFolder(const QString &remotePath);
    /// Ends the job of an item gone from the server: its records go.
    void forgetDeletedItem();
    void sendDelete(const QString &remotePath, QMap<QByteArray, QByteArray> headers);

    QPointer<DeleteJob> _job;
    QPointer<FolderDeletionCheck> _check;
    /// Deletes an item of an end-to-end-encrypted folder, or such a folder; none for other items.
    BasePropagateRemoteDeleteEncrypted *_deleteEncryptedHelper = nullptr;
};

} // namespace Qiv
