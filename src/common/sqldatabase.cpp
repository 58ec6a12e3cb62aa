#include "sqldatabase.h"

#include "filesystembase.h"
#include "sqliteresult.h"
#include "sqlquery.h"
#include "utility.h"

#include <QDateTime>
#include <QRegularExpression>
#include <atomic>
#include <sqlite3.h>

namespace Qiv {

using SqliteResult::isBusyOrLocked;
using SqliteResult::isDamage;
using SqliteResult::isError;

Q_LOGGING_CATEGORY(lcSql, "corvyn.sync.database.sql", QtInfoMsg)

namespace {
std::atomic<int> sqliteBusyTimeoutMsec {SqlDatabase::BusyHandling {}.sqliteTimeoutMsec};
std::atomic<SqlDatabase::BusyHandling::Pause> retryPause {nullptr};

// The quick check reports a page it could not read like a problem of the file, with the error code
// of the read; the code tells whether the contents are to blame. 0 when the answer names no such page.
int unreadablePageError(const QString &answer)
{
    static const QRegularExpression unreadablePage(QStringLiteral("unable to get the page\\. error code=(\\d+)"));
    const auto match = unreadablePage.match(answer);
    return match.hasMatch() ? match.captured(1).toInt() : 0;
}

// A damaged database is kept for inspection under a name of its own; its companions follow it, so
// that the new empty database never picks up a write-ahead log or a hot rollback journal that
// belongs to the damaged one.
const char *const companionSuffixes[] = {"-wal", "-shm", "-journal"};
} // namespace

void SqlDatabase::setBusyHandling(const BusyHandling &handling)
{
    sqliteBusyTimeoutMsec = handling.sqliteTimeoutMsec;
    retryPause = handling.pause;
}

SqlDatabase::BusyHandling SqlDatabase::busyHandling()
{
    return BusyHandling {sqliteBusyTimeoutMsec.load(), retryPause.load()};
}

void SqlDatabase::pauseBeforeRetry()
{
    if (const auto pause = retryPause.load()) {
        pause(kRetryPauseUsec);
    } else {
        Utility::usleep(kRetryPauseUsec);
    }
}

SqlDatabase::~SqlDatabase()
{
    close();
}

bool SqlDatabase::isOpen() const
{
    return _db != nullptr;
}

void SqlDatabase::storeResult(int result)
{
    _errId = result;
    _damageSeen = _damageSeen || isDamage(result);
    if (isError(result)) {
        _error = _db ? QString::fromUtf8(sqlite3_errmsg(_db)) : QString::fromUtf8(sqlite3_errstr(result));
    }
}

bool SqlDatabase::openHelper(const QString &filename, int sqliteFlags)
{
    if (isOpen()) {
        return true;
    }

    sqliteFlags |= SQLITE_OPEN_NOMUTEX;
    storeResult(sqlite3_open_v2(filename.toUtf8().constData(), &_db, sqliteFlags, nullptr));

    if (_errId == SQLITE_OK) {
        if (!_db) {
            qCWarning(lcSql) << "Error: no database for" << filename;
            return false;
        }
        sqlite3_busy_timeout(_db, _waitsWhenBusy ? sqliteBusyTimeoutMsec.load() : 0);
        _damageSeen = false;
        return true;
    }

    qCWarning(lcSql) << "Error:" << _error << "for" << filename;
    if (_errId == SQLITE_CANTOPEN) {
        qCWarning(lcSql) << "CANTOPEN extended errcode: " << sqlite3_extended_errcode(_db);
        qCWarning(lcSql) << "CANTOPEN system errno: " << sqlite3_system_errno(_db);
    }
    close();
    return false;
}

SqlDatabase::CheckDbResult SqlDatabase::checkDb()
{
    SqlQuery quickCheck(*this);
    const auto copyError = [&] {
        _errId = quickCheck.errorId();
        _error = quickCheck.error();
    };

    if (quickCheck.prepare("PRAGMA quick_check;", /*allowFailure=*/true) != SQLITE_OK) {
        qCWarning(lcSql) << "Error preparing quick_check on database";
        copyError();
        return CheckDbResult::CantPrepare;
    }
    if (!quickCheck.exec()) {
        qCWarning(lcSql) << "Error running quick_check on database";
        copyError();
        return CheckDbResult::CantExec;
    }

    // Only the first line of the answer is looked at: "ok", or the first problem found.
    quickCheck.next();
    const QString result = quickCheck.stringValue(0);
    if (result == QLatin1String("ok")) {
        return CheckDbResult::Ok;
    }
    qCWarning(lcSql) << "quick_check returned failure:" << result;
    if (const int readError = unreadablePageError(result); readError != 0 && !isDamage(readError)) {
        // The check could not read the file (memory, I/O): it did not run to its end.
        _errId = readError;
        _error = result;
        return CheckDbResult::CantExec;
    }
    return CheckDbResult::NotOk;
}

bool SqlDatabase::moveBrokenDbAside(const QString &filename)
{
    const QString target = filename + QStringLiteral(".corrupt-")
        + QDateTime::currentDateTimeUtc().toString(QStringLiteral("yyyyMMdd-hhmmss-zzz"));

    // The damaged file and its companions are kept together as they are. Closing would checkpoint the
    // write-ahead log into the file and delete the log and its index: the connection closes without
    // a checkpoint, and only after the companions have left under their own names.
    sqlite3_db_config(_db, SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, nullptr);

    // Companions first: should a move fail, the damaged file is still in place, the open fails and the
    // next attempt moves what is left. A new database never starts next to an old companion.
    for (const char *suffix : companionSuffixes) {
        const QString companion = filename + QLatin1String(suffix);
        if (!FileSystem::fileExists(companion)) {
            continue;
        }
        QString error;
        if (!FileSystem::rename(companion, target + QLatin1String(suffix), &error)) {
            qCCritical(lcSql) << "Could not move companion of broken db aside:" << companion << error;
            close();
            return false;
        }
    }
    close();
    QString error;
    if (!FileSystem::rename(filename, target, &error)) {
        qCCritical(lcSql) << "Could not move broken db aside:" << filename << error;
        return false;
    }
    qCCritical(lcSql) << "Broken db moved aside to" << target;
    return true;
}

bool SqlDatabase::openOrCreateReadWrite(const QString &filename, const CheckDue &checkDue)
{
    if (isOpen()) {
        return true;
    }
    _passedCheckAtOpen = false;
    constexpr int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE;
    if (!openHelper(filename, flags)) {
        return false;
    }
    if (checkDue && !checkDue(*this)) {
        return true;
    }

    qCDebug(lcSql) << "Checking the consistency of" << filename;
    const auto checkResult = checkDb();
    if (checkResult == CheckDbResult::Ok) {
        _passedCheckAtOpen = true;
        return true;
    }

    // Only a verdict on the contents costs the file: the check found damage, or SQLite called it
    // corrupt or no database. A check that could not run for another reason (another connection
    // holds the file, I/O, memory, a full disk) says nothing about the contents: the open fails, the
    // file stays, and a later open tries again.
    if (checkResult != CheckDbResult::NotOk && !isDamage(_errId)) {
        if (isBusyOrLocked(_errId)) {
            qCWarning(lcSql) << "Database is busy or locked, cannot check its consistency now:" << _error << filename;
        } else {
            qCWarning(lcSql) << "Cannot check the consistency of the database, keeping it:" << _error << filename;
        }
        const int checkError = _errId;
        close();
        _errId = checkError;
        return false;
    }

    qCCritical(lcSql) << "Consistency check failed, moving broken db aside" << filename;
    if (!moveBrokenDbAside(filename)) {
        return false;
    }
    return openHelper(filename, flags);
}

bool SqlDatabase::openReadOnly(const QString &filename)
{
    if (isOpen()) {
        return true;
    }
    if (!openHelper(filename, SQLITE_OPEN_READONLY)) {
        return false;
    }
    if (checkDb() != CheckDbResult::Ok) {
        qCWarning(lcSql) << "Consistency check failed in readonly mode, giving up" << filename;
        close();
        return false;
    }
    return true;
}

void SqlDatabase::close()
{
    if (!_db) {
        return;
    }
    // Each query leaves the set when it finalizes its statement.
    const auto liveQueries = _queries;
    for (auto *query : liveQueries) {
        query->finish();
    }
    for (sqlite3_stmt **statement : {&_begin, &_commit}) {
        sqlite3_finalize(*statement);
        *statement = nullptr;
    }
    // A statement prepared outside the live queries would make sqlite3_close fail and keep the
    // connection, with its file locks, open for good; sqlite3_close_v2 closes it as soon as the last
    // such statement is finalized.
    storeResult(sqlite3_close_v2(_db));
    if (_errId != SQLITE_OK) {
        qCWarning(lcSql) << "Closing database failed" << _error;
    }
    _db = nullptr;
    _damageSeen = false;
}

void SqlDatabase::setWaitsWhenBusy(bool waits)
{
    _waitsWhenBusy = waits;
    if (_db)
        sqlite3_busy_timeout(_db, waits ? sqliteBusyTimeoutMsec.load() : 0);
}

bool SqlDatabase::transaction()
{
    if (!_db) {
        return false;
    }
    return runTransactionStatement(_begin, "BEGIN");
}

bool SqlDatabase::commit()
{
    if (!_db) {
        return false;
    }
    return runTransactionStatement(_commit, "COMMIT");
}

bool SqlDatabase::runTransactionStatement(sqlite3_stmt *&statement, const char *sql)
{
    if (!statement) {
        const int prepared = sqlite3_prepare_v2(_db, sql, -1, &statement, nullptr);
        if (prepared != SQLITE_OK) {
            storeResult(prepared);
            return false;
        }
    }
    const int stepped = sqlite3_step(statement);
    // The error is taken before the reset, which would report it a second time.
    storeResult(stepped == SQLITE_DONE ? SQLITE_OK : stepped);
    sqlite3_reset(statement);
    return stepped == SQLITE_DONE;
}

QString SqlDatabase::error() const
{
    return _error;
}

int SqlDatabase::errorId() const
{
    return _errId;
}

sqlite3 *SqlDatabase::sqliteDb()
{
    return _db;
}

} // namespace Qiv
