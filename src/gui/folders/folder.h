#pragma once

#include "accounts/accountstate.h"
#include "accounts/remotewipe.h" // the account state's inline accessor needs the complete type
#include "discovery/syncfileitem.h"
#include "discovery/syncoptions.h"
#include "discovery/syncresult.h"
#include "folders/etagpollitem.h"
#include "folders/folderdefinition.h"
#include "folders/folderleftovers.h"
#include "folders/folderlocalchanges.h"
#include "folders/folderremoval.h"
#include "folders/folderrunstate.h"
#include "folders/foldersandboxaccess.h"
#include "folders/folderselfschedule.h"
#include "folders/foldersettingsentry.h"
#include "folders/foldervfsstate.h"
#include "folders/selectivesynclists.h"
#include "folders/syncqueueitem.h"
#include "jobs/dav/requestetagjob.h"
#include "pinstate.h"
#include "syncjournaldb.h"

#include <QByteArray>
#include <QDateTime>
#include <QMap>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QSharedPointer>
#include <QString>
#include <QTimer>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>

class QLockFile;
class QSettings;

namespace Qiv {

class FolderOwner;
class FolderWatcher;
class LocalDiscoveryTracker;
class ProgressInfo;
class SyncEngine;
class SyncRunFileLog;
class Vfs;

/// One sync connection: a local folder kept in step with one remote folder of one account. The
/// folder manager creates it from a stored definition, owns it, schedules it and starts its runs one
/// at a time. The folder owns the journal and the engine, starts and ends the runs and turns the
/// engine's reports into its sync status and messages. What it does besides lives in parts it owns
/// and hands out: its virtual files (vfsState), its local changes and watcher (localChanges), what
/// it keeps between runs (runState), its own scheduling (selfSchedule), its removals (removal), the
/// leftovers of failed items (leftovers), its settings entry, its sandbox access and its
/// selective-sync lists. Everything runs on the GUI thread.
class Folder : public QObject, public SyncQueueItem, public EtagPollItem
{
    Q_OBJECT
public:
    using Map = QMap<QString, Folder *>;

    /// Why a local change is reported.
    using ChangeReason = FolderLocalChanges::ChangeReason;

    /// The kind of an end-of-run summary.
    enum LogStatus {
        LogStatusError,
        LogStatusConflict,
    };

    /// Takes over vfs (never null; a VfsOff for mode off).
    Folder(const FolderDefinition &definition, AccountState *accountState, std::unique_ptr<Vfs> vfs,
        QObject *parent = nullptr);
    ~Folder() override;

    // Paths and names

    [[nodiscard]] AccountState *accountState() const { return _accountState.data(); }
    /// The manager that queues the folder's runs and ETag requests; null: nobody is asked.
    void setOwner(FolderOwner *owner) { _owner = owner; }
    [[nodiscard]] QString alias() const override { return _definition.alias; }
    /// The canonical local path, ending with "/".
    [[nodiscard]] QString path() const { return _canonicalLocalPath; }
    /// path() without the trailing "/".
    [[nodiscard]] QString cleanPath() const;
    [[nodiscard]] QString shortGuiLocalPath() const;
    [[nodiscard]] QString remotePath() const { return _definition.targetPath; }
    [[nodiscard]] QString remotePathTrailingSlash() const;
    [[nodiscard]] QUrl remoteUrl() const;
    [[nodiscard]] QString shortGuiRemotePathOrAppName() const;
    [[nodiscard]] QString sidebarDisplayName() const;
    /// The server path relative to this folder's remote root, as the journal stores it.
    [[nodiscard]] QString fulllRemotePathToPathInSyncJournalDb(const QString &fullRemotePath) const;
    /// The absolute path of a folder-relative name.
    [[nodiscard]] QString filePath(const QString &fileName) const;
    [[nodiscard]] const FolderDefinition &definition() const { return _definition; }

    // Settings entry

    /// Writes the definition into the one folder group of the account it belongs in.
    void saveToSettings() const;
    /// Removes the entry from all three folder groups.
    /// The folder's entry in its account's settings: its group, its removal.
    [[nodiscard]] FolderSettingsEntry *settingsEntry() const { return _settingsEntry.get(); }

    // Sync state

    [[nodiscard]] SyncEngine &syncEngine() const { return *_engine; }
    [[nodiscard]] SyncJournalDb &journalDb() { return _journal; }
    /// What the folder keeps of its runs from one to the next: run log, root ETag, counts, waits.
    [[nodiscard]] FolderRunState *runState() const { return _runState.get(); }
    [[nodiscard]] SyncResult syncResult() const { return _syncResult; }
    /// Sets the status; Error becomes Success while errors are silenced.
    void setSyncState(SyncResult::Status state);
    [[nodiscard]] bool isBusy() const override;
    [[nodiscard]] bool isSyncRunning() const override;
    [[nodiscard]] bool syncPaused() const { return _definition.paused; }
    void setSyncPaused(bool paused);
    /// Not paused, the account connected, and no setup error.
    [[nodiscard]] bool canSync() const override;
    /// Resets the sync result to NotYetStarted; the folder manager calls it when it queues the folder.
    void prepareToSync() override;
    [[nodiscard]] int consecutiveFailingSyncs() const override { return _consecutiveFailingSyncs; }
    /// Milliseconds since the last run finished (since construction before the first).
    [[nodiscard]] qint64 msecSinceLastSync() const override;
    [[nodiscard]] qint64 msecLastSyncDuration() const override { return _lastSyncDuration.count(); }
    [[nodiscard]] QPointer<RequestEtagJob> etagJob() const { return _requestEtagJob; }
    [[nodiscard]] SyncOptions initializeSyncOptions() const;
    void setDirtyNetworkLimits();

    /// Restarts the 2 s timer after which the folder asks to be scheduled.
    void scheduleThisFolderSoon();
    /// When the folder asks by itself to be scheduled.
    [[nodiscard]] const FolderSelfSchedule &selfSchedule() const { return _selfSchedule; }

    // Sandbox access

    /// The folder's access to its local path from inside the application sandbox.
    [[nodiscard]] FolderSandboxAccess *sandboxAccess() const { return _sandboxAccess.get(); }

    // Results

    /// What failed items left behind: temporary files of downloads, the error blacklist, case clashes.
    [[nodiscard]] FolderLeftovers *leftovers() const { return _leftovers.get(); }

    // Local changes

    /// The folder's watcher, the filters of changed paths, the exclusion tests and the office lock files.
    [[nodiscard]] FolderLocalChanges *localChanges() const { return _localChanges.get(); }

    // Virtual files

    [[nodiscard]] Vfs *vfs() const { return _vfsState->vfs(); }
    /// The folder's virtual files: the switch between virtual and plain files, pin states, hydration.
    [[nodiscard]] FolderVfsState *vfsState() const { return _vfsState.get(); }

    // Selective sync and removal

    /// The selective-sync lists of the folder's journal.
    [[nodiscard]] SelectiveSyncLists &selectiveSyncLists() { return _selectiveSyncLists; }
    /// The remove-all question, the wipe before the folder's removal, the removal of encrypted copies.
    [[nodiscard]] FolderRemoval *removal() const { return _removal.get(); }

Q_SIGNALS:
    void syncStateChange();
    void syncStarted();
    void syncFinished(const Qiv::SyncResult &result);
    void progressInfo(const Qiv::ProgressInfo &progress);
    void newBigFolderDiscovered(const QString &folder);
    /// A folder below this one that was synced grew over the size limit and waits for the user's
    /// answer; its notification was posted. The folder manager relays it (existingFolderBecameBig).
    void existingFolderBecameBig(const QString &folderPath);
    void syncPausedChanged(Qiv::Folder *folder, bool paused);
    void canSyncChanged();
    void watchedFileChangedExternally(const QString &path);

public Q_SLOTS:
    /// Starts a run; the path list has no effect.
    void startSync(const QStringList &pathList = {});
    void slotTerminateSync();
    void slotNextSyncFullLocalDiscovery();
    /// Asks the server for the folder's ETag, unless a request is pending or the folder cannot
    /// sync; the folder manager calls it when its poll comes to this folder.
    void slotRunEtagJob();

private Q_SLOTS:
    void slotSyncStarted();
    void slotSyncFinished(bool success);
    void slotEmitFinishedDelayed();
    void etagRetrieved(const QByteArray &etag, const QDateTime &serverTime);
    void etagRetrievedFromSyncEngine(const QByteArray &etag, const QDateTime &serverTime);
    void rootFileIdReceivedFromSyncEngine(qint64 fileId);
    void slotScheduleThisFolder();
    void slotTransmissionProgress(const Qiv::ProgressInfo &progress);
    void slotLogPropagationStart();
    void slotCapabilitiesChanged();
    void slotItemCompleted(const Qiv::SyncFileItemPtr &item, Qiv::ErrorCategory category);
    void slotSyncError(const QString &message, Qiv::ErrorCategory category);
    void slotAddErrorToGui(Qiv::SyncFileItem::Status status, const QString &errorMessage, const QString &subject,
        Qiv::ErrorCategory category);
    void slotFolderConflicts(const QString &folder, const QStringList &conflictPaths);
    void slotNewBigFolderDiscovered(const QString &newFolder, bool isExternal);
    void slotExistingFolderNowBig(const QString &folderPath);
    void slotHydrationStarts();
    void slotHydrationDone();
    void slotHydrationFailed(int errorCode, int statusCode, const QString &errorString, const QString &fileName);

private:
    friend class FolderLocalChanges;
    friend class FolderRemoval;
    friend class FolderSandboxAccess;
    friend class FolderSettingsEntry;
    friend class FolderVfsState;

    bool reloadExcludes();
    static void postExistingFolderNowBigNotification(const QString &folderPath);

    // As an item of the folder manager's sync queue.
    [[nodiscard]] QObject *queueLifetime() override { return this; }
    void startQueuedSync() override { startSync(); }
    // As an item of the folder manager's ETag poller.
    [[nodiscard]] bool getsFilePushes() const override;
    [[nodiscard]] RequestEtagJob *etagRequest() const override { return _requestEtagJob.data(); }
    void requestEtag() override;

    /// Adds the folder (a path with trailing slash) to the journal's list of big folders waiting for
    /// the user's answer, announcing it once; false when that list cannot be read.
    bool addPendingBigFolder(const QString &key);

    bool checkLocalPath();
    void chooseLocalDiscovery();
    void showSyncResultPopup();
    void createGuiLog(const QString &filename, LogStatus status, int count, const QString &renameTarget = {});
    /// Whether the run start was refused by the engine (another engine of the process runs).
    void handleRefusedStart();
    /// Tells the owner that the run ended, then emits syncFinished.
    void reportSyncFinished();
    /// Takes the folder's run lock for the run; false, with the run lock left alone, when another
    /// program holds it. A folder where no lock file can be made runs without one.
    bool takeRunLock();
    void onTermsOfServiceChanged();
    /// Sets the paused state, status and signals without saving it.
    void applyPause(bool paused);
    void onWantsFoldersSynced();

    std::unique_ptr<FolderSandboxAccess> _sandboxAccess;
    std::unique_ptr<FolderSettingsEntry> _settingsEntry;
    std::unique_ptr<FolderRemoval> _removal;
    FolderOwner *_owner = nullptr;
    AccountStatePtr _accountState;
    FolderDefinition _definition;
    QString _canonicalLocalPath;
    SyncResult _syncResult;
    std::unique_ptr<SyncEngine> _engine;
    QPointer<RequestEtagJob> _requestEtagJob;
    std::chrono::milliseconds _lastSyncDoneAt;
    std::chrono::milliseconds _lastSyncStartAt;
    std::optional<std::chrono::milliseconds> _lastFullLocalDiscoveryAt;
    std::chrono::milliseconds _lastSyncDuration {0};
    int _consecutiveFailingSyncs = 0;
    /// A changed ETag scheduled the folder since its last run began.
    bool _etagChangeScheduled = false;
    /// The running (or last) run was scheduled by a changed ETag, and changed an item.
    bool _runStartedByEtag = false;
    bool _runChangedItems = false;
    SyncJournalDb _journal;
    std::unique_ptr<FolderLeftovers> _leftovers;
    SelectiveSyncLists _selectiveSyncLists {_journal};
    /// The sync folder's run lock (the command-line client takes the same), held from the start of a
    /// run to its end, never while the folder is idle.
    std::unique_ptr<QLockFile> _runLock;
    std::unique_ptr<FolderRunState> _runState;
    FolderSelfSchedule _selfSchedule {[this] { slotScheduleThisFolder(); }};
    /// The status before the run being started, restored when the engine refuses the start.
    SyncResult::Status _statusBeforeStart = SyncResult::Undefined;
    std::unique_ptr<FolderLocalChanges> _localChanges;
    std::unique_ptr<FolderVfsState> _vfsState;
    /// Paused because the account's terms of service are not accepted: not saved, and undone when
    /// they are, unlike a pause of the user's.
    bool _pausedForTerms = false;
    /// The engine's ends of runs so far.
    int _engineFinishes = 0;
};

} // namespace Qiv

Q_DECLARE_METATYPE(Qiv::Folder *)
