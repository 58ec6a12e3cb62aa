// Faults of the desktop program that the randomized sync checker found, each as its shrunk scenario
// through the folder of the folder manager (FolderEngine): the start tree, the changes on both
// sides, the runs and the checks of the checker.
#include "checkrows.h"
#include "folderengine.h"
#include "guitestmain.h"
#include "timingstesthelpers.h"

using namespace Qiv::Testing;
using namespace Qiv::Testing::Rows;
using namespace FolderTest;

class TestDesktopSyncCheckRegressions : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Changes made here a moment before a run starts are the run's, though the watcher reads them
    // a moment after they come: a run that left them to the next one removed or moved the folder
    // they are in, and the next run found nothing at their paths.
    void changesJustBeforeARun_data()
    {
        QTest::addColumn<CheckScenario>("scenario");
        using Kind = Event::Kind;
        Event replaced = change(Side::Local, Kind::FileToFolder, "in the folder here\n", "d/e/f.txt");
        replaced.target = "d/e/f.txt/new.md";
        QTest::newRow("file replaced by a folder here, its folder moved on the server")
            << withFolders(scenario({replaced, move(Side::Server, "d", "p")}));
        QTest::newRow("file deleted here, its folder moved on the server") << withFolders(
            scenario({change(Side::Local, Kind::Remove, {}, "d/e/f.txt"), move(Side::Server, "d", "p")}));
        QTest::newRow("file edited here, its folder deleted on the server")
            << withFolders(scenario({change(Side::Local, Kind::EditNewTime, "the local edit\n", "d/e/f.txt"),
                   change(Side::Server, Kind::Remove, {}, "d")}));
        QTest::newRow("file made here, its folder deleted on the server")
            << withFolders(scenario({change(Side::Local, Kind::CreateFile, "new here\n", "d/e/new.txt"),
                   change(Side::Server, Kind::Remove, {}, "d")}));
    }
    // A folder whose listing failed was skipped, and the run counted as a success: the paths
    // below it that the run was to walk were forgotten, and a new file there never went up.
    void changesBelowASkippedFolder_data()
    {
        QTest::addColumn<CheckScenario>("scenario");
        using Kind = Event::Kind;
        Event failed = change(Side::Server, Kind::FailReply, {}, {});
        failed.trigger = {Trigger::Moment::Listing, 2, 0};
        QTest::newRow("file made here, the listing of its folder answered 503")
            << withFolders(scenario({change(Side::Local, Kind::CreateFile, "new here\n", "d/new.txt"),
                   change(Side::Server, Kind::CreateFolder, {}, "d/lib"), failed}));
        // The skipped folder's item had the server's type, a file's, and the new file was forgotten:
        // the next run took the folder from the journal, found it deleted on the server and removed
        // it with the new file, which no record knew.
        QTest::newRow("file made here, its folder replaced by a file on the server and gone when listed")
            << withFolders(scenario({change(Side::Local, Kind::CreateFile, "new here\n", "d/new.txt"),
                   change(Side::Server, Kind::FolderToFile, "the server's file\n", "d"),
                   at(change(Side::Server, Kind::Remove, {}, "d"), Trigger::Moment::Listing, 2)}));
        // The folders above the skipped one recorded the server's new etags: no later run listed
        // them again, and the new folder's file never came here.
        Event newFolderFailed = change(Side::Server, Kind::FailReply, {}, {});
        newFolderFailed.trigger = {Trigger::Moment::Listing, 3, 0};
        QTest::newRow("file made on the server in a new folder, the listing of the new folder answered 503")
            << withFolders(scenario({change(Side::Server, Kind::CreateFolder, {}, "d/lib"),
                   change(Side::Server, Kind::CreateFile, "new there\n", "d/lib/new.txt"), newFolderFailed}));
    }

    // A change here to an entry in a folder that the run moved as the server had was left to the
    // next run under the folder's old name, or taken for the run's own: the next run did not look
    // at the new name, and the change never went up.
    void changesInAFolderMovedHere_data()
    {
        QTest::addColumn<CheckScenario>("scenario");
        using Kind = Event::Kind;
        QTest::newRow("file edited here while the run lists the server's move of its folder")
            << withFolders(scenario({move(Side::Server, "d", "p"),
                   at(change(Side::Local, Kind::EditNewTime, "the local edit\n", "d/e/f.txt"),
                       Trigger::Moment::Listing)}));
        QTest::newRow("file deleted here, its folder moved into another folder on the server")
            << withTouchedFolder({move(Side::Server, "d", "o/p"), change(Side::Local, Kind::Remove, {}, "d/e/f.txt")});
    }

    // A file edited here while the run downloaded another one, and its synced version put back with
    // its time while the next run listed the server: the upload read the file as it was then and
    // sent what the server held.
    void syncedVersionPutBack_data()
    {
        QTest::addColumn<CheckScenario>("scenario");
        using Kind = Event::Kind;
        Event putBack = at(change(Side::Local, Kind::RestoreOlder, "the synced version\n" + QByteArray(300, 's')),
            Trigger::Moment::AnyRequest, 6);
        putBack.modificationTime = CheckScenario::startTime;
        QTest::newRow("file edited here at a download, the synced version put back at the next run's listing")
            << withFolders(scenario({change(Side::Server, Kind::EditNewTime, "the server's edit\n", "d/e/f.txt"),
                   at(change(Side::Local, Kind::EditNewTime, "the local edit\n"), Trigger::Moment::Download),
                   putBack}));
    }

    void syncedVersionPutBack() { checkScenario(); }

    // A download that found the file edited here at its last look kept its temporary file for the
    // next try; when the next run found something else to do at that path, the temporary file was
    // left behind for good, since runs that look at some paths only kept every download's record.
    void downloadsGivenUp_data()
    {
        QTest::addColumn<CheckScenario>("scenario");
        using Kind = Event::Kind;
        Event replaced = change(Side::Server, Kind::FileToFolder, "in the folder there\n");
        replaced.target = "a.txt/new.md";
        QTest::newRow("file edited here while its download runs, then replaced by a folder on the server")
            << scenario({change(Side::Server, Kind::EditNewTime, "the server's edit\n"),
                   at(change(Side::Local, Kind::EditKeepingTime, "the local edit\n"), Trigger::Moment::Download),
                   at(replaced, Trigger::Moment::Listing, 2)});
        // The folder moved here while the download in it ran took the temporary file along; the
        // next run downloaded the file at the new path, and the entry at the old one stayed.
        QTest::newRow("file touched on the server, its folder moved here while it downloads")
            << withFolders(scenario({change(Side::Server, Kind::Touch, {}, "d/e/f.txt"),
                   change(Side::Local, Kind::EditKeepingTimeNewInode, "the local edit\n"),
                   at(move(Side::Local, "d", "p"), Trigger::Moment::Upload)}));
        // The folder moved here once the worker had written the download of a file in it, while a
        // file moved here went up: the look at the temporary file's path found nothing, and the
        // file stayed in the moved folder.
        CheckScenario folderMoved = scenario({change(Side::Server, Kind::Touch, {}, "src/a.md"),
            change(Side::Server, Kind::EditKeepingTime, "the server's edit\n", "docs/data.bin"),
            at(move(Side::Local, "docs", "x2"), Trigger::Moment::Upload), move(Side::Local, "src/a.md", "data.bin")});
        folderMoved.startFolders = {"docs", "src"};
        folderMoved.startFiles.append({"docs/data.bin", "downloaded\n" + QByteArray(2000, 'd')});
        folderMoved.startFiles.append({"src/a.md", "moved up\n" + QByteArray(131140, 'm')});
        QTest::newRow("file edited on the server keeping size and time, its folder moved here at an upload")
            << folderMoved;
    }

    // A file replaced by a folder here while the run, which had found it unchanged, made the folder
    // that replaced it on the server: the watcher took the folder for the run's own, and the file
    // put in it here before its watch came was never looked at again.
    void folderMadeOnBothSides_data()
    {
        QTest::addColumn<CheckScenario>("scenario");
        using Kind = Event::Kind;
        Event there = change(Side::Server, Kind::FileToFolder, "in the folder there\n");
        there.target = "a.txt/data.bin";
        Event here = change(Side::Local, Kind::FileToFolder, "in the folder here\n");
        here.target = "a.txt/notes.txt";
        QTest::newRow("file replaced by a folder on both sides, here while the run lists the server's folder")
            << scenario({there, at(here, Trigger::Moment::Listing, 2)});
    }

    // A local move that the server refused (409) because it replaced the destination's folder by
    // a file, or moved a folder above it away, at the MOVE is put back here, and the sync that
    // follows at once lists the server's change: the checker took that later listing for the
    // discovery that planned the MOVE and reported the entry back at its old name as come back.
    void refusedMoveUndone_data()
    {
        QTest::addColumn<CheckScenario>("scenario");
        QTest::newRow("local file moved into a folder that the server replaced by a file at the MOVE") << withFolders(
            scenario({move(Side::Local, "a.txt", "d/e/a.txt"),
                at(change(Side::Server, Event::Kind::FolderToFile, "the server's file in the folder's place\n", "d/e"),
                    Trigger::Moment::Move)}));
        // The folder moved here after the file: the refused MOVE names the folder's new name.
        QTest::newRow(
            "local file moved into a folder moved here after it, the server's folder replaced by a file at the MOVE")
            << withFolders(scenario({move(Side::Local, "a.txt", "d/e/a.txt"),
                   at(change(
                          Side::Server, Event::Kind::FolderToFile, "the server's file in the folder's place\n", "d/e"),
                       Trigger::Moment::Move),
                   move(Side::Local, "d/e", "p")}));
        // The server moved a folder above the destination away at the MOVE.
        QTest::newRow("folder moved here into a folder that the server moved away at the MOVE") << withTouchedFolder(
            {move(Side::Local, "d", "o/docs"), at(move(Side::Server, "o", "p"), Trigger::Moment::Move)});
        QTest::newRow("file moved here into a folder whose parent the server moved away at the MOVE")
            << withFolders(scenario(
                   {move(Side::Local, "a.txt", "d/e/a.txt"), at(move(Side::Server, "d", "p"), Trigger::Moment::Move)}));
        // The server moved the destination's folder into another before the runs, and the run moved
        // it here too: the refused MOVE names the folder's new name. The server replaced the folder
        // above it by a file at the MOVE.
        QTest::newRow("local file moved into a folder that the server moved into one replaced by a file at the MOVE")
            << withTouchedFolder({move(Side::Local, "a.txt", "d/a.txt"), move(Side::Server, "d", "o/docs"),
                   change(Side::Local, Event::Kind::FolderToFile, "the local file in the folder's place\n", "o"),
                   at(change(Side::Server, Event::Kind::FolderToFile, "the server's file in the folder's place\n", "o"),
                       Trigger::Moment::Move)});
    }

    // A file in a folder that replaced a file here, itself replaced by a folder while it went up:
    // the next run, which had the server's parent listed, listed the uploaded file as the new
    // folder's content and took the file's letters for the folder's, so the file put in the new
    // folder was set aside as not allowed there, and the tracker forgot it.
    void folderInPlaceOfAnUploadedFile_data()
    {
        QTest::addColumn<CheckScenario>("scenario");
        using Kind = Event::Kind;
        Event first = change(Side::Local, Kind::FileToFolder, "the first version\n" + QByteArray(1400, 'f'));
        first.target = "a.txt/data.bin";
        Event second = change(Side::Local, Kind::FileToFolder, "in the new folder\n", "a.txt/data.bin");
        second.target = "a.txt/data.bin/photo.jpg";
        QTest::newRow("file replaced by a folder here, a file in it replaced by a folder at its upload")
            << scenario({first, at(second, Trigger::Moment::Upload)});
    }

    // A file moved here into a folder that the server replaced by a file: the conflict set the
    // folder aside, the move with it, and the run, which had done nothing at the move's source,
    // forgot that path. No later run looked at it again, and the server kept the file there.
    void moveIntoAFolderInConflict_data()
    {
        QTest::addColumn<CheckScenario>("scenario");
        using Kind = Event::Kind;
        // The source lies in a folder of its own, which no path that the run walks leads through.
        CheckScenario moved = withFolders(scenario({move(Side::Local, "o/g.txt", "d/e/b"),
            change(Side::Server, Kind::FolderToFile, "the server's file\n", "d")}));
        moved.startFolders.append("o");
        moved.startFiles.append({"o/g.txt", QByteArray("moved here\n")});
        QTest::newRow("file moved here into a folder that the server replaced by a file") << moved;
    }

    // A folder moved here went up as a new folder and moves of its files, the folder deleted here
    // at the first MOVE and the reply of the second lost: the server's folder at the old name was
    // deleted with the lost move's source record, and the next run brought the folder back.
    void folderDeletedAfterItsFilesMovedOut_data()
    {
        QTest::addColumn<CheckScenario>("scenario");
        QTest::newRow("folder moved here, deleted here at a file's MOVE, the next MOVE's reply lost")
            << CheckScenario::generate(3502933).restrictedTo({0, 2, 6});
    }
    void folderDeletedAfterItsFilesMovedOut() { checkScenario(); }

    // A folder moved here whose MOVE the server applied with its reply lost: the next run takes
    // the folder for moved on both sides. A file in it edited here while that run listed the
    // server was too young to go up, and its record stayed under the folder's old path: the run
    // after found the file on both sides without a record at the new one and set the edit aside as
    // a conflict copy.
    void editInAFolderMovedOnBothSides_data()
    {
        QTest::addColumn<CheckScenario>("scenario");
        using Kind = Event::Kind;
        const Event edited
            = at(change(Side::Local, Kind::EditNewTime, "the local edit\n", "p/e/f.txt"), Trigger::Moment::Listing, 2);
        QTest::newRow("folder moved here, the MOVE's reply lost, a file in it edited at the next run's listing")
            << withFolders(scenario({move(Side::Local, "d", "p"), edited,
                   at(change(Side::Server, Kind::LoseReply, {}, {}), Trigger::Moment::Move)}));
    }

    // A folder deleted here whose parent's parent the server moved after the run's listing: the
    // DELETE found nothing (404) and the record went, while the folders above it kept the etags
    // that the server's move left unchanged. No later run listed them, and the server kept it.
    void deletedHereMovedAwayThere_data()
    {
        QTest::addColumn<CheckScenario>("scenario");
        QTest::newRow("folder deleted here, the folder two above moved on the server at a download")
            << folderDeletedBelowAMoveAtADownload();
    }

    // A file renamed here as the server had, in a folder that the run moved as this side had: its
    // record was looked for under the folder's old path, found missing, and taken from the file as
    // it was then. An edit by a new inode that kept size and time, made while the folder's MOVE was
    // sent, was recorded as the synced version and never went up.
    void renameInAFolderMovedHere_data()
    {
        QTest::addColumn<CheckScenario>("scenario");
        using Kind = Event::Kind;
        QTest::newRow("file renamed on the server by case, its folder moved here, the file replaced at the MOVE")
            << withFolders(scenario({move(Side::Server, "d/e/f.txt", "d/e/F.txt"), move(Side::Local, "d", "p"),
                   at(change(Side::Local, Kind::EditKeepingTimeNewInode, {}, "p/e/f.txt"), Trigger::Moment::Move)}));
    }

    // A folder moved away here while the run listed the server, which had replaced a file in it by
    // a folder: the download made the folder again at its old path, and the watcher took the move
    // for the engine's own change, the folder being there again. No run looked at it on disk, and
    // the empty folders that the journal still knew there stayed on the server for good.
    void folderMovedAwayAtADownloadIntoIt_data()
    {
        QTest::addColumn<CheckScenario>("scenario");
        QTest::newRow("folder moved here at the listing, a file in it replaced by a folder on the server")
            << CheckScenario::generate(9501850).restrictedTo({0, 4});
    }

    // A folder deleted on the server whose own entry the run listed here, but not what it holds
    // (the run walked the paths that the watcher had reported): the removal took that content for
    // what the journal knew, and a file in it edited while the run listed the server went with it.
    void editInAFolderDeletedThere_data()
    {
        QTest::addColumn<CheckScenario>("scenario");
        QTest::newRow("folder deleted on the server, a file in it edited here at the run's first listing")
            << CheckScenario::generate(9401011, CheckScenario::Clock::Moved).restrictedTo({1, 3, 4});
    }

    void editInAFolderDeletedThere() { checkScenario(); }

    // A folder removed here, which the run deleted on the server with its record, and a file made
    // here at its name while the DELETE went out: the watcher read the change after the record was
    // gone (it reads late on a busy machine, at the latest when the next run starts) and, with no
    // record at a path the engine had lately touched (it made the folder), took the file for the
    // engine's own. No run looked at the file again, and it never went up.
    void fileInPlaceOfAFolderDeletedOnTheServer_data()
    {
        QTest::addColumn<CheckScenario>("scenario");
        using Kind = Event::Kind;
        CheckScenario replaced = scenario({change(Side::Local, Kind::Remove, {}, "Photos"),
            at(change(Side::Local, Kind::CreateFile, "the file in the folder's place\n", "Photos"),
                Trigger::Moment::AnyRequest, 2)});
        replaced.startFolders = {"Photos"};
        QTest::newRow("folder removed here, a file made at its name at the DELETE, the watcher reading late")
            << replaced;
    }
    void fileInPlaceOfAFolderDeletedOnTheServer()
    {
        const Qiv::Timings::Override lateWatcher(
            TestHelpers::withInterval(&Qiv::Timings::folderWatcherReadDelay, std::chrono::milliseconds(2000)));
        checkScenario();
    }

    void folderMovedAwayAtADownloadIntoIt() { checkScenario(); }
    void renameInAFolderMovedHere() { checkScenario(); }
    void deletedHereMovedAwayThere() { checkScenario(); }
    void changesJustBeforeARun() { checkScenario(); }
    void editInAFolderMovedOnBothSides() { checkScenario(); }
    void changesInAFolderMovedHere() { checkScenario(); }
    void changesBelowASkippedFolder() { checkScenario(); }
    void downloadsGivenUp() { checkScenario(); }
    void folderMadeOnBothSides() { checkScenario(); }
    void refusedMoveUndone() { checkScenario(); }
    void folderInPlaceOfAnUploadedFile() { checkScenario(); }
    void moveIntoAFolderInConflict() { checkScenario(); }

private:
    static void checkScenario()
    {
        QFETCH(CheckScenario, scenario);
        FolderEngine engine;
        const QStringList broken = brokenRules(scenario, engine);
        QVERIFY2(broken.isEmpty(), qPrintable(broken.join(u'\n')));
    }
};

MERRIXDESK_GUI_TEST_MAIN(TestDesktopSyncCheckRegressions)
#include "testdesktopsynccheckregressions.moc"
