// The folder manager's answers about local paths: whether a path may hold a new folder and why not,
// the proposed path of a new folder, backup names, starting a folder from scratch, which folder holds
// a path (letter case counts on this file system), the local files of a server path, the selective
// sync edits and the hidden-files setting.
#include "folderfixture.h"
#include "folders/folderpaths.h"
#include "guitestmain.h"
#include "utility.h"

using namespace Qiv;
using namespace FolderTest;

namespace {

// The expected messages show paths with the platform's separators, while Qt's own paths use
// forward slashes, so both sides are brought to one form before the comparison.
QString native(const QString &path)
{
    return QDir::toNativeSeparators(path);
}

/// Removes the journal files the folder may have made, so that only the folder map says it is one.
void removeJournals(const QString &folderPath)
{
    // QDir::Hidden matters: the journal names begin with a dot, and without the flag entryList()
    // leaves such files out on Unix, so nothing would be removed. A failing QVERIFY ends just this
    // helper; the calling test is marked as failed but goes on.
    const QDir dir(folderPath);
    for (const QString &name :
        dir.entryList({QStringLiteral(".sync_*"), QStringLiteral("._sync_*")}, QDir::Files | QDir::Hidden))
        QVERIFY(QFile::remove(dir.filePath(name)));
}

} // namespace

// The tests that need folders build a fixture of their own, so no folders or files carry over from
// one test or data row to the next. Enum values travel through the data tables as int and are cast
// back or compared as int.
class TestFolderPaths : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // The rows named "other case" expect Sync and sync to be two different folders. Where the file
    // system ignores letter case they would be wrong, so a failure here stops the whole run before
    // the first test.
    void initTestCase() { QVERIFY(!Utility::fsCasePreserving()); }

    void checkPathValidity_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<int>("result");
        QTest::addColumn<QString>("message");
        // %1 is the fixture's temporary folder, %2 its path in native separators.
        const QString prefix = QStringLiteral("Please choose a different location. ");
        // Neither new nor new/deeper is made by the test. The nearest folder that exists is the
        // fixture's own, which can be written to, so the path is accepted although a sync folder
        // lies beside it.
        QTest::newRow("missing under a writable parent")
            << QStringLiteral("%1/new/deeper") << int(FolderPaths::PathValid) << QString();
        QTest::newRow("existing empty folder")
            << QStringLiteral("%1/empty") << int(FolderPaths::PathValid) << QString();
        // The empty path has no marker to fill in and is passed on as it is; it gets a message of
        // its own that names no path.
        QTest::newRow("empty") << QString() << int(FolderPaths::PathUnusable)
                               << prefix + QStringLiteral("The selected folder isn't valid.");
        QTest::newRow("a file") << QStringLiteral("%1/file") << int(FolderPaths::PathUnusable)
                                << prefix + QStringLiteral("The path %2/file isn't a folder.");
        // The message names the file that blocks the way, %2/file, and not the requested path
        // below it.
        QTest::newRow("below a file: the file is named")
            << QStringLiteral("%1/file/below") << int(FolderPaths::PathUnusable)
            << prefix + QStringLiteral("The path %2/file isn't a folder.");
        QTest::newRow("holding a journal")
            << QStringLiteral("%1/journal") << int(FolderPaths::PathUnusable)
            << prefix + QStringLiteral("%2/journal is already being used as a sync folder.");
        QTest::newRow("holding an old journal")
            << QStringLiteral("%1/oldjournal") << int(FolderPaths::PathUnusable)
            << prefix + QStringLiteral("%2/oldjournal is already being used as a sync folder.");
        // The folder manager knows this folder and it holds a journal too. The journal decides:
        // the result is the plain PathUnusable. sameFolderOfAnAccount() removes the journals to
        // reach the comparison with the known folders.
        QTest::newRow("the sync folder with its journal")
            << QStringLiteral("%1/Sync") << int(FolderPaths::PathUnusable)
            << prefix + QStringLiteral("%2/Sync is already being used as a sync folder.");
        // The folder sub exists and holds no journal, so the climb ends at sub itself and the
        // answer has to come from the list of known folders. The next row differs just in that its
        // path is missing, which leads the climb up to Sync.
        QTest::newRow("inside the sync folder")
            << QStringLiteral("%1/Sync/sub") << int(FolderPaths::PathInsideSyncFolder)
            << prefix + QStringLiteral("%2/Sync/sub is already contained in a folder used as a sync folder.");
        // The check climbs to the nearest existing folder, which holds the journal.
        QTest::newRow("missing inside the sync folder")
            << QStringLiteral("%1/Sync/missing/deeper") << int(FolderPaths::PathUnusable)
            << prefix + QStringLiteral("%2/Sync is already being used as a sync folder.");
        // The path is the parent of Sync. It holds no journal of its own, so the result differs
        // from that of Sync, while the wording of the message is the same.
        QTest::newRow("holding the sync folder")
            << QStringLiteral("%1") << int(FolderPaths::PathContainsSyncFolder)
            << prefix + QStringLiteral("%2 is already being used as a sync folder.");
        // If names were compared without letter case, this path would count as inside Sync and
        // give PathInsideSyncFolder.
        QTest::newRow("other case is another folder")
            << QStringLiteral("%1/sync/sub") << int(FolderPaths::PathValid) << QString();
        // A bare comparison of beginnings would take SyncOther for something inside Sync; the
        // names have to be compared up to a separator.
        QTest::newRow("a name sharing the prefix")
            << QStringLiteral("%1/SyncOther") << int(FolderPaths::PathValid) << QString();
    }

    void checkPathValidity()
    {
        // The files and folders for all rows are made in each run, so a row can also fail because
        // of a neighbour it doesn't name, such as the root row, which depends on Sync.
        QFETCH(QString, path);
        QFETCH(int, result);
        QFETCH(QString, message);
        FolderFixture fixture;
        const QString root = fixture.dir.path();
        QVERIFY(fixture.addFolder(QStringLiteral("Sync")));
        // A journal with a fixed name is written by hand, so the rows about Sync don't depend on
        // whether the folder has created its own journal by now.
        QVERIFY(FolderFixture::writeFile(root + QStringLiteral("/Sync/.sync_0123456789ab.db"), "journal"));
        QVERIFY(QDir().mkpath(root + QStringLiteral("/Sync/sub")));
        QVERIFY(QDir().mkpath(root + QStringLiteral("/empty")));
        QVERIFY(FolderFixture::writeFile(root + QStringLiteral("/file"), "x"));
        QVERIFY(FolderFixture::writeFile(root + QStringLiteral("/journal/.sync_abc.db"), "x"));
        QVERIFY(FolderFixture::writeFile(root + QStringLiteral("/oldjournal/._sync_abc.db"), "x"));

        // arg() fills the lowest marker, here %1: "%1/file/below" becomes the temporary folder
        // followed by /file/below. The empty path is left out, since arg() on a text without a
        // marker prints a warning.
        const auto [gotResult, gotMessage]
            = fixture.manager->folderPaths()->checkPathValidityForNewFolder(path.isEmpty() ? path : path.arg(root));
        // The message holds %2 but no %1, so a single arg() call fills %2, the lowest marker
        // present. The text is compared before the result, so a wrong row shows the reason given
        // and not just a number.
        QCOMPARE(gotMessage, message.isEmpty() ? message : message.arg(native(root)));
        QCOMPARE(int(gotResult), result);
    }

    void sameFolderOfAnAccount_data()
    {
        QTest::addColumn<QString>("user");
        QTest::addColumn<bool>("otherServer");
        QTest::addColumn<int>("result");
        // Server and user together make the match: changing either one, as the next two rows do,
        // lets the same local folder be used.
        QTest::newRow("same server and user")
            << QStringLiteral("alice") << false << int(FolderPaths::PathAlreadySyncedForAccount);
        QTest::newRow("another user") << QStringLiteral("bob") << false << int(FolderPaths::PathValid);
        QTest::newRow("another server") << QStringLiteral("alice") << true << int(FolderPaths::PathValid);
    }

    void sameFolderOfAnAccount()
    {
        QFETCH(QString, user);
        QFETCH(bool, otherServer);
        QFETCH(int, result);
        FolderFixture fixture;
        Folder *folder = fixture.addFolder(QStringLiteral("Sync"));
        QVERIFY(folder);
        // With a journal left in place the check would answer PathUnusable before it looks at the
        // account, and all three rows would get the same result.
        removeJournals(folder->path());
        QUrl url = fixture.accountState->account()->url();
        // The first row relies on the fixture's user being alice. If that changed, the row would
        // quietly test a different user, so the premise is checked here.
        QCOMPARE(fixture.accountState->account()->credentials()->user(), QStringLiteral("alice"));
        // The account is identified by one address with the user name in it. url is a copy, so the
        // account itself stays unchanged.
        url.setUserName(user);
        if (otherServer)
            url.setHost(QStringLiteral("other.invalid"));

        const auto [gotResult, message]
            = fixture.manager->folderPaths()->checkPathValidityForNewFolder(folder->cleanPath(), url);
        QCOMPARE(int(gotResult), result);
        if (result == FolderPaths::PathAlreadySyncedForAccount)
            QCOMPARE(message,
                QStringLiteral("Please choose a different location. %1 is already being used as a sync folder for %2.")
                    .arg(native(folder->cleanPath()), url.toString()));
        // Without a server address only the paths are compared.
        QCOMPARE(fixture.manager->folderPaths()->checkPathValidityForNewFolder(folder->cleanPath()).first,
            FolderPaths::PathValid);
    }

    void goodPathForNewFolder_data()
    {
        QTest::addColumn<int>("strategy");
        QTest::addColumn<QString>("expected");
        // Base exists and is empty. NewPathOnly rejects it for existing and goes on to Base2;
        // ExistingPathAllowed takes it, since an empty folder is a valid place.
        QTest::newRow("new path only") << int(FolderPaths::NewPathOnly) << QStringLiteral("Base2");
        QTest::newRow("existing path allowed") << int(FolderPaths::ExistingPathAllowed) << QStringLiteral("Base");
    }

    void goodPathForNewFolder()
    {
        QFETCH(int, strategy);
        QFETCH(QString, expected);
        FolderFixture fixture;
        const QString root = fixture.dir.path() + QLatin1Char('/');
        QVERIFY(QDir().mkpath(root + QStringLiteral("Base")));
        QCOMPARE(fixture.manager->folderPaths()->findGoodPathForNewSyncFolder(
                     root + QStringLiteral("Base"), QUrl(), FolderPaths::GoodPathStrategy(strategy)),
            root + expected);
    }

    void goodPathSkipsUnusableCandidates()
    {
        FolderFixture fixture;
        const QString root = fixture.dir.path() + QLatin1Char('/');
        // Existing folders are allowed here, so it is the journals that rule out Base, Base2 and
        // Base3. The numbers start at 2 and go up by one until a candidate passes, which is Base4.
        QVERIFY(FolderFixture::writeFile(root + QStringLiteral("Base/.sync_x.db"), "x"));
        QVERIFY(FolderFixture::writeFile(root + QStringLiteral("Base2/.sync_x.db"), "x"));
        QVERIFY(FolderFixture::writeFile(root + QStringLiteral("Base3/.sync_x.db"), "x"));
        QCOMPARE(fixture.manager->folderPaths()->findGoodPathForNewSyncFolder(
                     root + QStringLiteral("Base"), QUrl(), FolderPaths::ExistingPathAllowed),
            root + QStringLiteral("Base4"));
    }

    void goodPathInsideAFolderIsKept()
    {
        FolderFixture fixture;
        QVERIFY(fixture.addFolder(QStringLiteral("Sync")));
        // The base lies inside a sync folder and exists, yet it comes back unchanged even with
        // NewPathOnly. A number would not help: sub2 would be inside Sync just as sub is, so
        // counting on could not find a valid path.
        const QString base = fixture.dir.path() + QStringLiteral("/Sync/sub");
        QVERIFY(QDir().mkpath(base));
        QCOMPARE(
            fixture.manager->folderPaths()->findGoodPathForNewSyncFolder(base, QUrl(), FolderPaths::NewPathOnly), base);
    }

    void backupName_data()
    {
        QTest::addColumn<QStringList>("existing");
        QTest::addColumn<QString>("expected");
        // The first backup has no number and the second gets 2, so with "Folder (backup)" and
        // "Folder (backup 2)" taken the result is "Folder (backup 3)".
        QTest::newRow("none taken") << QStringList() << QStringLiteral("Folder (backup)");
        QTest::newRow("first taken") << QStringList {QStringLiteral("Folder (backup)")}
                                     << QStringLiteral("Folder (backup 2)");
        QTest::newRow("two taken") << QStringList {QStringLiteral("Folder (backup)"),
            QStringLiteral("Folder (backup 2)")}
                                   << QStringLiteral("Folder (backup 3)");
    }

    void backupName()
    {
        QFETCH(QStringList, existing);
        QFETCH(QString, expected);
        FolderFixture fixture;
        const QString root = fixture.dir.path() + QLatin1Char('/');
        for (const QString &name : existing)
            QVERIFY(QDir().mkpath(root + name));
        // Folder itself is not made in this test; the name is worked out from the path and from
        // the backups that exist. The slash at the end must go first, or the suffix would land
        // behind it.
        QCOMPARE(fixture.manager->folderPaths()->getBackupName(root + QStringLiteral("Folder/")), root + expected);
        // An empty path and the root have no last name to put a suffix on, and an empty result
        // tells the caller so.
        QCOMPARE(fixture.manager->folderPaths()->getBackupName(QString()), QString());
        QCOMPARE(fixture.manager->folderPaths()->getBackupName(QStringLiteral("/")), QString());
    }

    void startFromScratch()
    {
        FolderFixture fixture;
        const QString root = fixture.dir.path() + QLatin1Char('/');
        // An empty path is refused.
        QVERIFY(!fixture.manager->startFromScratch(QString()));

        // An empty folder is kept, a missing one made.
        QVERIFY(QDir().mkpath(root + QStringLiteral("empty")));
        // The return value alone would not show whether the folder was moved and made anew, so the
        // next line checks that no backup appeared.
        QVERIFY(fixture.manager->startFromScratch(root + QStringLiteral("empty/")));
        QVERIFY(!QFileInfo::exists(root + QStringLiteral("empty (backup)")));
        QVERIFY(fixture.manager->startFromScratch(root + QStringLiteral("missing/")));
        QVERIFY(QFileInfo(root + QStringLiteral("missing")).isDir());

        // A folder with content moves aside, with the content, under its backup name.
        QVERIFY(FolderFixture::writeFile(root + QStringLiteral("full/a.txt"), "a"));
        // Two steps are checked below: the old folder is found under the backup name with its
        // file, and the original path is empty again, ready for a new sync.
        QVERIFY(fixture.manager->startFromScratch(root + QStringLiteral("full/")));
        QCOMPARE(FolderFixture::readFile(root + QStringLiteral("full (backup)/a.txt")), QByteArray("a"));
        QVERIFY(QDir(root + QStringLiteral("full")).isEmpty());

        // A parent that cannot take the folder again.
        QVERIFY(!fixture.manager->startFromScratch(root + QStringLiteral("no/parent/")));
    }

    void startFromScratchUnloadsTheFolderThere()
    {
        FolderFixture fixture;
        Folder *folder = fixture.addFolder(QStringLiteral("Sync"));
        QVERIFY(folder);
        // The call deletes the folder object, after which the plain pointer must not be used. The
        // QPointer turns null by itself and can be checked.
        QPointer<Folder> guarded(folder);
        // The file gives the folder content, so it has to be moved aside rather than kept, and it
        // shows afterwards where the content went.
        QVERIFY(FolderFixture::writeFile(folder->path() + QStringLiteral("a.txt"), "a"));
        QSignalSpy listChanged(fixture.manager.get(), &FolderMan::folderListChanged);

        QVERIFY(fixture.manager->startFromScratch(folder->path()));
        // No event loop runs between the call and this check, so the folder must be deleted within
        // the call and not by a deferred deletion.
        QVERIFY(!guarded);
        QVERIFY(fixture.manager->map().isEmpty());
        QCOMPARE(listChanged.count(), 1);
        const QString root = fixture.dir.path() + QLatin1Char('/');
        QCOMPARE(FolderFixture::readFile(root + QStringLiteral("Sync (backup)/a.txt")), QByteArray("a"));
        QVERIFY(QDir(root + QStringLiteral("Sync")).isEmpty());
    }

    void folderForPath_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("alias");
        QTest::newRow("the root") << QStringLiteral("Sync") << QStringLiteral("Sync");
        QTest::newRow("the root with slash") << QStringLiteral("Sync/") << QStringLiteral("Sync");
        QTest::newRow("inside") << QStringLiteral("Sync/a/b.txt") << QStringLiteral("Sync");
        // Other doesn't exist, so the path has to be cleaned as text: Other/../Sync/./a becomes
        // Sync/a.
        QTest::newRow("uncleaned") << QStringLiteral("Other/../Sync/./a") << QStringLiteral("Sync");
        QTest::newRow("other case") << QStringLiteral("sync/a") << QString();
        QTest::newRow("same prefix") << QStringLiteral("SyncOther/a") << QString();
        // The empty entry stands for the fixture's folder itself, which contains Sync but belongs
        // to no sync folder.
        QTest::newRow("the parent") << QString() << QString();
    }

    void folderForPath()
    {
        QFETCH(QString, path);
        QFETCH(QString, alias);
        FolderFixture fixture;
        QVERIFY(fixture.addFolder(QStringLiteral("Sync")));
        Folder *found = fixture.manager->folderForPath(fixture.dir.path() + QLatin1Char('/') + path);
        // A null result is turned into an empty alias, which is what the rows without a folder
        // expect.
        QCOMPARE(found ? found->alias() : QString(), alias);
    }

    void filesInLocalFolders()
    {
        FolderFixture fixture;
        // Both folders cover the same server path: Documents/a.txt lies at a.txt in Docs and at
        // Documents/a.txt in All, so one server file has two local copies.
        Folder *docs = fixture.addFolder(QStringLiteral("Docs"), QStringLiteral("/Documents"));
        Folder *all = fixture.addFolder(QStringLiteral("All"), QStringLiteral("/"));
        QVERIFY(docs && all);
        QVERIFY(FolderFixture::writeFile(docs->path() + QStringLiteral("a.txt"), "a"));
        QVERIFY(FolderFixture::writeFile(all->path() + QStringLiteral("Documents/a.txt"), "a"));
        const AccountPtr account = fixture.accountState->account();

        // The comparison includes the order. All comes before Docs although Docs was added first,
        // so the result doesn't follow the order of adding.
        QCOMPARE(fixture.manager->findFileInLocalFolders(QStringLiteral("Documents/a.txt"), account),
            QStringList({all->path() + QStringLiteral("Documents/a.txt"), docs->path() + QStringLiteral("a.txt")}));
        // A null account means the folders of every account, and a slash at the start of the
        // server path makes no difference.
        QCOMPARE(fixture.manager->findFileInLocalFolders(QStringLiteral("/Documents/a.txt"), {}).size(), 2);
        QCOMPARE(
            fixture.manager->findFileInLocalFolders(QStringLiteral("/Documents/missing.txt"), account), QStringList());
        // The remote path compares with its letter case.
        QCOMPARE(fixture.manager->findFileInLocalFolders(QStringLiteral("/documents/a.txt"), account), QStringList());
        // Another account's folders are not asked.
        const AccountPtr other = Account::create();
        QCOMPARE(fixture.manager->findFileInLocalFolders(QStringLiteral("/Documents/a.txt"), other), QStringList());
    }

    void selectiveSyncEdits()
    {
        FolderFixture fixture;
        Folder *folder = fixture.addFolder(QStringLiteral("Sync"));
        QVERIFY(folder);
        bool ok = false;
        // A full local path goes in; the journal keeps it relative to the folder and with a slash
        // at the end, so <folder>/big is stored as "big/".
        fixture.manager->folderPaths()->blacklistFolderPath(folder->path() + QStringLiteral("big"));
        QCOMPARE(folder->journalDb().getSelectiveSyncList(SyncJournalDb::SelectiveSyncBlackList, &ok),
            QStringList {QStringLiteral("big/")});
        // Allowing a path does two things: it adds the path to the white list and takes it off the
        // black list. The checks below cover both, since a path on both lists would be
        // contradictory.
        fixture.manager->folderPaths()->whitelistFolderPath(folder->path() + QStringLiteral("big"));
        QCOMPARE(folder->journalDb().getSelectiveSyncList(SyncJournalDb::SelectiveSyncWhiteList, &ok),
            QStringList {QStringLiteral("big/")});
        QCOMPARE(folder->journalDb().getSelectiveSyncList(SyncJournalDb::SelectiveSyncBlackList, &ok), QStringList());
        // A path of no folder changes nothing.
        fixture.manager->folderPaths()->blacklistFolderPath(fixture.dir.path() + QStringLiteral("/elsewhere"));
        QCOMPARE(folder->journalDb().getSelectiveSyncList(SyncJournalDb::SelectiveSyncBlackList, &ok), QStringList());
    }

    void hiddenFiles()
    {
        FolderFixture fixture;
        // Without folders the answer is false. Once the fixture's folders are there it is true, so
        // the setting is read from the folders and not kept on its own.
        QVERIFY(!fixture.manager->folderPaths()->ignoreHiddenFiles());
        Folder *a = fixture.addFolder(QStringLiteral("A"));
        Folder *b = fixture.addFolder(QStringLiteral("B"));
        QVERIFY(a && b);
        QVERIFY(fixture.manager->folderPaths()->ignoreHiddenFiles());
        fixture.manager->folderPaths()->setIgnoreHiddenFiles(false);
        QVERIFY(!fixture.manager->folderPaths()->ignoreHiddenFiles());
        // The setter writes to the definition of both folders, not just to the one the getter
        // might look at.
        QVERIFY(!a->definition().ignoreHiddenFiles && !b->definition().ignoreHiddenFiles);
        // Saved: the folders load again with it.
        fixture.manager->unloadAndDeleteAllFolders();
        // The folders are built again from the saved settings, so the pointers a and b are no
        // longer valid here and B is looked up by its alias.
        QCOMPARE(fixture.manager->setupFolders(), 2);
        QVERIFY(!fixture.manager->folderPaths()->ignoreHiddenFiles());
        QVERIFY(!fixture.manager->folder(QStringLiteral("B"))->definition().ignoreHiddenFiles);
    }
};

// The class with Q_OBJECT is declared in a source file, so its moc output has to be included after
// it; without that the meta-object code would be missing when linking.
MERRIXDESK_GUI_TEST_MAIN(TestFolderPaths)
#include "testfolderpaths.moc"
