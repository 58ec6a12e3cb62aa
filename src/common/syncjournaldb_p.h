#pragma once

// The statement helpers that the sync journal's source files share; not part of its interface.

#include "preparedsqlquerymanager.h"
#include "sqlquery.h"
#include "syncjournaldb.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QVariantList>
#include <functional>
#include <initializer_list>
#include <optional>
#include <type_traits>

namespace Qiv::SyncJournalDbDetail {

void bindValues(SqlQuery &query, const QVariantList &values);

// Binds the values to the parameters 1, 2, ... in their order, each of its own type.
template<typename... Values>
void bindInOrder(SqlQuery &query, const Values &...values)
{
    int position = 0;
    (query.bindValue(++position, values), ...);
}

// The index of the records that use any column beyond those every record uses (encryption,
// locks, shares, live photos), by their folder: a folder's read takes the usual columns of all its
// records and the whole row of these few only. NULL, 0 and the empty text are each column's
// default; anything else, of whatever type, makes a record unusual.
inline constexpr char unusualRecordsIndex[]
    = "CREATE INDEX metadata_unusual ON metadata(parent_hash(path)) WHERE e2eMangledName <> '' OR "
      "isE2eEncrypted <> 0 OR lock <> 0 OR lockOwnerDisplayName <> '' OR lockOwnerId <> '' OR lockType <> 0 OR "
      "lockOwnerEditor <> '' OR lockTime <> 0 OR lockTimeout <> 0 OR lockToken <> '' OR isShared <> 0 OR "
      "sharedByMe <> 0 OR isLivePhoto <> 0 OR livePhotoFile <> ''";

// The message that writing the record logs.
QString fileRecordWriteMessage(const SyncJournalFileRecord &record);

// A cached statement made ready for its rows: prepared, bound to values and executed.
bool bindAndExec(const PreparedSqlQuery &query, const QVariantList &values);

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

// Column 0 of every row of sql as read by read, as a set; nothing when a statement fails.
template<typename Read>
auto firstColumnSet(SqlDatabase &db, const QByteArray &sql, Read &&read)
    -> std::optional<QSet<std::invoke_result_t<Read, SqlQuery &>>>
{
    SqlQuery query(sql, db);
    QSet<std::invoke_result_t<Read, SqlQuery &>> values;
    if (!query.exec() || !forEachRow(query, [&] { values.insert(read(query)); }))
        return std::nullopt;
    return values;
}

// As bindAndExec, each value bound with its own type rather than through a QVariant: for the
// statements run for every file synchronised.
template<typename... Values>
bool bindInOrderAndExec(const PreparedSqlQuery &query, const Values &...values)
{
    if (query) {
        bindInOrder(*query, values...);
        if (query->exec()) {
            return true;
        }
    }
    qCWarning(lcDb) << "database error:" << query->error();
    return false;
}

// Steps an executed query to its first row; false when there is none or on failure (logged).
bool stepToFirstRow(SqlQuery &query);

// Executes a cached lookup and steps to its first row; false when there is none or on failure.
bool firstRow(const PreparedSqlQuery &query, const QVariantList &values);

// Calls stale with the path (column pathColumn) of each row whose path is not in keep, compared
// exactly; a failing step ends the listing.
void forEachStaleRow(
    SqlQuery &query, int pathColumn, const QSet<QString> &keep, const std::function<void(const QString &)> &stale);

// Runs a prepared "DELETE ... WHERE path=?1" for each path in turn, stopping at the first failure;
// returns how many deletions ran.
qsizetype deleteEach(SqlQuery &deleteQuery, const QStringList &paths);

// The hash of a path that keys the file table (and its parent_hash SQL function).
quint64 pathHash(QByteArrayView bytes);

// A mode from the environment reaches a PRAGMA only when it is one of the names SQLite defines
// for that pragma; anything else is ignored with a warning.
QByteArray sqliteModeFromEnvironment(const char *variable, std::initializer_list<const char *> modes);

} // namespace Qiv::SyncJournalDbDetail
