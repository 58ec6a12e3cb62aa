#pragma once

#include <QByteArray>
#include <QString>
#include <QVariant>

struct sqlite3;
struct sqlite3_stmt;

namespace Qiv {

class SqlDatabase;

/// One prepared SQLite statement on a SqlDatabase. Rows of a SELECT are produced only by next();
/// exec() runs every other statement, a PRAGMA included (its first row, if any, is kept for next()).
class SqlQuery
{
    Q_DISABLE_COPY_MOVE(SqlQuery)

public:
    struct NextResult
    {
        bool ok = false;
        bool hasData = false;
    };

    explicit SqlQuery(SqlDatabase &db);
    SqlQuery(const QByteArray &sql, SqlDatabase &db);
    ~SqlQuery();

    /// Prepares the statement on the database's current connection, retrying while the database is
    /// busy or locked. Returns the SQLite result code (0 on success). With allowFailure the caller
    /// expects that the statement may not prepare and handles that itself.
    int prepare(const QByteArray &sql, bool allowFailure = false);
    bool exec();
    NextResult next();

    template<typename T>
    void bindValue(int pos, const T &value)
    {
        bindValueInternal(pos, QVariant::fromValue(value));
    }
    // Bound as bindValue() binds them in a QVariant, without one: numbers as integers, a null
    // QString as NULL, a QByteArray as text (the empty text when empty). Texts are bound as UTF-8
    // without a copy by SQLite: the query holds a reference to the bytes until the position is bound
    // again, the bindings are cleared or the statement is finished, so the caller's value may change
    // or go meanwhile.
    void bindValue(int pos, int value);
    void bindValue(int pos, qint64 value);
    void bindValue(int pos, quint64 value);
    void bindValue(int pos, const QString &value);
    void bindValue(int pos, const QByteArray &value);

    QString stringValue(int index);
    int intValue(int index);
    qint64 int64Value(int index);
    QByteArray baValue(int index);
    /// The bytes of a column of the current row without copying them; valid until the next step,
    /// reset or read of the same column as another type.
    QByteArrayView baView(int index);
    bool nullValue(int index);

    QString error() const;
    int errorId() const;
    QByteArray lastQuery() const;
    int numRowsAffected();
    bool isSelect() const;
    bool isPragma() const;

    void reset_and_clear_bindings();
    void finish();

private:
    // Unbound query: a statement slot of the PreparedSqlQueryManager before its first use.
    SqlQuery() = default;
    void bindValueInternal(int pos, const QVariant &value);
    /// Reports a binding that SQLite refused.
    template<typename Value>
    void checkBound(int result, const Value &value);
    /// Whether there is a statement to bind to (a soft assertion when not).
    bool canBind() const;
    void storeResult(int result);
    bool startsWith(const char *keyword) const;
    /// Binds text at pos and keeps the bytes for as long as SQLite may read them.
    int bindHeldText(int pos, const QByteArray &utf8);
    void releaseHeldTexts();

    SqlDatabase *_sqldb = nullptr;
    sqlite3 *_db = nullptr;
    sqlite3_stmt *_stmt = nullptr;
    QString _error;
    int _errId = 0;
    QByteArray _sql;
    // The bytes of the texts bound at each position (index pos - 1), referenced by SQLite.
    QList<QByteArray> _heldTexts;
    // exec() stepped a PRAGMA to its first row: the next next() delivers it without stepping.
    bool _rowPending = false;

    friend class SqlDatabase;
    friend class PreparedSqlQueryManager;
};

} // namespace Qiv
