// Faults that the randomized sync checker found, each as its shrunk scenario: the start tree, the
// changes on both sides, the runs of the command-line client and the checks of the checker.
#include "checkrows.h"
#include "clientengine.h"
#include "invariantcheck.h"

#include <QDir>
#include <QTemporaryDir>
#include <QTest>

using namespace Qiv::Testing;
using namespace Qiv::Testing::Rows;

class TestSyncCheckRegressions : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void noVersionLost_data()
    {
        QTest::addColumn<CheckScenario>("scenario");
        using Kind = Event::Kind;
        // The content check of a local edit that kept size and time put the local checksum where
        // the server's belongs, and the conflict then took both sides for equal.
        QTest::newRow("local edit keeping size and time, the server's file touched") << scenario(
            {change(Side::Local, Kind::EditKeepingTime, "the local edit\n"), change(Side::Server, Kind::Touch)});
        // The change below a folder whose removal runs after the rest of the tree did not reach the
        // folder above it that a local file replaced, and the server's folder went with its change.
        QTest::newRow("local folder replaced by a file, the server's file two folders below edited")
            << withFolders(scenario({change(Side::Local, Kind::FolderToFile, "the file in the folder's place\n", "d"),
                   change(Side::Server, Kind::EditNewTime, "the server's edit\n", "d/e/f.txt")}));
        // A file the server moved and changed, its size and time kept, was taken for a move alone:
        // the local file moved and kept the old content.
        QTest::newRow("server's file moved, then changed keeping size and time")
            << scenario({move(Side::Server, "a.txt", "b.txt"),
                   change(Side::Server, Kind::EditKeepingTime, "the server's edit\n", "b.txt")});
        // A local rename whose MOVE a failing server answered 503 was undone here: the user's name
        // went, the file came back at the old one.
        Event failed = change(Side::Server, Kind::FailReply, {}, {});
        failed.trigger.moment = Trigger::Moment::Move;
        QTest::newRow("local rename answered 503") << scenario({move(Side::Local, "a.txt", "b.txt"), failed});
        // The folders above a new server folder whose listing failed recorded the server's new
        // etags: no later run listed them again, and the new folder's file never came here.
        Event newFolderFailed = change(Side::Server, Kind::FailReply, {}, {});
        newFolderFailed.trigger = {Trigger::Moment::Listing, 3, 0};
        QTest::newRow("file made on the server in a new folder, the listing of the new folder answered 503")
            << withFolders(scenario({change(Side::Server, Kind::CreateFolder, {}, "d/lib"),
                   change(Side::Server, Kind::CreateFile, "new there\n", "d/lib/new.txt"), newFolderFailed}));
        // The folder above a server's folder replaced by a file recorded its new etag before the
        // file came down: the next run took it as unchanged and the removed local folder as deleted
        // here, and deleted the server's file (once a download beside it had committed the etag);
        // after a failed download, the file never came down.
        const Event replaced
            = change(Side::Server, Kind::FolderToFile, "the server's file in the folder's place\n", "d/e");
        Event killed = change(Side::Server, Kind::Kill, {}, {});
        killed.trigger.moment = Trigger::Moment::Download;
        killed.trigger.nth = 2;
        QTest::newRow("server's folder replaced by a file, the client killed at its download") << withFolders(
            scenario({replaced, change(Side::Server, Kind::EditNewTime, "the server's edit\n"), killed}));
        // A file renamed out of a folder below the server's folder replaced by a file changed that
        // folder: the unchanged local folder was taken for a changed one and kept as a conflict copy.
        Event movedOut = change(Side::Server, Kind::Move, {}, "d/e/f.txt");
        movedOut.target = "f.txt";
        Event replacedAtListing
            = change(Side::Server, Kind::FolderToFile, "the server's file in the folder's place\n", "d");
        replacedAtListing.trigger.moment = Trigger::Moment::Listing;
        QTest::newRow("server's folder replaced by a file, a file below it moved out")
            << withFolders(scenario({movedOut, replacedAtListing}));
        // A local folder replaced by a file while the server's folders below it were listed: the
        // folders below could no longer be listed locally, and the folders above still recorded
        // their new etags, so the next run deleted the server's folder with its edit.
        Event replacedWhileListed = change(Side::Local, Kind::FolderToFile, "the file in the folder's place\n", "d");
        replacedWhileListed.trigger.moment = Trigger::Moment::Listing;
        replacedWhileListed.trigger.nth = 3;
        CheckScenario deeper = withFolders(
            scenario({change(Side::Server, Kind::EditKeepingTimeNewInode, "the server's edit\n", "d/e/g/h.txt"),
                replacedWhileListed}));
        deeper.startFolders.append("d/e/g");
        deeper.startFiles.append({"d/e/g/h.txt", "deeper inside\n" + QByteArray(100, 'h')});
        QTest::newRow("local folder replaced by a file while listed, the server's file three folders below edited")
            << deeper;
        Event refused = change(Side::Server, Kind::FailReply, {}, {});
        refused.trigger.moment = Trigger::Moment::Download;
        QTest::newRow("server's folder replaced by a file, its download answered 503")
            << withFolders(scenario({replaced, refused}));
        // A file touched while its chunked upload was assembled: its record vouched for no content,
        // and every run after sent the server's own content again.
        Event touchedAtAssembly = change(Side::Local, Kind::Touch);
        touchedAtAssembly.trigger.moment = Trigger::Moment::Move;
        QTest::newRow("local edit touched while its chunks are assembled") << scenario(
            {change(Side::Local, Kind::EditNewTime, "the local edit\n" + QByteArray(150000, 'e')), touchedAtAssembly});
        // The server's move of a file whose folder moved here was carried out locally although the
        // local file had been replaced keeping size and time: its content never went up.
        QTest::newRow("folder moved here, a file in it moved on the server and replaced here keeping size and time")
            << withFolders(scenario({move(Side::Local, "d", "lib"), move(Side::Server, "d/e/f.txt", "notes.txt"),
                   change(Side::Local, Kind::EditKeepingTimeNewInode, "the local edit\n", "lib/e/f.txt")}));
        // A file moved here into a folder that the server replaced by a file was refused as a move
        // for the file's permissions, and the source came back on both sides.
        QTest::newRow("local file moved into a folder the server replaced by a file")
            << withFolders(scenario({move(Side::Local, "a.txt", "d/notes.txt"),
                   change(Side::Server, Kind::FolderToFile, "the server's file in the folder's place\n", "d")}));
        // A local folder rename whose source the server had replaced by a file: the rename went up as
        // the folder's MOVE, which carries no If-Match, and moved the server's new file to the new
        // name; the file moved into the renamed folder came back on both sides.
        QTest::newRow("local folder renamed, a file moved into it, the server's folder replaced by a file")
            << withFolders(
                   scenario({change(Side::Server, Kind::FolderToFile, "the server's file in the folder's place\n", "d"),
                       move(Side::Local, "d", "D"), move(Side::Local, "a.txt", "D/data.bin")}));
        // A file touched while its upload was under way was recorded without the checksum that the
        // server had checked its content with, and the next run sent the same content again.
        Event touched = change(Side::Local, Kind::Touch);
        touched.trigger.moment = Trigger::Moment::Download;
        QTest::newRow("local file replaced keeping size and time, touched while it goes up")
            << withFolders(scenario({change(Side::Server, Kind::EditNewTime, "the server's edit\n", "d/e/f.txt"),
                   touched, change(Side::Local, Kind::EditKeepingTimeNewInode, "the local edit\n")}));
        // DELETE and MOVE carried no ETag: what the server got after the run's listing went with the
        // file or folder that the run deleted or replaced.
        QTest::newRow("local file deleted, edited on the server after the listing")
            << withTouchedFolder({change(Side::Local, Kind::Remove, {}, "d/e/f.txt"),
                   at(change(Side::Server, Kind::EditKeepingTime, "the server's edit\n", "d/e/f.txt"),
                       Trigger::Moment::Listing, 2)});
        // A DELETE that found nothing (404) after the server moved a folder above it took the
        // deletion for done, and the folders above kept the etags that the move left unchanged:
        // no later run listed them, and the server kept the folder.
        QTest::newRow("local folder deleted, the folder two above moved on the server at a download")
            << folderDeletedBelowAMoveAtADownload();
        QTest::newRow("local folder deleted, a file new in it on the server after the listing")
            << withTouchedFolder({change(Side::Local, Kind::Remove, {}, "d"),
                   at(change(Side::Server, Kind::CreateFile, "new on the server\n", "d/new.txt"),
                       Trigger::Moment::Listing, 2)});
        QTest::newRow("local folder deleted, a file new in it on the server during an upload") << withFolders(scenario(
            {change(Side::Local, Kind::Remove, {}, "d"), change(Side::Local, Kind::EditNewTime, "the local edit\n"),
                at(change(Side::Server, Kind::CreateFile, "new on the server\n", "d/e/new.txt"),
                    Trigger::Moment::Upload)}));
        QTest::newRow("local folder deleted after a file in it moved out, a file new in it on the server at the MOVE")
            << withFolders(
                   scenario({move(Side::Local, "d/e/f.txt", "f.txt"), change(Side::Local, Kind::Remove, {}, "d"),
                       at(change(Side::Server, Kind::CreateFile, "new on the server\n", "d/new.txt"),
                           Trigger::Moment::Move)}));
        QTest::newRow("local folder replaced by a file, a file in it edited on the server during an upload")
            << withFolders(scenario({change(Side::Local, Kind::FolderToFile, "the file in its place\n", "d"),
                   change(Side::Local, Kind::EditNewTime, "the local edit\n"),
                   at(change(Side::Server, Kind::EditKeepingTime, "the server's edit\n", "d/e/f.txt"),
                       Trigger::Moment::Upload)}));
        // A local file in the place of a folder out of which a file moved here: the move changed
        // the server's folder, whose deletion then took the file the server got meanwhile with it.
        QTest::newRow("local folder replaced by a file after a file in it moved out, a file new in it on the server "
                      "at the MOVE")
            << withFolders(scenario({move(Side::Local, "d/e/f.txt", "f.txt"),
                   change(Side::Local, Kind::FolderToFile, "the file in the folder's place\n", "d"),
                   at(change(Side::Server, Kind::CreateFile, "new on the server\n", "d/new.txt"),
                       Trigger::Moment::Move)}));
        // The record of a file moved here, alone or with its folder, took the file as it was after
        // the MOVE: a file written to since discovery looked as recorded, and its edit never went up.
        QTest::newRow("folder moved here, a file in it replaced keeping size and time after the MOVE")
            << withFilesInFolder(withTouchedFolder({move(Side::Local, "d", "p"),
                   at(change(Side::Local, Kind::EditKeepingTimeNewInode, "the local edit\n", "p/g.txt"),
                       Trigger::Moment::Download)}));
        QTest::newRow("folder renamed here by case only, a file in it replaced keeping size and time while listed")
            << withFilesInFolder(
                   withFolders(scenario({move(Side::Local, "d", "D"), change(Side::Server, Kind::Remove, {}, "d/h.txt"),
                       at(change(Side::Local, Kind::EditKeepingTimeNewInode, "the local edit\n", "D/g.txt"),
                           Trigger::Moment::Listing, 3)})));
        QTest::newRow("file renamed here by case only, then edited in place keeping size and time while listed")
            << withTouchedFolder({move(Side::Local, "a.txt", "A.txt"),
                   at(change(Side::Local, Kind::EditKeepingTime, "the local edit\n", "A.txt"), Trigger::Moment::Listing,
                       2)});
        // A local rename refused by the server was undone here, and the record took the file as it
        // was after that: an edit since discovery looked as recorded and gave way to the server's.
        QTest::newRow("local rename refused for the server's edit, the file edited here keeping size and time")
            << withTouchedFolder({move(Side::Local, "a.txt", "b.txt"),
                   at(change(Side::Server, Kind::EditNewTime, "the server's edit\n", "a.txt"), Trigger::Moment::Listing,
                       2),
                   at(change(Side::Local, Kind::EditKeepingTime, "the local edit\n", "b.txt"), Trigger::Moment::Listing,
                       2)});
        // A folder or file moved here into a folder that had replaced a file was checked against the
        // file's permission letters, which allow no entries in it: the move was refused and the
        // source came back on both sides.
        Event fileToFolder = change(Side::Local, Kind::FileToFolder, "the file in the new folder\n");
        fileToFolder.target = "a.txt/new.md";
        QTest::newRow("local file replaced by a folder, a folder moved into it here")
            << withFolders(scenario({fileToFolder, move(Side::Local, "d", "a.txt/src")}));
        QTest::newRow("local file replaced by a folder, a file moved into it here")
            << withFolders(scenario({fileToFolder, move(Side::Local, "d/e/f.txt", "a.txt/f.txt")}));
        // The entries of a folder whose MOVE reached the server unrecorded kept their records under
        // its old path: one deleted here came back, one of another type here made a conflict copy.
        QTest::newRow("local folder moved, a file in it deleted here, the client killed at the MOVE")
            << withFolders(scenario({move(Side::Local, "d", "p"),
                   change(Side::Server, Kind::CreateFile, "new on the server\n", "d/new.txt"),
                   change(Side::Local, Kind::Remove, {}, "p/e/f.txt"),
                   at(change(Side::Server, Kind::Kill, {}, {}), Trigger::Moment::Move)}));
        Event replacedInMoved = change(Side::Local, Kind::FileToFolder, "the file in the new folder\n", "d/g/f.txt");
        replacedInMoved.target = "d/g/f.txt/new.md";
        QTest::newRow("server's folder moved, a folder in it moved here and a file in that replaced by a folder, "
                      "the MOVE's reply lost")
            << withFolders(scenario({move(Side::Server, "d", "s"), move(Side::Local, "d/e", "d/g"), replacedInMoved,
                   at(change(Side::Server, Kind::LoseReply, {}, {}), Trigger::Moment::Move)}));
        // A folder moved in a folder moved here whose MOVE reached the server unrecorded: the next run
        // asked the server for its source under the parent's old name, took it for gone, made the
        // folder anew and, killed then, brought the source back on both sides.
        Event killedInNextRun = at(change(Side::Server, Kind::Kill, {}, {}), Trigger::Moment::Upload);
        killedInNextRun.trigger.run = 1;
        QTest::newRow("folder moved here, a folder in it moved here, the MOVE's reply lost, killed in the next run")
            << withFolders(scenario({move(Side::Local, "d", "p"), move(Side::Local, "p/e", "p/g"),
                   at(change(Side::Server, Kind::LoseReply, {}, {}), Trigger::Moment::Move), killedInNextRun}));
        // A folder moved here went up as a new folder and moves of its files, the folder deleted here
        // at the first MOVE and the reply of the second lost: the server's folder at the old name,
        // emptied, was deleted with the records below it, the lost move's source record too, and the
        // next run took the moved file for the server's new one and brought the folder back.
        QTest::newRow("folder moved here, deleted here at a file's MOVE, the next MOVE's reply lost")
            << CheckScenario::generate(3502933).restrictedTo({0, 2, 6});
        // The upload of a file in a folder that had replaced a file reached the server, the client
        // was killed before its record and the folder deleted here: the next run took the server's
        // file for another device's and brought the folder back.
        Event uploadedThenGone = change(Side::Local, Kind::FileToFolder, "the file in the new folder\n");
        uploadedThenGone.target = "a.txt/new.md";
        QTest::newRow("local file replaced by a folder, the folder deleted here and the client killed at its upload")
            << scenario({uploadedThenGone, at(change(Side::Local, Kind::Remove), Trigger::Moment::Upload),
                   at(change(Side::Server, Kind::Kill, {}, {}), Trigger::Moment::Upload)});
        // The same with the folder's MKCOL through, before its record: the next run took the
        // server's folder for another device's and brought the folder back.
        QTest::newRow("local file replaced by a folder, the folder deleted here and the client killed after its MKCOL")
            << scenario({uploadedThenGone, at(change(Side::Local, Kind::Remove), Trigger::Moment::Listing, 2),
                   at(change(Side::Server, Kind::Kill, {}, {}), Trigger::Moment::Listing, 2)});
        // The MKCOL is the sixth request of the run, after the DELETE of the file.
        QTest::newRow("local file replaced by a folder, the folder deleted here and the client killed at its MKCOL")
            << scenario({uploadedThenGone, at(change(Side::Local, Kind::Remove), Trigger::Moment::AnyRequest, 6),
                   at(change(Side::Server, Kind::Kill, {}, {}), Trigger::Moment::AnyRequest, 6)});
        // The same when the listing after its MKCOL failed, and the folder was replaced by a file
        // here before the next run: the server's folder, taken for another device's, made a
        // conflict copy of the file.
        Event refusedListing = change(Side::Server, Kind::FailReply, {}, {});
        refusedListing.trigger.moment = Trigger::Moment::Listing;
        refusedListing.trigger.nth = 2;
        Event replacedLater = at(change(Side::Local, Kind::FolderToFile, "the file again\n"), Trigger::Moment::Listing);
        replacedLater.trigger.run = 1;
        QTest::newRow("local file replaced by a folder, the listing after its MKCOL answered 503, then a file again")
            << scenario({uploadedThenGone, refusedListing, replacedLater});
        // The MOVE of a folder renamed here recorded the folders' new ETags before the server's
        // change below them came down: after a kill the next run did not list them again.
        QTest::newRow(
            "folder moved here, a file in it edited on the server keeping size and time, killed at its download")
            << withFolders(scenario({change(Side::Server, Kind::EditKeepingTime, "the server's edit\n", "d/e/f.txt"),
                   move(Side::Local, "d", "p"),
                   at(change(Side::Server, Kind::Kill, {}, {}), Trigger::Moment::Download)}));
        // The same when the folder below was deleted here during the MOVE: its file new on the
        // server could not come down, and the next run deleted the folder with it on the server.
        QTest::newRow("folder moved here, a file new on the server in a folder in it, that folder deleted at the MOVE")
            << withFolders(scenario({move(Side::Local, "d", "p"),
                   change(Side::Server, Kind::CreateFile, "new on the server\n", "d/e/new.txt"),
                   at(change(Side::Local, Kind::Remove, {}, "p/e"), Trigger::Moment::Move)}));
        // A folder moved here whose MOVE reached the server before the client was killed: in the
        // next run both sides held it under the new name, and an entry in it that this side had
        // replaced found no record there.
        Event replacedByFolder = change(Side::Local, Kind::FileToFolder, "the file in the folder\n", "p/e/f.txt");
        replacedByFolder.target = "p/e/f.txt/new.txt";
        QTest::newRow("folder moved here, a file in it replaced by a folder, killed at the MOVE")
            << withFolders(scenario({move(Side::Local, "d", "p"), replacedByFolder,
                   at(change(Side::Server, Kind::Kill, {}, {}), Trigger::Moment::Move)}));
        // The same, the moved folder replaced here by a file before the next run: the server's
        // folder at the new name, without a record, met a file without one and made a conflict copy.
        Event movedThenReplaced = at(change(Side::Local, Kind::FolderToFile, "the file in the folder's place\n", "d/x"),
            Trigger::Moment::AnyRequest, 2);
        movedThenReplaced.trigger.run = 1;
        QTest::newRow("folder moved here, killed at the MOVE, then replaced here by a file")
            << withFolders(scenario({move(Side::Local, "d/e", "d/x"),
                   at(change(Side::Server, Kind::Kill, {}, {}), Trigger::Moment::Move), movedThenReplaced}));
        // A file in a folder moved here, replaced here by a folder and edited on the server after
        // the folder holding it moved there, is a conflict of both sides: the checker named the
        // local change after the local move alone, and took the conflict copy of the local folder
        // for a false one.
        QTest::newRow("folder moved here, the folder in it moved on the server, a file in that replaced by a folder "
                      "here and edited there")
            << withFolders(scenario({move(Side::Local, "d", "p"), move(Side::Server, "d/e", "d/g"), replacedByFolder,
                   change(Side::Server, Kind::EditNewTime, "the server's edit\n", "d/g/f.txt")}));
        // A folder that the server removed after a run had kept a local file in its place as a
        // conflict copy stays here for that copy alone, which never goes up.
        Event removedLater = at(change(Side::Server, Kind::Remove, {}, "d"), Trigger::Moment::Listing);
        removedLater.trigger.run = 1;
        QTest::newRow("local folder replaced by a file, a file new in it on the server, its folder removed there later")
            << withFolders(scenario({change(Side::Server, Kind::CreateFile, "new on the server\n", "d/e/new.txt"),
                   change(Side::Local, Kind::FolderToFile, "the file in the folder's place\n", "d/e"), removedLater}));
        // The client killed once the server had an upload, before its answer was recorded: the
        // next run took the server's new version, its own upload, for another device's, and
        // brought back the folder deleted here meanwhile.
        QTest::newRow("local edit uploaded, its folder deleted here and the client killed while the server takes it")
            << withFolders(scenario({change(Side::Local, Kind::EditNewTime, "the local edit\n", "d/e/f.txt"),
                   at(change(Side::Local, Kind::Remove, {}, "d"), Trigger::Moment::Upload),
                   at(change(Side::Server, Kind::Kill, {}, {}), Trigger::Moment::Upload)}));
        // A touched file's record kept its new time, which the server does not have: the next run
        // gave the file the server's time and dropped the recorded checksum, so that a touch after
        // it sent the server's own content again.
        Event serverEdit
            = at(change(Side::Server, Kind::EditNewTime, "the server's edit\n", "d/e/f.txt"), Trigger::Moment::Listing);
        serverEdit.trigger.run = 1;
        Event touchedLater = at(change(Side::Local, Kind::Touch), Trigger::Moment::Download);
        touchedLater.trigger.run = 1;
        QTest::newRow("local file touched, its time put back by the next run, then touched again")
            << withFolders(scenario({change(Side::Local, Kind::Touch), serverEdit, touchedLater}));
        // The upload of a file new here replaced the file of that name that the server got after
        // the run's listing.
        QTest::newRow("local file new, one of the same name new on the server after the listing")
            << withTouchedFolder({change(Side::Local, Kind::CreateFile, "new here\n", "d/e/new.txt"),
                   at(change(Side::Server, Kind::CreateFile, "new on the server\n", "d/e/new.txt"),
                       Trigger::Moment::Listing, 2)});
        QTest::newRow("local file new and chunked, one of the same name new on the server after the listing")
            << withTouchedFolder(
                   {change(Side::Local, Kind::CreateFile, "new here\n" + QByteArray(150000, 'n'), "d/e/new.txt"),
                       at(change(Side::Server, Kind::CreateFile, "new on the server\n", "d/e/new.txt"),
                           Trigger::Moment::Listing, 2)});
        // A local move that the server refused (409) because its destination's folder had been
        // moved, or replaced by a file, on the server while the run propagated: the move is undone
        // here, and the entry stays at its old name on both sides.
        QTest::newRow("local folder moved into a folder that the server moved away at the MOVE") << withTouchedFolder(
            {move(Side::Local, "d", "o/docs"), at(move(Side::Server, "o", "p"), Trigger::Moment::Move)});
        QTest::newRow("local file moved into a new folder in a folder that the server replaced by a file at the MOVE")
            << withFolders(scenario(
                   {change(Side::Local, Kind::CreateFolder, {}, "d/x"), move(Side::Local, "a.txt", "d/x/data.bin"),
                       at(change(Side::Server, Kind::FolderToFile, "the server's file in the folder's place\n", "d"),
                           Trigger::Moment::Move)}));
        // The same where the folder was then moved here too: the refused MOVE names the folder's
        // new name as the destination.
        QTest::newRow(
            "local file moved into a folder moved here after it, the server's folder replaced by a file at the MOVE")
            << withFolders(scenario({move(Side::Local, "a.txt", "d/e/a.txt"),
                   at(change(Side::Server, Kind::FolderToFile, "the server's file in the folder's place\n", "d/e"),
                       Trigger::Moment::Move),
                   move(Side::Local, "d/e", "p")}));
        // The server moved the destination's folder into another before the runs, and the run moved
        // it here too: the refused MOVE names the folder's new name. The server replaced the folder
        // above it by a file at the MOVE.
        QTest::newRow("local file moved into a folder that the server moved into one replaced by a file at the MOVE")
            << withTouchedFolder({move(Side::Local, "a.txt", "d/a.txt"), move(Side::Server, "d", "o/docs"),
                   change(Side::Local, Kind::FolderToFile, "the local file in the folder's place\n", "o"),
                   at(change(Side::Server, Kind::FolderToFile, "the server's file in the folder's place\n", "o"),
                       Trigger::Moment::Move)});
        // The same once the run had listed the folder holding the destination's folder, which the
        // server then replaced by a file before the run's discovery ended: nothing showed it here.
        QTest::newRow("local file moved into a folder that the server replaced by a file after the root's listing")
            << withTouchedFolder({move(Side::Local, "a.txt", "d/e/a.txt"),
                   at(change(Side::Server, Kind::FolderToFile, "the server's file in the folder's place\n", "d"),
                       Trigger::Moment::Listing, 2)});
        // A folder deleted here while the run wrote the server's new files into it: what the
        // deletion took away was the version placed just before, not only what was there when it
        // began, and a deletion stopped half-way by a file placed meanwhile had still been made.
        Event replacedThere
            = change(Side::Server, Kind::FileToFolder, "the file in the server's folder\n", "d/e/f.txt");
        replacedThere.target = "d/e/f.txt/new.md";
        QTest::newRow("local folder deleted while the server's new files in it come down")
            << withFilesInFolder(withFolders(
                   scenario({replacedThere, change(Side::Server, Kind::EditNewTime, "the server's edit\n", "d/g.txt"),
                       change(Side::Local, Kind::EditKeepingTime, "the local edit\n"),
                       at(change(Side::Local, Kind::Remove, {}, "d"), Trigger::Moment::Upload)})));
        // A folder moved here and replaced by a file while listed: its old parent recorded the
        // server's new ETag, so that the runs after it took the folder from its record, and its
        // DELETE, refused for the server's change below it, came back in every run.
        QTest::newRow("folder moved here and replaced by a file while listed, a file in it renamed on the server")
            << withFolders(scenario({move(Side::Server, "d/e/f.txt", "d/e/F.txt"), move(Side::Local, "d/e", "lib"),
                   at(change(Side::Local, Kind::FolderToFile, "the file in the folder's place\n", "lib"),
                       Trigger::Moment::Listing)}));
        // A folder's MOVE applied, its reply lost and the MOVE sent again, answered 404: the
        // folder was renamed back here, and a file new here in it went along with the server's
        // rename in the next run.
        Event newInOldName
            = at(change(Side::Local, Kind::CreateFile, "new here\n", "d/e/new.txt"), Trigger::Moment::AnyRequest, 4);
        newInOldName.trigger.run = 1;
        QTest::newRow("folder moved here, the MOVE's reply lost, then a file new here under the old name")
            << withFolders(scenario({move(Side::Local, "d", "p"),
                   at(change(Side::Server, Kind::LoseReply, {}, {}), Trigger::Moment::Move), newInOldName}));
        // The synced version put back here while the run listed the server, after the run had read
        // the edit it replaced: the upload sent what the server held.
        Event restored = at(change(Side::Local, Kind::RestoreOlder, "the synced version\n" + QByteArray(300, 's')),
            Trigger::Moment::Listing, 3);
        restored.modificationTime = CheckScenario::startTime;
        QTest::newRow("local edit keeping size and time, the synced version put back while the server is listed")
            << withFolders(scenario({change(Side::Local, Kind::EditKeepingTimeNewInode, "the local edit\n"),
                   change(Side::Server, Kind::EditKeepingTimeNewInode, "the server's edit\n", "d/e/f.txt"), restored}));
        // A local edit, and the synced version put back with its time while the run listed the
        // server, after the run had seen the edit: the upload read the file as it was then and sent
        // what the server held. The same after a run killed while it listed the server, the
        // synced version put back during the run after it.
        Event putBack = at(change(Side::Local, Kind::RestoreOlder, "the synced version\n" + QByteArray(300, 's')),
            Trigger::Moment::Listing);
        putBack.modificationTime = CheckScenario::startTime;
        QTest::newRow("local edit, the synced version put back at the first listing")
            << scenario({change(Side::Local, Kind::EditNewTime, "the local edit\n"), putBack});
        Event putBackInside
            = at(change(Side::Local, Kind::RestoreOlder, "inside\n" + QByteArray(100, 'i'), "d/e/f.txt"),
                Trigger::Moment::Listing, 3);
        putBackInside.modificationTime = CheckScenario::startTime;
        putBackInside.trigger.run = 1;
        Event replacedBeside = change(Side::Server, Kind::FileToFolder, "in the folder's place\n", "d/g.txt");
        replacedBeside.target = "d/g.txt/new.md";
        QTest::newRow("local edit, the client killed at a listing, the synced version put back in the next run")
            << withFilesInFolder(withFolders(
                   scenario({replacedBeside, change(Side::Local, Kind::EditNewTime, "the local edit\n", "d/e/f.txt"),
                       putBackInside, at(change(Side::Server, Kind::Kill, {}, {}), Trigger::Moment::Listing, 2)})));
        // The client killed once the server had taken a local move, before its record was written:
        // the next run found the moved file, replaced here since keeping size and time, and the
        // server's at the new name without a record, and took them for two new files.
        QTest::newRow("local move, the moved file replaced keeping size and time and the client killed at its MOVE")
            << withFolders(scenario({move(Side::Local, "a.txt", "d/b.txt"),
                   at(change(Side::Local, Kind::EditKeepingTimeNewInode, "the local edit\n", "d/b.txt"),
                       Trigger::Moment::Move),
                   at(change(Side::Server, Kind::DropConnection, {}, {}), Trigger::Moment::Move),
                   at(change(Side::Server, Kind::Kill, {}, {}), Trigger::Moment::Move, 2)}));
        // A folder the server moved at the run's first listing and deleted at its second: the move
        // took over the removal of the source, the target could not be listed, and the source's
        // folder recorded its new etag, so that no later run removed the folder here.
        QTest::newRow("server's folder moved out of its folder at the listing, the target deleted at the next")
            << withFolders(scenario({at(move(Side::Server, "d/e", "e2"), Trigger::Moment::Listing),
                   at(change(Side::Server, Kind::Remove, {}, "e2"), Trigger::Moment::Listing, 2)}));
        // Crossed moves: a folder moved here into a folder that the server moved into it. The two
        // moves could not both be made, and every run tried them again.
        CheckScenario crossed
            = withFolders(scenario({move(Side::Local, "d/e", "o/e"), move(Side::Server, "o", "d/e/o")}));
        crossed.startFolders.append("o");
        crossed.startFiles.append({"o/g.txt", QByteArray("elsewhere\n")});
        QTest::newRow("local folder moved into a folder that the server moved into it") << crossed;
        // A download placed before the client was killed, its record not yet committed: the next run
        // found the file on both sides with no record, and the body of a newer version than listed
        // made a conflict copy of the client's own download.
        Event editedAtGet = at(change(Side::Server, Kind::EditKeepingTimeNewInode, "the server's second edit\n"),
            Trigger::Moment::Download);
        editedAtGet.trigger.run = 1;
        QTest::newRow("server's edit placed, the client killed at an upload, the file edited again at its next GET")
            << withFolders(scenario({change(Side::Server, Kind::EditNewTime, "the server's edit\n"),
                   change(Side::Local, Kind::EditNewTime, "the local edit\n", "d/e/f.txt"), editedAtGet,
                   at(change(Side::Server, Kind::Kill, {}, {}), Trigger::Moment::Upload)}));
        // The same with the server's synced version put back while the killed run went on: the next
        // run found the server's file as recorded and the file here changed, unrecorded.
        Event restoredThere
            = at(change(Side::Server, Kind::RestoreOlder, "the synced version\n" + QByteArray(300, 's')),
                Trigger::Moment::Upload);
        restoredThere.modificationTime = CheckScenario::startTime;
        QTest::newRow("server's edit keeping size and time placed, the synced version put back there and the client "
                      "killed at an upload")
            << withFolders(scenario({change(Side::Server, Kind::EditKeepingTimeNewInode, "the server's edit\n"),
                   change(Side::Local, Kind::EditNewTime, "the local edit\n", "d/e/f.txt"), restoredThere,
                   at(change(Side::Server, Kind::Kill, {}, {}), Trigger::Moment::Upload)}));
        // The same with the server's file replaced by a folder, or deleted, while the killed run
        // went on: the next run took the placed version for an edit here, kept it as a conflict
        // copy beside the server's folder or sent it up again in place of the deleted file.
        Event replacedThereAtUpload = at(
            change(Side::Server, Kind::FileToFolder, "the file in the server's folder\n"), Trigger::Moment::Upload);
        replacedThereAtUpload.target = "a.txt/b.md";
        QTest::newRow("server's edit keeping size and time placed, the file replaced by a folder there and the client "
                      "killed at an upload")
            << withFolders(scenario({change(Side::Server, Kind::EditKeepingTime, "the server's edit\n"),
                   change(Side::Local, Kind::EditNewTime, "the local edit\n", "d/e/f.txt"), replacedThereAtUpload,
                   at(change(Side::Server, Kind::Kill, {}, {}), Trigger::Moment::Upload)}));
        QTest::newRow("server's edit placed, the file deleted there and the client killed at an upload")
            << withFolders(scenario({change(Side::Server, Kind::EditNewTime, "the server's edit\n"),
                   change(Side::Local, Kind::EditNewTime, "the local edit\n", "d/e/f.txt"),
                   at(change(Side::Server, Kind::Remove), Trigger::Moment::Upload),
                   at(change(Side::Server, Kind::Kill, {}, {}), Trigger::Moment::Upload)}));
        // The same for a file new on the server: the next run found the placed file here with no
        // record and took it for a file made here, kept it as a conflict copy beside the server's
        // folder or sent it up again in place of the deleted file.
        Event newReplacedThereAtUpload
            = at(change(Side::Server, Kind::FileToFolder, "the file in the server's folder\n", "n.md"),
                Trigger::Moment::Upload);
        newReplacedThereAtUpload.target = "n.md/b.md";
        QTest::newRow(
            "server's new file placed, the file replaced by a folder there and the client killed at an upload")
            << withFolders(scenario({change(Side::Server, Kind::CreateFile, "the server's new file\n", "n.md"),
                   change(Side::Local, Kind::EditNewTime, "the local edit\n", "d/e/f.txt"), newReplacedThereAtUpload,
                   at(change(Side::Server, Kind::Kill, {}, {}), Trigger::Moment::Upload)}));
        QTest::newRow("server's new file placed, the file deleted there and the client killed at an upload")
            << withFolders(scenario({change(Side::Server, Kind::CreateFile, "the server's new file\n", "n.md"),
                   change(Side::Local, Kind::EditNewTime, "the local edit\n", "d/e/f.txt"),
                   at(change(Side::Server, Kind::Remove, {}, "n.md"), Trigger::Moment::Upload),
                   at(change(Side::Server, Kind::Kill, {}, {}), Trigger::Moment::Upload)}));
        // A folder moved here whose MOVE reached the server before the client was killed, a folder in
        // it replaced there by a file meanwhile: in the next run the entries below that folder found
        // no record under the new name and were taken for new here, and kept as a conflict copy.
        QTest::newRow("folder moved here, a folder in it replaced by a file on the server at the MOVE, killed there")
            << withFolders(scenario({move(Side::Local, "d", "p"),
                   at(change(Side::Server, Kind::FolderToFile, "the server's file in the folder's place\n", "d/e"),
                       Trigger::Moment::Move),
                   at(change(Side::Server, Kind::Kill, {}, {}), Trigger::Moment::Move)}));
        // A server's move into a folder replaced here by a file, confirmed by a request while the
        // source had not been listed yet, counted for no change below the folder: the folder went
        // on the server with the moved entry, whose source stayed here.
        CheckScenario intoReplaced
            = withFolders(scenario({change(Side::Local, Kind::FolderToFile, "the file in the folder's place\n", "d/e"),
                move(Side::Server, "d/x/g.txt", "d/e/b.txt")}));
        intoReplaced.startFolders.append("d/x");
        intoReplaced.startFiles.append({"d/x/g.txt", "moved on the server\n" + QByteArray(100, 'g')});
        QTest::newRow("local folder replaced by a file while the server moved a file into it") << intoReplaced;
        CheckScenario folderIntoReplaced = withFolders(
            scenario({at(move(Side::Server, "d/e", "o/e2"), Trigger::Moment::Move), move(Side::Local, "d", "p"),
                change(Side::Local, Kind::FolderToFile, "the file in the folder's place\n", "o")}));
        folderIntoReplaced.startFolders.append("o");
        folderIntoReplaced.startFiles.append({"o/g.txt", QByteArray("elsewhere\n")});
        QTest::newRow(
            "folder moved here, a folder in it moved by the server at the MOVE into a folder replaced here by a file")
            << folderIntoReplaced;
        // A folder whose deletion went with a request of the run below it was listed again, and the
        // file that the server had put in its place at the MOVE passed for the folder: the DELETE
        // took it under its own ETag.
        QTest::newRow("folder moved here and replaced by a file, a folder in it moved out, the server's folder "
                      "replaced by a file at the MOVE")
            << withFolders(scenario({move(Side::Local, "d/e", "archive"), move(Side::Local, "d", "lib"),
                   change(Side::Local, Kind::FolderToFile, "the file in the folder's place\n", "lib"),
                   at(change(Side::Server, Kind::FolderToFile, "the server's file in the folder's place\n", "d"),
                       Trigger::Moment::Move)}));
        // An upload that reached the server before the client was killed kept its only trace, its
        // upload record, until a run whose folder above it could not be listed here dropped it as
        // stale: the next run took the server's file for another device's, and the file that had
        // replaced the folder here for a conflict.
        Event replacedWhileListedAgain
            = at(change(Side::Local, Kind::FolderToFile, "the file in the folder's place\n", "d"),
                Trigger::Moment::Listing, 2);
        replacedWhileListedAgain.trigger.run = 1;
        QTest::newRow("local file new in a folder, the client killed at its upload, the folder replaced by a file "
                      "while listed in the next run")
            << withFolders(scenario({change(Side::Local, Kind::CreateFile, "new here\n", "d/e/new.txt"),
                   replacedWhileListedAgain, at(change(Side::Server, Kind::Kill, {}, {}), Trigger::Moment::Upload)}));
        // An upload that reached the server before the client was killed, the file touched before
        // the next run looked at it: the new time alone sent the content the server held again.
        Event touchedNextRun = at(change(Side::Local, Kind::Touch), Trigger::Moment::AnyRequest);
        touchedNextRun.trigger.run = 1;
        QTest::newRow("local edit keeping size and time, the client killed at its upload, the file touched in the "
                      "next run")
            << scenario({change(Side::Local, Kind::EditKeepingTimeNewInode, "the local edit\n"), touchedNextRun,
                   at(change(Side::Server, Kind::Kill, {}, {}), Trigger::Moment::Upload)});
        // A folder moved on the server into another whose own move there came while the moved
        // folder was listed: the listing failed, the move was not made here, and the folders above
        // its destination recorded their etags, so no later run listed them for it again.
        CheckScenario movedIntoMoved = withFolders(scenario(
            {move(Side::Server, "o", "d/e/o"), at(move(Side::Server, "d", "p"), Trigger::Moment::Listing, 4)}));
        movedIntoMoved.startFolders.append("o");
        movedIntoMoved.startFiles.append({"o/g.txt", "moved twice\n" + QByteArray(100, 'g')});
        QTest::newRow("folder moved on the server into a folder that the server moved while it was listed")
            << movedIntoMoved;
        // A folder moved on the server and moved on again there while a file in it came down: the
        // download failed, the folder job wrote no record at the new place, and the next run took
        // the folder here for new and made it again on the server.
        CheckScenario movedTwice = withFolders(scenario({move(Side::Server, "d", "o/d"),
            change(Side::Server, Kind::EditKeepingTimeNewInode, "the server's edit\n", "o/d/e/f.txt"),
            at(move(Side::Server, "o/d", "o/p"), Trigger::Moment::Download)}));
        movedTwice.startFolders.append("o");
        movedTwice.startFiles.append({"o/g.txt", QByteArray("elsewhere\n")});
        QTest::newRow("server's folder moved, a file in it edited keeping size and time, the folder moved again at "
                      "its GET")
            << movedTwice;
        // A local folder replaced by a file, the file replaced by a folder again at its PUT, the
        // client killed there: the file reached the server unrecorded, and the next run took it for
        // another device's, made a conflict copy of the folder and left its file off the server.
        Event replacedAgain = change(Side::Local, Kind::FileToFolder, "the file in the new folder\n", "d");
        replacedAgain.target = "d/new.md";
        QTest::newRow("local folder replaced by a file, then by a folder at its upload, the client killed there")
            << withFolders(scenario({change(Side::Local, Kind::FolderToFile, "the file in the folder's place\n", "d"),
                   at(replacedAgain, Trigger::Moment::Upload),
                   at(change(Side::Server, Kind::Kill, {}, {}), Trigger::Moment::Upload)}));
        // The server's folder moved while the root was listed, a folder in it replaced by a file
        // whose GET failed: that download ran after the moved folder's job, which had recorded the
        // server's new etag, and no later run listed the folder again.
        QTest::newRow("server's folder in a folder replaced by a file, the folder moved at the listing, its GET "
                      "answered 503")
            << withFolders(scenario(
                   {change(Side::Server, Kind::FolderToFile, "the server's file in the folder's place\n", "d/e"),
                       at(move(Side::Server, "d", "x"), Trigger::Moment::Listing),
                       at(change(Side::Server, Kind::FailReply, {}, {}), Trigger::Moment::Download)}));
    }

    void sameMoveOnBothSides_data()
    {
        QTest::addColumn<CheckScenario>("scenario");
        using Kind = Event::Kind;
        // An entry moved to the same name on both sides had no record under that name: the two
        // sides' versions were taken for two new files.
        QTest::newRow("case-only rename on both sides, the server's file edited")
            << scenario({move(Side::Server, "a.txt", "A.txt"),
                   change(Side::Server, Kind::EditNewTime, "the server's edit\n", "A.txt"),
                   move(Side::Local, "a.txt", "A.txt")});
        // The entries below were compared with their records but, unchanged, not recorded under
        // the new name: the next run took the folder's contents for new here and sent them again.
        QTest::newRow("folder renamed alike on both sides")
            << withFolders(scenario({move(Side::Server, "d", "D"), move(Side::Local, "d", "D")}));
        QTest::newRow("folder renamed alike on both sides, a file in it edited here") << withFolders(
            scenario({move(Side::Server, "d", "D"),
                change(Side::Local, Kind::EditNewTime, "the local edit\n", "d/e/f.txt"), move(Side::Local, "d", "D")}));
        // A file in such a folder that the server replaced by a folder found no record: the server's
        // folder has a file id of its own, so the two sides were taken for two new entries.
        Event replacedThere
            = change(Side::Server, Kind::FileToFolder, "the file in the server's folder\n", "d/e/f.txt");
        replacedThere.target = "d/e/f.txt/new.md";
        QTest::newRow("folder renamed by case on both sides, a file in it replaced by a folder on the server")
            << withFolders(scenario({move(Side::Local, "d", "D"), replacedThere, move(Side::Server, "d", "D")}));
        // A file in such a folder whose download failed (the server sent a newer version than it
        // listed) lost its record with the folder's old path: the next run found the file on both
        // sides with no record and took the synced version here for a change of its own.
        QTest::newRow("folder renamed by case on both sides, a file in it edited on the server at its GET")
            << withFolders(scenario({move(Side::Server, "d", "D"), move(Side::Local, "d", "D"),
                   change(Side::Server, Kind::EditNewTime, "the server's edit\n", "D/e/f.txt"),
                   at(change(Side::Server, Kind::EditNewTime, "the server's next edit\n", "D/e/f.txt"),
                       Trigger::Moment::Download)}));
    }

    // The changes and kills of a scenario come at their moments in both agitated runs, whatever
    // the runs before them left armed at the server.
    void everyAgitatedRunIsAgitated_data()
    {
        QTest::addColumn<CheckScenario>("scenario");
        QTest::addColumn<QString>("reported");
        Event killed = change(Side::Server, Event::Kind::Kill, {}, {});
        killed.trigger.moment = Trigger::Moment::Listing;
        QTest::newRow("the client killed in the first")
            << scenario({killed}) << QStringLiteral("run agitated 1: killed");
        Event edited = change(Side::Server, Event::Kind::EditNewTime, "the server's edit\n");
        edited.trigger = {Trigger::Moment::Listing, 1, 1};
        QTest::newRow("a change on the server in the second")
            << scenario({edited}) << QStringLiteral("0. made: server: edit");
    }

    void refusedMoveUndone_data()
    {
        // a.txt moved here to d/e/a.txt; the server's change of d; the run's root listing answered
        // after as many changes, before the refusal or after it; the MOVE answered 409 after as
        // many changes (or never); a.txt back at its name in the end, with that content on the
        // server; the MOVE's destination.
        QTest::addColumn<CheckScenario>("scenario");
        QTest::addColumn<int>("rootListedAfter");
        QTest::addColumn<bool>("listedBeforeRefusal");
        QTest::addColumn<int>("refusedAfter");
        QTest::addColumn<QByteArray>("serverContent");
        QTest::addColumn<bool>("cameBack");
        QTest::addColumn<QByteArray>("refusedTo");
        const Event moved = move(Side::Local, "a.txt", "d/e/a.txt");
        const Event away = at(move(Side::Server, "d", "p"), Trigger::Moment::Move);
        const Event awayWhileListing = at(move(Side::Server, "d", "p"), Trigger::Moment::Listing, 2);
        const QByteArray synced = "the synced version\n" + QByteArray(300, 's');
        const QByteArray destination = "d/e/a.txt";
        QTest::newRow("refused after the server moved the folder above at the MOVE")
            << withFolders(scenario({moved, away})) << 0 << true << 2 << synced << false << destination;
        QTest::newRow("refused after the server removed the folder above during a download")
            << withFolders(
                   scenario({moved, at(change(Side::Server, Event::Kind::Remove, {}, "d"), Trigger::Moment::Download)}))
            << 0 << true << 2 << synced << false << destination;
        QTest::newRow("refused after the server moved the folder above once its folder was listed")
            << withFolders(scenario({moved, awayWhileListing})) << 0 << true << 2 << synced << false << destination;
        QTest::newRow("never refused") << withFolders(scenario({moved, away})) << 0 << true << -1 << synced << true
                                       << destination;
        QTest::newRow("refused before the server's change")
            << withFolders(scenario({moved, away})) << 0 << true << 1 << synced << true << destination;
        QTest::newRow("the server's change seen by the run's discovery")
            << withFolders(scenario({moved, move(Side::Server, "d", "p")})) << 0 << true << 2 << synced << true
            << destination;
        QTest::newRow("the server's change seen by the listing of its folder")
            << withFolders(scenario({moved, awayWhileListing})) << 2 << true << 2 << synced << true << destination;
        // The desktop program syncs again at once after a failed sync: that sync's listing showed
        // the change, but the MOVE had been planned and refused before it.
        QTest::newRow("the server's change seen by a listing after the refusal")
            << withFolders(scenario({moved, away})) << 2 << false << 2 << synced << false << destination;
        QTest::newRow("the server's change not above the destination")
            << withFolders(scenario({moved, at(move(Side::Server, "d/e/f.txt", "f.txt"), Trigger::Moment::Move)})) << 0
            << true << 2 << synced << true << destination;
        QTest::newRow("back with another content on the server")
            << withFolders(scenario({moved, away})) << 0 << true << 2 << QByteArray("another version\n") << true
            << destination;
        // The run carried the server's move of the destination's folder out here before the MOVE:
        // the MOVE names the folder's new name, whose folder above the server then replaced.
        const QList<Event> movedThere = {moved, move(Side::Server, "d", "o/d"),
            at(change(Side::Server, Event::Kind::FolderToFile, "the server's file\n", "o"), Trigger::Moment::Move)};
        QTest::newRow("refused at the destination's name after the server's move")
            << withFolders(scenario(movedThere)) << 0 << true << 3 << synced << false << QByteArray("o/d/e/a.txt");
        QTest::newRow("refused at a destination that no move gave")
            << withFolders(scenario(movedThere)) << 0 << true << 3 << synced << true << destination;
    }

    /// The checker accepts a local move that came back only where the server refused it after
    /// the other side took the destination's folder away in that run, unseen by its discovery.
    void refusedMoveUndone()
    {
        QFETCH(CheckScenario, scenario);
        QFETCH(int, rootListedAfter);
        QFETCH(bool, listedBeforeRefusal);
        QFETCH(int, refusedAfter);
        QFETCH(QByteArray, serverContent);
        QFETCH(bool, cameBack);
        QFETCH(QByteArray, refusedTo);
        QList<SideChange> changes;
        for (const Event &event : std::as_const(scenario.events))
            changes.append({event, true, {}, {}, {}});
        QList<RefusedMove> refused;
        if (refusedAfter >= 0)
            refused.append({"a.txt", refusedTo, 0, refusedAfter, listedBeforeRefusal ? 1 : 0});
        const QByteArray synced = scenario.startContent("a.txt");
        QTemporaryDir root;
        QString error;
        const QString local = root.filePath(QStringLiteral("local"));
        const QString server = root.filePath(QStringLiteral("server"));
        QVERIFY(QDir().mkpath(local) && QDir().mkpath(server));
        QVERIFY2(FileTree::write(local, {"p/", "p/e/", {"p/e/f.txt", "inside\n"}, {"a.txt", synced}}, &error),
            qPrintable(error));
        QVERIFY2(FileTree::write(server, {"p/", "p/e/", {"p/e/f.txt", "inside\n"}, {"a.txt", serverContent}}, &error),
            qPrintable(error));
        const auto localTree = FileTree::read(local, {}, &error);
        const auto serverTree = FileTree::read(server, {}, &error);
        QVERIFY2(localTree && serverTree, qPrintable(error));
        const QList<Violation> violations
            = InvariantCheck(scenario, changes, refused, {{{}, 0, rootListedAfter}}).check(*localTree, *serverTree);
        const bool found = std::any_of(violations.cbegin(), violations.cend(),
            [](const Violation &violation) { return violation.rule == QLatin1String("came back"); });
        QCOMPARE(found, cameBack);
    }

    void noVersionLost() { checkScenario(); }
    void sameMoveOnBothSides() { checkScenario(); }
    void everyAgitatedRunIsAgitated()
    {
        QFETCH(QString, reported);
        QString report;
        checkScenario(&report);
        QVERIFY2(report.contains(reported), qPrintable(report));
    }

private:
    /// Runs the row's scenario and checks it; its report in `report` when asked for.
    static void checkScenario(QString *report = nullptr)
    {
        QFETCH(CheckScenario, scenario);
        ClientEngine engine(QStringLiteral(MERRIXDESKCMD_PATH));
        const QStringList broken = brokenRules(scenario, engine, report);
        QVERIFY2(broken.isEmpty(), qPrintable(broken.join(u'\n')));
    }
};

QTEST_GUILESS_MAIN(TestSyncCheckRegressions)
#include "testsynccheckregressions.moc"
