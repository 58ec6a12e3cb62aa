#pragma once

#include <QString>

class QObject;

namespace Qiv {

/// What the sync queue (FolderSyncQueue) needs of something it runs: whether it can sync now and
/// whether it does, its record of runs (the failure delay and the pause after its run follow from
/// it), and the start of a run. A folder is one. GUI thread only.
class SyncQueueItem
{
public:
    /// The object whose destruction ends the item: the queue drops an item whose object is gone.
    [[nodiscard]] virtual QObject *queueLifetime() = 0;
    /// The item's name in the log.
    [[nodiscard]] virtual QString alias() const = 0;
    [[nodiscard]] virtual bool canSync() const = 0;
    [[nodiscard]] virtual bool isSyncRunning() const = 0;
    /// Runs in a row that failed.
    [[nodiscard]] virtual int consecutiveFailingSyncs() const = 0;
    [[nodiscard]] virtual qint64 msecSinceLastSync() const = 0;
    [[nodiscard]] virtual qint64 msecLastSyncDuration() const = 0;
    /// The item is queued: it shows that it waits to sync.
    virtual void prepareToSync() = 0;
    /// Its turn came: it starts its run and reports its end to the queue (FolderSyncQueue::runFinished).
    virtual void startQueuedSync() = 0;

protected:
    ~SyncQueueItem() = default;
};

} // namespace Qiv
