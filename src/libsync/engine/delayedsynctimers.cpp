/*
 * Turns per-file delays into single-shot timers that start sync runs. schedule() groups the files
 * by delay, then for each group either joins a timer due at about the same time or creates one.
 * When a timer fires, fire() asks _mayStartNow and either restarts the timer or removes the files'
 * entries, calls _startRun and queues cleanup(). _activeTimers and _timerOfFile share ownership of
 * the timers, so dropping one from the list does not destroy it while a file's entry still points
 * to it.
 */
#include "engine/delayedsynctimers.h"

#include "timings.h"

#include <QDateTime>
#include <QLoggingCategory>
#include <algorithm>
#include <chrono>

namespace Qiv {

// The category is defined in syncengine.cpp, so these messages appear among the engine's own.
Q_DECLARE_LOGGING_CATEGORY(lcEngine)

DelayedSyncTimers::DelayedSyncTimers(std::function<bool()> mayStartNow, std::function<void()> startRun, QObject *parent)
    : QObject(parent)
    , _mayStartNow(std::move(mayStartNow))
    , _startRun(std::move(startRun))
{
}

DelayedSyncTimers::~DelayedSyncTimers() = default;

QHash<qint64, DelayedSyncTimers::Bucket> DelayedSyncTimers::groupNeededRuns(
    const QHash<QString, qint64> &delaySecsByFile, qint64 intervalSecs) const
{
    QHash<qint64, Bucket> buckets;
    for (auto it = delaySecsByFile.cbegin(); it != delaySecsByFile.cend(); ++it) {
        const QString &path = it.key();
        const qint64 delaySecs = it.value();
        // A running timer that holds the file and was started with at least this delay covers it
        // already.
        if (const auto timer = _timerOfFile.value(path);
            timer && timer->isActive() && timer->scheduledFiles.contains(path) && timer->interval() / 1000 >= delaySecs)
            continue;
        // Integer division forms the groups: with an interval of 60, delays of 60 and 119 both
        // land in bucket 1, whose latest delay becomes 119, while 59 lands in bucket 0.
        Bucket &bucket = buckets[delaySecs / intervalSecs];
        bucket.latestDelaySecs = std::max(bucket.latestDelaySecs, delaySecs);
        bucket.filePaths.append(path);
    }
    return buckets;
}

// Returns the first match in list order, not the closest one. Although const, it may restart a
// timer, since constness does not reach through the shared pointers. For a delay of 100 seconds
// and an interval of 60, a timer with 80 seconds left is restarted at 100, one with 125 left is
// returned as it is, and one with 70 left does not match, because the bounds are exclusive.
QSharedPointer<DelayedSyncTimers::Timer> DelayedSyncTimers::nearbyTimer(qint64 delaySecs, qint64 intervalSecs) const
{
    const qint64 targetMsecs = delaySecs * 1000;
    const qint64 halfWindowMsecs = intervalSecs * 500;
    for (const auto &timer : _activeTimers) {
        const qint64 remainingMsecs = timer->remainingTime();
        const qint64 difference = remainingMsecs - targetMsecs;
        if (difference > -halfWindowMsecs && difference < 0) {
            // It would fire too early for the new need: it fires at the later time instead.
            timer->start(std::chrono::milliseconds(targetMsecs));
            qCDebug(lcEngine) << "Delayed sync timer with remaining time" << remainingMsecs / 1000 << "by"
                              << -difference / 1000 << "seconds due to nearby new sync run needed.";
        }
        if (difference > -halfWindowMsecs && difference < halfWindowMsecs)
            return timer;
    }
    return {};
}

void DelayedSyncTimers::schedule(const QHash<QString, qint64> &delaySecsByFile)
{
    if (delaySecsByFile.isEmpty())
        return;
    constexpr qint64 intervalSecs = 60;
    const auto buckets = groupNeededRuns(delaySecsByFile, intervalSecs);
    qCDebug(lcEngine) << "Active scheduled sync run timers:" << _activeTimers.size();

    // A timer made for one bucket is already in the list when the next is handled, so delays of 59
    // and 60 seconds can still end up on one timer.
    for (const Bucket &bucket : buckets) {
        const qint64 delaySecs = bucket.latestDelaySecs;
        const QDateTime due = QDateTime::fromSecsSinceEpoch(QDateTime::currentSecsSinceEpoch() + delaySecs);
        QSharedPointer<Timer> timer = nearbyTimer(delaySecs, intervalSecs);
        const bool reused = !timer.isNull();
        if (!reused) {
            qCInfo(lcEngine) << "Will have a new sync run in" << delaySecs << "seconds, at" << due
                             << "for files:" << bucket.filePaths;
            timer.reset(new Timer);
            timer->setSingleShot(true);
            // The list holds the timer; its handler must not keep it alive.
            connect(timer.data(), &QTimer::timeout, this, [this, weakTimer = timer.toWeakRef()] {
                // The strong reference keeps the timer alive while fire() works on it by
                // reference.
                if (const QSharedPointer<Timer> firedTimer = weakTimer.toStrongRef())
                    fire(*firedTimer);
            });
        }
        for (const QString &path : bucket.filePaths) {
            timer->scheduledFiles.insert(path);
            _timerOfFile.insert(path, timer);
        }
        if (reused) {
            qCInfo(lcEngine) << "Using a nearby scheduled sync run at:" << due << "for files:" << bucket.filePaths
                             << "this timer is now resoponsible for files:" << timer->scheduledFiles;
        } else {
            timer->start(std::chrono::milliseconds(delaySecs * 1000));
            _activeTimers.append(timer);
        }
    }
}

void DelayedSyncTimers::fire(Timer &timer)
{
    if (!_mayStartNow()) {
        // Nothing else would start a run for these files later: the timer keeps them and tries
        // again.
        qCDebug(lcEngine) << "Another sync run is in progress; the delayed sync run waits for files:"
                          << timer.scheduledFiles;
        // The entries in _timerOfFile stay, so isScheduled() remains true for these files during
        // the wait.
        timer.start(Timings::current().scheduledSyncRetryDelay);
        return;
    }
    qCInfo(lcEngine) << "Rescanning now that delayed sync run is scheduled for:" << timer.scheduledFiles;
    // The entries go before the run starts: removed afterwards, they could include new ones that
    // the run had made by scheduling the same files again.
    for (const QString &path : std::as_const(timer.scheduledFiles))
        _timerOfFile.remove(path);
    _startRun();
    // Not while the timer is still emitting its signal.
    QMetaObject::invokeMethod(this, &DelayedSyncTimers::cleanup, Qt::QueuedConnection);
}

void DelayedSyncTimers::unschedule(const QList<QString> &files)
{
    if (files.isEmpty())
        return;
    for (const QString &path : files) {
        const auto timer = _timerOfFile.take(path);
        if (!timer)
            continue;
        timer->scheduledFiles.remove(path);
        qCInfo(lcEngine) << "Removed" << path << "from sync run timer elapsing at"
                         << QDateTime::currentDateTime().addMSecs(timer->remainingTime())
                         << "this timer is still running for files:" << timer->scheduledFiles;
    }
    // One pass after the loop drops the timers that lost their last file.
    cleanup();
}

void DelayedSyncTimers::cleanup()
{
    qCDebug(lcEngine) << "Beginning scheduled sync timer cleanup.";
    for (auto it = _activeTimers.begin(); it != _activeTimers.end();) {
        const auto &timer = *it;
        if (!timer) {
            qCInfo(lcEngine) << "Erasing a null scheduled sync run timer.";
            it = _activeTimers.erase(it);
        } else if (timer->scheduledFiles.isEmpty() || !timer->isActive()) {
            qCInfo(lcEngine) << "Stopping and erasing an expired/empty scheduled sync run timer.";
            // The timer is stopped before erase(), which invalidates the reference to the list
            // element.
            timer->stop();
            it = _activeTimers.erase(it);
        } else {
            ++it;
        }
    }
}

} // namespace Qiv
