#include "filesystembase.h"
#include "sqliteresult.h"
#include "sqlquery.h"
#include "syncjournaldb.h"
#include "syncjournaldb_p.h"
#include "utility.h"
#include "version.h"

#include <QFile>
#include <QFileInfo>
#include <QMutexLocker>
#include <QScopeGuard>
#include <cstring>
#include <span>
#include <sqlite3.h>
#include <unistd.h>
#include <utility>

namespace Qiv {

using namespace SyncJournalDbDetail;
using Key = PreparedSqlQueryManager::Key;

namespace {

// The size of the write-ahead log, in pages, at which a commit checkpoints it: the commits of a sync
// run of about 1,500 uploads (some ten pages each) fit.
constexpr int walAutoCheckpointPages = 16384;

// SQL function parent_hash(path): the hash of the path up to its last "/", of the empty text for a
// top-level path. The stored bytes are hashed as they are.
void parentHashFunction(sqlite3_context *context, int, sqlite3_value **argv)
{
    const auto *text = reinterpret_cast<const char *>(sqlite3_value_text(argv[0]));
    const QByteArrayView path(text, text ? sqlite3_value_bytes(argv[0]) : 0);
    const auto slash = path.lastIndexOf('/');
    sqlite3_result_int64(context, qint64(pathHash(slash < 0 ? QByteArrayView() : path.first(slash))));
}

const QByteArray &lockingMode()
{
    static const QByteArray mode = [] {
        const auto fromEnvironment = sqliteModeFromEnvironment("BRIVEL_SQLITE_LOCKING_MODE", {"NORMAL", "EXCLUSIVE"});
        return fromEnvironment.isEmpty() ? QByteArrayLiteral("EXCLUSIVE") : fromEnvironment;
    }();
    return mode;
}

const QByteArray &tempStore()
{
    static const QByteArray store
        = sqliteModeFromEnvironment("BRIVEL_SQLITE_TEMP_STORE", {"DEFAULT", "FILE", "MEMORY", "0", "1", "2"});
    return store;
}

struct TableDefinition
{
    const char *name;
    const char *sql;
};

// Every table of the journal, created on each connect. Columns that later versions added to older
// tables are appended by the structure upgrade.
const TableDefinition tableDefinitions[] = {
    {"metadata",
        "CREATE TABLE IF NOT EXISTS metadata(phash INTEGER(8),pathlen INTEGER,path VARCHAR(4096),inode INTEGER,uid "
        "INTEGER,gid INTEGER,mode INTEGER,modtime INTEGER(8),type INTEGER,md5 VARCHAR(32),PRIMARY KEY(phash));"},
    {"key_value_store",
        "CREATE TABLE IF NOT EXISTS key_value_store(key VARCHAR(4096), value VARCHAR(4096), PRIMARY KEY(key));"},
    {"downloadinfo",
        "CREATE TABLE IF NOT EXISTS downloadinfo(path VARCHAR(4096),tmpfile VARCHAR(4096),etag VARCHAR(32),errorcount "
        "INTEGER,placedChecksum TEXT,PRIMARY KEY(path));"},
    {"uploadinfo",
        "CREATE TABLE IF NOT EXISTS uploadinfo(path VARCHAR(4096),chunk INTEGER,transferid INTEGER,errorcount "
        "INTEGER,size INTEGER(8),modtime INTEGER(8),contentChecksum TEXT,PRIMARY KEY(path));"},
    {"blacklist",
        "CREATE TABLE IF NOT EXISTS blacklist (path VARCHAR(4096),lastTryEtag VARCHAR[32],lastTryModtime "
        "INTEGER[8],retrycount INTEGER,errorstring VARCHAR[4096],PRIMARY KEY(path));"},
    {"async_poll",
        "CREATE TABLE IF NOT EXISTS async_poll(path VARCHAR(4096),modtime INTEGER(8),filesize BIGINT,pollpath "
        "VARCHAR(4096));"},
    {"selectivesync", "CREATE TABLE IF NOT EXISTS selectivesync (path VARCHAR(4096),type INTEGER);"},
    {"checksumtype", "CREATE TABLE IF NOT EXISTS checksumtype(id INTEGER PRIMARY KEY,name TEXT UNIQUE);"},
    {"datafingerprint", "CREATE TABLE IF NOT EXISTS datafingerprint(fingerprint TEXT UNIQUE);"},
    {"flags", "CREATE TABLE IF NOT EXISTS flags (path TEXT PRIMARY KEY,pinState INTEGER);"},
    {"conflicts",
        "CREATE TABLE IF NOT EXISTS conflicts(path TEXT PRIMARY KEY,baseFileId TEXT,baseEtag TEXT,baseModtime "
        "INTEGER);"},
    {"caseconflicts",
        "CREATE TABLE IF NOT EXISTS caseconflicts(path TEXT PRIMARY KEY,baseFileId TEXT,baseEtag TEXT,baseModtime "
        "INTEGER,basePath TEXT UNIQUE);"},
    {"version",
        "CREATE TABLE IF NOT EXISTS version(major INTEGER(8),minor INTEGER(8),patch INTEGER(8),custom VARCHAR(256));"},
    {"e2EeLockedFolders",
        "CREATE TABLE IF NOT EXISTS e2EeLockedFolders(folderId VARCHAR(128) PRIMARY KEY,token VARCHAR(4096));"},
    {"e2EeFolderTrust",
        "CREATE TABLE IF NOT EXISTS e2EeFolderTrust(folderId VARCHAR(128) PRIMARY KEY,userIds TEXT,keyChecksums "
        "TEXT,counter TEXT,encryptionStatus INTEGER);"},
};

// The journal as this version leaves it, each table with every column the upgrade adds: a new
// journal is made with it in one transaction. The statements are those the upgrade leaves in
// sqlite_master, so that a new journal and an upgraded one cannot be told apart. The metadata table
// comes first, as in the list above.
const TableDefinition currentSchema[] = {
    {"metadata",
        "CREATE TABLE metadata(phash INTEGER(8),pathlen INTEGER,path VARCHAR(4096),inode INTEGER,uid INTEGER,gid "
        "INTEGER,mode INTEGER,modtime INTEGER(8),type INTEGER,md5 VARCHAR(32), fileid VARCHAR(128), remotePerm "
        "VARCHAR(128), filesize BIGINT, ignoredChildrenRemote INT, contentChecksum TEXT, contentChecksumTypeId "
        "INTEGER, e2eMangledName TEXT, isE2eEncrypted INTEGER, e2eCertificateFingerprint TEXT, isShared INTEGER, "
        "lastShareStateFetchedTimestmap INTEGER, sharedByMe INTEGER, lock INTEGER, lockType INTEGER, "
        "lockOwnerDisplayName TEXT, lockOwnerId TEXT, lockOwnerEditor TEXT, lockTime INTEGER, lockTimeout INTEGER, "
        "lockToken TEXT, isLivePhoto INTEGER, livePhotoFile TEXT, quotaBytesUsed BIGINT DEFAULT -1 NOT NULL, "
        "quotaBytesAvailable BIGINT DEFAULT -1 NOT NULL, modtimeNsec INTEGER(8), changeTimeNsec INTEGER(8),PRIMARY "
        "KEY(phash));"},
    {"key_value_store", "CREATE TABLE key_value_store(key VARCHAR(4096), value VARCHAR(4096), PRIMARY KEY(key));"},
    {"downloadinfo",
        "CREATE TABLE downloadinfo(path VARCHAR(4096),tmpfile VARCHAR(4096),etag VARCHAR(32),errorcount "
        "INTEGER,placedChecksum TEXT,PRIMARY KEY(path));"},
    {"uploadinfo",
        "CREATE TABLE uploadinfo(path VARCHAR(4096),chunk INTEGER,transferid INTEGER,errorcount INTEGER,size "
        "INTEGER(8),modtime INTEGER(8),contentChecksum TEXT,PRIMARY KEY(path));"},
    {"blacklist",
        "CREATE TABLE blacklist (path VARCHAR(4096),lastTryEtag VARCHAR[32],lastTryModtime INTEGER[8],retrycount "
        "INTEGER,errorstring VARCHAR[4096], lastTryTime INTEGER(8), ignoreDuration INTEGER(8), renameTarget "
        "VARCHAR(4096), errorCategory INTEGER(8), requestId VARCHAR(36),PRIMARY KEY(path));"},
    {"async_poll",
        "CREATE TABLE async_poll(path VARCHAR(4096),modtime INTEGER(8),filesize BIGINT,pollpath VARCHAR(4096));"},
    {"selectivesync", "CREATE TABLE selectivesync (path VARCHAR(4096),type INTEGER);"},
    {"checksumtype", "CREATE TABLE checksumtype(id INTEGER PRIMARY KEY,name TEXT UNIQUE);"},
    {"datafingerprint", "CREATE TABLE datafingerprint(fingerprint TEXT UNIQUE);"},
    {"flags", "CREATE TABLE flags (path TEXT PRIMARY KEY,pinState INTEGER);"},
    {"conflicts",
        "CREATE TABLE conflicts(path TEXT PRIMARY KEY,baseFileId TEXT,baseEtag TEXT,baseModtime INTEGER, basePath "
        "TEXT);"},
    {"caseconflicts",
        "CREATE TABLE caseconflicts(path TEXT PRIMARY KEY,baseFileId TEXT,baseEtag TEXT,baseModtime INTEGER,basePath "
        "TEXT UNIQUE, copySize INTEGER, copyModtime INTEGER, copyChecksum TEXT);"},
    {"version", "CREATE TABLE version(major INTEGER(8),minor INTEGER(8),patch INTEGER(8),custom VARCHAR(256));"},
    {"e2EeLockedFolders", "CREATE TABLE e2EeLockedFolders(folderId VARCHAR(128) PRIMARY KEY,token VARCHAR(4096));"},
    {"e2EeFolderTrust",
        "CREATE TABLE e2EeFolderTrust(folderId VARCHAR(128) PRIMARY KEY,userIds TEXT,keyChecksums TEXT,counter "
        "TEXT,encryptionStatus INTEGER);"},
    {"metadata_fileid", "CREATE INDEX metadata_fileid ON metadata(fileid);"},
    {"metadata_inode", "CREATE INDEX metadata_inode ON metadata(inode);"},
    {"metadata_path", "CREATE INDEX metadata_path ON metadata(path);"},
    {"metadata_parent", "CREATE INDEX metadata_parent ON metadata(parent_hash(path));"},
    {"metadata_unusual", SyncJournalDbDetail::unusualRecordsIndex},
    {"metadata_e2e_id", "CREATE INDEX metadata_e2e_id ON metadata(e2eMangledName);"},
    {"metadata_e2e_status", "CREATE INDEX metadata_e2e_status ON metadata (path, phash, type, isE2eEncrypted);"},
    {"caseconflicts_basePath", "CREATE INDEX caseconflicts_basePath ON caseconflicts(basePath);"},
    {"metadata_fileid_number", "CREATE INDEX metadata_fileid_number ON metadata(CAST(fileid AS INTEGER));"},
    {"blacklist_index", "CREATE INDEX blacklist_index ON blacklist(path collate nocase);"},
};

// When the file last passed its consistency check, in minutes since the epoch (UTC), is kept in the
// user version of its header: it is read without a table, and no client before used it.
qint64 minutesSinceEpoch(const QDateTime &time)
{
    return time.toSecsSinceEpoch() / 60;
}

// A write-ahead log or a rollback journal with content beside the file: the connection that wrote it
// did not close cleanly, or another one holds the file. A clean close leaves neither.
bool hasLogWithContent(const QString &dbFile)
{
    for (const char *suffix : {"-wal", "-journal"}) {
        if (QFileInfo(dbFile + QLatin1String(suffix)).size() > 0)
            return true;
    }
    return false;
}

constexpr int versionMajor = MERRIXDESK_VERSION_MAJOR;
constexpr int versionMinor = MERRIXDESK_VERSION_MINOR;
constexpr int versionPatch = MERRIXDESK_VERSION_PATCH;

} // namespace

// Connect sequence and schema

void SyncJournalDb::rowChanged(void *journal, int, const char *, const char *table, qint64)
{
    auto *self = static_cast<SyncJournalDb *>(journal);
    if (std::strcmp(table, "metadata") == 0) {
        self->_fileStatusRecords.clear();
        if (!self->_writingAccountedRecord) {
            self->_encryptedAncestorAnswers.clear();
        }
    } else if (std::strcmp(table, "uploadinfo") == 0 && !self->_writingAccountedRecord) {
        self->_uploadInfoPaths.reset();
    } else if (std::strcmp(table, "conflicts") == 0 && !self->_writingAccountedRecord) {
        self->_conflictPaths.reset();
    } else if (std::strcmp(table, "blacklist") == 0) {
        self->_errorBlacklistEmpty.reset();
    }
}

void SyncJournalDb::rolledBack(void *journal)
{
    auto *self = static_cast<SyncJournalDb *>(journal);
    self->forgetKeptAnswers();
    // They belonged to the transaction that is gone.
    self->_unwrittenUploadInfos.clear();
}

bool SyncJournalDb::checkOpenConnection()
{
    // The answers kept from the tables assume that this connection is the journal's only writer,
    // which the exclusive lock guarantees; without it another connection may have written since.
    if (lockingMode() != "EXCLUSIVE") {
        forgetKeptAnswers();
    }
    // The file may have been removed while the connection was open. Every operation asks: the
    // path is only looked at again when the watch saw something happen to the file or its
    // folder (or cannot watch them).
    if (!_filePresence.mayHaveChanged()) {
        return true;
    }
    if (::access(QFile::encodeName(_dbFile).constData(), F_OK) == 0) {
        _filePresence.arm(_dbFile);
        return true;
    }
    qCWarning(lcDb) << "Database open, but file" << _dbFile << "does not exist";
    close();
    return false;
}

bool SyncJournalDb::openJournalFile()
{
    if (_dbFile.isEmpty()) {
        qCWarning(lcDb) << "Database filename" << _dbFile << "is empty";
        return false;
    }
    // A journal that went away while this object used it is not made again: its folder may have
    // been moved, or replaced by a link to a folder that is not the one it was made for.
    if (_fileSeen && !FileSystem::fileExists(_dbFile)) {
        qCWarning(lcDb) << "Database file" << _dbFile << "vanished; it is not made again";
        return false;
    }

    // After another program held the database, each attempt asks once, without waiting.
    _db.setWaitsWhenBusy(!_busy);
    const bool closedCleanly = !_checkAtNextOpen && !hasLogWithContent(_dbFile);
    if (!_db.openOrCreateReadWrite(
            _dbFile, [&](SqlDatabase &db) { return !closedCleanly || consistencyCheckDue(db); })) {
        qCWarning(lcDb) << "Error opening the db:" << _db.error();
        _busy = SqliteResult::isBusyOrLocked(_db.errorId());
        return false;
    }

    if (!FileSystem::fileExists(_dbFile)) {
        qCWarning(lcDb) << "Database file" << _dbFile << "does not exist";
        closeConnection();
        return false;
    }
    _fileSeen = true;
    _filePresence.arm(_dbFile);
    return true;
}

bool SyncJournalDb::consistencyCheckDue(SqlDatabase &db) const
{
    // Asked once, without waiting: a file that cannot be read now is checked, and the check waits
    // for another connection's hold as an open always did.
    const bool waits = db.waitsWhenBusy();
    db.setWaitsWhenBusy(false);
    const auto restoreWaits = qScopeGuard([&] { db.setWaitsWhenBusy(waits); });
    SqlQuery passed("PRAGMA user_version;", db);
    if (!passed.next().hasData) {
        return true;
    }
    const qint64 minutesSincePass = minutesSinceEpoch(_utcClock()) - passed.int64Value(0);
    return minutesSincePass < 0
        || minutesSincePass >= std::chrono::duration_cast<std::chrono::minutes>(_checkInterval).count();
}

bool SyncJournalDb::recordPassedCheck()
{
    if (!_db.passedCheckAtOpen()) {
        return true;
    }
    if (!execOrFail("PRAGMA user_version = " + QByteArray::number(minutesSinceEpoch(_utcClock())) + ";",
            QStringLiteral("Record the consistency check"))) {
        return false;
    }
    _checkAtNextOpen = false;
    return true;
}

bool SyncJournalDb::applyConnectionSettings()
{
    SqlQuery pragma(_db);
    pragma.prepare("SELECT sqlite_version();");
    if (!pragma.exec() || !pragma.next().hasData) {
        return sqlFail(QStringLiteral("SELECT sqlite_version()"), pragma);
    }
    qCInfo(lcDb) << "sqlite3 version" << pragma.stringValue(0);

    // A PRAGMA takes effect when exec() steps it; the ones that answer deliver their answer to next().
    pragma.prepare("PRAGMA locking_mode=" + lockingMode() + ";");
    if (!pragma.exec() || !pragma.next().hasData) {
        return sqlFail(QStringLiteral("Set PRAGMA locking_mode"), pragma);
    }
    qCInfo(lcDb) << "sqlite3 locking_mode=" << pragma.stringValue(0);

    pragma.prepare("PRAGMA journal_mode=" + _journalMode + ";");
    if (!pragma.exec() || !pragma.next().hasData) {
        return sqlFail(QStringLiteral("Set PRAGMA journal_mode"), pragma);
    }
    qCInfo(lcDb) << "sqlite3 journal_mode=" << pragma.stringValue(0);

    if (!tempStore().isEmpty()) {
        pragma.prepare("PRAGMA temp_store = " + tempStore() + ";");
        if (!pragma.exec()) {
            return sqlFail(QStringLiteral("Set PRAGMA temp_store"), pragma);
        }
        qCInfo(lcDb) << "sqlite3 with temp_store =" << tempStore();
    }

    const QByteArray synchronousMode = _journalMode.compare("wal", Qt::CaseInsensitive) == 0 ? "NORMAL" : "FULL";
    pragma.prepare("PRAGMA synchronous = " + synchronousMode + ";");
    if (!pragma.exec()) {
        return sqlFail(QStringLiteral("Set PRAGMA synchronous"), pragma);
    }
    qCInfo(lcDb) << "sqlite3 synchronous=" << synchronousMode;

    if (_journalMode.compare("wal", Qt::CaseInsensitive) == 0) {
        // Each checkpoint waits for the disk three times on the thread that commits, while requests
        // of a sync run wait for that thread. Checkpoints are left to the end of a run
        // (walCheckpoint()); the log is checkpointed on its own only when it grows this large.
        pragma.prepare("PRAGMA wal_autocheckpoint = " + QByteArray::number(walAutoCheckpointPages) + ";");
        if (!pragma.exec()) {
            return sqlFail(QStringLiteral("Set PRAGMA wal_autocheckpoint"), pragma);
        }
    }

    pragma.prepare("PRAGMA case_sensitive_like = ON;");
    if (!pragma.exec()) {
        return sqlFail(QStringLiteral("Set PRAGMA case_sensitivity"), pragma);
    }

    // The index on the parent folder's hash and the listing of a folder need the function.
    if (sqlite3_create_function(_db.sqliteDb(), "parent_hash", 1, SQLITE_UTF8 | SQLITE_DETERMINISTIC, nullptr,
            &parentHashFunction, nullptr, nullptr)
        != SQLITE_OK) {
        qCWarning(lcDb) << "Could not register the SQL function parent_hash:" << sqlite3_errmsg(_db.sqliteDb());
        closeConnection();
        return false;
    }

    // Any change of the file table, and any rollback, ends the answers kept for status queries.
    sqlite3_update_hook(_db.sqliteDb(), &rowChanged, this);
    sqlite3_rollback_hook(_db.sqliteDb(), &rolledBack, this);
    return true;
}

bool SyncJournalDb::prepareCommonStatements()
{
    const struct
    {
        Key key;
        QByteArray sql;
        const char *context;
    } statements[] = {
        {PreparedSqlQueryManager::DeleteDownloadInfoQuery, "DELETE FROM downloadinfo WHERE path=?1",
            "prepare _deleteDownloadInfoQuery"},
        {PreparedSqlQueryManager::DeleteUploadInfoQuery, "DELETE FROM uploadinfo WHERE path=?1",
            "prepare _deleteUploadInfoQuery"},
        {PreparedSqlQueryManager::GetErrorBlacklistQuery,
            QByteArrayLiteral(
                "SELECT lastTryEtag, lastTryModtime, retrycount, errorstring, lastTryTime, ignoreDuration, "
                "renameTarget, errorCategory, requestId FROM blacklist WHERE path=?1")
                + (Utility::fsCasePreserving() ? " COLLATE NOCASE" : ""),
            "prepare _getErrorBlacklistQuery"},
    };
    for (const auto &statement : statements) {
        const auto query = _queryManager.get(statement.key, statement.sql, _db);
        if (!query) {
            qCWarning(lcDb) << "database error:" << query->error();
            return sqlFail(QLatin1String(statement.context), *query);
        }
    }
    return true;
}

bool SyncJournalDb::checkConnect()
{
    if (_db.isOpen()) {
        return checkOpenConnection();
    }

    if (!openJournalFile()) {
        return false;
    }

    if (!applyConnectionSettings()) {
        return false;
    }

    startTransaction();

    // A file without any table is a new journal: it gets the current schema at once, and the whole
    // set-up is one commit. A journal of an older version is upgraded step by step.
    SqlQuery createQuery("SELECT COUNT(*) FROM sqlite_master;", _db);
    if (!createQuery.next().hasData) {
        return sqlFail(QStringLiteral("Count the tables"), createQuery);
    }
    const bool isNewJournal = createQuery.int64Value(0) == 0;
    const auto definitions = isNewJournal ? std::span<const TableDefinition>(currentSchema)
                                          : std::span<const TableDefinition>(tableDefinitions);
    for (const auto &table : definitions) {
        createQuery.prepare(table.sql);
        if (createQuery.exec()) {
            continue;
        }
        // Some file systems cannot map the WAL index: fall back to the rollback journal once.
        const bool isMetadata = &table == &definitions.front();
        if (isMetadata && _journalMode != "DELETE" && createQuery.errorId() == SQLITE_IOERR
            && sqlite3_extended_errcode(_db.sqliteDb()) == SQLITE_IOERR_SHMMAP) {
            qCWarning(lcDb) << "IO error SHMMAP on table creation, attempting with DELETE journal mode";
            _journalMode = "DELETE";
            commitTransaction();
            closeConnection();
            return checkConnect();
        }
        return sqlFail(QStringLiteral("Create table ") + QLatin1String(table.name), createQuery);
    }

    bool forceRemoteDiscovery = false;
    if (!updateVersionRow(&forceRemoteDiscovery) || !recordPassedCheck()) {
        return false;
    }

    // An upgrade that fails fails this open, once: the steps that succeeded stay committed, the
    // connection is closed and the file kept as it is. The next operation tries again; nothing in
    // the upgrade reconnects on its own, so a step that fails for good never starts it over.
    if (!isNewJournal) {
        commitInternal(QStringLiteral("checkConnect"));
        if (!updateDatabaseStructure()) {
            qCWarning(lcDb) << "Failed to update the database structure! The journal" << _dbFile
                            << "is kept as it is and stays closed:" << _db.error();
            commitTransaction();
            closeConnection();
            return false;
        }
    }

    if (forceRemoteDiscovery && !forceRemoteDiscoveryNextSyncLocked()) {
        return false;
    }

    if (!prepareCommonStatements()) {
        return false;
    }

    commitInternal(QStringLiteral("checkConnect End"), false);

    _metadataTableIsEmpty = getFileRecordCount() == 0;

    for (const char *suffix : {"", "-wal", "-shm", "-journal"}) {
        FileSystem::setFileHidden(_dbFile + QLatin1String(suffix), true);
    }

    _busy = false;
    _db.setWaitsWhenBusy(true);
    return true;
}

bool SyncJournalDb::updateVersionRow(bool *forceRemoteDiscovery)
{
    SqlQuery versionQuery("SELECT major, minor, patch FROM version;", _db);
    if (!versionQuery.next().hasData) {
        versionQuery.prepare("INSERT INTO version VALUES (?1, ?2, ?3, ?4);");
        bindValues(versionQuery, {versionMajor, versionMinor, versionPatch, 0});
        if (!versionQuery.exec()) {
            return sqlFail(QStringLiteral("Update version"), versionQuery);
        }
        *forceRemoteDiscovery = true;
        return true;
    }

    const int major = versionQuery.intValue(0);
    const int minor = versionQuery.intValue(1);
    const int patch = versionQuery.intValue(2);

    if (major == 1 && minor == 8 && (patch == 0 || patch == 1)) {
        qCInfo(lcDb) << "possibleUpgradeFromHovrel_1_8_0_or_1 detected!";
        *forceRemoteDiscovery = true;
    }
    if (major == 2 && minor <= 2) {
        qCInfo(lcDb) << "upgrade form client < 2.3.0 detected! forcing remote discovery";
        *forceRemoteDiscovery = true;
    }

    if (major != versionMajor || minor != versionMinor || patch != versionPatch) {
        versionQuery.prepare(
            "UPDATE version SET major=?1, minor=?2, patch =?3, custom=?4 WHERE major=?5 AND minor=?6 AND patch=?7;");
        bindValues(versionQuery, {versionMajor, versionMinor, versionPatch, 0, major, minor, patch});
        if (!versionQuery.exec()) {
            return sqlFail(QStringLiteral("Update version"), versionQuery);
        }
        if (major < 3 || (major == 3 && minor <= 16)) {
            if (!ensureCorrectEncryptionStatus()) {
                qCWarning(lcDb) << "Failed to update the encryption status";
            }
        }
    }
    return true;
}

bool SyncJournalDb::updateDatabaseStructure()
{
    return updateMetadataTableStructure() && updateErrorBlacklistTableStructure()
        && updateCaseConflictsTableStructure();
}

bool SyncJournalDb::updateMetadataTableStructure()
{
    auto columns = tableColumns("metadata");
    if (columns.isEmpty()) {
        return false;
    }

    // Each step runs only when the ones before it succeeded: a failed statement has closed the
    // connection, and nothing after it could succeed.
    struct Column
    {
        Column(const char *columnName, const char *columnType, bool indexed = false, const char *defaultValue = "")
            : name(columnName)
            , type(columnType)
            , withIndex(indexed)
            , defaultClause(defaultValue)
        {
        }
        QByteArray name;
        QByteArray type;
        bool withIndex;
        QByteArray defaultClause;
    };
    const auto addColumns = [&](std::initializer_list<Column> newColumns) {
        for (const auto &column : newColumns) {
            if (columns.contains(column.name)) {
                continue;
            }
            const QString nameText = QString::fromLatin1(column.name);
            const QByteArray definition
                = column.defaultClause.isEmpty() ? column.type : column.type + ' ' + column.defaultClause;
            if (!execOrFail("ALTER TABLE metadata ADD COLUMN " + column.name + ' ' + definition + ';',
                    QStringLiteral("updateMetadataTableStructure: add %1 column").arg(nameText))) {
                return false;
            }
            if (column.withIndex
                && !execOrFail("CREATE INDEX metadata_" + column.name + " ON metadata(" + column.name + ");",
                    QStringLiteral("updateMetadataTableStructure: create index %1").arg(nameText))) {
                return false;
            }
            commitInternal(QStringLiteral("update database structure: add %1 column").arg(nameText));
        }
        return true;
    };
    const auto runAndCommit = [&](const QByteArray &sql, const QString &context) {
        if (!execOrFail(sql, context)) {
            return false;
        }
        commitInternal(QStringLiteral("update database structure: ") + context);
        return true;
    };

    if (!addColumns({{"fileid", "VARCHAR(128)", true}, {"remotePerm", "VARCHAR(128)"}, {"filesize", "BIGINT"}})
        || !runAndCommit("CREATE INDEX IF NOT EXISTS metadata_inode ON metadata(inode);",
            QStringLiteral("updateMetadataTableStructure: create index inode"))
        || !runAndCommit("CREATE INDEX IF NOT EXISTS metadata_path ON metadata(path);",
            QStringLiteral("updateMetadataTableStructure: create index path"))
        || !runAndCommit("CREATE INDEX IF NOT EXISTS metadata_parent ON metadata(parent_hash(path));",
            QStringLiteral("updateMetadataTableStructure: create index parent"))
        || !addColumns(
            {{"ignoredChildrenRemote", "INT"}, {"contentChecksum", "TEXT"}, {"contentChecksumTypeId", "INTEGER"},
                {"e2eMangledName", "TEXT"}, {"isE2eEncrypted", "INTEGER"}, {"e2eCertificateFingerprint", "TEXT"},
                {"isShared", "INTEGER"}, {"lastShareStateFetchedTimestmap", "INTEGER"}, {"sharedByMe", "INTEGER"}})) {
        return false;
    }

    // A text column of another table than metadata, added where the table lacks it.
    const auto addTextColumn = [&](const QByteArray &table, const QByteArray &column) {
        const auto existing = tableColumns(table);
        return !existing.isEmpty()
            && (existing.contains(column)
                || runAndCommit("ALTER TABLE " + table + " ADD COLUMN " + column + " TEXT;",
                    QStringLiteral("updateMetadataTableStructure: add %1 column").arg(QString::fromLatin1(column))));
    };
    if (!addTextColumn("uploadinfo", "contentChecksum") || !addTextColumn("downloadinfo", "placedChecksum"))
        return false;

    const auto conflictsColumns = tableColumns("conflicts");
    if (conflictsColumns.isEmpty()
        || (!conflictsColumns.contains("basePath")
            && !execOrFail("ALTER TABLE conflicts ADD COLUMN basePath TEXT;",
                QStringLiteral("updateMetadataTableStructure: add basePath column")))) {
        return false;
    }

    if (!execOrFail("CREATE INDEX IF NOT EXISTS metadata_e2e_id ON metadata(e2eMangledName);",
            QStringLiteral("updateMetadataTableStructure: create index e2eMangledName"))
        || !runAndCommit(
            "CREATE INDEX IF NOT EXISTS metadata_e2e_status ON metadata (path, phash, type, isE2eEncrypted)",
            QStringLiteral("updateMetadataTableStructure: create index metadata_e2e_status"))
        || !addColumns({{"lock", "INTEGER"}, {"lockType", "INTEGER"}, {"lockOwnerDisplayName", "TEXT"},
            {"lockOwnerId", "TEXT"}, {"lockOwnerEditor", "TEXT"}, {"lockTime", "INTEGER"}, {"lockTimeout", "INTEGER"},
            {"lockToken", "TEXT"}})
        || !execOrFail("CREATE INDEX IF NOT EXISTS caseconflicts_basePath ON caseconflicts(basePath);",
            QStringLiteral("caseconflictsTableStructure: create index basePath"))
        // The numeric form of the file ids, which push notifications name: looking a few of them
        // up must not read every record. Older builds of this schema ignore the index.
        || !execOrFail("CREATE INDEX IF NOT EXISTS metadata_fileid_number ON metadata(CAST(fileid AS INTEGER));",
            QStringLiteral("updateMetadataTableStructure: create index fileid number"))) {
        return false;
    }
    commitInternal(QStringLiteral("update database structure: create index caseconflicts basePath"));

    if (!addColumns({{"isLivePhoto", "INTEGER"}, {"livePhotoFile", "TEXT"}})
        || !runAndCommit(QByteArray(SyncJournalDbDetail::unusualRecordsIndex)
                             .replace("CREATE INDEX ", "CREATE INDEX IF NOT EXISTS "),
            QStringLiteral("updateMetadataTableStructure: create index of unusual records"))) {
        return false;
    }

    // Quota columns written without their default by an earlier version are made again with it. A
    // check or a removal that fails fails the upgrade.
    bool columnRemoved = false;
    for (const char *quotaColumn : {"quotaBytesUsed", "quotaBytesAvailable"}) {
        if (!columns.contains(quotaColumn)) {
            continue;
        }
        const auto hasDefault = hasDefaultValue(QLatin1String(quotaColumn));
        if (!hasDefault) {
            return false;
        }
        if (!*hasDefault) {
            if (!removeColumn(QLatin1String(quotaColumn))) {
                return false;
            }
            columnRemoved = true;
        }
    }
    if (columnRemoved) {
        columns = tableColumns("metadata");
        if (columns.isEmpty()) {
            return false;
        }
    }
    // The local file's times to the nanosecond: records written before they were kept hold none.
    return addColumns({{"quotaBytesUsed", "BIGINT", false, "DEFAULT -1 NOT NULL"},
               {"quotaBytesAvailable", "BIGINT", false, "DEFAULT -1 NOT NULL"}})
        && addColumns({{"modtimeNsec", "INTEGER(8)"}, {"changeTimeNsec", "INTEGER(8)"}});
}

bool SyncJournalDb::updateErrorBlacklistTableStructure()
{
    const auto columns = tableColumns("blacklist");
    if (columns.isEmpty()) {
        return false;
    }
    const auto addColumns
        = [&](const QByteArray &column, std::initializer_list<std::pair<const char *, const char *>> statements) {
              if (columns.contains(column)) {
                  return true;
              }
              for (const auto &[sql, context] : statements) {
                  if (!execOrFail(sql, QLatin1String(context))) {
                      return false;
                  }
              }
              commitInternal(QStringLiteral("update database structure: add ") + QLatin1String(column));
              return true;
          };

    return addColumns("lastTryTime",
               {
                   {"ALTER TABLE blacklist ADD COLUMN lastTryTime INTEGER(8);",
                       "updateBlacklistTableStructure: Add lastTryTime fileid"},
                   {"ALTER TABLE blacklist ADD COLUMN ignoreDuration INTEGER(8);",
                       "updateBlacklistTableStructure: Add ignoreDuration fileid"},
               })
        && addColumns("renameTarget",
            {
                {"ALTER TABLE blacklist ADD COLUMN renameTarget VARCHAR(4096);",
                    "updateBlacklistTableStructure: Add renameTarget"},
            })
        && addColumns("errorCategory",
            {
                {"ALTER TABLE blacklist ADD COLUMN errorCategory INTEGER(8);",
                    "updateBlacklistTableStructure: Add errorCategory"},
            })
        && addColumns("requestId",
            {
                {"ALTER TABLE blacklist ADD COLUMN requestId VARCHAR(36);",
                    "updateBlacklistTableStructure: Add requestId"},
            })
        && execOrFail("CREATE INDEX IF NOT EXISTS blacklist_index ON blacklist(path collate nocase);",
            QStringLiteral("updateErrorBlacklistTableStructure: create index blacklit"));
}

bool SyncJournalDb::updateCaseConflictsTableStructure()
{
    // The state of a case-clash copy when it was made; rows of older journals keep NULL there.
    const auto columns = tableColumns("caseconflicts");
    if (columns.isEmpty()) {
        return false;
    }
    for (const auto &[name, type] :
        {std::pair {"copySize", "INTEGER"}, {"copyModtime", "INTEGER"}, {"copyChecksum", "TEXT"}}) {
        if (columns.contains(name)) {
            continue;
        }
        const QString context
            = QStringLiteral("updateCaseConflictsTableStructure: add %1 column").arg(QLatin1String(name));
        if (!execOrFail(
                QByteArrayLiteral("ALTER TABLE caseconflicts ADD COLUMN ") + name + ' ' + type + ';', context)) {
            return false;
        }
        commitInternal(QStringLiteral("update database structure: ") + context);
    }
    return true;
}

QList<QByteArray> SyncJournalDb::tableColumns(const QByteArray &table)
{
    // Part of the connect sequence: the connection is open, and is never reopened from here.
    QList<QByteArray> columns;
    SqlQuery query("SELECT name FROM pragma_table_info(?1);", _db);
    query.bindValue(1, table);
    if (!query.exec() || !forEachRow(query, [&] { columns.append(query.baValue(0)); })) {
        qCWarning(lcDb) << "Could not read the columns of" << table << ":" << query.error();
        return {};
    }
    qCDebug(lcDb) << "Columns in the current journal:" << columns;
    return columns;
}

Optional<bool> SyncJournalDb::hasDefaultValue(const QString &column)
{
    SqlQuery query("SELECT dflt_value FROM pragma_table_info('metadata') WHERE name = ?1;", _db);
    query.bindValue(1, column);
    if (!query.exec()) {
        sqlFail(QStringLiteral("check default value for: %1").arg(column), query);
        return {};
    }
    if (!query.next().hasData) {
        qCWarning(lcDb) << "database error:" << query.error();
        return {};
    }
    return !query.nullValue(0);
}

bool SyncJournalDb::removeColumn(const QString &column)
{
    // Only the fixed column names of the structure upgrade come here.
    if (!execOrFail("ALTER TABLE metadata DROP COLUMN " + column.toLatin1() + ';',
            QStringLiteral("update metadata structure: drop %1 column").arg(column))) {
        return false;
    }
    commitInternal(QStringLiteral("update database structure: drop %1 column").arg(column));
    return true;
}

bool SyncJournalDb::ensureCorrectEncryptionStatus()
{
    qCInfo(lcDb) << "migration: ensure proper encryption status in database";
    const auto query = _queryManager.get(PreparedSqlQueryManager::RepairEncryptionStatusQuery,
        QByteArrayLiteral(
            "UPDATE metadata AS invalidItem SET isE2eEncrypted = 4 WHERE invalidItem.isE2eEncrypted = 0 "
            "AND (invalidItem.type = 0 OR invalidItem.type = 2) AND EXISTS ( SELECT * FROM metadata parentFolder "
            "WHERE parent_hash(invalidItem.path) = parentFolder.phash AND parentFolder.isE2eEncrypted <> 0)"),
        _db);
    if (!query || !query->exec()) {
        qCWarning(lcDb) << "database error:" << query->error();
        return false;
    }
    return true;
}

bool SyncJournalDb::forceRemoteDiscoveryNextSyncLocked()
{
    qCInfo(lcDb) << "Forcing remote re-discovery by deleting folder Etags";
    return execOrFail(
        "UPDATE metadata SET md5='_invalid_' WHERE type=2;", QStringLiteral("forceRemoteDiscoveryNextSyncLocked"));
}

int SyncJournalDb::getFileRecordCount()
{
    QMutexLocker locker(&_mutex);
    if (!checkConnect()) {
        return -1;
    }
    SqlQuery query("SELECT COUNT(*) FROM metadata", _db);
    if (query.next().hasData) {
        return query.intValue(0);
    }
    return -1;
}

} // namespace Qiv
