/*
 * Keeps the event counters of one account in an SQLite file, next to a small key/value table. The
 * constructor opens the file, creates both tables and then compares a hash of the current event
 * kinds with the stored one; the counters are deleted when they differ. Only after all of these
 * steps does isInitialized() return true. Later calls add occurrences, read or delete the counters
 * and keep the time of the last report, which goes through readKey() and writeKey() like the hash.
 */
#include "services/clientstatusreportingdatabase.h"

#include "account/account.h"
#include "config/configfile.h"

#include <QAtomicInteger>
#include <QCryptographicHash>
#include <QLoggingCategory>
#include <QMutexLocker>
#include <QSqlError>
#include <QSqlQuery>
#include <QSqlRecord>

namespace Qiv {

Q_LOGGING_CATEGORY(lcClientStatusReportingDatabase, "corvyn.sync.clientstatusreportingdatabase", QtInfoMsg)

namespace {
// Keys of rows in the keyvalue table. Under another hash key the stored hash would no longer be
// found, and the counters would be deleted at the next opening.
const QString statusNamesHashKey = QStringLiteral("statusNamesHash");
const QString lastSentReportTimestampKey = QStringLiteral("lastClientStatusReportSentTime");

QString nextConnectionName()
{
    // Qt replaces an existing connection when addDatabase() gets its name again, so every store
    // needs its own. The atomic counter gives different numbers even to stores created on
    // different threads at once.
    static QAtomicInteger<quint64> counter;
    return QStringLiteral("clientstatusreporting-%1").arg(counter.fetchAndAddRelaxed(1));
}
} // namespace

ClientStatusReportingDatabase::ClientStatusReportingDatabase(const Account *account)
    : _connectionName(nextConnectionName())
{
    const QString dbPath = makeDbPath(account);
    _database = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), _connectionName);
    _database.setDatabaseName(dbPath);
    if (!_database.open()) {
        qCWarning(lcClientStatusReportingDatabase)
            << "Could not setup client reporting, database connection error." << _database.lastError().text();
        return;
    }

    QSqlQuery query(_database);
    if (!query.exec(QStringLiteral("CREATE TABLE IF NOT EXISTS clientstatusreporting("
                                   "name VARCHAR(4096) PRIMARY KEY,"
                                   "status INTEGER(8),"
                                   "count INTEGER,"
                                   "lastOccurrence INTEGER(8))"))) {
        qCWarning(lcClientStatusReportingDatabase)
            << "Could not setup client clientstatusreporting table:" << query.lastError().text();
        return;
    }
    if (!query.exec(QStringLiteral("CREATE TABLE IF NOT EXISTS keyvalue("
                                   "key VARCHAR(4096),"
                                   "value VARCHAR(4096),"
                                   "PRIMARY KEY(key))"))) {
        qCWarning(lcClientStatusReportingDatabase)
            << "Could not setup client keyvalue table:" << query.lastError().text();
        return;
    }
    // Comes last because it reads the keyvalue table and may delete from the event table: both
    // must exist.
    _isInitialized = updateStatusNamesHash();
}

ClientStatusReportingDatabase::~ClientStatusReportingDatabase()
{
    if (_database.isOpen())
        _database.close();
    // removeDatabase() expects that no QSqlDatabase object still refers to the connection; the
    // member has to let go of it first.
    _database = QSqlDatabase();
    QSqlDatabase::removeDatabase(_connectionName);
}

bool ClientStatusReportingDatabase::isInitialized() const
{
    return _isInitialized;
}

// The file name depends on the user and the server address, so a change of either leads to another
// file with its own counters. The first 6 bytes of the digest give 12 hex digits, as in
// ".userdata_" + 12 digits + ".db". No separator is inserted, so configPath() has to end with one.
QString ClientStatusReportingDatabase::makeDbPath(const Account *account)
{
    const QString userAtServer = QStringLiteral("%1@%2").arg(account->davUser(), account->url().toString());
    const QByteArray digest = QCryptographicHash::hash(userAtServer.toUtf8(), QCryptographicHash::Md5);
    return ConfigFile().configPath()
        + QStringLiteral(".userdata_%1.db").arg(QString::fromLatin1(digest.left(6).toHex()));
}

// Joins the texts of the kinds in enum order and appends their number, so the input ends in
// "UploadResult.VIRUS_DETECTED7". Renaming, adding, removing or reordering kinds therefore changes
// the 32 hex digits of the result.
QByteArray ClientStatusReportingDatabase::statusNamesHash()
{
    QByteArray names;
    for (int status = 0; status < static_cast<int>(ClientStatusReportingStatus::Count); ++status)
        names += clientStatusstatusStringFromNumber(static_cast<ClientStatusReportingStatus>(status));
    names += QByteArray::number(static_cast<int>(ClientStatusReportingStatus::Count));
    return QCryptographicHash::hash(names, QCryptographicHash::Md5).toHex();
}

// Returns true when the stored counters belong to the current kinds or were cleared for them. A
// hash that is missing or cannot be read comes back empty and counts as different.
bool ClientStatusReportingDatabase::updateStatusNamesHash() const
{
    const QByteArray hash = statusNamesHash();
    if (getStatusNamesHash() == hash)
        return true;
    // A new file, or one written with other kinds: its counters mean nothing to this program.
    if (!deleteClientStatusReportingRecords())
        return false;
    // Written only after the deletion succeeded: if the deletion fails, the old hash stays and the
    // next opening tries again.
    return bool(setStatusNamesHash(hash));
}

// Reads all counters under the lock. An empty result means either that there are none or that the
// query failed; only the log tells the two apart.
QVector<ClientStatusReportingRecord> ClientStatusReportingDatabase::getClientStatusReportingRecords() const
{
    QMutexLocker locker(&_mutex);
    QVector<ClientStatusReportingRecord> records;
    QSqlQuery query(_database);
    if (!query.prepare(QStringLiteral("SELECT * FROM clientstatusreporting")) || !query.exec()) {
        qCWarning(lcClientStatusReportingDatabase)
            << "Could not get records from clientstatusreporting:" << query.lastError().text();
        return {};
    }
    while (query.next()) {
        ClientStatusReportingRecord record;
        // Values are fetched by column name, so the SELECT * does not depend on the order of the
        // columns.
        record._name = query.value(QStringLiteral("name")).toByteArray();
        record._status = query.value(QStringLiteral("status")).toInt();
        record._count = query.value(QStringLiteral("count")).toULongLong();
        record._lastOccurrence = query.value(QStringLiteral("lastOccurrence")).toULongLong();
        records.append(record);
    }
    return records;
}

Result<void, QString> ClientStatusReportingDatabase::deleteClientStatusReportingRecords() const
{
    QSqlQuery query(_database);
    if (!query.exec(QStringLiteral("DELETE FROM clientstatusreporting"))) {
        const QString error = query.lastError().text();
        qCWarning(lcClientStatusReportingDatabase) << "Could not delete records from clientstatusreporting:" << error;
        return error;
    }
    return {};
}

// Counts one occurrence, whatever record._count holds. Invalid records are refused before the lock
// is taken, and the caller gets the error text of a failed statement.
Result<void, QString> ClientStatusReportingDatabase::setClientStatusReportingRecord(
    const ClientStatusReportingRecord &record) const
{
    if (!record.isValid()) {
        qCWarning(lcClientStatusReportingDatabase) << "Failed to set ClientStatusReportingRecord";
        return QStringLiteral("Invalid parameter");
    }
    QMutexLocker locker(&_mutex);
    QSqlQuery query(_database);
    // The primary key on name decides between insert and update. A first
    // "DownloadError.SERVER_ERROR" at time 1000 inserts count 1; a second at 2000 hits the
    // conflict and leaves count 2 and lastOccurrence 2000. The stored status stays as first
    // inserted.
    const bool prepared = query.prepare(
        QStringLiteral("INSERT INTO clientstatusreporting (name, status, count, lastOccurrence) "
                       "VALUES(:name, :status, :count, :lastOccurrence) "
                       "ON CONFLICT(name) DO UPDATE SET count = count + 1, lastOccurrence = excluded.lastOccurrence"));
    if (prepared) {
        query.bindValue(QStringLiteral(":name"), record._name);
        query.bindValue(QStringLiteral(":status"), record._status);
        query.bindValue(QStringLiteral(":count"), 1);
        query.bindValue(QStringLiteral(":lastOccurrence"), record._lastOccurrence);
    }
    // When prepare() failed, exec() is skipped and lastError() still describes the failed
    // preparation.
    if (!prepared || !query.exec()) {
        const QString error = query.lastError().text();
        qCWarning(lcClientStatusReportingDatabase) << "Could not report client status:" << error;
        return error;
    }
    return {};
}

// Has three outcomes: an empty Optional if the query failed, a null QByteArray if the key has no
// row, else the value. It takes the lock itself, as writeKey() does, so the methods built on the
// two do not.
Optional<QByteArray> ClientStatusReportingDatabase::readKey(const QString &key) const
{
    QMutexLocker locker(&_mutex);
    QSqlQuery query(_database);
    if (!query.prepare(QStringLiteral("SELECT value FROM keyvalue WHERE key = :key")))
        return {};
    query.bindValue(QStringLiteral(":key"), key);
    if (!query.exec())
        return {};
    // A missing key reads as a null value.
    return query.next() ? query.value(QStringLiteral("value")).toByteArray() : QByteArray();
}

Result<void, QString> ClientStatusReportingDatabase::writeKey(const QString &key, const QVariant &value) const
{
    QMutexLocker locker(&_mutex);
    QSqlQuery query(_database);
    // The key is the primary key, so a second write replaces the row and each key keeps one value.
    if (!query.prepare(QStringLiteral("INSERT OR REPLACE INTO keyvalue (key, value) VALUES(:key, :value)")))
        return query.lastError().text();
    query.bindValue(QStringLiteral(":key"), key);
    query.bindValue(QStringLiteral(":value"), value);
    if (!query.exec())
        return query.lastError().text();
    return {};
}

// Folds a failed query and a missing key into an empty hash, which updateStatusNamesHash() treats
// as a mismatch. The warning therefore also appears for a newly created file.
QByteArray ClientStatusReportingDatabase::getStatusNamesHash() const
{
    const auto read = readKey(statusNamesHashKey);
    const QByteArray hash = read ? *read : QByteArray();
    if (hash.isEmpty())
        qCWarning(lcClientStatusReportingDatabase)
            << "Could not read the status names hash; it is missing or the query failed";
    return hash;
}

Result<void, QString> ClientStatusReportingDatabase::setStatusNamesHash(const QByteArray &hash) const
{
    const auto written = writeKey(statusNamesHashKey, hash);
    if (!written)
        qCWarning(lcClientStatusReportingDatabase) << "Could not set status names hash." << written.error();
    return written;
}

// Returns 0 both when nothing was sent yet and when the read failed; the log messages differ.
quint64 ClientStatusReportingDatabase::getLastSentReportTimestamp() const
{
    const auto value = readKey(lastSentReportTimestampKey);
    if (!value) {
        qCDebug(lcClientStatusReportingDatabase) << "Could not read last timestamp for client status report.";
        return 0;
    }
    if (value->isEmpty()) {
        qCDebug(lcClientStatusReportingDatabase) << "No timestamp found for client status report. It was not sent yet.";
        return 0;
    }
    // The value column has text affinity in SQLite: a timestamp of 5000 is stored as "5000" and
    // parsed back into a number here.
    return value->toULongLong();
}

// A failed write is only logged, and the timestamp stored before stays in place.
void ClientStatusReportingDatabase::setLastSentReportTimestamp(quint64 timestamp) const
{
    if (!writeKey(lastSentReportTimestampKey, timestamp))
        qCWarning(lcClientStatusReportingDatabase)
            << "Could not set last sent report timestamp from keyvalue table. No such record:"
            << lastSentReportTimestampKey;
}

QVector<QByteArray> ClientStatusReportingDatabase::getTableColumns(const QString &table) const
{
    QVector<QByteArray> columns;
    QSqlQuery query(_database);
    // Table names cannot be bound: only names of the store's own tables reach here.
    if (!query.exec(QStringLiteral("PRAGMA table_info('%1');").arg(table))) {
        qCWarning(lcClientStatusReportingDatabase) << "Could get table columns" << query.lastError().text();
        return {};
    }
    // Each row of table_info describes one column of the table, with its name at index 1 after the
    // column number. A table that does not exist gives no rows and so an empty list.
    while (query.next())
        columns.append(query.value(1).toByteArray());
    return columns;
}

// Adds the column unless the table already has it, so repeated calls do no harm. The three strings
// are put into the SQL text as they are, because identifiers cannot be bound: pass fixed names.
// withIndex has an effect only when this call adds the column.
bool ClientStatusReportingDatabase::addColumn(
    const QString &tableName, const QString &columnName, const QString &dataType, bool withIndex) const
{
    const auto columns = getTableColumns(tableName);
    if (std::any_of(columns.cbegin(), columns.cend(),
            [&columnName](const QByteArray &column) { return column == columnName.toLatin1(); }))
        return true;
    QSqlQuery query(_database);
    if (!query.exec(QStringLiteral("ALTER TABLE %1 ADD COLUMN %2 %3;").arg(tableName, columnName, dataType))) {
        qCWarning(lcClientStatusReportingDatabase)
            << QStringLiteral("Failed to update table %1 structure: add %2 column").arg(tableName, columnName)
            << query.lastError().text();
        return false;
    }
    // The index is named after table and column: column "kind" of table "keyvalue" would get
    // "keyvalue_kind". If this fails, the method returns false although the column has been added.
    if (withIndex && !query.exec(QStringLiteral("CREATE INDEX %1_%2 ON %1(%2);").arg(tableName, columnName))) {
        qCWarning(lcClientStatusReportingDatabase)
            << QStringLiteral("Failed to update table %1 structure: create index %2 column").arg(tableName, columnName)
            << query.lastError().text();
        return false;
    }
    return true;
}

} // namespace Qiv
