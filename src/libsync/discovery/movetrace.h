#pragma once

#include <QString>

namespace Qiv {

class SyncJournalDb;

/// The journal's trace of a move that this client is making on the server, from the source path to
/// the target path. It is stored, and committed, before the MOVE is sent, and removed once the
/// moved item's record is written or the server refused the MOVE: a run that finds it, after an
/// interruption in between, takes the server's entry at the target that has the source's file id
/// for the source's, moved by this client. A trace whose MOVE's outcome stayed unknown and whose
/// pair no later run meets again (the file deleted or moved elsewhere meanwhile) is removed with all
/// others at the end of a run that discovered the whole tree and finished without errors.
class MoveTrace
{
public:
    [[nodiscard]] static bool store(SyncJournalDb &journal, const QString &source, const QString &target);
    [[nodiscard]] static bool isStored(SyncJournalDb &journal, const QString &source, const QString &target);
    static void remove(SyncJournalDb &journal, const QString &source, const QString &target);
    /// Removes every trace: only once nothing of this client is in flight and discovery has used
    /// every trace it could.
    static void removeAll(SyncJournalDb &journal);

private:
    [[nodiscard]] static QString keyPrefix();
    [[nodiscard]] static QString key(const QString &source, const QString &target);
};

} // namespace Qiv
