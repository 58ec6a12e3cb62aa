#pragma once

#include "propagation/propagateitemjob.h"

#include <QSet>

namespace Qiv {

/// The local part of a file id: its first 8 bytes (an id of 8 bytes or fewer is returned unchanged).
QByteArray localFileIdFromFullId(const QByteArray &id);

/// Deletes a local file or folder that was deleted on the server, or moves it to the trash when the
/// user prefers that, and then its journal records. Nothing is removed that changed after
/// discovery saw it: such an entry is left in place for the next run.
class PropagateLocalRemove : public PropagateItemJob
{
    Q_OBJECT

public:
    PropagateLocalRemove(BrivelPropagator *propagator, const SyncFileItemPtr &item);

    /// Absolute paths ("/" separators) of files inside the folder that go to the trash instead of
    /// being deleted with it: new local files that never reached the server. Filled by the folder's
    /// job before this job runs.
    QSet<QString> _filesToMoveToTrash;

public Q_SLOTS:
    void start() override;

private:
    /// Whether the entry at path is still as discovery saw it; an entry that is gone counts as unchanged.
    [[nodiscard]] bool unchangedSinceDiscovery(const QString &path) const;
    /// Whether every entry inside the folder at path goes to the trash or is as its journal record
    /// says (a file's identity as fileChanged() compares it). A folder that discovery took from the
    /// journal was not walked: an entry no record knows (a new file whose change notice was lost)
    /// was never seen, whenever it was made.
    [[nodiscard]] bool holdsRecordedEntriesOnly(const QString &path) const;
    /// Moves the entry to the trash while its folder is writable; a read-only folder entry is made
    /// writable for the move, since moving a folder changes its own ".." entry.
    bool moveToTrash(const QString &path, QString *errorString) const;
    /// Deletes the folder _file + pathSuffix with everything inside; when something stays, the
    /// journal records of what was deleted are removed. True when everything was deleted.
    bool removeRecursively(const QString &pathSuffix);

    /// The entry goes to the trash instead of being deleted.
    bool _moveToTrash = false;
};

} // namespace Qiv
