#pragma once

#include "account/accountfwd.h"
#include "discovery/discoveryrecordwriter.h"
#include "discovery/syncfileitem.h"
#include "discovery/syncoptions.h"
#include "platform/localitemidentity.h"
#include "platform/reachablepaths.h"
#include "propagation/transfer/bandwidthmanager.h"
#include "result.h"
#include "vfs.h"

#include <QDateTime>
#include <QHash>
#include <QList>
#include <QLoggingCategory>
#include <QMap>
#include <QObject>
#include <QPair>
#include <QPointer>
#include <QSet>
#include <QSharedPointer>
#include <QString>
#include <QTimer>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <vector>

namespace Qiv {

Q_DECLARE_LOGGING_CATEGORY(lcPropagator)

class PropagateDirectory;
class PropagateItemJob;
class PropagatorCompositeJob;
class PropagateRootDirectory;
class PropagatorJob;
class SyncJournalDb;

/// Free bytes a download must leave on the local disk: 1000000000, or BRIVEL_FREE_SPACE_BYTES when
/// that is a decimal number. Read once per process.
qint64 freeSpaceLimit();
/// Free bytes below which nothing is written at all: 512000000, or BRIVEL_CRITICAL_FREE_SPACE_BYTES
/// when that is a decimal number; never below 0 nor above freeSpaceLimit(). Read once per process.
qint64 criticalFreeSpaceLimit();

/// Carries out the item list of one sync run: turns the items into a tree of jobs (a folder job per
/// folder below one root job, folder deletions last), runs them within the limits on jobs in
/// flight, and reports every finished item and, once, the end of the run. Lives for one run, from
/// the start of its discovery, whose records it writes; the engine holds it through a shared
/// pointer. Everything runs on the thread that owns it.
class BrivelPropagator : public QObject, public DiscoveryRecordWriter
{
    Q_OBJECT

public:
    enum DiskSpaceState {
        DiskSpaceEnough = 0,
        DiskSpaceLow = 1,
        DiskSpaceBelowCritical = 2,
    };
    Q_ENUM(DiskSpaceState)

    /// bulkUploadBlockList belongs to the engine and must outlive the propagator.
    BrivelPropagator(AccountPtr account, const QString &localDir, const QString &remoteFolder, SyncJournalDb *journal,
        QSet<QString> &bulkUploadBlockList);
    ~BrivelPropagator() override;

    /// Builds the job tree from the run's items, sorted in propagation order (every folder before
    /// its contents), and starts scheduling.
    void start(SyncFileItemVector &&items);

    /// Settles an item that changes metadata only (UPDATE_METADATA, no folder) at once, as discovery
    /// reports it, before start(): its job ends before this returns and reports the item
    /// (itemCompleted) as every job does; a failure makes the run's end (finished) fail when it
    /// would otherwise succeed. Whether the journal held a record of the item's file before.
    bool settleAtOnce(const SyncFileItemPtr &item);

    Result<void, QString> writeRecord(const SyncJournalFileRecord &record) override;
    bool deleteRecord(const QString &path, bool recursively) override;

    /// Whether start() has built the job tree: the run propagates.
    [[nodiscard]] bool hasStarted() const { return bool(_rootJob); }

    /// The job for one item; null for an item that needs none. Virtual so that tests can stand in
    /// jobs of their own.
    virtual PropagateItemJob *createJob(const SyncFileItemPtr &item);
    /// The upload job of a file: one PUT or chunks of the first protocol, or, for a file larger than
    /// the initial chunk size on a server that offers them, chunks through an upload folder; the
    /// caller owns it.
    PropagateItemJob *createUploadJob(const SyncFileItemPtr &item, bool deleteExisting);

    /// Who stops a run: the propagation itself, after an item's fatal error, or its owner, as a
    /// pause or a termination asks.
    enum class AbortCause { FatalError, Requested };
    /// Stops the propagation; finished follows once, at the latest 5 s later.
    void abort(AbortCause cause = AbortCause::FatalError);

    [[nodiscard]] AccountPtr account() const { return _account; }
    [[nodiscard]] const SyncOptions &syncOptions() const { return _syncOptions; }
    /// Copies the options; the chunk size starts at their initial chunk size.
    void setSyncOptions(const SyncOptions &syncOptions);

    /// The local folder, ending with "/".
    [[nodiscard]] QString localPath() const { return _localRoot; }
    /// The path of the entry at path (relative to the local folder) for path calls: through its
    /// open folder when the full path is longer than the system takes (ReachablePaths).
    [[nodiscard]] QString fullLocalPath(const QString &path) const;
    /// The text with each path fullLocalPath() gave through an open folder told as the entry's path
    /// relative to the local folder, for the user and the log.
    [[nodiscard]] QString withRealPaths(const QString &text) const { return _reachablePaths.withRealPaths(text); }
    /// The full path of an entry that fullLocalPath() gave through an open folder; any other path
    /// as it is.
    [[nodiscard]] QString realLocalPath(const QString &path) const { return _reachablePaths.realPath(path); }
    /// Whether every folder between the local folder and the entry at path is a real folder right
    /// now (checked without following links); otherwise sets error. Asked immediately before each
    /// local write, rename, new folder and removal: nothing goes through a folder that was swapped
    /// for a link or a file since discovery. Also false for an entry deeper than the system takes by
    /// a full path once the run holds as many such folders open as it may: it waits for the next
    /// run. parentReadOnly as FileSystem::firstFolderThatIsNoFolder() gives it.
    [[nodiscard]] bool localParentsAreFolders(
        const QString &path, QString *error, std::optional<bool> *parentReadOnly = nullptr) const;
    /// The error of an entry at path that is not written because notFolder, on its way, is no real folder.
    [[nodiscard]] static QString noFolderOnTheWay(const QString &path, const QString &notFolder);
    /// localParentsAreFolders() for a job that starts, and whether the entry's folder is read-only.
    /// A writable folder found so for a job started in the same round of starts (one call of the
    /// scheduler, no event in between) is taken as found.
    [[nodiscard]] bool startingJobParentsAreFolders(const QString &path, QString *error, bool *parentReadOnly);
    /// The server folder, ending with "/".
    [[nodiscard]] QString remotePath() const { return _remoteRoot; }
    [[nodiscard]] QString fullRemotePath(const QString &path) const { return _remoteRoot + path; }
    /// The path with the folders renamed earlier in this run replaced by their new paths.
    [[nodiscard]] QString adjustRenamedPath(const QString &path) const;
    /// The journal path of a full server path.
    [[nodiscard]] QString fulllRemotePathToPathInSyncJournalDb(const QString &path) const;
    /// Notes that a request of this run may have changed the server's item at path (relative to
    /// the sync folder), whether or not the request succeeded.
    void noteServerChange(const QString &path);
    /// Whether a request of this run may have changed the server at the folder path or below it,
    /// so that the folder's ETag from discovery is no longer the server's.
    [[nodiscard]] bool serverChangedAtOrBelow(const QString &folder) const;

    void addToBulkUploadBlackList(const QString &file);
    void removeFromBulkUploadBlackList(const QString &file);
    [[nodiscard]] bool isInBulkUploadBlackList(const QString &file) const;

    /// Whether an upload is set aside for one bulk upload: never, every upload gets its own job.
    [[nodiscard]] bool isDelayedUploadItem(const SyncFileItemPtr &item) const;
    void pushDelayedUploadTask(const SyncFileItemPtr &item);
    /// The job that uploads the items set aside, in bulk requests. Virtual so that tests can stand
    /// in jobs of their own.
    virtual PropagatorJob *createBulkUploadJob(const std::deque<SyncFileItemPtr> &items);
    void resetDelayedUploadTasks();
    void setScheduleDelayedTasks(bool active) { _delayedUploadsScheduled = active; }
    void clearDelayedTasks() { _delayedUploads.clear(); }

    /// Asks for the scheduler to run; many requests before it runs make one run.
    void scheduleNextJob();
    /// Item jobs that may do network work at once; more only for jobs likely to finish quickly.
    [[nodiscard]] int maximumActiveTransferJob() const;
    /// Item jobs that may do network work at once, whatever they are.
    [[nodiscard]] int hardMaximumActiveJob() const;
    /// Files below this size count as likely to finish quickly.
    [[nodiscard]] static constexpr qint64 smallFileSize() { return 100 * 1024; }

    /// How much room the local disk has left for downloads, allowing for what running jobs will write.
    [[nodiscard]] DiskSpaceState diskSpaceCheck() const;
    /// diskSpaceCheck() for a download that starts and will write `bytes`. One measure of the disk
    /// serves the downloads that start after it: what each of them will write comes off it, and
    /// the disk is measured again when that would leave less than the limit, or when the measure
    /// served downloadsPerFreeSpaceMeasure() starts. Only a fresh measure refuses.
    DiskSpaceState diskSpaceCheckForDownload(qint64 bytes);
    [[nodiscard]] static constexpr int downloadsPerFreeSpaceMeasure() { return 100; }
    /// How the free bytes of the disk holding a folder are measured (below 0: unknown);
    /// Utility::freeDiskSpace() unless set.
    void setFreeSpaceMeasure(std::function<qint64(const QString &folder)> measure)
    {
        _freeSpaceMeasure = std::move(measure);
    }

    /// Writes the item's journal record, with the local file's inode and times as `look` says, then
    /// its placeholder metadata.
    Result<Vfs::ConvertToPlaceholderResult, QString> updateMetadata(const SyncFileItem &item,
        Vfs::UpdateMetadataTypes updateType = Vfs::AllMetadata,
        SyncFileItem::LocalLook look = SyncFileItem::LocalLook::Now);
    static Result<Vfs::ConvertToPlaceholderResult, QString> staticUpdateMetadata(const SyncFileItem &item,
        const QString &localDir, Vfs *vfs, SyncJournalDb *const journal, Vfs::UpdateMetadataTypes updateType,
        SyncFileItem::LocalLook look = SyncFileItem::LocalLook::Now);

    /// Moves the journal records below the folder `from` to the same places below `to` (both
    /// without trailing "/"), each keeping the local look it recorded: what a moved folder holds
    /// moves with it, also what this run does not bring up to date, which is retried at the new
    /// place. False when the records could not be listed.
    bool moveRecordsBelow(const QString &from, const QString &to);

    /// Notes that the MOVE of the item recorded at `source` may have been carried out on the server
    /// although its answer was lost: the next run needs the source's record to tell the item at the
    /// new name for this client's move.
    void noteMoveOfUnknownOutcome(const QString &source);
    /// Whether a MOVE noted by noteMoveOfUnknownOutcome() came from below the folder (without
    /// trailing "/"): its deletion would take that record along.
    [[nodiscard]] bool hasMoveOfUnknownOutcomeBelow(const QString &folder) const;

    void reportProgress(const SyncFileItem &item, qint64 bytes);

    /// What a job has just written to the journal, for commitJournalFor().
    enum class JournalWrite {
        /// The records of a change that is done on disk or on the server (a local removal, rename
        /// or new folder, a deletion or move on the server, a file of a bulk download).
        ChangedItem,
        /// What a transfer needs to continue after a crash: resume records, a poll location, the
        /// answers of a bulk upload.
        TransferState,
    };
    /// Commits the jobs' journal writes at once; context names the commit in the journal's log. The
    /// records of confirmed transfers go through doneOnceCommitted() instead.
    void commitJournalFor(JournalWrite write, const QString &context);
    /// The number of commits of the jobs' journal writes so far: a job that notes it after a write
    /// can later wait for the write's commit with whenCommittedSince().
    [[nodiscard]] quint64 journalCommits() const { return _journalCommits; }
    /// Calls `committed` once what was written before journalCommits() gave `commits` is committed:
    /// at once when a commit was made since; else after one commit of the transfer state, shared
    /// by the jobs that ask until they are as many as the active jobs in flight (or the run aborts),
    /// at most Timings::confirmedTransferReportDelay after the first asked, and called in the order
    /// they asked. Nothing is called for a `context` that is gone by then.
    void whenCommittedSince(quint64 commits, const QObject *context, std::function<void()> committed);

    /// Ends the job of an item whose transfer is confirmed (the server took in the upload, the
    /// download is in its place) once the records that the job has just written are committed, and
    /// lets the scheduler start what the job leaves room for. Confirmed jobs wait for others to
    /// share one commit while requests are in flight, up to `maxConfirmedJobEnds` of them and at
    /// most Timings::confirmedTransferReportDelay; then each ends (done()) and its item is
    /// reported. No item is reported while the record of a confirmed one is not committed
    /// (reportItemCompleted()): a kill at any moment loses the record of no item that was reported.
    /// After an abort began, or the end, the job ends at once.
    void doneOnceCommitted(PropagateItemJob *job, SyncFileItem::Status status, const QString &errorString = QString());
    static constexpr std::size_t maxConfirmedJobEnds = 100;
    /// Reports a finished item (itemCompleted), after committing the records of the confirmed items
    /// that wait for doneOnceCommitted().
    void reportItemCompleted(const SyncFileItemPtr &item, ErrorCategory category);

    // A local file in the way of a server change is never overwritten.

    /// Moves the local file or folder of the item aside under a conflict name, records the conflict
    /// and, when the server takes conflict files and a composite is given, queues the upload of the
    /// copy in it. False, with the reason in *error, when nothing was moved.
    bool createConflict(const SyncFileItemPtr &item, PropagatorCompositeJob *composite, QString *error = nullptr);
    /// Stores the downloaded temporary file under a case-clash name beside the file its name clashes
    /// with, and records that; the error text when that failed.
    Result<void, QString> createCaseClashConflict(const SyncFileItemPtr &item, const QString &temporaryFile);

    /// Whether the local file at the full path, last changed at modtime (whole seconds, as the item
    /// knows it), changed less than the minimum upload age ago and may still be written to. Such a
    /// file waits for another run, which the engine may start as soon as it is old enough
    /// (youngFilesOldEnoughAt()). Near the limit the file's own time with its fraction of a second
    /// decides, so that the age is neither cut short nor the wait longer than it must be.
    bool deferIfTooYoung(const QString &fullPath, time_t modtime);
    /// When every file that this run left for later as too young is old enough; invalid when none.
    [[nodiscard]] QDateTime youngFilesOldEnoughAt() const { return _youngFilesOldEnoughAt; }
    /// Whether an existing local file has the relative path's name in another letter case. Virtual so
    /// that tests can stand in a file system that ignores letter case.
    [[nodiscard]] virtual bool localFileNameClash(const QString &relativePath) const;
    /// No path has a case-clash accessibility problem on this platform.
    [[nodiscard]] bool hasCaseClashAccessibilityProblem(const QString &relativePath) const;

    /// The folder's journal; not owned.
    [[nodiscard]] SyncJournalDb *journal() const { return _journal; }
    /// An abort is in progress.
    [[nodiscard]] bool abortRequested() const { return _abortRequested; }
    /// An abort that the owner asked for is in progress: what it stops is left for the next run,
    /// no failure of the items.
    [[nodiscard]] bool abortAskedFor() const { return _abortRequested && _abortCause == AbortCause::Requested; }
    /// The engine must run another sync after this one.
    /// Also when a deep entry could not be reached because too many deep folders were open: the
    /// next run, with none open, reaches it.
    [[nodiscard]] bool needsAnotherSync() const { return _needsAnotherSync || _reachablePaths.limitReached(); }
    void setNeedsAnotherSync() { _needsAnotherSync = true; }

    /// Bandwidth limits in bytes per second; 0 means none.
    int _downloadLimit = 0;
    int _uploadLimit = 0;
    /// Keeps this run's transfers within the limits.
    BandwidthManager _bandwidthManager {this};
    /// Item jobs doing network work; a job is listed once per request it has in flight. Jobs list
    /// and unlist themselves through their ActiveJobListing.
    QList<PropagateItemJob *> _activeJobList;
    /// Folder path to the bytes the uploads expect to fit there; no entry: no limit known.
    QHash<QString, qint64> _folderQuotaGuesses;
    /// The current upload chunk size.
    qint64 _chunkSize = 10 * 1000 * 1000;
    /// When the run's discovery began. A local entry whose status changed at or after it (or up to
    /// 2 s before it, where the file system keeps whole seconds only) may not have been seen by
    /// discovery, and no local deletion of this run touches it. Until the engine sets it: when the
    /// propagator was made.
    QDateTime _discoveryStartTime = QDateTime::currentDateTimeUtc();
    /// Folders renamed in this run, old path to new path.
    QMap<QString, QString> _renamedFolders;
    /// The destinations, each with a trailing "/", of the folders whose own job failed in this run:
    /// nothing below them is propagated, the jobs that wait for the folder deletions neither.
    QStringList _foldersNotPropagated;
    /// Items set aside for one bulk upload.
    std::deque<SyncFileItemPtr> _delayedUploads;

Q_SIGNALS:
    /// An item made during propagation, such as the upload of a conflict copy.
    void newItem(const Qiv::SyncFileItemPtr &item);
    void itemCompleted(const Qiv::SyncFileItemPtr &item, Qiv::ErrorCategory category);
    void progress(const Qiv::SyncFileItem &item, qint64 bytes);
    void finished(Qiv::SyncFileItem::Status status);
    void seenLockedFile(const QString &fileName);
    /// A local path the propagation is about to change.
    void touchedFile(const QString &fileName);
    /// The item a propagation put at a local path it touched, or is about to put there in the same
    /// step: seen there before its record is written, it is still the engine's own.
    void placedItem(const QString &fileName, const Qiv::LocalItemIdentity &item);
    /// A downloaded file was moved into its place at that local path; its record follows.
    void placedFile(const QString &fileName);
    void insufficientLocalStorage();
    void insufficientRemoteStorage();

protected:
    // Protected for the propagators of the tests, which set them directly.
    SyncJournalDb *const _journal;
    bool _abortRequested = false;
    bool _needsAnotherSync = false;

private Q_SLOTS:
    void abortTimeout();
    void emitFinished(Qiv::SyncFileItem::Status status);
    void scheduleNextJobImpl();
    /// Ends the jobs that wait for doneOnceCommitted(), after one commit.
    void endConfirmedJobs();

private:
    /// The state for that many free bytes (below 0: unknown), and the bytes left once running jobs
    /// have written theirs, when the state depends on it.
    [[nodiscard]] DiskSpaceState diskSpaceState(qint64 freeBytes, qint64 *freeAfterJobs) const;
    [[nodiscard]] qint64 measureFreeSpace() const;
    /// Commits the records of the confirmed items, if one is not committed yet.
    void commitConfirmedRecords();
    /// The commit that the callers of whenCommittedSince() wait for, then their calls.
    void commitForWaitingJobs();
    /// commitForWaitingJobs() once the waiting jobs are as many as the active jobs in flight.
    void commitForWaitingJobsUnlessOthersMayJoin();

    using DirectoryStack = QList<QPair<QString, PropagateDirectory *>>;

    static void adjustDeletedFoldersWithNewChildren(SyncFileItemVector &items);
    /// Keeps the folders that a local move takes an entry out of from recording their new etags in
    /// this run: the MOVE may fail after their jobs have ended, and the entry's record stays in
    /// them; a next run that took them from their records would only repeat the refused request.
    /// The MOVE changes them on the server, so the next run lists them in any case.
    static void holdBackFoldersMovedOutOf(const SyncFileItemVector &items);
    void startDirectoryPropagation(const SyncFileItemPtr &item, DirectoryStack &directories,
        QList<PropagatorJob *> &directoriesToRemove, QString &removedDirectory);
    void startFilePropagation(const SyncFileItemPtr &item, DirectoryStack &directories,
        QList<PropagatorJob *> &directoriesToRemove, QString &removedDirectory, QString &maybeConflictDirectory);
    /// Puts the job among the folder deletions, which run after all other jobs, and keeps the folders
    /// above the item from recording their new etags in this run.
    static void deferToFolderDeletions(PropagatorJob *job, const SyncFileItemPtr &item,
        const DirectoryStack &directories, QList<PropagatorJob *> &directoriesToRemove, QString &removedDirectory);
    void addBulkPropagateDownloadItem(const SyncFileItemPtr &item, DirectoryStack &directories);
    void processE2eeMetadataMigration(const SyncFileItemPtr &item, DirectoryStack &directories);
    void addEncryptedUploadItem(const SyncFileItemPtr &item, DirectoryStack &directories);
    /// Whether the limits on item jobs in flight leave room for one more.
    [[nodiscard]] bool canStartAnotherJob() const;

    bool _finishedSent = false;
    /// The error of the first item settled at once that failed; NoStatus while none did.
    SyncFileItem::Status _settledAtOnceError = SyncFileItem::NoStatus;
    AbortCause _abortCause = AbortCause::FatalError;
    AccountPtr _account;
    std::unique_ptr<PropagateRootDirectory> _rootJob;
    SyncOptions _syncOptions;
    bool _schedulePending = false;
    QString _localRoot;
    ReachablePaths _reachablePaths;
    QString _remoteRoot;
    bool _delayedUploadsScheduled = false;
    QSet<QString> &_bulkUploadBlockList;
    QSet<QString> _movesOfUnknownOutcome;
    /// A job of doneOnceCommitted() that waits for its end.
    struct ConfirmedJobEnd
    {
        QPointer<PropagateItemJob> job;
        SyncFileItem::Status status;
        QString errorString;
    };
    std::vector<ConfirmedJobEnd> _confirmedJobEnds;
    QTimer _confirmedJobEndTimer;
    /// Records of confirmed items are written and not committed yet.
    bool _confirmedRecordsUncommitted = false;
    quint64 _journalCommits = 0;
    /// Free bytes at the last measure, less what running downloads and those started since will
    /// write; below 0 when unknown.
    std::function<qint64(const QString &folder)> _freeSpaceMeasure;
    qint64 _freeSpaceAfterDownloads = -1;
    /// Whether the scheduler is starting jobs, and the folder found real and writable since it began
    /// (startingJobParentsAreFolders()); forgotten when it ends.
    bool _inStartRound = false;
    std::optional<QString> _writableFolder;
    /// The downloads whose start the last measure served, the one that measured included.
    int _downloadsOnFreeSpaceMeasure = 0;
    /// Who waits in whenCommittedSince(), in order.
    std::vector<std::pair<QPointer<const QObject>, std::function<void()>>> _waitingForCommit;
    /// Bounds how long the first of them waits for others to share its commit.
    QTimer _waitingForCommitTimer;
    /// The commits counted when the last of them asked.
    quint64 _lastWaitingCommits = 0;
    QDateTime _youngFilesOldEnoughAt;
    /// The paths noteServerChange() was told of, ordered so that those below a folder lie together.
    std::set<QString> _serverChanges;
};

} // namespace Qiv
