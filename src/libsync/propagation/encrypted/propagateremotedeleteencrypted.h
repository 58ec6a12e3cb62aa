#pragma once

#include "propagation/encrypted/basepropagateremotedeleteencrypted.h"

namespace Qiv {

/// Deletes one file or folder inside an end-to-end-encrypted folder: its entry leaves the folder's
/// metadata under the folder lock, then its encrypted name is deleted with the lock token.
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
};

} // namespace Qiv
