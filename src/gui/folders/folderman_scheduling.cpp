// The folder manager's scheduling: its folders into its sync queue (FolderSyncQueue, which keeps one
// run at a time and the delays), the tick that schedules folders by time, and the reactions to a
// folder's start, end and pause.
#include "config/configfile.h"
#include "engine/syncengine.h"
#include "folders/folder.h"
#include "folders/folderman.h"
#include "folders/folderman_p.h"
#include "folders/foldersyncqueue.h"
#include "folders/lockwatcher.h"

#include <QLoggingCategory>
#include <algorithm>

namespace Qiv {

// Most methods here pass a folder on to the sync queue, which holds it as a SyncQueueItem;
// folderOf() turns items back into folders on the way out. A folder's signals drive the rest: its
// end is reported to the queue, which then starts the next run, and its pause or resumption
// updates the list of disabled folders. A timed pass picks up folders that are overdue, have
// blacklisted items to retry or failed recently.
Q_DECLARE_LOGGING_CATEGORY(lcFolderMan)

using namespace FolderManDetail;

// Scheduling

void FolderMan::scheduleFolder(Folder *folder)
{
    _syncQueue->schedule(folder);
}

void FolderMan::scheduleFolderForImmediateSync(Folder *folder)
{
    _syncQueue->scheduleForImmediateSync(folder);
}

void FolderMan::scheduleAllFolders()
{
    const Folder::Map snapshot = _folderMap;
    for (Folder *folder : snapshot) {
        // Testing canSync() here spares folders that are not ready the notReady signal that the
        // queue would emit for them.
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
    folder->leftovers()->wipeErrorBlacklist();
    folder->setSyncPaused(false);
    _syncQueue->scheduleNext(folder);
}

void FolderMan::slotFolderSyncStarted()
{
    // The folder is known only through sender(), so this must run as a slot of a folder's signal.
    // A direct call finds no folder and returns.
    auto folder = qobject_cast<Folder *>(sender());
    if (!folder) {
        qCCritical(lcFolderMan) << "ASSERT: \"f\"";
        return;
    }
    qCInfo(lcFolderMan, ">========== Sync started for folder [%s] of account [%s] with remote [%s]",
        qPrintable(folder->shortGuiLocalPath()), qPrintable(folder->accountState()->account()->displayName()),
        qPrintable(folder->remoteUrl().toString()));
}

void FolderMan::slotFolderSyncFinished(Folder *folder)
{
    // An unloaded folder's end is waited for only by whoever unloaded it, but a folder removed while
    // it ran still lets the queue go on.
    if (_folderMap.value(folder->alias()) != folder && _removedWhileRunning.removeAll(folder) == 0)
        return;
    qCInfo(lcFolderMan, "<========== Sync finished for folder [%s] of account [%s] with remote [%s]",
        qPrintable(folder->shortGuiLocalPath()), qPrintable(folder->accountState()->account()->displayName()),
        qPrintable(folder->remoteUrl().toString()));
    _syncQueue->runFinished(folder);
}

void FolderMan::slotFolderSyncPaused(Folder *folder, bool paused)
{
    if (!folder) {
        qCCritical(lcFolderMan) << "slotFolderSyncPaused called with empty folder";
        return;
    }
    _etagPoller->setPollDisabled(folder, paused);
    if (!paused)
        scheduleFolder(folder);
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
        if (folder->runState()->isErrorBlacklistRetryDue()) {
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
        folder->localChanges()->slotWatchedPathChanged(path, Folder::ChangeReason::UnLock);
}

void FolderMan::slotSyncOnceFileUnlocks(const QString &path)
{
    _lockWatcher->addFile(path);
}

void FolderMan::slotScheduleAppRestart()
{
    // Only records the request. slotEtagRequestsIdle() acts on it once no sync is running.
    _appRestartRequired = true;
    qCInfo(lcFolderMan) << "Application restart requested!";
}

} // namespace Qiv
