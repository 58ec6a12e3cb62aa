/*
 * Hands out one cached statement per key, prepared on demand and reset when its handle is
 * destroyed.
 */
#include "preparedsqlquerymanager.h"

#include "asserts.h"
#include "sqldatabase.h"

#include <sqlite3.h>

namespace Qiv {

PreparedSqlQuery::PreparedSqlQuery(SqlQuery *query, bool ok)
    : _query(query)
    , _ok(ok)
{
}

// Handles of one key share its statement, so the end of either resets it for both.
PreparedSqlQuery::~PreparedSqlQuery()
{
    _query->reset_and_clear_bindings();
}

PreparedSqlQuery PreparedSqlQueryManager::get(Key key, const QByteArray &sql, SqlDatabase &db)
{
    auto &query = _queries[key];
    QIV_ENFORCE(!query._sqldb || &db == query._sqldb);
    if (!query._stmt) {
        query._sqldb = &db;
        return {&query, query.prepare(sql) == SQLITE_OK};
    }
    // While the slot holds a statement, sql is ignored.
    return {&query, true};
}

PreparedSqlQuery PreparedSqlQueryManager::get(Key key)
{
    auto &query = _queries[key];
    QIV_ENFORCE(query._stmt);
    return {&query, true};
}

} // namespace Qiv
