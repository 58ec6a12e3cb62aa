#pragma once

#include "conflictrecord.h"
#include "encryptedfoldertrust.h"
#include "filepresencewatch.h"
#include "pinstate.h"
#include "preparedsqlquerymanager.h"
#include "result.h"
#include "sqldatabase.h"
#include "syncjournaldb_logwriteback.h"
#include "syncjournalerrorblacklistrecord.h"
#include "syncjournalfilerecord.h"

#include <QAnyStringView>
#include <QByteArray>
#include <QDateTime>
#include <QHash>
#include <QList>
#include <QMap>
#include <QObject>
#include <QPair>
#include <QRecursiveMutex>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <QVariant>
#include <chrono>
#include <functional>
#include <optional>

class QLockFile;
struct JournalTestAccess;

namespace Qiv {

Q_DECLARE_LOGGING_CATEGORY(lcDb)

/// The per-folder state database of the sync: one SQLite file in the root of the sync folder that
/// records what was synchronised and what is pending. Opened lazily by the first operation; every
/// operation that runs SQL holds the journal's recursive mutex for its whole run, so any thread may
/// call it. A failed statement closes the connection; the next operation reopens it.
class SyncJournalDb : public QObject
{
    Q_OBJECT

public:
    explicit SyncJournalDb(const QString &dbFilePath, QObject *parent = nullptr);
    ~SyncJournalDb() override;

    /// The journal's file name (not a path) for a sync folder: ".sync_" + 12 hex digits + ".db".
    static QString makeDbName(
        const QString &localPath, const QUrl &remoteUrl, const QString &remotePath, const QString &user);
    /// The lock file that a run holds on the local folder (which ends with "/") while it syncs it:
    /// one per folder, whatever account, server address or remote folder the run syncs it with,
    /// since the journal's name depends on those. Its name keeps it out of every sync.
    static QString runLockFilePath(const QString &localPath);
    /// Takes the run lock in `lock`, made with runLockFilePath(): true when taken, and when no lock
    /// file can be made there (the run then reports what is wrong with the folder); false when a
    /// program that still runs holds it. The lock of a program that ended is taken over.
    static bool takeRunLock(QLockFile &lock);
    /// Moves a journal of the old name in localPath (which ends with "/") to journalPath.
    static bool maybeMigrateDb(const QString &localPath, const QString &journalPath);
    /// The path hash that keys the file table: a hash of the path's bytes, without normalisation.
    static qint64 getPHash(const QByteArray &path);

    QString databaseFilePath() const;
    bool exists();
    /// Whether the database file was there once, when this object was made or since, and is gone
    /// now. Such a journal is not made again: its folder is no longer the one it was made for.
    bool hasVanished();
    /// Whether another program held the database at the last attempt to use it: that attempt waited
    /// a few seconds at most, and until an attempt succeeds each one asks once without waiting.
    bool isBusy();
    /// Opens the journal's file and sets it up. Its consistency check runs when it has not passed for
    /// Timings' journalCheckInterval (by the clock of the Timings in force when this object was
    /// made), when a write-ahead log or rollback journal with content lies beside the file (the last
    /// connection did not close cleanly, or another one holds the file), and when a statement of
    /// this object failed since the check last passed.
    bool open();
    bool isOpen();
    void close();
    /// Writes the write-ahead log into the database file and empties the log; called at the end of
    /// a sync run, when no request waits for the thread.
    void walCheckpoint();
    /// Forgets the folders whose etags must not be written during the current sync.
    void clearEtagStorageFilter();

    void commit(const QString &context, bool startNew = true);
    void commitIfNeededAndStartNewTransaction(const QString &context);

    // File records
    using RowCallback = std::function<void(const SyncJournalFileRecord &)>;
    /// Takes each record over.
    using RecordConsumer = std::function<void(SyncJournalFileRecord &&)>;
    Result<void, QString> setFileRecord(const SyncJournalFileRecord &record);
    /// A false result always means a database problem; an item that is not recorded gives true and a
    /// record with an empty path.
    bool getFileRecord(const QByteArray &filename, SyncJournalFileRecord *rec);
    bool getFileRecordByE2eMangledName(const QString &mangledName, SyncJournalFileRecord *rec);

    /// What the file manager's status of an item needs of its record.
    struct FileStatusRecord
    {
        /// The journal has a record of the item.
        bool _known = false;
        TirvoEnums::ItemType _type = TirvoEnums::ItemTypeFile;
        RemotePermissions _remotePerm;
    };
    /// The status fields of a path's record, read without the rest of the record. The answers are
    /// kept until the file table changes in any way or the connection closes, so that asking
    /// again about an item costs no statement. A false result means a database problem.
    bool getFileStatusRecord(const QByteArray &filename, FileStatusRecord *rec);
    bool getFileRecordByInode(quint64 inode, SyncJournalFileRecord *rec);
    bool getFileRecordsByFileId(const QByteArray &fileId, const RowCallback &rowCallback);
    /// Every record strictly below path (every record for the empty path), a folder before its contents.
    bool getFilesBelowPath(const QByteArray &path, const RowCallback &rowCallback);
    /// The direct children of a folder (the top-level items for the empty path), a folder before its
    /// contents.
    bool listFilesInPath(const QByteArray &path, const RowCallback &rowCallback);
    /// The same in no particular order, each record handed over as it is read: a caller that keeps
    /// them by name saves the list of all of them that the order needs.
    bool takeFilesInPath(const QByteArray &path, const RecordConsumer &consumer);
    bool deleteFileRecord(const QString &filename, bool recursively = false);
    bool updateFileRecordChecksum(
        const QString &filename, const QByteArray &contentChecksum, const QByteArray &contentChecksumType);
    /// Replaces what the record keeps of the local file (inode, times, size) and its lock.
    bool updateLocalMetadata(const QString &filename, qint64 modtime, qint64 size, quint64 inode, qint64 modtimeNsec,
        qint64 changeTimeNsec, const SyncJournalFileLockInfo &lockInfo);
    /// Whether some record's numeric file id is one of fileIds.
    bool hasFileIds(const QList<qint64> &fileIds);

    struct HasHydratedDehydrated
    {
        bool hasHydrated = false;
        bool hasDehydrated = false;
    };
    /// Which kinds of file occur at or below path; empty on a database problem.
    Optional<HasHydratedDehydrated> hasHydratedOrDehydratedFiles(const QByteArray &path);

    QByteArray getChecksumType(int checksumTypeId);
    int getFileRecordCount();

    // Encrypted folders
    /// The top folder of the encrypted subtree that holds remoteFolderPath.
    bool getRootE2eFolderRecord(const QString &remoteFolderPath, SyncJournalFileRecord *rec);
    /// The nearest encrypted folder above filename.
    bool findEncryptedAncestorForRecord(const QString &filename, SyncJournalFileRecord *rec);
    /// Whether findEncryptedAncestorForRecord finds an encrypted record for filename: the answer is
    /// kept for its folder until one of the records it was read from may have changed (a write of
    /// the folder's record or of one above it, any other change of the file table, a rollback, a
    /// new connection). False when the journal cannot be read.
    bool hasEncryptedAncestor(const QString &filename);
    bool listAllE2eeFoldersWithEncryptionStatusLessThan(int status, const RowCallback &rowCallback);

    // Key-value store
    [[nodiscard]] bool keyValueStoreSet(const QString &key, QVariant value);
    qint64 keyValueStoreGetInt(const QString &key, qint64 defaultValue);
    [[nodiscard]] bool keyValueStoreDelete(const QString &key);
    /// Removes every key that starts with \a prefix, compared exactly (case and every character
    /// count: none is a wildcard), in one statement.
    [[nodiscard]] bool keyValueStoreDeleteWithPrefix(const QString &prefix);

    // Download resume records
    /// Where an interrupted download keeps its partial data.
    struct DownloadInfo
    {
        /// The temporary file, relative to the sync folder.
        QString _tmpfile;
        /// The etag of the server version being downloaded.
        QByteArray _etag;
        int _errorCount = 0;
        /// The entry exists (when read) or is to be stored (when written).
        bool _valid = false;
        /// The checksum header of the content that is moved into place, stored and committed
        /// before the move: a run that ends before the file's record finds its own download by it.
        QByteArray _placedChecksum;

        friend bool operator==(const DownloadInfo &, const DownloadInfo &) = default;
    };
    /// The entry of path; invalid when there is none, on a database problem, and when the stored
    /// temporary file does not lie inside the sync folder.
    DownloadInfo getDownloadInfo(const QString &file);
    /// Stores a valid entry (replacing the path's old one) or deletes the path's entry.
    [[nodiscard]] bool setDownloadInfo(const QString &file, const DownloadInfo &i);
    /// Stores etag and placedChecksum in the path's entry, which keeps its temporary file and
    /// error count, in one statement without reading the entry first; false when the path has no
    /// entry and on a database problem.
    [[nodiscard]] bool setDownloadPlacedChecksum(
        const QString &file, const QByteArray &etag, const QByteArray &placedChecksum);
    /// Deletes the entries of every path not in keep and returns those deleted, so that the caller
    /// removes their temporary files; also after a deletion failed part-way. `moved` (when given)
    /// tells where a temporary file is now whose folder moved (empty: where it was made); the
    /// result holds that path. Entries whose temporary file does not lie inside the sync folder are
    /// deleted without being returned.
    QList<DownloadInfo> getAndDeleteStaleDownloadInfos(
        const QSet<QString> &keep, const std::function<QString(const QString &)> &moved = {});
    int downloadInfoCount();

    // Upload resume records
    /// What a chunked upload needs to continue after an interruption.
    struct UploadInfo
    {
        int _chunk = 0;
        /// The server-side transfer the chunks belong to.
        uint _transferid = 0;
        /// File size when the upload began.
        qint64 _size = 0;
        /// File modification time when the upload began, seconds since the epoch.
        qint64 _modtime = 0;
        int _errorCount = 0;
        /// The entry exists (when read) or is to be stored (when written).
        bool _valid = false;
        /// Checksum header of the uploaded content.
        QByteArray _contentChecksum;

        friend bool operator==(const UploadInfo &, const UploadInfo &) = default;
    };
    /// The path's entry. The journal knows which paths have one, from one reading of the table
    /// until a change it did not make itself (a rollback, a new connection): a path without one
    /// is answered from memory.
    UploadInfo getUploadInfo(const QString &file);
    /// Stores a valid entry (replacing the path's old one) or deletes the path's entry. Inside a
    /// transaction a stored entry reaches the table when the transaction commits (or when the table
    /// is read as a whole), so that an entry stored and deleted again before that, as a single-request
    /// upload's is, costs no write; getUploadInfo answers it at once.
    [[nodiscard]] bool setUploadInfo(const QString &file, const UploadInfo &i);
    /// Deletes the entries of every path not in keep and not below one of keptFolders, and returns
    /// their transfer ids, so that the caller can drop the unfinished uploads on the server.
    QList<uint> deleteStaleUploadInfos(const QSet<QString> &keep, const QStringList &keptFolders = {});
    /// The number of entries; 0 when the journal cannot be read.
    int uploadInfoCount();

    // Asynchronous poll records
    /// An upload the server finishes asynchronously, and where to ask for its outcome.
    struct PollInfo
    {
        QString _path;
        /// Empty: the request to delete the entries of _path.
        QString _pollPath;
        qint64 _modtime = 0;
        qint64 _fileSize = 0;
    };
    QList<PollInfo> getPollInfos();
    [[nodiscard]] bool setPollInfo(const PollInfo &info);

    // Error blacklist
    /// The entry of path (compared without letter case where the file system ignores it); a default
    /// record when there is none. While the journal knows that the list is empty (from one look at
    /// it until an entry is written), it answers from memory.
    SyncJournalErrorBlacklistRecord errorBlacklistEntry(const QString &file);
    [[nodiscard]] bool setErrorBlacklistEntry(const SyncJournalErrorBlacklistRecord &item);
    /// Deletes the entries of every path not in keep; false on a database problem.
    bool deleteStaleErrorBlacklistEntries(const QSet<QString> &keep);
    int errorBlackListEntryCount();
    /// When the first entry that holds its item back and runs out after `now` runs out, in seconds
    /// since the epoch (UTC); 0 when there is none. An entry whose last try lies ahead of `now` runs
    /// out its own interval after `now`.
    qint64 errorBlacklistNextRetryTime(qint64 now);
    /// The number of deleted entries; -1 on a database problem.
    int wipeErrorBlacklist();
    /// Deletes the entry whose path is exactly file.
    [[nodiscard]] bool wipeErrorBlacklistEntry(const QString &file);
    /// Deletes the entries of path and of every folder above it (a change there may have removed
    /// what made them fail).
    [[nodiscard]] bool wipeErrorBlacklistEntriesAtOrAbove(const QString &path);
    [[nodiscard]] bool wipeErrorBlacklistCategory(SyncJournalErrorBlacklistRecord::Category category);

    // Conflict records
    [[nodiscard]] bool setConflictRecord(const ConflictRecord &record);
    /// The record of a conflict copy; an invalid record when there is none. The journal knows
    /// which paths have one, as for upload resume records: a path without one is answered from
    /// memory.
    ConflictRecord conflictRecord(const QByteArray &path);
    [[nodiscard]] bool deleteConflictRecord(const QByteArray &path);
    QByteArrayList conflictRecordPaths();
    /// The path of the file a conflict copy belongs to: the recorded base file when the journal still
    /// knows it by its file id, otherwise the name the conflict copy was derived from.
    QByteArray conflictFileBaseName(const QByteArray &conflictName);

    // Records of files moved aside because of a letter-case clash; one per clashing path.
    [[nodiscard]] Q_INVOKABLE bool setCaseConflictRecord(const Qiv::ConflictRecord &record);
    ConflictRecord caseConflictRecordByBasePath(const QString &baseNamePath);
    ConflictRecord caseConflictRecordByPath(const QString &path);
    [[nodiscard]] Q_INVOKABLE bool deleteCaseClashConflictByPathRecord(const QString &path);
    QByteArrayList caseClashConflictRecordPaths();

    // The server's data fingerprint as last seen; a change means the server was restored.
    QByteArray dataFingerprint();
    /// Replaces the stored fingerprint; on failure the old one stays.
    [[nodiscard]] bool setDataFingerprint(const QByteArray &dataFingerprint);

    // Selective sync
    enum SelectiveSyncListType {
        /// Remote folders that are not synced.
        SelectiveSyncBlackList = 1,
        /// Big or external folders the user chose to sync.
        SelectiveSyncWhiteList = 2,
        /// Big or external folders waiting for the user's decision (also on the black list meanwhile).
        SelectiveSyncPendingBigFolderList = 3,
        /// Encrypted folders blacklisted only until end-to-end encryption is set up.
        SelectiveSyncE2EeFoldersToRemoveFromBlackList = 4,
    };
    /// The stored list, each entry ending with "/"; ok tells whether the database answered.
    QStringList getSelectiveSyncList(SelectiveSyncListType type, bool *ok);
    /// Replaces the stored list as a whole; on failure the old list stays.
    [[nodiscard]] bool setSelectiveSyncList(SelectiveSyncListType type, const QStringList &list);
    QStringList addSelectiveSyncLists(SelectiveSyncListType type, const QString &path);
    QStringList removeSelectiveSyncLists(SelectiveSyncListType type, const QString &path);
    /// Whether path or a folder above it is on a sorted list of folder paths ending with "/".
    static bool findPathInSelectiveSyncList(const QStringList &list, const QString &path);

    // Discovery scheduling and bulk record operations
    /// The next discovery lists path and the folders above it on the server again.
    void schedulePathForRemoteDiscovery(const QByteArray &path);
    void forceRemoteDiscoveryNextSync();
    /// Forgets file ids and inodes at and below path, so that no rename is deduced from them.
    void avoidRenamesOnNextSync(const QByteArray &path);
    void clearFileTable();
    void markVirtualFileForDownloadRecursively(const QByteArray &path);
    /// Has the next run download the virtual file recorded at path: its record's type becomes
    /// ItemTypeVirtualFileDownload. False, with the reason logged, when the journal records no
    /// virtual file there or the record could not be read or written.
    [[nodiscard]] bool markVirtualFileForDownload(const QByteArray &path);

    /// Pin states of the journal; a small value bound to its journal, which must outlive it.
    class PinStateInterface
    {
    public:
        /// The state stored for exactly this path; Inherited when there is none.
        Optional<PinState> rawForPath(const QByteArray &path);
        /// The nearest explicit state at or above path; AlwaysLocal when there is none.
        Optional<PinState> effectiveForPath(const QByteArray &path);
        /// The effective state, or Inherited when something below path has a different explicit state.
        Optional<PinState> effectiveForPathRecursive(const QByteArray &path);
        [[nodiscard]] bool setForPath(const QByteArray &path, PinState state);
        [[nodiscard]] bool wipeForPathAndBelow(const QByteArray &path);
        Optional<QList<QPair<QByteArray, PinState>>> rawList();

    private:
        Optional<PinState> queryPinState(
            PreparedSqlQueryManager::Key key, const QByteArray &sql, const QByteArray &path, PinState noRow);

        explicit PinStateInterface(SyncJournalDb *journal)
            : _journal(journal)
        {
        }
        SyncJournalDb *_journal;
        friend class SyncJournalDb;
    };
    friend class PinStateInterface;
    PinStateInterface internalPinStates();
    /// Removes the pin states of paths that have no file record any more (the root's stays).
    [[nodiscard]] bool deleteStaleFlagsEntries();

    // Locks this client holds on encrypted folders
    [[nodiscard]] bool setE2EeLockedFolder(const QByteArray &folderId, const QByteArray &folderToken);
    QByteArray e2EeLockedFolder(const QByteArray &folderId);
    QList<QPair<QByteArray, QByteArray>> e2EeLockedFolders();
    [[nodiscard]] bool deleteE2EeLockedFolder(const QByteArray &folderId);

    // What this client accepted before of each encrypted folder's metadata, by folder id
    [[nodiscard]] bool setE2EeFolderTrust(const QByteArray &folderId, const EncryptedFolderTrust &trust);
    /// False on a database error; a folder never seen gives the empty record.
    [[nodiscard]] bool getE2EeFolderTrust(const QByteArray &folderId, EncryptedFolderTrust *trust);

private:
    bool checkConnect();
    /// The part of checkConnect() for a connection already open: whether it is still usable.
    bool checkOpenConnection();
    /// Opens (or creates) the journal's file; false, closed, when it is missing or cannot be opened.
    bool openJournalFile();
    /// Whether the file of the connection just made is to be checked (see open()).
    bool consistencyCheckDue(SqlDatabase &db) const;
    /// Keeps in the file, within the connect transaction, that its check passed now.
    bool recordPassedCheck();
    /// The connection's pragmas, SQL functions and change hooks.
    bool applyConnectionSettings();
    /// The statements every operation relies on, prepared once per connection.
    bool prepareCommonStatements();
    bool updateVersionRow(bool *forceRemoteDiscovery);
    bool updateDatabaseStructure();
    bool updateMetadataTableStructure();
    bool updateErrorBlacklistTableStructure();
    bool updateCaseConflictsTableStructure();
    /// The column names of a table; empty when the table is missing or cannot be read.
    QList<QByteArray> tableColumns(const QByteArray &table);
    /// Whether a column of the file table has a default; empty when the check fails.
    Optional<bool> hasDefaultValue(const QString &column);
    bool removeColumn(const QString &column);
    bool ensureCorrectEncryptionStatus();
    bool forceRemoteDiscoveryNextSyncLocked();

    void startTransaction();
    void commitTransaction();
    void commitInternal(const QString &context, bool startNew = true);
    /// Closes the connection; no transaction outlives it.
    void closeConnection();
    /// Forgets every answer kept from the tables (status records, encrypted ancestors, the paths with
    /// upload or conflict records, whether the error blacklist is empty).
    void forgetKeptAnswers();
    /// Writes the upload resume records kept in _unwrittenUploadInfos into the table.
    void writeUnwrittenUploadInfos();
    /// Stores or deletes the path's upload resume record in the table.
    bool writeUploadInfo(const QString &file, const UploadInfo &i);
    // SQLite hooks of the connection: a row of a table changed; a transaction was rolled back.
    static void rowChanged(void *journal, int operation, const char *database, const char *table, qint64 rowId);
    static void rolledBack(void *journal);
    /// Commits, logs, closes the connection; always false.
    bool sqlFail(const QString &log, const SqlQuery &query);
    /// Runs a one-off statement that changes the database; on failure sqlFail with context.
    bool execOrFail(const QByteArray &sql, const QString &context, const QVariantList &values = {});
    /// Column 0 of the first row of a one-off count statement; 0 when there is none, after sqlFail
    /// with failContext when the statement fails.
    int countRows(const QByteArray &sql, const QString &failContext);
    /// Runs a cached statement that produces no rows; logs "database error:" on failure.
    bool execCachedQuery(PreparedSqlQueryManager::Key key, const QByteArray &sql, const QVariantList &values);
    /// Under the mutex: connects and runs a cached statement that produces no rows; failures are logged.
    bool connectAndExecCachedQuery(PreparedSqlQueryManager::Key key, const QByteArray &sql, const QVariantList &values);

    /// Runs writes as one unit inside a savepoint: when they fail, none of them stays.
    bool writeAtomically(const QByteArray &savepoint, const std::function<bool()> &writes);
    /// Whether a temporary-file path read from the journal names a file inside the sync folder.
    bool isInsideSyncFolder(const QString &relativePath) const;
    /// The case-clash record that a cached lookup by path or by base path finds for value.
    ConflictRecord caseConflictRecordWhere(
        PreparedSqlQueryManager::Key key, const QByteArray &sql, const QString &value);

    int mapChecksumType(const QByteArray &checksumType);
    /// Fills rec from the current row of a query on the record columns; false on a database error,
    /// which leaves rec unchanged.
    bool readFileRecordRow(SqlQuery &query, SyncJournalFileRecord &rec);
    /// As readFileRecordRow for the columns that every record uses, which lead the record columns;
    /// leaves the others as they are.
    bool readUsualRecordColumns(SqlQuery &query, SyncJournalFileRecord &rec);
    /// The name of a checksum type id, none when the table has no such id; cached for the
    /// connection. Null on a database error.
    const std::optional<QByteArray> *checksumTypeName(qint64 id);
    /// Looks the id up in the checksumtype table; false on a database error.
    bool queryChecksumType(qint64 id, std::optional<QByteArray> *name);
    /// The lookups by path and by mangled name; noKey: nothing to look up, nothing found.
    /// sql: the query of the record columns with its condition; what: the key, named in a warning.
    bool lookupFileRecord(PreparedSqlQueryManager::Key key, const QByteArray &sql, const QVariant &value, bool noKey,
        const QString &notFoundText, QAnyStringView what, SyncJournalFileRecord *rec);
    /// Takes each record that a query on the record columns finds.
    bool forEachFileRecord(PreparedSqlQueryManager::Key key, const QByteArray &sql, const QVariantList &values,
        const RecordConsumer &rowCallback);
    QStringList changeSelectiveSyncList(SelectiveSyncListType type, const QString &path, bool add);

    // Tests read the connection's settings back and damage tables on purpose.
    friend struct ::JournalTestAccess;

    SqlDatabase _db;
    QString _dbFile;
    QRecursiveMutex _mutex;
    QMap<QByteArray, int> _checksumTypeCache;
    // The names of the checksum type ids that records of this connection used, none for an id
    // without a row.
    QHash<qint64, std::optional<QByteArray>> _checksumTypeNames;
    int _transaction = 0;
    bool _metadataTableIsEmpty = false;
    QList<QByteArray> _etagStorageFilter;
    QByteArray _journalMode;
    PreparedSqlQueryManager _queryManager;
    // Noticing that the database file left its path, while the connection is open.
    FilePresenceWatch _filePresence;
    // In WAL mode: the log written out after each commit, so that checkpoints wait less.
    JournalLogWriteBack _logWriteBack;
    // The database file existed at some point of this object's life.
    bool _fileSeen = false;
    // Another program held the database at the last attempt to use it.
    bool _busy = false;
    // A statement failed since the consistency check last passed: the next open checks the file.
    bool _checkAtNextOpen = false;
    // The clock and the interval of the consistency check, from Timings when this object was made.
    std::function<QDateTime()> _utcClock;
    std::chrono::milliseconds _checkInterval;
    // The answers of getFileStatusRecord since the file table last changed, by path hash.
    QHash<qint64, FileStatusRecord> _fileStatusRecords;
    // The answers of hasEncryptedAncestor, by folder.
    // Sorted, so that the answers for the folders below one folder are next to each other.
    QMap<QString, bool> _encryptedAncestorAnswers;
    // The paths that have an upload resume record, when known.
    std::optional<QSet<QString>> _uploadInfoPaths;
    // Whether the error blacklist has no entry, when known.
    std::optional<bool> _errorBlacklistEmpty;
    // Upload resume records stored in the open transaction and not written into the table yet.
    QHash<QString, UploadInfo> _unwrittenUploadInfos;
    // The paths that have a conflict record, when known; may hold paths whose record went.
    std::optional<QSet<QByteArray>> _conflictPaths;
    // Set while setFileRecord, setUploadInfo or setConflictRecord writes its row, whose effect on
    // the answers above it accounts for.
    bool _writingAccountedRecord = false;
};

} // namespace Qiv
