// Conflict records, case-clash records (also written through the meta-object system) and the
// server's data fingerprint in the journal.
#include "conflictrecord.h"
#include "journaltestsupport.h"
#include "syncjournaldb.h"

#include <QCoreApplication>
#include <QRegularExpression>
#include <QTest>
#include <functional>

using namespace Qiv;

namespace {

// Each test writes through the fixture's `_journal` and reads the value back, comparing whole
// records or lists of paths. Some tests go past the journal and run SQL on its database through
// `JournalTestAccess`, to change rows, drop tables or have a statement refused. After that the
// journal has to answer from what the tables now hold or, if a statement failed, with an invalid
// record, an empty value or false. `init()` and `cleanup()` give each test function, and each of
// its data rows, a journal of its own, so tests do not depend on their order.
ConflictRecord conflict(const QByteArray &path, const QByteArray &basePath, const QByteArray &fileId = "00042oc")
{
    // The three `_copy…` fields keep their defaults, so comparing a stored record made here also
    // checks that unset fields come back as defaults.
    ConflictRecord record;
    record._path = path;
    record._baseFileId = fileId;
    record._baseModtime = 1712345678;
    record._baseEtag = "\"5f2b\"";
    record._initialBasePath = basePath;
    return record;
}

// Field by field, so that a failure names the field that differs. A failing QCOMPARE returns from
// this helper only: the calling test is marked as failed but goes on with its next line.
void compareAllFields(const ConflictRecord &actual, const ConflictRecord &expected)
{
    QCOMPARE(actual._path, expected._path);
    QCOMPARE(actual._baseFileId, expected._baseFileId);
    QCOMPARE(actual._baseModtime, expected._baseModtime);
    QCOMPARE(actual._baseEtag, expected._baseEtag);
    QCOMPARE(actual._initialBasePath, expected._initialBasePath);
    QCOMPARE(actual._copySize, expected._copySize);
    QCOMPARE(actual._copyModtime, expected._copyModtime);
    QCOMPARE(actual._copyChecksum, expected._copyChecksum);
}

// Invalid here means more than `isValid()` being false: no field may carry anything over from
// another record or from a half-finished lookup.
void verifyInvalid(const ConflictRecord &record)
{
    QVERIFY(!record.isValid());
    compareAllFields(record, ConflictRecord());
    // The comparison above would still pass if the default itself changed, so the value for "no
    // time known" is pinned to -1 here.
    QCOMPARE(record._baseModtime, -1);
}

// The file id is what links such a record to a conflict record: passing "00042oc", the default id
// in `conflict()`, makes this the base file of that conflict.
SyncJournalFileRecord fileRecord(const QByteArray &path, const QByteArray &fileId)
{
    SyncJournalFileRecord record;
    record._path = path;
    record._type = TirvoEnums::ItemTypeFile;
    record._modtime = 1700000000;
    record._fileId = fileId;
    return record;
}

// The tests rely on no order of the returned paths. Sorting is by bytes, so capitals come before
// small letters: "Ordner/…" before "b_conflict-…", and "Docs/…" before "x (…". The expected lists
// are written in that order.
QByteArrayList sorted(QByteArrayList list)
{
    std::sort(list.begin(), list.end());
    return list;
}

// Taking " (conflicted copy 2024-03-01 101010)" out of this name leaves "Ordner/Bericht.txt", the
// base name the journal gives when it has nothing better to go by.
const QByteArray conflictCopy = "Ordner/Bericht (conflicted copy 2024-03-01 101010).txt";

} // namespace

// QObject has to stay the first base class, as moc requires. The fixture is a private base: its
// `_journal` and `_tmp` are used directly by the tests.
class TestJournalConflicts : public QObject, private JournalFixture
{
    Q_OBJECT

    SqlDatabase &db() { return JournalTestAccess::database(*_journal); }

private Q_SLOTS:
    // Qt Test runs this before every test function and every data row. If the check fails, the
    // test function itself is skipped, so the tests can use `_journal` without checking it.
    void init() { QVERIFY(createJournal()); }

    void cleanup() { dropJournal(); }

    void conflictRecords()
    {
        // Asking for a path that was never stored is no error: it gives a default record, and the
        // list of paths is empty.
        verifyInvalid(_journal->conflictRecord(conflictCopy));
        QVERIFY(_journal->conflictRecordPaths().isEmpty());

        const auto stored = conflict(conflictCopy, "Ordner/Bericht.txt");
        QVERIFY(_journal->setConflictRecord(stored));
        compareAllFields(_journal->conflictRecord(conflictCopy), stored);

        // Without a known base version, the modification time stays -1.
        const auto bare = conflict("b_conflict-20240301-101010.txt", {}, {});
        // `conflict()` puts a time and an etag into every record, so both are taken back here. The
        // file id is already empty, because the `{}` passed for it overrides the default id.
        auto withoutTime = bare;
        withoutTime._baseModtime = -1;
        withoutTime._baseEtag.clear();
        QVERIFY(_journal->setConflictRecord(withoutTime));
        compareAllFields(_journal->conflictRecord(bare._path), withoutTime);
        QCOMPARE(sorted(_journal->conflictRecordPaths()), QByteArrayList({conflictCopy, bare._path}));

        // One record per conflict copy.
        const auto replacement = conflict(conflictCopy, "Ordner/Bericht-alt.txt", "77");
        // Same path, but another base path and file id. The new values come back and the number of
        // paths stays 2, so the row was replaced and not added to.
        QVERIFY(_journal->setConflictRecord(replacement));
        compareAllFields(_journal->conflictRecord(conflictCopy), replacement);
        QCOMPARE(_journal->conflictRecordPaths().size(), 2);

        QVERIFY(_journal->deleteConflictRecord(conflictCopy));
        verifyInvalid(_journal->conflictRecord(conflictCopy));
        QCOMPARE(_journal->conflictRecordPaths(), QByteArrayList({bare._path}));
    }

    // The journal's knowledge of which paths have a conflict record follows every change of the
    // table: a record asked for after the change is the one the table holds.
    void conflictAnswerFollowsChanges_data()
    {
        using Change = std::function<void(SyncJournalDb &, const QString &)>;
        // Every row starts from the state set up in the test function: "a" has a record and "b"
        // has none. `expected` tells whether `path` has a record once `change` has run.
        QTest::addColumn<Change>("change");
        QTest::addColumn<QByteArray>("path");
        QTest::addColumn<bool>("expected");
        // Wraps a statement that runs directly on the database, without the journal's own
        // functions for conflict records. The statement is captured by value because the change
        // runs only after this data function has returned.
        const auto sql = [](const QByteArray &statement) {
            return Change([statement](SyncJournalDb &journal, const QString &) {
                QVERIFY(JournalTestAccess::run(JournalTestAccess::database(journal), statement));
            });
        };
        QTest::newRow("stored") << Change([](SyncJournalDb &journal, const QString &) {
            QVERIFY(journal.setConflictRecord(conflict("b", "B")));
        }) << QByteArray("b") << true;
        QTest::newRow("deleted") << Change([](SyncJournalDb &journal, const QString &) {
            QVERIFY(journal.deleteConflictRecord("a"));
        }) << QByteArray("a") << false;
        // The lookup between the two changes makes the journal answer "no record" for "a" once.
        // That answer must not survive the record being stored again.
        QTest::newRow("deleted and stored again") << Change([](SyncJournalDb &journal, const QString &) {
            QVERIFY(journal.deleteConflictRecord("a"));
            QVERIFY(!journal.conflictRecord("a").isValid());
            QVERIFY(journal.setConflictRecord(conflict("a", "A")));
        }) << QByteArray("a") << true;
        QTest::newRow("inserted by a statement of its own")
            << sql("INSERT INTO conflicts (path, baseFileId) VALUES ('b', 'id');") << QByteArray("b") << true;
        QTest::newRow("deleted by a statement of its own")
            << sql("DELETE FROM conflicts WHERE path = 'a';") << QByteArray("a") << false;
        // Inside the transaction "a" is gone and the journal says so. ROLLBACK brings the row back
        // without any call to a journal function, so the answer given in between must not be kept.
        QTest::newRow("deleted, answered, rolled back") << Change([](SyncJournalDb &journal, const QString &) {
            QVERIFY(JournalTestAccess::run(JournalTestAccess::database(journal), "BEGIN;"));
            QVERIFY(journal.deleteConflictRecord("a"));
            QVERIFY(!journal.conflictRecord("a").isValid());
            QVERIFY(JournalTestAccess::run(JournalTestAccess::database(journal), "ROLLBACK;"));
        }) << QByteArray("a") << true;
        // The write happens while this object has no connection, so what it knew before `close()`
        // is out of date. The lookup that follows in the test function has to find the new row of
        // "b".
        QTest::newRow("stored by another journal object while this one is closed") << Change(
            [](SyncJournalDb &journal, const QString &journalPath) {
                journal.close();
                SyncJournalDb other(journalPath);
                QVERIFY(other.setConflictRecord(conflict("b", "B")));
                other.close();
            }) << QByteArray("b") << true;
    }

    void conflictAnswerFollowsChanges()
    {
        // The alias `Change` is local to the data function, so the type is spelled out here. It
        // has to be the same type as the column's, or QFETCH aborts.
        QFETCH(std::function<void(SyncJournalDb &, const QString &)>, change);
        QFETCH(QByteArray, path);
        QFETCH(bool, expected);
        QVERIFY(_journal->setConflictRecord(conflict("a", "A")));
        // Asked for a path with a record and one without, the journal knows the table's paths.
        QVERIFY(_journal->conflictRecord("a").isValid());
        QVERIFY(!_journal->conflictRecord("b").isValid());

        change(*_journal, _tmp->path);
        // A QVERIFY that fails inside a change returns from that lambda only. Without this check
        // the comparisons below would run on a state that was never reached.
        if (QTest::currentTestFailed())
            return;

        // The lookup of one record and the list of all paths have to agree after the change.
        QCOMPARE(_journal->conflictRecord(path).isValid(), expected);
        QCOMPARE(_journal->conflictRecordPaths().contains(path), expected);
    }

    // The id at index i belongs to the file "Ordner/i". With a record and a file of the same id,
    // the result is that file's present path, "Ordner/0". If either is lacking, the name comes
    // from the conflict copy's own name.
    void conflictFileBaseName_data()
    {
        QTest::addColumn<QByteArrayList>("fileIdsInJournal");
        QTest::addColumn<bool>("withRecord");
        QTest::addColumn<QByteArray>("expected");
        QTest::newRow("base file known by its id") << QByteArrayList({"00042oc"}) << true << QByteArray("Ordner/0");
        QTest::newRow("no file with the id") << QByteArrayList({"99"}) << true << QByteArray("Ordner/Bericht.txt");
        QTest::newRow("no record") << QByteArrayList({"00042oc"}) << false << QByteArray("Ordner/Bericht.txt");
    }

    void conflictFileBaseName()
    {
        QFETCH(QByteArrayList, fileIdsInJournal);
        QFETCH(bool, withRecord);
        QFETCH(QByteArray, expected);
        for (int i = 0; i < fileIdsInJournal.size(); ++i) {
            QVERIFY(_journal->setFileRecord(fileRecord("Ordner/" + QByteArray::number(i), fileIdsInJournal.at(i))));
        }
        if (withRecord) {
            // The record's base path, "Ordner/elsewhere.txt", is expected in none of the rows. A
            // result taken from the record instead of from the file id or the copy's name would
            // therefore show.
            QVERIFY(_journal->setConflictRecord(conflict(conflictCopy, "Ordner/elsewhere.txt")));
        }
        QCOMPARE(_journal->conflictFileBaseName(conflictCopy), expected);
    }

    // Two files share one id, and which one the database delivers last is not fixed here. The
    // expected path is therefore taken from the same lookup by id and not written down.
    void conflictFileBaseNameTakesTheLastFileDelivered()
    {
        QVERIFY(_journal->setFileRecord(fileRecord("Ordner/first.txt", "00042oc")));
        QVERIFY(_journal->setFileRecord(fileRecord("Ordner/second.txt", "00042oc")));
        QVERIFY(_journal->setConflictRecord(conflict(conflictCopy, "Ordner/Bericht.txt")));
        QByteArray last;
        // The callback overwrites `last` with each record, so the path of the final one remains
        // once the call returns.
        QVERIFY(_journal->getFileRecordsByFileId(
            "00042oc", [&](const SyncJournalFileRecord &record) { last = record._path; }));
        // Without this check, a lookup that delivered nothing would leave `last` empty and the
        // comparison would have no file to stand for.
        QVERIFY(!last.isEmpty());
        QCOMPARE(_journal->conflictFileBaseName(conflictCopy), last);
    }

    void conflictFileBaseNameAfterFailedLookup()
    {
        QVERIFY(_journal->setFileRecord(fileRecord("Ordner/first.txt", "00042oc")));
        QVERIFY(_journal->setConflictRecord(conflict(conflictCopy, "Ordner/Bericht.txt")));
        // Without the metadata table the lookup by file id fails, which is different from finding
        // no file. The base name must still be given.
        QVERIFY(JournalTestAccess::run(db(), "DROP TABLE metadata"));
        // Expected messages have to be registered before the call that logs them, and one that
        // never arrives fails the test. So both warnings, the database's and the caller's, are
        // required here.
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression("^database error:.*no such table"));
        QTest::ignoreMessage(
            QtWarningMsg, QRegularExpression("^conflictFileBaseName failed to getFileRecordsByFileId:"));
        QCOMPARE(_journal->conflictFileBaseName(conflictCopy), QByteArray("Ordner/Bericht.txt"));
    }

    void caseClashRecords()
    {
        // Case-clash records can be looked up by the copy's path and by the base path. Both give
        // an invalid record while nothing is stored.
        verifyInvalid(_journal->caseConflictRecordByPath(QStringLiteral("a (case clash)")));
        verifyInvalid(_journal->caseConflictRecordByBasePath(QStringLiteral("A")));

        // The copy's state when it was made is kept with the record.
        auto first = conflict("Docs/report (case clash from 2024-03-01 101010).txt", "Docs/Report.txt");
        // These three fields are set only on this record, so that values other than the defaults
        // make the round trip too. The size of 0 has to come back as 0.
        first._copySize = 0;
        first._copyModtime = 1712345699;
        first._copyChecksum = "SHA256:e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855";
        QVERIFY(_journal->setCaseConflictRecord(first));
        compareAllFields(_journal->caseConflictRecordByPath(QString::fromUtf8(first._path)), first);
        compareAllFields(_journal->caseConflictRecordByBasePath(QStringLiteral("Docs/Report.txt")), first);

        // At most one record per base path: the newest one.
        const auto second = conflict("Docs/REPORT (case clash from 2024-03-02 101010).txt", "Docs/Report.txt", "55");
        // The base path is the same as in `first`, the copy's path is not. Storing it removes the
        // first record, which can then no longer be found by its own path either.
        QVERIFY(_journal->setCaseConflictRecord(second));
        compareAllFields(_journal->caseConflictRecordByBasePath(QStringLiteral("Docs/Report.txt")), second);
        verifyInvalid(_journal->caseConflictRecordByPath(QString::fromUtf8(first._path)));

        // Another base path, so this record stands beside the second one.
        const auto other = conflict("x (case clash from 2024-03-03 101010)", "X");
        QVERIFY(_journal->setCaseConflictRecord(other));
        QCOMPARE(sorted(_journal->caseClashConflictRecordPaths()), QByteArrayList({second._path, other._path}));

        // Deleting a path without record changes nothing.
        QVERIFY(_journal->deleteCaseClashConflictByPathRecord(QStringLiteral("nothing")));
        QCOMPARE(_journal->caseClashConflictRecordPaths().size(), 2);
        QVERIFY(_journal->deleteCaseClashConflictByPathRecord(QString::fromUtf8(second._path)));
        QCOMPARE(_journal->caseClashConflictRecordPaths(), QByteArrayList({other._path}));
        // The two kinds of record are kept apart.
        QVERIFY(_journal->conflictRecordPaths().isEmpty());
    }

    void caseClashThroughTheMetaObjectSystem()
    {
        const auto record = conflict("a (case clash from 2024-03-01 101010)", "A");
        // A queued call is only posted to the event loop. True means that the method was found and
        // the call posted, not that anything was stored.
        QVERIFY(QMetaObject::invokeMethod(
            _journal, "setCaseConflictRecord", Qt::QueuedConnection, Q_ARG(Qiv::ConflictRecord, record)));
        QVERIFY(!_journal->caseConflictRecordByPath(QString::fromUtf8(record._path)).isValid());
        // Runs the posted call. Only now can the record be read, which is why the check before
        // this line expects none.
        QCoreApplication::processEvents();
        compareAllFields(_journal->caseConflictRecordByPath(QString::fromUtf8(record._path)), record);

        // The deletion's own return value is lost in a queued call, so its effect is checked by
        // reading the paths after the events were processed.
        QVERIFY(QMetaObject::invokeMethod(_journal, "deleteCaseClashConflictByPathRecord", Qt::QueuedConnection,
            Q_ARG(QString, QString::fromUtf8(record._path))));
        QCoreApplication::processEvents();
        QVERIFY(_journal->caseClashConflictRecordPaths().isEmpty());
    }

    void dataFingerprint()
    {
        // Nothing stored yet also reads as empty, so this function alone cannot tell it from a
        // stored empty fingerprint. The end of this test looks into the table for that.
        QVERIFY(_journal->dataFingerprint().isEmpty());
        QVERIFY(_journal->setDataFingerprint("fp-1"));
        QCOMPARE(_journal->dataFingerprint(), QByteArray("fp-1"));
        QVERIFY(_journal->setDataFingerprint("fp-2"));
        QCOMPARE(_journal->dataFingerprint(), QByteArray("fp-2"));
        // An empty fingerprint is a stored value, not the absence of one.
        QVERIFY(_journal->setDataFingerprint({}));
        QVERIFY(_journal->dataFingerprint().isEmpty());
        // A list with one empty string means exactly one row: the earlier fingerprints were
        // replaced, and the empty one was written.
        QCOMPARE(
            JournalTestAccess::allValues(db(), "SELECT fingerprint FROM datafingerprint"), QStringList({QString()}));
        // A null QString equals an empty one, so the comparison above would accept NULL as well.
        // `typeof` gives "null" for NULL and "text" for an empty string.
        QCOMPARE(JournalTestAccess::firstValue(db(), "SELECT typeof(fingerprint) FROM datafingerprint"),
            QStringLiteral("text"));
    }

    // A change deletes the old row and then inserts the new one. With the insertion refused, the
    // deletion has already been carried out and has to be undone; with the deletion refused,
    // nothing has changed yet.
    void failedFingerprintChangeKeepsTheOldOne_data()
    {
        QTest::addColumn<QByteArray>("refused");
        QTest::newRow("deletion refused") << QByteArray("DELETE");
        QTest::newRow("insertion refused") << QByteArray("INSERT");
    }

    void failedFingerprintChangeKeepsTheOldOne()
    {
        QFETCH(QByteArray, refused);
        QVERIFY(_journal->setDataFingerprint("old"));
        QVERIFY(JournalTestAccess::refuse(db(), refused, "datafingerprint"));
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression("^database error:.*refused"));
        QVERIFY(!_journal->setDataFingerprint("new"));
        // The whole table is read, so both a lost row and a second row beside the old one would
        // show.
        QCOMPARE(JournalTestAccess::allValues(db(), "SELECT fingerprint FROM datafingerprint"), QStringList({"old"}));
        QVERIFY(_journal->isOpen());
    }

    void failingStatementsKeepTheDatabaseOpen()
    {
        // Each table gets a value first, so an empty answer further down comes from the failing
        // statement and not from a table that had no rows.
        QVERIFY(_journal->setConflictRecord(conflict(conflictCopy, "Ordner/Bericht.txt")));
        QVERIFY(_journal->setCaseConflictRecord(conflict("a", "A")));
        QVERIFY(_journal->setDataFingerprint("fp"));
        for (const QByteArray table : {"conflicts", "caseconflicts", "datafingerprint"}) {
            QVERIFY(JournalTestAccess::run(db(), "DROP TABLE " + table));
        }
        // One registration covers one message, so it is repeated before every call that runs into
        // a dropped table.
        const auto expectDatabaseError
            = [] { QTest::ignoreMessage(QtWarningMsg, QRegularExpression("^database error:.*no such table")); };

        expectDatabaseError();
        verifyInvalid(_journal->conflictRecord(conflictCopy));
        expectDatabaseError();
        QVERIFY(!_journal->setConflictRecord(conflict("b", "B")));
        expectDatabaseError();
        QVERIFY(_journal->conflictRecordPaths().isEmpty());
        expectDatabaseError();
        verifyInvalid(_journal->caseConflictRecordByPath(QStringLiteral("a")));
        expectDatabaseError();
        QVERIFY(_journal->caseClashConflictRecordPaths().isEmpty());
        expectDatabaseError();
        QVERIFY(_journal->dataFingerprint().isEmpty());
        // Both statements were prepared before: the failed deletion ends the change.
        expectDatabaseError();
        QVERIFY(!_journal->setDataFingerprint("fp-2"));
        // A missing table fails the single statement. It is no reason for the journal to close its
        // database.
        QVERIFY(_journal->isOpen());
    }

    void unreachableJournalGivesNeutralResults()
    {
        // The directory "missing" does not exist, and SQLite creates a database file but not its
        // directory, so this journal cannot be opened. Writes return false and reads give the same
        // values as an empty journal.
        SyncJournalDb journal(_tmp->dir.filePath(QStringLiteral("missing/.sync_0123456789ab.db")));
        QVERIFY(!journal.setConflictRecord(conflict(conflictCopy, "Ordner/Bericht.txt")));
        verifyInvalid(journal.conflictRecord(conflictCopy));
        QVERIFY(journal.conflictRecordPaths().isEmpty());
        QVERIFY(!journal.setCaseConflictRecord(conflict("a", "A")));
        verifyInvalid(journal.caseConflictRecordByBasePath(QStringLiteral("A")));
        QVERIFY(journal.caseClashConflictRecordPaths().isEmpty());
        QVERIFY(!journal.setDataFingerprint("fp"));
        QVERIFY(journal.dataFingerprint().isEmpty());
        // Without the journal the name pattern still gives the base name.
        QCOMPARE(journal.conflictFileBaseName(conflictCopy), QByteArray("Ordner/Bericht.txt"));
        QVERIFY(!journal.isOpen());
    }
};

// Creates a QCoreApplication without a GUI, which the queued calls above need for their events to
// be processed.
QTEST_GUILESS_MAIN(TestJournalConflicts)
#include "testjournalconflicts.moc"
