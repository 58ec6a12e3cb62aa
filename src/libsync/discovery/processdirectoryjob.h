#pragma once

#include "discovery/localinfo.h"
#include "discovery/syncdecision.h"
#include "discovery/syncfileitem.h"
#include "excludedfiles.h"
#include "jobs/dav/remoteinfo.h"
#include "network/httperror.h"
#include "pinstate.h"
#include "sparsevalue.h"
#include "syncjournalfilerecord.h"

#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <deque>
#include <functional>
#include <optional>
#include <utility>
#include <vector>

namespace Qiv {

class DiscoveryPhase;
class DiscoverySingleDirectoryJob;

/// Reconciles one folder of a discovery: lists it on the server and on the local disk, merges both
/// listings with the folder's journal records by name, sets aside excluded, blacklisted and invalid
/// names, analyses every other name into a SyncFileItem, and runs the jobs of its sub-folders.
/// Emits finished exactly once, when the folder and everything below it are done.
///
/// A job lives on the engine's thread; only its local listing runs on the global thread pool.
class ProcessDirectoryJob : public QObject
{
    Q_OBJECT
public:
    /// How one side (server or local) of a folder is obtained.
    enum QueryMode {
        /// The side is listed.
        NormalQuery = 0,
        /// The folder does not exist on this side: it counts as empty.
        ParentDontExist = 1,
        /// The side has not changed since the last sync: the journal stands in for it.
        ParentNotChanged = 2,
        /// Server side only: the folder is kept out of sync, every entry is blacklisted.
        InBlackList = 3,
    };
    Q_ENUM(QueryMode)

    /// The paths of one entry, each relative to its root, without leading slash; all empty for the
    /// sync root.
    struct PathTuple
    {
        /// As the journal knows it (the key of its record).
        QString _originalPath;
        /// After propagation; differs from _originalPath below a renamed folder.
        QString _targetPath;
        /// On the server; holds the mangled names inside encrypted folders.
        QString _serverPath;
        /// On the local disk, spelled as there.
        QString _localPath;

        /// The tuple of a child named name.
        [[nodiscard]] PathTuple addName(const QString &name) const;
    };

    /// What is known of one name of the folder: each side points into the listings of its
    /// FolderEntries, and is null when that side has nothing of the name.
    struct Entries
    {
        /// The name; shares its text with the side it came from.
        QString name;
        /// When not empty, the name the paths are built from instead of the name.
        SparseValue<QString> nameForPath;
        const RemoteInfo *server = nullptr;
        const SyncJournalFileRecord *db = nullptr;
        const LocalInfo *local = nullptr;

        /// Whether some side has the name; an entry without any stands for no name.
        [[nodiscard]] bool hasSide() const { return server || db || local; }
        /// The side's entry, or an invalid one.
        [[nodiscard]] const RemoteInfo &serverEntry() const;
        [[nodiscard]] const SyncJournalFileRecord &dbEntry() const;
        [[nodiscard]] const LocalInfo &localEntry() const;
    };

    /// Every name of a folder once, with what is known of it.
    struct FolderEntries
    {
        /// The three sides as the job took them in, each entry once: the entries point into them,
        /// so these never change once the entries are made.
        QList<RemoteInfo> serverListing;
        QList<SyncJournalFileRecord> records;
        QList<LocalInfo> localListing;
        /// In the order of QString's operator< on their names, each name once. It may hold an entry
        /// without any side (a placeholder's suffixed name, taken over by its plain name).
        std::vector<Entries> entries;

        /// The entries of exactly that name, or null.
        [[nodiscard]] const Entries *find(const QString &name) const;
        /// The index of the entry of that name, or of where it would go.
        [[nodiscard]] size_t position(const QString &name) const;
    };

    /// The job of the sync root.
    ProcessDirectoryJob(DiscoveryPhase *phase, PinState basePinState, qint64 lastSyncTime, QObject *parent);
    /// The job of a sub-folder; note the order of the two modes.
    ProcessDirectoryJob(const PathTuple &path, const SyncFileItemPtr &dirItem, QueryMode queryLocal,
        QueryMode queryServer, qint64 lastSyncTime, ProcessDirectoryJob *parent);
    /// The job of one folder given from outside (a discovery of a single folder).
    ProcessDirectoryJob(DiscoveryPhase *phase, PinState basePinState, const PathTuple &path,
        const SyncFileItemPtr &dirItem, const SyncFileItemPtr &parentDirItem, QueryMode queryLocal, qint64 lastSyncTime,
        QObject *parent);

    /// Obtains both sides; processes at once when neither needs a listing.
    void start();
    /// Starts up to nbJobs waiting sub-jobs, sharing the budget depth-first with the running ones,
    /// and finishes the job when nothing is left; returns how many were started.
    int processSubJobs(int nbJobs);

    /// The folder's item; null for the root job.
    [[nodiscard]] const SyncFileItemPtr &dirItem() const { return _dirItem; }
    void setInsideEncryptedTree(bool isInsideEncryptedTree) { _isInsideEncryptedTree = isInsideEncryptedTree; }

Q_SIGNALS:
    void finished();
    /// The root folder's ETag and the server's time of the listing.
    void etag(const QByteArray &etag, const QDateTime &time);
    void updatedRootFolderQuota(const qint64 &bytesUsed, const qint64 &bytesAvailable);
    void rootFileIdReceived(qint64 fileId);

public Q_SLOTS:
    void setFolderQuota(const Qiv::FolderQuota &folderQuota);

private:
    /// Queues a sub-job of this folder; processSubJobs starts it.
    void queueSubJob(ProcessDirectoryJob *job);
    /// A sub-job's whole subtree is done. The job is passed along rather than read as the signal's
    /// sender: finding the sender walks all the connections to this job, one per sub-folder.
    void subJobFinished(ProcessDirectoryJob *job);
    void computePinState(PinState parentState);
    [[nodiscard]] DiscoverySingleDirectoryJob *startAsyncServerQuery();
    void startAsyncLocalQuery();
    void serverListingFinished(const HttpResult<QList<RemoteInfo>> &result);
    void localListingFinished(const QList<LocalInfo> &entries);
    /// What a failed local listing does: ends the discovery, skips the folder (permissions, a file
    /// in its place) or fails it as its own error.
    enum class LocalListingFailure { Fatal, Skipped, FolderError };
    void localListingFailed(const QString &errorString, LocalListingFailure failure);
    /// The job stops waiting for its listings: one still in flight no longer counts, its result is dropped.
    void dropListingsInFlight();
    /// Ends the job after a listing failure that skips the folder; its entries are not processed.
    void finishWithoutEntries();
    /// Reports an error that ends the discovery; the job never finishes.
    void stopOnFatalError(const QString &errorString, ErrorCategory category);
    /// Merges the listings with the journal by name and processes every name.
    void process();
    /// Takes the server listing, the folder's journal records and the local listing into the folder's
    /// entries and puts them together by name; false when the journal cannot be read (the discovery
    /// has then ended).
    bool mergeListings(FolderEntries &entries);
    void dbError();

    [[nodiscard]] bool isVfsWithSuffix() const;
    [[nodiscard]] bool hasVirtualFileSuffix(const QString &str) const;
    void chopVirtualFileSuffix(QString &str) const;
    void addVirtualFileSuffix(QString &str) const;
    void setupDbPinStateActions(SyncJournalFileRecord &record);

    /// The names, base names, extensions and characters the server's capabilities forbid.
    struct ForbiddenNames
    {
        QStringList names;
        QStringList baseNames;
        QStringList extensions;
        QStringList characters;
    };
    /// Sets one name of the folder aside (unusable, excluded or blacklisted) or analyses it.
    void processEntry(const QString &name, const Entries &entry, const FolderEntries &entries,
        std::optional<ForbiddenNames> &forbiddenNames);
    /// Whether the entry is excluded or ignored (its item or silent exclusion is reported then).
    /// forbiddenNames is filled from the capabilities when first needed, and used as it is after.
    bool handleExcluded(const QString &path, const Entries &entries, const FolderEntries &allEntries, bool isHidden,
        bool isBlacklisted, std::optional<ForbiddenNames> &forbiddenNames);
    /// What excludes an entry, and what the message of its ignored item names.
    struct Exclusion
    {
        TIRVO_EXCLUDE_TYPE excluded = TIRVO_EXCLUDE_NONE;
        /// The name matches the pattern of invalid names.
        bool matchesInvalidPattern = false;
        bool forbiddenName = false;
        bool forbiddenBaseName = false;
        bool forbiddenExtension = false;
        QString forbiddenCharacter;
        QString extension;
    };
    /// The rule the entry breaks, checked in this order: the exclusion patterns, spaces, invalid
    /// names, hidden files, names the server forbids, and entries that could not be examined.
    [[nodiscard]] Exclusion classifyExclusion(const QString &path, const Entries &entries, bool isDirectory,
        bool isHidden, std::optional<ForbiddenNames> &forbiddenNames);
    /// Gives the ignored item of an excluded entry its message and status; where names must suit
    /// Windows, drops the trailing spaces of a local name.
    void describeExclusion(const SyncFileItemPtr &item, const QString &path, const Entries &entries, bool isDirectory,
        const Exclusion &exclusion, const QString &caseClashCopyKeepReason);
    /// Whether a case-clash copy goes: the sync decision's (SyncDecision::decideCaseClashCopy, in
    /// decision) from its journal record, the folder's entries and, where it asks, the copy's content.
    [[nodiscard]] bool canRemoveCaseClashConflictedCopy(const QString &path, const LocalInfo &localEntry,
        const FolderEntries &allEntries, SyncDecision::Decision *decision);
    /// Drops trailing spaces from a local name where names must suit Windows; false when that
    /// rename was needed and failed. Never replaces an existing file.
    bool maybeRenameForWindowsCompatibility(const QString &absoluteFileName, TIRVO_EXCLUDE_TYPE excludeReason);
    /// Entries of folders kept out of sync: removed locally when unchanged, else ignored.
    void processBlacklisted(const PathTuple &path, const LocalInfo &localEntry, const SyncJournalFileRecord &dbEntry);
    /// Keeps an encrypted folder out of sync while end-to-end encryption is not set up here.
    void checkAndUpdateSelectiveSyncListsForE2eeFolders(const QString &path);

    /// The analysis of one name that is neither excluded nor blacklisted: creates its item and
    /// hands it to the remote analysis, or straight to the local one when the server has no entry.
    void processFile(PathTuple path, const LocalInfo &localEntry, const RemoteInfo &serverEntry,
        const SyncJournalFileRecord &dbEntry);
    /// The three sides of the entry whose item processFile is analysing, while the analysis runs.
    struct TraceSource
    {
        const SyncFileItem *item = nullptr;
        QString originalPath;
        const LocalInfo &localEntry;
        const RemoteInfo &serverEntry;
        const SyncJournalFileRecord &dbEntry;
    };
    /// The text describing the three sides of an entry, kept with removals.
    [[nodiscard]] QString discoveryTrace(const TraceSource &source) const;
    /// Gives the item of the entry being analysed its discovery trace, when it has none yet. The
    /// item keeps the text only where it is used: for a removal, whose deletion log line carries it,
    /// and before the analysis waits for something, after which the sides are gone.
    void writeDiscoveryTrace(const SyncFileItemPtr &item);
    /// Takes the server's data into the item and decides the server side against the journal.
    void processFileAnalyzeRemoteInfo(const SyncFileItemPtr &item, PathTuple path, const LocalInfo &localEntry,
        const RemoteInfo &serverEntry, const SyncJournalFileRecord &dbEntry);
    /// Copies the server's data of the entry into its item.
    void takeServerData(const SyncFileItemPtr &item, const RemoteInfo &serverEntry);
    /// The server side of an entry the journal knows: changed, unchanged, no longer readable, or of
    /// another type; then the local analysis.
    void analyzeServerChange(const SyncFileItemPtr &item, PathTuple path, const LocalInfo &localEntry,
        const RemoteInfo &serverEntry, const SyncJournalFileRecord &dbEntry);
    /// An entry the journal does not know: new on the server, ignored, or moved there.
    void analyzeServerNew(const SyncFileItemPtr &item, PathTuple path, const LocalInfo &localEntry,
        const RemoteInfo &serverEntry, const SyncJournalFileRecord &dbEntry);
    /// A name new on the server without a local entry may be a synced item the server moved: looks
    /// for journal records with its file id. Returns false when the journal cannot be read.
    bool detectServerRename(const SyncFileItemPtr &item, PathTuple &path, const LocalInfo &localEntry,
        const RemoteInfo &serverEntry, const SyncJournalFileRecord &dbEntry, bool *async);
    /// Makes the item the rename of sourcePath (recorded as base) found on the server.
    void applyServerRename(
        const SyncFileItemPtr &item, const QString &sourcePath, const SyncJournalFileRecord &base, PathTuple &path);
    /// Completes an entry new on the server (folders after the selective-sync check).
    void postProcessServerNew(const SyncFileItemPtr &item, PathTuple &path, const LocalInfo &localEntry,
        const RemoteInfo &serverEntry, const SyncJournalFileRecord &dbEntry);
    /// What the decision of the entry is made from, as far as the listings and the item tell.
    [[nodiscard]] SyncDecision::Facts decisionFacts(const SyncFileItem &item, const LocalInfo &localEntry,
        const RemoteInfo &serverEntry, const SyncJournalFileRecord &dbEntry) const;
    /// Compares the local entry with the journal and settles the item with the server side's decision.
    void processFileAnalyzeLocalInfo(const SyncFileItemPtr &item, PathTuple path, const LocalInfo &localEntry,
        const RemoteInfo &serverEntry, const SyncJournalFileRecord &dbEntry, QueryMode recurseQueryServer);
    /// Asks the decision of the local side, with the facts it waits for (looked up in the journal, the
    /// content read on the thread pool), and carries it out.
    void settleLocalSide(const SyncFileItemPtr &item, const PathTuple &path, const LocalInfo &localEntry,
        const RemoteInfo &serverEntry, const SyncJournalFileRecord &dbEntry, QueryMode recurseQueryServer,
        SyncDecision::Facts facts, const SyncDecision::Decision &serverSide);
    /// The item takes the decision's instruction, direction, type, sizes and times.
    void applyDecision(const SyncFileItemPtr &item, const SyncDecision::Decision &decision, const LocalInfo &localEntry,
        const SyncJournalFileRecord &dbEntry);
    /// A new item whose name already has a case-clash copy recorded is ignored; true when it is.
    bool ignoreForCaseClashRecord(const SyncFileItemPtr &item);
    /// The item takes the size and time of the local file, whose content is to be uploaded.
    void takeLocalData(const SyncFileItemPtr &item, const LocalInfo &localEntry);
    /// Reads the local file's content as the decision asks, on the thread pool, and calls back on
    /// this thread with the facts and the outcome; the item keeps its checksum header.
    void readLocalContent(const SyncFileItemPtr &item, const PathTuple &path, const SyncDecision::Facts &facts,
        const SyncDecision::Decision &decision, const std::function<void(const SyncDecision::Facts &)> &done);
    /// The checksum of the content that a download of the record's path placed before its run ended
    /// unrecorded (from the download's resume entry); empty when none did.
    [[nodiscard]] QByteArray placedChecksum(const PathTuple &path) const;
    /// The checks every analysed entry passes last, then processFileFinalize().
    void completeLocalAnalysis(const SyncFileItemPtr &item, const PathTuple &path, const LocalInfo &localEntry,
        const RemoteInfo &serverEntry, const SyncJournalFileRecord &dbEntry, QueryMode recurseQueryServer);
    /// The record of a file that the server holds and the journal has no record of, when its
    /// content is that of an upload recorded here (the upload's checksum and size): the upload
    /// reached the server before its record was written. An empty record when there is none.
    SyncJournalFileRecord recordOfUnrecordedUpload(const QString &path, const RemoteInfo &serverEntry) const;
    /// The record, written to the journal in place of the trace, of a server folder with no folder
    /// record that this client was creating (its FolderCreationTrace): without an ETag, so that the
    /// folder is listed and each entry in it compared with its own record, as after a creation
    /// recorded before the folder's contents were done. An empty record when there is no trace.
    SyncJournalFileRecord recordOfUnrecordedFolder(const QString &path, const RemoteInfo &serverEntry);
    /// The journal record of the path takes the server's side of a file that holds this client's
    /// upload; false (the error logged) when the journal cannot be read or written.
    bool recordServerSide(const SyncFileItemPtr &item, const PathTuple &path, const RemoteInfo &serverEntry,
        SyncJournalFileRecord *record) const;
    /// The free space of the item's target folder for an upload; -3 when no quota applies.
    [[nodiscard]] qint64 folderBytesAvailable(const SyncFileItemPtr &item, FolderQuota::ServerEntry serverEntry) const;
    /// Computes the checksum of a local file in the type of header on the thread pool; calls back
    /// on this thread with whether it succeeded, the item's checksum header then holding it.
    void computeLocalChecksum(const QByteArray &header, const QString &path, const SyncFileItemPtr &item,
        const std::function<void(bool)> &done);

    /// Whether a move of an item with the source permissions and path may be done on the server.
    struct MovePermissions
    {
        bool sourceOk = false;
        bool targetOk = false;
        bool targetNewOk = false;
    };
    [[nodiscard]] MovePermissions checkMovePermissions(
        RemotePermissions srcPerm, const QString &srcPath, bool isDirectory) const;

    /// The record of an entry that both sides moved to the same name, found by its inode and its
    /// file id while it is gone here under its own path, or in a folder that both sides moved, by
    /// its name in the folder's old path and its file id (its inode where the server has no entry
    /// of that name, or one of another type); an empty record when there is none. It
    /// comes without server permissions, so that the entry is recorded under its new name, and a
    /// folder's without ETag: the records of its contents are still at the old path, so the server
    /// lists the folder again. An entry at `path` that this client moved there on the server (its
    /// MoveTrace) before the run ended unrecorded counts as moved on both sides, whatever is here.
    SyncJournalFileRecord recordMovedOnBothSides(
        const QString &path, const LocalInfo &localEntry, const RemoteInfo &serverEntry) const;
    /// The record of the entry that this client moved to `path` on the server, traced before its MOVE,
    /// found by the server entry's file id; an empty record when there is none.
    SyncJournalFileRecord recordOfTracedMove(const QString &path, const RemoteInfo &serverEntry) const;
    /// A local entry new under its name may be a synced item moved locally: looks for the journal
    /// record of its inode and makes the item an upward rename when the move may be done.
    void detectLocalRename(const SyncFileItemPtr &item, const PathTuple &path, const LocalInfo &localEntry,
        const RemoteInfo &serverEntry, const SyncJournalFileRecord &dbEntry, QueryMode recurseQueryServer);
    /// The rename detection once it is known whether base, at basePath, moved to the entry.
    void processLocalMove(const SyncFileItemPtr &item, PathTuple path, const LocalInfo &localEntry,
        const RemoteInfo &serverEntry, const SyncJournalFileRecord &dbEntry, QueryMode recurseQueryServer,
        const SyncJournalFileRecord &base, const QString &basePath, bool isMove);
    /// A local placeholder without journal record: wiped when dehydrated, else kept and ignored.
    void checkUnknownPlaceholder(const SyncFileItemPtr &item, const LocalInfo &localEntry, const PathTuple &path);
    /// Makes the item the upward rename of basePath (recorded as base).
    void applyLocalRename(
        const SyncFileItemPtr &item, const QString &basePath, const SyncJournalFileRecord &base, PathTuple &path);

    /// Emits the item, or queues the job of the folder it stands for.
    void processFileFinalize(const SyncFileItemPtr &item, PathTuple path, bool recurse, QueryMode recurseQueryLocal,
        QueryMode recurseQueryServer);
    /// The folder's listing was stopped for its pace lately and waits for its blacklist entry to run
    /// out; only a folder without a change on this side is held back.
    [[nodiscard]] bool isListingHeldBack(const SyncFileItem &item) const;
    /// Gives the item the placeholder suffix, type and instruction of the virtual-files mode.
    void adjustForVirtualFiles(const SyncFileItemPtr &item, PathTuple &path);
    /// Logs the item's change with its discovery trace (every item's at debug level); the trace is
    /// written for the log alone unless the item keeps one.
    void logDiscoveredItem(const SyncFileItemPtr &item);
    /// The server's permission letters of this folder that say what may be added to it: its
    /// listing's, else its item's; unset for a folder that this run makes on the server.
    [[nodiscard]] RemotePermissions folderPermissionsForNewEntries() const;
    /// Checks an upward change against the server's permission letters; false when the item must
    /// not be descended into.
    bool checkPermissions(const SyncFileItemPtr &item);
    [[nodiscard]] bool isAnyParentBeingRestored(const QString &file) const;
    /// Whether the path is a direct child of this folder as the journal knows it.
    [[nodiscard]] bool isRename(const QString &originalPath) const;
    /// Keeps this folder, planned for removal, and the folders above it planned for removal too:
    /// created again where they were removed (recreate), or left alone.
    void keepRemovedFolder(bool recreate);
    /// Marks this folder and the folders above it planned for removal as known here partly from
    /// the journal: this folder's local side was not listed, its records stood in for it.
    void noteLocalSideFromRecord();
    /// Applications that keep a file open that is to be uploaded; always empty on this platform.
    [[nodiscard]] QStringList queryEditorsKeepingFileBusy(const SyncFileItemPtr &item, const PathTuple &path) const;
    /// A fatal error ended the discovery, or the job finished: nothing is to be reported any more.
    [[nodiscard]] bool hasEnded() const { return _asyncJobsInFlight < 0; }
    /// Ends an asynchronous step: it no longer holds the job open.
    void asyncStepDone();

    SyncFileItemPtr _dirItem;
    SyncFileItemPtr _dirParentItem;
    qint64 _lastSyncTime = 0;
    QueryMode _serverQueryMode = NormalQuery;
    QueryMode _localQueryMode = NormalQuery;
    QList<RemoteInfo> _serverListing;
    QList<LocalInfo> _localListing;
    /// The folder's journal records, when the local listing read them: read is false when the
    /// journal could not be read.
    std::optional<std::pair<bool, QList<SyncJournalFileRecord>>> _journalRecords;
    bool _serverQueryDone = false;
    bool _localQueryDone = false;
    /// The listed folder's own permissions; null until the listing reports them.
    RemotePermissions _folderPermissions;
    QPointer<DiscoverySingleDirectoryJob> _serverListingJob;
    /// Asynchronous steps still outstanding (listings, checks); -1 once finished was emitted.
    int _asyncJobsInFlight = 0;
    std::deque<ProcessDirectoryJob *> _waitingChildJobs;
    QList<ProcessDirectoryJob *> _activeChildJobs;
    DiscoveryPhase *_phase = nullptr;
    PathTuple _folderPath;
    /// Something below has something to propagate.
    bool _childChanged = false;
    /// Something below was ignored or excluded.
    bool _childSkipped = false;
    /// The local listing found a file in the folder's place.
    bool _replacedByFile = false;
    PinState _folderPinState = PinState::Unspecified;
    bool _isInsideEncryptedTree = false;
    FolderQuota _folderQuota;
    /// Set while processFile analyses an entry.
    const TraceSource *_traceSource = nullptr;
};

} // namespace Qiv
