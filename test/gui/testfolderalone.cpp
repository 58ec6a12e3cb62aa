// A folder without a folder manager: an owner of the test's takes what the folder asks (runs, ETag
// requests, enabling syncing) and hears of its runs' ends; the test, or a sync queue of the owner's,
// runs the folder as the manager would, against the test server.
#include "folderfixture.h"
#include "folders/folderowner.h"
#include "folders/folderpaths.h"
#include "folders/foldersyncqueue.h"
#include "guitestmain.h"
#include "vfs.h"

using namespace Qiv;
using namespace FolderTest;

namespace {

/// Records what the folder asks of its owner and the ends of its runs; it starts nothing itself.
class RecordingOwner : public FolderOwner
{
public:
    void scheduleFolder(Folder *folder) override { asked.append(QStringLiteral("schedule ") + folder->alias()); }
    void slotFolderSyncFinished(Folder *folder) override { ended.append(folder->alias()); }
    void scheduleFolderForImmediateSync(Folder *folder) override
    {
        asked.append(QStringLiteral("schedule now ") + folder->alias());
    }
    void slotScheduleETagJob(const QString &alias, RequestEtagJob *job) override
    {
        asked.append(QStringLiteral("etag ") + alias);
        etagJobs.append(job);
    }
    void slotSyncOnceFileUnlocks(const QString &path) override { asked.append(QStringLiteral("unlock ") + path); }
    void setSyncEnabled(bool enabled) override
    {
        asked.append(enabled ? QStringLiteral("enable") : QStringLiteral("disable"));
    }
    void unregisterFolderPath(const QString &alias) override { asked.append(QStringLiteral("unregister ") + alias); }
    [[nodiscard]] const Folder::Map &map() const override { return folders; }

    Folder::Map folders;
    QStringList asked;
    QStringList ended;
    QList<QPointer<RequestEtagJob>> etagJobs;
};

/// Queues the runs that the folders ask for in a sync queue of its own, which starts them one at a
/// time, and tells the queue of each run's end, as the folder manager does.
class QueueingOwner : public RecordingOwner
{
public:
    void scheduleFolder(Folder *folder) override { queue.schedule(folder); }
    void slotFolderSyncFinished(Folder *folder) override
    {
        RecordingOwner::slotFolderSyncFinished(folder);
        queue.runFinished(folder);
    }

    FolderSyncQueue queue {[this] {
        QList<SyncQueueItem *> running;
        for (Folder *folder : std::as_const(folders)) {
            if (folder->isSyncRunning())
                running.append(folder);
        }
        return running;
    }};
};

/// A folder of the fixture's account at the local folder `name`, owned by `owner`.
std::unique_ptr<Folder> makeFolder(
    FolderFixture &fixture, RecordingOwner &owner, const QString &name, const QString &remotePath = QStringLiteral("/"))
{
    FolderDefinition definition = fixture.definition(name, remotePath);
    definition.journalPath = definition.defaultJournalPath(fixture.accountState->account());
    auto folder = std::make_unique<Folder>(definition, fixture.accountState.data(), createVfsFromPlugin(Vfs::Off));
    owner.folders.insert(folder->alias(), folder.get());
    folder->setOwner(&owner);
    return folder;
}

/// The fixture's account and server with a folder "f" of the test's own; no folder manager and no
/// socket API exist.
struct LoneFolder
{
    FolderFixture fixture;
    RecordingOwner owner;
    std::unique_ptr<Folder> folder;

    LoneFolder()
    {
        fixture.socketApi.reset();
        fixture.manager.reset();
        folder = makeFolder(fixture, owner, QStringLiteral("f"));
    }

    /// Runs the folder as its owner would and waits for the run's end; whether it succeeded.
    bool sync()
    {
        QSignalSpy finished(folder.get(), &Folder::syncFinished);
        folder->prepareToSync();
        folder->startSync();
        return finished.wait(TestTimeouts::wait)
            && finished.first().first().value<SyncResult>().status() == SyncResult::Success;
    }
};

} // namespace

class TestFolderAlone : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // A run started by the owner downloads and uploads; a local change asks the owner for a run,
    // which the test grants, and asks nothing else.
    void runsWhenTheOwnerStartsThem()
    {
        LoneFolder f;
        QVERIFY(!FolderMan::instance());
        f.fixture.dav.tree.addFile(QStringLiteral("A/a.txt"), QByteArray("server"));
        QVERIFY(f.sync());
        QCOMPARE(FolderFixture::readFile(f.folder->path() + QStringLiteral("A/a.txt")), QByteArray("server"));
        QCOMPARE(f.owner.ended, QStringList {"f"});

        f.owner.asked.clear();
        f.folder->localChanges()->registerFolderWatcher();
        QVERIFY(FolderFixture::writeFile(f.folder->path() + QStringLiteral("A/local.txt"), "local"));
        QTRY_COMPARE_WITH_TIMEOUT(f.owner.asked, QStringList {"schedule f"}, TestTimeouts::wait);
        QVERIFY(f.sync());
        QCOMPARE(f.fixture.dav.tree.content(QStringLiteral("A/local.txt")).bytes(), QByteArray("local"));
    }

    // The folder hands its ETag request to the owner, which starts it; a changed ETag enables
    // syncing and asks for a run, an unchanged one only enables syncing.
    void etagRequestsGoThroughTheOwner()
    {
        LoneFolder f;
        f.fixture.dav.tree.addFile(QStringLiteral("A/a.txt"), QByteArray("server"));
        QVERIFY(f.sync());
        // The run that downloaded a file asks for the remote ETag at once.
        QTRY_VERIFY(!f.owner.etagJobs.isEmpty());
        QCOMPARE(f.owner.asked, QStringList {"etag f"});
        QCOMPARE(f.folder->etagJob(), f.owner.etagJobs.first());
        f.owner.etagJobs.first()->start();
        QTRY_VERIFY(!f.folder->etagJob());
        QCOMPARE(f.owner.asked, (QStringList {"etag f", "enable"}));

        f.owner.asked.clear();
        f.fixture.dav.tree.addFile(QStringLiteral("A/b.txt"), QByteArray("new"));
        f.folder->slotRunEtagJob();
        QCOMPARE(f.owner.etagJobs.size(), 2);
        f.owner.etagJobs.last()->start();
        QTRY_VERIFY(!f.folder->etagJob());
        QCOMPARE(f.owner.asked, (QStringList {"etag f", "enable", "schedule f"}));
        QVERIFY(f.sync());
        QCOMPARE(FolderFixture::readFile(f.folder->path() + QStringLiteral("A/b.txt")), QByteArray("new"));
    }

    // Folders that ask their owner for runs are run by its queue one at a time, in the order they
    // asked: each run's end reaches the owner, and only then does the next run start.
    void theOwnersQueueRunsTheFoldersOneAtATime()
    {
        FolderFixture fixture;
        fixture.socketApi.reset();
        fixture.manager.reset();
        QueueingOwner owner;
        fixture.dav.tree.addFile(QStringLiteral("A/a.txt"), QByteArray("for a"));
        fixture.dav.tree.addFile(QStringLiteral("B/b.txt"), QByteArray("for b"));
        const auto a = makeFolder(fixture, owner, QStringLiteral("a"), QStringLiteral("/A"));
        const auto b = makeFolder(fixture, owner, QStringLiteral("b"), QStringLiteral("/B"));
        QStringList events;
        QObject context;
        for (Folder *folder : {a.get(), b.get()}) {
            connect(folder, &Folder::syncStarted, &context,
                [&events, folder] { events.append(QStringLiteral("start ") + folder->alias()); });
            connect(folder, &Folder::syncFinished, &context,
                [&events, folder] { events.append(QStringLiteral("end ") + folder->alias()); });
        }

        a->scheduleThisFolderSoon();
        QTRY_VERIFY_WITH_TIMEOUT(owner.queue.contains(a.get()) || !events.isEmpty(), TestTimeouts::wait);
        b->scheduleThisFolderSoon();
        QTRY_VERIFY_WITH_TIMEOUT(owner.ended.size() >= 2, TestTimeouts::wait);
        QCOMPARE(owner.ended.mid(0, 2), (QStringList {"a", "b"}));
        QCOMPARE(events.mid(0, 4), (QStringList {"start a", "end a", "start b", "end b"}));
        QCOMPARE(FolderFixture::readFile(a->path() + QStringLiteral("a.txt")), QByteArray("for a"));
        QCOMPARE(FolderFixture::readFile(b->path() + QStringLiteral("b.txt")), QByteArray("for b"));
    }

    // The questions about local paths are answered from the owner's folders alone: the folder that
    // holds a path, a new folder's path inside or around the folder, and the hidden-files setting
    // that the folders take; a selective-sync edit by path has the owner schedule the folder.
    void localPathsAreAskedOfTheOwnersFolders()
    {
        LoneFolder f;
        const FolderPaths paths(f.owner);
        const QString root = f.folder->cleanPath();
        QVERIFY(FolderFixture::writeFile(root + QStringLiteral("/A/a.txt"), "a"));
        QCOMPARE(paths.folderForPath(root + QStringLiteral("/A/a.txt")), f.folder.get());
        QCOMPARE(paths.folderForPath(root + QStringLiteral("-other")), nullptr);
        QCOMPARE(
            paths.checkPathValidityForNewFolder(root + QStringLiteral("/A")).first, FolderPaths::PathInsideSyncFolder);
        const QString parent = QFileInfo(root).dir().path() + QStringLiteral("/around");
        QVERIFY(QDir().mkpath(parent));
        QCOMPARE(paths.checkPathValidityForNewFolder(QFileInfo(root).dir().path()).first,
            FolderPaths::PathContainsSyncFolder);
        QCOMPARE(paths.checkPathValidityForNewFolder(parent).first, FolderPaths::PathValid);
        const QString inside = root + QStringLiteral("/A/new");
        QCOMPARE(paths.findGoodPathForNewSyncFolder(inside, QUrl(), FolderPaths::NewPathOnly), inside);

        const bool ignored = f.folder->definition().ignoreHiddenFiles;
        paths.setIgnoreHiddenFiles(!ignored);
        QCOMPARE(f.folder->definition().ignoreHiddenFiles, !ignored);
        QCOMPARE(paths.ignoreHiddenFiles(), !ignored);
        RecordingOwner noFolders;
        QVERIFY(!FolderPaths(noFolders).ignoreHiddenFiles());

        f.owner.asked.clear();
        paths.blacklistFolderPath(root + QStringLiteral("/A"));
        bool ok = false;
        QCOMPARE(f.folder->journalDb().getSelectiveSyncList(SyncJournalDb::SelectiveSyncBlackList, &ok),
            QStringList {QStringLiteral("A/")});
        QCOMPARE(f.owner.asked, QStringList {"schedule f"});
        paths.whitelistFolderPath(root + QStringLiteral("-other/A"));
        QCOMPARE(f.owner.asked, QStringList {"schedule f"});
    }
};

MERRIXDESK_GUI_TEST_MAIN(TestFolderAlone)
#include "testfolderalone.moc"
