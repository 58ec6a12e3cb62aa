// The error blacklist in the journal: record validity, writing and reading every field, the letter-case
// rule of the lookup, sweeping stale entries, counting and wiping, and the failure paths.
#include "childtestrun.h"
#include "journaltestsupport.h"
#include "syncjournaldb.h"
#include "syncjournalerrorblacklistrecord.h"

#include <QRegularExpression>
#include <QTest>
#include <functional>

using namespace Qiv;
using Category = SyncJournalErrorBlacklistRecord::Category;

namespace {

// Exercises the error blacklist of SyncJournalDb on a journal that is set up anew for each test
// row. Records filled by entry() are written through the journal, looked up by path and compared
// field by field, while storedPaths() and JournalTestAccess go past the journal to read the table
// or to damage it. Failures come in two kinds: some operations close the database, which the next
// operation opens again, and others only report failure and leave it open. A warning that a test
// expects must be announced before the call that logs it.
SyncJournalErrorBlacklistRecord entry(const QString &path, Category category = SyncJournalErrorBlacklistRecord::Normal)
{
    SyncJournalErrorBlacklistRecord record;
    record._path = path;
    record._retryCount = 3;
    record._errorString = QStringLiteral("Server replied \"403 Forbidden\"");
    record._errorCategory = category;
    // Together with a try time above 0, either this or the etag would be enough to make the record
    // valid.
    record._lastTryModtime = 1712345678;
    record._lastTryEtag = "\"5f2b\"";
    // Differs from the modtime above by 4321 seconds, so a mix-up of the two time columns would
    // show in compareAllFields().
    record._lastTryTime = 1712349999;
    record._ignoreDuration = 3600;
    record._renameTarget = QStringLiteral("Ordner/Neu.txt");
    record._requestId = "7d8e9f00-1111-2222-3333-444455556666";
    return record;
}

// A failed QCOMPARE leaves only this function; the caller runs on, but the test is already marked
// as failed. Null and empty strings count as equal here, so a column may come back as either.
void compareAllFields(const SyncJournalErrorBlacklistRecord &actual, const SyncJournalErrorBlacklistRecord &expected)
{
    QCOMPARE(actual._path, expected._path);
    QCOMPARE(actual._retryCount, expected._retryCount);
    QCOMPARE(actual._errorString, expected._errorString);
    QCOMPARE(actual._errorCategory, expected._errorCategory);
    QCOMPARE(actual._lastTryModtime, expected._lastTryModtime);
    QCOMPARE(actual._lastTryEtag, expected._lastTryEtag);
    QCOMPARE(actual._lastTryTime, expected._lastTryTime);
    QCOMPARE(actual._ignoreDuration, expected._ignoreDuration);
    QCOMPARE(actual._renameTarget, expected._renameTarget);
    QCOMPARE(actual._requestId, expected._requestId);
}

} // namespace

// QObject has to be the first base class, as moc requires. The helpers stand before the slots
// section because Qt Test would run them as tests if they were private slots. The journal and its
// temporary folder come from the fixture.
class TestJournalBlacklist : public QObject, private JournalFixture
{
    Q_OBJECT

    SqlDatabase &db() { return JournalTestAccess::database(*_journal); }
    // Reads the table by SQL instead of the journal's lookup, so neither the letter-case rule nor
    // an answer from memory can colour the result. Sorting makes it independent of the order of
    // writing.
    QStringList storedPaths() { return JournalTestAccess::allValues(db(), "SELECT path FROM blacklist ORDER BY path"); }

    // The records differ in nothing but the path. A failing write ends this helper, not the test
    // that called it.
    void store(const QStringList &paths)
    {
        for (const auto &path : paths) {
            QVERIFY(_journal->setErrorBlacklistEntry(entry(path)));
        }
    }

private Q_SLOTS:
    // Qt Test calls this before each row, not just once for each test, so no row sees the entries
    // of another.
    void init() { QVERIFY(createJournal()); }

    void cleanup() { dropJournal(); }

    // A record is valid if it has a path, a try time above 0, and either an etag or a modtime
    // other than 0. Each of the four refused rows breaks exactly one of these conditions.
    void validity_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QByteArray>("etag");
        QTest::addColumn<qint64>("modtime");
        QTest::addColumn<qint64>("lastTryTime");
        QTest::addColumn<bool>("valid");
        QTest::newRow("etag and try time") << "a" << QByteArray("e") << qint64(0) << qint64(1) << true;
        QTest::newRow("modtime and try time") << "a" << QByteArray() << qint64(5) << qint64(1) << true;
        QTest::newRow("negative modtime counts") << "a" << QByteArray() << qint64(-5) << qint64(1) << true;
        QTest::newRow("never tried") << "a" << QByteArray("e") << qint64(5) << qint64(0) << false;
        QTest::newRow("try time before the epoch") << "a" << QByteArray("e") << qint64(5) << qint64(-1) << false;
        QTest::newRow("no state of the item") << "a" << QByteArray() << qint64(0) << qint64(1) << false;
        QTest::newRow("no path") << "" << QByteArray("e") << qint64(5) << qint64(1) << false;
    }

    void validity()
    {
        QFETCH(QString, path);
        QFETCH(QByteArray, etag);
        QFETCH(qint64, modtime);
        QFETCH(qint64, lastTryTime);
        QFETCH(bool, valid);
        // Only the fields that decide validity are set; the journal plays no part in this test.
        SyncJournalErrorBlacklistRecord record;
        record._path = path;
        record._lastTryEtag = etag;
        record._lastTryModtime = modtime;
        record._lastTryTime = lastTryTime;
        QCOMPARE(record.isValid(), valid);
    }

    void roundTrip()
    {
        // A lookup that finds nothing has no error value of its own; it answers with an invalid
        // record.
        QVERIFY(!_journal->errorBlacklistEntry(QStringLiteral("none")).isValid());
        QVERIFY(!_journal->errorBlacklistEntry(QString()).isValid());

        const auto stored
            = entry(QStringLiteral("Ordner/Größe.txt"), SyncJournalErrorBlacklistRecord::InsufficientRemoteStorage);
        QVERIFY(_journal->setErrorBlacklistEntry(stored));
        const auto found = _journal->errorBlacklistEntry(QStringLiteral("Ordner/Größe.txt"));
        QVERIFY(found.isValid());
        compareAllFields(found, stored);

        // A later failure replaces every column, also with empty values.
        SyncJournalErrorBlacklistRecord retry;
        // The path is the key: writing the same one again replaces the row instead of adding a
        // second, as the count at the end confirms.
        retry._path = stored._path;
        retry._retryCount = 4;
        retry._lastTryModtime = 1712345679;
        // This is 1712349999 + 3600, the moment the wait of the first record ran out. The record
        // is valid without an etag because its modtime is not 0.
        retry._lastTryTime = 1712353599;
        retry._ignoreDuration = 7200;
        QVERIFY(_journal->setErrorBlacklistEntry(retry));
        // Error text, etag, rename target and request id were not set in the retry, so they must
        // come back empty and not with the values of the first record.
        compareAllFields(_journal->errorBlacklistEntry(QStringLiteral("Ordner/Größe.txt")), retry);
        QCOMPARE(_journal->errorBlackListEntryCount(), 1);
    }

    // The next retry is the first moment an entry that holds its item back runs out after now;
    // entries that hold nothing back (a wait of 0) or ran out already do not count.
    void nextRetryTime()
    {
        // The time is handed to the journal as an argument, so the test does not depend on the
        // clock.
        const qint64 now = 1700000000;
        // 0 means that there is no retry to wait for.
        QCOMPARE(_journal->errorBlacklistNextRetryTime(now), 0);
        const auto withWait = [](const QString &path, qint64 lastTry, qint64 wait) {
            SyncJournalErrorBlacklistRecord record = entry(path);
            record._lastTryTime = lastTry;
            record._ignoreDuration = wait;
            return record;
        };
        QVERIFY(_journal->setErrorBlacklistEntry(withWait(QStringLiteral("soft"), now, 0)));
        // Ran out at now - 100 + 50, which is 50 seconds ago.
        QVERIFY(_journal->setErrorBlacklistEntry(withWait(QStringLiteral("over"), now - 100, 50)));
        QCOMPARE(_journal->errorBlacklistNextRetryTime(now), 0);
        // Runs out at now - 10 + 125 = now + 115.
        QVERIFY(_journal->setErrorBlacklistEntry(withWait(QStringLiteral("later"), now - 10, 125)));
        // Runs out at now - 20 + 25 = now + 5. It is written last but due first, so the answer
        // cannot come from the order of writing.
        QVERIFY(_journal->setErrorBlacklistEntry(withWait(QStringLiteral("first"), now - 20, 25)));
        QCOMPARE(_journal->errorBlacklistNextRetryTime(now), now + 5);
        // At now + 5 the entry "first" runs out at that very second, which no longer counts as
        // after it, so "later" is next.
        QCOMPARE(_journal->errorBlacklistNextRetryTime(now + 5), now + 115);
    }

    // Writing does not check isValid(), and the lookup returns the fields of such a row unchanged.
    // An invalid answer therefore does not prove that the table has no row for the path.
    void invalidRecordIsStoredAsGiven()
    {
        SyncJournalErrorBlacklistRecord record;
        record._path = QStringLiteral("a");
        record._retryCount = 1;
        QVERIFY(_journal->setErrorBlacklistEntry(record));
        QCOMPARE(_journal->errorBlackListEntryCount(), 1);
        const auto found = _journal->errorBlacklistEntry(QStringLiteral("a"));
        QVERIFY(!found.isValid());
        compareAllFields(found, record);
    }

    void unknownCategoryIsReadAsNormal()
    {
        const auto stored = entry(QStringLiteral("a"), SyncJournalErrorBlacklistRecord::InsufficientRemoteStorage);
        QVERIFY(_journal->setErrorBlacklistEntry(stored));
        // The value is set by SQL because the enum has no such category. No WHERE is needed with a
        // single row in the table.
        QVERIFY(JournalTestAccess::run(db(), "UPDATE blacklist SET errorCategory = 7"));
        // ignoreMessage() also demands the message: if the warning does not come, the test fails.
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("^Unknown error category 7 of \"a\"")));
        const auto found = _journal->errorBlacklistEntry(QStringLiteral("a"));
        QVERIFY(found.isValid());
        QCOMPARE(int(found._errorCategory), int(SyncJournalErrorBlacklistRecord::Normal));
        // The unknown category costs only the category; the other columns are still read.
        QCOMPARE(found._retryCount, stored._retryCount);
    }

    void letterCaseRule_data()
    {
        QTest::addColumn<QByteArray>("casePreserving");
        QTest::newRow("case-preserving file system") << QByteArray("1");
        QTest::newRow("case-sensitive file system") << QByteArray("0");
        QTest::newRow("platform rule") << QByteArray();
    }

    void letterCaseRule()
    {
        QFETCH(QByteArray, casePreserving);
        MERRIXDESK_RUN_IN_CHILD_PROCESS(QStringLiteral("BRIVEL_TEST_CASE_PRESERVING"), casePreserving);
        // Only the row with the value 1 expects a lookup that ignores case.
        const bool ignoresCase = casePreserving == "1";

        QVERIFY(_journal->setErrorBlacklistEntry(entry(QStringLiteral("Docs/Report.txt"))));
        QVERIFY(_journal->setErrorBlacklistEntry(entry(QStringLiteral("Äpfel/x"))));

        const auto exact = _journal->errorBlacklistEntry(QStringLiteral("Docs/Report.txt"));
        QVERIFY(exact.isValid());
        // Differs from the stored path in ASCII letters alone, the only ones the rule can ignore.
        const auto otherCase = _journal->errorBlacklistEntry(QStringLiteral("docs/report.txt"));
        QCOMPARE(otherCase.isValid(), ignoresCase);
        if (ignoresCase) {
            // The path comes back as asked, not as stored.
            QCOMPARE(otherCase._path, QStringLiteral("docs/report.txt"));
            // The count written by entry() shows that the data are those of the stored row,
            // although the path is not.
            QCOMPARE(otherCase._retryCount, 3);
        }
        // Letters beyond ASCII always count exactly.
        QVERIFY(!_journal->errorBlacklistEntry(QStringLiteral("äpfel/x")).isValid());
        // Shows that the row is there, so the lookup above failed because of its first letter.
        QVERIFY(_journal->errorBlacklistEntry(QStringLiteral("Äpfel/x")).isValid());

        // Wiping takes the exact path only.
        QVERIFY(_journal->wipeErrorBlacklistEntry(QStringLiteral("docs/report.txt")));
        QCOMPARE(storedPaths(), QStringList({"Docs/Report.txt", "Äpfel/x"}));
        QVERIFY(_journal->wipeErrorBlacklistEntry(QStringLiteral("Docs/Report.txt")));
        QCOMPARE(storedPaths(), QStringList({"Äpfel/x"}));
    }

    void staleEntries_data()
    {
        QTest::addColumn<QStringList>("keep");
        QTest::addColumn<QStringList>("left");
        QTest::newRow("keep nothing") << QStringList() << QStringList();
        QTest::newRow("keep all") << QStringList({"A/B", "c", "d"}) << QStringList({"A/B", "c", "d"});
        // A path to keep that has no entry is passed over and creates none.
        QTest::newRow("keep some") << QStringList({"c", "unknown"}) << QStringList({"c"});
        // "A/b" and "C" do not protect "A/B" and "c", so only "d" remains.
        QTest::newRow("exact path only") << QStringList({"A/b", "C", "d"}) << QStringList({"d"});
    }

    void staleEntries()
    {
        QFETCH(QStringList, keep);
        QFETCH(QStringList, left);
        store({"A/B", "c", "d"});
        // The set names the entries to keep; those not in it are deleted.
        QVERIFY(_journal->deleteStaleErrorBlacklistEntries(QSet<QString>(keep.cbegin(), keep.cend())));
        QCOMPARE(storedPaths(), left);
    }

    void failingStaleDeletionStops()
    {
        store({"a", "b", "c"});
        // The trigger makes SQLite refuse the deletion of "b" alone, so the sweep fails in the
        // middle.
        QVERIFY(JournalTestAccess::run(db(),
            "CREATE TRIGGER refuse BEFORE DELETE ON blacklist WHEN old.path = 'b' BEGIN SELECT RAISE(ABORT, "
            "'refused'); END;"));
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression("^database error:.*refused"));
        QVERIFY(!_journal->deleteStaleErrorBlacklistEntries({}));
        // "a" was deleted before the failure and stays deleted, since the sweep is not undone as a
        // whole. "c" is still there because the sweep ends at the first error.
        QCOMPARE(storedPaths(), QStringList({"b", "c"}));
    }

    void countAndWipe()
    {
        QCOMPARE(_journal->errorBlackListEntryCount(), 0);
        // The result is the number of entries deleted, so 0 is a success here; a failure gives -1.
        QCOMPARE(_journal->wipeErrorBlacklist(), 0);
        store({"a", "b", "c"});
        QCOMPARE(_journal->errorBlackListEntryCount(), 3);

        // An empty path wipes nothing.
        QVERIFY(_journal->wipeErrorBlacklistEntry(QString()));
        QVERIFY(_journal->wipeErrorBlacklistEntry(QStringLiteral("b")));
        QCOMPARE(storedPaths(), QStringList({"a", "c"}));
        // Two, because "b" was already wiped on its own.
        QCOMPARE(_journal->wipeErrorBlacklist(), 2);
        QCOMPARE(_journal->errorBlackListEntryCount(), 0);
    }

    void wipeCategory()
    {
        QVERIFY(_journal->setErrorBlacklistEntry(
            entry(QStringLiteral("full-1"), SyncJournalErrorBlacklistRecord::InsufficientRemoteStorage)));
        // Written between the two entries of the other category, so a deletion that went by
        // position or stopped after the first match would be noticed.
        QVERIFY(_journal->setErrorBlacklistEntry(entry(QStringLiteral("normal"))));
        QVERIFY(_journal->setErrorBlacklistEntry(
            entry(QStringLiteral("full-2"), SyncJournalErrorBlacklistRecord::InsufficientRemoteStorage)));
        QVERIFY(_journal->wipeErrorBlacklistCategory(SyncJournalErrorBlacklistRecord::InsufficientRemoteStorage));
        QCOMPARE(storedPaths(), QStringList({"normal"}));
        QVERIFY(_journal->wipeErrorBlacklistCategory(SyncJournalErrorBlacklistRecord::Normal));
        QCOMPARE(storedPaths(), QStringList());
    }

    void failureClosesTheDatabase_data()
    {
        // The number is an index into the array of operations in the test below, so both have to
        // be changed together.
        QTest::addColumn<int>("operation");
        QTest::addColumn<QString>("context");
        QTest::newRow("count") << 0 << "Count number of blacklist entries failed";
        QTest::newRow("wipe all") << 1 << "Deletion of whole blacklist failed";
        QTest::newRow("wipe entry") << 2 << "Deletion of blacklist item failed.";
        QTest::newRow("wipe category") << 3 << "Deletion of blacklist category failed.";
    }

    void failureClosesTheDatabase()
    {
        QFETCH(int, operation);
        QFETCH(QString, context);
        // The order must match the numbers in the data rows. Each lambda has a type of its own,
        // and std::function lets them share one array.
        const std::function<void()> operations[] = {
            [&] { QCOMPARE(_journal->errorBlackListEntryCount(), 0); },
            [&] { QCOMPARE(_journal->wipeErrorBlacklist(), -1); },
            [&] { QVERIFY(!_journal->wipeErrorBlacklistEntry(QStringLiteral("a"))); },
            [&] { QVERIFY(!_journal->wipeErrorBlacklistCategory(SyncJournalErrorBlacklistRecord::Normal)); },
        };
        store({"a"});
        // Removes the table behind the journal's back, so that the statement of the chosen
        // operation fails.
        QVERIFY(JournalTestAccess::run(db(), "DROP TABLE blacklist"));

        expectSqlFail(context);
        // A failed check inside the operation leaves only its lambda, and the check below still
        // runs.
        operations[operation]();
        // The count gives 0 on failure just as it does for an empty list, so the closed database
        // is what tells the two apart.
        QVERIFY(!_journal->isOpen());

        // The next operation reopens the journal with the table recreated.
        store({"b"});
        // Only "b" is counted; "a" went away with the dropped table.
        QCOMPARE(_journal->errorBlackListEntryCount(), 1);
    }

    // Counterpart of the test before: lookup, write and sweep report failure when the table is
    // gone, but they do not close the database.
    void failingStatementsKeepTheDatabaseOpen()
    {
        store({"a"});
        QVERIFY(JournalTestAccess::run(db(), "DROP TABLE blacklist"));
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression("^database error:.*no such table"));
        QVERIFY(!_journal->errorBlacklistEntry(QStringLiteral("a")).isValid());
        // Each ignoreMessage() covers a single message, so the write needs an announcement of its
        // own.
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression("^database error:.*no such table"));
        QVERIFY(!_journal->setErrorBlacklistEntry(entry(QStringLiteral("b"))));
        QVERIFY(!_journal->deleteStaleErrorBlacklistEntries({}));
        QVERIFY(_journal->isOpen());
    }

    // Asked for a path while the list is empty, the journal answers the next questions from memory
    // until an entry is written, whoever writes it.
    void answerFollowsTheEntriesWritten_data()
    {
        // Each row carries its change as a function. The journal and its path are passed in
        // because the rows are built before init() has made the journal they will work on.
        QTest::addColumn<std::function<void(SyncJournalDb &, const QString &)>>("change");
        QTest::addColumn<bool>("found");
        using Change = std::function<void(SyncJournalDb &, const QString &)>;
        // The conversion to Change is needed because a row accepts only values of exactly the type
        // of its column, and a bare lambda has another type.
        QTest::newRow("stored") << Change([](SyncJournalDb &journal, const QString &) {
            QVERIFY(journal.setErrorBlacklistEntry(entry(QStringLiteral("a"))));
        }) << true;
        QTest::newRow("inserted by a statement of its own") << Change([](SyncJournalDb &journal, const QString &) {
            // Goes around setErrorBlacklistEntry(), so a journal that noted new entries only in
            // that method would still answer that there is none. Etag, modtime and try time are
            // filled to make the record valid.
            QVERIFY(JournalTestAccess::run(JournalTestAccess::database(journal),
                "INSERT INTO blacklist (path, lastTryEtag, lastTryModtime, retrycount, errorstring, lastTryTime) "
                "VALUES ('a', 'e', 1, 1, 'failed', 1712349999);"));
        }) << true;
        QTest::newRow("stored by another journal object while this one is closed") << Change(
            [](SyncJournalDb &journal, const QString &journalPath) {
                // Closed before the other object opens the file, so the entry arrives while this
                // journal cannot notice it; the lookup in the test comes after that.
                journal.close();
                SyncJournalDb other(journalPath);
                QVERIFY(other.setErrorBlacklistEntry(entry(QStringLiteral("a"))));
                other.close();
            }) << true;
        QTest::newRow("stored, then rolled back") << Change([](SyncJournalDb &journal, const QString &) {
            QVERIFY(JournalTestAccess::run(JournalTestAccess::database(journal), "BEGIN;"));
            QVERIFY(journal.setErrorBlacklistEntry(entry(QStringLiteral("a"))));
            // Within the transaction the entry must be found. This lookup also makes sure that an
            // answer was given before the rollback, which must not outlast it.
            QVERIFY(journal.errorBlacklistEntry(QStringLiteral("a")).isValid());
            QVERIFY(JournalTestAccess::run(JournalTestAccess::database(journal), "ROLLBACK;"));
        }) << false;
        QTest::newRow("another one stored") << Change([](SyncJournalDb &journal, const QString &) {
            // The list is no longer empty, but it still has nothing for "a", the path asked for at
            // the end.
            QVERIFY(journal.setErrorBlacklistEntry(entry(QStringLiteral("b"))));
        }) << false;
    }

    void answerFollowsTheEntriesWritten()
    {
        QFETCH(std::function<void(SyncJournalDb &, const QString &)>, change);
        QFETCH(bool, found);
        // These two lookups on the empty list bring the journal to the point where it answers from
        // memory; without them the change would have nothing to overturn.
        QVERIFY(!_journal->errorBlacklistEntry(QStringLiteral("a")).isValid());
        QVERIFY(!_journal->errorBlacklistEntry(QStringLiteral("b")).isValid());

        change(*_journal, _tmp->path);
        // A failed check inside the change returns only from its lambda, so the test has to stop
        // here itself.
        if (QTest::currentTestFailed())
            return;

        const auto answer = _journal->errorBlacklistEntry(QStringLiteral("a"));
        QCOMPARE(answer.isValid(), found);
        if (found)
            QCOMPARE(answer._path, QStringLiteral("a"));
    }

    void unreachableJournalGivesNeutralResults()
    {
        // The folder "missing" does not exist, and SQLite creates a database file but not the
        // folder for it, so this journal cannot be opened. It is separate from the one of the
        // fixture.
        SyncJournalDb journal(_tmp->dir.filePath(QStringLiteral("missing/.sync_0123456789ab.db")));
        QVERIFY(!journal.setErrorBlacklistEntry(entry(QStringLiteral("a"))));
        QVERIFY(!journal.errorBlacklistEntry(QStringLiteral("a")).isValid());
        QVERIFY(!journal.deleteStaleErrorBlacklistEntries({}));
        // The count has no value for failure and gives 0, while wiping the whole list answers -1.
        QCOMPARE(journal.errorBlackListEntryCount(), 0);
        QCOMPARE(journal.wipeErrorBlacklist(), -1);
        QVERIFY(!journal.wipeErrorBlacklistEntry(QStringLiteral("a")));
        QVERIFY(!journal.wipeErrorBlacklistCategory(SyncJournalErrorBlacklistRecord::Normal));
        // None of the calls above may have left the database open.
        QVERIFY(!journal.isOpen());
    }
};

QTEST_GUILESS_MAIN(TestJournalBlacklist)
#include "testjournalblacklist.moc"
