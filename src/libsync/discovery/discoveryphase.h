#pragma once

#include "account/account.h"
#include "discovery/syncfileitem.h"
#include "discovery/syncoptions.h"
#include "platform/reachablepaths.h"

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QLoggingCategory>
#include <QMap>
#include <QObject>
#include <QPair>
#include <QPointer>
#include <QRegularExpression>
#include <QSet>
#include <QSharedPointer>
#include <QString>
#include <QStringList>
#include <QThreadPool>
#include <deque>
#include <functional>
#include <memory>

class ExcludedFiles;

namespace Qiv {

/// The category of the discovery: the phase, its listings and the directory jobs.
Q_DECLARE_LOGGING_CATEGORY(lcDiscovery)

class DiscoveryRecordWriter;
class ProcessDirectoryJob;
class RequestEtagJob;
class SyncJournalDb;

/// The path with the deepest renamed parent folder replaced by its new path (the path itself is
/// not looked up): with A/B renamed to C/D, A/B/file gives C/D/file and A/B stays A/B.
QString adjustRenamedPath(const QMap<QString, QString> &renamedFolders, const QString &original);

/// What the directory jobs of one discovery share, and their coordination: the run's inputs, the
/// renames and deletions found so far, the selective-sync and big-folder checks, the limit of
/// listings in flight, and the deleted folders whose jobs wait until the rest of the tree is known.
///
/// The engine fills the inputs, connects the signals and hands the root directory job to startJob();
/// the phase emits finished once that job and every deferred deleted-folder job have finished, or
/// fatalError when discovery cannot go on. Lives and is used on the engine's thread only.
class DiscoveryPhase : public QObject
{
    Q_OBJECT
public:
    DiscoveryPhase() = default;

    /// Connects the job's end and starts it; the phase owns it from now on.
    void startJob(ProcessDirectoryJob *job);

    /// Starts a local folder listing on the phase's own threads.
    void startLocalListing(QRunnable *listing);
    /// Returns once no local folder listing of this phase runs any more. The listings read the
    /// options' virtual-files plug-in, which the run's owner may free as soon as the run ended.
    void waitForLocalListings();

    /// The lists keep a copy sorted case-sensitively; each path ends with "/".
    void setSelectiveSyncBlackList(const QStringList &list);
    void setSelectiveSyncWhiteList(const QStringList &list);
    /// Whether the path or a folder above it is kept out of sync.
    [[nodiscard]] bool isInSelectiveSyncBlackList(const QString &path) const;

    /// The size limit for folders new on the server applies: it is above 0 and virtual files are off.
    [[nodiscard]] bool activeFolderSizeLimit() const;
    /// The user also wants to hear about synced folders that grew over the limit.
    [[nodiscard]] bool notifyExistingFolderOverLimit() const;
    /// Calls back with whether the server folder is at least as big as the limit; false when the
    /// limit does not apply or the size cannot be read.
    void checkFolderSizeLimit(const QString &path, const std::function<void(bool)> &completionCallback);
    /// For a folder new on the server: calls back, now or later, with true when it stays out of sync
    /// (external storage awaiting confirmation, or too big; newBigFolder is emitted then).
    void checkSelectiveSyncNewFolder(
        const QString &path, RemotePermissions rp, const std::function<void(bool)> &callback);
    /// For a synced folder: may emit existingFolderNowBig later.
    void checkSelectiveSyncExistingFolder(const QString &path);

    /// The path with its renamed parent folders replaced: renames found on the server for
    /// direction Down, those found locally otherwise.
    [[nodiscard]] QString adjustRenamedPath(const QString &original, SyncFileItem::Direction direction) const;
    /// The path of a journal record with its parent folders that both sides moved replaced: where
    /// the recorded item is on both sides in this run.
    [[nodiscard]] QString pathMovedOnBothSides(const QString &recordPath) const;
    /// Notes a folder that both sides moved from the journal path oldPath to newPath, in both
    /// directions of _foldersMovedOnBothSides and _targetsOfFoldersMovedOnBothSides.
    void noteFolderMovedOnBothSides(const QString &newPath, const QString &oldPath);
    /// The path of the local entry at relativePath for path calls: _localRootPath + relativePath, or
    /// through its open folder when that is longer than the system takes (ReachablePaths).
    [[nodiscard]] QString fullLocalPath(const QString &relativePath) const;
    /// Whether the path is the source of a rename found in this run.
    [[nodiscard]] bool isRenamed(const QString &p) const
    {
        return _localRenames.contains(p) || _serverRenames.contains(p);
    }
    /// Cancels the planned deletion of the path (an item or a deferred folder job) because it turned
    /// out to be a rename source. Returns whether one was found, and the ETag of what was deleted.
    QPair<bool, QByteArray> findAndCancelDeletedJob(const QString &originalPath);
    /// Defers the job of a deleted folder until the rest of the tree is known; the phase owns it.
    void enqueueDirectoryToDelete(const QString &path, ProcessDirectoryJob *directoryJob);
    /// Marks the server deletions that were asked to skip the trash bin.
    void markPermanentDeletionRequests();
    /// Moves the records of the folders of _foldersMovedOnBothSides, and those below them, to the
    /// new paths, also those of entries that this run does not bring up to date: they are compared
    /// there in the next run. The download of a file the server put in such a folder's place takes
    /// the folder in its way, and what it holds, for unchanged only when they are as recorded
    /// there. False when the journal failed, after a fatalError.
    bool moveRecordsOfFoldersMovedOnBothSides();
    /// Deletes the records of _staleRecords, and those below them; false when the journal failed,
    /// after a fatalError.
    bool deleteStaleRecords();

    /// Lets the running top job start more directory jobs while fewer listings than the limit of
    /// parallel network jobs are in flight. Called while jobs are being started (a job that needs
    /// no listing is processed as it starts), it does so in the next turn of the event loop.
    void scheduleMoreJobs();
    /// Starts the request once fewer listings and requests than that limit are in flight, before
    /// any further directory job; it counts as one of them until it finishes.
    void startRequest(RequestEtagJob *job);

    // Shared state of the run, written by the directory jobs.
    QPointer<ProcessDirectoryJob> _topJob;
    /// Items planned for deletion, by journal path.
    QMap<QString, SyncFileItemPtr> _deletedItems;
    /// Server folders that a local file replaced, by journal path: a change on the server found
    /// below one of them in a folder examined after the rest of the tree makes it a conflict.
    QMap<QString, SyncFileItemPtr> _foldersReplacedLocally;
    /// Deferred deleted folders whose item restores the folder locally.
    QList<QString> _directoriesToRestore;
    QMap<QString, ProcessDirectoryJob *> _deferredDeletedDirectories;
    /// Rename source to target, for renames found on the server and locally.
    QMap<QString, QString> _serverRenames;
    QMap<QString, QString> _localRenames;
    /// Paths ending with "/" below which a local removal becomes a restoration.
    QMap<QString, bool> _restoreInsteadOfDelete;
    /// Listings in flight, local and server alike (a server listing until its job is gone), and
    /// requests of rename checks.
    int _activeJobCount = 0;
    QStringList _selectiveSyncBlackList;
    QStringList _selectiveSyncWhiteList;
    /// Folders that both sides moved to the same name: the old journal path by the new one.
    QHash<QString, QString> _foldersMovedOnBothSides;
    /// The same folders: the new path by the old journal path.
    QMap<QString, QString> _targetsOfFoldersMovedOnBothSides;
    /// Journal paths of records whose entry is gone on both sides, deleted when discovery ends.
    QList<QString> _staleRecords;
    /// Journal paths whose server deletion must skip the trash bin.
    QSet<QString> _permanentDeletionRequests;

    // Inputs, filled by the engine before the root job starts.
    /// Absolute, ending with "/".
    QString _localRootPath;
    /// Starting and ending with "/".
    QString _remoteRootPath;
    SyncJournalDb *_journal = nullptr;
    /// Writes the records discovery settles; the run's propagator. Shared: a job of an ended run
    /// whose deletion is still pending may write through it after the engine let the propagator go.
    QSharedPointer<DiscoveryRecordWriter> _recordWriter;
    AccountPtr _account;
    SyncOptions _syncOptions;
    ExcludedFiles *_excludedFiles = nullptr;
    /// Names the server refuses.
    QRegularExpression _invalidFileNameRegex;
    /// Names the server's capabilities list as not to be synced.
    QStringList _serverBlacklistedFiles;
    /// Forbidden names the user accepted.
    QStringList _acceptedInvalidFileNames;
    /// Absolute local paths that may keep leading or trailing spaces.
    QStringList _leadingAndTrailingSpacesFilesAllowed;
    bool _enforceWindowsFileNameCompatibility = false;
    bool _ignoreHiddenFiles = false;
    /// Whether the local side of a relative folder path is walked in this run.
    std::function<bool(const QString &)> _shouldDiscoverLocally;

    // Outputs.
    QByteArray _dataFingerprint;
    bool _anotherSyncNeeded = false;
    /// Relative path to the seconds after which the file is synced again.
    QHash<QString, qint64> _filesNeedingScheduledSync;
    QList<QString> _filesToUnschedule;

    /// When not empty, the only files the first processed folder looks at.
    QStringList _exclusiveFiles;
    QStringList _forbiddenFileNames;
    QStringList _forbiddenBaseNames;
    QStringList _forbiddenExtensions;
    QStringList _forbiddenCharacters;

    bool _hasUploadErrorItems = false;
    bool _hasDownloadRemovedItems = false;
    bool _noCaseClashConflictRecords = false;
    bool _filesystemPermissionsReliable = false;
    /// Full remote paths of the top-level encrypted folders met so far.
    QSet<QString> _topLevelE2eeFolderPaths;

Q_SIGNALS:
    void fatalError(const QString &errorString, Qiv::ErrorCategory errorCategory);
    void itemDiscovered(const Qiv::SyncFileItemPtr &item);
    void finished();
    /// A folder new on the server kept out of sync: too big, or on external storage (isExternal).
    void newBigFolder(const QString &folder, bool isExternal);
    void existingFolderNowBig(const QString &folder);
    /// An excluded entry that gets no item.
    void silentlyExcluded(const QString &folderPath);
    void addErrorToGui(Qiv::SyncFileItem::Status status, const QString &errorMessage, const QString &subject,
        Qiv::ErrorCategory category);
    void remnantReadOnlyFolderDiscovered(const Qiv::SyncFileItemPtr &item);

public Q_SLOTS:
    void slotItemDiscovered(const Qiv::SyncFileItemPtr &item);

private:
    void topJobFinished(ProcessDirectoryJob *job);
    void startWaitingRequests();

    /// Requests of rename checks waiting for their turn; a request goes with the job that made it.
    std::deque<QPointer<RequestEtagJob>> _waitingRequests;
    QThreadPool _localListingPool;
    bool _startingJobs = false;
    /// Made for _localRootPath on first use: the engine sets the root after making the phase.
    mutable std::unique_ptr<ReachablePaths> _reachableLocalPaths;
};

} // namespace Qiv
