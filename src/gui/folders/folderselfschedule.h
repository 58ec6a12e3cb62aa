#pragma once

#include <QDateTime>
#include <QTimer>
#include <chrono>
#include <functional>

namespace Qiv {

/// When a folder asks by itself to be scheduled: a while after a local change (the age a file must
/// reach before it is uploaded, SyncEngine::minimumFileAgeForUpload), or, after a run that asked for
/// another, as soon as the files that run left for later as too young are old enough. A new request
/// replaces the pending one; when it is due, the callback asks. Owned by its folder; tests read it
/// through Folder::selfSchedule(). GUI thread only.
class FolderSelfSchedule
{
public:
    explicit FolderSelfSchedule(std::function<void()> due);
    Q_DISABLE_COPY_MOVE(FolderSelfSchedule)

    /// How long a folder waits after a local change before it asks to be scheduled.
    static std::chrono::milliseconds scheduleSelfInterval();

    /// Restarts the wait of scheduleSelfInterval().
    void scheduleSoon();
    /// Waits until oldEnoughAt (on the UTC clock of Timings), at most scheduleSelfInterval(); an
    /// invalid time waits the whole interval.
    void scheduleWhenOldEnough(const QDateTime &oldEnoughAt);
    [[nodiscard]] bool isScheduledSoon() const { return _timer.isActive(); }
    /// How long the folder waits, once scheduled soon, before it asks to be scheduled.
    [[nodiscard]] std::chrono::milliseconds scheduledSoonWait() const { return _timer.intervalAsDuration(); }

private:
    QTimer _timer;
};

} // namespace Qiv
