/*
 * Delays sync runs for files that discovery wants looked at again later, using single-shot timers
 * that several files can share. Scheduling groups the files by delay and gives each group a nearby
 * timer or a new one. A timer that fires starts a run, asks the running one for a follow-up, or
 * waits and tries again. The list of active timers and the map from file path to timer are shared
 * by these steps. The needs come from the discovery phase, so scheduling and unscheduling do
 * nothing without one.
 */
#include "discovery/discoveryphase.h"
#include "engine/syncengine.h"
#include "timings.h"

#include <QDateTime>
#include <QHash>
#include <QSharedPointer>
#include <algorithm>
#include <chrono>

namespace Qiv {

// Files whose delays give the same quotient by intervalSecs share a bucket, which takes the
// longest delay so that none of them is synced too early. With 60, delays of 70 and 110 seconds
// both go to bucket 1, which waits 110; a delay of 120 goes to bucket 2.
QHash<qint64, SyncEngine::ScheduledSyncBucket> SyncEngine::groupNeededScheduledSyncRuns(qint64 intervalSecs) const
{
    QHash<qint64, ScheduledSyncBucket> buckets;
    if (!_discoveryPhase)
        return buckets;
    const auto &needed = _discoveryPhase->_filesNeedingScheduledSync;
    for (auto it = needed.cbegin(); it != needed.cend(); ++it) {
        const QString &path = it.key();
        const qint64 delaySecs = it.value();
        // A running timer that holds the file and was started with at least this delay covers it
        // already.
        if (const auto timer = _scheduledSyncTimerOfFile.value(path);
            timer && timer->isActive() && timer->scheduledFiles.contains(path) && timer->interval() / 1000 >= delaySecs)
            continue;
        ScheduledSyncBucket &bucket = buckets[delaySecs / intervalSecs];
        bucket.latestDelaySecs = std::max(bucket.latestDelaySecs, delaySecs);
        bucket.filePaths.append(path);
    }
    return buckets;
}

// Returns the first timer, not the closest, whose remaining time is less than half an interval
// away from the wanted delay, or null. With an interval of 60 and a delay of 100 seconds, a timer
// with 80 left is restarted for 100, one with 120 left is returned as it is, and one with 70 left
// is passed over.
QSharedPointer<SyncEngine::ScheduledSyncTimer> SyncEngine::nearbyScheduledSyncTimer(
    qint64 delaySecs, qint64 intervalSecs) const
{
    const qint64 targetMsecs = delaySecs * 1000;
    const qint64 halfWindowMsecs = intervalSecs * 500;
    for (const auto &timer : _activeScheduledSyncTimers) {
        const qint64 remainingMsecs = timer->remainingTime();
        const qint64 difference = remainingMsecs - targetMsecs;
        if (difference > -halfWindowMsecs && difference < 0) {
            // It would fire too early for the new need: it fires at the later time instead.
            timer->start(std::chrono::milliseconds(targetMsecs));
            qCDebug(lcEngine) << "Delayed sync timer with remaining time" << remainingMsecs / 1000 << "by"
                              << -difference / 1000 << "seconds due to nearby new sync run needed.";
        }
        // The difference is still the one from before the restart, so a postponed timer passes
        // this test too.
        if (difference > -halfWindowMsecs && difference < halfWindowMsecs)
            return timer;
    }
    return {};
}

void SyncEngine::slotScheduleFilesDelayedSync()
{
    if (!_discoveryPhase || _discoveryPhase->_filesNeedingScheduledSync.isEmpty())
        return;
    constexpr qint64 intervalSecs = 60;
    const auto buckets = groupNeededScheduledSyncRuns(intervalSecs);
    qCDebug(lcEngine) << "Active scheduled sync run timers:" << _activeScheduledSyncTimers.size();

    // A timer made for one bucket can serve the next: delays of 110 and 130 seconds fall into
    // different buckets but end up on one timer that waits about 130, whichever comes first.
    for (const ScheduledSyncBucket &bucket : buckets) {
        const qint64 delaySecs = bucket.latestDelaySecs;
        const QDateTime due = QDateTime::fromSecsSinceEpoch(QDateTime::currentSecsSinceEpoch() + delaySecs);
        QSharedPointer<ScheduledSyncTimer> timer = nearbyScheduledSyncTimer(delaySecs, intervalSecs);
        const bool reused = !timer.isNull();
        if (!reused) {
            qCInfo(lcEngine) << "Will have a new sync run in" << delaySecs << "seconds, at" << due
                             << "for files:" << bucket.filePaths;
            timer.reset(new ScheduledSyncTimer);
            timer->setSingleShot(true);
            // The engine holds the timer; its handler must not keep it alive.
            connect(timer.data(), &QTimer::timeout, this, [this, weakTimer = timer.toWeakRef()] {
                // The strong reference keeps the timer alive while its handler runs, even if the
                // list and the map drop it meanwhile.
                if (const QSharedPointer<ScheduledSyncTimer> firedTimer = weakTimer.toStrongRef())
                    startScheduledSync(*firedTimer);
            });
        }
        for (const QString &path : bucket.filePaths) {
            timer->scheduledFiles.insert(path);
            _scheduledSyncTimerOfFile.insert(path, timer);
        }
        if (reused) {
            qCInfo(lcEngine) << "Using a nearby scheduled sync run at:" << due << "for files:" << bucket.filePaths
                             << "this timer is now resoponsible for files:" << timer->scheduledFiles;
        } else {
            timer->start(std::chrono::milliseconds(delaySecs * 1000));
            _activeScheduledSyncTimers.append(timer);
        }
    }
}

void SyncEngine::startScheduledSync(ScheduledSyncTimer &timer)
{
    if (!_isSyncRunning && s_anySyncRunning) {
        // This engine cannot start now and nothing else would start it for these files later:
        // the timer keeps them and tries again.
        qCDebug(lcEngine) << "Another sync run is in progress; the delayed sync run waits for files:"
                          << timer.scheduledFiles;
        // The restart also replaces the interval that groupNeededScheduledSyncRuns compares with a
        // file's delay.
        timer.start(Timings::current().scheduledSyncRetryDelay);
        return;
    }
    qCInfo(lcEngine) << "Rescanning now that delayed sync run is scheduled for:" << timer.scheduledFiles;
    for (const QString &path : std::as_const(timer.scheduledFiles))
        _scheduledSyncTimerOfFile.remove(path);
    if (_isSyncRunning) {
        // The run going on may have passed these files already; the run after it looks at them.
        qCInfo(lcEngine) << "A sync run is in progress: asking for another run after it";
        // A follow-up already wished for stays as it is, even a delayed one.
        if (_followUpSync == FollowUpNone)
            _followUpSync = FollowUpImmediate;
    } else {
        startSync();
    }
    // Not while the timer is still emitting its signal.
    QMetaObject::invokeMethod(this, &SyncEngine::slotCleanupScheduledSyncTimers, Qt::QueuedConnection);
}

void SyncEngine::slotUnscheduleFilesDelayedSync()
{
    if (!_discoveryPhase || _discoveryPhase->_filesToUnschedule.isEmpty())
        return;
    for (const QString &path : std::as_const(_discoveryPhase->_filesToUnschedule)) {
        // Taking the entry out of the map yields null for a file without a timer.
        const auto timer = _scheduledSyncTimerOfFile.take(path);
        if (!timer)
            continue;
        timer->scheduledFiles.remove(path);
        qCInfo(lcEngine) << "Removed" << path << "from sync run timer elapsing at"
                         << QDateTime::currentDateTime().addMSecs(timer->remainingTime())
                         << "this timer is still running for files:" << timer->scheduledFiles;
    }
    slotCleanupScheduledSyncTimers();
}

// A timer waiting to retry is active and still holds its files, so it survives this.
void SyncEngine::slotCleanupScheduledSyncTimers()
{
    qCDebug(lcEngine) << "Beginning scheduled sync timer cleanup.";
    for (auto it = _activeScheduledSyncTimers.begin(); it != _activeScheduledSyncTimers.end();) {
        const auto &timer = *it;
        if (!timer) {
            qCInfo(lcEngine) << "Erasing a null scheduled sync run timer.";
            it = _activeScheduledSyncTimers.erase(it);
        } else if (timer->scheduledFiles.isEmpty() || !timer->isActive()) {
            qCInfo(lcEngine) << "Stopping and erasing an expired/empty scheduled sync run timer.";
            // Stopping comes before erasing, which invalidates the reference to the list's
            // element.
            timer->stop();
            it = _activeScheduledSyncTimers.erase(it);
        } else {
            ++it;
        }
    }
}

} // namespace Qiv
