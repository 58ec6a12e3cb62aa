/*
 * Keeps the SQLite journal of one sync folder: it names, migrates, opens and closes the file,
 * groups writes into transactions and serves the key-value, fingerprint and encrypted-folder
 * tables. A typical table access takes _mutex, calls checkConnect(), gets a statement from
 * _queryManager and runs it through the bind and step helpers of SyncJournalDbDetail. _transaction
 * is 1 while a transaction runs and 0 otherwise, and commitTransaction() must come before
 * closeConnection() if pending work is to be kept. Failures of the cached statements used here are
 * logged and give false or a default value, while execOrFail() and countRows() go through
 * sqlFail(), which closes the connection.
 */
#include "syncjournaldb.h"

#include "filesystembase.h"
#include "sqliteresult.h"
#include "sqlquery.h"
#include "syncjournaldb_p.h"
#include "syncrootidentity.h"
#include "timings.h"
#include "utility.h"

#include <QCryptographicHash>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLockFile>
#include <QMutexLocker>
#include <QSet>
#include <sqlite3.h>

namespace Qiv {

// The QtInfoMsg threshold keeps the qCDebug lines below silent unless logging rules turn this
// category on.
Q_LOGGING_CATEGORY(lcDb, "corvyn.sync.database", QtInfoMsg)

using namespace SyncJournalDbDetail;
using Key = PreparedSqlQueryManager::Key;

namespace {

const char oldJournalName[] = ".tirvo_journal.db";

// Bob Jenkins' 64-bit hash (lookup8) with level 0. Its values are stored in every journal as the
// key of the file table, so it must never change.
void mix64(quint64 &a, quint64 &b, quint64 &c)
{
    // The subtractions wrap modulo 2^64, which unsigned arithmetic guarantees. Each step uses the
    // results of the one before, so neither the order nor the shift counts can be changed without
    // changing the stored keys.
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

// Puts the value together byte by byte, so the result depends neither on the host's byte order nor
// on the alignment of the pointer. The bytes 01 02 followed by six zeros give 0x0201. The caller
// must have eight readable bytes.
quint64 readLittleEndian64(const uchar *bytes)
{
    quint64 value = 0;
    for (int i = 7; i >= 0; --i) {
        value = (value << 8) | bytes[i];
    }
    return value;
}

const QByteArray &journalModeFromEnvironment()
{
    // The static is initialised once, so the environment is read and a bad value is warned about
    // at the first call; later changes of the variable have no effect on this process.
    static const QByteArray mode = sqliteModeFromEnvironment(
        "BRIVEL_SQLITE_JOURNAL_MODE", {"DELETE", "TRUNCATE", "PERSIST", "MEMORY", "WAL", "OFF"});
    return mode;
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

} // namespace

namespace SyncJournalDbDetail {

// SQLite counts parameters from 1 and the list counts from 0: values.at(0) goes to ?1,
// values.at(1) to ?2. The order of the list must therefore follow the numbers in the SQL text.
void bindValues(SqlQuery &query, const QVariantList &values)
{
    for (int i = 0; i < values.size(); ++i) {
        query.bindValue(i + 1, values.at(i));
    }
}

// Binds and runs in one step. A statement that could not be provided and one that failed to run
// end in the same warning and the same false, so callers need one check for both.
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

// An empty result and a failed step both give false, but the failed step alone is logged. After
// true, the query stands on its first row and its columns can be read.
bool stepToFirstRow(SqlQuery &query)
{
    const auto next = query.next();
    if (!next.ok) {
        qCWarning(lcDb) << "database error:" << query.error();
    }
    return next.hasData;
}

bool firstRow(const PreparedSqlQuery &query, const QVariantList &values)
{
    return bindAndExec(query, values) && stepToFirstRow(*query);
}

// Hands the path of a row to stale when keep does not contain it. The comparison is exact, so two
// spellings of a path that differ in case or Unicode form count as different paths.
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

// Returns how many statements ran, stopping at the first failure. A result below paths.size()
// means that the paths from that index on were not handled. A path without a row still counts,
// since a DELETE that matches nothing succeeds.
qsizetype deleteEach(SqlQuery &deleteQuery, const QStringList &paths)
{
    qsizetype deleted = 0;
    for (const auto &path : paths) {
        // One statement serves the whole loop, so it has to be reset before it takes the next
        // path: SQLite refuses to bind to a statement that has been stepped and not reset.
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

// Consumes blocks of 24 bytes, then folds the remaining 0 to 23 bytes and the length into the
// state and mixes a last time. For 30 bytes the loop runs once and leaves 6 bytes, which go into
// a. An empty path skips both loops and still gets the final mix.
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
    // The rest fills a with bytes 0 to 7, b with bytes 8 to 15 and c with bytes 16 to 22. The
    // offset for c is 15 and not 16, so byte 16 is shifted by 8 and byte 22 by 56, which leaves
    // the lowest byte to the length.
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

// Returns the spelling from the list and not the text of the variable: " wal " gives "WAL". An
// unset, blank or unknown value gives an empty array, which the caller takes as no choice made.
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

} // namespace SyncJournalDbDetail

// Construction, naming and migration

SyncJournalDb::SyncJournalDb(const QString &dbFilePath, QObject *parent)
    : QObject(parent)
    , _dbFile(dbFilePath)
    , _utcClock(Timings::current().utcClock)
    , _checkInterval(Timings::current().journalCheckInterval)
{
    // A valid mode from the environment wins over the choice made from the path. The constructor
    // opens no connection; it settles the mode and notes whether the file is already there.
    _journalMode = journalModeFromEnvironment();
    if (_journalMode.isEmpty()) {
        _journalMode = defaultJournalMode(_dbFile);
    }
    // Remembering that the file was there lets hasVanished() tell a journal that was removed from
    // one that was not created yet.
    _fileSeen = !_dbFile.isEmpty() && FileSystem::fileExists(_dbFile);
}

SyncJournalDb::~SyncJournalDb()
{
    // isOpen() releases the mutex before close() takes it again. close() commits a running
    // transaction, so destroying the object does not by itself discard pending writes.
    if (isOpen()) {
        close();
    }
}

QString SyncJournalDb::makeDbName(
    const QString &localPath, const QUrl &remoteUrl, const QString &remotePath, const QString &user)
{
    // The name is derived from these parts alone, so the same account and folder find their
    // journal again. A change to the format of this text, even to a separator, would lead to
    // another file name and leave the existing journal unused.
    const QString key = QStringLiteral("%1@%2:%3").arg(user, remoteUrl.toString(), remotePath);
    const QByteArray digest = QCryptographicHash::hash(key.toUtf8(), QCryptographicHash::Md5);
    // Six digest bytes give twelve hex digits, so the name has the form ".sync_" + 12 digits +
    // ".db", 21 characters in all.
    const QString journalName
        = QLatin1String(".sync_") + QString::fromLatin1(digest.left(6).toHex()) + QLatin1String(".db");

    // Probe that the folder takes the journal; the name stays the same either way. Never through a
    // link in the folder's place, which is not synced.
    const QString journalPath = QDir(localPath).filePath(journalName);
    // The probe runs when no file has the name yet. Without that condition the removal after the
    // probe would delete an existing journal.
    if (SyncRootIdentity::read(localPath, QString()).kind() != SyncRootIdentity::Link
        && !FileSystem::fileExists(journalPath)) {
        QFile probe(journalPath);
        // Opening for reading and writing creates the file, which shows that the folder accepts
        // it. It is closed before the removal because Windows does not normally delete a file that
        // is still open.
        if (probe.open(QIODevice::ReadWrite)) {
            probe.close();
            FileSystem::remove(journalPath);
        } else {
            qCWarning(lcDb) << "Could not find a writable database path" << probe.fileName() << probe.errorString();
        }
    }
    return journalName;
}

QString SyncJournalDb::runLockFilePath(const QString &localPath)
{
    // The name is simply appended, so localPath must end with a slash.
    return localPath + QLatin1String(".sync_folder.db.lock");
}

bool SyncJournalDb::takeRunLock(QLockFile &lock)
{
    // Only a program that still runs holds the lock, however old it is.
    lock.setStaleLockTime(0);
    // tryLock() without a timeout does not wait: a lock held elsewhere is reported at once.
    if (lock.tryLock())
        return true;
    // False means that another holder has the lock. Other errors, such as a folder that takes no
    // new file, are logged below and give true, so the run goes on without a lock.
    if (lock.error() == QLockFile::LockFailedError)
        return false;
    qCWarning(lcDb) << "Could not create the lock file" << lock.fileName();
    return true;
}

// Moves the journal from its old name to journalPath. It works on the files themselves, so neither
// journal may be open meanwhile. True also covers the usual case that there is no old journal;
// false means that a removal or a rename failed. localPath must end with a slash, as the old name
// is appended to it.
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
    // The removals come first so that the new name is completely free before a file is moved
    // there. A failure at this stage leaves the old journal untouched under its old name.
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
    // Asks the file system at each call and needs no open connection, so a journal deleted from
    // outside is noticed.
    return !_dbFile.isEmpty() && FileSystem::fileExists(_dbFile);
}

bool SyncJournalDb::hasVanished()
{
    QMutexLocker locker(&_mutex);
    return _fileSeen && !FileSystem::fileExists(_dbFile);
}

bool SyncJournalDb::isBusy()
{
    QMutexLocker locker(&_mutex);
    return _busy;
}

bool SyncJournalDb::open()
{
    QMutexLocker locker(&_mutex);
    return checkConnect();
}

bool SyncJournalDb::isOpen()
{
    QMutexLocker locker(&_mutex);
    // Reports the state of the connection without changing it, whereas open() tries to connect.
    return _db.isOpen();
}

void SyncJournalDb::close()
{
    QMutexLocker locker(&_mutex);
    qCInfo(lcDb) << "Closing DB" << _dbFile;
    // The commit must precede closeConnection(), which resets _transaction and drops upload infos
    // that were not written yet.
    commitTransaction();
    closeConnection();
    // The filter is cleared here and not in closeConnection(), so it survives when sqlFail()
    // closes the connection after an error.
    _etagStorageFilter.clear();
    _metadataTableIsEmpty = false;
}

// Ends the connection together with the state that belongs to it. It commits nothing itself, so
// the callers here, close() and sqlFail(), call commitTransaction() first. The reset of
// user_version has to come before _db.close(), since it is written through the connection.
void SyncJournalDb::closeConnection()
{
    if (_db.isOpen() && _db.damageSeen()) {
        // The next open checks the file whichever object makes it: the record of the last passed
        // check goes (this object's next open checks it in any case).
        qCWarning(lcDb) << "The database was found damaged, its next open checks it:" << _dbFile;
        _checkAtNextOpen = true;
        SqlQuery("PRAGMA user_version = 0;", _db).exec();
    }
    _db.close();
    _transaction = 0;
    _unwrittenUploadInfos.clear();
    _checksumTypeNames.clear();
    forgetKeptAnswers();
    _filePresence.disarm();
    _logWriteBack.release();
}

// Drops what is held in memory about the contents of the journal. The file may have changed by the
// time it is opened again, so these answers must then be fetched anew.
void SyncJournalDb::forgetKeptAnswers()
{
    _fileStatusRecords.clear();
    _encryptedAncestorAnswers.clear();
    _uploadInfoPaths.reset();
    _conflictPaths.reset();
    _errorBlacklistEmpty.reset();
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
    // Transactions are not nested: a second start joins the running one, and the next commit ends
    // it for both.
    if (_transaction != 0) {
        qCDebug(lcDb) << "Database Transaction is running, not starting another one!";
        return;
    }
    // When the start fails, _transaction stays 0 and SQLite commits later statements one by one.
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
    // The upload infos held back in memory are written before the commit so that they become part
    // of the same transaction.
    writeUnwrittenUploadInfos();
    // After a failed commit _transaction stays 1, so a later commit tries again instead of
    // reporting that there is nothing to commit.
    if (!_db.commit()) {
        qCWarning(lcDb) << "ERROR committing to the database:" << _db.error();
        return;
    }
    _transaction = 0;
    if (_journalMode.compare("wal", Qt::CaseInsensitive) == 0) {
        _logWriteBack.committed(_dbFile);
    }
}

// Takes no lock itself; commit() and commitIfNeededAndStartNewTransaction() hold _mutex around it.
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

// A transaction is wanted afterwards in both cases: a running one is committed and replaced,
// otherwise a first one is started.
void SyncJournalDb::commitIfNeededAndStartNewTransaction(const QString &context)
{
    QMutexLocker locker(&_mutex);
    if (_transaction == 1) {
        commitInternal(context, true);
    } else {
        startTransaction();
    }
}

// The common end of a failed statement. Work done before the failure is committed, then the
// connection is closed, so callers must not go on using their statements. The result is false
// throughout, which allows the form "return query.exec() || sqlFail(context, query)".
bool SyncJournalDb::sqlFail(const QString &log, const SqlQuery &query)
{
    commitTransaction();
    qCWarning(lcDb) << "SQL Error" << log << query.error();
    closeConnection();
    // The failure may be damage that the last check did not see.
    _checkAtNextOpen = true;
    // Another program holding the database is no fault of this one.
    if (SqliteResult::isBusyOrLocked(query.errorId()))
        _busy = true;
    else
        QIV_ASSERT(false);
    return false;
}

// For statements used too rarely to be cached. Values are bound only when the statement was
// prepared; the error is reported in one place, after exec(). The caller holds _mutex and has
// connected, as keyValueStoreDeleteWithPrefix() does.
bool SyncJournalDb::execOrFail(const QByteArray &sql, const QString &context, const QVariantList &values)
{
    SqlQuery query(_db);
    if (query.prepare(sql) == SQLITE_OK) {
        bindValues(query, values);
    }
    return query.exec() || sqlFail(context, query);
}

// The SQL must deliver the number in its first column. 0 also stands for a missing connection or a
// failed query, so it does not prove that there are no rows.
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

// Key-value store

bool SyncJournalDb::keyValueStoreSet(const QString &key, QVariant value)
{
    return connectAndExecCachedQuery(PreparedSqlQueryManager::SetKeyValueStoreQuery,
        "INSERT OR REPLACE INTO key_value_store (key, value) VALUES(?1, ?2);", {key, value});
}

// defaultValue answers for a key that is not stored as well as for a missing connection or a
// failed statement. A caller that has to tell these apart needs a default that is not stored as a
// value.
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
    if (!query->exec()) {
        qCWarning(lcDb) << "database error:" << query->error();
        return defaultValue;
    }
    const auto next = query->next();
    if (!next.ok)
        qCWarning(lcDb) << "database error:" << query->error();
    // A key that was never set is no error: every new journal lacks them all.
    return next.hasData ? query->int64Value(0) : defaultValue;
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
    // Deleting a key that does not exist is a success too, as the statement runs and affects no
    // row.
    return true;
}

// The prefix is compared exactly: for "a_" the key "a_1" goes and "ab1" stays, which LIKE 'a_%'
// would have matched as well. An empty prefix matches every text key, because substr() with length
// 0 gives the empty text.
bool SyncJournalDb::keyValueStoreDeleteWithPrefix(const QString &prefix)
{
    QMutexLocker locker(&_mutex);
    if (!checkConnect()) {
        return false;
    }
    // Not LIKE: its wildcards and its case-blind ASCII would match keys outside the prefix.
    return execOrFail("DELETE FROM key_value_store WHERE substr(key, 1, length(?1)) = ?1;",
        QStringLiteral("keyValueStoreDeleteWithPrefix"), {prefix});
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
    // An empty result means that no fingerprint is stored or that it could not be read; the log
    // tells which.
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
    // Both statements are checked before the first one runs, so a missing INSERT is found while
    // the old fingerprint is still in place.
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
    // An empty token stands both for a folder without a recorded lock and for a failed read.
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
    // SELECT * delivers the columns in table order and the pairs are built from positions 0 and 1.
    // A new column in this table must come after the folder id and the token.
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
    // Appends to texts without clearing it, so callers pass an empty list.
    for (const QJsonValue &value : document.array())
        texts->append(value.toString());
    return true;
}

} // namespace

// Writes the record that getE2EeFolderTrust() reads, and the two formats must change together. The
// users become an object such as {"user1":"ab12","user2":""}, the checksums a sorted array. The
// counter is stored as decimal text, because an unsigned 64-bit value can exceed SQLite's signed
// integers.
bool SyncJournalDb::setE2EeFolderTrust(const QByteArray &folderId, const EncryptedFolderTrust &trust)
{
    QStringList checksums;
    for (const QByteArray &checksum : trust.keyChecksums)
        checksums.append(QString::fromLatin1(checksum));
    // Each user id with the fingerprint of its certificate (empty when none was kept).
    QJsonObject users;
    for (const QString &userId : trust.userIds)
        users.insert(userId, QString::fromLatin1(trust.certificateFingerprints.value(userId)));
    return connectAndExecCachedQuery(PreparedSqlQueryManager::SetE2EeFolderTrustQuery,
        "INSERT OR REPLACE INTO e2EeFolderTrust (folderId, userIds, keyChecksums, counter, encryptionStatus) VALUES "
        "(?1, ?2, ?3, ?4, ?5);",
        {folderId, QJsonDocument(users).toJson(QJsonDocument::Compact), jsonList(checksums),
            QByteArray::number(trust.counter), static_cast<int>(trust.encryptionStatus)});
}

// The return value and the content answer different questions. True with an empty trust means that
// no record exists for the folder; false means that the record could not be read and nothing is
// known. After false, trust may be partly filled and must not be used.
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
    // The conversion reports its success separately, since 0 alone could be a stored counter or an
    // unreadable text.
    trust->counter = query->baValue(2).toULongLong(&counterRead);
    const int status = query->intValue(3);
    // The users with their certificates' fingerprints; journals of earlier versions hold a list of
    // ids only.
    const QJsonDocument users = QJsonDocument::fromJson(query->baValue(0));
    // An object is the present form, such as {"user1":"ab12"}; an array such as ["user1"] is the
    // earlier one, and its ids are appended by fromJsonList(). For an array, object() below is
    // empty, so the loop adds nothing and no fingerprints are known.
    const bool usersRead = users.isObject() || fromJsonList(query->baValue(0), &userIds);
    const QJsonObject userObject = users.object();
    for (auto it = userObject.constBegin(); it != userObject.constEnd(); ++it) {
        userIds.append(it.key());
        // An empty text was written for a user without a kept certificate. Leaving it out restores
        // the same state as before saving: the user is listed, the fingerprint is absent.
        if (!it.value().toString().isEmpty())
            trust->certificateFingerprints.insert(it.key(), it.value().toString().toLatin1());
    }
    // A damaged row must not pass for a folder never seen: that would drop every check.
    if (!usersRead || !fromJsonList(query->baValue(1), &checksums) || !counterRead || status < 0
        || status > static_cast<int>(EncryptionStatusEnums::ItemEncryptionStatus::EncryptedMigratedV2_0)) {
        qCWarning(lcDb) << "Unreadable metadata record of the encrypted folder" << folderId;
        return false;
    }
    // The sets and the status are filled in after the whole row has passed the checks above.
    trust->userIds = QSet<QString>(userIds.cbegin(), userIds.cend());
    for (const QString &checksum : std::as_const(checksums))
        trust->keyChecksums.insert(checksum.toLatin1());
    // The column holds the numbers of ItemEncryptionStatus, not those of
    // JournalDbEncryptionStatus: EncryptedMigratedV1_2 is 2 here and 3 there. The range check
    // above makes the cast valid, and it has to follow when the enum gets a higher value.
    trust->encryptionStatus = static_cast<EncryptionStatusEnums::ItemEncryptionStatus>(status);
    return true;
}

} // namespace Qiv

#include "moc_syncjournaldb.cpp"
