// A folder's runs over changes to the shape of its tree, as its watcher reports them. A synced file
// that the user replaced by a folder of the same name (a `git checkout` of a branch where the name
// is a folder, an archive unpacked in its place): the folder's contents go up in the run that makes
// the folder, the folder's status is Success only when they did, and contents that could not go up
// stay on the disk when another device removes the folder on the server. The reverse, a synced
// folder replaced by a file, loses nothing. A folder renamed right after a file in it was saved:
// the file, too young to go up in that run, goes up at the new path in the next one, its record
// moved along with the folder, with no conflict copy.
#include "folderfixture.h"
#include "folders/folderwatcher.h"
#include "guitestmain.h"
#include "syncjournaldb.h"
#include "syncjournalfilerecord.h"
#include "timings.h"

#include <algorithm>

using namespace Qiv;
using namespace FolderTest;
using namespace Qiv::Testing;

namespace {

const QString name = QStringLiteral("docs");
const QStringList contents = {QStringLiteral("docs/a.txt"), QStringLiteral("docs/sub/b.txt")};

QByteArray contentOf(const QString &path)
{
    return "content of " + path.toUtf8();
}

} // namespace

class TestFolderTreeChanges : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void fileReplacedByAFolder_data()
    {
        QTest::addColumn<bool>("uploadsFail");
        QTest::newRow("contents go up") << false;
        // Another device then removes the folder, which holds nothing there.
        QTest::newRow("contents fail to go up") << true;
    }

    void fileReplacedByAFolder()
    {
        QFETCH(bool, uploadsFail);
        FolderFixture fixture;
        fixture.dav.tree.addFile(name, QByteArray("a file"));
        Folder *folder = fixture.addFolder(QStringLiteral("f"));
        QVERIFY(FolderFixture::sync(folder));
        QVERIFY(FolderFixture::settle(folder));
        if (uploadsFail) {
            for (const QString &path : contents)
                fixture.dav.model.addFault("PUT", TestHelpers::DavServer::davPath(path), Fault::status(500), -1);
        }

        QSignalSpy noticed(folder, &Folder::watchedFileChangedExternally);
        QVERIFY(QFile::remove(folder->path() + name));
        for (const QString &path : contents)
            QVERIFY(FolderFixture::writeFile(folder->path() + path, contentOf(path)));
        // The run takes the change when the watcher has passed the folder on.
        QTRY_VERIFY(std::any_of(noticed.cbegin(), noticed.cend(),
            [&](const QVariantList &signal) { return signal.first().toString() == folder->path() + name; }));
        QVERIFY(FolderFixture::sync(folder));
        QVERIFY(FolderFixture::settle(folder));

        QVERIFY(fixture.dav.tree.item(name).isCollection);
        for (const QString &path : contents) {
            QCOMPARE(fixture.dav.tree.contains(path), !uploadsFail);
            if (!uploadsFail)
                QCOMPARE(fixture.dav.tree.content(path).bytes(), contentOf(path));
        }
        // The folder tells that all is synced only when it is.
        QCOMPARE(folder->syncResult().status() == SyncResult::Success, !uploadsFail);
        if (!uploadsFail)
            return;

        // Another device removes the folder, empty there; the contents here were never uploaded.
        fixture.dav.model.clearFaults();
        fixture.dav.tree.remove(name);
        QVERIFY(FolderFixture::sync(folder));
        QVERIFY(FolderFixture::settle(folder));
        for (const QString &path : contents)
            QCOMPARE(FolderFixture::readFile(folder->path() + path), contentOf(path));
        // Once the failed uploads may be tried again, they go up.
        folder->journalDb().wipeErrorBlacklist();
        QVERIFY(FolderFixture::sync(folder));
        QVERIFY(FolderFixture::settle(folder));
        for (const QString &path : contents)
            QCOMPARE(fixture.dav.tree.content(path).bytes(), contentOf(path));
        QCOMPARE(folder->syncResult().status(), SyncResult::Success);
    }

    // The reverse: a synced folder replaced by a file of the same name. Where another device changed
    // a file inside the folder meanwhile, both the new file and that change are kept.
    void folderReplacedByAFile_data()
    {
        QTest::addColumn<bool>("changedOnTheServer");
        QTest::newRow("folder unchanged on the server") << false;
        QTest::newRow("changed inside on the server") << true;
    }

    void folderReplacedByAFile()
    {
        QFETCH(bool, changedOnTheServer);
        FolderFixture fixture;
        for (const QString &path : contents)
            fixture.dav.tree.addFile(path, QByteArray("synced"));
        Folder *folder = fixture.addFolder(QStringLiteral("f"));
        QVERIFY(FolderFixture::sync(folder));
        QVERIFY(FolderFixture::settle(folder));
        const QByteArray serverEdit("edited on another device");
        if (changedOnTheServer)
            fixture.dav.tree.addFile(contents.first(), serverEdit);

        QSignalSpy noticed(folder, &Folder::watchedFileChangedExternally);
        QVERIFY(QDir(folder->path() + name).removeRecursively());
        const QByteArray file("now a file");
        QVERIFY(FolderFixture::writeFile(folder->path() + name, file));
        QTRY_VERIFY(std::any_of(noticed.cbegin(), noticed.cend(),
            [&](const QVariantList &signal) { return signal.first().toString() == folder->path() + name; }));
        QVERIFY(FolderFixture::sync(folder));
        QVERIFY(FolderFixture::settle(folder));

        if (!changedOnTheServer) {
            QCOMPARE(FolderFixture::readFile(folder->path() + name), file);
            QCOMPARE(fixture.dav.tree.content(name).bytes(), file);
            return;
        }
        // The folder comes back with the other device's change, the file beside it as a conflict copy.
        QCOMPARE(FolderFixture::readFile(folder->path() + contents.first()), serverEdit);
        QCOMPARE(fixture.dav.tree.content(contents.first()).bytes(), serverEdit);
        const QStringList copies
            = QDir(folder->path()).entryList({name + QStringLiteral(" (conflicted copy *)")}, QDir::Files);
        QCOMPARE(copies.size(), 1);
        QCOMPARE(FolderFixture::readFile(folder->path() + copies.first()), file);
    }

    void folderRenamedRightAfterASave()
    {
        FolderFixture fixture;
        fixture.dav.tree.addFile(QStringLiteral("d/c.txt"), QByteArray("gamma"));
        fixture.dav.tree.addFile(QStringLiteral("d/other.txt"), QByteArray("other"));
        Folder *folder = fixture.addFolder(QStringLiteral("f"));
        QVERIFY(FolderFixture::sync(folder));
        QVERIFY(FolderFixture::settle(folder));

        // The file is saved 100 ms before the run, on a clock the test moves; the minimum age is
        // 300 ms. Then its folder is renamed.
        const QByteArray edit("gamma, edited here");
        const QDateTime savedAt
            = FolderFixture::writeFileSavedInThePast(folder->path() + QStringLiteral("d/c.txt"), edit);
        QVERIFY(savedAt.isValid());
        QDateTime now = savedAt.addMSecs(100);
        Timings timings = Timings::current();
        timings.utcClock = [&now] { return now; };
        const Timings::Override clock(timings);
        QSignalSpy noticed(folder, &Folder::watchedFileChangedExternally);
        QVERIFY(QDir().rename(folder->path() + QStringLiteral("d"), folder->path() + QStringLiteral("e")));
        QTRY_VERIFY(std::any_of(noticed.cbegin(), noticed.cend(), [&](const QVariantList &signal) {
            return signal.first().toString() == folder->path() + QStringLiteral("e");
        }));

        bool uploadedInFirstRun = true;
        QObject context;
        connect(folder, &Folder::syncFinished, &context, [&] {
            if (!context.objectName().isEmpty())
                return;
            context.setObjectName(QStringLiteral("first run done"));
            uploadedInFirstRun = fixture.dav.tree.content(QStringLiteral("e/c.txt")).bytes() == edit;
            // By the follow-up run the file is old enough; another device has added a file to the
            // folder meanwhile, so that the run lists the folder on the server.
            now = savedAt.addMSecs(300);
            fixture.dav.tree.addFile(QStringLiteral("e/new.txt"), QByteArray("new"));
        });
        QVERIFY(FolderFixture::sync(folder));
        QVERIFY(!uploadedInFirstRun);
        // The run asked for another one, which goes by the time the folder settles.
        QVERIFY(FolderFixture::settle(folder));
        QCOMPARE(fixture.dav.tree.content(QStringLiteral("e/c.txt")).bytes(), edit);

        const QStringList expected = {QStringLiteral("c.txt"), QStringLiteral("new.txt"), QStringLiteral("other.txt")};
        QCOMPARE(QDir(folder->path() + QStringLiteral("e")).entryList(QDir::Files), expected);
        QStringList onServer;
        for (const auto &[name, child] : fixture.dav.tree.item(QStringLiteral("e")).children)
            onServer.append(name);
        QCOMPARE(onServer, expected);
        QVERIFY(!fixture.dav.tree.contains(QStringLiteral("d")));
        QCOMPARE(FolderFixture::readFile(folder->path() + QStringLiteral("e/c.txt")), edit);
        SyncJournalFileRecord record;
        QVERIFY(folder->journalDb().getFileRecord(QByteArrayLiteral("d/c.txt"), &record));
        QVERIFY(!record.isValid());
        QCOMPARE(folder->syncResult().status(), SyncResult::Success);
    }
};

MERRIXDESK_GUI_TEST_MAIN(TestFolderTreeChanges)
#include "testfoldertreechanges.moc"
