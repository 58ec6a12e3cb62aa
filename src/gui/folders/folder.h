#pragma once

#include "accounts/accountstate.h"
#include "accounts/remotewipe.h" // the account state's inline accessor needs the complete type
#include "discovery/syncfileitem.h"
#include "discovery/syncoptions.h"
#include "discovery/syncresult.h"
#include "folders/etagpollitem.h"
#include "folders/folderdefinition.h"
#include "folders/syncqueueitem.h"
#include "jobs/dav/requestetagjob.h"
#include "macsandboxpersistentaccess.h"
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
class QMessageBox;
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
/// at a time. The folder owns the journal, the engine, the sync-run log, the watcher and the
/// local-discovery tracker; it turns the engine's reports into its sync status and messages.
/// Everything runs on the GUI thread.
class Folder : public QObject, public SyncQueueItem, public EtagPollItem
{
    Q_OBJECT
public:
    using Map = QMap<QString, Folder *>;

    /// Why a local change is reported.
    enum class ChangeReason {
        Other = 0,
        /// A file another program held locked is free again.
        UnLock = 1,
    };
    Q_ENUM(ChangeReason)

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

    [[nodiscard]] bool ignoreHiddenFiles() const { return _definition.ignoreHiddenFiles; }
    /// Takes effect at the next run; the caller saves.
    void setIgnoreHiddenFiles(bool ignore) { _definition.ignoreHiddenFiles = ignore; }

    // Settings entry

    /// Writes the definition into the one folder group of the account it belongs in.
    void saveToSettings() const;
    /// Removes the entry from all three folder groups.
    void removeFromSettings() const;
    void setSaveBackwardsCompatible(bool save) { _saveBackwardsCompatible = save; }
    void setSaveInFoldersWithPlaceholders() { _saveInFoldersWithPlaceholders = true; }
    /// The folder group that saveToSettings writes to now.
    [[nodiscard]] QString settingsGroup() const;

    // Sync state

    [[nodiscard]] SyncEngine &syncEngine() const { return *_engine; }
    [[nodiscard]] SyncJournalDb &journalDb() { return _journal; }
    [[nodiscard]] const SyncRunFileLog &syncRunFileLog() const { return *_fileLog; }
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
    [[nodiscard]] int consecutiveFollowUpSyncs() const { return _consecutiveFollowUpSyncs; }
    /// Consecutive runs that a changed ETag of the server started and that changed nothing.
    [[nodiscard]] int unchangedEtagRuns() const { return _unchangedEtagRuns; }
    /// Whether an item that failed and is held back by the error blacklist may be tried again now:
    /// the first such item of the last run is due. The folder manager's tick asks.
    [[nodiscard]] bool isErrorBlacklistRetryDue() const;
    /// Milliseconds since the last run finished (since construction before the first).
    [[nodiscard]] qint64 msecSinceLastSync() const override;
    [[nodiscard]] qint64 msecLastSyncDuration() const override { return _lastSyncDuration.count(); }
    [[nodiscard]] QPointer<RequestEtagJob> etagJob() const { return _requestEtagJob; }
    [[nodiscard]] QByteArray lastEtag() const { return _lastEtag; }
    [[nodiscard]] qint64 rootFileId() const { return _rootFileId; }
    [[nodiscard]] SyncOptions initializeSyncOptions() const;
    bool reloadExcludes();
    void setDirtyNetworkLimits();
    int downloadInfoCount();
    int errorBlackListEntryCount();

    /// Restarts the 2 s timer after which the folder asks to be scheduled.
    void scheduleThisFolderSoon();
    [[nodiscard]] bool isScheduledSoon() const { return _scheduleSelfTimer.isActive(); }
    /// How long the folder waits, once scheduled soon, before it asks to be scheduled.
    [[nodiscard]] std::chrono::milliseconds scheduledSoonWait() const
    {
        return _scheduleSelfTimer.intervalAsDuration();
    }

    // Sandbox access

    void setSecurityScopedAccess(std::unique_ptr<Utility::MacSandboxPersistentAccess> access);
    [[nodiscard]] bool needsSandboxBookmark() const { return _needsSandboxBookmark; }
    void setNeedsSandboxBookmark(bool needs);
    void applySandboxBookmark(
        const QByteArray &bookmarkData, std::unique_ptr<Utility::MacSandboxPersistentAccess> access);

    // Results

    void acceptInvalidFileName(const QString &filePath);
    /// Deletes the case-clash record of the folder-relative path and the local file at that path,
    /// which must lie inside the folder and have such a record; false otherwise.
    bool acceptCaseClashConflictFileName(const QString &filePath);

    // Big folders

    static void postExistingFolderNowBigNotification(const QString &folderPath);

    // Local changes

    void registerFolderWatcher();
    [[nodiscard]] FolderWatcher *folderWatcher() const { return _folderWatcher; }
    [[nodiscard]] bool pathIsIgnored(const QString &path) const;
    [[nodiscard]] bool isFileExcludedAbsolute(const QString &fullPath) const;
    [[nodiscard]] bool isFileExcludedRelative(const QString &relativePath) const;
    /// True when the list holds the root's file id or a record has one of the ids.
    [[nodiscard]] bool hasFileIds(const QList<qint64> &fileIds) const;
    [[nodiscard]] const LocalDiscoveryTracker &localDiscoveryTracker() const { return *_localDiscoveryTracker; }

    // Office lock files

    /// The folder-relative path of an absolute path below the folder.
    [[nodiscard]] QString fileFromLocalPath(const QString &localPath) const;

    // Virtual files

    [[nodiscard]] Vfs *vfs() const { return _vfs.data(); }
    void startVfs();
    void setVirtualFilesEnabled(bool enabled);
    void switchToVirtualFiles();
    void setRootPinState(PinState state);
    void processSwitchedToVirtualFiles();
    [[nodiscard]] bool supportsSelectiveSync() const;
    [[nodiscard]] bool virtualFilesEnabled() const;
    void setVfsOnOffSwitchPending(bool pending) { _vfsOnOffPending = pending; }
    [[nodiscard]] bool isVfsOnOffSwitchPending() const { return _vfsOnOffPending; }
    [[nodiscard]] bool hasSwitchedToVfs() const { return _hasSwitchedToVfs; }
    void correctPlaceholderFiles();

    // Selective sync and removal

    void appendPathToSelectiveSyncList(const QString &path, SyncJournalDb::SelectiveSyncListType listType);
    void removePathFromSelectiveSyncList(const QString &path, SyncJournalDb::SelectiveSyncListType listType);
    void whitelistPath(const QString &path);
    void blacklistPath(const QString &path);
    void migrateBlackListPath(const QString &path);
    /// Removes the folder's own state before the connection is removed; the user's files stay.
    virtual void wipeForRemoval();

    /// The box asking whether the deletions of a run that removes all files of the folder go through:
    /// its destructive button proceeds, its accept button restores the files. No parent; the caller owns it.
    static QMessageBox *createRemoveAllFilesBox(SyncFileItem::Direction direction, const QString &folderName);

    /// How long a folder waits after a local change before it asks to be scheduled.
    static std::chrono::milliseconds scheduleSelfInterval();
    /// How long after the last run a changed ETag may start the next one: 0 unless the runs that
    /// changed ETags started lately changed nothing (Timings::etagRunBackoff, doubling, capped).
    [[nodiscard]] std::chrono::milliseconds etagRunWait() const;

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
    void setSilenceErrorsUntilNextSync(bool silence) { _silenceErrorsUntilNextSync = silence; }
    void slotWipeErrorBlacklist();
    int slotDiscardDownloadProgress();
    void slotAboutToRemoveAllFiles(Qiv::SyncFileItem::Direction direction, std::function<void(bool)> callback);
    void slotWatchedPathChanged(QStringView path, Qiv::Folder::ChangeReason reason);
    void disconnectFolderWatcher();
    void warnOnNewExcludedItem(const Qiv::SyncJournalFileRecord &record, QStringView path);
    void schedulePathForLocalDiscovery(const QString &relativePath);
    void slotWatcherUnreliable(const QString &message);
    void slotFilesLockImposed(const QSet<QString> &files);
    void slotLockedFilesFound(const QSet<QString> &files);
    void slotFilesLockReleased(const QSet<QString> &files);
    void implicitlyHydrateFile(const QString &relativepath);
    void removeLocalE2eFiles();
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
    enum class LockRequest { Lock, Unlock };

    bool checkLocalPath();
    /// Schedules the follow-up run that the finished one asked for: as soon as the files it left for
    /// later as too young are old enough, else after the usual wait.
    void scheduleFollowUpSync();
    void removeFromSettings(QSettings &settings) const;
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
    /// The absolute path of a folder-relative path when it lies inside the folder; empty otherwise.
    [[nodiscard]] QString pathInsideFolder(const QString &relativePath) const;
    void refreshPlaceholder(const SyncJournalFileRecord &record);
    void requestLockState(LockRequest kind, const SyncJournalFileRecord &record, const QString &remoteFilePath);
    void connectLockSignals();
    [[nodiscard]] bool filesLockAvailable() const;
    void onTermsOfServiceChanged();
    /// Sets the paused state, status and signals without saving it.
    void applyPause(bool paused);
    /// The top-most encrypted folders of the journal, each with a trailing "/".
    QStringList topMostEncryptedFolders(bool *ok);
    void onWantsFoldersSynced();

    std::unique_ptr<Utility::MacSandboxPersistentAccess> _securityScopedAccess;
    FolderOwner *_owner = nullptr;
    AccountStatePtr _accountState;
    FolderDefinition _definition;
    QString _canonicalLocalPath;
    SyncResult _syncResult;
    std::unique_ptr<SyncEngine> _engine;
    QPointer<RequestEtagJob> _requestEtagJob;
    QByteArray _lastEtag;
    std::chrono::milliseconds _lastSyncDoneAt;
    std::chrono::milliseconds _lastSyncStartAt;
    std::optional<std::chrono::milliseconds> _lastFullLocalDiscoveryAt;
    std::chrono::milliseconds _lastSyncDuration {0};
    int _consecutiveFailingSyncs = 0;
    int _consecutiveFollowUpSyncs = 0;
    int _unchangedEtagRuns = 0;
    /// A changed ETag scheduled the folder since its last run began.
    bool _etagChangeScheduled = false;
    /// The running (or last) run was scheduled by a changed ETag, and changed an item.
    bool _runStartedByEtag = false;
    bool _runChangedItems = false;
    /// When the first item held back by the error blacklist after the last run is due again, on the
    /// monotonic clock of Timings (a change of the wall clock moves it not); none when none is held back.
    std::optional<std::chrono::steady_clock::time_point> _errorBlacklistRetryAt;
    SyncJournalDb _journal;
    /// The sync folder's run lock (the command-line client takes the same), held from the start of a
    /// run to its end, never while the folder is idle.
    std::unique_ptr<QLockFile> _runLock;
    std::unique_ptr<SyncRunFileLog> _fileLog;
    QTimer _scheduleSelfTimer;
    bool _saveBackwardsCompatible = false;
    bool _saveInFoldersWithPlaceholders = false;
    bool _vfsOnOffPending = false;
    bool _hasSwitchedToVfs = false;
    bool _silenceErrorsUntilNextSync = false;
    bool _needsSandboxBookmark = false;
    /// The status before the run being started, restored when the engine refuses the start.
    SyncResult::Status _statusBeforeStart = SyncResult::Undefined;
    FolderWatcher *_folderWatcher = nullptr;
    std::unique_ptr<LocalDiscoveryTracker> _localDiscoveryTracker;
    QSharedPointer<Vfs> _vfs;
    qint64 _rootFileId = 0;
    /// While the remove-all box is open: the paused state to save, which the box's pause is not.
    std::optional<bool> _pausedForPrompt;
    /// Paused because the account's terms of service are not accepted: not saved, and undone when
    /// they are, unlike a pause of the user's.
    bool _pausedForTerms = false;
    /// The engine's ends of runs so far.
    int _engineFinishes = 0;
};

} // namespace Qiv

Q_DECLARE_METATYPE(Qiv::Folder *)
