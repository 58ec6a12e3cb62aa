// The start of a sync run: each way a start can end early, what it reports and leaves behind, the
// poll cleanup and the unlocking of encrypted folders that come after the start guard, and one run
// at a time in the process. Every start that passed the guard ends with exactly one finished.
#include "sqldatabase.h"
#include "syncenginetesthelpers.h"
#include "vfsoff.h"

#include <QScopeGuard>
#include <QTest>

using namespace Qiv;
using namespace Qiv::Testing;
using namespace TestHelpers;

class TestSyncEngineStart : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void missingLocalFolder()
    {
        EngineFixture fixture;
        QVERIFY(fixture.listening);
        fixture.tree.addFile(QStringLiteral("a.txt"), QByteArray("server a"));
        QVERIFY(QDir(fixture.localRoot).removeRecursively());

        QVERIFY(fixture.run());
        QCOMPARE(fixture.log.finished, QList<bool> {false});
        QCOMPARE(fixture.log.syncErrors, QStringList {QStringLiteral("Unable to find local sync folder.")});
        QCOMPARE(fixture.log.syncErrorCategories, QList<ErrorCategory> {ErrorCategory::GenericError});
        QCOMPARE(fixture.engine->isAnotherSyncNeeded(), SyncEngine::FollowUpDelayed);
        // Nothing was asked of the server, and no journal was made.
        QCOMPARE(fixture.requestCount("PROPFIND"), 0);
        QVERIFY(!QFileInfo::exists(fixture.localRoot));
        QVERIFY(!fixture.engine->isSyncRunning());
    }

    // A root that is no longer the folder the engine synced (a link in its place, another folder
    // under its name) or whose journal went away does not start a run: nothing is read, written,
    // asked of the server or uploaded, and no journal is made anywhere. A first run takes the
    // root's identity; an engine that never ran refuses a link as its root all the same.
    void replacedLocalRoot_data()
    {
        QTest::addColumn<QString>("replacement");
        QTest::addColumn<bool>("syncedBefore");
        QTest::addColumn<QString>("error");
        const QString link = QStringLiteral("has been replaced by a symbolic link");
        QTest::newRow("link") << QStringLiteral("link") << true << link;
        QTest::newRow("link before the first run") << QStringLiteral("link") << false << link;
        QTest::newRow("another folder") << QStringLiteral("folder") << true
                                        << QStringLiteral("has been replaced by another folder");
        QTest::newRow("journal removed") << QStringLiteral("journal") << true
                                         << QStringLiteral("sync database of the local folder");
    }
    void replacedLocalRoot()
    {
        QFETCH(QString, replacement);
        QFETCH(bool, syncedBefore);
        QFETCH(QString, error);

        EngineFixture fixture;
        QVERIFY(fixture.listening);
        fixture.tree.addFile(QStringLiteral("a.txt"), QByteArray("server a"));
        if (syncedBefore)
            QVERIFY(fixture.runSucceeds());
        fixture.tree.addFile(QStringLiteral("b.txt"), QByteArray("server b"));

        // What is at the root's path afterwards holds a file of its own.
        const QString root = QDir::cleanPath(fixture.localRoot);
        const QString other = fixture.dir.filePath(QStringLiteral("other"));
        QVERIFY(QDir().mkpath(other));
        if (replacement == QLatin1String("link")) {
            QVERIFY(QFile::rename(root, fixture.dir.filePath(QStringLiteral("moved"))));
            QVERIFY(QFile::link(other, root));
        } else if (replacement == QLatin1String("folder")) {
            QVERIFY(QFile::rename(root, fixture.dir.filePath(QStringLiteral("moved"))));
            QVERIFY(QFile::rename(other, root));
        } else {
            QVERIFY(QFile::remove(fixture.journal.databaseFilePath()));
        }
        QVERIFY(fixture.writeLocalFile(QStringLiteral("own.txt"), "not to be uploaded"));
        const QStringList entries = QDir(root).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
        const qsizetype requestsBefore = fixture.server.requests().size();

        for (int run = 0; run < 2; ++run) {
            QVERIFY(fixture.run());
            QCOMPARE(fixture.log.finished.last(), false);
            QCOMPARE(fixture.log.syncErrors.size(), run + 1);
            QVERIFY2(fixture.log.syncErrors.last().contains(error), qPrintable(fixture.log.syncErrors.last()));
            QCOMPARE(fixture.engine->isAnotherSyncNeeded(), SyncEngine::FollowUpNone);
            // Not a request, not a download, no journal.
            QCOMPARE(fixture.server.requests().size(), requestsBefore);
            QVERIFY(!fixture.tree.contains(QStringLiteral("own.txt")));
            QCOMPARE(QDir(root).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot), entries);
        }
    }

    void journalThatCannotOpen()
    {
        EngineFixture fixture;
        QVERIFY(fixture.listening);
        fixture.tree.addFile(QStringLiteral("a.txt"), QByteArray("server a"));
        // A folder where the database file belongs.
        QVERIFY(QDir().mkpath(fixture.journal.databaseFilePath()));

        QVERIFY(fixture.run());
        QCOMPARE(fixture.log.finished, QList<bool> {false});
        QCOMPARE(fixture.log.syncErrors,
            QStringList {QStringLiteral("Unable to open or create the local sync database. Make sure you have write "
                                        "access in the sync folder.")});
        QCOMPARE(fixture.engine->isAnotherSyncNeeded(), SyncEngine::FollowUpNone);
        QCOMPARE(fixture.requestCount("PROPFIND"), 0);
        QVERIFY(!QFileInfo::exists(fixture.localPath(QStringLiteral("a.txt"))));
        QVERIFY(!fixture.engine->isSyncRunning());
    }

    // Two engines on one folder, each with its own connection to the journal (as two programs
    // with the same settings have): the first keeps its hold on the journal after its run. The
    // second engine's run waits for it once, a few seconds at most, and ends with a clear error
    // without asking the server for anything; once the first lets go, the second syncs.
    void journalHeldByAnotherEngine()
    {
        EngineFixture first;
        QVERIFY(first.listening);
        first.tree.addFile(QStringLiteral("a.txt"), QByteArray("server a"));
        QVERIFY(first.runSucceeds());

        // Retries are counted, not slept; SQLite's own wait is none.
        static int pauses = 0;
        const auto busyHandling = SqlDatabase::busyHandling();
        SqlDatabase::setBusyHandling({0, [](int) { ++pauses; }});
        const auto restore = qScopeGuard([&] { SqlDatabase::setBusyHandling(busyHandling); });

        first.tree.addFile(QStringLiteral("b.txt"), QByteArray("server b"));
        const qsizetype requestsBefore = first.server.requests().size();
        SyncJournalDb journal(first.journal.databaseFilePath());
        SyncEngine second(first.account, first.localRoot, first.options, QStringLiteral("/"), &journal);
        QStringList errors;
        QList<bool> finished;
        connect(&second, &SyncEngine::syncError, &second, [&](const QString &message) { errors.append(message); });
        connect(&second, &SyncEngine::finished, &second, [&](bool success) { finished.append(success); });
        second.startSync();
        QTRY_COMPARE(finished, QList<bool> {false});
        QCOMPARE(errors,
            QStringList {QStringLiteral("The local sync database is in use by another program: this folder is not "
                                        "synced while another program is syncing this folder.")});
        QVERIFY(pauses <= SqlDatabase::kRetryAttempts);
        QCOMPARE(first.server.requests().size(), requestsBefore);
        QVERIFY(!QFileInfo::exists(first.localPath(QStringLiteral("b.txt"))));

        first.journal.close();
        second.startSync();
        QTRY_COMPARE(finished, QList<bool>({false, true}));
        QCOMPARE(first.readLocalFile(QStringLiteral("b.txt")), QByteArray("server b"));
    }

    void suffixModeWithoutSuffix()
    {
        class SuffixlessVfs : public VfsOff
        {
        public:
            [[nodiscard]] Mode mode() const override { return WithSuffix; }
        };
        EngineFixture fixture;
        QVERIFY(fixture.listening);
        fixture.tree.addFile(QStringLiteral("a.txt"), QByteArray("server a"));
        fixture.options._vfs.reset(new SuffixlessVfs);
        fixture.makeEngine();

        QVERIFY(fixture.run());
        QCOMPARE(fixture.log.finished, QList<bool> {false});
        QCOMPARE(fixture.log.syncErrors,
            QStringList {QStringLiteral("Using virtual files with suffix, but suffix is not set")});
        QCOMPARE(fixture.requestCount("PROPFIND"), 0);
        QVERIFY(!QFileInfo::exists(fixture.localPath(QStringLiteral("a.txt"))));
    }

    void tooLittleFreeSpace()
    {
        // Run with both free-space limits above any disk (a CTest entry of its own sets them).
        if (qEnvironmentVariableIsEmpty("BRIVEL_CRITICAL_FREE_SPACE_BYTES"))
            QSKIP("needs BRIVEL_FREE_SPACE_BYTES and BRIVEL_CRITICAL_FREE_SPACE_BYTES above the free space");
        EngineFixture fixture;
        QVERIFY(fixture.listening);
        fixture.tree.addFile(QStringLiteral("a.txt"), QByteArray("server a"));

        QVERIFY(fixture.run());
        QCOMPARE(fixture.log.finished, QList<bool> {false});
        QCOMPARE(fixture.log.syncErrors.size(), 1);
        QVERIFY2(fixture.log.syncErrors.first().startsWith(QStringLiteral("Only ")),
            qPrintable(fixture.log.syncErrors.first()));
        QVERIFY(fixture.log.syncErrors.first().contains(QStringLiteral("are available, need at least")));
        QCOMPARE(fixture.engine->isAnotherSyncNeeded(), SyncEngine::FollowUpDelayed);
        QCOMPARE(fixture.requestCount("PROPFIND"), 0);
        QVERIFY(!QFileInfo::exists(fixture.localPath(QStringLiteral("a.txt"))));
    }

    void pollCleanupOncePerStart_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");

        QTest::newRow("server unavailable") << 503 << QByteArray("{}");
        QTest::newRow("not JSON") << 200 << QByteArray("no json");
    }

    void pollCleanupOncePerStart()
    {
        QFETCH(int, status);
        QFETCH(QByteArray, body);

        EngineFixture fixture;
        QVERIFY(fixture.listening);
        QVERIFY(fixture.writeLocalFile(QStringLiteral("big.bin"), "content"));
        QVERIFY(fixture.journal.setPollInfo(
            {QStringLiteral("big.bin"), QStringLiteral("/status/big.bin"), fixture.defaultModificationTime, 7}));
        fixture.server.router().on(
            "GET", QStringLiteral("/status/big.bin"), respond(ServerResponse(status, body, "application/json")));
        const auto polls
            = [&fixture] { return fixture.server.requests("GET", QStringLiteral("/status/big.bin")).size(); };

        QVERIFY(fixture.run());
        QCOMPARE(polls(), 1);
        QVERIFY(!fixture.engine->isSyncRunning());
        // The next start polls once more and ends once more: no loop of cleanups and starts.
        QVERIFY(fixture.run());
        QCOMPARE(polls(), 2);
        QCOMPARE(fixture.log.finished.size(), 2);
        QCOMPARE(fixture.log.finished.first(), fixture.log.finished.last());
    }

    void pollCleanupBeforeTheRun()
    {
        EngineFixture fixture;
        QVERIFY(fixture.listening);
        fixture.tree.addFile(QStringLiteral("big.bin"), QByteArray("content"));
        QVERIFY(fixture.writeLocalFile(QStringLiteral("big.bin"), "content"));
        QVERIFY(fixture.journal.setPollInfo(
            {QStringLiteral("big.bin"), QStringLiteral("/status/big.bin"), fixture.defaultModificationTime, 7}));
        const DavItem &item = fixture.tree.item(QStringLiteral("big.bin"));
        const QByteArray reply = "{\"status\":\"finished\",\"fileId\":\"" + fixture.tree.remoteId(item)
            + "\",\"ETag\":\"" + fixture.tree.quotedEtag(item).replace('"', "\\\"") + "\"}";
        fixture.server.router().on(
            "GET", QStringLiteral("/status/big.bin"), respond(ServerResponse(200, reply, "application/json")));

        QVERIFY(fixture.runSucceeds());
        QCOMPARE(fixture.log.finished, QList<bool> {true});
        QVERIFY(fixture.journal.getPollInfos().isEmpty());
        QVERIFY(fixture.record(QStringLiteral("big.bin")).isValid());
        QCOMPARE(fixture.requestCount("PUT"), 0);
    }

    void abortDuringPollCleanup()
    {
        EngineFixture fixture;
        QVERIFY(fixture.listening);
        QVERIFY(fixture.writeLocalFile(QStringLiteral("big.bin"), "content"));
        QVERIFY(fixture.journal.setPollInfo(
            {QStringLiteral("big.bin"), QStringLiteral("/status/big.bin"), fixture.defaultModificationTime, 7}));
        fixture.model.addFault("GET", QStringLiteral("/status/*"), Fault::hang(), -1);

        fixture.engine->startSync();
        QVERIFY(fixture.engine->isSyncRunning());
        QTRY_COMPARE(fixture.server.requests("GET", QStringLiteral("/status/big.bin")).size(), 1);
        fixture.engine->abort();
        QCOMPARE(fixture.log.finished, QList<bool> {false});
        QVERIFY(!fixture.engine->isSyncRunning());
        QCOMPARE(fixture.requestCount("PROPFIND"), 0);
    }

    void lockTokenThatCannotBeDecrypted()
    {
        EngineFixture fixture;
        QVERIFY(fixture.listening);
        fixture.tree.addFile(QStringLiteral("a.txt"), QByteArray("server a"));
        QVERIFY(fixture.journal.open());
        QVERIFY(fixture.journal.setE2EeLockedFolder("00000042mxd01", QByteArray("not a token").toBase64()));

        QVERIFY(fixture.run());
        QCOMPARE(fixture.log.finished, QList<bool> {false});
        QCOMPARE(fixture.log.syncErrors.size(), 1);
        QCOMPARE(fixture.engine->isAnotherSyncNeeded(), SyncEngine::FollowUpNone);
        // Neither an unlock nor discovery was started; the token stays for a later try.
        QCOMPARE(fixture.requestCount("PROPFIND"), 0);
        QCOMPARE(fixture.server.requests().size(), 0);
        QVERIFY(!fixture.journal.e2EeLockedFolder("00000042mxd01").isEmpty());
        QVERIFY(!fixture.engine->isSyncRunning());
    }

    void oneRunAtATimeInTheProcess()
    {
        EngineFixture first;
        EngineFixture second;
        QVERIFY(first.listening);
        QVERIFY(second.listening);
        first.tree.addFile(QStringLiteral("a.txt"), QByteArray("first"));
        second.tree.addFile(QStringLiteral("b.txt"), QByteArray("second"));

        first.engine->startSync();
        // Refused without any effect: no error, no finished, nothing asked of the server.
        second.engine->startSync();
        QVERIFY(!second.engine->isSyncRunning());
        QTRY_COMPARE(first.log.finished, QList<bool> {true});
        QVERIFY(second.log.finished.isEmpty());
        QVERIFY(second.log.syncErrors.isEmpty());
        QCOMPARE(second.server.requests().size(), 0);

        // Once the first run is over, the second engine may run.
        QVERIFY(second.runSucceeds());
        QCOMPARE(second.readLocalFile(QStringLiteral("b.txt")), QByteArray("second"));
    }
};

QTEST_GUILESS_MAIN(TestSyncEngineStart)
#include "testsyncenginestart.moc"
