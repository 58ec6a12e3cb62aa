// Every writer of the journal tells its caller whether the change reached the database: true after a
// write that took effect, false when the statement failed or the journal cannot be opened.
#include "journaltestsupport.h"
#include "syncjournaldb.h"

#include <QTest>
#include <functional>

using namespace Qiv;

namespace {

// Runs each journal writer in three situations: with its table in place, after that table has been
// dropped, and on a journal whose file lies under a directory the test does not create. A row of
// the table couples a label and a table name with a lambda that makes one write and returns its
// result, so one test body serves them all. The row's index travels through the test data, while
// init() and cleanup() make and drop the journal around each row. Within a row the order matters,
// because the successful write needs the table that is dropped next.
struct Writer
{
    // Becomes the name of the data row, so a failure names the writer it belongs to.
    const char *name;
    /// The table whose loss makes the write fail.
    QByteArray table;
    // Takes the journal as an argument instead of capturing one, because the test calls it on the
    // fixture's journal and again on the unreachable one.
    std::function<bool(SyncJournalDb &)> write;
    /// Whether a failed statement also fails the journal's soft assertion.
    bool assertsOnFailure = false;
};

// The base path is derived from the path: "a" gives "a.base".
ConflictRecord conflict(const QByteArray &path)
{
    ConflictRecord record;
    record._path = path;
    record._baseFileId = "id";
    record._initialBasePath = path + ".base";
    return record;
}

// The flag selects the operation: the table's set rows pass true, its delete rows pass false
// through the same setter.
SyncJournalDb::DownloadInfo download(bool valid)
{
    SyncJournalDb::DownloadInfo info;
    info._tmpfile = QStringLiteral(".a.~1");
    info._valid = valid;
    return info;
}

SyncJournalDb::UploadInfo upload(bool valid)
{
    SyncJournalDb::UploadInfo info;
    info._transferid = 7;
    info._valid = valid;
    return info;
}

// An empty poll path is what the delete row passes to setPollInfo(); the file stays "a" in both
// cases.
SyncJournalDb::PollInfo poll(const QString &pollPath)
{
    return {QStringLiteral("a"), pollPath, 1700000000, 1};
}

SyncJournalErrorBlacklistRecord blacklistEntry()
{
    SyncJournalErrorBlacklistRecord entry;
    entry._path = QStringLiteral("a");
    entry._errorString = QStringLiteral("failed");
    return entry;
}

using Category = SyncJournalErrorBlacklistRecord::Category;

// The delete and wipe rows store no entry of their own beforehand and still have to return true,
// so true means that the statement ran, not that it removed something. To cover another writer,
// add a row with the table it depends on.
const Writer writers[] = {
    {"key-value set", "key_value_store", [](auto &j) { return j.keyValueStoreSet(QStringLiteral("k"), 1); }},
    {"key-value delete", "key_value_store", [](auto &j) { return j.keyValueStoreDelete(QStringLiteral("k")); }},
    {"download info set", "downloadinfo",
        [](auto &j) { return j.setDownloadInfo(QStringLiteral("a"), download(true)); }},
    {"download info delete", "downloadinfo",
        [](auto &j) { return j.setDownloadInfo(QStringLiteral("a"), download(false)); }},
    {"upload info set", "uploadinfo", [](auto &j) { return j.setUploadInfo(QStringLiteral("a"), upload(true)); }},
    {"upload info delete", "uploadinfo", [](auto &j) { return j.setUploadInfo(QStringLiteral("a"), upload(false)); }},
    {"poll info set", "async_poll", [](auto &j) { return j.setPollInfo(poll(QStringLiteral("poll/a"))); }, true},
    {"poll info delete", "async_poll", [](auto &j) { return j.setPollInfo(poll(QString())); }, true},
    {"blacklist entry set", "blacklist", [](auto &j) { return j.setErrorBlacklistEntry(blacklistEntry()); }},
    {"blacklist entry wipe", "blacklist", [](auto &j) { return j.wipeErrorBlacklistEntry(QStringLiteral("a")); }, true},
    {"blacklist category wipe", "blacklist", [](auto &j) { return j.wipeErrorBlacklistCategory(Category::Normal); },
        true},
    {"conflict set", "conflicts", [](auto &j) { return j.setConflictRecord(conflict("a")); }},
    {"conflict delete", "conflicts", [](auto &j) { return j.deleteConflictRecord("a"); }},
    {"case conflict set", "caseconflicts", [](auto &j) { return j.setCaseConflictRecord(conflict("a")); }},
    {"case conflict delete", "caseconflicts",
        [](auto &j) { return j.deleteCaseClashConflictByPathRecord(QStringLiteral("a")); }},
    {"data fingerprint", "datafingerprint", [](auto &j) { return j.setDataFingerprint("fp"); }},
    {"selective sync list", "selectivesync",
        [](auto &j) { return j.setSelectiveSyncList(SyncJournalDb::SelectiveSyncBlackList, {QStringLiteral("a/")}); },
        true},
    {"pin state set", "flags", [](auto &j) { return j.internalPinStates().setForPath("a", PinState::OnlineOnly); }},
    {"pin state wipe", "flags", [](auto &j) { return j.internalPinStates().wipeForPathAndBelow("a"); }},
    {"stale pin states", "flags", [](auto &j) { return j.deleteStaleFlagsEntries(); }, true},
    {"encrypted folder lock set", "e2EeLockedFolders", [](auto &j) { return j.setE2EeLockedFolder("id", "token"); }},
    {"encrypted folder lock delete", "e2EeLockedFolders", [](auto &j) { return j.deleteE2EeLockedFolder("id"); }},
    {"encrypted folder trust set", "e2EeFolderTrust", [](auto &j) { return j.setE2EeFolderTrust("id", {}); }},
};

} // namespace

// QObject has to stay the first base class, as moc requires.
class TestJournalWrites : public QObject, private JournalFixture
{
    Q_OBJECT

private Q_SLOTS:
    // When this check fails, QTest skips the test function for that row, so the body can
    // dereference _journal without a check.
    void init() { QVERIFY(createJournal()); }

    void cleanup() { dropJournal(); }

    void writerReportsTheOutcome_data()
    {
        // The column holds an index, because int is already known to Qt's meta-type system and
        // Writer is not registered here.
        QTest::addColumn<int>("writer");
        for (int i = 0; i < int(std::size(writers)); ++i) {
            QTest::newRow(writers[i].name) << i;
        }
    }

    void writerReportsTheOutcome()
    {
        QFETCH(int, writer);
        const auto &tested = writers[writer];
        QVERIFY(tested.write(*_journal));

        // The table is gone: the statement fails, and the writer says so.
        QVERIFY(JournalTestAccess::run(JournalTestAccess::database(*_journal), "DROP TABLE " + tested.table));
        // Has to be registered before the write. QTest also fails a test whose expected message
        // does not arrive, so the flag must be set just for writers that really assert.
        if (tested.assertsOnFailure)
            QTest::ignoreMessage(QtCriticalMsg, QRegularExpression(QStringLiteral("^ASSERT: \"false\"")));
        QVERIFY(!tested.write(*_journal));

        // SQLite does not create missing directories, so this journal cannot be opened. The
        // message expected above was used up by the previous write and does not cover this one.
        SyncJournalDb unreachable(_tmp->dir.filePath(QStringLiteral("missing/.sync_0123456789ab.db")));
        QVERIFY(!tested.write(unreachable));
    }
};

QTEST_GUILESS_MAIN(TestJournalWrites)
#include "testjournalwrites.moc"
