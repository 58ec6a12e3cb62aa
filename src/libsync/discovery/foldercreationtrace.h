#pragma once

#include <QString>

namespace Qiv {

class SyncJournalDb;

/// The journal's trace of a folder that this client is creating on the server. It is stored, and
/// committed, before the MKCOL is sent, and removed once the folder's record is written or the
/// MKCOL failed: a run that finds it, after an interruption in between, takes a server folder at
/// that path that has no folder record for this client's own. A trace whose MKCOL's outcome stayed
/// unknown and whose folder no later run meets on both sides (the local folder deleted meanwhile,
/// or the MKCOL never arrived) is removed with all others at the end of a run that discovered the
/// whole tree and finished without errors.
class FolderCreationTrace
{
public:
    [[nodiscard]] static bool store(SyncJournalDb &journal, const QString &path);
    [[nodiscard]] static bool isStored(SyncJournalDb &journal, const QString &path);
    static void remove(SyncJournalDb &journal, const QString &path);
    /// Removes every trace: only once nothing of this client is in flight and discovery has used
    /// every trace it could.
    static void removeAll(SyncJournalDb &journal);

private:
    [[nodiscard]] static QString keyPrefix();
    [[nodiscard]] static QString key(const QString &path);
};

} // namespace Qiv
