// The SQLite access layer: opening and checking files, retries on busy and locked databases,
// statement execution and stepping, value binding and the cache of prepared statements.
#include "journaltestsupport.h"
#include "preparedsqlquerymanager.h"
#include "sqldatabase.h"
#include "sqlquery.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>
#include <cstring>
#include <memory>
#include <optional>
#include <sqlite3.h>

using namespace Qiv;

namespace {

// A second connection of our own, outside the layer under test.
class RawConnection
{
public:
    // The result of opening is not kept. A connection that could not open shows in the first
    // exec(), whose result the tests compare with SQLITE_OK.
    explicit RawConnection(const QString &path)
    {
        // The UTF-8 copy is a temporary that lives until the end of this statement, so the pointer
        // stays valid for the whole call. The create flag lets a test build a file from nothing
        // before the layer under test sees it.
        sqlite3_open_v2(path.toUtf8().constData(), &_db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
    }
    // Closing rolls back a transaction that is still open. A connection made as a temporary, as in
    // RawConnection(path).exec(...), closes at the end of its statement, so its file is complete
    // and unlocked on the next line.
    ~RawConnection() { sqlite3_close(_db); }
    // Runs several statements separated by semicolons and stops at the first that fails. No
    // callback is passed, so a SELECT is stepped to its end and its rows are dropped.
    int exec(const char *sql) { return sqlite3_exec(_db, sql, nullptr, nullptr, nullptr); }
    /// Closing leaves the write-ahead log as it is, as a crash would.
    void keepLogOnClose() { sqlite3_db_config(_db, SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, nullptr); }

private:
    sqlite3 *_db = nullptr;
};

// Gives an empty array both for an empty file and for one that cannot be opened, so a test that
// relies on there being content has to check for that itself.
QByteArray readFile(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

void writeFile(const QString &path, const QByteArray &content)
{
    QFile file(path);
    // A failing QVERIFY here marks the test as failed but returns only from this helper; the
    // calling test goes on. The content reaches the disk when the file object closes on return.
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(content);
}

// Files moved aside as damaged: "<name>.corrupt-<time>" and their companions.
QStringList movedAside(const QString &dir)
{
    // Sorting by name puts the database first and its companions after it: "x.corrupt-1" comes
    // before "x.corrupt-1-shm", and that before "x.corrupt-1-wal". openMovesDamagedAside() relies
    // on this order.
    return QDir(dir).entryList({QStringLiteral("*.corrupt-*")}, QDir::Files | QDir::Hidden, QDir::Name);
}

/// Opens the damaged database at path: the file and its companions move aside under one new name,
/// each as it was (suffix and contents; no contents: not compared), and an empty database opens in
/// the file's place without them.
void openMovesDamagedAside(
    SqlDatabase &db, const QString &path, const QList<QPair<QString, std::optional<QByteArray>>> &files)
{
    expectBrokenDatabaseMovedAside();
    QVERIFY(db.openOrCreateReadWrite(path));

    const QDir dir = QFileInfo(path).dir();
    const auto moved = movedAside(dir.path());
    // The count comes first, because a mismatch returns here and keeps moved.at(i) below within
    // range. It also shows that nothing beyond the expected files was moved.
    QCOMPARE(moved.size(), files.size());
    for (qsizetype i = 0; i < files.size(); ++i) {
        const auto &[suffix, contents] = files.at(i);
        // The expected list has to start with the empty suffix and go on in name order (-shm
        // before -wal). Entry 0 then supplies the common new name, and each later entry must be
        // that name plus its suffix.
        QCOMPARE(moved.at(i), moved.at(0) + suffix);
        if (contents)
            QCOMPARE(readFile(dir.filePath(moved.at(i))), *contents);
        // The main path is taken again by the new empty database, so only companions can be
        // checked for absence.
        if (!suffix.isEmpty())
            QVERIFY(!QFile::exists(path + suffix));
    }
    // A count of 0 in the schema table means that no table came over from the damaged file. The
    // SELECT needs no exec(); next() runs it.
    SqlQuery tables("SELECT COUNT(*) FROM sqlite_master", db);
    QVERIFY(tables.next().hasData);
    QCOMPARE(tables.intValue(0), 0);
}

} // namespace

// Qt calls init() before and cleanup() after each test function and each of its data rows, so each
// starts in an empty folder and no database or journal carries over.
class TestSqlDatabase : public QObject
{
    Q_OBJECT

    QTemporaryDir *_dir = nullptr;
    // Valid only between init() and cleanup(), while _dir is set. It names the file without
    // creating it.
    QString dbPath() const { return _dir->filePath(QStringLiteral("test.db")); }

private Q_SLOTS:
    // Runs once, before the first test. What it installs stays in place for the whole run, so
    // init() only has to zero the count.
    void initTestCase()
    {
        // Busy and locked databases are retried without sleeping; each retry is counted instead.
        RetryPauses::install();
    }

    void init()
    {
        _dir = new QTemporaryDir;
        QVERIFY(_dir->isValid());
        // Tests compare the count with exactly kRetryAttempts, so retries of an earlier test must
        // not be added to it.
        RetryPauses::count = 0;
    }

    void cleanup()
    {
        // Runs after a failed test too. Deleting the object removes the folder with its contents;
        // the connections were locals of the test function and are closed by then.
        delete _dir;
        _dir = nullptr;
    }

    void blankStatementPreparesNothing()
    {
        SqlDatabase db;
        QVERIFY(db.openOrCreateReadWrite(dbPath()));
        SqlQuery query(db);
        // SQLite reports success for text that holds no statement and hands back a null one. The 0
        // therefore does not mean that there is something to run, which the refused exec() below
        // shows.
        QCOMPARE(query.prepare("   \n "), 0);
        // The expected message has to be announced before the call that logs it. The announcement
        // is also a check: the test fails if the message never comes.
        QTest::ignoreMessage(QtWarningMsg, "Can't exec query, statement unprepared.");
        QVERIFY(!query.exec());
    }

    void selectAndPragmaRecognition_data()
    {
        QTest::addColumn<QByteArray>("sql");
        QTest::addColumn<bool>("isSelect");
        QTest::addColumn<bool>("isPragma");
        // Leading blanks and lower case must not hide the keyword.
        QTest::newRow("lower-case select after blanks") << QByteArray("  \tselect 1") << true << false;
        QTest::newRow("pragma") << QByteArray("pragma user_version") << false << true;
        // Text shorter than the keyword, and a beginning of it, must not count as a SELECT.
        QTest::newRow("too short") << QByteArray("SELE") << false << false;
        QTest::newRow("insert") << QByteArray("INSERT INTO t VALUES (1)") << false << false;
    }

    void selectAndPragmaRecognition()
    {
        QFETCH(QByteArray, sql);
        QFETCH(bool, isSelect);
        QFETCH(bool, isPragma);
        SqlDatabase db;
        QVERIFY(db.openOrCreateReadWrite(dbPath()));
        SqlQuery query(db);
        // The return value is not compared: "SELE" is no SQL and the database has no table t, so
        // SQLite cannot prepare two of the rows. Recognition still has to give an answer for them.
        query.prepare(sql, true);
        QCOMPARE(query.isSelect(), isSelect);
        QCOMPARE(query.isPragma(), isPragma);
    }

    void selectIsSteppedOnlyByNext()
    {
        SqlDatabase db;
        QVERIFY(db.openOrCreateReadWrite(dbPath()));
        SqlQuery query("  select 7 UNION ALL SELECT 8", db);
        // For a SELECT, exec() succeeds without taking a row. If it stepped the statement, the
        // first next() below would already be at 8 and the row with 7 would be lost.
        QVERIFY(query.exec());
        auto next = query.next();
        QVERIFY(next.ok && next.hasData);
        QCOMPARE(query.intValue(0), 7);
        next = query.next();
        QVERIFY(next.ok && next.hasData);
        QCOMPARE(query.intValue(0), 8);
        // After the last row: success, no row.
        next = query.next();
        QVERIFY(next.ok);
        QVERIFY(!next.hasData);
    }

    void pragmaIsAppliedByExec_data()
    {
        QTest::addColumn<QByteArray>("setting");
        QTest::addColumn<QByteArray>("reading");
        QTest::addColumn<int>("expected");
        QTest::newRow("synchronous") << QByteArray("PRAGMA synchronous = OFF;") << QByteArray("PRAGMA synchronous;")
                                     << 0;
        QTest::newRow("temp store") << QByteArray("PRAGMA temp_store = MEMORY;") << QByteArray("PRAGMA temp_store;")
                                    << 2;
        QTest::newRow("user version") << QByteArray("PRAGMA user_version = 42;") << QByteArray("PRAGMA user_version;")
                                      << 42;
    }

    void pragmaIsAppliedByExec()
    {
        QFETCH(QByteArray, setting);
        QFETCH(QByteArray, reading);
        QFETCH(int, expected);
        SqlDatabase db;
        QVERIFY(db.openOrCreateReadWrite(dbPath()));
        SqlQuery set(setting, db);
        // Unlike a SELECT, a setting has to take effect here, without a call of next().
        QVERIFY(set.exec());

        // It must be read on the same connection: synchronous and temp_store belong to the
        // connection, and only user_version is stored in the file.
        SqlQuery get(reading, db);
        QVERIFY(get.exec());
        const auto next = get.next();
        QVERIFY(next.ok && next.hasData);
        QCOMPARE(get.intValue(0), expected);
    }

    void pragmaRowsSurviveExec()
    {
        SqlDatabase db;
        QVERIFY(db.openOrCreateReadWrite(dbPath()));
        SqlQuery create("CREATE TABLE t(a, b, c)", db);
        QVERIFY(create.exec());
        SqlQuery columns("PRAGMA table_info('t');", db);
        QVERIFY(columns.exec());
        QStringList names;
        while (columns.next().hasData) {
            // Column 1 of table_info is the column's name; column 0 is its position.
            names.append(columns.stringValue(1));
        }
        QCOMPARE(names, QStringList({"a", "b", "c"}));
    }

    void uniqueViolation()
    {
        SqlDatabase db;
        QVERIFY(db.openOrCreateReadWrite(dbPath()));
        SqlQuery create("CREATE TABLE t(a PRIMARY KEY)", db);
        QVERIFY(create.exec());
        SqlQuery insert("INSERT INTO t VALUES (1)", db);
        QVERIFY(insert.exec());
        // Makes the same prepared statement ready to run again. The value 1 is part of its text,
        // so the second run collides with the first row.
        insert.reset_and_clear_bindings();
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression("Sqlite exec statement error:.*UNIQUE"));
        QVERIFY(!insert.exec());
        // The id is SQLite's primary result code and not the extended one, which would tell a
        // primary key from other constraints.
        QCOMPARE(insert.errorId(), SQLITE_CONSTRAINT);
        QVERIFY(insert.error().contains(QLatin1String("UNIQUE constraint failed")));
    }

    void errorTextBelongsToTheLastResult()
    {
        SqlDatabase db;
        QVERIFY(db.openOrCreateReadWrite(dbPath()));
        SqlQuery create("CREATE TABLE t(a PRIMARY KEY)", db);
        QVERIFY(create.exec());
        SqlQuery insert("INSERT INTO t VALUES (?1)", db);
        insert.bindValue(1, 1);
        QVERIFY(insert.exec());

        insert.reset_and_clear_bindings();
        // The same key as in the first run, to provoke the failure whose text must be gone later.
        insert.bindValue(1, 1);
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression("Sqlite exec statement error:.*UNIQUE"));
        QVERIFY(!insert.exec());
        QVERIFY(insert.error().contains(QLatin1String("UNIQUE")));

        insert.reset_and_clear_bindings();
        insert.bindValue(1, 2);
        QVERIFY(insert.exec());
        // A statement that ran to its end leaves SQLITE_DONE, not SQLITE_OK, so a caller cannot
        // test for success by comparing the id with 0.
        QCOMPARE(insert.errorId(), SQLITE_DONE);
        // The UNIQUE text of the run before must not be reported for a run that succeeded.
        QCOMPARE(insert.error(), QString());
    }

    void binding_data()
    {
        QTest::addColumn<QVariant>("value");
        QTest::addColumn<QString>("type");
        QTest::addColumn<QString>("quoted");
        QTest::newRow("int") << QVariant(5) << "integer"
                             << "5";
        QTest::newRow("bool") << QVariant(true) << "integer"
                              << "1";
        QTest::newRow("double") << QVariant(1.5) << "real"
                                << "1.5";
        QTest::newRow("uint") << QVariant(7u) << "integer"
                              << "7";
        // 1 << 40 does not fit into 32 bits, so a value bound through a 32-bit integer would come
        // back as 0.
        QTest::newRow("qint64") << QVariant(qint64(1) << 40) << "integer"
                                << "1099511627776";
        // 1 << 62 still fits SQLite's signed 64-bit integer, whose largest value is 2^63 - 1.
        QTest::newRow("quint64") << QVariant(quint64(1) << 62) << "integer"
                                 << "4611686018427387904";
        // Dates and times are stored as ISO text with three digits of milliseconds (6 becomes
        // .006) and, for this local time, no zone.
        QTest::newRow("date time") << QVariant(QDateTime(QDate(2024, 1, 2), QTime(3, 4, 5, 6))) << "text"
                                   << "'2024-01-02T03:04:05.006'";
        QTest::newRow("time") << QVariant(QTime(3, 4, 5, 6)) << "text"
                              << "'03:04:05.006'";
        QTest::newRow("string") << QVariant(QStringLiteral("äbc")) << "text"
                                << "'äbc'";
        // A null string becomes NULL, while the empty string in the next row stays a text of
        // length 0. Queries that test for NULL depend on the difference.
        QTest::newRow("null string") << QVariant(QString()) << "null"
                                     << "NULL";
        QTest::newRow("empty string") << QVariant(QStringLiteral("")) << "text"
                                      << "''";
        // Byte arrays are bound as text and not as a blob, which quote() would show as X'78797A'.
        QTest::newRow("byte array is text") << QVariant(QByteArray("xyz")) << "text"
                                            << "'xyz'";
        // Unlike a null string, a null byte array is stored as empty text; the invalid variant
        // below behaves the same way.
        QTest::newRow("null byte array") << QVariant(QByteArray()) << "text"
                                         << "''";
        QTest::newRow("invalid variant") << QVariant() << "text"
                                         << "''";
        QTest::newRow("other type as text") << QVariant(QUrl(QStringLiteral("https://example.org/a"))) << "text"
                                            << "'https://example.org/a'";
    }

    void binding()
    {
        QFETCH(QVariant, value);
        QFETCH(QString, type);
        QFETCH(QString, quoted);
        SqlDatabase db;
        QVERIFY(db.openOrCreateReadWrite(dbPath()));
        // A column without a declared type stores each value with the type it was bound with.
        SqlQuery create("CREATE TABLE t(v)", db);
        QVERIFY(create.exec());
        SqlQuery insert("INSERT INTO t VALUES (?1)", db);
        insert.bindValue(1, value);
        QVERIFY(insert.exec());

        // typeof() and quote() are evaluated inside SQLite, so they show what was really stored
        // and not how the layer's readers convert a column.
        SqlQuery select("SELECT typeof(v), quote(v) FROM t", db);
        QVERIFY(select.next().hasData);
        QCOMPARE(select.stringValue(0), type);
        QCOMPARE(select.stringValue(1), quoted);
    }

    void boundTextsOutliveTheCallersValues()
    {
        SqlDatabase db;
        QVERIFY(db.openOrCreateReadWrite(dbPath()));
        SqlQuery create("CREATE TABLE t(a, b, c, d)", db);
        QVERIFY(create.exec());
        SqlQuery insert("INSERT INTO t VALUES (?1, ?2, ?3, ?4)", db);

        // Each value changes or goes after it was bound, before the statement runs.
        QByteArray bytes("first bytes");
        // Held by a pointer so that the string can be destroyed between binding and running. A
        // binding that kept only the address of its characters would then read freed memory.
        auto text = std::make_unique<QString>(QStringLiteral("fïrst text"));
        char raw[] = "raw bytes";
        // fromRawData() does not copy: the array points into raw. Sharing the array would not be
        // enough here; its bytes must have been copied before raw[0] changes below.
        const QByteArray borrowed = QByteArray::fromRawData(raw, int(std::strlen(raw)));
        insert.bindValue(1, bytes);
        insert.bindValue(2, *text);
        insert.bindValue(3, borrowed);
        insert.bindValue(4, QByteArray("replaced"));
        // The same parameter is bound twice; the later value has to replace the earlier one.
        insert.bindValue(4, QByteArray("fourth"));
        bytes[0] = 'F';
        bytes.append(" and more");
        text.reset();
        raw[0] = 'R';
        QVERIFY(insert.exec());

        // Cleared bindings leave NULL behind, whatever was bound before.
        insert.reset_and_clear_bindings();
        // Only the first of four parameters is bound for this run, so columns 1 to 3 of the second
        // row must be NULL and not the values of the first run.
        insert.bindValue(1, QByteArray("second"));
        QVERIFY(insert.exec());

        // The row ids grow in the order of insertion, so the first run's row comes first.
        SqlQuery select("SELECT a, b, c, d FROM t ORDER BY rowid", db);
        QVERIFY(select.next().hasData);
        QCOMPARE(select.baValue(0), QByteArray("first bytes"));
        QCOMPARE(select.stringValue(1), QStringLiteral("fïrst text"));
        QCOMPARE(select.baValue(2), QByteArray("raw bytes"));
        QCOMPARE(select.baValue(3), QByteArray("fourth"));
        QVERIFY(select.next().hasData);
        QCOMPARE(select.baValue(0), QByteArray("second"));
        for (int column = 1; column < 4; ++column)
            QVERIFY(select.nullValue(column));
        QVERIFY(!select.next().hasData);
    }

    void textsReadAsStored_data()
    {
        QTest::addColumn<QByteArray>("literal");
        QTest::addColumn<QString>("expected");
        QTest::addColumn<bool>("isNull");
        QTest::newRow("null") << QByteArray("NULL") << QString() << true;
        QTest::newRow("empty") << QByteArray("''") << QStringLiteral("") << false;
        QTest::newRow("ascii") << QByteArray("'abc'") << QStringLiteral("abc") << false;
        // The character takes four bytes in UTF-8 and two units in QString, so the expected text
        // has length 4. The literal is split after \x80 because a following b would be read as
        // another hex digit.
        QTest::newRow("beyond the basic plane") << QByteArray("'a\xf0\x9f\x98\x80"
                                                              "b'")
                                                << QStringLiteral("a\U0001F600b") << false;
        QTest::newRow("integer as text") << QByteArray("42") << QStringLiteral("42") << false;
    }

    void textsReadAsStored()
    {
        QFETCH(QByteArray, literal);
        QFETCH(QString, expected);
        QFETCH(bool, isNull);
        SqlDatabase db;
        QVERIFY(db.openOrCreateReadWrite(dbPath()));
        // The literal becomes part of the SQL text, so this tests reading alone, without the
        // binding code.
        SqlQuery select("SELECT " + literal, db);
        QVERIFY(select.next().hasData);
        const QString text = select.stringValue(0);
        QCOMPARE(text, expected);
        // QString compares a null string equal to an empty one, so the comparison above cannot
        // tell the first two rows apart; isNull() does.
        QCOMPARE(text.isNull(), isNull);
    }

    void readingValues()
    {
        SqlDatabase db;
        QVERIFY(db.openOrCreateReadWrite(dbPath()));
        // 9000000000 is beyond 32 bits, and the blob starts with a zero byte, so both a narrow
        // integer and a reader that stops at the first zero would show.
        SqlQuery select("SELECT NULL, 'tëxt', 9000000000, x'00ff'", db);
        QVERIFY(select.next().hasData);
        QVERIFY(select.nullValue(0));
        QVERIFY(select.stringValue(0).isEmpty());
        QVERIFY(!select.nullValue(1));
        QCOMPARE(select.stringValue(1), QStringLiteral("tëxt"));
        QCOMPARE(select.int64Value(2), qint64(9000000000));
        // The size is given because the first byte is zero and would end a C string at once.
        QCOMPARE(select.baValue(3), QByteArray("\x00\xff", 2));
    }

    void bindingWithoutStatementAsserts()
    {
        SqlDatabase db;
        SqlQuery query(db);
        // The assertion arrives as a logged critical message and bindValue() returns; one that
        // ended the process would stop the whole run here.
        QTest::ignoreMessage(QtCriticalMsg, QRegularExpression("ASSERT: \"false\""));
        query.bindValue(1, 1);
    }

    void writeLockOfAnotherConnectionIsRetried()
    {
        SqlDatabase db;
        QVERIFY(db.openOrCreateReadWrite(dbPath()));
        SqlQuery create("CREATE TABLE t(a)", db);
        QVERIFY(create.exec());

        RawConnection other(dbPath());
        // BEGIN IMMEDIATE takes the write lock at once instead of at the first change. The insert
        // below can still be prepared, but cannot write.
        QCOMPARE(other.exec("BEGIN IMMEDIATE; INSERT INTO t VALUES (1);"), SQLITE_OK);

        SqlQuery insert("INSERT INTO t VALUES (2)", db);
        // 5 is SQLITE_BUSY, the same code that errorId() is compared with below.
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression("Sqlite exec statement error: 5"));
        QVERIFY(!insert.exec());
        QCOMPARE(insert.errorId(), SQLITE_BUSY);
        // The retries are limited: after exactly this many the failure is handed to the caller.
        QCOMPARE(RetryPauses::count, SqlDatabase::kRetryAttempts);

        // Once the other connection lets go, the same statement goes through.
        QCOMPARE(other.exec("COMMIT"), SQLITE_OK);
        insert.reset_and_clear_bindings();
        QVERIFY(insert.exec());
    }

    void busyFileIsKeptWhenTheCheckCannotRun()
    {
        QCOMPARE(RawConnection(dbPath()).exec("CREATE TABLE keep(a)"), SQLITE_OK);
        const QByteArray before = readFile(dbPath());

        RawConnection other(dbPath());
        // An exclusive transaction keeps out readers too, so the check on opening cannot read even
        // the first page. That says nothing about the file's condition, and the file must stay
        // where it is.
        QCOMPARE(other.exec("BEGIN EXCLUSIVE; INSERT INTO keep VALUES (1);"), SQLITE_OK);

        SqlDatabase db;
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression("Database is busy or locked"));
        QVERIFY(!db.openOrCreateReadWrite(dbPath()));
        QVERIFY(!db.isOpen());
        QVERIFY(db.error().contains(QLatin1String("locked")));
        QCOMPARE(RetryPauses::count, SqlDatabase::kRetryAttempts);
        QCOMPARE(readFile(dbPath()), before);
        QVERIFY(movedAside(_dir->path()).isEmpty());

        // A later attempt, once the other connection is done, opens the same file.
        QCOMPARE(other.exec("COMMIT"), SQLITE_OK);
        QVERIFY(db.openOrCreateReadWrite(dbPath()));
        SqlQuery count("SELECT COUNT(*) FROM keep", db);
        QVERIFY(count.next().hasData);
        // The row that the other connection committed is there, so this is the same file and not a
        // new one.
        QCOMPARE(count.intValue(0), 1);
    }

    void lockedSchemaIsNotMistakenForDamage()
    {
        {
            // This connection is closed before the shared cache is switched on, since the switch
            // applies only to connections opened after it.
            SqlDatabase db;
            QVERIFY(db.openOrCreateReadWrite(dbPath()));
        }
        // Connections of one process sharing a cache report LOCKED, not BUSY, while another holds
        // the schema.
        sqlite3_enable_shared_cache(1);
        {
            RawConnection other(dbPath());
            // The uncommitted CREATE TABLE keeps the schema table locked until the rollback below.
            QCOMPARE(other.exec("BEGIN; CREATE TABLE pending(a);"), SQLITE_OK);
            SqlDatabase db;
            QVERIFY(!db.openOrCreateReadWrite(dbPath()));
            QVERIFY(db.error().contains(QLatin1String("locked")));
            QCOMPARE(RetryPauses::count, SqlDatabase::kRetryAttempts);
            QVERIFY(QFile::exists(dbPath()));
            QVERIFY(movedAside(_dir->path()).isEmpty());
            other.exec("ROLLBACK");
        }
        // The setting is global to the process and would otherwise change how the connections of
        // later tests report their locks.
        sqlite3_enable_shared_cache(0);
    }

    void damagedFileIsMovedAsideWithCompanions()
    {
        // 22 characters repeated 200 times give 4400 bytes that do not begin with SQLite's header,
        // so the file is rejected as no database at all.
        const QByteArray garbage = QByteArray("not a database at all ").repeated(200);
        writeFile(dbPath(), garbage);
        // SQLite consumes a leftover rollback journal or write-ahead log itself while it opens the file;
        // a shared-memory index without its log stays and must not end up beside the new database.
        writeFile(dbPath() + "-shm", "stale shared memory");

        SqlDatabase db;
        openMovesDamagedAside(db, dbPath(), {{QString(), garbage}, {QStringLiteral("-shm"), "stale shared memory"}});

        // The new database is usable.
        SqlQuery create("CREATE TABLE t(a)", db);
        QVERIFY(create.exec());
    }

    void damagedPagesAreDetected()
    {
        QCOMPARE(
            RawConnection(dbPath()).exec("PRAGMA page_size = 1024; CREATE TABLE t(a TEXT); CREATE INDEX t_a ON t(a);"
                                         "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 500)"
                                         "INSERT INTO t SELECT printf('row %d', i) FROM n;"),
            SQLITE_OK);
        QFile file(dbPath());
        QVERIFY(file.open(QIODevice::ReadWrite));
        // Makes sure that the stretch overwritten below, bytes 2048 to 6143, lies inside the file
        // and does not extend it.
        QVERIFY(file.size() > 8 * 1024);
        // Page 1 with the header and the schema stays intact and four pages from the third on are
        // overwritten. The file still looks like a database, so only the consistency check can
        // find the damage.
        file.seek(2 * 1024);
        file.write(QByteArray(4 * 1024, '\xee'));
        file.close();

        SqlDatabase readOnly;
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression("Consistency check failed in readonly mode, giving up"));
        // A read-only open must report the damage and leave the file in place; only the open for
        // writing further down may move it.
        QVERIFY(!readOnly.openReadOnly(dbPath()));
        QVERIFY(QFile::exists(dbPath()));
        QVERIFY(movedAside(_dir->path()).isEmpty());

        SqlDatabase db;
        expectBrokenDatabaseMovedAside();
        QVERIFY(db.openOrCreateReadWrite(dbPath()));
        QCOMPARE(movedAside(_dir->path()).size(), 1);
    }

    void damagedFileIsKeptWithItsLog()
    {
        // The latest change lives only in the write-ahead log; pages of the file itself are damaged.
        {
            RawConnection raw(dbPath());
            // Automatic checkpoints are off, so the TRUNCATE checkpoint is the last to write into
            // the file. The row inserted after it exists only in the log.
            QCOMPARE(raw.exec("PRAGMA page_size = 1024; PRAGMA journal_mode = WAL; PRAGMA wal_autocheckpoint = 0;"
                              "CREATE TABLE t(a TEXT); CREATE INDEX t_a ON t(a); CREATE TABLE recent(a);"
                              "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 500)"
                              "INSERT INTO t SELECT printf('row %d', i) FROM n;"
                              "PRAGMA wal_checkpoint(TRUNCATE); INSERT INTO recent VALUES ('only in the log');"),
                SQLITE_OK);
            // Without this, closing the last connection would copy the log into the file and
            // delete it.
            raw.keepLogOnClose();
        }
        QFile file(dbPath());
        QVERIFY(file.open(QIODevice::ReadWrite));
        QVERIFY(file.size() > 16 * 1024);
        // Pages 11 to 14 are overwritten, within the size checked above; the header and the schema
        // on page 1 stay readable.
        file.seek(10 * 1024);
        file.write(QByteArray(4 * 1024, '\xee'));
        file.close();
        const QByteArray damaged = readFile(dbPath());
        const QByteArray log = readFile(dbPath() + "-wal");
        // readFile() gives an empty array for a missing file as well, so without this check the
        // comparison of the log could pass without a log.
        QVERIFY(!log.isEmpty());

        // The file and its log move aside untouched: nothing is checkpointed into the file. Reading
        // the log rebuilt its index, which is kept beside them.
        SqlDatabase db;
        openMovesDamagedAside(db, dbPath(),
            {{QString(), damaged}, {QStringLiteral("-shm"), std::nullopt}, {QStringLiteral("-wal"), log}});
    }

    void checkThatCannotRunKeepsTheFile_data()
    {
        QTest::addColumn<qint64>("memory");
        // Bytes SQLite may allocate beyond what it holds before the open: enough to open the file,
        // too little to prepare the check, or to read every page of it.
        QTest::newRow("preparing the check") << qint64(50000);
        QTest::newRow("reading a page") << qint64(500000);
    }

    void checkThatCannotRunKeepsTheFile()
    {
        QFETCH(qint64, memory);
        // Each row holds 120 hex characters, so the 20000 rows come to about 2.4 MB, doubled by
        // the index. That is far more than the larger allowance of 500000 bytes.
        QCOMPARE(RawConnection(dbPath()).exec("CREATE TABLE t(a TEXT); CREATE INDEX t_a ON t(a);"
                                              "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE "
                                              "i < 20000) INSERT INTO t SELECT hex(randomblob(60)) FROM n;"),
            SQLITE_OK);
        const QByteArray before = readFile(dbPath());

        SqlDatabase db;
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression("Cannot check the consistency of the database"));
        // The limit holds for the whole process and counts memory already in use, so the allowance
        // is added to that. The call returns the former limit, which is restored right after the
        // open.
        const auto limit = sqlite3_hard_heap_limit64(sqlite3_memory_used() + memory);
        // The result is stored and not checked at once: a failing check would return with the
        // limit still set and starve the tests that follow.
        const bool opened = db.openOrCreateReadWrite(dbPath());
        sqlite3_hard_heap_limit64(limit);
        QVERIFY(!opened);
        // SQLite's own words for running out of memory, or the quick check's for a page it could not read.
        QVERIFY2(db.error().contains(QRegularExpression(QStringLiteral("out of memory|error code=7$"))),
            qPrintable(db.error()));
        QCOMPARE(readFile(dbPath()), before);
        QVERIFY(movedAside(_dir->path()).isEmpty());

        // With memory to spare the same file opens.
        QVERIFY(db.openOrCreateReadWrite(dbPath()));
        SqlQuery count("SELECT COUNT(*) FROM t", db);
        QVERIFY(count.next().hasData);
        QCOMPARE(count.intValue(0), 20000);
    }

    void cannotOpenInMissingFolder()
    {
        SqlDatabase db;
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression("CANTOPEN extended errcode"));
        // SQLite creates a missing file but not a missing folder.
        QVERIFY(!db.openOrCreateReadWrite(_dir->filePath(QStringLiteral("missing/test.db"))));
        QVERIFY(!db.isOpen());
        QVERIFY(!db.error().isEmpty());
    }

    void transactionsNeedAnOpenDatabase()
    {
        SqlDatabase db;
        QVERIFY(!db.transaction());
        QVERIFY(!db.commit());
        QVERIFY(db.openOrCreateReadWrite(dbPath()));
        QVERIFY(db.transaction());
        // A second transaction is refused while one is open, and the refusal leaves the first one
        // intact: the commit after it succeeds.
        QVERIFY(!db.transaction());
        QVERIFY(db.commit());
        QVERIFY(!db.commit());
    }

    void busyCommitIsReportedAndCanBeRepeated()
    {
        SqlDatabase db;
        QVERIFY(db.openOrCreateReadWrite(dbPath()));
        SqlQuery create("CREATE TABLE t(a)", db);
        QVERIFY(create.exec());
        QVERIFY(db.transaction());
        SqlQuery insert("INSERT INTO t VALUES (1)", db);
        QVERIFY(insert.exec());

        // Another connection reads: in a rollback journal the commit cannot take its lock.
        RawConnection other(dbPath());
        // BEGIN alone takes no lock; the SELECT takes a shared one and the open transaction keeps
        // it until COMMIT.
        QCOMPARE(other.exec("BEGIN; SELECT count(*) FROM t;"), SQLITE_OK);
        QVERIFY(!db.commit());
        QCOMPARE(db.errorId(), SQLITE_BUSY);
        QVERIFY(!db.error().isEmpty());

        // The transaction is still open; once the reader ends, the same commit goes through.
        QCOMPARE(other.exec("COMMIT"), SQLITE_OK);
        QVERIFY(db.commit());
        QCOMPARE(db.errorId(), SQLITE_OK);
        // Refused now, which shows that the commit before it really ended the transaction.
        QVERIFY(!db.commit());
        SqlQuery count("SELECT count(*) FROM t", db);
        QVERIFY(count.next().hasData);
        QCOMPARE(count.intValue(0), 1);
    }

    void transactionsAfterReopening()
    {
        SqlDatabase db;
        QVERIFY(db.openOrCreateReadWrite(dbPath()));
        QVERIFY(db.transaction());
        SqlQuery create("CREATE TABLE t(a)", db);
        QVERIFY(create.exec());
        QVERIFY(db.commit());
        // Closing drops the connection's statements; the next connection begins and commits anew.
        db.close();
        QVERIFY(db.openOrCreateReadWrite(dbPath()));
        // Two rounds, so that beginning and committing work on the new connection both the first
        // time and again.
        for (int round = 0; round < 2; ++round) {
            QVERIFY(db.transaction());
            SqlQuery insert("INSERT INTO t VALUES (1)", db);
            QVERIFY(insert.exec());
            QVERIFY(db.commit());
        }
        db.close();
        QVERIFY(db.openOrCreateReadWrite(dbPath()));
        SqlQuery count("SELECT count(*) FROM t", db);
        QVERIFY(count.next().hasData);
        // Counted after another reopening, so both rows come from the file and not from the state
        // of the connection that wrote them.
        QCOMPARE(count.intValue(0), 2);
    }

    void closeFinalizesLiveQueries()
    {
        SqlDatabase db;
        QVERIFY(db.openOrCreateReadWrite(dbPath()));
        SqlQuery first("SELECT 1", db);
        SqlQuery second("SELECT 2", db);
        SqlQuery third("SELECT 3", db);
        db.close();
        QVERIFY(!db.isOpen());
        // Three queries, so that closing has to reach each live one and not just the first or the
        // last. They outlive the close as unprepared objects that fail in an orderly way.
        for (SqlQuery *query : {&first, &second, &third}) {
            QTest::ignoreMessage(QtWarningMsg, "Can't exec query, statement unprepared.");
            QVERIFY(!query->exec());
            QVERIFY(!query->next().ok);
        }

        // A query whose database is closed never reaches SQLite.
        SqlQuery late(db);
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression("Sqlite prepare statement error"));
        QVERIFY(late.prepare("SELECT 1") != 0);
    }

    void closeReleasesTheFileDespiteAForeignStatement()
    {
        SqlDatabase db;
        QVERIFY(db.openOrCreateReadWrite(dbPath()));
        // The connection keeps its write lock until it closes.
        SqlQuery exclusive("PRAGMA locking_mode=EXCLUSIVE;", db);
        QVERIFY(exclusive.exec());
        SqlQuery create("CREATE TABLE t(a)", db);
        QVERIFY(create.exec());
        // A statement the database does not know about, still prepared when the database closes.
        sqlite3_stmt *foreign = nullptr;
        // Prepared directly on the SQLite handle, past SqlQuery, so the database cannot finalize
        // it when it closes.
        QCOMPARE(sqlite3_prepare_v2(db.sqliteDb(), "SELECT 1", -1, &foreign, nullptr), SQLITE_OK);
        db.close();
        QVERIFY(!db.isOpen());
        QCOMPARE(db.errorId(), SQLITE_OK);

        // Once that statement is finalized, the connection is gone together with its lock.
        sqlite3_finalize(foreign);
        RawConnection other(dbPath());
        // Succeeds only if the exclusive lock taken above is gone.
        QCOMPARE(other.exec("INSERT INTO t VALUES (1)"), SQLITE_OK);
    }

    void cachedStatementsArePreparedOncePerConnection()
    {
        SqlDatabase db;
        QVERIFY(db.openOrCreateReadWrite(dbPath()));
        PreparedSqlQueryManager manager;
        SqlQuery *slot = nullptr;
        {
            const auto query = manager.get(PreparedSqlQueryManager::GetFileRecordQuery, "SELECT ?1", db);
            QVERIFY(query);
            // The address is kept to show below that the same key gives the same query object.
            slot = &*query;
            query->bindValue(1, 11);
            QVERIFY(query->next().hasData);
            QCOMPARE(query->intValue(0), 11);
        }
        {
            // The prepared statement is reused as it is; its bindings were cleared.
            const auto query = manager.get(PreparedSqlQueryManager::GetFileRecordQuery, "SELECT 'other text'", db);
            QVERIFY(query);
            QCOMPARE(&*query, slot);
            QCOMPARE(query->lastQuery(), QByteArray("SELECT ?1"));
            QVERIFY(query->next().hasData);
            QVERIFY(query->nullValue(0));
        }
        {
            // Without SQL and database this can only return what is already prepared under the
            // key.
            const auto query = manager.get(PreparedSqlQueryManager::GetFileRecordQuery);
            QVERIFY(query);
        }

        // Closing the connection unprepares the slot; the next use prepares it on the new connection.
        db.close();
        QVERIFY(db.openOrCreateReadWrite(dbPath()));
        const auto query = manager.get(PreparedSqlQueryManager::GetFileRecordQuery, "SELECT 'again'", db);
        QVERIFY(query);
        QCOMPARE(query->lastQuery(), QByteArray("SELECT 'again'"));
        QVERIFY(query->next().hasData);
        QCOMPARE(query->stringValue(0), QStringLiteral("again"));
    }

    void failedCachedStatementGivesInvalidHandle()
    {
        SqlDatabase db;
        QVERIFY(db.openOrCreateReadWrite(dbPath()));
        PreparedSqlQueryManager manager;
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression("Sqlite prepare statement error"));
        // Uses another key than the test before, with SQL that cannot be prepared.
        const auto query = manager.get(PreparedSqlQueryManager::HasFileIdsQuery, "SELECT FROM nowhere", db);
        QVERIFY(!query);
        // An invalid handle still leads to its query, so the reason can be read from it.
        QVERIFY(!query->error().isEmpty());
    }
};

// Runs the tests with a core application, so no display is needed. The moc output has to be
// included below because the class with Q_OBJECT is defined in this source file.
QTEST_GUILESS_MAIN(TestSqlDatabase)
#include "testsqldatabase.moc"
