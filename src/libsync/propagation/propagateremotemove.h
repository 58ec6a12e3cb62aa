#pragma once

#include "propagation/propagateitemjob.h"

#include <QPointer>

namespace Qiv {

class MoveJob;
class SyncJournalDb;

/// Renames or moves on the server a file or folder that was renamed or moved locally, with one
/// MOVE, and then moves the item's journal record, its pin state and, for a folder, the records of
/// everything below it and the selective-sync entries below it to the new path. When the server
/// refuses the move, the local rename is undone so that the next run finds the old name again.
class PropagateRemoteMove : public PropagateItemJob
{
    Q_OBJECT

public:
    PropagateRemoteMove(BrivelPropagator *propagator, const SyncFileItemPtr &item);

    /// Nothing else starts while a folder moves.
    [[nodiscard]] JobParallelism parallelism() const override;

    /// Rewrites the entries of the list of folders kept out of sync that lie below fromPath so that
    /// they lie below toPath (both without trailing "/"). False when the list could not be read.
    static bool adjustSelectiveSync(SyncJournalDb *journal, const QString &fromPath, const QString &toPath);

public Q_SLOTS:
    void start() override;
    void abort(Qiv::PropagatorJob::AbortType abortType) override;

private Q_SLOTS:
    void slotMoveJobFinished();
    /// Moves the journal record, the pin state, the records below a folder and the selective-sync
    /// entries to the new path.
    void finalize();

private:
    /// Gives the item's encrypted name the parent's new encrypted path; false when the job ended.
    bool adjustEncryptedNameToRenamedParent();
    /// Renames a placeholder whose suffix the user added or removed together with the rename, so
    /// that the local name fits the item's type again; false when the job ended.
    bool alignPlaceholderSuffix(QString &source, QString &destination);
    /// Puts the local item back under its old name after the server refused the move; false when
    /// the job ended.
    bool undoLocalRename(const QString &reason);

    QPointer<MoveJob> _job;
    /// The MOVE waits for the commit of its MoveTrace.
    bool _waitsForCommit = false;
};

} // namespace Qiv
