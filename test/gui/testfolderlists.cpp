// What a folder keeps locally outside a sync run: its selective-sync lists, big folders, the
// "Remove all files?" box, the wipe before removal, the local copies of encrypted folders, and paths
// from the journal or the activity list that would leave the folder.
#include "activity/activity.h"
#include "folderfixture.h"
#include "folders/folderleftovers.h"
#include "folders/folderwatcher.h"
#include "folders/selectivesynclists.h"
#include "guitestmain.h"
#include "progress/progressdispatcher.h"
#include "removeallbox.h"
#include "socketapi/socketapi.h"
#include "syncjournalfilerecord.h"
#include "tray/usermodel.h"

using namespace Qiv;
using namespace FolderTest;

namespace {

// Reads one selective-sync list straight from the folder's journal. The success flag is dropped,
// so callers compare entries alone; listEdits() has its own reader that makes a failed read
// visible.
QStringList list(Folder *folder, SyncJournalDb::SelectiveSyncListType type)
{
    bool ok = false;
    return folder->journalDb().getSelectiveSyncList(type, &ok);
}

constexpr auto blockList = SyncJournalDb::SelectiveSyncBlackList;
constexpr auto allowList = SyncJournalDb::SelectiveSyncWhiteList;
constexpr auto pendingList = SyncJournalDb::SelectiveSyncPendingBigFolderList;
// Filled by removeLocalE2eFiles() together with the block list: it names the encrypted folders
// whose block is to be taken off again later.
constexpr auto toUnblockList = SyncJournalDb::SelectiveSyncE2EeFoldersToRemoveFromBlackList;

} // namespace

// Each test slot builds its own FolderFixture or QTemporaryDir, so no journal or settings carry
// over from one to the next. A slot with a _data partner runs once per row of that table.
class TestFolderLists : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void listEdits()
    {
        // The lists are edited on a journal alone, without a folder around it.
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        SyncJournalDb journal(dir.filePath(QStringLiteral("lists.db")));
        SelectiveSyncLists lists(journal);
        const auto listOf = [&journal](SyncJournalDb::SelectiveSyncListType type) {
            bool ok = false;
            const QStringList entries = journal.getSelectiveSyncList(type, &ok);
            // A failed read becomes a marker entry, so a comparison with an empty list cannot pass
            // just because the journal was unreadable.
            return ok ? entries : QStringList({QStringLiteral("<unreadable>")});
        };
        // Appending adds the trailing slash but does not look for duplicates: "Photos" given twice
        // is stored as "Photos/" twice.
        lists.appendPathToSelectiveSyncList(QStringLiteral("Photos"), blockList);
        lists.appendPathToSelectiveSyncList(QStringLiteral("Photos"), blockList);
        QCOMPARE(listOf(blockList), QStringList({QStringLiteral("Photos/"), QStringLiteral("Photos/")}));
        lists.appendPathToSelectiveSyncList(QStringLiteral("Photos/2019"), blockList);
        // Removal takes out every copy of the entry and matches it whole, not as a prefix: both
        // "Photos/" entries go, while "Photos/2019/" stays although it lies below.
        lists.removePathFromSelectiveSyncList(QStringLiteral("Photos"), blockList);
        QCOMPARE(listOf(blockList), QStringList({QStringLiteral("Photos/2019/")}));

        // "Big" is put on two lists first, so that whitelistPath() has something to clear on both:
        // it leaves the pending and the block list and ends up on the allow list alone. The
        // unrelated "Photos/2019/" must survive the rewrite.
        lists.appendPathToSelectiveSyncList(QStringLiteral("Big"), pendingList);
        lists.appendPathToSelectiveSyncList(QStringLiteral("Big"), blockList);
        lists.whitelistPath(QStringLiteral("Big"));
        QCOMPARE(listOf(pendingList), QStringList());
        QCOMPARE(listOf(blockList), QStringList({QStringLiteral("Photos/2019/")}));
        QCOMPARE(listOf(allowList), QStringList({QStringLiteral("Big/")}));
        // The opposite move: blacklistPath() takes "Big/" off the allow list again, so a path is
        // never left both allowed and blocked.
        lists.blacklistPath(QStringLiteral("Big"));
        QCOMPARE(listOf(allowList), QStringList());
        QVERIFY(listOf(blockList).contains(QStringLiteral("Big/")));

        // A leading slash is kept on appending, so this stores "/Legacy/". The migration acts on a
        // path given with that slash: "Legacy" changes nothing, "/Legacy" replaces the entry with
        // "Legacy/".
        lists.appendPathToSelectiveSyncList(QStringLiteral("/Legacy"), blockList);
        lists.migrateBlackListPath(QStringLiteral("Legacy"));
        QVERIFY(listOf(blockList).contains(QStringLiteral("/Legacy/")));
        lists.migrateBlackListPath(QStringLiteral("/Legacy"));
        QVERIFY(!listOf(blockList).contains(QStringLiteral("/Legacy/")));
        QVERIFY(listOf(blockList).contains(QStringLiteral("Legacy/")));
    }

    // Shows that the folder's list editor and journalDb() work on the same journal: what
    // blacklistPath() writes is read back through the folder's database.
    void folderEditsItsJournalsLists()
    {
        FolderFixture fixture;
        Folder *folder = fixture.addFolder(QStringLiteral("f"));
        folder->selectiveSyncLists().blacklistPath(QStringLiteral("Photos"));
        QCOMPARE(list(folder, blockList), QStringList({QStringLiteral("Photos/")}));
    }

    void newBigFolders_data()
    {
        QTest::addColumn<QStringList>("allowed");
        QTest::addColumn<bool>("external");
        QTest::addColumn<QStringList>("blocked");
        QTest::addColumn<QString>("message");
        const QString hint = QStringLiteral("Please go in the settings to select it if you wish to download it.");
        QTest::newRow("new") << QStringList() << false << QStringList({QStringLiteral("Big/")})
                             << QStringLiteral("A new folder larger than 500 MB has been added: Big.\n") + hint;
        // An earlier permission keeps the folder off the block list, so it goes on syncing, but
        // the user is still told about it with the same text as for a new one.
        QTest::newRow("allowed before") << QStringList({QStringLiteral("Big/")}) << false << QStringList()
                                        << QStringLiteral("A new folder larger than 500 MB has been added: Big.\n")
                + hint;
        // For external storage the message gives neither name nor size, since the storage type and
        // not the limit is the reason for blocking.
        QTest::newRow("external") << QStringList() << true << QStringList({QStringLiteral("Big/")})
                                  << QStringLiteral("A folder from an external storage has been added.\n") + hint;
    }

    void newBigFolders()
    {
        QFETCH(QStringList, allowed);
        QFETCH(bool, external);
        QFETCH(QStringList, blocked);
        QFETCH(QString, message);
        FolderFixture fixture;
        GuiLogRecorder log;
        // The limit is switched on with 500, the number that the expected messages repeat as "500
        // MB".
        ConfigFile().setNewBigFolderSizeLimit(true, 500);
        Folder *folder = fixture.addFolder(QStringLiteral("f"));
        QVERIFY(folder->journalDb().setSelectiveSyncList(allowList, allowed));
        QSignalSpy discovered(folder, &Folder::newBigFolderDiscovered);
        // The same folder is reported twice to tell apart what repeats and what does not: the
        // message is logged both times, while the block and pending lists hold one entry and the
        // signal is emitted once.
        for (int report = 0; report < 2; ++report) {
            // The slot is called by name through the meta-object system. Folder and test share a
            // thread, so the call has finished when it returns and the lists can be read at once.
            QMetaObject::invokeMethod(
                folder, "slotNewBigFolderDiscovered", Q_ARG(QString, QStringLiteral("Big")), Q_ARG(bool, external));
        }
        QCOMPARE(list(folder, blockList), blocked);
        QCOMPARE(list(folder, pendingList), QStringList({QStringLiteral("Big/")}));
        QCOMPARE(discovered.size(), 1);
        // The slot receives "Big" without a slash; the signal carries the form that the lists
        // store, "Big/".
        QCOMPARE(discovered.first().first().toString(), QStringLiteral("Big/"));
        QCOMPARE(log.messages, QStringList({message, message}));
    }

    void existingFolderNowBig_data()
    {
        QTest::addColumn<bool>("stop");
        QTest::addColumn<QStringList>("blocked");
        QTest::addColumn<QStringList>("allowed");
        QTest::addColumn<QString>("ending");
        QTest::addColumn<QStringList>("links");
        // With stopping enabled the grown folder is blocked, so the one choice left to offer in
        // the notice is to allow it again.
        QTest::newRow("stop syncing") << true << QStringList({QStringLiteral("Grown/")}) << QStringList()
                                      << "Synchronisation of this folder has been disabled."
                                      << QStringList({QStringLiteral("WHITELIST_FOLDER")});
        // Without stopping, the folder is put on the allow list and keeps syncing. The notice then
        // offers both choices, the allowing link first; the order matters because the test
        // compares the lists of verbs.
        QTest::newRow("keep syncing") << false << QStringList() << QStringList({QStringLiteral("Grown/")})
                                      << "Synchronisation of this folder can be disabled in the settings window."
                                      << QStringList(
                                             {QStringLiteral("WHITELIST_FOLDER"), QStringLiteral("BLACKLIST_FOLDER")});
    }

    void existingFolderNowBig()
    {
        QFETCH(bool, stop);
        QFETCH(QStringList, blocked);
        QFETCH(QStringList, allowed);
        QFETCH(QString, ending);
        QFETCH(QStringList, links);
        FolderFixture fixture;
        GuiLogRecorder log;
        ConfigFile config;
        config.setNewBigFolderSizeLimit(true, 500);
        config.setStopSyncingExistingFoldersOverLimit(stop);
        Folder *folder = fixture.addFolder(QStringLiteral("f"));
        // Keeps the manager from starting runs of its own, as the test looks at the schedule that
        // the slot leaves behind and not at a sync.
        fixture.manager->setSyncEnabled(false);
        // The notice is looked up below in the activity model of the account's user, so the user
        // model gets its context before the slot runs.
        UserModel::instance()->setContext(fixture.trayContext());
        QMetaObject::invokeMethod(folder, "slotExistingFolderNowBig", Q_ARG(QString, QStringLiteral("Grown")));
        QCOMPARE(list(folder, blockList), blocked);
        QCOMPARE(list(folder, allowList), allowed);
        // Both outcomes leave the folder on the pending list, whichever of the other two lists it
        // went to.
        QCOMPARE(list(folder, pendingList), QStringList({QStringLiteral("Grown/")}));
        // Blocking has to be carried out by a run, so one is scheduled soon; a folder that stays
        // allowed needs none.
        QCOMPARE(folder->selfSchedule().isScheduledSoon(), stop);
        QCOMPARE(log.messages.size(), 1);
        QCOMPARE(log.messages.first(),
            QStringLiteral("A folder has surpassed the set folder size limit of 500MB: Grown.\n") + ending);
        User *user = UserModel::instance()->findUserForAccount(fixture.accountState.data());
        QVERIFY(user);
        const ActivityList &notices = user->getActivityModel()->activityList();
        QCOMPARE(notices.size(), 1);
        const Activity &activity = notices.first();
        QStringList verbs;
        for (const auto &link : activity._links)
            verbs.append(QString::fromLatin1(link._verb));
        QCOMPARE(verbs, links);
        // The activity points to the local directory, built from cleanPath(), which has no
        // trailing slash, plus "/Grown/"; its _folder is the alias and not a path.
        QCOMPARE(activity._file, folder->cleanPath() + QStringLiteral("/Grown/"));
        QCOMPARE(activity._folder, QStringLiteral("f"));

        // Decided before: nothing happens again.
        QMetaObject::invokeMethod(folder, "slotExistingFolderNowBig", Q_ARG(QString, QStringLiteral("Grown")));
        // The first call left "Grown/" on the block list or the allow list, depending on the row.
        // In both cases the second report must add neither a message nor a notice.
        QCOMPARE(log.messages.size(), 1);
        QCOMPARE(notices.size(), 1);
    }

    void removeAllBox_data()
    {
        // The answer is the text of the button to be chosen in the box; its beginning also decides
        // below which outcome is checked.
        QTest::addColumn<QString>("answer");
        QTest::addColumn<bool>("pausedBefore");
        QTest::newRow("proceed") << "Proceed with Deletion" << false;
        QTest::newRow("restore") << "Restore Files to Server" << false;
        QTest::newRow("restore, paused before") << "Restore Files to Server" << true;
    }

    void removeAllBox()
    {
        QFETCH(QString, answer);
        QFETCH(bool, pausedBefore);
        FolderFixture fixture;
        ConfigFile().setPromptDeleteFiles(true);
        for (int i = 0; i < 3; ++i)
            fixture.dav.tree.addFile(QStringLiteral("f%1.txt").arg(i), QByteArray("file"));
        Folder *folder = fixture.addFolder(QStringLiteral("f"));
        // The first sync brings the three files into the local folder and the journal. Without it
        // their absence on the server would not count as a deletion, and no box would appear.
        QVERIFY(FolderFixture::sync(folder));
        QVERIFY(FolderFixture::settle(folder));
        for (int i = 0; i < 3; ++i)
            fixture.dav.tree.remove(QStringLiteral("f%1.txt").arg(i));

        // Set up before the run starts, because the box opens in the middle of it and the run
        // needs its answer to end.
        RemoveAllBoxAnswer box(answer);
        QSignalSpy paused(folder, &Folder::syncPausedChanged);
        if (pausedBefore) {
            // A run that the user started while the folder is paused.
            folder->setSyncPaused(true);
            // The spy is created before startSync(), so the end of the run cannot be missed. A
            // paused folder is started directly here instead of through the fixture's sync().
            QSignalSpy finished(folder, &Folder::syncFinished);
            folder->startSync();
            QVERIFY(finished.wait(TestTimeouts::wait));
        } else {
            QVERIFY(FolderFixture::sync(folder));
        }
        QVERIFY(box.answered());
        QVERIFY(box.text().startsWith(QLatin1String("A large number of files in the server have been deleted.\n")));
        // The open box pauses the folder for a while. After the answer the earlier state must be
        // back: a folder paused by the user stays paused, another one goes on.
        QCOMPARE(folder->syncPaused(), pausedBefore);
        // Proceeding carries the deletion out locally within the same run, so nothing is left to
        // check for a restore.
        if (answer.startsWith(QLatin1String("Proceed"))) {
            QVERIFY(!QFile::exists(folder->path() + QStringLiteral("f0.txt")));
            return;
        }
        // Restored: the journal forgot the files, and the next run puts them back on the server.
        QVERIFY(QFile::exists(folder->path() + QStringLiteral("f0.txt")));
        // The cleared etag is required just for the folder that was not paused. For the paused one
        // the test ends here, since no further run uploads the files by itself.
        QVERIFY(folder->runState()->lastEtag().isEmpty() || pausedBefore);
        if (!pausedBefore) {
            // The upload happens in a later run that the folder starts on its own, so the server
            // is polled. The content is compared after things have settled, when the last of the
            // three files must be there too.
            QTRY_VERIFY(fixture.dav.tree.contains(QStringLiteral("f0.txt")));
            QVERIFY(FolderFixture::settle(folder));
            QCOMPARE(fixture.dav.tree.content(QStringLiteral("f2.txt")).bytes(), QByteArray("file"));
        }
    }

    // While the "Remove all files?" box waits, the folder is paused in memory, but this must not
    // reach the settings, or the folder would stay paused after a restart.
    void pauseOfTheOpenBoxIsNotSaved()
    {
        FolderFixture fixture;
        ConfigFile().setPromptDeleteFiles(true);
        fixture.dav.tree.addFile(QStringLiteral("only.txt"), QByteArray("file"));
        Folder *folder = fixture.addFolder(QStringLiteral("f"));
        QVERIFY(FolderFixture::sync(folder));
        QVERIFY(FolderFixture::settle(folder));
        // Removing the single synced file already amounts to removing all files, so the next run
        // opens the box.
        fixture.dav.tree.remove(QStringLiteral("only.txt"));
        QSignalSpy paused(folder, &Folder::syncPausedChanged);
        // Nobody answers the box in this test, so the run cannot be awaited to its end. It is
        // scheduled instead, and the pause signal tells that the box has been reached.
        fixture.manager->scheduleFolderForImmediateSync(folder);
        QVERIFY(paused.wait(TestTimeouts::wait));
        QVERIFY(folder->syncPaused());
        // Saving meanwhile (another setting changed) keeps the stored state unpaused.
        folder->saveToSettings();
        QVERIFY(FolderFixture::readSettings().contains("paused=false"));
        QVERIFY(!FolderFixture::readSettings().contains("paused=true"));

        // The program ends while the box is open: the folder loads unpaused.
        fixture.restartManager();
        QCOMPARE(fixture.manager->setupFolders(), 1);
        QVERIFY(!fixture.manager->folder(QStringLiteral("f"))->syncPaused());
        // No answer was given, so nothing may have been deleted: the local copy is still there
        // after the restart.
        QVERIFY(QFile::exists(fixture.manager->folder(QStringLiteral("f"))->path() + QStringLiteral("only.txt")));
    }

    void wipeForRemovalKeepsTheUsersFiles()
    {
        FolderFixture fixture;
        fixture.dav.tree.addFile(QStringLiteral("a.txt"), QByteArray("a"));
        Folder *folder = fixture.addFolder(QStringLiteral("f"));
        QVERIFY(FolderFixture::sync(folder));
        QVERIFY(FolderFixture::settle(folder));
        // The paths of the journal and of the folder are copied before removeFolder(), because the
        // Folder must not be used after that call.
        const QString journal = folder->journalDb().databaseFilePath();
        QVERIFY(QFile::exists(journal));
        // Checked beforehand so that the missing alias after the removal really shows that it was
        // unregistered.
        QVERIFY(fixture.socketApi.get()->registeredAliases().contains(QStringLiteral("f")));
        const QString path = folder->path();
        fixture.manager->removeFolder(folder);
        // Covers the database itself and the side files that SQLite may keep next to it. The
        // suffix is passed as the failure message to show which one was left.
        for (const QString &suffix :
            {QString(), QStringLiteral("-wal"), QStringLiteral("-shm"), QStringLiteral("-journal")})
            QVERIFY2(!QFile::exists(journal + suffix), qPrintable(suffix));
        // Removing a folder from the program drops its journal, registration and settings, but not
        // the user's files; the remote wipe further down deletes the directory as well.
        QCOMPARE(FolderFixture::readFile(path + QStringLiteral("a.txt")), QByteArray("a"));
        QVERIFY(!fixture.socketApi.get()->registeredAliases().contains(QStringLiteral("f")));
        QVERIFY(!FolderFixture::readSettings().contains("localPath"));
    }

    void pathsLeavingTheFolderAreRefused()
    {
        // What failed items left behind is removed on a journal and a folder alone, without a Folder.
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QString root = dir.filePath(QStringLiteral("f"));
        QVERIFY(QDir().mkpath(root));
        // The leftovers take the folder path in two forms, with the trailing slash for joining
        // relative names and without it as the root.
        const QString folderPath = root + QLatin1Char('/');
        SyncJournalDb journal(dir.filePath(QStringLiteral("f.db")));
        FolderLeftovers leftovers(journal, folderPath, root);
        // Lies beside the folder "f" in the same temporary directory, so "../outside.txt" seen
        // from the folder leads exactly here. The file has to survive all that follows.
        const QString outside = dir.filePath(QStringLiteral("outside.txt"));
        QVERIFY(FolderFixture::writeFile(outside, "keep"));
        QVERIFY(FolderFixture::writeFile(folderPath + QStringLiteral(".tmp1"), "partial"));

        SyncJournalDb::DownloadInfo inside;
        inside._tmpfile = QStringLiteral(".tmp1");
        inside._etag = "e";
        inside._valid = true;
        SyncJournalDb::DownloadInfo escaping = inside;
        escaping._tmpfile = QStringLiteral("../outside.txt");
        QVERIFY(journal.setDownloadInfo(QStringLiteral("in.txt"), inside));
        QVERIFY(journal.setDownloadInfo(QStringLiteral("out.txt"), escaping));
        // The journal hands out only temporary files inside the folder; the leftovers check again.
        QCOMPARE(leftovers.discardDownloadProgress(), 1);
        QVERIFY(!QFile::exists(folderPath + QStringLiteral(".tmp1")));
        QCOMPARE(FolderFixture::readFile(outside), QByteArray("keep"));

        // Case clashes: a record is needed, and the path must stay inside.
        ConflictRecord record;
        // This path has a valid conflict record, so the refusal below comes from its position
        // outside the folder and not from a missing record.
        record._path = "../outside.txt";
        QVERIFY(journal.setCaseConflictRecord(record));
        QVERIFY(!leftovers.acceptCaseClashConflictFileName(QStringLiteral("../outside.txt")));
        QCOMPARE(FolderFixture::readFile(outside), QByteArray("keep"));
        QVERIFY(FolderFixture::writeFile(folderPath + QStringLiteral("Clash.txt"), "x"));
        // The reverse case: the file lies inside the folder but has no record yet, so it is
        // refused and left in place.
        QVERIFY(!leftovers.acceptCaseClashConflictFileName(QStringLiteral("Clash.txt")));
        QVERIFY(QFile::exists(folderPath + QStringLiteral("Clash.txt")));
        // With both conditions met the call succeeds, and it removes the file as well as its
        // conflict record.
        record._path = "Clash.txt";
        QVERIFY(journal.setCaseConflictRecord(record));
        QVERIFY(leftovers.acceptCaseClashConflictFileName(QStringLiteral("Clash.txt")));
        QVERIFY(!QFile::exists(folderPath + QStringLiteral("Clash.txt")));
        QVERIFY(!journal.caseConflictRecordByPath(QStringLiteral("Clash.txt")).isValid());
    }

    // The same cleanup reached through a real Folder, which shows that its leftovers() works on
    // the folder's own journal and directory.
    void folderDiscardsItsOwnLeftovers()
    {
        FolderFixture fixture;
        Folder *folder = fixture.addFolder(QStringLiteral("f"));
        QVERIFY(FolderFixture::writeFile(folder->path() + QStringLiteral(".tmp1"), "partial"));
        SyncJournalDb::DownloadInfo inside;
        inside._tmpfile = QStringLiteral(".tmp1");
        inside._etag = "e";
        inside._valid = true;
        QVERIFY(folder->journalDb().setDownloadInfo(QStringLiteral("in.txt"), inside));
        QCOMPARE(folder->leftovers()->discardDownloadProgress(), 1);
        QVERIFY(!QFile::exists(folder->path() + QStringLiteral(".tmp1")));
    }

    // The dispatcher's signal goes to every listener, so a folder must pick out its own alias: the
    // five conflicts of "other" leave its count at 0. For its own alias the count goes to 5, and a
    // later report of two does not lower it.
    void conflictCountIsOnlyRaised()
    {
        FolderFixture fixture;
        Folder *folder = fixture.addFolder(QStringLiteral("f"));
        const QStringList five {
            QStringLiteral("1"), QStringLiteral("2"), QStringLiteral("3"), QStringLiteral("4"), QStringLiteral("5")};
        Q_EMIT ProgressDispatcher::instance()->folderConflicts(QStringLiteral("other"), five);
        QCOMPARE(folder->syncResult().numOldConflictItems(), 0);
        Q_EMIT ProgressDispatcher::instance()->folderConflicts(QStringLiteral("f"), five);
        QCOMPARE(folder->syncResult().numOldConflictItems(), 5);
        Q_EMIT ProgressDispatcher::instance()->folderConflicts(QStringLiteral("f"), five.mid(0, 2));
        QCOMPARE(folder->syncResult().numOldConflictItems(), 5);
    }

    void encryptedFoldersLoseTheirLocalCopiesButNotLocalEdits()
    {
        FolderFixture fixture;
        fixture.dav.tree.addFile(QStringLiteral("A/a.txt"), QByteArray("a"));
        fixture.dav.tree.addFile(QStringLiteral("A/edited.txt"), QByteArray("server"));
        fixture.dav.tree.addFile(QStringLiteral("A/B/b.txt"), QByteArray("b"));
        fixture.dav.tree.addFile(QStringLiteral("C/c.txt"), QByteArray("c"));
        Folder *folder = fixture.addFolder(QStringLiteral("f"));
        QVERIFY(FolderFixture::sync(folder));
        QVERIFY(FolderFixture::settle(folder));
        // The journal records A and A/B as encrypted, as an encrypted folder's sync leaves them.
        for (const QByteArray &path : {QByteArrayLiteral("A"), QByteArrayLiteral("A/B")}) {
            SyncJournalFileRecord record;
            // The existing record is read first and written back with just the encryption status
            // changed, so its other fields stay as the sync stored them.
            QVERIFY(folder->journalDb().getFileRecord(path, &record));
            record._encryptionStatus = EncryptionStatusEnums::JournalDbEncryptionStatus::Encrypted;
            QVERIFY(folder->journalDb().setFileRecord(record));
        }
        // An entry on the pending list, there to show that the removal clears that list when it
        // finds encrypted folders.
        folder->selectiveSyncLists().appendPathToSelectiveSyncList(QStringLiteral("Pending"), pendingList);
        // An edit that waits for its upload.
        QVERIFY(FolderFixture::writeFile(
            folder->path() + QStringLiteral("A/edited.txt"), "local edit", FolderFixture::modificationTime + 60));

        // Created before the call, because removeLocalE2eFiles() itself brings about the sync that
        // deletes the local copies.
        QSignalSpy finished(folder, &Folder::syncFinished);
        folder->removal()->removeLocalE2eFiles();
        // A/B is encrypted too but is not listed, since blocking "A/" already covers what lies
        // below it. The lists are changed before the call returns; the files go in the run that
        // follows.
        QCOMPARE(list(folder, blockList), QStringList({QStringLiteral("A/")}));
        QCOMPARE(list(folder, toUnblockList), QStringList({QStringLiteral("A/")}));
        QCOMPARE(list(folder, pendingList), QStringList());
        QVERIFY(finished.wait(TestTimeouts::wait));
        QVERIFY(!QFile::exists(folder->path() + QStringLiteral("A/a.txt")));
        QVERIFY(!QFile::exists(folder->path() + QStringLiteral("A/B/b.txt")));
        // The edit was given a modification time 60 seconds later and another size, so the run
        // sees a local change and keeps it, while the unchanged files in A and A/B are removed. C
        // was not marked as encrypted and is untouched.
        QCOMPARE(FolderFixture::readFile(folder->path() + QStringLiteral("A/edited.txt")), QByteArray("local edit"));
        QCOMPARE(FolderFixture::readFile(folder->path() + QStringLiteral("C/c.txt")), QByteArray("c"));

        // Blocked already: nothing more to take off later, and no sync.
        QVERIFY(FolderFixture::settle(folder));
        folder->removal()->removeLocalE2eFiles();
        // The list is written anew with the folders blocked by this call. As "A/" was blocked
        // before, none are new and the list ends up empty.
        QCOMPARE(list(folder, toUnblockList), QStringList());
        QVERIFY(!fixture.manager->syncQueue()->items().contains(folder));
    }

    // Without an encrypted folder the removal must leave the lists alone, including the pending
    // entry that it clears in the test above.
    void noEncryptedFoldersChangeNoList()
    {
        FolderFixture fixture;
        Folder *folder = fixture.addFolder(QStringLiteral("f"));
        folder->selectiveSyncLists().appendPathToSelectiveSyncList(QStringLiteral("Pending"), pendingList);
        folder->removal()->removeLocalE2eFiles();
        QCOMPARE(list(folder, pendingList), QStringList({QStringLiteral("Pending/")}));
        QCOMPARE(list(folder, blockList), QStringList());
    }

    void remoteWipeRemovesTheAccountsFolders()
    {
        FolderFixture fixture;
        fixture.dav.tree.addFile(QStringLiteral("a.txt"), QByteArray("a"));
        Folder *folder = fixture.addFolder(QStringLiteral("f"));
        QVERIFY(FolderFixture::sync(folder));
        QVERIFY(FolderFixture::settle(folder));
        const QString path = folder->path();
        QSignalSpy done(fixture.manager.get(), &FolderMan::wipeDone);
        fixture.manager->slotWipeFolderForAccount(fixture.accountState.data());
        // The folder and its directory are gone as soon as the slot returns, while wipeDone comes
        // later from the event loop: wait() counts just the signals that arrive while it is
        // waiting.
        QVERIFY(fixture.manager->map().isEmpty());
        QVERIFY(!QFile::exists(path));
        QVERIFY(done.wait(TestTimeouts::wait));
        // The second argument of wipeDone tells whether the wipe succeeded; the first one is the
        // account state.
        QCOMPARE(done.first().at(1).toBool(), true);
    }

    // An account without folders has nothing left on disk: its wipe is done, so that the account
    // itself goes and the server learns of it.
    void remoteWipeOfAnAccountWithoutFolders()
    {
        FolderFixture fixture;
        QSignalSpy done(fixture.manager.get(), &FolderMan::wipeDone);
        fixture.manager->slotWipeFolderForAccount(fixture.accountState.data());
        // Here too the signal has to come after the slot has returned, so a caller can rely on the
        // same order with or without folders.
        QVERIFY(done.wait(TestTimeouts::wait));
        QCOMPARE(done.first().at(0).value<AccountState *>(), fixture.accountState.data());
        QCOMPARE(done.first().at(1).toBool(), true);
    }
};

MERRIXDESK_GUI_TEST_MAIN(TestFolderLists)
#include "testfolderlists.moc"
