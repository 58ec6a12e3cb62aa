#pragma once

#include "folders/syncqueueitem.h"

#include <QList>
#include <QObject>
#include <QPointer>
#include <QTimer>
#include <chrono>
#include <functional>

namespace Qiv {

/// The items waiting to sync (folders), front first, and their scheduling: at most one run at a
/// time, started by a timer a pause after the run before, which grows with that run's duration;
/// an item that failed several runs in a row joins only after a delay. It does not own the items;
/// one whose object is deleted while it waits drops out. Runs that the queue did not start hold
/// it up too: its owner tells which run. GUI thread only.
class FolderSyncQueue : public QObject
{
    Q_OBJECT
public:
    /// The items whose run goes on, also those whose run the queue did not start.
    using RunningItems = std::function<QList<SyncQueueItem *>()>;

    explicit FolderSyncQueue(RunningItems runningItems, QObject *parent = nullptr);

    /// The moment on the clock of the folders' scheduling (Timings::folderSchedulingClock), in
    /// monotonic milliseconds.
    static std::chrono::milliseconds now();

    /// The pause before the next start after a run of that duration: the square root of its
    /// milliseconds / 20 * 1000, kept between 100 and 60000.
    static qint64 pauseAfterRun(qint64 lastRunDurationMsec);
    /// The delay in seconds before an item joins after n consecutive failures.
    static int failureDelaySeconds(int consecutiveFailures);

    /// The waiting items that still exist, front first.
    [[nodiscard]] QList<SyncQueueItem *> items() const;
    [[nodiscard]] bool contains(const SyncQueueItem *item) const;
    [[nodiscard]] bool isEmpty() const { return _scheduled.isEmpty(); }
    /// Entries, deleted items included.
    [[nodiscard]] qsizetype size() const { return _scheduled.size(); }
    /// The item whose run the queue started and whose end it waits for; null when none.
    [[nodiscard]] SyncQueueItem *current() const { return _current.lifetime ? _current.item : nullptr; }
    /// The queue's run or another one goes on.
    [[nodiscard]] bool isAnySyncRunning() const { return current() || !_runningItems().isEmpty(); }

    /// Queues the item at the back, after the failure delay of its consecutive failures; an item that
    /// cannot sync is not queued (notReady). One already queued only arms the start timer (after the
    /// failure delay). A null item is logged and ignored.
    void schedule(SyncQueueItem *item);
    /// Queues the item at the front, taking it from where it waited, without failure delay; nothing
    /// for a null item or one that cannot sync.
    void scheduleNext(SyncQueueItem *item);
    /// Makes the next arming of the start timer use no delay, then schedules the item.
    void scheduleForImmediateSync(SyncQueueItem *item);
    /// Takes the item out (changed when it waited); whether it waited. A failure delay it waits out
    /// still queues it.
    bool remove(SyncQueueItem *item);
    /// Takes the item out for good, also from the failure delay it waits out, and from being the
    /// current run (changed when it waited); whether it waited.
    bool forget(SyncQueueItem *item);
    /// Takes out the existing items for which `predicate` holds; changed.
    void removeIf(const std::function<bool(SyncQueueItem *item)> &predicate);
    /// Empties the queue and forgets the current and the last run and the failure delays; changed.
    void clear();

    /// While disabled, nothing starts and the waiting items stay; enabling arms the start timer.
    void setEnabled(bool enabled);
    [[nodiscard]] bool isEnabled() const { return _enabled; }
    /// Arms the start timer unless it runs, the queue is empty or a sync runs. The delay is the pause
    /// after the last run; the first run started waits for nothing.
    void startSoon();
    /// Starts the first waiting item that can sync, dropping those before it that cannot, unless a
    /// sync runs (each running item is logged) or the queue is disabled.
    void startNext();
    /// The item's run ended: the next starts soon unless another run goes on.
    void runFinished(SyncQueueItem *item);
    [[nodiscard]] const QTimer &startTimer() const { return _startTimer; }

Q_SIGNALS:
    /// The waiting items changed: an item joined, was taken to start (also when none could), or was
    /// taken out.
    void changed();
    /// The item joined the queue (after its prepareToSync).
    void queued(Qiv::SyncQueueItem *item);
    /// The item was to be queued but cannot sync.
    void notReady(Qiv::SyncQueueItem *item);
    /// The item's run is about to start (its startQueuedSync follows).
    void starting(Qiv::SyncQueueItem *item);

private:
    /// An item with the object that ends it.
    struct Entry
    {
        SyncQueueItem *item = nullptr;
        QPointer<QObject> lifetime;
    };
    enum class Place { Front, Back };
    static Entry entryOf(SyncQueueItem *item);
    /// Marks the item as waiting and puts it in at the place.
    void enqueue(SyncQueueItem *item, Place place);
    /// Takes the item out without telling; whether it waited.
    bool takeOut(SyncQueueItem *item);

    RunningItems _runningItems;
    QList<Entry> _scheduled;
    /// The items waiting out their failure delay, once per delay.
    QList<SyncQueueItem *> _delayed;
    Entry _current;
    Entry _last;
    QTimer _startTimer;
    bool _enabled = true;
    bool _immediateSyncRequested = false;
    /// Whether a run has been started: until then there is no run to pause after.
    bool _startedARun = false;
};

} // namespace Qiv
