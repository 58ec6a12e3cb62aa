#pragma once

#include <QLoggingCategory>
#include <QSet>
#include <QString>
#include <functional>

struct sqlite3;
struct sqlite3_stmt;

namespace Qiv {

Q_DECLARE_LOGGING_CATEGORY(lcSql)

class SqlQuery;

/// One SQLite connection, opened with a consistency check. Not thread-safe: the connection is opened
/// without SQLite's own serialization, so its owner must use it from one thread at a time.
/// Closing finalizes every statement still prepared on the connection first.
class SqlDatabase
{
    Q_DISABLE_COPY_MOVE(SqlDatabase)

public:
    /// Outcome of the consistency check run after each open.
    enum class CheckDbResult {
        Ok = 0,
        CantPrepare = 1,
        CantExec = 2,
        NotOk = 3,
    };

    /// How a busy or locked database is waited for: SQLite's own busy timeout of each attempt, and the
    /// pause between the layer's own retries (kRetryAttempts of them, kRetryPauseUsec apart).
    /// Process-wide; tests shorten the waits, production keeps the defaults. A statement waits for
    /// another program's lock a little over two seconds at most (the first step of a query's rows
    /// three): the caller may be the GUI thread, and another program may keep its lock for good.
    struct BusyHandling
    {
        using Pause = void (*)(int usec);
        int sqliteTimeoutMsec = 1000;
        /// Called between two retries with kRetryPauseUsec; null sleeps the calling thread.
        Pause pause = nullptr;
    };
    static constexpr int kRetryAttempts = 2;
    static constexpr int kRetryPauseUsec = 100000;
    static void setBusyHandling(const BusyHandling &handling);
    static BusyHandling busyHandling();
    /// Waits once before the next retry on a busy or locked database.
    static void pauseBeforeRetry();

    SqlDatabase() = default;
    ~SqlDatabase();

    bool isOpen() const;
    /// Tells, on the connection just made, whether its file is to be checked now; it may read the
    /// file, and should answer true when that fails.
    using CheckDue = std::function<bool(SqlDatabase &)>;
    /// Opens read-write (creating the file) and checks it: on every open, or, with checkDue, when
    /// that says so. A file that the check or SQLite finds damaged is moved aside together with its
    /// companions, all as they were, and an empty database is created in its place; a check that
    /// cannot run for another reason (locks, I/O, memory) fails the open and leaves the file as it is.
    bool openOrCreateReadWrite(const QString &filename, const CheckDue &checkDue = {});
    /// Whether the open that made the current connection checked the file and found it sound.
    [[nodiscard]] bool passedCheckAtOpen() const { return _passedCheckAtOpen; }
    /// Whether SQLite called the file damaged in a result of the current connection or its statements.
    [[nodiscard]] bool damageSeen() const { return _damageSeen; }
    /// Opens read-only and checks it; a file that fails the check is never touched.
    bool openReadOnly(const QString &filename);
    bool transaction();
    bool commit();
    void close();
    QString error() const;
    /// The result of the last call; after a failed open, what made it fail.
    int errorId() const;
    sqlite3 *sqliteDb();
    /// Whether a busy or locked database is waited for as BusyHandling says (the default), or given
    /// up at once: a connection that found the database held by another program asks once.
    void setWaitsWhenBusy(bool waits);
    [[nodiscard]] bool waitsWhenBusy() const { return _waitsWhenBusy; }

private:
    bool openHelper(const QString &filename, int sqliteFlags);
    CheckDbResult checkDb();
    void storeResult(int result);
    /// Steps the connection's own statement that begins or ends a transaction, preparing it on first
    /// use: they run a few times per file synchronised, and are parsed only once per connection.
    bool runTransactionStatement(sqlite3_stmt *&statement, const char *sql);
    /// Closes the connection and moves the file and its companions aside.
    bool moveBrokenDbAside(const QString &filename);

    sqlite3 *_db = nullptr;
    sqlite3_stmt *_begin = nullptr;
    sqlite3_stmt *_commit = nullptr;
    QString _error;
    int _errId = 0;
    bool _waitsWhenBusy = true;
    bool _passedCheckAtOpen = false;
    bool _damageSeen = false;
    QSet<SqlQuery *> _queries;

    friend class SqlQuery;
};

} // namespace Qiv
