#include "sqlquery.h"

#include "asserts.h"
#include "sqldatabase.h"
#include "sqliteresult.h"

#include <QDateTime>
#include <QTime>
#include <sqlite3.h>

namespace Qiv {

using SqliteResult::isBusyOrLocked;
using SqliteResult::isError;

SqlQuery::SqlQuery(SqlDatabase &db)
    : _sqldb(&db)
{
}

SqlQuery::SqlQuery(const QByteArray &sql, SqlDatabase &db)
    : _sqldb(&db)
{
    prepare(sql);
}

SqlQuery::~SqlQuery()
{
    finish();
}

void SqlQuery::storeResult(int result)
{
    _errId = result;
    if (_sqldb && SqliteResult::isDamage(result)) {
        _sqldb->_damageSeen = true;
    }
    // The text always belongs to the last result: a success clears the text of an earlier failure.
    _error = !isError(result) ? QString()
        : _db                 ? QString::fromUtf8(sqlite3_errmsg(_db))
                              : QString::fromUtf8(sqlite3_errstr(result));
}

int SqlQuery::prepare(const QByteArray &sql, [[maybe_unused]] bool allowFailure)
{
    _sql = sql.trimmed();
    if (_stmt) {
        finish();
    }
    if (_sql.isEmpty()) {
        return _errId;
    }

    // Always the connection the database holds now: a query never reaches SQLite through a
    // connection that was closed since it was last prepared.
    _db = _sqldb ? _sqldb->sqliteDb() : nullptr;
    int result = SQLITE_MISUSE;
    if (_db) {
        for (int attempt = 1; attempt <= SqlDatabase::kRetryAttempts; ++attempt) {
            result = sqlite3_prepare_v2(_db, _sql.constData(), -1, &_stmt, nullptr);
            if (!isBusyOrLocked(result) || !_sqldb->waitsWhenBusy()) {
                break;
            }
            SqlDatabase::pauseBeforeRetry();
        }
        storeResult(result);
    } else {
        _errId = result;
        _error = QStringLiteral("database is not open");
    }

    if (result == SQLITE_OK) {
        QIV_ASSERT(_stmt);
        if (_stmt) {
            _sqldb->_queries.insert(this);
        }
        return SQLITE_OK;
    }

    // allowFailure only tells that the caller handles the failure itself; it is logged either way.
    qCWarning(lcSql) << "Sqlite prepare statement error:" << _error << "in" << _sql;
    return _errId;
}

bool SqlQuery::isSelect() const
{
    return startsWith("SELECT");
}

bool SqlQuery::isPragma() const
{
    return startsWith("PRAGMA");
}

bool SqlQuery::startsWith(const char *keyword) const
{
    return _sql.size() >= 6 && qstrnicmp(_sql.constData(), keyword, 6) == 0;
}

bool SqlQuery::exec()
{
    if (!_stmt) {
        qCWarning(lcSql) << "Can't exec query, statement unprepared.";
        return false;
    }
    _rowPending = false;

    // The rows of a SELECT are only produced by next(), so a caller pays for the first row only when
    // it asks for it.
    if (isSelect()) {
        return true;
    }

    int result = SQLITE_OK;
    int attempts = 0;
    do {
        result = sqlite3_step(_stmt);
        if (result == SQLITE_LOCKED) {
            result = sqlite3_reset(_stmt);
        } else if (result != SQLITE_BUSY) {
            break;
        }
        if (_sqldb && !_sqldb->waitsWhenBusy()) {
            break;
        }
        ++attempts;
        SqlDatabase::pauseBeforeRetry();
    } while (attempts < SqlDatabase::kRetryAttempts && isBusyOrLocked(result));
    storeResult(result);

    // A PRAGMA takes effect when stepped; one that answers with rows keeps its first row for next().
    if (isPragma() && (result == SQLITE_ROW || result == SQLITE_DONE)) {
        _rowPending = result == SQLITE_ROW;
        return true;
    }

    if (isError(result)) {
        qCWarning(lcSql) << "Sqlite exec statement error:" << _errId << _error << "in" << _sql;
        if (_errId == SQLITE_IOERR) {
            qCWarning(lcSql) << "IOERR extended errcode: " << sqlite3_extended_errcode(_db);
            qCWarning(lcSql) << "IOERR system errno: " << sqlite3_system_errno(_db);
        }
    }
    return result == SQLITE_DONE;
}

SqlQuery::NextResult SqlQuery::next()
{
    if (!_stmt) {
        qCWarning(lcSql) << "Can't step query, statement unprepared:" << _sql;
        return {};
    }
    if (_rowPending) {
        _rowPending = false;
        return {true, true};
    }

    // Only a statement that has not delivered rows yet may start over; one in the middle of its rows
    // is never retried.
    const bool firstStep = !sqlite3_stmt_busy(_stmt);
    int result = sqlite3_step(_stmt);
    if (firstStep && _sqldb && _sqldb->waitsWhenBusy()) {
        for (int retry = 0; retry < SqlDatabase::kRetryAttempts && isBusyOrLocked(result); ++retry) {
            sqlite3_reset(_stmt);
            SqlDatabase::pauseBeforeRetry();
            result = sqlite3_step(_stmt);
        }
    }
    storeResult(result);

    const NextResult next {result == SQLITE_ROW || result == SQLITE_DONE, result == SQLITE_ROW};
    if (!next.ok) {
        qCWarning(lcSql) << "Sqlite step statement error:" << _errId << _error << "in" << _sql;
    }
    return next;
}

void SqlQuery::bindValueInternal(int pos, const QVariant &value)
{
    if (!canBind())
        return;

    int res = SQLITE_OK;
    switch (value.typeId()) {
    case QMetaType::Int:
    case QMetaType::Bool:
        res = sqlite3_bind_int(_stmt, pos, value.toInt());
        break;
    case QMetaType::Double:
        res = sqlite3_bind_double(_stmt, pos, value.toDouble());
        break;
    case QMetaType::UInt:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
        res = sqlite3_bind_int64(_stmt, pos, value.toLongLong());
        break;
    case QMetaType::QDateTime:
        res = bindHeldText(pos, value.toDateTime().toString(QStringLiteral("yyyy-MM-ddThh:mm:ss.zzz")).toUtf8());
        break;
    case QMetaType::QTime:
        res = bindHeldText(pos, value.toTime().toString(QStringLiteral("hh:mm:ss.zzz")).toUtf8());
        break;
    case QMetaType::QString:
        bindValue(pos, value.toString());
        return;
    case QMetaType::QByteArray:
        bindValue(pos, value.toByteArray());
        return;
    default:
        // Anything else as its text; a value without one is the empty text, never NULL.
        res = bindHeldText(pos, value.toString().toUtf8());
        break;
    }

    checkBound(res, value);
}

template<typename Value>
void SqlQuery::checkBound(int result, const Value &value)
{
    // The value is made a variant for the message only: binding is on the journal's hot path.
    if (result != SQLITE_OK) {
        qCWarning(lcSql) << "ERROR binding SQL value:" << QVariant::fromValue(value) << "error:" << result;
    }
    QIV_ASSERT(result == 0);
}

bool SqlQuery::canBind() const
{
    if (_stmt)
        return true;
    QIV_ASSERT(false);
    return false;
}

void SqlQuery::bindValue(int pos, int value)
{
    bindValue(pos, qint64(value));
}

void SqlQuery::bindValue(int pos, qint64 value)
{
    if (canBind())
        checkBound(sqlite3_bind_int64(_stmt, pos, value), value);
}

void SqlQuery::bindValue(int pos, quint64 value)
{
    bindValue(pos, qint64(value));
}

void SqlQuery::bindValue(int pos, const QString &value)
{
    if (canBind())
        checkBound(value.isNull() ? sqlite3_bind_null(_stmt, pos) : bindHeldText(pos, value.toUtf8()), value);
}

void SqlQuery::bindValue(int pos, const QByteArray &value)
{
    if (!canBind())
        return;
    // Bound as text, not as a blob; an empty or null array is the empty text, never NULL.
    checkBound(bindHeldText(pos, value), value);
}

int SqlQuery::bindHeldText(int pos, const QByteArray &utf8)
{
    if (utf8.isEmpty()) {
        return sqlite3_bind_text(_stmt, pos, "", 0, SQLITE_STATIC);
    }
    // Bytes that the array does not own (QByteArray::fromRawData; it has no capacity then) may go
    // with their owner: SQLite copies those. Any other array is kept by reference, which a later
    // change of the caller's copy leaves as it is.
    if (utf8.capacity() < utf8.size() || pos < 1) {
        return sqlite3_bind_text(_stmt, pos, utf8.constData(), int(utf8.size()), SQLITE_TRANSIENT);
    }
    if (_heldTexts.size() < pos) {
        _heldTexts.resize(pos);
    }
    const int result = sqlite3_bind_text(_stmt, pos, utf8.constData(), int(utf8.size()), SQLITE_STATIC);
    // The text bound before at this position is released only now that SQLite no longer reads it.
    _heldTexts[pos - 1] = utf8;
    return result;
}

void SqlQuery::releaseHeldTexts()
{
    for (QByteArray &text : _heldTexts) {
        text = QByteArray();
    }
}

QString SqlQuery::stringValue(int index)
{
    // Read as the database stores it, UTF-8, which SQLite hands out without converting it. NULL is
    // the null string, an empty text an empty one.
    const auto text = reinterpret_cast<const char *>(sqlite3_column_text(_stmt, index));
    return text ? QString::fromUtf8(text, sqlite3_column_bytes(_stmt, index)) : QString();
}

int SqlQuery::intValue(int index)
{
    return sqlite3_column_int(_stmt, index);
}

qint64 SqlQuery::int64Value(int index)
{
    return sqlite3_column_int64(_stmt, index);
}

QByteArray SqlQuery::baValue(int index)
{
    const auto data = static_cast<const char *>(sqlite3_column_blob(_stmt, index));
    return QByteArray(data, sqlite3_column_bytes(_stmt, index));
}

QByteArrayView SqlQuery::baView(int index)
{
    const auto data = static_cast<const char *>(sqlite3_column_blob(_stmt, index));
    return QByteArrayView(data, sqlite3_column_bytes(_stmt, index));
}

bool SqlQuery::nullValue(int index)
{
    return sqlite3_column_type(_stmt, index) == SQLITE_NULL;
}

QString SqlQuery::error() const
{
    return _error;
}

int SqlQuery::errorId() const
{
    return _errId;
}

QByteArray SqlQuery::lastQuery() const
{
    return _sql;
}

int SqlQuery::numRowsAffected()
{
    return _db ? sqlite3_changes(_db) : 0;
}

void SqlQuery::reset_and_clear_bindings()
{
    if (!_stmt) {
        return;
    }
    _rowPending = false;
    storeResult(sqlite3_reset(_stmt));
    storeResult(sqlite3_clear_bindings(_stmt));
    releaseHeldTexts();
}

void SqlQuery::finish()
{
    if (!_stmt) {
        return;
    }
    _rowPending = false;
    storeResult(sqlite3_finalize(_stmt));
    _stmt = nullptr;
    _heldTexts.clear();
    if (_sqldb) {
        _sqldb->_queries.remove(this);
    }
}

} // namespace Qiv
