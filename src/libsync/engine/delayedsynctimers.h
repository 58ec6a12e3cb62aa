#pragma once

#include <QHash>
#include <QList>
#include <QObject>
#include <QSet>
#include <QSharedPointer>
#include <QString>
#include <QStringList>
#include <QTimer>
#include <functional>

namespace Qiv {

/// The sync engine's timers for files a run could not sync yet (a file too young to upload, a lock
/// that expires): each waits for its files' delay and then starts a run. Files whose delays fall
/// within one minute share a timer; a timer that would fire too early for a new file is pushed back
/// to its delay. GUI thread only.
class DelayedSyncTimers : public QObject
{
    Q_OBJECT
public:
    /// When a timer fires: `mayStartNow` tells whether a run can start or be asked for now (false
    /// keeps the files and tries again after Timings::scheduledSyncRetryDelay); `startRun` then
    /// starts it, once the files are no longer the timer's.
    DelayedSyncTimers(std::function<bool()> mayStartNow, std::function<void()> startRun, QObject *parent = nullptr);
    ~DelayedSyncTimers() override;

    /// Starts or reuses timers for the files (paths relative to the sync root), each with its delay
    /// in seconds; a file whose timer already waits at least as long keeps it.
    void schedule(const QHash<QString, qint64> &delaySecsByFile);
    /// Drops the files from their timers, and the timers left without a file.
    void unschedule(const QList<QString> &files);
    /// Drops the timers that have fired or are responsible for no file.
    void cleanup();
    /// The timers not yet dropped.
    [[nodiscard]] qsizetype timerCount() const { return _activeTimers.size(); }
    /// Whether a timer waits for the file.
    [[nodiscard]] bool isScheduled(const QString &file) const { return _timerOfFile.contains(file); }

private:
    /// Starts a run when files that could not be synced now may be synced.
    class Timer : public QTimer
    {
    public:
        /// The paths (relative to the sync root) the timer is responsible for.
        QSet<QString> scheduledFiles;
    };

    /// Files whose delays fall into one interval.
    struct Bucket
    {
        qint64 latestDelaySecs = 0;
        QStringList filePaths;
    };

    /// The files by delay / interval; files whose timer already waits at least as long are left
    /// out.
    [[nodiscard]] QHash<qint64, Bucket> groupNeededRuns(
        const QHash<QString, qint64> &delaySecsByFile, qint64 intervalSecs) const;
    /// A running timer that fires within half an interval of the delay; one that would fire too
    /// early is pushed back to the delay. Null when there is none.
    [[nodiscard]] QSharedPointer<Timer> nearbyTimer(qint64 delaySecs, qint64 intervalSecs) const;
    /// What a timer does when it fires: starts a run, or, while none may start, waits on.
    void fire(Timer &timer);

    std::function<bool()> _mayStartNow;
    std::function<void()> _startRun;
    /// The timer responsible for each file; an entry goes when its timer fires or the file is
    /// unscheduled.
    QHash<QString, QSharedPointer<Timer>> _timerOfFile;
    /// In the order of their creation.
    QList<QSharedPointer<Timer>> _activeTimers;
};

} // namespace Qiv
