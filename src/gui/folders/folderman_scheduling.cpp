// The folder manager's scheduling: folders into its sync queue (FolderSyncQueue), one run at a time,
// the delays after failures, and the reactions to a folder's start, end and pause.
#include "config/configfile.h"
#include "engine/syncengine.h"
#include "folders/folder.h"
#include "folders/folderman.h"
#include "folders/foldersyncqueue.h"
#include "folders/lockwatcher.h"
#include "timings.h"

#include <QLoggingCategory>
#include <QPointer>
#include <QTimer>
#include <algorithm>

namespace Qiv {

Q_DECLARE_LOGGING_CATEGORY(lcFolderMan)

// Scheduling

QList<Folder *> FolderMan::scheduleQueue() const
{
    return _syncQueue->folders();
}

bool FolderMan::isAnySyncRunning() const
{
    return _currentSyncFolder
        || std::any_of(_folderMap.cbegin(), _folderMap.cend(), [](const Folder *f) { return f->isSyncRunning(); });
}

int FolderMan::failureDelaySeconds(int consecutiveFailures)
{
    if (consecutiveFailures <= 2)
        return 0;
    if (consecutiveFailures <= 4)
        return 10;
    if (consecutiveFailures <= 6)
        return 30;
    return 60;
}

qint64 FolderMan::pauseAfterRun(qint64 lastRunDurationMsec)
{
    return FolderSyncQueue::pauseAfterRun(lastRunDurationMsec);
}

bool FolderMan::isStartTimerActive() const
{
    return _syncQueue->startTimer().isActive();
}

std::chrono::milliseconds FolderMan::startTimerInterval() const
{
    return _syncQueue->startTimer().intervalAsDuration();
}

void FolderMan::scheduleFolder(Folder *folder)
{
    if (!folder) {
        qCCritical(lcFolderMan) << "slotScheduleSync called with null folder";
        return;
    }
    qCInfo(lcFolderMan) << "Schedule folder " << folder->alias() << " to sync!";
    const int delay = failureDelaySeconds(folder->consecutiveFailingSyncs());
    const auto delayWarning = [delay] {
        qCWarning(lcFolderMan).nospace() << "going to delay the next sync run due to too many synchronization errors "
                                         << delay << "s";
    };

    if (_syncQueue->contains(folder)) {
        qCInfo(lcFolderMan) << "Sync for folder " << folder->alias() << " already scheduled, do not enqueue!";
        if (delay > 0) {
            delayWarning();
            QTimer::singleShot(
                delay * Timings::current().folderFailureDelayUnit, this, &FolderMan::startScheduledSyncSoon);
        } else {
            startScheduledSyncSoon();
        }
        return;
    }
    if (!folder->canSync()) {
        qCInfo(lcFolderMan) << "Folder is not ready to sync, not scheduled!";
        Q_EMIT folderViewUpdateRequested(folder);
        return;
    }
    if (delay > 0) {
        delayWarning();
        QPointer<Folder> guarded(folder);
        QTimer::singleShot(delay * Timings::current().folderFailureDelayUnit, this, [this, guarded] {
            // Two deferred calls must not queue the folder twice, and an unloaded folder that still
            // lives is no longer ours to sync.
            if (!guarded || _syncQueue->contains(guarded) || _folderMap.value(guarded->alias()) != guarded)
                return;
            enqueue(guarded);
        });
        return;
    }
    enqueue(folder);
}

void FolderMan::enqueue(Folder *folder)
{
    folder->prepareToSync();
    Q_EMIT folderSyncStateChange(folder);
    _syncQueue->append(folder);
    Q_EMIT scheduleQueueChanged();
    startScheduledSyncSoon();
}

void FolderMan::scheduleFolderNext(Folder *folder)
{
    if (!folder)
        return;
    qCInfo(lcFolderMan) << "Schedule folder " << folder->alias() << " to sync! Front-of-queue.";
    if (!folder->canSync()) {
        qCInfo(lcFolderMan) << "Folder is not ready to sync, not scheduled!";
        return;
    }
    _syncQueue->remove(folder);
    folder->prepareToSync();
    Q_EMIT folderSyncStateChange(folder);
    _syncQueue->prepend(folder);
    Q_EMIT scheduleQueueChanged();
    startScheduledSyncSoon();
}

void FolderMan::scheduleFolderForImmediateSync(Folder *folder)
{
    _syncQueue->requestImmediateStart();
    scheduleFolder(folder);
}

void FolderMan::scheduleAllFolders()
{
    const Folder::Map snapshot = _folderMap;
    for (Folder *folder : snapshot) {
        if (folder && folder->canSync())
            scheduleFolder(folder);
    }
}

void FolderMan::forceSyncForFolder(Folder *folder)
{
    const Folder::Map snapshot = _folderMap;
    for (Folder *other : snapshot) {
        if (other->isSyncRunning()) {
            other->slotTerminateSync();
            scheduleFolder(other);
        }
    }
    folder->slotWipeErrorBlacklist();
    folder->setSyncPaused(false);
    scheduleFolderNext(folder);
}

void FolderMan::startScheduledSyncSoon()
{
    if (!isAnySyncRunning())
        _syncQueue->startSoon();
}

void FolderMan::slotStartScheduledFolderSync()
{
    if (isAnySyncRunning()) {
        for (Folder *folder : std::as_const(_folderMap)) {
            if (folder->isSyncRunning())
                qCInfo(lcFolderMan) << "Currently folder " << folder->remoteUrl().toString()
                                    << " is running, wait for finish!";
        }
        return;
    }
    if (!_syncEnabled) {
        qCInfo(lcFolderMan) << "FolderMan: Syncing is disabled, no scheduling.";
        return;
    }
    qCDebug(lcFolderMan) << "folderQueue size: " << _syncQueue->size();
    if (_syncQueue->isEmpty())
        return;

    Folder *chosen = _syncQueue->takeFirstThatCanSync();
    Q_EMIT scheduleQueueChanged();
    if (!chosen)
        return;
    chosen->registerFolderWatcher();
    registerFolderWithSocketApi(chosen);
    _currentSyncFolder = chosen;
    _syncQueue->noteRunStarted();
    chosen->startSync();
}

void FolderMan::slotFolderSyncStarted()
{
    auto folder = qobject_cast<Folder *>(sender());
    if (!folder) {
        qCCritical(lcFolderMan) << "ASSERT: \"f\"";
        return;
    }
    qCInfo(lcFolderMan, ">========== Sync started for folder [%s] of account [%s] with remote [%s]",
        qPrintable(folder->shortGuiLocalPath()), qPrintable(folder->accountState()->account()->displayName()),
        qPrintable(folder->remoteUrl().toString()));
}

void FolderMan::slotFolderSyncFinished(const SyncResult &)
{
    auto folder = qobject_cast<Folder *>(sender());
    if (!folder) {
        qCCritical(lcFolderMan) << "ASSERT: \"f\"";
        return;
    }
    qCInfo(lcFolderMan, "<========== Sync finished for folder [%s] of account [%s] with remote [%s]",
        qPrintable(folder->shortGuiLocalPath()), qPrintable(folder->accountState()->account()->displayName()),
        qPrintable(folder->remoteUrl().toString()));
    if (folder == _currentSyncFolder) {
        _syncQueue->setLastSyncFolder(_folderMap.value(folder->alias()) == folder ? folder : nullptr);
        _currentSyncFolder = nullptr;
        if (!_folderMap.contains(folder->alias()) || _folderMap.value(folder->alias()) != folder)
            disconnect(folder, &Folder::syncFinished, this, &FolderMan::slotFolderSyncFinished);
    } else if (_currentSyncFolder) {
        return;
    }
    if (!isAnySyncRunning())
        startScheduledSyncSoon();
}

void FolderMan::slotFolderSyncPaused(Folder *folder, bool paused)
{
    if (!folder) {
        qCCritical(lcFolderMan) << "slotFolderSyncPaused called with empty folder";
        return;
    }
    if (paused) {
        if (!_disabledFolders.contains(folder))
            _disabledFolders.append(folder);
    } else {
        _disabledFolders.removeAll(folder);
        scheduleFolder(folder);
    }
}

void FolderMan::slotScheduleFolderByTime()
{
    const Folder::Map snapshot = _folderMap;
    for (Folder *folder : snapshot) {
        if (!folder->canSync() || folder->etagJob())
            continue;
        const qint64 since = folder->msecSinceLastSync();
        const ConfigFile config;
        const qint64 forceInterval = qint64(std::max(config.forceSyncInterval(), config.remotePollInterval()).count());
        if (since > forceInterval) {
            qCInfo(lcFolderMan) << "Scheduling folder" << folder->alias() << "because it has been" << since << "ms "
                                << "since the last sync";
            scheduleFolder(folder);
            continue;
        }
        if (folder->isErrorBlacklistRetryDue()) {
            qCInfo(lcFolderMan) << "Scheduling folder" << folder->alias()
                                << "because items held back by earlier errors are due again";
            scheduleFolder(folder);
            continue;
        }
        const int failures = folder->consecutiveFailingSyncs();
        const auto followUp = folder->syncEngine().isAnotherSyncNeeded();
        const bool due = failures == 1 || failures == 2 || followUp == SyncEngine::FollowUpDelayed;
        const qint64 wait = failures < 2 ? 10000 : 60000;
        if (due && since > wait) {
            qCInfo(lcFolderMan) << "Scheduling folder" << folder->alias() << ", the last" << failures << "syncs failed"
                                << ", anotherSyncNeeded" << int(followUp)
                                << ", last status:" << folder->syncResult().statusString()
                                << ", time since last sync:" << since;
            scheduleFolder(folder);
        }
    }
}

void FolderMan::slotWatchedFileUnlocked(const QString &path)
{
    if (Folder *folder = folderForPath(path))
        folder->slotWatchedPathChanged(path, Folder::ChangeReason::UnLock);
}

void FolderMan::slotSyncOnceFileUnlocks(const QString &path)
{
    _lockWatcher->addFile(path);
}

void FolderMan::slotScheduleAppRestart()
{
    _appRestartRequired = true;
    qCInfo(lcFolderMan) << "Application restart requested!";
}

} // namespace Qiv
