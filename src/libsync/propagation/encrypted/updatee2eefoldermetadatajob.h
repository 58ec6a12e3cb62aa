#pragma once

#include "e2ee/encryptedfoldermetadatahandler.h"
#include "propagation/propagatorjob.h"

namespace Qiv {

class FolderMetadata;

/// Writes the metadata of one end-to-end-encrypted folder again during a sync run: the current
/// user's file-drop entries become entries of the folder, or an old document is written in the
/// version the server supports (1.0 becomes 1.2). Locks, stores and unlocks through the handler.
class UpdateE2eeFolderMetadataJob : public PropagatorJob
{
    Q_OBJECT
public:
    /// path: the folder relative to the remote sync root (under encrypted names where it has them).
    UpdateE2eeFolderMetadataJob(BrivelPropagator *propagator, const SyncFileItemPtr &item, const QString &path);

    [[nodiscard]] JobParallelism parallelism() const override { return WaitForFinished; }
    bool scheduleSelfOrChild() override;

Q_SIGNALS:
    void fileDropMetadataParsedAndAdjusted(const Qiv::FolderMetadata *metadata);

private Q_SLOTS:
    void start();
    void slotFetchMetadataJobFinished(int httpReturnCode, const QString &message);
    void slotUpdateMetadataFinished(int httpReturnCode, const QString &message);
    void unlockFolder(Qiv::EncryptedFolderMetadataHandler::UnlockFolderWithResult result);

private:
    /// The record of the top-level encrypted folder above the folder; invalid when there is none.
    [[nodiscard]] SyncJournalFileRecord topLevelRecord() const;
    void slotFolderUnlocked(const QByteArray &folderId, int httpStatus);
    void finish(SyncFileItem::Status status);

    SyncFileItemPtr _item;
    QString _encryptedRemotePath;
    EncryptedFolderMetadataHandler *_encryptedFolderMetadataHandler = nullptr;
};

} // namespace Qiv
