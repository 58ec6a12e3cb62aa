// A folder without a folder manager: an owner of the test's takes what the folder asks (runs, ETag
// requests, enabling syncing) and the test runs the folder as the manager would, against the test
// server.
#include "folderfixture.h"
#include "folders/folderowner.h"
#include "guitestmain.h"
#include "vfs.h"

using namespace Qiv;
using namespace FolderTest;

namespace {

/// Records what the folder asks of its owner; it starts nothing itself.
class RecordingOwner : public FolderOwner
{
public:
    void scheduleFolder(Folder *folder) override { asked.append(QStringLiteral("schedule ") + folder->alias()); }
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
    QList<QPointer<RequestEtagJob>> etagJobs;
};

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
        FolderDefinition definition = fixture.definition(QStringLiteral("f"));
        definition.journalPath = definition.defaultJournalPath(fixture.accountState->account());
        folder = std::make_unique<Folder>(definition, fixture.accountState.data(), createVfsFromPlugin(Vfs::Off));
        owner.folders.insert(folder->alias(), folder.get());
        folder->setOwner(&owner);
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
};

MERRIXDESK_GUI_TEST_MAIN(TestFolderAlone)
#include "testfolderalone.moc"
