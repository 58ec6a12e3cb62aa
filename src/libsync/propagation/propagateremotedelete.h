#pragma once

#include "propagation/propagateitemjob.h"

#include <QPointer>

namespace Qiv {

class BasePropagateRemoteDeleteEncrypted;
class DeleteJob;
class LsColJob;

/// Deletes on the server a file or folder that was deleted locally, with one DELETE, and then the
/// journal records of the item (of a folder: of everything below it too). A folder in which the run
/// changed something is listed first, with the folders below it where the run did so: it goes only
/// while every entry is one that the journal records with its listed ETag, under the ETag of its
/// listing; otherwise the job ends with a soft error and asks for another run. Items of end-to-end-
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
    /// Lists the next folder of _foldersToCheck; once none is left, deletes the folder at remotePath
    /// if nothing the run did not see or make showed, under the ETag its listing gave.
    void checkNextFolder(const QString &remotePath);
    void sendDelete(const QString &remotePath, QMap<QByteArray, QByteArray> headers);

    QPointer<DeleteJob> _job;
    QPointer<LsColJob> _listing;
    /// The item's folder and those below it in which the run changed something, still to be listed.
    QStringList _foldersToCheck;
    /// The folder's ETag in its listing.
    QByteArray _listedEtag;
    /// An entry that the server got since discovery, which keeps the folder.
    QString _changedOnServer;
    /// Deletes an item of an end-to-end-encrypted folder, or such a folder; none for other items.
    BasePropagateRemoteDeleteEncrypted *_deleteEncryptedHelper = nullptr;
};

} // namespace Qiv
