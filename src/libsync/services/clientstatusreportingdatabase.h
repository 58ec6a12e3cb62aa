#pragma once

#include "result.h"
#include "services/clientstatusreportingcommon.h"

#include <QByteArray>
#include <QRecursiveMutex>
#include <QSqlDatabase>
#include <QString>
#include <QVector>

namespace Qiv {

class Account;

/// One account's store of client status events: the SQLite file ".userdata_<digest>.db" in the
/// configuration folder, the digest naming the user and the server without revealing them. It holds
/// one row per event kind and the keys "statusNamesHash" (the list of kinds the rows were written
/// with: a different list empties the rows when the store opens) and "lastClientStatusReportSentTime".
///
/// Every operation needs an initialised store; failures are logged with the database's error text
/// and change nothing. The connection is used only on the thread that opened the store.
class ClientStatusReportingDatabase
{
public:
    explicit ClientStatusReportingDatabase(const Account *account);
    ~ClientStatusReportingDatabase();
    ClientStatusReportingDatabase(const ClientStatusReportingDatabase &) = delete;
    ClientStatusReportingDatabase &operator=(const ClientStatusReportingDatabase &) = delete;

    [[nodiscard]] bool isInitialized() const;

    /// All rows, in the order the database returns them; empty on failure.
    [[nodiscard]] QVector<ClientStatusReportingRecord> getClientStatusReportingRecords() const;
    [[nodiscard]] Result<void, QString> deleteClientStatusReportingRecords() const;
    /// Adds one occurrence of the record's kind: a new row with count 1, or the existing row's
    /// count raised by one and its last occurrence moved (its status stays). "Invalid parameter"
    /// for a record that may not be written.
    [[nodiscard]] Result<void, QString> setClientStatusReportingRecord(const ClientStatusReportingRecord &record) const;

    /// Empty when the key is missing or the read fails.
    [[nodiscard]] QByteArray getStatusNamesHash() const;
    [[nodiscard]] Result<void, QString> setStatusNamesHash(const QByteArray &hash) const;

    /// Milliseconds since 1970-01-01 UTC; 0 when no report was accepted yet or the read fails.
    [[nodiscard]] quint64 getLastSentReportTimestamp() const;
    void setLastSentReportTimestamp(quint64 timestamp) const;

    /// The column names of the table; empty on failure.
    [[nodiscard]] QVector<QByteArray> getTableColumns(const QString &table) const;
    /// Adds the column unless the table has it, with an index "<table>_<column>" when wanted.
    [[nodiscard]] bool addColumn(
        const QString &tableName, const QString &columnName, const QString &dataType, bool withIndex) const;

    /// The digest of the event kinds' names and their number, 32 lowercase hexadecimal digits.
    [[nodiscard]] static QByteArray statusNamesHash();
    /// The file of the account's store.
    [[nodiscard]] static QString makeDbPath(const Account *account);

private:
    [[nodiscard]] bool updateStatusNamesHash() const;
    /// Fails when the query fails; a missing key is a null value.
    [[nodiscard]] Optional<QByteArray> readKey(const QString &key) const;
    [[nodiscard]] Result<void, QString> writeKey(const QString &key, const QVariant &value) const;

    QString _connectionName;
    QSqlDatabase _database;
    bool _isInitialized = false;
    mutable QRecursiveMutex _mutex;
};

} // namespace Qiv
