#pragma once

#include "propagation/propagateitemjob.h"

#include <QHash>

namespace Qiv {

/// Migrates a top-level end-to-end-encrypted folder, and the nested folders registered with it, to
/// the current metadata version: it adds the current user with the user's own certificate through
/// the folder users job, which writes the folder under a new metadata key and every nested folder
/// again with it.
class UpdateMigratedE2eeMetadataJob : public PropagateItemJob
{
    Q_OBJECT
public:
    UpdateMigratedE2eeMetadataJob(BrivelPropagator *propagator, const SyncFileItemPtr &item,
        const QString &fullRemotePath, const QString &syncFolderRemotePath);

    [[nodiscard]] JobParallelism parallelism() const override { return WaitForFinished; }
    [[nodiscard]] QString fullRemotePath() const { return _fullRemotePath; }
    /// Registers a nested folder's item under its encrypted path (replacing one registered before).
    void addSubJobItem(const QString &path, const SyncFileItemPtr &item);

public Q_SLOTS:
    void start() override;

private:
    QHash<QString, SyncFileItemPtr> _subJobItems;
    QString _fullRemotePath;
    QString _syncFolderRemotePath;
};

} // namespace Qiv
