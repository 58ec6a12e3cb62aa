#pragma once

#include "propagation/encrypted/basepropagateremotedeleteencrypted.h"

namespace Qiv {

/// Deletes one file or folder inside an end-to-end-encrypted folder: its entry leaves the folder's
/// metadata under the folder lock, the lock is released keeping that metadata (the item is deleted
/// then, and leaves the journal), and its encrypted name is deleted under one more lock. Content
/// that this last step cannot delete stays without an entry, invisible, until a later upload into
/// the folder deletes it.
class PropagateRemoteDeleteEncrypted : public BasePropagateRemoteDeleteEncrypted
{
    Q_OBJECT
public:
    PropagateRemoteDeleteEncrypted(BrivelPropagator *propagator, const SyncFileItemPtr &item, QObject *parent);

    void start() override;

private:
    void slotFolderUnLockFinished(const QByteArray &folderId, int statusCode) override;
    void slotFetchMetadataJobFinished(int statusCode, const QString &message) override;
    void slotUpdateMetadataJobFinished(int statusCode, const QString &message) override;
    void slotLockedForDeletion(int code) override;
};

} // namespace Qiv
