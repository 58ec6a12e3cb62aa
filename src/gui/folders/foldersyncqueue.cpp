#include "folders/foldersyncqueue.h"

#include "folders/folder.h"

#include <QLoggingCategory>
#include <algorithm>
#include <cmath>

namespace Qiv {

Q_DECLARE_LOGGING_CATEGORY(lcFolderMan)

FolderSyncQueue::FolderSyncQueue(QObject *parent)
    : QObject(parent)
{
    _startScheduledSyncTimer.setSingleShot(true);
    connect(&_startScheduledSyncTimer, &QTimer::timeout, this, &FolderSyncQueue::startDue);
}

qint64 FolderSyncQueue::pauseAfterRun(qint64 lastRunDurationMsec)
{
    const auto pause = qint64(std::sqrt(double(lastRunDurationMsec)) / 20.0 * 1000.0);
    return std::clamp<qint64>(pause, 100, 60000);
}

QList<Folder *> FolderSyncQueue::folders() const
{
    QList<Folder *> queue;
    for (const auto &folder : _scheduledFolders) {
        if (folder)
            queue.append(folder.data());
    }
    return queue;
}

void FolderSyncQueue::prepend(Folder *folder)
{
    _scheduledFolders.removeAll(folder);
    _scheduledFolders.prepend(folder);
}

void FolderSyncQueue::removeIf(const std::function<bool(Folder *folder)> &predicate)
{
    _scheduledFolders.removeIf([&predicate](const QPointer<Folder> &folder) { return folder && predicate(folder); });
}

void FolderSyncQueue::clear()
{
    _lastSyncFolder = nullptr;
    _scheduledFolders.clear();
}

Folder *FolderSyncQueue::takeFirstThatCanSync()
{
    while (!_scheduledFolders.isEmpty()) {
        QPointer<Folder> candidate = _scheduledFolders.takeFirst();
        if (candidate && candidate->canSync())
            return candidate;
    }
    return nullptr;
}

void FolderSyncQueue::startSoon()
{
    if (_startScheduledSyncTimer.isActive() || _scheduledFolders.isEmpty())
        return;
    // The first run starts as soon as it can: a start-up or a newly connected account does not wait for
    // it. Later runs pause at least a little after the one before, also when that folder went.
    qint64 delay = _startedARun ? 100 : 0;
    if (_lastSyncFolder) {
        const qint64 pause = pauseAfterRun(_lastSyncFolder->msecLastSyncDuration());
        delay = std::max<qint64>(pause - _lastSyncFolder->msecSinceLastSync(), 1);
    }
    if (_immediateSyncRequested) {
        _immediateSyncRequested = false;
        qCInfo(lcFolderMan) << "Next sync is marked to start immediately, so setting the delay to '0'";
        delay = 0;
    }
    qCInfo(lcFolderMan) << "Starting the next scheduled sync in" << delay / 1000 << "seconds";
    _startScheduledSyncTimer.start(int(delay));
}

} // namespace Qiv
