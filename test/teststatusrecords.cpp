// What the file manager's status reads of the journal: the type and permissions of a record, kept
// by the journal until its file table changes, and a journal file that leaves its path noticed at the
// next operation although the journal no longer looks the path up each time. Then whole sync runs
// against the test server: the status follows what each run wrote.
#include "engine/syncfilestatustracker.h"
#include "journaltestsupport.h"
#include "syncenginetesthelpers.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>
#include <functional>
#include <sys/stat.h>
#include <utime.h>

using namespace Qiv;
using namespace TestHelpers;
using StatusRecord = SyncJournalDb::FileStatusRecord;
using Change = std::function<void(SyncJournalDb &journal, const QString &journalPath)>;

// QTest keeps table cells in QVariants, so the function type has to be a known metatype before
// `addColumn` and `QFETCH` can carry it.
Q_DECLARE_METATYPE(Change)

namespace {

/// A journal in a folder of its own, which a test may rename.
struct FolderJournal
{
    // Declaration order matters. `folder` is built from `dir` and `path` from `folder`, and on
    // destruction `journal` goes first, before `dir` deletes the tree beneath it.
    QTemporaryDir dir;
    QString folder = dir.filePath(QStringLiteral("folder"));
    QString path = folder + QStringLiteral("/.sync_0123456789ab.db");
    std::unique_ptr<SyncJournalDb> journal;

    FolderJournal()
    {
        // SQLite creates a database file but not its folder, so the folder comes first. It lies
        // one level below the temporary directory, so a renamed copy still lands inside and is
        // removed with it.
        QDir().mkpath(folder);
        journal = std::make_unique<SyncJournalDb>(path);
    }
};

// QVERIFY expands to a plain `return`, which a function with a result can't contain, hence the
// lambda. A failed read is reported as a test failure, and the caller still gets a record and runs
// on. A path without a record is no failure: the read succeeds and `_known` is false.
StatusRecord statusOf(SyncJournalDb &journal, const QByteArray &path)
{
    StatusRecord record;
    [&] { QVERIFY(journal.getFileStatusRecord(path, &record)); }();
    return record;
}

// A failure here returns from this helper only; the calling test is marked failed but carries on
// with its next line.
void write(SyncJournalDb &journal, const QByteArray &path, TirvoEnums::ItemType type, const QByteArray &permissions)
{
    auto record = makeRecord(path, type);
    record._remotePerm = RemotePermissions::fromDbValue(permissions);
    const auto written = journal.setFileRecord(record);
    QVERIFY2(written, qPrintable(written ? QString() : written.error()));
}

/// In a process of its own, whose journals are not locked exclusively: a second connection rewrites a
/// record whose status the first connection has read. 0 when the first then reads the new status.
int readAfterAnotherWriter(const QString &path)
{
    SyncJournalDb first(path);
    auto record = makeRecord("a.txt", TirvoEnums::ItemTypeFile);
    record._remotePerm = RemotePermissions::fromDbValue("WDNV");
    StatusRecord status;
    // The status is read once before the second connection writes, so that the first has an answer
    // it could wrongly keep. Each failing stage has its own exit code: 1 for this setup, 2 for the
    // second write, 3 for the last read, 4 for an outdated status.
    if (!first.setFileRecord(record) || !first.getFileStatusRecord("a.txt", &status) || !status._known)
        return 1;
    // SQLite admits one writer at a time, so the first connection commits before the second one
    // writes.
    first.commit(QStringLiteral("read"));

    SyncJournalDb second(path);
    record._remotePerm = RemotePermissions::fromDbValue("SR");
    if (!second.setFileRecord(record))
        return 2;
    // Other connections see only committed changes; without this the first would rightly go on
    // reading the old permissions.
    second.commit(QStringLiteral("rewritten"));

    if (!first.getFileStatusRecord("a.txt", &status) || !status._known)
        return 3;
    return status._remotePerm == RemotePermissions::fromDbValue("SR") ? 0 : 4;
}

} // namespace

// Each test builds its own fixture, so no journal state passes from one test or table row to the
// next.
class TestStatusRecords : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Each row holds a change and what `dir/a.txt` must read as afterwards. Type and permissions
    // are compared only where `known` is true; in the other rows they are fillers.
    void keptAnswerFollowsTheFileTable_data()
    {
        QTest::addColumn<Change>("change");
        QTest::addColumn<bool>("known");
        QTest::addColumn<int>("type");
        QTest::addColumn<QByteArray>("permissions");

        const auto file = int(TirvoEnums::ItemTypeFile);
        QTest::newRow("nothing changed") << Change([](SyncJournalDb &, const QString &) {}) << true << file
                                         << QByteArray("WDNV");
        // Both type and permissions change, so an answer that is outdated in either one shows.
        QTest::newRow("record rewritten") << Change([](SyncJournalDb &journal, const QString &) {
            write(journal, "dir/a.txt", TirvoEnums::ItemTypeDirectory, "SWDNVCK");
        }) << true << int(TirvoEnums::ItemTypeDirectory)
                                          << QByteArray("SWDNVCK");
        QTest::newRow("another record written") << Change([](SyncJournalDb &journal, const QString &) {
            write(journal, "dir/b.txt", TirvoEnums::ItemTypeFile, "S");
        }) << true << file << QByteArray("WDNV");
        QTest::newRow("record deleted") << Change([](SyncJournalDb &journal, const QString &) {
            QVERIFY(journal.deleteFileRecord(QStringLiteral("dir/a.txt")));
        }) << false << file << QByteArray();
        // The call names only `dir`; the record of `dir/a.txt` goes because of the second
        // argument, so an answer kept for a path other than the named one must be dropped too.
        QTest::newRow("folder deleted with its contents") << Change([](SyncJournalDb &journal, const QString &) {
            QVERIFY(journal.deleteFileRecord(QStringLiteral("dir"), true));
        }) << false << file << QByteArray();
        QTest::newRow("file table emptied")
            << Change([](SyncJournalDb &journal, const QString &) { journal.clearFileTable(); }) << false << file
            << QByteArray();
        QTest::newRow("written by another connection while closed") << Change(
            [](SyncJournalDb &journal, const QString &path) {
                // The journal lets go of the file before the other connection opens it, and the
                // other closes before the test reads again. That next read goes through the closed
                // journal, which has to open itself anew and must not answer from before the
                // close.
                journal.close();
                SyncJournalDb other(path);
                write(other, "dir/a.txt", TirvoEnums::ItemTypeFile, "SR");
                other.close();
            }) << true << file << QByteArray("SR");
    }

    void keptAnswerFollowsTheFileTable()
    {
        QFETCH(Change, change);
        QFETCH(bool, known);
        QFETCH(int, type);
        QFETCH(QByteArray, permissions);

        FolderJournal fixture;
        SyncJournalDb &journal = *fixture.journal;
        write(journal, "dir", TirvoEnums::ItemTypeDirectory, "WDNVCK");
        write(journal, "dir/a.txt", TirvoEnums::ItemTypeFile, "WDNV");
        // These reads come before the change on purpose: they give the journal an answer to keep,
        // one for a known path and one for a path without a record. Without them the later read
        // would be a first read and prove nothing.
        QVERIFY(statusOf(journal, "dir/a.txt")._known);
        QVERIFY(!statusOf(journal, "dir/b.txt")._known);

        change(journal, fixture.path);
        const StatusRecord status = statusOf(journal, "dir/a.txt");
        QCOMPARE(status._known, known);
        if (known) {
            QCOMPARE(int(status._type), type);
            QCOMPARE(status._remotePerm, RemotePermissions::fromDbValue(permissions));
        }
        // The answer read now is the one kept.
        QCOMPARE(statusOf(journal, "dir/a.txt")._known, known);
    }

    // Kept answers rely on the exclusive lock: without it, another connection's writes are seen.
    void answersFollowAnotherConnectionWithoutTheExclusiveLock()
    {
        FolderJournal fixture;
        // The child starts from a copy of the full environment with one variable added, so the
        // locking mode of this process and its other tests stays as it was.
        auto environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("BRIVEL_SQLITE_LOCKING_MODE"), QStringLiteral("NORMAL"));
        QProcess child;
        child.setProcessEnvironment(environment);
        child.setProcessChannelMode(QProcess::ForwardedChannels);
        // The test program starts itself again; `main` sees the argument and runs
        // `readAfterAnotherWriter` on the path instead of the tests.
        child.start(
            QCoreApplication::applicationFilePath(), {QStringLiteral("--read-after-another-writer"), fixture.path});
        QVERIFY(child.waitForFinished(60000));
        // Checked before the exit code, which means nothing after a crash.
        QCOMPARE(child.exitStatus(), QProcess::NormalExit);
        QCOMPARE(child.exitCode(), 0);
    }

    void virtualFilesMarkedForDownload()
    {
        FolderJournal fixture;
        SyncJournalDb &journal = *fixture.journal;
        write(journal, "dir", TirvoEnums::ItemTypeDirectory, "WDNVCK");
        write(journal, "dir/v.txt", TirvoEnums::ItemTypeVirtualFile, "WDNV");
        // This first read gives the journal an answer to keep; the marking below names only the
        // folder, yet must change what is read for the file inside.
        QCOMPARE(statusOf(journal, "dir/v.txt")._type, TirvoEnums::ItemTypeVirtualFile);
        journal.markVirtualFileForDownloadRecursively("dir");
        QCOMPARE(statusOf(journal, "dir/v.txt")._type, TirvoEnums::ItemTypeVirtualFileDownload);
    }

    void journalLeavingItsPathIsNoticed_data()
    {
        QTest::addColumn<Change>("change");
        QTest::newRow("file removed") << Change(
            [](SyncJournalDb &, const QString &path) { QVERIFY(QFile::remove(path)); });
        QTest::newRow("file renamed") << Change(
            [](SyncJournalDb &, const QString &path) { QVERIFY(QFile::rename(path, path + QStringLiteral(".old"))); });
        // The file keeps its name and only its folder moves, so watching the file's own name would
        // not be enough to notice this.
        QTest::newRow("folder renamed") << Change([](SyncJournalDb &, const QString &path) {
            const QString folder = QFileInfo(path).path();
            QVERIFY(QDir().rename(folder, folder + QStringLiteral("-moved")));
        });
        // The read in between must still succeed, and the removal after it must still be noticed:
        // a harmless change to the file may not use up the watch.
        QTest::newRow("file removed after its attributes changed")
            << Change([](SyncJournalDb &journal, const QString &path) {
                   QVERIFY(QFile::setPermissions(path, QFileDevice::ReadOwner | QFileDevice::WriteOwner));
                   QVERIFY(statusOf(journal, "a.txt")._known);
                   QVERIFY(journal.isOpen());
                   QVERIFY(QFile::remove(path));
               });
    }

    void journalLeavingItsPathIsNoticed()
    {
        QFETCH(Change, change);
        FolderJournal fixture;
        SyncJournalDb &journal = *fixture.journal;
        write(journal, "a.txt", TirvoEnums::ItemTypeFile, "WDNV");
        QVERIFY(statusOf(journal, "a.txt")._known);

        change(journal, fixture.path);
        // Has to be announced before the read that logs it. The test also fails if the warning
        // never comes.
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression("Database open, but file.*does not exist"));
        StatusRecord status;
        // Called directly, not through `statusOf`, which would count the expected failure as an
        // error. The lost journal has to give a failed read, not a successful one with an unknown
        // path.
        QVERIFY(!journal.getFileStatusRecord("a.txt", &status));
        QVERIFY(!status._known);
        QVERIFY(!journal.isOpen());
    }

    void attributeChangesKeepTheJournalOpen()
    {
        FolderJournal fixture;
        SyncJournalDb &journal = *fixture.journal;
        write(journal, "a.txt", TirvoEnums::ItemTypeFile, "WDNV");
        QVERIFY(statusOf(journal, "a.txt")._known);
        // New timestamps touch the file's attributes but not its path, so neither the status read
        // nor the full record read below may close the journal.
        const struct utimbuf times = {1700000000, 1700000000};
        QCOMPARE(::utime(QFile::encodeName(fixture.path).constData(), &times), 0);
        QVERIFY(statusOf(journal, "a.txt")._known);
        QVERIFY(journal.isOpen());
        SyncJournalFileRecord record;
        QVERIFY(journal.getFileRecord("a.txt", &record));
        QVERIFY(record.isValid());
    }

    void journalsSharingAFolderAreWatchedApart()
    {
        FolderJournal fixture;
        const QString secondPath = fixture.folder + QStringLiteral("/.sync_ba9876543210.db");
        // Declared after the fixture and so destroyed before it, while the temporary directory
        // still exists.
        SyncJournalDb second(secondPath);
        write(*fixture.journal, "a.txt", TirvoEnums::ItemTypeFile, "WDNV");
        write(second, "b.txt", TirvoEnums::ItemTypeFile, "WDNV");

        // The first journal stops watching the folder; the second still notices the folder moving.
        fixture.journal->close();
        // Read after the first journal has closed and before the move, so the second is open and
        // in use when the folder leaves.
        QVERIFY(statusOf(second, "b.txt")._known);
        QVERIFY(QDir().rename(fixture.folder, fixture.folder + QStringLiteral("-moved")));
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression("Database open, but file.*does not exist"));
        StatusRecord status;
        QVERIFY(!second.getFileStatusRecord("b.txt", &status));
        QVERIFY(!second.isOpen());
    }

    void statusFollowsSyncRuns()
    {
        EngineFixture fixture;
        fixture.tree.addFolder(QStringLiteral("d"));
        fixture.tree.addFile(QStringLiteral("d/b.txt"), QByteArray("b"));
        fixture.tree.addFile(QStringLiteral("a.txt"), QByteArray("a"));
        // No `S` here. The later run differs for this file only in that letter, and `shared()`
        // turns from false to true with it.
        fixture.tree.setPermissions(QStringLiteral("a.txt"), "GWDNVR");
        QVERIFY(fixture.runSucceeds());
        SyncFileStatusTracker &tracker = fixture.engine->syncFileStatusTracker();
        // Asks the tracker anew at each call, so the same lambda serves before and after the
        // second run.
        const auto status = [&](const QString &path) { return tracker.fileStatus(path); };
        QCOMPARE(status(QStringLiteral("a.txt")).tag(), SyncFileStatus::TagUpToDate);
        QVERIFY(!status(QStringLiteral("a.txt")).shared());
        QCOMPARE(status(QStringLiteral("d/b.txt")).tag(), SyncFileStatus::TagUpToDate);

        // The server shares a.txt and removes d/b.txt: the next run's records decide.
        fixture.tree.setPermissions(QStringLiteral("a.txt"), "SGWDNVR");
        fixture.tree.remove(QStringLiteral("d/b.txt"));
        QVERIFY(fixture.runSucceeds());
        // Makes sure the run has removed the local file too, so the missing status below belongs
        // to a path that is gone on both sides.
        QVERIFY(!QFile::exists(fixture.localPath(QStringLiteral("d/b.txt"))));
        QCOMPARE(status(QStringLiteral("a.txt")).tag(), SyncFileStatus::TagUpToDate);
        QVERIFY(status(QStringLiteral("a.txt")).shared());
        QCOMPARE(status(QStringLiteral("d/b.txt")).tag(), SyncFileStatus::TagNone);
        // The folder itself remains, and losing its only file does not change its status.
        QCOMPARE(status(QStringLiteral("d")).tag(), SyncFileStatus::TagUpToDate);
    }
};

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    // Decided before `qExec`, which would try to read the argument as one of its own options. The
    // application object above exists in both cases, and the parent's `applicationFilePath` call
    // depends on it.
    if (argc == 3 && qstrcmp(argv[1], "--read-after-another-writer") == 0)
        return readAfterAnotherWriter(QString::fromLocal8Bit(argv[2]));
    TestStatusRecords test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}
#include "teststatusrecords.moc"
