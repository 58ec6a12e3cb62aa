/*
 * Lines up items and starts them one at a time, with a pause between runs. schedule() and
 * scheduleNext() put an item into the queue, at once or after a delay for repeated failures, and
 * startSoon() arms a single timer. When it fires, startNext() takes the first item that can still
 * sync and makes it the current one. runFinished() turns that into the last one, whose duration
 * sets the next pause, and arms the timer again. Entries pair an item with a lifetime, which is
 * tested before the item is used.
 */
#include "folders/foldersyncqueue.h"

#include "folders/syncqueueitem.h"
#include "timings.h"

#include <QLoggingCategory>
#include <algorithm>
#include <cmath>

namespace Qiv {

Q_DECLARE_LOGGING_CATEGORY(lcFolderMan)

FolderSyncQueue::FolderSyncQueue(RunningItems runningItems, QObject *parent)
    : QObject(parent)
    , _runningItems(std::move(runningItems))
{
    _startTimer.setSingleShot(true);
    connect(&_startTimer, &QTimer::timeout, this, &FolderSyncQueue::startNext);
}

std::chrono::milliseconds FolderSyncQueue::now()
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(
        Timings::current().folderSchedulingClock().time_since_epoch());
}

// The pause grows with the square root of the duration: a run of 10000 ms gives 100 / 20 * 1000 =
// 5000 ms. Runs of 4 ms or less get the minimum of 100 ms, and from 24 minutes on the maximum of
// one minute holds. The duration must not be negative.
qint64 FolderSyncQueue::pauseAfterRun(qint64 lastRunDurationMsec)
{
    const auto pause = qint64(std::sqrt(double(lastRunDurationMsec)) / 20.0 * 1000.0);
    return std::clamp<qint64>(pause, 100, 60000);
}

// The callers multiply the result by Timings::folderFailureDelayUnit, so a third failure in a row
// waits 10 of these units.
int FolderSyncQueue::failureDelaySeconds(int consecutiveFailures)
{
    if (consecutiveFailures <= 2)
        return 0;
    if (consecutiveFailures <= 4)
        return 10;
    if (consecutiveFailures <= 6)
        return 30;
    return 60;
}

FolderSyncQueue::Entry FolderSyncQueue::entryOf(SyncQueueItem *item)
{
    return {item, item ? item->queueLifetime() : nullptr};
}

QList<SyncQueueItem *> FolderSyncQueue::items() const
{
    QList<SyncQueueItem *> queue;
    for (const Entry &entry : _scheduled) {
        if (entry.lifetime)
            queue.append(entry.item);
    }
    return queue;
}

// An entry whose item is gone does not count, so a new item at the same address is not mistaken
// for the old one.
bool FolderSyncQueue::contains(const SyncQueueItem *item) const
{
    return std::any_of(_scheduled.cbegin(), _scheduled.cend(),
        [item](const Entry &entry) { return entry.lifetime && entry.item == item; });
}

void FolderSyncQueue::schedule(SyncQueueItem *item)
{
    if (!item) {
        qCCritical(lcFolderMan) << "slotScheduleSync called with null folder";
        return;
    }
    qCInfo(lcFolderMan) << "Schedule folder " << item->alias() << " to sync!";
    const int delay = failureDelaySeconds(item->consecutiveFailingSyncs());
    const auto delayWarning = [delay] {
        qCWarning(lcFolderMan).nospace() << "going to delay the next sync run due to too many synchronization errors "
                                         << delay << "s";
    };

    // The item keeps its place and is not added again; the call only makes sure that a start is
    // armed, later if the item keeps failing.
    if (contains(item)) {
        qCInfo(lcFolderMan) << "Sync for folder " << item->alias() << " already scheduled, do not enqueue!";
        if (delay > 0) {
            delayWarning();
            QTimer::singleShot(delay * Timings::current().folderFailureDelayUnit, this, &FolderSyncQueue::startSoon);
        } else {
            startSoon();
        }
        return;
    }
    if (!item->canSync()) {
        qCInfo(lcFolderMan) << "Folder is not ready to sync, not scheduled!";
        Q_EMIT notReady(item);
        return;
    }
    if (delay > 0) {
        delayWarning();
        // Noted here so that forget() can cancel the wait: the timer itself keeps running, but
        // finds nothing to remove from the list and gives up.
        _delayed.append(item);
        QTimer::singleShot(delay * Timings::current().folderFailureDelayUnit, this, [this, entry = entryOf(item)] {
            // Two deferred calls must not queue the item twice, and a forgotten item that still lives
            // is no longer ours to sync.
            if (!_delayed.removeOne(entry.item) || !entry.lifetime || contains(entry.item))
                return;
            // Readiness was checked before the wait and may have changed since; startNext() asks
            // again before it runs the item.
            enqueue(entry.item, Place::Back);
        });
        return;
    }
    enqueue(item, Place::Back);
}

// The item is prepared and announced before it is in the queue, and changed follows once it is, so
// listeners of changed see the new order.
void FolderSyncQueue::enqueue(SyncQueueItem *item, Place place)
{
    item->prepareToSync();
    Q_EMIT queued(item);
    if (place == Place::Front)
        _scheduled.prepend(entryOf(item));
    else
        _scheduled.append(entryOf(item));
    Q_EMIT changed();
    startSoon();
}

// Moves an item to the front, wherever it was, and ignores the delay for repeated failures. Unlike
// schedule(), it emits no signal for an item that is not ready.
void FolderSyncQueue::scheduleNext(SyncQueueItem *item)
{
    if (!item)
        return;
    qCInfo(lcFolderMan) << "Schedule folder " << item->alias() << " to sync! Front-of-queue.";
    if (!item->canSync()) {
        qCInfo(lcFolderMan) << "Folder is not ready to sync, not scheduled!";
        return;
    }
    // takeOut() is silent, so the move is reported by the single changed of enqueue().
    takeOut(item);
    enqueue(item, Place::Front);
}

void FolderSyncQueue::scheduleForImmediateSync(SyncQueueItem *item)
{
    // Set first, because schedule() can reach startSoon() within the same call, and that is where
    // the flag is used up.
    _immediateSyncRequested = true;
    schedule(item);
}

// Compares addresses only and never touches the item, so it also works for an entry whose item is
// gone.
bool FolderSyncQueue::takeOut(SyncQueueItem *item)
{
    return _scheduled.removeIf([item](const Entry &entry) { return entry.item == item; }) > 0;
}

bool FolderSyncQueue::remove(SyncQueueItem *item)
{
    if (!takeOut(item))
        return false;
    Q_EMIT changed();
    return true;
}

bool FolderSyncQueue::forget(SyncQueueItem *item)
{
    _delayed.removeAll(item);
    // Without this, runFinished() for another item would go on waiting for a run that is no longer
    // the queue's.
    if (_current.item == item)
        _current = {};
    return remove(item);
}

void FolderSyncQueue::removeIf(const std::function<bool(SyncQueueItem *item)> &predicate)
{
    // The predicate only sees living items. Dead entries stay behind until startNext() skips them.
    _scheduled.removeIf([&predicate](const Entry &entry) { return entry.lifetime && predicate(entry.item); });
    Q_EMIT changed();
}

void FolderSyncQueue::clear()
{
    _current = {};
    _last = {};
    _delayed.clear();
    _scheduled.clear();
    Q_EMIT changed();
}

void FolderSyncQueue::setEnabled(bool enabled)
{
    const bool enabling = enabled && !_enabled;
    _enabled = enabled;
    // The timer may have fired without effect while the queue was disabled, so a waiting queue has
    // to be armed again.
    if (enabling && !_scheduled.isEmpty())
        startSoon();
}

void FolderSyncQueue::startSoon()
{
    // An armed timer is left alone, so further requests do not push the start back. During a run
    // nothing is armed, as runFinished() calls here again.
    if (_startTimer.isActive() || _scheduled.isEmpty() || isAnySyncRunning())
        return;
    // The first run starts as soon as it can: a start-up or a newly connected account does not wait for
    // it. Later runs pause at least a little after the one before, also when that item went.
    qint64 delay = _startedARun ? 100 : 0;
    if (_last.lifetime) {
        const qint64 pause = pauseAfterRun(_last.item->msecLastSyncDuration());
        // Time already passed counts towards the pause: after a 10000 ms run that ended 2000 ms
        // ago, 5000 - 2000 leaves 3000 ms. A pause that is over gives 1 ms.
        delay = std::max<qint64>(pause - _last.item->msecSinceLastSync(), 1);
    }
    if (_immediateSyncRequested) {
        _immediateSyncRequested = false;
        qCInfo(lcFolderMan) << "Next sync is marked to start immediately, so setting the delay to '0'";
        delay = 0;
    }
    qCInfo(lcFolderMan) << "Starting the next scheduled sync in" << delay / 1000 << "seconds";
    _startTimer.start(int(delay));
}

void FolderSyncQueue::startNext()
{
    // Checked again because a run may have begun between arming and firing.
    if (isAnySyncRunning()) {
        for (SyncQueueItem *item : _runningItems())
            qCInfo(lcFolderMan) << "Currently folder " << item->alias() << " is running, wait for finish!";
        return;
    }
    if (!_enabled) {
        qCInfo(lcFolderMan) << "FolderMan: Syncing is disabled, no scheduling.";
        return;
    }
    qCDebug(lcFolderMan) << "folderQueue size: " << _scheduled.size();
    if (_scheduled.isEmpty())
        return;

    Entry chosen;
    // Items that are gone or cannot sync now are dropped, not put back; they have to be scheduled
    // anew.
    while (!_scheduled.isEmpty() && !chosen.item) {
        Entry candidate = _scheduled.takeFirst();
        if (candidate.lifetime && candidate.item->canSync())
            chosen = candidate;
    }
    Q_EMIT changed();
    if (!chosen.item)
        return;
    // The item is used after this signal without another test, so listeners must leave it alive.
    Q_EMIT starting(chosen.item);
    // Set before the run starts, so that even a run that ends at once is recognised by
    // runFinished().
    _current = chosen;
    _startedARun = true;
    chosen.item->startQueuedSync();
}

void FolderSyncQueue::runFinished(SyncQueueItem *item)
{
    if (item == current()) {
        _last = _current;
        _current = {};
    } else if (current()) {
        // Another item ended while the queue's own run is still going; the end of that run starts
        // the next.
        return;
    }
    startSoon();
}

} // namespace Qiv
