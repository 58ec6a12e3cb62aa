#pragma once

#include <QString>
#include <memory>

namespace Qiv {

/// Writes a journal's write-ahead log out to the disk in the background, after each commit. A
/// commit in WAL mode leaves its frames with the system; the checkpoint that later copies them into
/// the database syncs the log first, on the committing thread, and waits for every frame written
/// since the last sync: tens of megabytes in a long run. Started early, on a thread of its own, that
/// write-out is mostly done when the checkpoint asks for it. Only a hint: durability is the
/// checkpoint's own sync, and a failure here is left for that sync to report.
class JournalLogWriteBack
{
    Q_DISABLE_COPY_MOVE(JournalLogWriteBack)

public:
    JournalLogWriteBack();
    ~JournalLogWriteBack();

    /// After a commit to the database at databasePath: every few commits, starts writing its log out,
    /// unless a write-out is already waiting to start. Opens the log on first use; without one, does
    /// nothing.
    void committed(const QString &databasePath);
    /// Lets go of the log, waiting for a write-out that is running; the next commit opens it again.
    void release();

private:
    struct State;
    std::shared_ptr<State> _state;
};

} // namespace Qiv
