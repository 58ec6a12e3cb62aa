#pragma once

#include <QByteArray>
#include <QtGlobal>
#include <chrono>
#include <memory>
#include <optional>

namespace Qiv {

class SyncRunFileLog;

/// What a folder keeps of its sync runs from one to the next: the run log, the ETag and file id of
/// its root on the server, the runs that followed each other at once, the runs a changed ETag
/// started that changed nothing (and the wait they put before the next such run), when the items
/// held back by the error blacklist are due, and whether errors are silenced until the next run.
/// Owned by its folder, which updates it as its runs start and end; tests and the folder manager
/// read it through Folder::runState(). GUI thread only.
class FolderRunState
{
public:
    FolderRunState();
    ~FolderRunState();
    Q_DISABLE_COPY_MOVE(FolderRunState)

    [[nodiscard]] const SyncRunFileLog &syncRunFileLog() const { return *_fileLog; }
    [[nodiscard]] QByteArray lastEtag() const { return _lastEtag; }
    /// The next ETag the server reports counts as changed.
    void forgetLastEtag() { _lastEtag.clear(); }
    [[nodiscard]] qint64 rootFileId() const { return _rootFileId; }
    [[nodiscard]] int consecutiveFollowUpSyncs() const { return _consecutiveFollowUpSyncs; }
    /// Consecutive runs that a changed ETag of the server started and that changed nothing.
    [[nodiscard]] int unchangedEtagRuns() const { return _unchangedEtagRuns; }
    /// Counts a finished run: one that changed an item ends the count, a good one that a changed
    /// ETag started and that changed nothing adds to it.
    void countEtagRun(bool good, bool startedByEtag, bool changedItems);
    /// How long after the last run a changed ETag may start the next one: 0 unless the runs that
    /// changed ETags started lately changed nothing (Timings::etagRunBackoff, doubling, capped).
    [[nodiscard]] std::chrono::milliseconds etagRunWait() const;

    /// The first item held back by the error blacklist is due after the wait, on the monotonic clock
    /// of Timings; none means none is held back.
    void setErrorBlacklistRetryIn(std::optional<std::chrono::seconds> wait);
    /// Whether an item that failed and is held back by the error blacklist may be tried again now:
    /// the first such item of the last run is due. The folder manager's tick asks.
    [[nodiscard]] bool isErrorBlacklistRetryDue() const;

    void setSilenceErrorsUntilNextSync(bool silence) { _silenceErrorsUntilNextSync = silence; }
    [[nodiscard]] bool silenceErrorsUntilNextSync() const { return _silenceErrorsUntilNextSync; }

private:
    friend class Folder;

    std::unique_ptr<SyncRunFileLog> _fileLog;
    QByteArray _lastEtag;
    qint64 _rootFileId = 0;
    int _consecutiveFollowUpSyncs = 0;
    int _unchangedEtagRuns = 0;
    /// When the first item held back by the error blacklist after the last run is due again, on the
    /// monotonic clock of Timings (a change of the wall clock moves it not); none when none is held back.
    std::optional<std::chrono::steady_clock::time_point> _errorBlacklistRetryAt;
    bool _silenceErrorsUntilNextSync = false;
};

} // namespace Qiv
