#pragma once

#include "account/accountfwd.h"
#include "discovery/syncfileitem.h"
#include "discovery/syncoptions.h"
#include "engine/delayedsynctimers.h"
#include "engine/localdiscoveryenums.h"
#include "engine/touchedfilelog.h"
#include "platform/localitemidentity.h"
#include "syncrootidentity.h"
#include "timings.h"
#include "utility.h"

#include <QByteArray>
#include <QDateTime>
#include <QElapsedTimer>
#include <QHash>
#include <QLoggingCategory>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QSharedPointer>
#include <QString>
#include <QStringList>
#include <QTimer>
#include <chrono>
#include <functional>
#include <memory>
#include <set>

class ExcludedFiles;

namespace Qiv {

Q_DECLARE_LOGGING_CATEGORY(lcEngine)

class BrivelPropagator;
class CleanupPollsJob;
class DiscoveryPhase;
class ProcessDirectoryJob;
class ProgressInfo;
class SyncFileStatusTracker;
class SyncEnginePrivate;
class SyncJournalDb;
class UnlockEncryptFolderApiJob;
class Vfs;

/// Runs the sync runs of one sync folder, one at a time, and keeps the folder's file-manager status
/// and exclusion rules. The folder or the command-line client creates it and deletes it; everything
/// runs on the thread that owns it.
class SyncEngine : public QObject
{
    Q_OBJECT

public:
    /// Whether another run is wanted after the last one.
    enum FollowUpSync {
        FollowUpNone = 0,
        /// Run again at once.
        FollowUpImmediate = 1,
        /// Run again after the caller's usual delay.
        FollowUpDelayed = 2,
    };

    /// Restricts a run to one file.
    struct SingleItemDiscoveryOptions
    {
        /// The folder, relative to the sync root, in which discovery starts; "/" for the root.
        QString discoveryPath;
        /// The one file, relative to the sync root, that discovery looks at.
        QString filePath;
        /// The item of the folder named by discoveryPath; may be null when that folder is the root.
        SyncFileItemPtr discoveryDirItem;

        [[nodiscard]] bool isValid() const
        {
            return !filePath.isEmpty() && !discoveryPath.isEmpty()
                && ((discoveryDirItem && !discoveryDirItem->_file.isEmpty()) || discoveryPath == QLatin1String("/"));
        }
    };

    SyncEngine(AccountPtr account, const QString &localPath, const SyncOptions &syncOptions, const QString &remotePath,
        SyncJournalDb *journal);
    ~SyncEngine() override;

    [[nodiscard]] AccountPtr account() const;
    /// The local root, ending with "/".
    [[nodiscard]] const QString &localPath() const;
    [[nodiscard]] const QString &remotePath() const;
    [[nodiscard]] SyncJournalDb *journal() const;
    [[nodiscard]] const SyncOptions &syncOptions() const;
    [[nodiscard]] ExcludedFiles &excludedFiles() const;
    [[nodiscard]] bool ignoreHiddenFiles() const;
    /// The statuses of the folder's files, followed from the first call on: an engine that nobody
    /// asks (the command-line client's) keeps no count per item of a run. Ask before the first run.
    [[nodiscard]] SyncFileStatusTracker &syncFileStatusTracker();
    [[nodiscard]] bool isSyncRunning() const;
    /// The progress of the current or last run; lives as long as the engine.
    [[nodiscard]] const ProgressInfo &progressInfo() const;
    /// The follow-up wish of the last run; read after finished.
    [[nodiscard]] FollowUpSync isAnotherSyncNeeded() const;
    /// When every file that the last run left for later as too young to upload is old enough; the
    /// follow-up run need not wait longer. Invalid when it left none; read after finished.
    [[nodiscard]] QDateTime youngFilesOldEnoughAt() const;
    /// The local discovery style with which the current or last run started.
    [[nodiscard]] LocalDiscoveryEnums::LocalDiscoveryStyle lastLocalDiscoveryStyle() const;
    [[nodiscard]] const SingleItemDiscoveryOptions &singleItemDiscoveryOptions() const;

    /// How long ago a local file must have changed before it is uploaded: one that changed more
    /// recently may still be written to. The command-line client sets it to 0. The upload jobs
    /// read it as SyncOptions::minimumFileAgeForUpload, which this names.
    static inline std::chrono::milliseconds &minimumFileAgeForUpload = SyncOptions::minimumFileAgeForUpload;

    /// Whether the coming run reads the local side of a folder (a path relative to the sync root,
    /// "" for the root) from disk rather than trusting the journal.
    [[nodiscard]] bool shouldDiscoverLocally(const QString &path) const;
    /// Whether the engine itself changed that local path in the last few seconds.
    [[nodiscard]] bool wasFileTouched(const QString &fileName) const;
    /// The item the engine itself put at that local path while the path counts as touched.
    [[nodiscard]] std::optional<LocalItemIdentity> placedItem(const QString &fileName) const;
    /// Takes effect for the next run.
    void setFilesystemPermissionsReliable(bool reliable);

    /// Undoes the virtual files of a sync folder (localPath ends with "/") whose mode vfs was: forgets
    /// the journal records of virtual items, deletes the placeholders that hold no data, and makes the
    /// next run list the whole server tree. Failures are logged and skipped.
    static void wipeVirtualFiles(const QString &localPath, SyncJournalDb &journal, Vfs &vfs);
    /// Hands every synced file of a sync folder to the new virtual-files mode vfs to be managed as a
    /// placeholder. Failures are logged and skipped.
    static void switchToVirtualFiles(const QString &localPath, SyncJournalDb &journal, Vfs &vfs);

    /// The folder the local root must be. Without one, the first run that finds a folder there
    /// takes its identity; from then on a run whose root is a link or another folder does not start,
    /// and a run that starts takes what changed of the same folder's identity (a new device number).
    void setLocalRootIdentity(const SyncRootIdentity &identity);
    [[nodiscard]] const SyncRootIdentity &localRootIdentity() const;

public Q_SLOTS:
    /// Restricts the next run to one file; every run ends with no restriction.
    void setSingleItemDiscoveryOptions(const Qiv::SyncEngine::SingleItemDiscoveryOptions &options);
    /// Starts a run and returns at once; every start that is not refused because a run is going on
    /// ends with exactly one finished.
    void startSync();
    /// Stops the running run as its owner asks (a pause, a termination); finished(false) follows, at
    /// once or when the propagator has stopped. The items it stops are no failures.
    void abort();
    /// Bandwidth limits of the transfers, in bytes per second; 0 means none.
    void setNetworkLimits(int upload, int download);
    /// The limits in bytes per second (0: none) that setNetworkLimits() gave.
    [[nodiscard]] int uploadLimit() const;
    [[nodiscard]] int downloadLimit() const;
    /// Takes effect for the next run.
    void setSyncOptions(const Qiv::SyncOptions &options);
    void setIgnoreHiddenFiles(bool ignore);
    /// How the coming run reads the local tree; with DatabaseAndFilesystem it walks only the paths
    /// given (relative to the sync root), everything inside them and the folders leading to them.
    void setLocalDiscoveryOptions(
        Qiv::LocalDiscoveryEnums::LocalDiscoveryStyle style, std::set<QString> paths = std::set<QString>());
    /// Records a local path that the engine is about to change.
    void slotAddTouchedFile(const QString &fileName);
    void slotClearTouchedFiles();
    /// Takes effect for the next run.
    void setLocalDiscoveryEnforceWindowsFileNameCompatibility(bool enforce);
    /// A file name the server does not allow but the user accepted, for the next run.
    void addAcceptedInvalidFileName(const QString &filePath);
    /// Progress of discovery: the folder now being listed (local when it has no server ETag yet).
    void slotFolderDiscovered(bool local, const QString &folder);
    void slotRootEtagReceived(const QByteArray &etag, const QDateTime &time);
    void slotRootFileIdReceived(qint64 fileId);
    void slotItemDiscovered(const Qiv::SyncFileItemPtr &item);
    void slotNewItem(const Qiv::SyncFileItemPtr &item);
    void slotItemCompleted(const Qiv::SyncFileItemPtr &item, Qiv::ErrorCategory category);
    void slotDiscoveryFinished();
    void slotPropagationFinished(Qiv::SyncFileItem::Status status);
    void slotProgress(const Qiv::SyncFileItem &item, qint64 current);
    void slotCleanPollsJobAborted(const QString &error, Qiv::ErrorCategory category);
    /// Announces office lock files next to a document uploaded for the first time.
    void detectFileLock(const Qiv::SyncFileItemPtr &item);
    /// A run-level error, reported once per run.
    void slotSummaryError(const QString &message);
    void slotInsufficientLocalStorage();
    void slotInsufficientRemoteStorage();
    /// Starts or reuses timers for the files the current discovery wants synced later.
    void slotScheduleFilesDelayedSync();
    /// Drops the files the current discovery no longer wants synced later from their timers.
    void slotUnscheduleFilesDelayedSync();
    /// Drops the timers that have fired or are responsible for no file.
    void slotCleanupScheduledSyncTimers();
    /// A local entry that the server's permissions did not allow to be created.
    void remnantReadOnlyFolderDiscovered(const Qiv::SyncFileItemPtr &item);

Q_SIGNALS:
    void rootEtag(const QByteArray &etag, const QDateTime &time);
    void rootFileIdReceived(qint64 fileId);
    /// After discovery, before propagation; receivers may change the items.
    void aboutToPropagate(Qiv::SyncFileItemVector &items);
    void itemCompleted(const Qiv::SyncFileItemPtr &item, Qiv::ErrorCategory category);
    void transmissionProgress(const Qiv::ProgressInfo &progress);
    void itemDiscovered(const Qiv::SyncFileItemPtr &item);
    void syncError(const QString &message, Qiv::ErrorCategory category);
    void addErrorToGui(Qiv::SyncFileItem::Status status, const QString &errorMessage, const QString &subject,
        Qiv::ErrorCategory category);
    /// At the end of every run that passed the start checks.
    void finished(bool success);
    /// Propagation starts, and discovery found work.
    void started();
    void aboutToRemoveAllFiles(Qiv::SyncFileItem::Direction direction, std::function<void(bool)> callback);
    void newBigFolder(const QString &folder, bool isExternal);
    void existingFolderNowBig(const QString &folder);
    void seenLockedFile(const QString &fileName);
    /// A downloaded file was moved into its place at that local path; its record follows.
    void placedFile(const QString &fileName);
    void lockFileDetected(const QString &lockFile);

private:
    /// Whether the local root is there and is still the folder (and journal) the engine syncs; ends
    /// the run when not.
    [[nodiscard]] bool checkLocalRoot();
    /// The start after the poll cleanup: from the checks of the local folder to discovery.
    void startDiscovery();
    /// The steps of startDiscovery. Each one that returns false has ended the run (failSync).
    /// True when encrypted folders an earlier run left locked are being unlocked (or cannot be):
    /// discovery then waits; otherwise schedules the encrypted folders for rediscovery.
    [[nodiscard]] bool waitForEncryptedFolderUnlocks();
    [[nodiscard]] bool checkFreeSpaceBeforeDiscovery();
    /// Opens the journal and starts discovery's transaction; checks the virtual-file suffix.
    [[nodiscard]] bool openJournalForDiscovery();
    [[nodiscard]] bool readSelectiveSyncBlackList(QStringList *selectiveSyncBlackList);
    /// Starts the run's stopwatch and reports the Starting and Discovering states.
    void reportDiscoveryStart();
    /// Creates _discoveryPhase from the engine's options, exclusions and selective-sync lists.
    [[nodiscard]] bool createDiscoveryPhase(const QStringList &selectiveSyncBlackList);
    /// The server's forbidden and invalid file names, blacklisted files and the hidden-files option.
    void applyServerFileNameRules(DiscoveryPhase &phase);
    void connectDiscoveryPhase(DiscoveryPhase &phase);
    /// The job for the sync root, or for the single folder of a single-item discovery.
    ProcessDirectoryJob *createRootDiscoveryJob(DiscoveryPhase &phase);
    /// Starts the unlocks, rolling the metadata back, of the encrypted folders (id and encrypted
    /// token) that an earlier run left locked; discovery starts again once every one has ended.
    /// False, with nothing started, when a token cannot be decrypted.
    [[nodiscard]] bool unlockEncryptedFolders(const QList<QPair<QByteArray, QByteArray>> &lockedFolders);
    void scheduleEncryptedFoldersForRediscovery();
    void processCaseClashConflictsBeforeDiscovery();
    /// Reports a run-level error and ends the run.
    void failSync(const QString &message);
    [[nodiscard]] bool shouldRestartSync() const;
    /// Builds and starts the propagator.
    void finishSync();
    /// The answer to a question asked before propagation: cancel ends the run.
    void cancelSyncOrContinue(bool cancel);
    /// Ends the run: releases discovery and propagator and emits finished.
    void finalize(bool success);
    /// Rewrites the items so that local files are kept and uploaded again: the server's data came
    /// back from a backup.
    static void restoreOldFiles(SyncFileItemVector &items);
    /// Whether the item failed recently and has not changed since; it is then ignored for now.
    bool checkErrorBlacklisting(SyncFileItem &item);
    /// Makes the run's propagator, which settles the items that change metadata only as discovery
    /// reports them and propagates the others once discovery has finished.
    void createPropagator();
    /// What a delayed-sync timer does when it fires: starts a run, or asks the running one for
    /// another run after it.
    void startDelayedRun();
    /// Whether the run looked at some paths only.
    [[nodiscard]] bool isRestrictedRun() const;
    /// Drops the resume records, and their temporary files or server upload folders, of transfers
    /// that this run does not make.
    void deleteStaleDownloadInfos(const SyncFileItemVector &items);
    void deleteStaleUploadInfos(const SyncFileItemVector &items);
    /// In a run that looked at some paths only: drops the download resume records, and their
    /// temporary files, of the paths it discovered and does not download; those of other paths stay.
    void deleteDownloadInfosOfItemsNotDownloaded(const SyncFileItemVector &items);
    /// Drops the blacklist entries of items that this run did not hold back or release.
    void deleteStaleErrorBlacklistEntries(const SyncFileItemVector &items);
    /// Forgets conflict records whose copies are gone and records conflict copies found without one.
    void conflictRecordMaintenance();
    void caseClashConflictRecordMaintenance();
    /// Asks the owner before a run deletes many or all files, or, in the command-line client, ends a
    /// run that would delete all files; true when the run now waits for the answer or has ended.
    [[nodiscard]] bool handleMassDeletion();
    /// Whether a file that the journal knew before this run stays on both sides after it (changed
    /// or not); files new on either side do not count.
    [[nodiscard]] bool keepsSyncedFile() const;
    /// Calls ask with the callback that takes the owner's answer (true: cancel the run).
    void promptUserBeforePropagation(const std::function<void(const std::function<void(bool)> &)> &ask);
    /// Emits syncError unless the message was reported already in this run.
    void reportSummaryError(const QString &message, ErrorCategory category);

    friend class SyncEnginePrivate;
    /// The engine's state: its inputs, the current run's state and what it keeps between runs.
    std::unique_ptr<SyncEnginePrivate> _d;

    /// One engine of the process runs a run at a time.
    static inline bool s_anySyncRunning = false;
};

} // namespace Qiv

Q_DECLARE_METATYPE(Qiv::SyncEngine::SingleItemDiscoveryOptions)
