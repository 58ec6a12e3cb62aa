#pragma once

#include "propagation/encrypted/basepropagateremotedeleteencrypted.h"
#include "syncjournalfilerecord.h"

#include <QMap>

namespace Qiv {

/// Deletes a whole top-level end-to-end-encrypted folder: empties its metadata under the lock and
/// releases the lock keeping that metadata, deletes the children the journal knows under one more
/// lock, unlocks, clears the folder's encryption flag and deletes the folder.
class PropagateRemoteDeleteEncryptedRootFolder : public BasePropagateRemoteDeleteEncrypted
{
    Q_OBJECT
public:
    PropagateRemoteDeleteEncryptedRootFolder(
        BrivelPropagator *propagator, const SyncFileItemPtr &item, QObject *parent);

    void start() override;

private:
    void slotFolderUnLockFinished(const QByteArray &folderId, int statusCode) override;
    void slotFetchMetadataJobFinished(int statusCode, const QString &message) override;
    void slotUpdateMetadataJobFinished(int statusCode, const QString &message) override;
    void slotLockedForDeletion(int code) override;
    void slotDeleteNestedRemoteItemFinished();

    void deleteNestedRemoteItems();
    void deleteNestedRemoteItem(const QString &mangledName);
    void decryptAndRemoteDelete();

    /// The children by their encrypted path (never empty), with their journal records.
    QMap<QString, SyncJournalFileRecord> _nestedItems;
    bool _nestedDeleteFailed = false;
    /// The HTTP status of the first refused child's DELETE.
    int _firstNestedFailureStatus = 0;
};

} // namespace Qiv
