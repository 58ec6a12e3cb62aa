#include "syncjournaldb.h"

#include "asserts.h"
#include "checksums.h"
#include "filesystembase.h"
#include "sqlquery.h"
#include "utility.h"
#include "version.h"

#include <QCryptographicHash>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QMetaEnum>
#include <QMutexLocker>
#include <QSet>
#include <algorithm>
#include <cstring>
#include <numeric>
#include <sqlite3.h>
#include <type_traits>
#include <vector>

namespace Qiv {

Q_LOGGING_CATEGORY(lcDb, "corvyn.sync.database", QtInfoMsg)

using Key = PreparedSqlQueryManager::Key;
using ItemType = TirvoEnums::ItemType;
using EncryptionStatusEnums::JournalDbEncryptionStatus;

namespace {

const char invalidEtag[] = "_invalid_";
const char oldJournalName[] = ".tirvo_journal.db";
// The size of the write-ahead log, in pages, at which a commit checkpoints it: the commits of a sync
// run of about 1,500 uploads (some ten pages each) fit.
constexpr int walAutoCheckpointPages = 16384;

// The columns of a file record, in the order readFileRecordRow expects them. The checksum type is
// read as its id (last column) and named from the journal's cache of the checksumtype table.
const QByteArray fileRecordQuery = QByteArrayLiteral(
    "SELECT path, inode, modtime, type, md5, fileid, remotePerm, filesize, ignoredChildrenRemote, "
    "contentChecksum, e2eMangledName, isE2eEncrypted, e2eCertificateFingerprint, "
    "lock, lockOwnerDisplayName, lockOwnerId, lockType, lockOwnerEditor, lockTime, lockTimeout, lockToken, "
    "isShared, lastShareStateFetchedTimestmap, sharedByMe, isLivePhoto, livePhotoFile, quotaBytesUsed, "
    "quotaBytesAvailable, contentChecksumTypeId "
    "FROM metadata");

// Paths below a folder are selected by string order, never by a pattern: the texts that begin with
// the folder followed by "/" lie between the folder + "/" and the folder + "0", "0" being the
// character right after "/". Sorting by path + "/" puts each folder right before its contents.
const QByteArray subtreeOrder = QByteArrayLiteral(" ORDER BY path||'/' ASC");

// Whether path a comes before path b in subtree order: the order of the paths with "/" appended,
// byte by byte, as the database's binary collation compares them.
bool inSubtreeOrder(QByteArrayView a, QByteArrayView b)
{
    const qsizetype common = std::min(a.size(), b.size());
    if (const int order = std::memcmp(a.data(), b.data(), common); order != 0) {
        return order < 0;
    }
    // One is a prefix of the other: the shorter one's "/" meets the longer one's next byte.
    if (a.size() < b.size()) {
        return uchar(b[common]) >= '/';
    }
    return a.size() > b.size() && uchar(a[common]) < '/';
}

// Whether a stored item type is one of the kinds of ItemType (numbered from 0 without gaps).
bool isKnownItemType(int type)
{
    static const int count = QMetaEnum::fromType<ItemType>().keyCount();
    return type >= 0 && type < count;
}

void bindValues(SqlQuery &query, const QVariantList &values)
{
    for (int i = 0; i < values.size(); ++i) {
        query.bindValue(i + 1, values.at(i));
    }
}

// A cached statement made ready for its rows: prepared, bound to values and executed.
bool bindAndExec(const PreparedSqlQuery &query, const QVariantList &values)
{
    if (query) {
        bindValues(*query, values);
        if (query->exec()) {
            return true;
        }
    }
    qCWarning(lcDb) << "database error:" << query->error();
    return false;
}

// Calls row for each result row; false when stepping to a row fails or a row returning bool
// returns false.
template<typename Row>
bool forEachRow(SqlQuery &query, Row &&row)
{
    forever
    {
        const auto next = query.next();
        if (!next.ok) {
            qCWarning(lcDb) << "database error:" << query.error();
            return false;
        }
        if (!next.hasData) {
            return true;
        }
        if constexpr (std::is_same_v<std::invoke_result_t<Row>, bool>) {
            if (!row()) {
                return false;
            }
        } else {
            row();
        }
    }
}

// Executes a cached lookup and steps to its first row; false when there is none or on failure.
bool firstRow(const PreparedSqlQuery &query, const QVariantList &values)
{
    if (!bindAndExec(query, values)) {
        return false;
    }
    const auto next = query->next();
    if (!next.ok) {
        qCWarning(lcDb) << "database error:" << query->error();
    }
    return next.hasData;
}

// Column 0 of every row of an executed query; a failing step ends the list early.
QByteArrayList firstColumn(SqlQuery &query)
{
    QByteArrayList values;
    forEachRow(query, [&] { values.append(query.baValue(0)); });
    return values;
}

// Calls stale with the path (column pathColumn) of each row whose path is not in keep, compared
// exactly; a failing step ends the listing.
void forEachStaleRow(
    SqlQuery &query, int pathColumn, const QSet<QString> &keep, const std::function<void(const QString &)> &stale)
{
    forEachRow(query, [&] {
        const QString path = query.stringValue(pathColumn);
        if (!keep.contains(path)) {
            stale(path);
        }
    });
}

// Runs a prepared "DELETE ... WHERE path=?1" for each path in turn, stopping at the first failure;
// returns how many deletions ran.
qsizetype deleteEach(SqlQuery &deleteQuery, const QStringList &paths)
{
    qsizetype deleted = 0;
    for (const auto &path : paths) {
        deleteQuery.reset_and_clear_bindings();
        deleteQuery.bindValue(1, path);
        if (!deleteQuery.exec()) {
            qCWarning(lcDb) << "database error:" << deleteQuery.error();
            break;
        }
        ++deleted;
    }
    return deleted;
}

SyncJournalDb::DownloadInfo readDownloadInfo(SqlQuery &query)
{
    SyncJournalDb::DownloadInfo info;
    info._tmpfile = query.stringValue(0);
    info._etag = query.baValue(1);
    info._errorCount = query.intValue(2);
    info._valid = true;
    return info;
}

QVariantList conflictValues(const ConflictRecord &record)
{
    return {record._path, record._baseFileId, record._baseModtime, record._baseEtag, record._initialBasePath};
}

const QByteArray caseConflictQuery
    = QByteArrayLiteral("SELECT path, baseFileId, baseModtime, baseEtag, basePath FROM caseconflicts WHERE ");

// The base version's fields of a conflict record, from four columns starting at first.
void readConflictBase(SqlQuery &query, int first, ConflictRecord &record)
{
    record._baseFileId = query.baValue(first);
    record._baseModtime = query.int64Value(first + 1);
    record._baseEtag = query.baValue(first + 2);
    record._initialBasePath = query.baValue(first + 3);
}

// Bob Jenkins' 64-bit hash (lookup8) with level 0. Its values are stored in every journal as the
// key of the file table, so it must never change.
void mix64(quint64 &a, quint64 &b, quint64 &c)
{
    a -= b;
    a -= c;
    a ^= (c >> 43);
    b -= c;
    b -= a;
    b ^= (a << 9);
    c -= a;
    c -= b;
    c ^= (b >> 8);
    a -= b;
    a -= c;
    a ^= (c >> 38);
    b -= c;
    b -= a;
    b ^= (a << 23);
    c -= a;
    c -= b;
    c ^= (b >> 5);
    a -= b;
    a -= c;
    a ^= (c >> 35);
    b -= c;
    b -= a;
    b ^= (a << 49);
    c -= a;
    c -= b;
    c ^= (b >> 11);
    a -= b;
    a -= c;
    a ^= (c >> 12);
    b -= c;
    b -= a;
    b ^= (a << 18);
    c -= a;
    c -= b;
    c ^= (b >> 22);
}

quint64 readLittleEndian64(const uchar *bytes)
{
    quint64 value = 0;
    for (int i = 7; i >= 0; --i) {
        value = (value << 8) | bytes[i];
    }
    return value;
}

quint64 pathHash(QByteArrayView bytes)
{
    const auto *k = reinterpret_cast<const uchar *>(bytes.data());
    const quint64 length = bytes.size();
    quint64 a = 0;
    quint64 b = 0;
    quint64 c = 0x9e3779b97f4a7c13ULL;

    quint64 rest = length;
    while (rest >= 24) {
        a += readLittleEndian64(k);
        b += readLittleEndian64(k + 8);
        c += readLittleEndian64(k + 16);
        mix64(a, b, c);
        k += 24;
        rest -= 24;
    }

    // The lowest byte of c is taken by the length.
    c += length;
    for (quint64 i = 0; i < rest; ++i) {
        const quint64 byte = k[i];
        if (i < 8) {
            a += byte << (8 * i);
        } else if (i < 16) {
            b += byte << (8 * (i - 8));
        } else {
            c += byte << (8 * (i - 15));
        }
    }
    mix64(a, b, c);
    return c;
}

// SQL function parent_hash(path): the hash of the path up to its last "/", of the empty text for a
// top-level path. The stored bytes are hashed as they are.
void parentHashFunction(sqlite3_context *context, int, sqlite3_value **argv)
{
    const auto *text = reinterpret_cast<const char *>(sqlite3_value_text(argv[0]));
    const QByteArrayView path(text, text ? sqlite3_value_bytes(argv[0]) : 0);
    const auto slash = path.lastIndexOf('/');
    sqlite3_result_int64(context, qint64(pathHash(slash < 0 ? QByteArrayView() : path.first(slash))));
}

// A mode from the environment reaches a PRAGMA only when it is one of the names SQLite defines
// for that pragma; anything else is ignored with a warning.
QByteArray sqliteModeFromEnvironment(const char *variable, std::initializer_list<const char *> modes)
{
    const QByteArray value = qgetenv(variable).trimmed();
    if (value.isEmpty()) {
        return {};
    }
    for (const char *mode : modes) {
        if (value.compare(mode, Qt::CaseInsensitive) == 0) {
            return QByteArray(mode);
        }
    }
    qCWarning(lcDb) << "Ignoring" << variable << "=" << value << "which is none of the modes SQLite defines";
    return {};
}

const QByteArray &journalModeFromEnvironment()
{
    static const QByteArray mode = sqliteModeFromEnvironment(
        "BRIVEL_SQLITE_JOURNAL_MODE", {"DELETE", "TRUNCATE", "PERSIST", "MEMORY", "WAL", "OFF"});
    return mode;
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

QByteArray defaultJournalMode(const QString &dbPath)
{
    // Journals on mounted volumes avoid WAL and its shared-memory file.
    if (dbPath.startsWith(QLatin1String("/Volumes/"))) {
        qCInfo(lcDb) << "Mounted sync dir, do not use WAL for" << dbPath;
        return QByteArrayLiteral("DELETE");
    }
    return QByteArrayLiteral("WAL");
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
        "INTEGER,PRIMARY KEY(path));"},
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

constexpr int versionMajor = MERRIXDESK_VERSION_MAJOR;
constexpr int versionMinor = MERRIXDESK_VERSION_MINOR;
constexpr int versionPatch = MERRIXDESK_VERSION_PATCH;

} // namespace

// Construction, naming and migration

SyncJournalDb::SyncJournalDb(const QString &dbFilePath, QObject *parent)
    : QObject(parent)
    , _dbFile(dbFilePath)
{
    _journalMode = journalModeFromEnvironment();
    if (_journalMode.isEmpty()) {
        _journalMode = defaultJournalMode(_dbFile);
    }
}

SyncJournalDb::~SyncJournalDb()
{
    if (isOpen()) {
        close();
    }
}

QString SyncJournalDb::makeDbName(
    const QString &localPath, const QUrl &remoteUrl, const QString &remotePath, const QString &user)
{
    const QString key = QStringLiteral("%1@%2:%3").arg(user, remoteUrl.toString(), remotePath);
    const QByteArray digest = QCryptographicHash::hash(key.toUtf8(), QCryptographicHash::Md5);
    const QString journalName
        = QLatin1String(".sync_") + QString::fromLatin1(digest.left(6).toHex()) + QLatin1String(".db");

    // Probe that the folder takes the journal; the name stays the same either way.
    const QString journalPath = QDir(localPath).filePath(journalName);
    if (!FileSystem::fileExists(journalPath)) {
        QFile probe(journalPath);
        if (probe.open(QIODevice::ReadWrite)) {
            probe.close();
            FileSystem::remove(journalPath);
        } else {
            qCWarning(lcDb) << "Could not find a writable database path" << probe.fileName() << probe.errorString();
        }
    }
    return journalName;
}

bool SyncJournalDb::maybeMigrateDb(const QString &localPath, const QString &journalPath)
{
    const QString oldDbName = localPath + QLatin1String(oldJournalName);
    if (!FileSystem::fileExists(oldDbName)) {
        return true;
    }

    // The old journal replaces whatever is at the new name. The new name's companions go too: they
    // belong to the journal being replaced and must not be replayed into the old one.
    const struct
    {
        const char *suffix;
        const char *removeFailure;
    } parts[] = {
        {"", "Database migration: Could not remove db file"},
        {"-wal", "Database migration: Could not remove db WAL file"},
        {"-shm", "Database migration: Could not remove db SHM file"},
    };
    for (const auto &part : parts) {
        const QString target = journalPath + QLatin1String(part.suffix);
        QString error;
        if (FileSystem::fileExists(target) && !FileSystem::remove(target, &error)) {
            qCWarning(lcDb) << part.removeFailure << target << "due to" << error;
            return false;
        }
    }

    // An old journal without a "-wal" or "-shm" file is complete as it is: a missing companion is
    // skipped, never a reason to fail.
    for (const auto &part : parts) {
        const QString source = oldDbName + QLatin1String(part.suffix);
        const QString target = journalPath + QLatin1String(part.suffix);
        if (!FileSystem::fileExists(source)) {
            continue;
        }
        QString error;
        if (!FileSystem::rename(source, target, &error)) {
            qCWarning(lcDb) << "Database migration: could not rename" << source << "to" << target << ":" << error;
            return false;
        }
    }

    qCInfo(lcDb) << "Journal successfully migrated from" << oldDbName << "to" << journalPath;
    return true;
}

qint64 SyncJournalDb::getPHash(const QByteArray &path)
{
    // The bytes as they are, like parent_hash() and the directory reader: a folder here may hold
    // two files whose names are the composed and the decomposed form of one text.
    return qint64(pathHash(path));
}

// State

QString SyncJournalDb::databaseFilePath() const
{
    return _dbFile;
}

bool SyncJournalDb::exists()
{
    QMutexLocker locker(&_mutex);
    return !_dbFile.isEmpty() && FileSystem::fileExists(_dbFile);
}

bool SyncJournalDb::open()
{
    QMutexLocker locker(&_mutex);
    return checkConnect();
}

bool SyncJournalDb::isOpen()
{
    QMutexLocker locker(&_mutex);
    return _db.isOpen();
}

void SyncJournalDb::close()
{
    QMutexLocker locker(&_mutex);
    qCInfo(lcDb) << "Closing DB" << _dbFile;
    commitTransaction();
    closeConnection();
    _etagStorageFilter.clear();
    _metadataTableIsEmpty = false;
}

void SyncJournalDb::closeConnection()
{
    _db.close();
    _transaction = 0;
    _checksumTypeNames.clear();
}

void SyncJournalDb::walCheckpoint()
{
    QMutexLocker locker(&_mutex);
    if (!_db.isOpen())
        return;
    QElapsedTimer timer;
    timer.start();
    SqlQuery pragma(_db);
    // The log is emptied and truncated: a run's commits leave no large log file behind.
    pragma.prepare("PRAGMA wal_checkpoint(TRUNCATE);");
    if (pragma.exec()) {
        qCDebug(lcDb) << "took" << timer.elapsed() << "msec";
    }
}

void SyncJournalDb::clearEtagStorageFilter()
{
    QMutexLocker locker(&_mutex);
    _etagStorageFilter.clear();
}

// Transactions and the error path

void SyncJournalDb::startTransaction()
{
    if (_transaction != 0) {
        qCDebug(lcDb) << "Database Transaction is running, not starting another one!";
        return;
    }
    if (!_db.transaction()) {
        qCWarning(lcDb) << "ERROR starting transaction:" << _db.error();
        return;
    }
    _transaction = 1;
}

void SyncJournalDb::commitTransaction()
{
    if (_transaction != 1) {
        qCDebug(lcDb) << "No database Transaction to commit";
        return;
    }
    if (!_db.commit()) {
        qCWarning(lcDb) << "ERROR committing to the database:" << _db.error();
        return;
    }
    _transaction = 0;
}

void SyncJournalDb::commitInternal(const QString &context, bool startNew)
{
    qCDebug(lcDb) << "Transaction commit" << context << (startNew ? "and starting new transaction" : "");
    commitTransaction();
    if (startNew) {
        startTransaction();
    }
}

void SyncJournalDb::commit(const QString &context, bool startNew)
{
    QMutexLocker locker(&_mutex);
    commitInternal(context, startNew);
}

void SyncJournalDb::commitIfNeededAndStartNewTransaction(const QString &context)
{
    QMutexLocker locker(&_mutex);
    if (_transaction == 1) {
        commitInternal(context, true);
    } else {
        startTransaction();
    }
}

bool SyncJournalDb::sqlFail(const QString &log, const SqlQuery &query)
{
    commitTransaction();
    qCWarning(lcDb) << "SQL Error" << log << query.error();
    closeConnection();
    QIV_ASSERT(false);
    return false;
}

bool SyncJournalDb::execOrFail(const QByteArray &sql, const QString &context, const QVariantList &values)
{
    SqlQuery query(_db);
    if (query.prepare(sql) == SQLITE_OK) {
        bindValues(query, values);
    }
    return query.exec() || sqlFail(context, query);
}

int SyncJournalDb::countRows(const QByteArray &sql, const QString &failContext)
{
    QMutexLocker locker(&_mutex);
    if (!checkConnect()) {
        return 0;
    }
    SqlQuery query(sql, _db);
    if (!query.exec()) {
        sqlFail(failContext, query);
        return 0;
    }
    return query.next().hasData ? query.intValue(0) : 0;
}

// Connect sequence and schema

bool SyncJournalDb::checkConnect()
{
    if (_db.isOpen()) {
        // The file may have been removed while the connection was open.
        if (FileSystem::fileExists(_dbFile)) {
            return true;
        }
        qCWarning(lcDb) << "Database open, but file" << _dbFile << "does not exist";
        close();
        return false;
    }

    if (_dbFile.isEmpty()) {
        qCWarning(lcDb) << "Database filename" << _dbFile << "is empty";
        return false;
    }

    if (!_db.openOrCreateReadWrite(_dbFile)) {
        qCWarning(lcDb) << "Error opening the db:" << _db.error();
        return false;
    }

    if (!FileSystem::fileExists(_dbFile)) {
        qCWarning(lcDb) << "Database file" << _dbFile << "does not exist";
        closeConnection();
        return false;
    }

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

    startTransaction();

    SqlQuery createQuery(_db);
    for (const auto &table : tableDefinitions) {
        createQuery.prepare(table.sql);
        if (createQuery.exec()) {
            continue;
        }
        // Some file systems cannot map the WAL index: fall back to the rollback journal once.
        const bool isMetadata = &table == &tableDefinitions[0];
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
    if (!updateVersionRow(&forceRemoteDiscovery)) {
        return false;
    }

    commitInternal(QStringLiteral("checkConnect"));

    // An upgrade that fails fails this open, once: the steps that succeeded stay committed, the
    // connection is closed and the file kept as it is. The next operation tries again; nothing in
    // the upgrade reconnects on its own, so a step that fails for good never starts it over.
    if (!updateDatabaseStructure()) {
        qCWarning(lcDb) << "Failed to update the database structure! The journal" << _dbFile
                        << "is kept as it is and stays closed:" << _db.error();
        commitTransaction();
        closeConnection();
        return false;
    }

    if (forceRemoteDiscovery && !forceRemoteDiscoveryNextSyncLocked()) {
        return false;
    }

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

    commitInternal(QStringLiteral("checkConnect End"), false);

    _metadataTableIsEmpty = getFileRecordCount() == 0;

    for (const char *suffix : {"", "-wal", "-shm", "-journal"}) {
        FileSystem::setFileHidden(_dbFile + QLatin1String(suffix), true);
    }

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
    return updateMetadataTableStructure() && updateErrorBlacklistTableStructure();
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

    const auto uploadInfoColumns = tableColumns("uploadinfo");
    if (uploadInfoColumns.isEmpty()
        || (!uploadInfoColumns.contains("contentChecksum")
            && !runAndCommit("ALTER TABLE uploadinfo ADD COLUMN contentChecksum TEXT;",
                QStringLiteral("updateMetadataTableStructure: add contentChecksum column")))) {
        return false;
    }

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
            QStringLiteral("caseconflictsTableStructure: create index basePath"))) {
        return false;
    }
    commitInternal(QStringLiteral("update database structure: create index caseconflicts basePath"));

    if (!addColumns({{"isLivePhoto", "INTEGER"}, {"livePhotoFile", "TEXT"}})) {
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
    return addColumns({{"quotaBytesUsed", "BIGINT", false, "DEFAULT -1 NOT NULL"},
        {"quotaBytesAvailable", "BIGINT", false, "DEFAULT -1 NOT NULL"}});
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

// File records

bool SyncJournalDb::execCachedQuery(Key key, const QByteArray &sql, const QVariantList &values)
{
    return bindAndExec(_queryManager.get(key, sql, _db), values);
}

bool SyncJournalDb::connectAndExecCachedQuery(Key key, const QByteArray &sql, const QVariantList &values)
{
    QMutexLocker locker(&_mutex);
    return checkConnect() && execCachedQuery(key, sql, values);
}

bool SyncJournalDb::writeAtomically(const QByteArray &savepoint, const std::function<bool()> &writes)
{
    const auto run = [this](const QByteArray &sql) {
        SqlQuery query(_db);
        if (query.prepare(sql) == SQLITE_OK && query.exec()) {
            return true;
        }
        qCWarning(lcDb) << "database error:" << query.error();
        return false;
    };
    if (!run("SAVEPOINT " + savepoint + ';')) {
        return false;
    }
    const bool written = writes();
    if (!written && !run("ROLLBACK TO " + savepoint + ';')) {
        qCCritical(lcDb) << "Could not undo the failed writes of" << savepoint;
    }
    return run("RELEASE " + savepoint + ';') && written;
}

int SyncJournalDb::mapChecksumType(const QByteArray &checksumType)
{
    if (checksumType.isEmpty()) {
        return 0;
    }
    if (const auto it = _checksumTypeCache.constFind(checksumType); it != _checksumTypeCache.cend()) {
        return *it;
    }

    if (!execCachedQuery(PreparedSqlQueryManager::InsertChecksumTypeQuery,
            "INSERT OR IGNORE INTO checksumtype (name) VALUES (?1)", {checksumType})) {
        return 0;
    }

    const auto query = _queryManager.get(
        PreparedSqlQueryManager::GetChecksumTypeIdQuery, "SELECT id FROM checksumtype WHERE name=?1", _db);
    if (!query) {
        qCWarning(lcDb) << "database error:" << query->error();
        return 0;
    }
    query->bindValue(1, checksumType);
    const auto next = query->next();
    if (!next.ok) {
        qCWarning(lcDb) << "database error:" << query->error();
        return 0;
    }
    if (!next.hasData) {
        qCWarning(lcDb) << "No checksum type mapping found for" << checksumType;
        return 0;
    }
    const int id = query->intValue(0);
    _checksumTypeCache.insert(checksumType, id);
    // The row may be new: a record read before it may have cached its id as naming no type.
    _checksumTypeNames.remove(id);
    return id;
}

QByteArray SyncJournalDb::getChecksumType(int checksumTypeId)
{
    QMutexLocker locker(&_mutex);
    if (!checkConnect()) {
        return {};
    }
    const std::optional<QByteArray> *name = checksumTypeName(checksumTypeId);
    if (!name) {
        return {};
    }
    if (!*name) {
        qCWarning(lcDb) << "No checksum type mapping found for" << checksumTypeId;
        return {};
    }
    return **name;
}

Result<void, QString> SyncJournalDb::setFileRecord(const SyncJournalFileRecord &newRecord)
{
    QMutexLocker locker(&_mutex);
    SyncJournalFileRecord record = newRecord;

    if (record._modtime <= 0) {
        qCCritical(lcDb) << "invalid modification time" << record._path;
    }

    if (!_etagStorageFilter.isEmpty()) {
        // This folder or a folder above it is scheduled for rediscovery: keep the invalid etag until
        // the next sync run has listed it again.
        const QByteArray prefix = record._path + '/';
        for (const auto &entry : std::as_const(_etagStorageFilter)) {
            if (entry.startsWith(prefix)) {
                qCInfo(lcDb) << "Filtered writing the etag of" << prefix << "because it is a prefix of" << entry;
                record._etag = invalidEtag;
                break;
            }
        }
    }

    qCInfo(lcDb) << "Updating file record for path:" << record._path << "inode:" << record._inode
                 << "modtime:" << record._modtime << "type:" << record._type << "etag:" << record._etag
                 << "fileId:" << record._fileId << "remotePerm:" << record._remotePerm.toString()
                 << "fileSize:" << record._fileSize << "checksum:" << record._checksumHeader
                 << "e2eMangledName:" << record._e2eMangledName << "isE2eEncrypted:" << record.isE2eEncrypted()
                 << "lock:" << record._lockInfo._locked << "lock owner type:" << record._lockInfo._lockOwnerType
                 << "lock owner:" << record._lockInfo._lockOwnerDisplayName
                 << "lock owner id:" << record._lockInfo._lockOwnerId
                 << "lock editor:" << record._lockInfo._lockOwnerEditor << "sharedByMe:" << record._sharedByMe
                 << "isShared:" << record._isShared
                 << "lastShareStateFetchedTimestamp:" << record._lastShareStateFetchedTimestamp << "isLivePhoto"
                 << record._isLivePhoto << "livePhotoFile" << record._livePhotoFile
                 << "folderQuota - bytesUsed:" << record._folderQuota.bytesUsed
                 << "bytesAvailable:" << record._folderQuota.bytesAvailable;

    const qint64 phash = getPHash(record._path);
    if (!checkConnect()) {
        qCWarning(lcDb) << "Failed to connect database.";
        return tr("Failed to connect database.");
    }

    QByteArray checksumType;
    QByteArray checksum;
    parseChecksumHeader(record._checksumHeader, &checksumType, &checksum);
    const int contentChecksumTypeId = mapChecksumType(checksumType);

    const auto query = _queryManager.get(PreparedSqlQueryManager::SetFileRecordQuery,
        QByteArrayLiteral(
            "INSERT OR REPLACE INTO metadata (phash, pathlen, path, inode, uid, gid, mode, modtime, type, md5, "
            "fileid, remotePerm, filesize, ignoredChildrenRemote, contentChecksum, contentChecksumTypeId, "
            "e2eMangledName, isE2eEncrypted, e2eCertificateFingerprint, lock, lockType, lockOwnerDisplayName, "
            "lockOwnerId, lockOwnerEditor, lockTime, lockTimeout, lockToken, isShared, "
            "lastShareStateFetchedTimestmap, sharedByMe, isLivePhoto, livePhotoFile, quotaBytesUsed, "
            "quotaBytesAvailable) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, ?14, ?15, "
            "?16, ?17, ?18, ?19, ?20, ?21, ?22, ?23, ?24, ?25, ?26, ?27, ?28, ?29, ?30, ?31, ?32, ?33, ?34);"),
        _db);
    if (!query) {
        qCWarning(lcDb) << "database error:" << query->error();
        return query->error();
    }

    const auto &lock = record._lockInfo;
    bindValues(*query,
        {phash, int(record._path.size()), record._path, record._inode, 0, 0, 0, record._modtime, int(record._type),
            record._etag, record._fileId, record._remotePerm.toDbValue(), record._fileSize,
            int(record._ignoredChildrenRemote), checksum, contentChecksumTypeId, record._e2eMangledName,
            int(record._encryptionStatus), QByteArray(), int(lock._locked), lock._lockOwnerType,
            lock._lockOwnerDisplayName, lock._lockOwnerId, lock._lockOwnerEditor, lock._lockTime, lock._lockTimeout,
            lock._lockToken, int(record._isShared), record._lastShareStateFetchedTimestamp, int(record._sharedByMe),
            int(record._isLivePhoto), record._livePhotoFile, record._folderQuota.bytesUsed,
            record._folderQuota.bytesAvailable});

    if (!query->exec()) {
        qCWarning(lcDb) << "database error:" << query->error();
        return query->error();
    }

    _metadataTableIsEmpty = false;
    return {};
}

bool SyncJournalDb::readFileRecordRow(SqlQuery &query, SyncJournalFileRecord &rec)
{
    // The header is the type's name, ":" and the value; without a value, or with a type id that names
    // no type, there is none. Read first, so that a failure leaves the record as it was.
    QByteArray checksumHeader;
    if (!query.nullValue(9) && !query.nullValue(28)) {
        const auto typeName = checksumTypeName(query.int64Value(28));
        if (!typeName) {
            return false;
        }
        if (*typeName) {
            checksumHeader = **typeName + ':' + query.baView(9);
        }
    }
    rec._path = query.baValue(0);
    rec._inode = query.int64Value(1);
    rec._modtime = query.int64Value(2);
    const int type = query.intValue(3);
    if (isKnownItemType(type)) {
        rec._type = static_cast<ItemType>(type);
    } else {
        // A damaged row: the item counts as one of an unknown kind.
        qCWarning(lcDb) << "Unknown item type" << type << "of" << rec._path << "- read as a skipped item";
        rec._type = TirvoEnums::ItemTypeSkip;
    }
    rec._etag = query.baValue(4);
    rec._fileId = query.baValue(5);
    rec._remotePerm = RemotePermissions::fromDbValue(query.baView(6));
    rec._fileSize = query.int64Value(7);
    rec._ignoredChildrenRemote = query.intValue(8) > 0;
    rec._checksumHeader = checksumHeader;
    rec._e2eMangledName = query.baValue(10);
    rec._encryptionStatus = static_cast<JournalDbEncryptionStatus>(query.intValue(11));
    rec._lockInfo._locked = query.intValue(13) > 0;
    rec._lockInfo._lockOwnerDisplayName = query.stringValue(14);
    rec._lockInfo._lockOwnerId = query.stringValue(15);
    rec._lockInfo._lockOwnerType = query.int64Value(16);
    rec._lockInfo._lockOwnerEditor = query.stringValue(17);
    rec._lockInfo._lockTime = query.int64Value(18);
    rec._lockInfo._lockTimeout = query.int64Value(19);
    rec._lockInfo._lockToken = query.stringValue(20);
    rec._isShared = query.intValue(21) > 0;
    rec._lastShareStateFetchedTimestamp = query.int64Value(22);
    rec._sharedByMe = query.intValue(23) > 0;
    rec._isLivePhoto = query.intValue(24) > 0;
    rec._livePhotoFile = query.stringValue(25);
    rec._folderQuota.bytesUsed = query.int64Value(26);
    rec._folderQuota.bytesAvailable = query.int64Value(27);
    return true;
}

const std::optional<QByteArray> *SyncJournalDb::checksumTypeName(qint64 id)
{
    if (const auto it = _checksumTypeNames.constFind(id); it != _checksumTypeNames.cend()) {
        return &*it;
    }
    std::optional<QByteArray> name;
    if (!queryChecksumType(id, &name)) {
        return nullptr;
    }
    return &*_checksumTypeNames.insert(id, name);
}

bool SyncJournalDb::queryChecksumType(qint64 id, std::optional<QByteArray> *name)
{
    const auto query = _queryManager.get(
        PreparedSqlQueryManager::GetChecksumTypeQuery, "SELECT name FROM checksumtype WHERE id=?1", _db);
    if (!query) {
        qCWarning(lcDb) << "database error:" << query->error();
        return false;
    }
    query->bindValue(1, id);
    const auto next = query->next();
    if (!next.ok) {
        qCWarning(lcDb) << "database error:" << query->error();
        return false;
    }
    if (next.hasData) {
        *name = query->baValue(0);
    }
    return true;
}

bool SyncJournalDb::lookupFileRecord(Key key, const QByteArray &condition, const QVariant &value, bool noKey,
    const QString &notFoundText, const QString &what, SyncJournalFileRecord *rec)
{
    QMutexLocker locker(&_mutex);
    rec->_path.clear();
    if (_metadataTableIsEmpty) {
        return true;
    }
    if (!checkConnect()) {
        return false;
    }
    if (noKey) {
        return true;
    }

    const auto query = _queryManager.get(key, fileRecordQuery + condition, _db);
    if (!query) {
        qCWarning(lcDb) << "database error:" << query->error();
        return false;
    }
    query->bindValue(1, value);

    // Without these lookups the sync cannot go on: a failure closes the database, and the next
    // operation reopens and checks it.
    if (!query->exec()) {
        qCWarning(lcDb) << "database error:" << query->error();
        close();
        return false;
    }
    const auto next = query->next();
    if (!next.ok) {
        qCWarning(lcDb) << notFoundText << what << "Error:" << query->error();
        close();
        return false;
    }
    return !next.hasData || readFileRecordRow(*query, *rec);
}

bool SyncJournalDb::getFileRecord(const QByteArray &filename, SyncJournalFileRecord *rec)
{
    return lookupFileRecord(PreparedSqlQueryManager::GetFileRecordQuery, " WHERE phash=?1", getPHash(filename),
        filename.isEmpty(), QStringLiteral("No journal entry found for"), QString::fromUtf8(filename), rec);
}

bool SyncJournalDb::getFileRecordByE2eMangledName(const QString &mangledName, SyncJournalFileRecord *rec)
{
    return lookupFileRecord(PreparedSqlQueryManager::GetFileRecordByMangledNameQuery, " WHERE e2eMangledName=?1",
        mangledName, mangledName.isEmpty(), QStringLiteral("No journal entry found for mangled name"), mangledName,
        rec);
}

bool SyncJournalDb::forEachFileRecord(
    Key key, const QByteArray &sql, const QVariantList &values, const RecordConsumer &rowCallback)
{
    QIV_ENFORCE(rowCallback);
    if (_metadataTableIsEmpty) {
        return true;
    }
    if (!checkConnect()) {
        return false;
    }
    const auto query = _queryManager.get(key, sql, _db);
    return bindAndExec(query, values) && forEachRow(*query, [&] {
        SyncJournalFileRecord rec;
        if (!readFileRecordRow(*query, rec)) {
            return false;
        }
        rowCallback(std::move(rec));
        return true;
    });
}

bool SyncJournalDb::getFileRecordByInode(quint64 inode, SyncJournalFileRecord *rec)
{
    QMutexLocker locker(&_mutex);
    rec->_path.clear();
    if (inode == 0) {
        return true;
    }
    return forEachFileRecord(PreparedSqlQueryManager::GetFileRecordByInodeQuery,
        fileRecordQuery + " WHERE inode=?1 LIMIT 1", {inode},
        [rec](const SyncJournalFileRecord &found) { *rec = found; });
}

bool SyncJournalDb::getFileRecordsByFileId(const QByteArray &fileId, const RowCallback &rowCallback)
{
    QMutexLocker locker(&_mutex);
    if (fileId.isEmpty()) {
        return true;
    }
    return forEachFileRecord(PreparedSqlQueryManager::GetFileRecordsByFileIdQuery, fileRecordQuery + " WHERE fileid=?1",
        {fileId}, rowCallback);
}

bool SyncJournalDb::getFilesBelowPath(const QByteArray &path, const RowCallback &rowCallback)
{
    QMutexLocker locker(&_mutex);
    if (path.isEmpty()) {
        return forEachFileRecord(
            PreparedSqlQueryManager::GetAllFilesQuery, fileRecordQuery + subtreeOrder, {}, rowCallback);
    }
    // Items in encrypted folders are found below their plain path as well as below their mangled one.
    return forEachFileRecord(PreparedSqlQueryManager::GetFilesBelowPathQuery,
        fileRecordQuery
            + " WHERE (path > (?1||'/') AND path < (?1||'0')) OR (e2eMangledName > (?1||'/') AND e2eMangledName < "
              "(?1||'0'))"
            + subtreeOrder,
        {path}, rowCallback);
}

bool SyncJournalDb::listFilesInPath(const QByteArray &path, const RowCallback &rowCallback)
{
    QMutexLocker locker(&_mutex);
    QIV_ENFORCE(rowCallback);
    // The children are put in subtree order here rather than by the database, whose sort would copy
    // every column of every row once more.
    std::vector<SyncJournalFileRecord> children;
    const bool read = forEachFileRecord(PreparedSqlQueryManager::ListFilesInPathQuery,
        fileRecordQuery + " WHERE parent_hash(path) = ?1", {getPHash(path)}, [&](SyncJournalFileRecord &&rec) {
            // A child's path is the folder's path, "/" and a name without "/".
            if (!rec._path.startsWith(path) || rec._path.indexOf('/', path.size() + 1) != -1) {
                qCWarning(lcDb) << "hash collision" << path << rec.path();
                return;
            }
            children.push_back(std::move(rec));
        });
    std::vector<qsizetype> order(children.size());
    std::iota(order.begin(), order.end(), 0);
    std::sort(order.begin(), order.end(),
        [&children](qsizetype a, qsizetype b) { return inSubtreeOrder(children[a]._path, children[b]._path); });
    for (const qsizetype child : order) {
        rowCallback(children[child]);
    }
    return read;
}

bool SyncJournalDb::deleteFileRecord(const QString &filename, bool recursively)
{
    QMutexLocker locker(&_mutex);
    if (!checkConnect()) {
        qCWarning(lcDb) << "Failed to connect database.";
        return false;
    }
    if (!execCachedQuery(PreparedSqlQueryManager::DeleteFileRecordQuery, "DELETE FROM metadata WHERE phash=?1",
            {getPHash(filename.toUtf8())})) {
        return false;
    }
    if (!recursively) {
        return true;
    }
    return execCachedQuery(PreparedSqlQueryManager::DeleteFileRecordsBelowQuery,
        "DELETE FROM metadata WHERE (path > (?1||'/') AND path < (?1||'0'))", {filename});
}

bool SyncJournalDb::updateFileRecordChecksum(
    const QString &filename, const QByteArray &contentChecksum, const QByteArray &contentChecksumType)
{
    QMutexLocker locker(&_mutex);
    qCInfo(lcDb) << "Updating file checksum" << filename << contentChecksum << contentChecksumType;
    const qint64 phash = getPHash(filename.toUtf8());
    if (!checkConnect()) {
        qCWarning(lcDb) << "Failed to connect database.";
        return false;
    }
    const int checksumTypeId = mapChecksumType(contentChecksumType);
    return execCachedQuery(PreparedSqlQueryManager::SetFileRecordChecksumQuery,
        "UPDATE metadata SET contentChecksum = ?2, contentChecksumTypeId = ?3 WHERE phash == ?1;",
        {phash, contentChecksum, checksumTypeId});
}

bool SyncJournalDb::updateLocalMetadata(
    const QString &filename, qint64 modtime, qint64 size, quint64 inode, const SyncJournalFileLockInfo &lockInfo)
{
    QMutexLocker locker(&_mutex);
    qCInfo(lcDb) << "Updating local metadata for:" << filename << modtime << size << inode;
    const qint64 phash = getPHash(filename.toUtf8());
    if (!checkConnect()) {
        qCWarning(lcDb) << "Failed to connect database.";
        return false;
    }
    return execCachedQuery(PreparedSqlQueryManager::SetFileRecordLocalMetadataQuery,
        "UPDATE metadata SET inode=?2, modtime=?3, filesize=?4, lock=?5, lockType=?6, lockOwnerDisplayName=?7, "
        "lockOwnerId=?8, lockOwnerEditor=?9, lockTime=?10, lockTimeout=?11, lockToken=?12 WHERE phash == ?1;",
        {phash, inode, modtime, size, int(lockInfo._locked), lockInfo._lockOwnerType, lockInfo._lockOwnerDisplayName,
            lockInfo._lockOwnerId, lockInfo._lockOwnerEditor, lockInfo._lockTime, lockInfo._lockTimeout,
            lockInfo._lockToken});
}

bool SyncJournalDb::hasFileIds(const QList<qint64> &fileIds)
{
    if (fileIds.isEmpty()) {
        return false;
    }
    QMutexLocker locker(&_mutex);
    if (!checkConnect()) {
        return false;
    }

    QJsonArray ids;
    for (const auto id : fileIds) {
        ids.append(QString::number(id));
    }
    // The integer conversion takes the leading digits of a stored id, so "123abc" matches 123.
    const auto query = _queryManager.get(PreparedSqlQueryManager::HasFileIdsQuery,
        "SELECT 1 FROM metadata JOIN json_each(?1) ON CAST(metadata.fileid AS INTEGER) = CAST(json_each.value AS "
        "INTEGER) LIMIT 1;",
        _db);
    if (!query) {
        qCWarning(lcDb) << "database error:" << query->error();
        return false;
    }
    query->bindValue(1, QJsonDocument(ids).toJson(QJsonDocument::Compact));
    if (!query->exec()) {
        qCWarning(lcDb) << "file id query failed:" << query->error();
        return false;
    }
    return query->next().hasData && query->intValue(0) == 1;
}

Optional<SyncJournalDb::HasHydratedDehydrated> SyncJournalDb::hasHydratedOrDehydratedFiles(const QByteArray &path)
{
    QMutexLocker locker(&_mutex);
    if (!checkConnect()) {
        return {};
    }
    const auto query = _queryManager.get(PreparedSqlQueryManager::GetSubtreeItemTypesQuery,
        "SELECT DISTINCT type FROM metadata WHERE (?1 == '' OR path == ?1 OR (path > (?1||'/') AND path < (?1||'0')));",
        _db);
    HasHydratedDehydrated result;
    const bool ok = bindAndExec(query, {path}) && forEachRow(*query, [&] {
        switch (query->intValue(0)) {
        case TirvoEnums::ItemTypeFile:
        case TirvoEnums::ItemTypeVirtualFileDehydration:
            result.hasHydrated = true;
            break;
        case TirvoEnums::ItemTypeVirtualFile:
        case TirvoEnums::ItemTypeVirtualFileDownload:
            result.hasDehydrated = true;
            break;
        default:
            break;
        }
    });
    if (!ok) {
        return {};
    }
    return result;
}

// Encrypted folders

bool SyncJournalDb::getRootE2eFolderRecord(const QString &remoteFolderPath, SyncJournalFileRecord *rec)
{
    rec->_path.clear();
    auto parts = remoteFolderPath.split(QLatin1Char('/'), Qt::SkipEmptyParts);
    if (parts.isEmpty()) {
        qCWarning(lcDb) << "Invalid folder path!";
        return false;
    }
    // From the folder upwards: the top of an encrypted subtree is encrypted but keeps its plain name.
    while (!parts.isEmpty()) {
        if (!getFileRecord(parts.join(QLatin1Char('/')).toUtf8(), rec)) {
            return false;
        }
        if (rec->isE2eEncrypted() && rec->_e2eMangledName.isEmpty()) {
            return true;
        }
        parts.removeLast();
    }
    return true;
}

bool SyncJournalDb::findEncryptedAncestorForRecord(const QString &filename, SyncJournalFileRecord *rec)
{
    rec->_path.clear();
    const auto slash = filename.lastIndexOf(QLatin1Char('/'));
    auto parts = (slash < 0 ? QString() : filename.left(slash)).split(QLatin1Char('/'));
    while (!parts.isEmpty()) {
        const QString candidate = parts.join(QLatin1Char('/'));
        if (!getFileRecord(candidate.toUtf8(), rec)) {
            qCWarning(lcDb) << "could not get file from local DB" << candidate;
            return false;
        }
        if (rec->isValid() && rec->isE2eEncrypted()) {
            return true;
        }
        parts.removeLast();
    }
    return true;
}

bool SyncJournalDb::listAllE2eeFoldersWithEncryptionStatusLessThan(int status, const RowCallback &rowCallback)
{
    QMutexLocker locker(&_mutex);
    return forEachFileRecord(PreparedSqlQueryManager::ListE2eeFoldersBelowStatusQuery,
        fileRecordQuery + " WHERE type == 2 AND isE2eEncrypted >= ?1 AND isE2eEncrypted < ?2" + subtreeOrder,
        {int(JournalDbEncryptionStatus::Encrypted), status}, rowCallback);
}

// Key-value store

bool SyncJournalDb::keyValueStoreSet(const QString &key, QVariant value)
{
    return connectAndExecCachedQuery(PreparedSqlQueryManager::SetKeyValueStoreQuery,
        "INSERT OR REPLACE INTO key_value_store (key, value) VALUES(?1, ?2);", {key, value});
}

qint64 SyncJournalDb::keyValueStoreGetInt(const QString &key, qint64 defaultValue)
{
    QMutexLocker locker(&_mutex);
    if (!checkConnect()) {
        return defaultValue;
    }
    const auto query = _queryManager.get(
        PreparedSqlQueryManager::GetKeyValueStoreQuery, "SELECT value FROM key_value_store WHERE key=?1", _db);
    if (!query) {
        qCWarning(lcDb) << "database error:" << query->error();
        return defaultValue;
    }
    query->bindValue(1, key);
    query->exec();
    if (!query->next().hasData) {
        qCWarning(lcDb) << "database error:" << query->error();
        return defaultValue;
    }
    return query->int64Value(0);
}

bool SyncJournalDb::keyValueStoreDelete(const QString &key)
{
    QMutexLocker locker(&_mutex);
    if (!checkConnect()) {
        return false;
    }
    const auto query = _queryManager.get(
        PreparedSqlQueryManager::DeleteKeyValueStoreQuery, "DELETE FROM key_value_store WHERE key=?1;", _db);
    if (!query) {
        qCWarning(lcDb) << "database error:" << query->error();
        qCWarning(lcDb) << "Failed to initOrReset _deleteKeyValueStoreQuery";
        return false;
    }
    query->bindValue(1, key);
    if (!query->exec()) {
        qCWarning(lcDb) << "database error:" << query->error();
        qCWarning(lcDb) << "Failed to exec _deleteKeyValueStoreQuery for key" << key;
        return false;
    }
    return true;
}

// Download resume records

bool SyncJournalDb::isInsideSyncFolder(const QString &relativePath) const
{
    // The temporary files live in the sync folder, the folder of the journal file. A path read from
    // the journal reaches file deletion and resumed writes, so a damaged or planted row must not point
    // anywhere else: not upwards, not to an absolute path, not through a symbolic link. Temporary
    // names never hold "..", and the system resolves "link/.." through the link, so any ".." is refused.
    if (relativePath.isEmpty() || QDir::isAbsolutePath(relativePath)
        || relativePath.split(QLatin1Char('/')).contains(QLatin1String(".."))) {
        return false;
    }
    const QString cleaned = QDir::cleanPath(relativePath);
    if (cleaned == QLatin1String(".")) {
        return false;
    }
    const QString root = QFileInfo(QFileInfo(_dbFile).absolutePath()).canonicalFilePath();
    if (root.isEmpty()) {
        return false;
    }

    // The deepest part of the path that is on disk is resolved with its links (a dangling link
    // resolves to nothing); what lies below it is made of plain names.
    QFileInfo present(QDir(root).filePath(cleaned));
    while (!present.exists() && !present.isSymLink()) {
        present = QFileInfo(present.path());
    }
    const QString resolved = present.canonicalFilePath();
    const QString rootPrefix = root.endsWith(QLatin1Char('/')) ? root : root + QLatin1Char('/');
    return !resolved.isEmpty() && (resolved == root || resolved.startsWith(rootPrefix));
}

SyncJournalDb::DownloadInfo SyncJournalDb::getDownloadInfo(const QString &file)
{
    QMutexLocker locker(&_mutex);
    if (!checkConnect()) {
        return {};
    }
    const auto query = _queryManager.get(PreparedSqlQueryManager::GetDownloadInfoQuery,
        "SELECT tmpfile, etag, errorcount FROM downloadinfo WHERE path=?1", _db);
    if (!firstRow(query, {file})) {
        return {};
    }
    auto info = readDownloadInfo(*query);
    if (!isInsideSyncFolder(info._tmpfile)) {
        qCWarning(lcDb) << "Ignoring the download resume entry of" << file << "because its temporary file"
                        << info._tmpfile << "does not lie inside the sync folder";
        return {};
    }
    return info;
}

bool SyncJournalDb::setDownloadInfo(const QString &file, const DownloadInfo &i)
{
    QMutexLocker locker(&_mutex);
    if (!checkConnect()) {
        return false;
    }
    if (i._valid) {
        return execCachedQuery(PreparedSqlQueryManager::SetDownloadInfoQuery,
            "INSERT OR REPLACE INTO downloadinfo (path, tmpfile, etag, errorcount) VALUES ( ?1 , ?2, ?3, ?4 )",
            {file, i._tmpfile, i._etag, i._errorCount});
    }
    return bindAndExec(_queryManager.get(PreparedSqlQueryManager::DeleteDownloadInfoQuery), {file});
}

QList<SyncJournalDb::DownloadInfo> SyncJournalDb::getAndDeleteStaleDownloadInfos(const QSet<QString> &keep)
{
    QList<DownloadInfo> deleted;
    QMutexLocker locker(&_mutex);
    if (!checkConnect()) {
        return deleted;
    }

    SqlQuery query(_db);
    query.prepare("SELECT tmpfile, etag, errorcount, path FROM downloadinfo");
    if (!query.exec()) {
        qCWarning(lcDb) << "database error:" << query.error();
        return deleted;
    }
    QStringList stalePaths;
    QList<DownloadInfo> staleInfos;
    forEachStaleRow(query, 3, keep, [&](const QString &path) {
        stalePaths.append(path);
        staleInfos.append(readDownloadInfo(query));
    });

    // Entries deleted before a failure are gone from the journal, so they are returned all the same:
    // otherwise nobody would ever remove their temporary files.
    const auto deleteQuery = _queryManager.get(PreparedSqlQueryManager::DeleteDownloadInfoQuery);
    const qsizetype deletedCount = deleteEach(*deleteQuery, stalePaths);
    for (qsizetype i = 0; i < deletedCount; ++i) {
        const auto &info = staleInfos.at(i);
        if (isInsideSyncFolder(info._tmpfile)) {
            deleted.append(info);
        } else {
            qCWarning(lcDb) << "Not handing out the temporary file" << info._tmpfile << "of the stale download of"
                            << stalePaths.at(i) << "for deletion: it does not lie inside the sync folder";
        }
    }
    return deleted;
}

int SyncJournalDb::downloadInfoCount()
{
    return countRows(
        "SELECT count(*) FROM downloadinfo", QStringLiteral("Count number of downloadinfo entries failed"));
}

// Upload resume records

SyncJournalDb::UploadInfo SyncJournalDb::getUploadInfo(const QString &file)
{
    UploadInfo info;
    QMutexLocker locker(&_mutex);
    if (!checkConnect()) {
        return info;
    }
    const auto query = _queryManager.get(PreparedSqlQueryManager::GetUploadInfoQuery,
        "SELECT chunk, transferid, errorcount, size, modtime, contentChecksum FROM uploadinfo WHERE path=?1", _db);
    if (firstRow(query, {file})) {
        info._chunk = query->intValue(0);
        // Stored as a 64-bit number so that ids above the signed 32-bit range stay positive.
        info._transferid = static_cast<uint>(query->int64Value(1));
        info._errorCount = query->intValue(2);
        info._size = query->int64Value(3);
        info._modtime = query->int64Value(4);
        info._contentChecksum = query->baValue(5);
        info._valid = true;
    }
    return info;
}

bool SyncJournalDb::setUploadInfo(const QString &file, const UploadInfo &i)
{
    QMutexLocker locker(&_mutex);
    if (!checkConnect()) {
        return false;
    }
    if (i._valid) {
        return execCachedQuery(PreparedSqlQueryManager::SetUploadInfoQuery,
            "INSERT OR REPLACE INTO uploadinfo (path, chunk, transferid, errorcount, size, modtime, contentChecksum) "
            "VALUES ( ?1 , ?2, ?3 , ?4 ,  ?5, ?6 , ?7 )",
            {file, i._chunk, i._transferid, i._errorCount, i._size, i._modtime, i._contentChecksum});
    }
    return bindAndExec(_queryManager.get(PreparedSqlQueryManager::DeleteUploadInfoQuery), {file});
}

QList<uint> SyncJournalDb::deleteStaleUploadInfos(const QSet<QString> &keep)
{
    QList<uint> ids;
    QMutexLocker locker(&_mutex);
    if (!checkConnect()) {
        return ids;
    }

    SqlQuery query(_db);
    query.prepare("SELECT path,transferid FROM uploadinfo");
    if (!query.exec()) {
        return ids;
    }
    QStringList stalePaths;
    forEachStaleRow(query, 0, keep, [&](const QString &path) {
        stalePaths.append(path);
        ids.append(static_cast<uint>(query.int64Value(1)));
    });

    deleteEach(*_queryManager.get(PreparedSqlQueryManager::DeleteUploadInfoQuery), stalePaths);
    return ids;
}

// Asynchronous poll records

QList<SyncJournalDb::PollInfo> SyncJournalDb::getPollInfos()
{
    QList<PollInfo> infos;
    QMutexLocker locker(&_mutex);
    if (!checkConnect()) {
        return infos;
    }
    SqlQuery query("SELECT path, modtime, filesize, pollpath FROM async_poll", _db);
    if (!query.exec()) {
        return infos;
    }
    forEachRow(query, [&] {
        PollInfo info;
        info._path = query.stringValue(0);
        info._modtime = query.int64Value(1);
        info._fileSize = query.int64Value(2);
        info._pollPath = query.stringValue(3);
        infos.append(info);
    });
    return infos;
}

bool SyncJournalDb::setPollInfo(const PollInfo &info)
{
    QMutexLocker locker(&_mutex);
    if (!checkConnect()) {
        return false;
    }
    if (info._pollPath.isEmpty()) {
        qCDebug(lcDb) << "Deleting Poll job" << info._path;
        return execOrFail(
            "DELETE FROM async_poll WHERE path=?", QStringLiteral("setPollInfo DELETE FROM async_poll"), {info._path});
    }
    return execOrFail("INSERT OR REPLACE INTO async_poll (path, modtime, filesize, pollpath) VALUES( ? , ? , ? , ? )",
        QStringLiteral("setPollInfo INSERT OR REPLACE INTO async_poll"),
        {info._path, info._modtime, info._fileSize, info._pollPath});
}

// Error blacklist

SyncJournalErrorBlacklistRecord SyncJournalDb::errorBlacklistEntry(const QString &file)
{
    SyncJournalErrorBlacklistRecord entry;
    if (file.isEmpty()) {
        return entry;
    }
    QMutexLocker locker(&_mutex);
    if (!checkConnect()) {
        return entry;
    }
    // Prepared by the connect sequence, which decides whether letter case counts.
    const auto query = _queryManager.get(PreparedSqlQueryManager::GetErrorBlacklistQuery);
    if (firstRow(query, {file})) {
        entry._lastTryEtag = query->baValue(0);
        entry._lastTryModtime = query->int64Value(1);
        entry._retryCount = query->intValue(2);
        entry._errorString = query->stringValue(3);
        entry._lastTryTime = query->int64Value(4);
        entry._ignoreDuration = query->int64Value(5);
        entry._renameTarget = query->stringValue(6);
        const int category = query->intValue(7);
        if (category == SyncJournalErrorBlacklistRecord::InsufficientRemoteStorage) {
            entry._errorCategory = SyncJournalErrorBlacklistRecord::InsufficientRemoteStorage;
        } else if (category != SyncJournalErrorBlacklistRecord::Normal) {
            qCWarning(lcDb) << "Unknown error category" << category << "of" << file << "- read as a normal error";
        }
        entry._requestId = query->baValue(8);
        entry._path = file;
    }
    return entry;
}

bool SyncJournalDb::setErrorBlacklistEntry(const SyncJournalErrorBlacklistRecord &item)
{
    qCInfo(lcDb) << "Setting blacklist entry for" << item._path << item._retryCount << item._errorString
                 << item._lastTryTime << item._ignoreDuration << item._lastTryModtime << item._lastTryEtag
                 << item._renameTarget << item._errorCategory;
    return connectAndExecCachedQuery(PreparedSqlQueryManager::SetErrorBlacklistQuery,
        "INSERT OR REPLACE INTO blacklist (path, lastTryEtag, lastTryModtime, retrycount, errorstring, lastTryTime, "
        "ignoreDuration, renameTarget, errorCategory, requestId) VALUES ( ?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10)",
        {item._path, item._lastTryEtag, item._lastTryModtime, item._retryCount, item._errorString, item._lastTryTime,
            item._ignoreDuration, item._renameTarget, int(item._errorCategory), item._requestId});
}

bool SyncJournalDb::deleteStaleErrorBlacklistEntries(const QSet<QString> &keep)
{
    QMutexLocker locker(&_mutex);
    if (!checkConnect()) {
        return false;
    }
    SqlQuery query("SELECT path FROM blacklist", _db);
    if (!query.exec()) {
        return false;
    }
    QStringList stalePaths;
    forEachStaleRow(query, 0, keep, [&](const QString &path) { stalePaths.append(path); });
    if (stalePaths.isEmpty()) {
        return true;
    }
    SqlQuery deleteQuery(_db);
    return deleteQuery.prepare("DELETE FROM blacklist WHERE path = ?") == SQLITE_OK
        && deleteEach(deleteQuery, stalePaths) == stalePaths.size();
}

int SyncJournalDb::errorBlackListEntryCount()
{
    return countRows("SELECT count(*) FROM blacklist", QStringLiteral("Count number of blacklist entries failed"));
}

int SyncJournalDb::wipeErrorBlacklist()
{
    QMutexLocker locker(&_mutex);
    if (!checkConnect()) {
        return -1;
    }
    SqlQuery query("DELETE FROM blacklist", _db);
    if (!query.exec()) {
        sqlFail(QStringLiteral("Deletion of whole blacklist failed"), query);
        return -1;
    }
    return query.numRowsAffected();
}

bool SyncJournalDb::wipeErrorBlacklistEntry(const QString &file)
{
    if (file.isEmpty()) {
        return true;
    }
    QMutexLocker locker(&_mutex);
    if (!checkConnect()) {
        return false;
    }
    // The exact path only, even where the lookup ignores letter case.
    return execOrFail(
        "DELETE FROM blacklist WHERE path=?1", QStringLiteral("Deletion of blacklist item failed."), {file});
}

bool SyncJournalDb::wipeErrorBlacklistCategory(SyncJournalErrorBlacklistRecord::Category category)
{
    QMutexLocker locker(&_mutex);
    if (!checkConnect()) {
        return false;
    }
    return execOrFail("DELETE FROM blacklist WHERE errorCategory=?1",
        QStringLiteral("Deletion of blacklist category failed."), {int(category)});
}

// Conflict records

bool SyncJournalDb::setConflictRecord(const ConflictRecord &record)
{
    return connectAndExecCachedQuery(PreparedSqlQueryManager::SetConflictRecordQuery,
        "INSERT OR REPLACE INTO conflicts (path, baseFileId, baseModtime, baseEtag, basePath) VALUES (?1, ?2, ?3, ?4, "
        "?5);",
        conflictValues(record));
}

ConflictRecord SyncJournalDb::conflictRecord(const QByteArray &path)
{
    ConflictRecord entry;
    QMutexLocker locker(&_mutex);
    if (!checkConnect()) {
        return entry;
    }
    const auto query = _queryManager.get(PreparedSqlQueryManager::GetConflictRecordQuery,
        "SELECT baseFileId, baseModtime, baseEtag, basePath FROM conflicts WHERE path=?1;", _db);
    if (firstRow(query, {path})) {
        entry._path = path;
        readConflictBase(*query, 0, entry);
    }
    return entry;
}

bool SyncJournalDb::deleteConflictRecord(const QByteArray &path)
{
    return connectAndExecCachedQuery(
        PreparedSqlQueryManager::DeleteConflictRecordQuery, "DELETE FROM conflicts WHERE path=?1;", {path});
}

QByteArrayList SyncJournalDb::conflictRecordPaths()
{
    QMutexLocker locker(&_mutex);
    if (!checkConnect()) {
        return {};
    }
    SqlQuery query("SELECT path FROM conflicts", _db);
    if (!query.exec()) {
        qCWarning(lcDb) << "database error:" << query.error();
        return {};
    }
    return firstColumn(query);
}

QByteArray SyncJournalDb::conflictFileBaseName(const QByteArray &conflictName)
{
    QByteArray baseName;
    const auto conflict = conflictRecord(conflictName);
    if (conflict.isValid()) {
        const bool ok = getFileRecordsByFileId(conflict._baseFileId, [&baseName](const SyncJournalFileRecord &record) {
            if (!record._path.isEmpty()) {
                baseName = record._path;
            }
        });
        if (!ok) {
            qCWarning(lcDb) << "conflictFileBaseName failed to getFileRecordsByFileId: " << conflictName;
        }
    }
    if (baseName.isEmpty()) {
        baseName = Utility::conflictFileBaseNameFromPattern(conflictName);
    }
    return baseName;
}

bool SyncJournalDb::setCaseConflictRecord(const ConflictRecord &record)
{
    return connectAndExecCachedQuery(PreparedSqlQueryManager::SetCaseConflictRecordQuery,
        "INSERT OR REPLACE INTO caseconflicts (path, baseFileId, baseModtime, baseEtag, basePath) VALUES (?1, ?2, ?3, "
        "?4, ?5);",
        conflictValues(record));
}

ConflictRecord SyncJournalDb::caseConflictRecordWhere(Key key, const QByteArray &sql, const QString &value)
{
    ConflictRecord entry;
    QMutexLocker locker(&_mutex);
    if (!checkConnect()) {
        return entry;
    }
    const auto query = _queryManager.get(key, sql, _db);
    if (firstRow(query, {value})) {
        entry._path = query->baValue(0);
        readConflictBase(*query, 1, entry);
    }
    return entry;
}

ConflictRecord SyncJournalDb::caseConflictRecordByBasePath(const QString &baseNamePath)
{
    return caseConflictRecordWhere(PreparedSqlQueryManager::GetCaseConflictRecordByBasePathQuery,
        caseConflictQuery + "basePath=?1;", baseNamePath);
}

ConflictRecord SyncJournalDb::caseConflictRecordByPath(const QString &path)
{
    return caseConflictRecordWhere(
        PreparedSqlQueryManager::GetCaseConflictRecordByPathQuery, caseConflictQuery + "path=?1;", path);
}

bool SyncJournalDb::deleteCaseClashConflictByPathRecord(const QString &path)
{
    return connectAndExecCachedQuery(
        PreparedSqlQueryManager::DeleteCaseConflictRecordQuery, "DELETE FROM caseconflicts WHERE path=?1;", {path});
}

QByteArrayList SyncJournalDb::caseClashConflictRecordPaths()
{
    QMutexLocker locker(&_mutex);
    if (!checkConnect()) {
        return {};
    }
    const auto query = _queryManager.get(
        PreparedSqlQueryManager::GetCaseConflictRecordPathsQuery, "SELECT path FROM caseconflicts;", _db);
    if (!bindAndExec(query, {})) {
        return {};
    }
    return firstColumn(*query);
}

// Data fingerprint

QByteArray SyncJournalDb::dataFingerprint()
{
    QMutexLocker locker(&_mutex);
    if (!checkConnect()) {
        return {};
    }
    const auto query = _queryManager.get(
        PreparedSqlQueryManager::GetDataFingerprintQuery, "SELECT fingerprint FROM datafingerprint", _db);
    return firstRow(query, {}) ? query->baValue(0) : QByteArray();
}

bool SyncJournalDb::setDataFingerprint(const QByteArray &dataFingerprint)
{
    QMutexLocker locker(&_mutex);
    if (!checkConnect()) {
        return false;
    }
    const auto deleteQuery
        = _queryManager.get(PreparedSqlQueryManager::DeleteDataFingerprintQuery, "DELETE FROM datafingerprint;", _db);
    const auto insertQuery = _queryManager.get(PreparedSqlQueryManager::InsertDataFingerprintQuery,
        "INSERT INTO datafingerprint (fingerprint) VALUES (?1);", _db);
    for (const auto *query : {&deleteQuery, &insertQuery}) {
        if (!*query) {
            qCWarning(lcDb) << "database error:" << (*query)->error();
            return false;
        }
    }
    // One row: the new value replaces the old one, or the old one stays.
    return writeAtomically(
        "datafingerprint", [&] { return bindAndExec(deleteQuery, {}) && bindAndExec(insertQuery, {dataFingerprint}); });
}

// Selective sync

QStringList SyncJournalDb::getSelectiveSyncList(SelectiveSyncListType type, bool *ok)
{
    QIV_ASSERT(ok);
    bool unused = false;
    if (!ok) {
        ok = &unused;
    }
    *ok = false;
    QStringList result;

    QMutexLocker locker(&_mutex);
    if (!checkConnect()) {
        return result;
    }
    const auto query = _queryManager.get(
        PreparedSqlQueryManager::GetSelectiveSyncListQuery, "SELECT path FROM selectivesync WHERE type=?1", _db);
    *ok = bindAndExec(query, {int(type)})
        && forEachRow(*query, [&] { result.append(Utility::trailingSlashPath(query->stringValue(0))); });
    return result;
}

bool SyncJournalDb::setSelectiveSyncList(SelectiveSyncListType type, const QStringList &list)
{
    QMutexLocker locker(&_mutex);
    if (!checkConnect()) {
        return false;
    }

    startTransaction();

    // A partly written list would sync what the user excluded: the list is replaced as a whole.
    const bool written = writeAtomically("selectivesync", [&] {
        SqlQuery deleteQuery("DELETE FROM selectivesync WHERE type == ?1", _db);
        deleteQuery.bindValue(1, int(type));
        if (!deleteQuery.exec()) {
            qCWarning(lcDb) << "SQL error when deleting selective sync list" << list << deleteQuery.error();
            return false;
        }

        SqlQuery insertQuery("INSERT INTO selectivesync VALUES (?1, ?2)", _db);
        for (const auto &path : list) {
            insertQuery.reset_and_clear_bindings();
            insertQuery.bindValue(1, path);
            insertQuery.bindValue(2, int(type));
            if (!insertQuery.exec()) {
                qCWarning(lcDb) << "SQL error when inserting into selective sync" << int(type) << path
                                << insertQuery.error();
                return false;
            }
        }
        return true;
    });

    commitInternal(QStringLiteral("setSelectiveSyncList"));
    return written;
}

QStringList SyncJournalDb::changeSelectiveSyncList(SelectiveSyncListType type, const QString &path, bool add)
{
    const QString folder = Utility::trailingSlashPath(path);
    bool ok = false;
    const auto stored = getSelectiveSyncList(type, &ok);
    if (!ok) {
        // A list built from a failed read would replace the stored one with a partial list.
        qCWarning(lcDb) << "Could not read the selective sync list" << int(type) << "; not changing it";
        return {};
    }

    QSet<QString> entries(stored.cbegin(), stored.cend());
    if (add) {
        entries.insert(folder);
    } else {
        entries.remove(folder);
    }
    QStringList list(entries.cbegin(), entries.cend());
    std::sort(list.begin(), list.end());

    if (!setSelectiveSyncList(type, list)) {
        qCWarning(lcDb) << "Could not store the selective sync list" << int(type) << "; it stays as it was";
        return {};
    }
    qCInfo(lcSql) << (add ? "add" : "remove") << path << "into" << int(type) << list;
    return list;
}

QStringList SyncJournalDb::addSelectiveSyncLists(SelectiveSyncListType type, const QString &path)
{
    return changeSelectiveSyncList(type, path, true);
}

QStringList SyncJournalDb::removeSelectiveSyncLists(SelectiveSyncListType type, const QString &path)
{
    return changeSelectiveSyncList(type, path, false);
}

bool SyncJournalDb::findPathInSelectiveSyncList(const QStringList &list, const QString &path)
{
    if (list.size() == 1 && list.first() == QLatin1String("/")) {
        return true;
    }
    // The path itself and every folder above it, each looked up by bisection: an entry between an
    // excluded folder and the path (such as "A/B-x/" between "A/" and "A/B/C/") must not hide it.
    const QString folder = path + QLatin1Char('/');
    for (auto slash = folder.indexOf(QLatin1Char('/')); slash != -1;
         slash = folder.indexOf(QLatin1Char('/'), slash + 1)) {
        if (std::binary_search(list.cbegin(), list.cend(), folder.left(slash + 1))) {
            return true;
        }
    }
    return false;
}

// Discovery scheduling and bulk record operations

void SyncJournalDb::schedulePathForRemoteDiscovery(const QByteArray &path)
{
    QMutexLocker locker(&_mutex);
    if (!checkConnect()) {
        return;
    }
    const QByteArray folder = path.endsWith('/') ? path.chopped(1) : path;

    // The folder and every folder above it.
    SqlQuery query("UPDATE metadata SET md5='_invalid_' WHERE (?1 == path OR (?1 > (path||'/') AND ?1 < (path||'0'))) "
                   "AND type == 2;",
        _db);
    query.bindValue(1, folder);
    if (!query.exec()) {
        sqlFail(QStringLiteral("schedulePathForRemoteDiscovery path: %1").arg(QString::fromUtf8(path)), query);
    }

    // Keep the current sync from writing real etags over the invalid ones.
    _etagStorageFilter.append(folder + '/');
}

void SyncJournalDb::forceRemoteDiscoveryNextSync()
{
    QMutexLocker locker(&_mutex);
    if (!checkConnect()) {
        return;
    }
    forceRemoteDiscoveryNextSyncLocked();
}

void SyncJournalDb::avoidRenamesOnNextSync(const QByteArray &path)
{
    {
        QMutexLocker locker(&_mutex);
        if (!checkConnect()) {
            return;
        }
        SqlQuery query("UPDATE metadata SET fileid = '', inode = '0' WHERE (path == ?1 OR (path > (?1||'/') AND path < "
                       "(?1||'0')))",
            _db);
        query.bindValue(1, path);
        if (!query.exec()) {
            sqlFail(QStringLiteral("avoidRenamesOnNextSync path: %1").arg(QString::fromUtf8(path)), query);
        }
    }
    // Without file ids the items look new: make sure the next discovery lists them on the server.
    schedulePathForRemoteDiscovery(path);
}

void SyncJournalDb::clearFileTable()
{
    QMutexLocker locker(&_mutex);
    if (!checkConnect()) {
        return;
    }
    SqlQuery query(_db);
    query.prepare("DELETE FROM metadata;");
    if (!query.exec()) {
        qCWarning(lcDb) << "database error:" << query.error();
        sqlFail(QStringLiteral("clearFileTable"), query);
    }
}

void SyncJournalDb::markVirtualFileForDownloadRecursively(const QByteArray &path)
{
    QMutexLocker locker(&_mutex);
    if (!checkConnect()) {
        return;
    }

    const auto runWithPath = [&](SqlQuery &query, const QByteArray &sql, const QString &context) {
        query.prepare(sql);
        query.bindValue(1, path);
        if (!query.exec()) {
            qCWarning(lcDb) << "database error:" << query.error();
            sqlFail(context.arg(QString::fromUtf8(path)), query);
        }
    };
    SqlQuery query(_db);
    runWithPath(query,
        "UPDATE metadata SET type=5 WHERE ((path > (?1||'/') AND path < (?1||'0')) OR ?1 == '') AND type=4;",
        QStringLiteral("markVirtualFileForDownloadRecursively UPDATE metadata SET type=5 path: %1"));
    runWithPath(query,
        "UPDATE metadata SET md5='_invalid_' WHERE ((path > (?1||'/') AND path < (?1||'0')) OR ?1 == '' "
        "OR (?1 == path OR (?1 > (path||'/') AND ?1 < (path||'0')))) AND type == 2;",
        QStringLiteral("markVirtualFileForDownloadRecursively UPDATE metadata SET md5='_invalid_' path: %1"));
}

// Pin states

SyncJournalDb::PinStateInterface SyncJournalDb::internalPinStates()
{
    return PinStateInterface(this);
}

Optional<PinState> SyncJournalDb::PinStateInterface::queryPinState(
    Key key, const QByteArray &sql, const QByteArray &path, PinState noRow)
{
    QMutexLocker locker(&_journal->_mutex);
    if (!_journal->checkConnect()) {
        return {};
    }
    const auto query = _journal->_queryManager.get(key, sql, _journal->_db);
    if (!bindAndExec(query, {path})) {
        return {};
    }
    const auto next = query->next();
    if (!next.ok) {
        return {};
    }
    return next.hasData ? static_cast<PinState>(query->intValue(0)) : noRow;
}

Optional<PinState> SyncJournalDb::PinStateInterface::rawForPath(const QByteArray &path)
{
    return queryPinState(PreparedSqlQueryManager::GetRawPinStateQuery, "SELECT pinState FROM flags WHERE path == ?1;",
        path, PinState::Inherited);
}

Optional<PinState> SyncJournalDb::PinStateInterface::effectiveForPath(const QByteArray &path)
{
    // The deepest explicit state at or above the path, the root's row included.
    return queryPinState(PreparedSqlQueryManager::GetEffectivePinStateQuery,
        "SELECT pinState FROM flags WHERE ((?1 == path OR (?1 > (path||'/') AND ?1 < (path||'0'))) OR path == '') "
        "AND pinState is not null AND pinState != 0 ORDER BY length(path) DESC LIMIT 1;",
        path, PinState::AlwaysLocal);
}

Optional<PinState> SyncJournalDb::PinStateInterface::effectiveForPathRecursive(const QByteArray &path)
{
    const auto basePin = effectiveForPath(path);
    if (!basePin) {
        return {};
    }

    QMutexLocker locker(&_journal->_mutex);
    if (!_journal->checkConnect()) {
        return {};
    }
    const auto query = _journal->_queryManager.get(PreparedSqlQueryManager::GetSubtreePinStatesQuery,
        "SELECT DISTINCT pinState FROM flags WHERE ((path > (?1||'/') AND path < (?1||'0')) OR ?1 == '') "
        "AND pinState is not null and pinState != 0;",
        _journal->_db);
    // A different explicit state somewhere below: the subtree is mixed.
    bool mixed = false;
    const bool ok = bindAndExec(query, {path})
        && forEachRow(*query, [&] { mixed = mixed || static_cast<PinState>(query->intValue(0)) != *basePin; });
    if (!ok) {
        return {};
    }
    return mixed ? PinState::Inherited : *basePin;
}

bool SyncJournalDb::PinStateInterface::setForPath(const QByteArray &path, PinState state)
{
    return _journal->connectAndExecCachedQuery(PreparedSqlQueryManager::SetPinStateQuery,
        "INSERT OR REPLACE INTO flags(path, pinState) VALUES(?1, ?2);", {path, int(state)});
}

bool SyncJournalDb::PinStateInterface::wipeForPathAndBelow(const QByteArray &path)
{
    return _journal->connectAndExecCachedQuery(PreparedSqlQueryManager::WipePinStatesQuery,
        "DELETE FROM flags WHERE  ((path == ?1 OR (path > (?1||'/') AND path < (?1||'0'))) OR ?1 == '');", {path});
}

Optional<QList<QPair<QByteArray, PinState>>> SyncJournalDb::PinStateInterface::rawList()
{
    QMutexLocker locker(&_journal->_mutex);
    if (!_journal->checkConnect()) {
        return {};
    }
    SqlQuery query("SELECT path, pinState FROM flags;", _journal->_db);
    if (!query.exec()) {
        _journal->sqlFail(QStringLiteral("PinStateInterface::rawList"), query);
        return {};
    }
    QList<QPair<QByteArray, PinState>> result;
    if (!forEachRow(query, [&] { result.append({query.baValue(0), static_cast<PinState>(query.intValue(1))}); })) {
        return {};
    }
    return result;
}

bool SyncJournalDb::deleteStaleFlagsEntries()
{
    QMutexLocker locker(&_mutex);
    if (!checkConnect()) {
        return false;
    }
    return execOrFail("DELETE FROM flags WHERE path != '' AND path NOT IN (SELECT path from metadata);",
        QStringLiteral("deleteStaleFlagsEntries"));
}

// Locks on encrypted folders

bool SyncJournalDb::setE2EeLockedFolder(const QByteArray &folderId, const QByteArray &folderToken)
{
    return connectAndExecCachedQuery(PreparedSqlQueryManager::SetE2EeLockedFolderQuery,
        "INSERT OR REPLACE INTO e2EeLockedFolders (folderId, token) VALUES (?1, ?2);", {folderId, folderToken});
}

QByteArray SyncJournalDb::e2EeLockedFolder(const QByteArray &folderId)
{
    QMutexLocker locker(&_mutex);
    if (!checkConnect()) {
        return {};
    }
    const auto query = _queryManager.get(PreparedSqlQueryManager::GetE2EeLockedFolderQuery,
        "SELECT token FROM e2EeLockedFolders WHERE folderId=?1;", _db);
    return (bindAndExec(query, {folderId}) && query->next().hasData) ? query->baValue(0) : QByteArray();
}

QList<QPair<QByteArray, QByteArray>> SyncJournalDb::e2EeLockedFolders()
{
    QList<QPair<QByteArray, QByteArray>> folders;
    QMutexLocker locker(&_mutex);
    if (!checkConnect()) {
        return folders;
    }
    const auto query
        = _queryManager.get(PreparedSqlQueryManager::GetE2EeLockedFoldersQuery, "SELECT * FROM e2EeLockedFolders", _db);
    if (bindAndExec(query, {})) {
        // A failing step ends the list early.
        forEachRow(*query, [&] { folders.append({query->baValue(0), query->baValue(1)}); });
    }
    return folders;
}

bool SyncJournalDb::deleteE2EeLockedFolder(const QByteArray &folderId)
{
    return connectAndExecCachedQuery(PreparedSqlQueryManager::DeleteE2EeLockedFolderQuery,
        "DELETE FROM e2EeLockedFolders WHERE folderId=?1;", {folderId});
}

// What was accepted of encrypted folders' metadata

namespace {

/// The texts as a JSON array, sorted, so that equal sets give equal columns.
QByteArray jsonList(QStringList texts)
{
    texts.sort();
    return QJsonDocument(QJsonArray::fromStringList(texts)).toJson(QJsonDocument::Compact);
}

/// The texts of a JSON array column; false when the column is not one.
bool fromJsonList(const QByteArray &column, QStringList *texts)
{
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(column, &error);
    if (error.error != QJsonParseError::NoError || !document.isArray())
        return false;
    for (const QJsonValue &value : document.array())
        texts->append(value.toString());
    return true;
}

} // namespace

bool SyncJournalDb::setE2EeFolderTrust(const QByteArray &folderId, const EncryptedFolderTrust &trust)
{
    QStringList checksums;
    for (const QByteArray &checksum : trust.keyChecksums)
        checksums.append(QString::fromLatin1(checksum));
    return connectAndExecCachedQuery(PreparedSqlQueryManager::SetE2EeFolderTrustQuery,
        "INSERT OR REPLACE INTO e2EeFolderTrust (folderId, userIds, keyChecksums, counter, encryptionStatus) VALUES "
        "(?1, ?2, ?3, ?4, ?5);",
        {folderId, jsonList(QStringList(trust.userIds.cbegin(), trust.userIds.cend())), jsonList(checksums),
            QByteArray::number(trust.counter), static_cast<int>(trust.encryptionStatus)});
}

bool SyncJournalDb::getE2EeFolderTrust(const QByteArray &folderId, EncryptedFolderTrust *trust)
{
    *trust = {};
    QMutexLocker locker(&_mutex);
    if (!checkConnect()) {
        return false;
    }
    const auto query = _queryManager.get(PreparedSqlQueryManager::GetE2EeFolderTrustQuery,
        "SELECT userIds, keyChecksums, counter, encryptionStatus FROM e2EeFolderTrust WHERE folderId=?1;", _db);
    if (!bindAndExec(query, {folderId})) {
        return false;
    }
    const auto next = query->next();
    if (!next.ok) {
        return false;
    }
    if (!next.hasData) {
        return true;
    }
    QStringList userIds;
    QStringList checksums;
    bool counterRead = false;
    trust->counter = query->baValue(2).toULongLong(&counterRead);
    const int status = query->intValue(3);
    // A damaged row must not pass for a folder never seen: that would drop every check.
    if (!fromJsonList(query->baValue(0), &userIds) || !fromJsonList(query->baValue(1), &checksums) || !counterRead
        || status < 0
        || status > static_cast<int>(EncryptionStatusEnums::ItemEncryptionStatus::EncryptedMigratedV2_0)) {
        qCWarning(lcDb) << "Unreadable metadata record of the encrypted folder" << folderId;
        return false;
    }
    trust->userIds = QSet<QString>(userIds.cbegin(), userIds.cend());
    for (const QString &checksum : std::as_const(checksums))
        trust->keyChecksums.insert(checksum.toLatin1());
    trust->encryptionStatus = static_cast<EncryptionStatusEnums::ItemEncryptionStatus>(status);
    return true;
}

} // namespace Qiv
