#pragma once

#include "propagation/propagateitemjob.h"

namespace Qiv {

/// Carries a rename or move made on the server over to the local disk: renames the local file or
/// folder, moves its journal record (for a folder also the records of everything below it) and its
/// pin state to the new path, and records a folder rename for the later jobs of the run. Read-only
/// folders stay read-only; a rename onto a name that clashes in letter case is refused.
class PropagateLocalRename : public PropagateItemJob
{
    Q_OBJECT

public:
    PropagateLocalRename(BrivelPropagator *propagator, const SyncFileItemPtr &item);

    /// Nothing else starts while a folder moves.
    [[nodiscard]] JobParallelism parallelism() const override;

public Q_SLOTS:
    void start() override;

private:
    /// Renames existingFile (the entry at previousName) to targetFile on disk with the folders
    /// around writable for the time; false when the job ended.
    bool renameOnDisk(const QString &previousName, const QString &existingFile, const QString &targetFile);
    /// Ends the job with the error of a rename not made here: the folders above previousName are
    /// listed again by the next run.
    void doneNotRenamed(const QString &previousName, const QString &error);
    /// A rename onto a name that clashes in case with a local one: a folder fails, a file becomes a
    /// case-clash conflict. Ends the job.
    void settleCaseClashedRename(const QString &existingFile);
    /// The journal records and the selective-sync lists below a renamed folder follow it; false when
    /// it has ended the job.
    bool moveRenamedFolderRecords(const QString &previousName, const QString &existingFile, const QString &targetFile);
    /// Removes the journal record of exactly this path; false when the job ended.
    bool deleteOldDbRecord(const QString &path);
};

} // namespace Qiv
