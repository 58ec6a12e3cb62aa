// Sync runs of a folder through the folder manager, on real files and the test server: the status a
// run goes through and the delayed end, follow-up runs, the parallelism of a run, a first sync of
// many folders that keeps few listings alive, setup errors, the summaries and silenced errors, a
// folder whose listing trickles held back, the ETag poll and a server whose ETags change on their
// own, a start that another folder's sync refuses, the run lock that the command-line client takes
// too, a folder paused in the middle of its run, and a conflict the user solved, carried to the
// server by the next runs.
#include "account/capabilities.h"
#include "dialogs/conflictsolver.h"
#include "folderfixture.h"
#include "folders/folderwatcher.h"
#include "folders/syncrunfilelog.h"
#include "guitestmain.h"
#include "jobs/dav/requestetagjob.h"
#include "manyfolderstree.h"
#include "progress/progressdispatcher.h"
#include "syncjournaldb.h"

#include <QLockFile>
#include <QProcess>
#include <algorithm>
#include <sys/stat.h>

using namespace Qiv;
using namespace FolderTest;
using namespace Qiv::Testing;

namespace {

/// The folder's statuses at each syncStateChange, and "finished" at each syncFinished.
struct StateRecorder
{
    explicit StateRecorder(Folder *folder)
    {
        QObject::connect(folder, &Folder::syncStateChange, &context, [this, folder] {
            events.append(QString::fromLatin1(
                QMetaEnum::fromType<SyncResult::Status>().valueToKey(folder->syncResult().status())));
            currentAtChange.append(FolderMan::instance()->syncQueue()->current() == folder);
        });
        QObject::connect(
            folder, &Folder::syncFinished, &context, [this] { events.append(QStringLiteral("finished")); });
    }
    QObject context;
    QStringList events;
    QList<bool> currentAtChange;
};

/// Two versions of a file of the same size.
const QByteArray localVersion("Shopping: bread, milk, apples");
const QByteArray serverVersion("Shopping: bread, cheese, eggs");

/// The files of the folder (the journal's excepted), sorted.
QStringList localFiles(const Folder *folder)
{
    QStringList files = QDir(folder->path()).entryList(QDir::Files | QDir::Hidden);
    files.removeIf([](const QString &name) { return name.startsWith(QLatin1String(".sync_")); });
    return files;
}

/// The files of the server's root folder, sorted.
QStringList serverFiles(TestHelpers::DavServer &dav)
{
    QStringList files;
    for (const auto &[name, child] : dav.tree.item(QString()).children)
        files.append(name);
    files.sort();
    return files;
}

} // namespace

class TestFolderSync : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void runGoesThroughItsStatuses()
    {
        FolderFixture fixture;
        fixture.dav.tree.addFile(QStringLiteral("A/a.txt"), QByteArray("server"));
        Folder *folder = fixture.addFolder(QStringLiteral("f"));
        StateRecorder recorder(folder);
        QVERIFY(FolderFixture::sync(folder));
        QCOMPARE(recorder.events,
            QStringList({QStringLiteral("SyncPrepare"), QStringLiteral("SyncRunning"), QStringLiteral("Success"),
                QStringLiteral("finished")}));
        // Until the delayed syncFinished the manager counts the folder as the running one.
        QCOMPARE(recorder.currentAtChange, QList<bool>({true, true, true}));
        QCOMPARE(fixture.manager->syncQueue()->current(), nullptr);
        QCOMPARE(FolderFixture::readFile(folder->path() + QStringLiteral("A/a.txt")), QByteArray("server"));
        QCOMPARE(folder->consecutiveFailingSyncs(), 0);
        QVERIFY(FolderFixture::readFile(folder->runState()->syncRunFileLog().fileName()).contains("||A/a.txt|"));
        // The run that downloaded a file checks the remote ETag at once; nothing changed since.
        QTRY_VERIFY(!folder->etagJob());
        QVERIFY(fixture.manager->syncQueue()->items().isEmpty());
    }

    void followUpsAtMostThreeInARow()
    {
        FolderFixture fixture;
        fixture.dav.tree.addFile(QStringLiteral("c.txt"), QByteArray("server 0"));
        Folder *folder = fixture.addFolder(QStringLiteral("f"));
        QVERIFY(FolderFixture::sync(folder));
        QCOMPARE(folder->runState()->consecutiveFollowUpSyncs(), 0);

        // Every run meets a file changed on both sides; the conflict copy asks for another run.
        int round = 0;
        QList<bool> scheduledAfter;
        const auto makeConflict = [&] {
            ++round;
            fixture.dav.tree.addFile(
                QStringLiteral("c.txt"), QByteArray(QByteArray("server ") + QByteArray::number(round)));
            QVERIFY(FolderFixture::writeFile(folder->path() + QStringLiteral("c.txt"),
                QByteArray("local ") + QByteArray::number(round), FolderFixture::modificationTime + round));
        };
        // The watcher reports the test's local writes as the user's, and such a change schedules a
        // sync whatever the count; this test is about the engine's own requests only.
        QVERIFY(folder->localChanges()->folderWatcher());
        QObject::disconnect(folder->localChanges()->folderWatcher(), &FolderWatcher::pathChanged, nullptr, nullptr);
        // Likewise the check of the server's folder that a run with changes starts once it has finished:
        // the conflict copy it uploaded changed the folder, and an answer arriving during the next run
        // would queue one more. Its answer is ignored, before the job has started.
        const auto ignoreEtagCheck = [folder] {
            if (const auto job = folder->etagJob())
                QObject::disconnect(job, nullptr, folder, nullptr);
        };
        ignoreEtagCheck();
        makeConflict();
        QObject context;
        QSignalSpy finished(folder, &Folder::syncFinished);
        connect(folder, &Folder::syncFinished, &context, [&] {
            scheduledAfter.append(
                folder->selfSchedule().isScheduledSoon() || fixture.manager->syncQueue()->items().contains(folder));
            if (round < 4)
                makeConflict();
        });
        connect(folder, &Folder::syncFinished, &context, ignoreEtagCheck, Qt::QueuedConnection);
        fixture.manager->scheduleFolder(folder);
        QTRY_COMPARE(finished.size(), 4);
        QCOMPARE(scheduledAfter, QList<bool>({true, true, true, false}));
        QCOMPARE(folder->runState()->consecutiveFollowUpSyncs(), 4);
    }

    void youngFileFollowUpWaitsOnlyTillOldEnough()
    {
        FolderFixture fixture;
        Folder *folder = fixture.addFolder(QStringLiteral("f"));
        // Only the engine's follow-up request schedules the folder here, not the watcher.
        QVERIFY(folder->localChanges()->folderWatcher());
        QObject::disconnect(folder->localChanges()->folderWatcher(), &FolderWatcher::pathChanged, nullptr, nullptr);

        // A file saved 100 ms before the first run, on a clock the test moves; the minimum age is
        // 300 ms.
        const QDateTime savedAt
            = FolderFixture::writeFileSavedInThePast(folder->path() + QStringLiteral("saved.txt"), "saved");
        QVERIFY(savedAt.isValid());
        QDateTime now = savedAt.addMSecs(100);
        Timings timings = Timings::current();
        timings.utcClock = [&now] { return now; };
        const Timings::Override clock(timings);

        std::optional<std::chrono::milliseconds> waitAfterRun;
        bool uploadedInFirstRun = true;
        QObject context;
        connect(folder, &Folder::syncFinished, &context, [&] {
            if (waitAfterRun)
                return;
            uploadedInFirstRun = fixture.dav.tree.contains(QStringLiteral("saved.txt"));
            waitAfterRun = folder->selfSchedule().isScheduledSoon()
                ? std::optional(folder->selfSchedule().scheduledSoonWait())
                : std::nullopt;
            // By the follow-up run the file is old enough.
            now = savedAt.addMSecs(300);
        });
        QVERIFY(FolderFixture::sync(folder));
        QVERIFY(!uploadedInFirstRun);
        // The follow-up waits the 200 ms the file still needs, not another whole minimum age.
        QCOMPARE(waitAfterRun, std::optional(std::chrono::milliseconds(200)));
        QTRY_VERIFY(fixture.dav.tree.contains(QStringLiteral("saved.txt")));
    }

    void parallelNetworkJobs_data()
    {
        QTest::addColumn<int>("capability");
        QTest::addColumn<bool>("http2");
        QTest::addColumn<QByteArray>("environment");
        QTest::addColumn<int>("jobs");
        QTest::newRow("HTTP/1.1 default") << 0 << false << QByteArray() << 6;
        QTest::newRow("HTTP/2 default") << 0 << true << QByteArray() << 20;
        QTest::newRow("capability over HTTP/1.1") << 3 << false << QByteArray() << 3;
        QTest::newRow("capability over HTTP/2") << 3 << true << QByteArray() << 3;
        QTest::newRow("capability clamped") << 5000 << false << QByteArray() << 100;
        QTest::newRow("environment") << 3 << true << QByteArray("9") << 9;
    }

    void parallelNetworkJobs()
    {
        QFETCH(int, capability);
        QFETCH(bool, http2);
        QFETCH(QByteArray, environment);
        QFETCH(int, jobs);
        FolderFixture fixture;
        QVariantMap files;
        if (capability)
            files.insert(
                QStringLiteral("chunked_upload"), QVariantMap {{QStringLiteral("max_parallel_count"), capability}});
        fixture.dav.account->setCapabilities({{QStringLiteral("files"), files}});
        fixture.dav.account->setHttp2Supported(http2);
        if (!environment.isEmpty())
            qputenv("BRIVEL_MAX_PARALLEL", environment);
        Folder *folder = fixture.addFolder(QStringLiteral("f"));
        const int result = folder->initializeSyncOptions()._parallelNetworkJobs;
        qunsetenv("BRIVEL_MAX_PARALLEL");
        QCOMPARE(result, jobs);
    }

    // A first sync of hundreds of folders whose listings the server answers at once: a listing that
    // ended is gone before the next ones go out, and every file comes down.
    void firstSyncOfManyFolders()
    {
        FolderFixture fixture;
        const TestHelpers::ManyFoldersTree tree(fixture.dav, 300);
        Folder *folder = fixture.addFolder(QStringLiteral("f"));

        const auto result = FolderFixture::sync(folder);
        QVERIFY(result);
        QCOMPARE(result->status(), SyncResult::Success);
        QCOMPARE(tree.listings, 1 + tree.folderCount);
        QVERIFY2(tree.mostListingsAlive <= folder->syncEngine().syncOptions()._parallelNetworkJobs + 1,
            qPrintable(QStringLiteral("%1 listings alive at once").arg(tree.mostListingsAlive)));
        QCOMPARE(tree.missingBelow(folder->path()), QStringList());
    }

    void newBigFolderLimit()
    {
        FolderFixture fixture;
        Folder *folder = fixture.addFolder(QStringLiteral("f"));
        ConfigFile config;
        config.setNewBigFolderSizeLimit(false, 500);
        QCOMPARE(folder->initializeSyncOptions()._newBigFolderSizeLimit, -1);
        config.setNewBigFolderSizeLimit(true, 500);
        QCOMPARE(folder->initializeSyncOptions()._newBigFolderSizeLimit, 500000000);
    }

    void setupErrors_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("message");
        QTest::newRow("missing") << "missing"
                                 << "Please choose a different location. The folder %1 doesn't exist.";
        QTest::newRow("broken link") << "broken link"
                                     << "Please choose a different location. %1 is a symbolic link, not a folder.";
        QTest::newRow("link to a folder") << "link"
                                          << "Please choose a different location. %1 is a symbolic link, not a folder.";
        QTest::newRow("file") << "file"
                              << "Please choose a different location. %1 isn't a valid folder.";
    }

    void setupErrors()
    {
        QFETCH(QString, kind);
        QFETCH(QString, message);
        FolderFixture fixture;
        auto definition = fixture.definition(QStringLiteral("f"));
        const QString local = fixture.dir.filePath(QStringLiteral("target"));
        definition.localPath = local;
        if (kind == QLatin1String("file"))
            QVERIFY(FolderFixture::writeFile(local, "x"));
        if (kind == QLatin1String("broken link"))
            QVERIFY(QFile::link(fixture.dir.filePath(QStringLiteral("nowhere")), local));
        if (kind == QLatin1String("link"))
            QVERIFY(QFile::link(fixture.localFolder(QStringLiteral("elsewhere")), local));
        Folder *folder = fixture.manager->addFolder(fixture.accountState.data(), definition);
        QVERIFY(folder);
        QCOMPARE(folder->syncResult().status(), SyncResult::SetupError);
        QCOMPARE(folder->syncResult().errorStrings(), QStringList {message.arg(definition.localPath)});
        QVERIFY(!folder->canSync());
        QCOMPARE(folder->path(), local + QLatin1Char('/'));
        fixture.manager->scheduleFolder(folder);
        QVERIFY(fixture.manager->syncQueue()->items().isEmpty());
    }

    // A sync folder that another folder or a link to one takes the place of, while the program runs
    // or while it does not, is not synced: the folder shows why, and nothing of the server reaches
    // the folder in its place, nor anything of that folder the server.
    void replacedSyncFolder_data()
    {
        QTest::addColumn<bool>("link");
        QTest::addColumn<bool>("restart");
        QTest::addColumn<QString>("error");
        const QString link = QStringLiteral("has been replaced by a symbolic link");
        QTest::newRow("link, while running") << true << false << link;
        QTest::newRow("link, after a restart") << true << true << QStringLiteral("is a symbolic link, not a folder");
        QTest::newRow("another folder, while running")
            << false << false << QStringLiteral("has been replaced by another folder");
        QTest::newRow("another folder, after a restart")
            << false << true << QStringLiteral("has been replaced by another folder");
    }
    void replacedSyncFolder()
    {
        QFETCH(bool, link);
        QFETCH(bool, restart);
        QFETCH(QString, error);
        FolderFixture fixture;
        fixture.dav.tree.addFile(QStringLiteral("a.txt"), QByteArray("server"));
        Folder *folder = fixture.addFolder(QStringLiteral("f"));
        QVERIFY(FolderFixture::sync(folder));
        QVERIFY(FolderFixture::settle(folder));
        QVERIFY(FolderFixture::readSettings().contains("localRootIdentity="));
        for (int i = 0; i < 5; ++i)
            fixture.dav.tree.addFile(QStringLiteral("new%1.txt").arg(i), QByteArray("new"));

        const QString root = QDir::cleanPath(folder->path());
        const QString outside = fixture.localFolder(QStringLiteral("outside"));
        QVERIFY(FolderFixture::writeFile(outside + QStringLiteral("own.txt"), "not for the server"));
        QVERIFY(QFile::rename(root, fixture.dir.filePath(QStringLiteral("moved"))));
        QVERIFY(link ? QFile::link(outside, root) : QFile::rename(outside, root));
        const qsizetype requestsBefore = fixture.dav.server.requests().size();

        if (restart) {
            fixture.restartManager();
            QCOMPARE(fixture.manager->setupFolders(), 1);
            folder = fixture.manager->folder(QStringLiteral("f"));
            QVERIFY(folder);
        }
        if (restart) {
            QCOMPARE(folder->syncResult().status(), SyncResult::SetupError);
            QVERIFY(!folder->canSync());
        } else {
            const auto result = FolderFixture::sync(folder);
            QVERIFY(result);
            QCOMPARE(result->status(), SyncResult::Error);
            QCOMPARE(result->errorStrings().size(), 1);
            QVERIFY2(result->errorStrings().first().contains(error), qPrintable(result->errorStrings().first()));
        }
        QVERIFY(std::any_of(folder->syncResult().errorStrings().cbegin(), folder->syncResult().errorStrings().cend(),
            [&](const QString &message) { return message.contains(error); }));
        QVERIFY(FolderFixture::settle(folder));
        QCOMPARE(QDir(root).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
            QStringList {QStringLiteral("own.txt")});
        QVERIFY(!fixture.dav.tree.contains(QStringLiteral("own.txt")));
        for (const ServerRequest &request : fixture.dav.server.requests().mid(requestsBefore))
            QVERIFY2(request.method != "GET" && request.method != "PUT", qPrintable(request.path));
    }

    // A folder whose device number changed since its last run (a network or FUSE file system, a
    // btrfs subvolume mounted again) is the same folder while its inode and its journal are the ones
    // recorded. Another folder holding the journal, the root of another file system that has the
    // folder's inode number but not its journal, and a link to the folder are refused.
    void remountedSyncFolder_data()
    {
        QTest::addColumn<QString>("change");
        QTest::addColumn<QString>("error");
        QTest::newRow("mounted again") << QStringLiteral("none") << QString();
        QTest::newRow("recorded without its journal, same device") << QStringLiteral("old") << QString();
        QTest::newRow("another folder holding the journal")
            << QStringLiteral("folder") << QStringLiteral("has been replaced by another folder");
        QTest::newRow("another file system's root")
            << QStringLiteral("journal") << QStringLiteral("has been replaced by another folder");
        QTest::newRow("link to the folder") << QStringLiteral("link") << QStringLiteral("is a symbolic link");
    }
    void remountedSyncFolder()
    {
        QFETCH(QString, change);
        QFETCH(QString, error);
        FolderFixture fixture;
        Folder *folder = fixture.addFolder(QStringLiteral("f"));
        // The second run records the journal made by the first.
        for (int run = 0; run < 2; ++run) {
            QVERIFY(FolderFixture::sync(folder));
            QVERIFY(FolderFixture::settle(folder));
        }
        const QString root = QDir::cleanPath(folder->path());
        const QString journal = folder->journalDb().databaseFilePath();
        struct stat rootStatus = {};
        struct stat journalStatus = {};
        QCOMPARE(::lstat(QFile::encodeName(root).constData(), &rootStatus), 0);
        QCOMPARE(::lstat(QFile::encodeName(journal).constData(), &journalStatus), 0);
        const QByteArray recorded = "localRootIdentity=" + QByteArray::number(quint64(rootStatus.st_dev)) + ':'
            + QByteArray::number(quint64(rootStatus.st_ino)) + ':' + QByteArray::number(quint64(journalStatus.st_ino));
        QByteArray settings = FolderFixture::readSettings();
        QVERIFY2(settings.contains(recorded), settings.constData());
        fixture.restartManager();

        // Recorded on another device number, as before the folder was mounted again; or as identities
        // were recorded before they held the journal.
        const QByteArray otherDevice = "localRootIdentity=" + QByteArray::number(quint64(rootStatus.st_dev) + 1) + ':'
            + QByteArray::number(quint64(rootStatus.st_ino)) + ':'
            + QByteArray::number(quint64(journalStatus.st_ino) + (change == QLatin1String("journal") ? 1 : 0));
        const QByteArray withoutJournal = "localRootIdentity=" + QByteArray::number(quint64(rootStatus.st_dev)) + ':'
            + QByteArray::number(quint64(rootStatus.st_ino));
        settings.replace(recorded, change == QLatin1String("old") ? withoutJournal : otherDevice);
        FolderFixture::writeSettings(settings);
        const QString moved = fixture.dir.filePath(QStringLiteral("moved"));
        if (change == QLatin1String("folder")) {
            QVERIFY(QFile::rename(root, moved));
            QVERIFY(QDir().mkpath(root));
            for (const QString &name : QDir(moved).entryList({QStringLiteral(".sync_*")}, QDir::Files | QDir::Hidden))
                QVERIFY(QFile::rename(moved + u'/' + name, root + u'/' + name));
        } else if (change == QLatin1String("link")) {
            QVERIFY(QFile::rename(root, moved));
            QVERIFY(QFile::link(moved, root));
        }
        fixture.dav.tree.addFile(QStringLiteral("b.txt"), QByteArray("new"));
        const qsizetype requestsBefore = fixture.dav.server.requests().size();

        QCOMPARE(fixture.manager->setupFolders(), 1);
        folder = fixture.manager->folder(QStringLiteral("f"));
        QVERIFY(folder);
        if (error.isEmpty()) {
            QVERIFY(folder->canSync());
            const auto result = FolderFixture::sync(folder);
            QVERIFY(result);
            QCOMPARE(result->status(), SyncResult::Success);
            QVERIFY(FolderFixture::settle(folder));
            QCOMPARE(FolderFixture::readFile(root + QStringLiteral("/b.txt")), QByteArray("new"));
            // The folder's identity holds its device number and its journal now.
            QVERIFY2(FolderFixture::readSettings().contains(recorded), FolderFixture::readSettings().constData());
            return;
        }
        QCOMPARE(folder->syncResult().status(), SyncResult::SetupError);
        QVERIFY(!folder->canSync());
        QVERIFY(std::any_of(folder->syncResult().errorStrings().cbegin(), folder->syncResult().errorStrings().cend(),
            [&](const QString &message) { return message.contains(error); }));
        fixture.manager->scheduleFolder(folder);
        QVERIFY(FolderFixture::settle(folder));
        QVERIFY(!QFileInfo::exists(root + QStringLiteral("/b.txt")));
        for (const ServerRequest &request : fixture.dav.server.requests().mid(requestsBefore))
            QVERIFY2(request.method != "GET" && request.method != "PUT", qPrintable(request.path));
    }

    void summaries()
    {
        FolderFixture fixture;
        GuiLogRecorder log;
        for (int i = 0; i < 4; ++i)
            fixture.dav.tree.addFile(QStringLiteral("c%1.txt").arg(i), QByteArray("server"));
        fixture.dav.tree.addFile(QStringLiteral("broken.txt"), QByteArray("server"));
        // Written before the folder watches them: the run under test is the only one.
        for (int i = 0; i < 4; ++i)
            QVERIFY(FolderFixture::writeFile(
                fixture.localFolder(QStringLiteral("f")) + QStringLiteral("c%1.txt").arg(i), "local"));
        Folder *folder = fixture.addFolder(QStringLiteral("f"));
        fixture.dav.model.addFault(
            "GET", TestHelpers::DavServer::davPath(QStringLiteral("broken.txt")), Fault::status(500), -1);
        const auto result = FolderFixture::sync(folder);
        QVERIFY(result);
        QCOMPARE(result->status(), SyncResult::Error);
        QCOMPARE(folder->consecutiveFailingSyncs(), 1);
        QCOMPARE(log.titles, QStringList({QStringLiteral("Sync Activity"), QStringLiteral("Sync Activity")}));
        QVERIFY2(log.messages.first().endsWith(QLatin1String(" has and 3 other file(s) have sync conflicts.")),
            qPrintable(log.messages.first()));
        QCOMPARE(log.messages.last(),
            QStringLiteral("broken.txt could not be synced due to an error. See the log for details."));
    }

    // A folder whose listing always trickles fails on pace in the first run and is held back after
    // that: a file saved elsewhere goes up with the next run without that listing asked for again,
    // and a change under the held-back folder, as the watcher reports it, has it listed at once.
    void tricklingFolderHeldBackTillAChangeUnderIt()
    {
        FolderFixture fixture(
            FolderFixture::folderTimings(TestHelpers::withTransferPace(std::chrono::milliseconds(200), 1024)));
        fixture.dav.tree.addFile(QStringLiteral("A/slow/inner.txt"), QByteArray("inner"));
        const QString slowFolder = TestHelpers::DavServer::davPath(QStringLiteral("A/slow"));
        fixture.dav.model.addFault("PROPFIND", slowFolder + u'*', Fault::trickled(1, 10), -1);
        const auto slowListings = [&] {
            const auto &requests = fixture.dav.server.requests();
            return std::count_if(requests.cbegin(), requests.cend(), [&](const auto &request) {
                return request.method == "PROPFIND" && request.path.startsWith(slowFolder);
            });
        };
        Folder *folder = fixture.addFolder(QStringLiteral("f"));
        QVERIFY(FolderFixture::sync(folder));
        QVERIFY(FolderFixture::settle(folder));
        QCOMPARE(slowListings(), 1);

        const auto saveAndWaitForItsRun = [&](const QString &relativePath) {
            const QString path = folder->path() + relativePath;
            QVERIFY(FolderFixture::writeFile(path, relativePath.toUtf8()));
            QSignalSpy finished(folder, &Folder::syncFinished);
            Q_EMIT folder->localChanges()->folderWatcher()->pathChanged(path);
            QVERIFY(finished.wait(TestTimeouts::wait));
            QVERIFY(FolderFixture::settle(folder));
        };
        QVERIFY(folder->localChanges()->folderWatcher());
        saveAndWaitForItsRun(QStringLiteral("B/new.txt"));
        QCOMPARE(fixture.dav.tree.content(QStringLiteral("B/new.txt")).bytes(), QByteArray("B/new.txt"));
        QCOMPARE(slowListings(), 1);

        saveAndWaitForItsRun(QStringLiteral("A/slow/local.txt"));
        QCOMPARE(slowListings(), 2);
    }

    // The user's choice in a conflict reaches the server with the folder's next runs, also when both
    // versions have the same size and times in the same second, so that only their content tells
    // them apart.
    void solvedConflictReachesTheServer_data()
    {
        QTest::addColumn<bool>("conflictCopiesUploaded");
        QTest::addColumn<ConflictSolver::Solution>("solution");
        QTest::addColumn<QByteArray>("atTheName");
        QTest::addColumn<bool>("localVersionNumbered");
        // Where the server takes conflict copies, the copy has a record of its own in the journal.
        for (const bool uploaded : {false, true}) {
            const char *copies = uploaded ? ", copy uploaded" : "";
            QTest::addRow("keep local version%s", copies)
                << uploaded << ConflictSolver::KeepLocalVersion << localVersion << false;
            QTest::addRow("keep server version%s", copies)
                << uploaded << ConflictSolver::KeepRemoteVersion << serverVersion << false;
            QTest::addRow("keep both versions%s", copies)
                << uploaded << ConflictSolver::KeepBothVersions << serverVersion << true;
        }
    }

    void solvedConflictReachesTheServer()
    {
        QFETCH(bool, conflictCopiesUploaded);
        QFETCH(ConflictSolver::Solution, solution);
        QFETCH(QByteArray, atTheName);
        QFETCH(bool, localVersionNumbered);
        QCOMPARE(localVersion.size(), serverVersion.size());
        // The user solves the conflict within the watcher's repeat window of the edit (a second in
        // the program, here an hour): only the run between them tells the two notices apart.
        Timings timings = FolderFixture::folderTimings();
        timings.folderWatcherRepeatWindow = std::chrono::hours(1);
        FolderFixture fixture(timings);
        const QString name = QStringLiteral("notes.txt");
        if (conflictCopiesUploaded)
            fixture.dav.account->setCapabilities({{QStringLiteral("uploadConflictFiles"), true}});
        fixture.dav.tree.addFile(name, QByteArray("Shopping: bread, butter"));
        Folder *folder = fixture.addFolder(QStringLiteral("f"));
        QVERIFY(FolderFixture::sync(folder));
        QVERIFY(FolderFixture::settle(folder));

        // Both sides change: the server's version at a whole second, the local one half a second later.
        const qint64 second = FolderFixture::modificationTime + 60;
        fixture.dav.tree.setScriptTime(second);
        fixture.dav.tree.addFile(name, serverVersion);
        const QString base = folder->path() + name;
        QSignalSpy noticed(folder, &Folder::watchedFileChangedExternally);
        QVERIFY(FolderFixture::writeFile(base, localVersion));
        QFile file(base);
        QVERIFY(file.open(QIODevice::ReadWrite));
        QVERIFY(file.setFileTime(
            QDateTime::fromMSecsSinceEpoch(second * 1000 + 500, Qt::UTC), QFileDevice::FileModificationTime));
        file.close();
        // The run takes the local edit when the watcher has passed it on.
        QTRY_VERIFY(std::any_of(noticed.cbegin(), noticed.cend(),
            [&](const QVariantList &signal) { return signal.first().toString() == base; }));
        QVERIFY(FolderFixture::sync(folder));
        QVERIFY(FolderFixture::settle(folder));
        const QStringList copies
            = QDir(folder->path()).entryList({QStringLiteral("notes (conflicted copy *).txt")}, QDir::Files);
        QCOMPARE(copies.size(), 1);
        const QString conflictCopy = folder->path() + copies.first();
        QCOMPARE(FolderFixture::readFile(conflictCopy), localVersion);
        QCOMPARE(FolderFixture::readFile(base), serverVersion);
        QCOMPARE(fixture.dav.tree.contains(copies.first()), conflictCopiesUploaded);
        QCOMPARE(QFileInfo(conflictCopy).lastModified().toSecsSinceEpoch(), second);
        QCOMPARE(QFileInfo(base).lastModified().toSecsSinceEpoch(), second);

        ConflictSolver solver;
        solver.setLocalVersionFilename(conflictCopy);
        solver.setRemoteVersionFilename(base);
        solver.setYesToAllRequested(true);
        QSignalSpy solved(&solver, &ConflictSolver::finished);
        solver.solve(solution);
        QCOMPARE(solved.size(), 1);
        QVERIFY(solved.first().first().toBool());

        // The watcher takes the solution to the folder, whose runs carry it up.
        const QString numbered = QStringLiteral("notes_1.txt");
        QStringList expectedFiles {name};
        if (localVersionNumbered)
            expectedFiles.append(numbered);
        const auto serverHolds = [&] {
            return fixture.dav.tree.content(name).bytes() == atTheName && serverFiles(fixture.dav) == expectedFiles;
        };
        QVERIFY2(QTest::qWaitFor(serverHolds, TestTimeouts::wait),
            qPrintable(serverFiles(fixture.dav).join(u", ") + u": "
                + QString::fromUtf8(fixture.dav.tree.content(name).bytes())));
        QVERIFY(FolderFixture::settle(folder));
        // Another run finds nothing left to do, and nothing on either side changes.
        const qsizetype requestsBefore = fixture.dav.server.requests().size();
        QVERIFY(FolderFixture::sync(folder));
        QVERIFY(FolderFixture::settle(folder));
        for (const ServerRequest &request : fixture.dav.server.requests().mid(requestsBefore)) {
            QVERIFY2(request.method == "PROPFIND" || !request.path.startsWith(TestHelpers::DavServer::davPath({})),
                qPrintable(QString::fromLatin1(request.method + ' ') + request.path));
        }
        QCOMPARE(localFiles(folder), expectedFiles);
        QCOMPARE(serverFiles(fixture.dav), expectedFiles);
        QCOMPARE(FolderFixture::readFile(base), atTheName);
        QCOMPARE(fixture.dav.tree.content(name).bytes(), atTheName);
        if (localVersionNumbered) {
            QCOMPARE(FolderFixture::readFile(folder->path() + numbered), localVersion);
            QCOMPARE(fixture.dav.tree.content(numbered).bytes(), localVersion);
        }
    }

    void silencedErrorsEndAsSuccess()
    {
        FolderFixture fixture;
        GuiLogRecorder log;
        fixture.dav.tree.addFile(QStringLiteral("broken.txt"), QByteArray("server"));
        fixture.dav.model.addFault(
            "GET", TestHelpers::DavServer::davPath(QStringLiteral("broken.txt")), Fault::status(500), -1);
        Folder *folder = fixture.addFolder(QStringLiteral("f"));
        QList<SyncFileItem::Status> dispatched;
        QObject context;
        connect(ProgressDispatcher::instance(), &ProgressDispatcher::itemCompleted, &context,
            [&](const QString &, const SyncFileItemPtr &item) {
                dispatched.append(item->_status);
                QVERIFY(item->errorString().isEmpty());
            });
        QSignalSpy syncErrors(ProgressDispatcher::instance(), &ProgressDispatcher::syncError);
        // The edit-locally flow silences a run that is going on.
        connect(folder, &Folder::syncStarted, &context,
            [folder] { folder->runState()->setSilenceErrorsUntilNextSync(true); });
        const auto result = FolderFixture::sync(folder);
        QVERIFY(result);
        QCOMPARE(dispatched, QList<SyncFileItem::Status>({SyncFileItem::SoftError}));
        QVERIFY(result->errorStrings().isEmpty());
        // A soft error is a file not synced: the run is not an error, and ends as Problem.
        QCOMPARE(result->status(), SyncResult::Problem);
        QCOMPARE(syncErrors.size(), 0);
        QCOMPARE(folder->consecutiveFailingSyncs(), 0);
    }

    void etagPollStartsARun()
    {
        FolderFixture fixture;
        fixture.dav.tree.addFile(QStringLiteral("a.txt"), QByteArray("one"));
        Folder *folder = fixture.addFolder(QStringLiteral("f"));
        QVERIFY(FolderFixture::sync(folder));
        QTRY_VERIFY(!folder->etagJob());
        const QByteArray etagAfterRun = folder->runState()->lastEtag();
        QVERIFY(!etagAfterRun.isEmpty());

        // The same ETag again schedules nothing.
        QMetaObject::invokeMethod(folder, "slotRunEtagJob");
        QVERIFY(folder->etagJob());
        QTRY_VERIFY(!folder->etagJob());
        QVERIFY(fixture.manager->syncQueue()->items().isEmpty());
        QVERIFY(fixture.manager->syncQueue()->current() == nullptr);

        // A changed server tree: the poll schedules the folder, and the run brings the change.
        fixture.dav.tree.addFile(QStringLiteral("a.txt"), QByteArray("two"));
        QSignalSpy finished(folder, &Folder::syncFinished);
        QMetaObject::invokeMethod(folder, "slotRunEtagJob");
        QVERIFY(finished.wait(TestTimeouts::wait));
        QCOMPARE(FolderFixture::readFile(folder->path() + QStringLiteral("a.txt")), QByteArray("two"));
        QVERIFY(folder->runState()->lastEtag() != etagAfterRun);

        // A disconnected account only logs.
        QTRY_VERIFY(!folder->etagJob());
        fixture.disconnect();
        QMetaObject::invokeMethod(folder, "slotRunEtagJob");
        QVERIFY(!folder->etagJob());
    }

    void restlessEtagsAreNoChange_data()
    {
        QTest::addColumn<bool>("listsChecksums");
        QTest::addColumn<bool>("downloadEtagOfItsOwn");
        QTest::newRow("checksums listed") << true << false;
        QTest::newRow("no checksums listed") << false << false;
        QTest::newRow("checksums listed, download ETags of their own") << true << true;
        QTest::newRow("no checksums listed, download ETags of their own") << false << true;
    }

    // A server whose every listing gives every item a new ETag over the same content: the files are
    // downloaded again only where the server lists no checksum to compare with the recorded one
    // (their content is compared then), a run that finds the same content asks the server for
    // its ETag no sooner than a poll would, and the runs that the changed ETags start come ever
    // more rarely on the folders' clock: a minute after the last, then twice that, up to five.
    // So too when a download's ETag is not the one its listing gave (and the journal records the
    // download's): the same content is no change, whatever the ETags.
    void restlessEtagsAreNoChange()
    {
        QFETCH(bool, listsChecksums);
        QFETCH(bool, downloadEtagOfItsOwn);
        ManualClock clock;
        FolderFixture fixture(clock.timings(FolderFixture::folderTimings()));
        constexpr int files = 20;
        const auto content = [](int file) -> QByteArray { return QByteArray("content ") + QByteArray::number(file); };
        for (int file = 0; file < files; ++file) {
            const QString path = QStringLiteral("f%1.txt").arg(file);
            fixture.dav.tree.addFile(path, content(file));
            if (!listsChecksums)
                fixture.dav.tree.item(path).checksums.clear();
        }
        fixture.dav.tree.setRestlessEtags(true);
        if (downloadEtagOfItsOwn) {
            fixture.dav.model.addFault("GET", TestHelpers::DavServer::davRoot + u'*',
                Fault::changed([](ServerResponse &response) {
                    response.setHeader("ETag", "\"of-the-download\"").setHeader("VU-ETag", "\"of-the-download\"");
                }),
                -1);
        }
        Folder *folder = fixture.addFolder(QStringLiteral("f"));
        const auto gets = [&fixture] {
            const auto &requests = fixture.dav.server.requests();
            return std::count_if(requests.cbegin(), requests.cend(), [](const ServerRequest &request) {
                return request.method == "GET" && request.path.startsWith(TestHelpers::DavServer::davRoot);
            });
        };
        const auto looping = [&] { return gets() > 10 * files; };
        const auto start = clock.now;
        QList<qint64> runStarts;
        QObject context;
        connect(folder, &Folder::syncStarted, &context,
            [&] { runStarts.append(std::chrono::duration_cast<std::chrono::seconds>(clock.now - start).count()); });

        QVERIFY(FolderFixture::sync(folder));
        QVERIFY(FolderFixture::settle(folder, looping));
        // The first run's downloads ask the server at once, and the run that follows finds the same
        // content under new ETags.
        QCOMPARE(runStarts, QList<qint64>({0, 0}));
        QCOMPARE(gets(), listsChecksums ? files : 2 * files);
        QCOMPARE(folder->runState()->unchangedEtagRuns(), 1);

        for (int poll = 0; poll < 40; ++poll) {
            clock.now += ConfigFile().remotePollInterval();
            QMetaObject::invokeMethod(fixture.manager.get(), "slotEtagPollTimerTimeout");
            // The poll asks the folder through a queued call.
            QCoreApplication::processEvents();
            QVERIFY(FolderFixture::settle(folder, looping));
        }
        QCOMPARE(runStarts, QList<qint64>({0, 0, 60, 180, 420, 720, 1020}));
        QCOMPARE(gets(), listsChecksums ? files : 7 * files);
        QCOMPARE(folder->runState()->unchangedEtagRuns(), 6);
        for (int file = 0; file < files; ++file) {
            QCOMPARE(FolderFixture::readFile(folder->path() + QStringLiteral("f%1.txt").arg(file)), content(file));
        }

        // A real change is found at the next run a changed ETag may start, and the waits start over.
        fixture.dav.tree.addFile(QStringLiteral("f0.txt"), QByteArray("changed"));
        clock.now += std::chrono::minutes(5);
        QMetaObject::invokeMethod(fixture.manager.get(), "slotEtagPollTimerTimeout");
        QCoreApplication::processEvents();
        QVERIFY(FolderFixture::settle(folder, looping));
        QCOMPARE(FolderFixture::readFile(folder->path() + QStringLiteral("f0.txt")), QByteArray("changed"));
        QCOMPARE(folder->runState()->unchangedEtagRuns(), 1);
    }

    // Another program (here a lock of the test's own) holds the folder's run lock: the run ends at
    // once with that error, asks nothing of the server, and the folder is tried again later; once the
    // other program has let go, that retry syncs. A run holds the lock while it runs, never when idle.
    void runLockOfAnotherProgram()
    {
        ManualClock clock;
        Timings timings = clock.timings(FolderFixture::folderTimings());
        timings.folderSchedulerTick = 20ms;
        FolderFixture fixture(timings);
        fixture.dav.tree.addFile(QStringLiteral("a.txt"), QByteArray("server"));
        Folder *folder = fixture.addFolder(QStringLiteral("f"));
        const QString lockPath = SyncJournalDb::runLockFilePath(folder->path());
        auto otherProgram = std::make_unique<QLockFile>(lockPath);
        QVERIFY(otherProgram->tryLock(0));

        const auto refused = FolderFixture::sync(folder);
        QVERIFY(refused);
        QCOMPARE(refused->status(), SyncResult::Error);
        QCOMPARE(refused->errorStrings(),
            QStringList {QStringLiteral(
                "Not synced: another program is syncing this folder. The folder is tried again later.")});
        QCOMPARE(folder->consecutiveFailingSyncs(), 1);
        QCOMPARE(fixture.dav.server.requests("PROPFIND", TestHelpers::DavServer::davPath(QString())).size(), 0);
        QVERIFY(!QFileInfo::exists(folder->path() + QStringLiteral("a.txt")));

        // A failed run is tried again ten seconds later.
        QSignalSpy retried(folder, &Folder::syncFinished);
        otherProgram.reset();
        clock.now += 10001ms;
        QVERIFY(retried.wait(TestTimeouts::wait));
        QCOMPARE(retried.first().first().value<SyncResult>().status(), SyncResult::Success);
        QCOMPARE(FolderFixture::readFile(folder->path() + QStringLiteral("a.txt")), QByteArray("server"));
        QVERIFY(FolderFixture::settle(folder));
        QVERIFY(!QFileInfo::exists(lockPath));

        // While a run goes on, the lock is the folder's.
        QVERIFY(fixture.startHangingSync(folder, QStringLiteral("b.txt")));
        QLockFile during(lockPath);
        QVERIFY(!during.tryLock(0));
        QCOMPARE(during.error(), QLockFile::LockFailedError);
        fixture.dav.model.clearFaults();
        folder->slotTerminateSync();
        QVERIFY(FolderFixture::settle(folder));
        QVERIFY(!QFileInfo::exists(lockPath));
    }

    void commandLineClientBesideTheDesktop_data()
    {
        QTest::addColumn<bool>("desktopSyncing");
        QTest::addColumn<QString>("error");
        QTest::newRow("desktop syncing") << true << QStringLiteral("another program is syncing this folder");
        QTest::newRow("desktop idle") << false << QStringLiteral("in use by another program");
    }

    // The command-line client on a folder of the desktop program: while the desktop program's run
    // holds the folder's run lock, the client exits at once with that error; while the desktop
    // program is idle, its journal stays open, and the client waits for it a few seconds at most
    // before it exits with a clear error. The client makes no journal of its own either way.
    void commandLineClientBesideTheDesktop()
    {
        QFETCH(bool, desktopSyncing);
        QFETCH(QString, error);
        FolderFixture fixture;
        fixture.dav.tree.addFile(QStringLiteral("a.txt"), QByteArray("server"));
        // The client names the server without a trailing slash; the account does so too here, and
        // both use the same journal of the folder.
        const AccountPtr account = fixture.accountState->account();
        QUrl serverUrl = account->url();
        serverUrl.setPath(QString());
        account->setUrl(serverUrl);
        Folder *folder = fixture.addFolder(QStringLiteral("f"));
        QVERIFY(FolderFixture::sync(folder));
        QVERIFY(FolderFixture::settle(folder));
        if (desktopSyncing)
            QVERIFY(fixture.startHangingSync(folder, QStringLiteral("b.txt")));

        QProcess client;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("HOME"), fixture.dir.path());
        environment.insert(QStringLiteral("KUV_USER"), QStringLiteral("alice"));
        environment.insert(QStringLiteral("KUV_PASSWORD"), QStringLiteral("secret"));
        client.setProcessEnvironment(environment);
        QSignalSpy finished(&client, &QProcess::finished);
        client.start(QStringLiteral(MERRIXDESKCMD_PATH),
            {QStringLiteral("--non-interactive"), folder->path(), serverUrl.toString()});
        QVERIFY(finished.wait(TestTimeouts::wait));
        const QByteArray output = client.readAllStandardError();
        QVERIFY2(client.exitCode() == 1, output.constData());
        QVERIFY2(output.contains(error.toUtf8()), output.constData());
        QCOMPARE(QDir(folder->path()).entryList({QStringLiteral(".sync_*.db")}, QDir::Files | QDir::Hidden),
            QStringList {QFileInfo(folder->journalDb().databaseFilePath()).fileName()});

        if (desktopSyncing) {
            fixture.dav.model.clearFaults();
            folder->slotTerminateSync();
            QVERIFY(FolderFixture::settle(folder));
        }
    }

    void refusedStartEndsTheRunAndTheQueueGoesOn()
    {
        FolderFixture fixture;
        fixture.dav.tree.addFile(QStringLiteral("a.txt"), QByteArray("one"));
        Folder *other = fixture.addFolder(QStringLiteral("other"));
        Folder *refused = fixture.addFolder(QStringLiteral("refused"));
        Folder *next = fixture.addFolder(QStringLiteral("next"));
        StateRecorder recorder(refused);
        QObject context;
        // Between the manager's start and the engine's, another engine of the process starts.
        connect(
            refused, &Folder::syncStarted, &context, [other] { other->syncEngine().startSync(); },
            Qt::SingleShotConnection);
        QSignalSpy refusedFinished(refused, &Folder::syncFinished);
        QSignalSpy nextFinished(next, &Folder::syncFinished);
        fixture.manager->scheduleFolder(refused);
        fixture.manager->scheduleFolder(next);
        QVERIFY(refusedFinished.wait(TestTimeouts::wait));
        QCOMPARE(recorder.events.mid(0, 3),
            QStringList({QStringLiteral("SyncPrepare"), QStringLiteral("NotYetStarted"), QStringLiteral("finished")}));
        QCOMPARE(refused->consecutiveFailingSyncs(), 0);
        // The queue goes on once the other engine is done, and the refused folder syncs later.
        QVERIFY(nextFinished.wait(TestTimeouts::wait));
        QCOMPARE(next->syncResult().status(), SyncResult::Success);
        QTRY_COMPARE(refusedFinished.size(), 2);
        QCOMPARE(refused->syncResult().status(), SyncResult::Success);
        QCOMPARE(FolderFixture::readFile(refused->path() + QStringLiteral("a.txt")), QByteArray("one"));
    }

    void pausingAndTermination()
    {
        FolderFixture fixture;
        Folder *folder = fixture.addFolder(QStringLiteral("f"));
        QSignalSpy paused(folder, &Folder::syncPausedChanged);
        QSignalSpy state(folder, &Folder::syncStateChange);
        folder->setSyncPaused(true);
        QCOMPARE(paused.size(), 1);
        QCOMPARE(folder->syncResult().status(), SyncResult::Paused);
        QVERIFY(!folder->canSync());
        QVERIFY(FolderFixture::readSettings().contains("paused=true"));
        // Pausing a paused folder saves and emits nothing.
        folder->setSyncPaused(true);
        QCOMPARE(paused.size(), 1);
        QCOMPARE(state.size(), 1);
        // Terminating while nothing runs changes nothing.
        folder->slotTerminateSync();
        QCOMPARE(folder->syncResult().status(), SyncResult::Paused);
    }

    /// The user pauses the folder while its run downloads, as the tray's and the settings' pause do:
    /// the stopped run leaves files not synced (one failed before the pause), and the folder stays
    /// paused until it is resumed.
    void pausedInTheMiddleOfARunStaysPaused()
    {
        FolderFixture fixture;
        fixture.dav.tree.addFile(QStringLiteral("failing.txt"), QByteArray("first"));
        fixture.dav.model.addFault(
            "GET", fixture.dav.davPath(QStringLiteral("failing.txt")), Qiv::Testing::Fault::status(503));
        Folder *folder = fixture.addFolder(QStringLiteral("f"));
        QSignalSpy completed(&folder->syncEngine(), &SyncEngine::itemCompleted);
        QVERIFY(fixture.startHangingSync(folder, QStringLiteral("big.bin")));
        QTRY_VERIFY(std::any_of(completed.cbegin(), completed.cend(), [](const QList<QVariant> &arguments) {
            return arguments.first().value<SyncFileItemPtr>()->_file == QStringLiteral("failing.txt");
        }));
        QSignalSpy finished(folder, &Folder::syncFinished);
        folder->setSyncPaused(true);
        folder->slotTerminateSync();
        QVERIFY(finished.wait(TestTimeouts::wait));
        QVERIFY(finished.first().first().value<SyncResult>().foundFilesNotSynced());
        QCOMPARE(folder->syncResult().status(), SyncResult::Paused);
        QVERIFY(!QFileInfo::exists(folder->path() + QStringLiteral("big.bin")));
        fixture.dav.model.clearFaults();
        folder->setSyncPaused(false);
        QCOMPARE(folder->syncResult().status(), SyncResult::NotYetStarted);
    }
};

MERRIXDESK_GUI_TEST_MAIN(TestFolderSync)
#include "testfoldersync.moc"
