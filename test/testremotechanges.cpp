// Local deletions, moves and new folders carried to the server: the requests each sends (lock,
// skip-trash, overwrite and destination headers), how each outcome of the server is judged, the
// journal afterwards, and the order of a run's requests.
#include "davtesthelpers.h"
#include "jobs/dav/movejob.h"
#include "propagation/propagateremotemove.h"
#include "propagatorserverfixture.h"

#include <QTest>

using namespace Qiv;
using namespace Qiv::Testing;
using namespace TestHelpers;
using namespace PropagatorTest;
using namespace TirvoEnums;

namespace {

/// A run against the server model of alice's files, whose answers a test can override.
struct RemoteFixture : ServerFixture
{
    /// Answers every request of the method below the user's files with the fault.
    void answer(const QByteArray &method, const Fault &fault)
    {
        // The asterisk after the root path takes in everything below the user's files. The count
        // of -1 sets no limit, so repeated requests of the method meet the same fault.
        model.addFault(method, davPath(QString()) + u'*', fault, -1);
    }

    /// The item with the ETag that the run's listing gave it: that of the server's item at path.
    SyncFileItemPtr listed(SyncFileItemPtr item, const QString &path)
    {
        // The ETag is read from the tree at the moment of the call, so the server's item has to be
        // added before this. The item is a shared pointer and is changed in place: a caller may
        // drop the return value, as deleteOutcomes() does, and still compare item->_etag after the
        // run.
        item->_etag = tree.item(path).etag;
        return item;
    }
};

} // namespace

// A test builds its own fixture and fills up to three places by hand: the server's tree, the
// journal and the local folder. It then runs a list of sync items and checks the requests that
// arrived, the item's status and what is left in those places. Since the items are handed in
// ready-made, the seeded places have to agree with them: a local rename, for example, is set up by
// writing the file under its new name.
class TestRemoteChanges : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Deletions

    void deleteRequest_data()
    {
        // The last three columns are switches that deleteRequest() turns into set-up and into
        // expected headers. A row sets at most one of them, so a failing row points at one
        // feature; the locked row also moves the remote root to a subfolder.
        QTest::addColumn<QString>("remoteFolder");
        QTest::addColumn<bool>("locked");
        QTest::addColumn<bool>("permanent");
        QTest::addColumn<bool>("placeholder");

        QTest::newRow("plain") << "/" << false << false << false;
        QTest::newRow("locked, below the root") << "/Sub dir/" << true << false << false;
        QTest::newRow("for good") << "/" << false << true << false;
        QTest::newRow("placeholder") << "/" << false << false << true;
    }

    void deleteRequest()
    {
        QFETCH(QString, remoteFolder);
        QFETCH(bool, locked);
        QFETCH(bool, permanent);
        QFETCH(bool, placeholder);

        RemoteFixture fixture;
        QVERIFY(fixture.listening);
        fixture.remoteFolder = remoteFolder;
        // The remote folder starts with a slash while paths in the tree do not, so the first
        // character is cut: "/Sub dir/" gives "Sub dir/A/f.txt" and "/" gives "A/f.txt".
        const QString serverFile = remoteFolder.mid(1) + QStringLiteral("A/f.txt");
        fixture.tree.addFile(serverFile, 3);
        auto item = removal(QStringLiteral("A/f.txt"), SyncFileItem::Up);
        if (locked) {
            // Only the holder of the token may delete the file.
            DavItem::Lock lock;
            lock.ownerType = DavItem::TokenLock;
            lock.token = QStringLiteral("tok-1");
            // The token is needed on both sides. The tree holds it to guard the file, and the item
            // holds it so that the run can send it in the If header.
            fixture.tree.setLock(serverFile, lock);
            item->_locked = SyncFileItemEnums::LockStatus::LockedItem;
            item->setLockToken(QStringLiteral("tok-1"));
        }
        if (permanent)
            item->_synchronizationOptions = SyncFileItem::SynchronizationOptions::WantsPermanentDeletion;
        // A placeholder carries the suffix in its local name only. The server's file stays
        // "A/f.txt", so the comparison with davPath(serverFile) below shows that the suffix was
        // cut off before the request was built.
        if (placeholder) {
            fixture.options._vfs.reset(new TestVfs(Vfs::WithSuffix));
            item->_type = ItemTypeVirtualFile;
            item->_file += placeholderSuffix;
            // Copied after the suffix was added, so that both names of the item are the local one.
            item->_originalFile = item->_file;
        }
        // Stored under the final local name, after the placeholder branch has changed it. Without
        // this record the last check of the test would hold even if the run forgot nothing.
        QVERIFY(fixture.storeRecord(item->_file, item->_type));

        QCOMPARE(fixture.run({fixture.listed(item, serverFile)}), SyncFileItem::Success);
        const auto deletes = fixture.requests("DELETE");
        QCOMPARE(deletes.size(), 1);
        const ServerRequest &request = deletes.first();
        QCOMPARE(request.path, fixture.davPath(serverFile));
        // The lock token is tagged with the URL of the request itself.
        const QByteArray ownUrl = "http://127.0.0.1:" + QByteArray::number(fixture.server.port()) + request.target;
        // The URL is put together from the target as it arrived, not from the path compared above,
        // so the space in "Sub dir" has the same form in the header and in the request. Rows
        // without a lock expect an empty value.
        QCOMPARE(request.header("If"), locked ? "<" + ownUrl + "> (<opaquelocktoken:tok-1>)" : QByteArray());
        // The header appears for a permanent deletion alone; the other rows expect an empty value,
        // and the file then lands in the trash, which the size check further down confirms.
        QCOMPARE(request.header("X-KUV-Skip-Trashbin"), permanent ? QByteArray("true") : QByteArray());
        // Nothing goes that the server got after the listing.
        QCOMPARE(request.header("If-Match"), '"' + item->_etag + '"');
        QVERIFY(!fixture.tree.contains(serverFile));
        // A plain deletion leaves one entry in the server's trash. With the skip header the file
        // is gone from the tree and the trash stays empty.
        QCOMPARE(fixture.tree.trash().size(), permanent ? 0 : 1);
        QVERIFY(!fixture.record(item->_file).isValid());
    }

    void deleteOutcomes_data()
    {
        // A status of 0 stands for a connection that breaks without an answer. The column
        // recordKept tells whether the journal still knows the file afterwards: a record may go
        // only once the file is known to be gone from the server.
        QTest::addColumn<int>("httpStatus");
        QTest::addColumn<int>("status");
        QTest::addColumn<bool>("recordKept");

        QTest::newRow("deleted") << 204 << int(SyncFileItem::Success) << false;
        // A file that is missing on the server already is what the deletion was meant to reach, so
        // 404 counts as success and the record goes as well.
        QTest::newRow("already gone") << 404 << int(SyncFileItem::Success) << false;
        // A success status other than 204 does not prove that the file was deleted. It is judged
        // an error and the record stays.
        QTest::newRow("unexpected success status") << 200 << int(SyncFileItem::NormalError) << true;
        QTest::newRow("precondition failed") << 412 << int(SyncFileItem::SoftError) << true;
        QTest::newRow("locked") << 423 << int(SyncFileItem::FileLocked) << true;
        QTest::newRow("server error") << 500 << int(SyncFileItem::NormalError) << true;
        QTest::newRow("unavailable") << 503 << int(SyncFileItem::NormalError) << true;
        QTest::newRow("connection dropped") << 0 << int(SyncFileItem::NormalError) << true;
    }

    void deleteOutcomes()
    {
        QFETCH(int, httpStatus);
        QFETCH(int, status);
        QFETCH(bool, recordKept);

        RemoteFixture fixture;
        QVERIFY(fixture.listening);
        // The model gives 204 and 404 by itself, depending on whether the file is there. For the
        // 404 row the file is therefore left out, and the other outcomes are forced with a fault.
        if (httpStatus != 404)
            fixture.tree.addFile(QStringLiteral("f.txt"), 3);
        if (httpStatus != 204 && httpStatus != 404)
            fixture.answer("DELETE", httpStatus ? Fault::status(httpStatus) : Fault::dropConnection());
        auto item = removal(QStringLiteral("f.txt"), SyncFileItem::Up);
        // In the 404 row the tree has no item to take an ETag from, so the item goes into the run
        // without one.
        if (fixture.tree.contains(item->_file))
            fixture.listed(item, item->_file);
        QVERIFY(fixture.storeRecord(item->_file, ItemTypeFile));

        fixture.run({item});
        QCOMPARE(int(item->_status), status);
        QCOMPARE(int(item->_httpErrorCode), httpStatus);
        QCOMPARE(fixture.record(item->_file).isValid(), recordKept);
        // A locked file is the one outcome here that asks for another sync. The other failures are
        // left to the item's status.
        QCOMPARE(fixture.anotherSyncNeeded, httpStatus == 423);
        // The text is checked for this row because the client words it itself: it names the
        // expected code and the status line that came instead.
        if (httpStatus == 200) {
            QCOMPARE(item->errorString(),
                QStringLiteral("Wrong HTTP code returned by server. Expected 204, but received \"200 OK\"."));
        }
    }

    void deleteUnreachableServerIsFatal()
    {
        RemoteFixture fixture;
        QVERIFY(fixture.listening);
        // The fixture has to be listening first and is closed afterwards, so the account points at
        // a port where nothing answers any more. A connection that cannot be made at all is a
        // fatal error, whereas one that drops during a DELETE is a normal error in
        // deleteOutcomes().
        fixture.server.close();
        auto item = removal(QStringLiteral("f.txt"), SyncFileItem::Up);
        QVERIFY(fixture.storeRecord(item->_file, ItemTypeFile));

        fixture.run({item});
        QCOMPARE(item->_status, SyncFileItem::FatalError);
        // Nothing is known about the file on the server after this, so its record has to survive.
        QVERIFY(fixture.record(item->_file).isValid());
    }

    void deleteFolderForgetsItsSubtree()
    {
        RemoteFixture fixture;
        QVERIFY(fixture.listening);
        fixture.tree.addFolder(QStringLiteral("A"));
        // "A/c/d" has a record while its parent "A/c" has none. The subtree must therefore be
        // forgotten by path and not by walking down from one recorded folder to the next.
        for (const auto &path : {QStringLiteral("A"), QStringLiteral("A/b"), QStringLiteral("A/c/d")})
            QVERIFY(fixture.storeRecord(path, ItemTypeDirectory));
        // "AB" starts with the same letter as the deleted folder but lies beside it. Its record
        // shows that the match ends at a slash and is not a bare comparison of the beginning.
        QVERIFY(fixture.storeRecord(QStringLiteral("AB"), ItemTypeFile));

        QCOMPARE(fixture.run({fixture.listed(
                     removal(QStringLiteral("A"), SyncFileItem::Up, ItemTypeDirectory), QStringLiteral("A"))}),
            SyncFileItem::Success);
        QVERIFY(!fixture.tree.contains(QStringLiteral("A")));
        QVERIFY(!fixture.record(QStringLiteral("A")).isValid());
        QVERIFY(!fixture.record(QStringLiteral("A/c/d")).isValid());
        QVERIFY(fixture.record(QStringLiteral("AB")).isValid());
    }

    void folderGoneAtItsFreshListingIsDone_data()
    {
        // In both rows folder A has to go from the server. The switch decides whether that is the
        // whole task or whether a file of the same name is uploaded in its place.
        QTest::addColumn<bool>("replacedByFile");

        QTest::newRow("deleted here") << false;
        QTest::newRow("replaced by a file here") << true;
    }

    void folderGoneAtItsFreshListingIsDone()
    {
        // The run's move of a file out of the folder leaves the folder's ETag unknown: the folder
        // is listed again before it goes, and found gone from the server by then, nothing is left
        // to delete.
        QFETCH(bool, replacedByFile);

        RemoteFixture fixture;
        QVERIFY(fixture.listening);
        fixture.tree.addFile(QStringLiteral("A/f.txt"), 3);
        QVERIFY(fixture.storeRecord(QStringLiteral("A"), ItemTypeDirectory));
        QVERIFY(fixture.storeRecord(QStringLiteral("A/f.txt"), ItemTypeFile));
        // The user has moved the file already, so it lies at its new local name before the run
        // carries the move to the server.
        QVERIFY(fixture.write(QStringLiteral("f.txt"), "moved"));
        auto movedOut = fixture.listed(
            renaming(QStringLiteral("A/f.txt"), QStringLiteral("f.txt"), SyncFileItem::Up), QStringLiteral("A/f.txt"));
        // A type change from folder to file has to clear the folder away before it can upload, so
        // it meets the same missing folder as a plain removal and must carry on from there.
        SyncFileItemPtr folder = replacedByFile
            ? fixture.uploadItem(QStringLiteral("A"), "now a file", TIRVO_INSTRUCTION_TYPE_CHANGE)
            : removal(QStringLiteral("A"), SyncFileItem::Up, ItemTypeDirectory);
        fixture.listed(folder, QStringLiteral("A"));
        // The folder disappears right after the MOVE was handled: any earlier and the move would
        // find no source, any later and the fresh listing would still find the folder.
        fixture.model.afterRequest("MOVE", fixture.davPath(QStringLiteral("A/f.txt")),
            [&fixture](const ServerRequest &) { fixture.tree.remove(QStringLiteral("A")); });

        fixture.run({movedOut, folder});
        QCOMPARE(movedOut->_status, SyncFileItem::Success);
        QCOMPARE(folder->_status, SyncFileItem::Success);
        // The one PROPFIND is the fresh listing of the folder. As that finds it gone, no DELETE
        // may follow.
        QCOMPARE(fixture.requests("PROPFIND").size(), 1);
        QCOMPARE(fixture.requests("DELETE").size(), 0);
        // With a replacement, A exists again afterwards as the uploaded file and has a record of
        // its own. Without one, both are gone.
        QCOMPARE(fixture.tree.contains(QStringLiteral("A")), replacedByFile);
        QCOMPARE(fixture.record(QStringLiteral("A")).isValid(), replacedByFile);
        QVERIFY(!fixture.record(QStringLiteral("A/f.txt")).isValid());
    }

    void encryptedItemsAreNeverDeletedPlainly()
    {
        RemoteFixture fixture;
        QVERIFY(fixture.listening);
        auto item = removal(QStringLiteral("E/f.txt"), SyncFileItem::Up);
        // The encrypted name differs from the local one, and a plain DELETE of either must not be
        // sent. No folder E was added to the server's tree, so the item ends with an error, and
        // the record stays for lack of any deletion.
        item->setEncryptedFileName(QStringLiteral("E/0123abcd"));
        QVERIFY(fixture.storeRecord(item->_file, ItemTypeFile));

        fixture.run({item});
        QCOMPARE(item->_status, SyncFileItem::NormalError);
        QCOMPARE(fixture.requests("DELETE").size(), 0);
        QVERIFY(fixture.record(item->_file).isValid());
    }

    // Moves

    void moveRequest_data()
    {
        // The request path is compared in its decoded form, the destination as the raw bytes of
        // the header. That is why the expected destinations are percent-encoded and the request
        // paths are not.
        QTest::addColumn<QString>("remoteFolder");
        QTest::addColumn<QString>("from");
        QTest::addColumn<QString>("to");
        QTest::addColumn<bool>("placeholder");
        QTest::addColumn<QString>("requestPath");
        QTest::addColumn<QByteArray>("destination");

        // Names are encoded from their UTF-8 bytes, so "ü" becomes %C3%BC and "ß" becomes %C3%9F.
        // The slash between folder and file stays as it is, since it separates path segments.
        QTest::newRow("space and umlaut")
            << "/"
            << "a.txt" << QStringLiteral("new dir/Grüße.txt") << false << "/remote.php/dav/files/alice/a.txt"
            << QByteArray("/remote.php/dav/files/alice/new%20dir/Gr%C3%BC%C3%9Fe.txt");
        // An unencoded "#" would start a fragment and cut the destination off after "b ", so it
        // has to arrive as %23. The remote folder has to precede both paths.
        QTest::newRow("below the root") << "/Sub/"
                                        << "a.txt"
                                        << "b #1.txt" << false << "/remote.php/dav/files/alice/Sub/a.txt"
                                        << QByteArray("/remote.php/dav/files/alice/Sub/b%20%231.txt");
        // The suffix of the placeholder must show up neither in the request path nor in the
        // destination, though both local names have it.
        QTest::newRow("placeholder") << "/"
                                     << "a.txt"
                                     << "b.txt" << true << "/remote.php/dav/files/alice/a.txt"
                                     << QByteArray("/remote.php/dav/files/alice/b.txt");
    }

    void moveRequest()
    {
        QFETCH(QString, remoteFolder);
        QFETCH(QString, from);
        QFETCH(QString, to);
        QFETCH(bool, placeholder);
        QFETCH(QString, requestPath);
        QFETCH(QByteArray, destination);

        RemoteFixture fixture;
        QVERIFY(fixture.listening);
        fixture.remoteFolder = remoteFolder;
        auto item = renaming(from, to, SyncFileItem::Up);
        if (placeholder) {
            fixture.options._vfs.reset(new TestVfs(Vfs::WithSuffix));
            item->_type = ItemTypeVirtualFile;
            item->_file += placeholderSuffix;
            item->_originalFile = item->_file;
            // The target needs the suffix too, since the local file is written under the target
            // name below.
            item->setRenameTarget(item->renameTarget() + placeholderSuffix);
        }
        fixture.tree.addFile(remoteFolder.mid(1) + from, 5);
        // The parent of the target has to exist on the server, because WebDAV refuses a move into
        // a missing folder with 409.
        fixture.tree.addFolder(remoteFolder.mid(1) + parentPath(to));
        // The run finds the file under its new local name, as it would after the user's own
        // rename.
        QVERIFY(fixture.write(item->renameTarget(), "moved"));

        QCOMPARE(fixture.run({fixture.listed(item, remoteFolder.mid(1) + from)}), SyncFileItem::Success);
        const auto moves = fixture.requests("MOVE");
        QCOMPARE(moves.size(), 1);
        QCOMPARE(moves.first().path, requestPath);
        QCOMPARE(moves.first().header("Destination"), destination);
        // Whatever appeared at the destination in the meantime is never replaced.
        QCOMPARE(moves.first().header("Overwrite"), QByteArray("F"));
        // Nor does a file go that changed on the server after the listing.
        QCOMPARE(moves.first().header("If-Match"), '"' + item->_etag + '"');
        QVERIFY(fixture.tree.contains(remoteFolder.mid(1) + to));
    }

    void moveJobOfTheUrlFormSendsOnlyItsOwnHeaders()
    {
        RemoteFixture fixture;
        QVERIFY(fixture.listening);
        // The source lies outside the user's files, which is what the form taking a full URL is
        // for. Nothing was uploaded there and the result of the job is not looked at: the test is
        // about the headers.
        const QUrl url = fixture.server.url(QStringLiteral("/remote.php/dav/uploads/alice/t/.file"));
        auto job = new MoveJob(fixture.account, url, QStringLiteral("/remote.php/dav/files/alice/f"),
            {{"OC-Total-Length", "3"}, {"If", "<x>"}});
        // The spy is connected before the job starts, so the signal cannot be missed.
        QSignalSpy finished(job, &MoveJob::finishedSignal);
        job->start();
        QTRY_COMPARE(finished.count(), 1);
        const ServerRequest request = fixture.requests("MOVE").first();
        QCOMPARE(request.path, url.path());
        QCOMPARE(request.header("OC-Total-Length"), QByteArray("3"));
        QCOMPARE(request.header("If"), QByteArray("<x>"));
        // Without the header, WebDAV treats a move as allowed to replace its target. A caller of
        // this form that wants the target protected has to pass the header itself, in contrast to
        // the moves in moveRequest().
        QVERIFY(!request.hasHeader("Overwrite"));
    }

    void moveRecordsTheNewPath()
    {
        RemoteFixture fixture;
        QVERIFY(fixture.listening);
        auto item = renaming(QStringLiteral("a.txt"), QStringLiteral("b.txt"), SyncFileItem::Up);
        // The item's size and lock are made to differ from those of the old record, so that the
        // checks at the end can tell the two sources apart.
        item->_size = 99;
        item->_locked = SyncFileItemEnums::LockStatus::LockedItem;
        item->setLockToken(QStringLiteral("tok"));
        auto old = makeRecord("a.txt", ItemTypeFile);
        old._fileSize = 5;
        old._checksumHeader = "SHA1:abc";
        old._etag = "e1";
        // Written directly, as the record needs a size and a checksum of its own, which
        // storeRecord() takes no arguments for.
        QVERIFY(fixture.journal.setFileRecord(old));
        fixture.tree.addFile(QStringLiteral("a.txt"), 5);
        QVERIFY(fixture.write(QStringLiteral("b.txt"), "moved"));

        QCOMPARE(fixture.run({fixture.listed(item, QStringLiteral("a.txt"))}), SyncFileItem::Success);
        QVERIFY(!fixture.record(QStringLiteral("a.txt")).isValid());
        const auto moved = fixture.record(QStringLiteral("b.txt"));
        QVERIFY(moved.isValid());
        // The content did not change, so checksum and size come over from the record of the old
        // path: the size is 5 and not the item's 99.
        QCOMPARE(moved._checksumHeader, QByteArray("SHA1:abc"));
        QCOMPARE(moved._fileSize, 5);
        // The item's lock and token are not carried to the new path; the moved record starts out
        // unlocked.
        QVERIFY(!moved._lockInfo->_locked);
        QVERIFY(moved._lockInfo->_lockToken.isEmpty());
    }

    void moveOutcomes_data()
    {
        // When localRenameUndone is set, the run gives the local file its old name back. That is
        // for answers by which the server clearly refused the move. Where the move may have
        // happened, or may still work later, the new name stays.
        QTest::addColumn<int>("httpStatus");
        QTest::addColumn<int>("status");
        QTest::addColumn<bool>("localRenameUndone");

        // With an unexpected success status the move may well have been done, so the item fails
        // but the local name is left alone.
        QTest::newRow("unexpected success status") << 200 << int(SyncFileItem::NormalError) << false;
        QTest::newRow("target exists, not replaced") << 412 << int(SyncFileItem::SoftError) << true;
        QTest::newRow("locked") << 423 << int(SyncFileItem::FileLocked) << true;
        QTest::newRow("parent missing") << 409 << int(SyncFileItem::NormalError) << true;
        QTest::newRow("forbidden") << 403 << int(SyncFileItem::NormalError) << true;
        // A server that fails or is busy refused nothing for good: the user's name stays, to be
        // moved again by the next run.
        QTest::newRow("server error") << 500 << int(SyncFileItem::NormalError) << false;
        QTest::newRow("unavailable") << 503 << int(SyncFileItem::NormalError) << false;
        QTest::newRow("too many requests") << 429 << int(SyncFileItem::NormalError) << false;
        // The server may have moved the file before the connection broke: the local name stays.
        QTest::newRow("answer lost") << 0 << int(SyncFileItem::NormalError) << false;
    }

    void moveOutcomes()
    {
        QFETCH(int, httpStatus);
        QFETCH(int, status);
        QFETCH(bool, localRenameUndone);

        RemoteFixture fixture;
        QVERIFY(fixture.listening);
        fixture.tree.addFile(QStringLiteral("a.txt"), 5);
        // The model produces the 412 by itself, since "b.txt" exists and the move forbids
        // overwriting. The other rows need a fault, where a status of 0 stands for a reply that
        // was lost.
        if (httpStatus == 412)
            fixture.tree.addFile(QStringLiteral("b.txt"), 3); // appeared on the server meanwhile
        else
            fixture.answer("MOVE", httpStatus ? Fault::status(httpStatus) : Fault::lostReply());
        auto item = renaming(QStringLiteral("a.txt"), QStringLiteral("b.txt"), SyncFileItem::Up);
        QVERIFY(fixture.storeRecord(QStringLiteral("a.txt"), ItemTypeFile));
        QVERIFY(fixture.write(QStringLiteral("b.txt"), "moved"));

        fixture.run({fixture.listed(item, QStringLiteral("a.txt"))});
        QCOMPARE(int(item->_status), status);
        QCOMPARE(fixture.anotherSyncNeeded, httpStatus == 423);
        // The local folder holds exactly one file, under one of the two names. Neither a copy nor
        // a leftover may remain beside it.
        QCOMPARE(
            fixture.entries(), QStringList {localRenameUndone ? QStringLiteral("a.txt") : QStringLiteral("b.txt")});
        // The journal keeps the old path in every row, even where the local rename stays. The next
        // run can then still tell that "a.txt" became "b.txt".
        QVERIFY(fixture.record(QStringLiteral("a.txt")).isValid());
        QVERIFY(!fixture.record(QStringLiteral("b.txt")).isValid());
    }

    void moveTimeOutKeepsTheLocalName()
    {
        RemoteFixture fixture;
        QVERIFY(fixture.listening);
        fixture.tree.addFile(QStringLiteral("a.txt"), 5);
        fixture.answer("MOVE", Fault::hang());
        // The timeout is static and shared by all jobs of the program. The guard puts it back even
        // when a failed check leaves the function early, so later tests do not run with the short
        // value.
        const int savedTimeout = AbstractNetworkJob::httpTimeout;
        AbstractNetworkJob::httpTimeout = 1;
        const auto restore = qScopeGuard([savedTimeout] { AbstractNetworkJob::httpTimeout = savedTimeout; });
        auto item = renaming(QStringLiteral("a.txt"), QStringLiteral("b.txt"), SyncFileItem::Up);
        QVERIFY(fixture.storeRecord(QStringLiteral("a.txt"), ItemTypeFile));
        QVERIFY(fixture.write(QStringLiteral("b.txt"), "moved"));

        fixture.run({item});
        // No answer came, so there is no HTTP status. The kind of failure is left open below, as
        // long as it is no success.
        QCOMPARE(item->_httpErrorCode, 0);
        QVERIFY(item->_status != SyncFileItem::Success);
        // As with a lost reply, the server might have carried out the move, so the user's new name
        // must not be undone.
        QCOMPARE(fixture.entries(), QStringList {QStringLiteral("b.txt")});
        QVERIFY(fixture.record(QStringLiteral("a.txt")).isValid());
    }

    void folderMoveCarriesItsContentAndSelectiveSync()
    {
        RemoteFixture fixture;
        QVERIFY(fixture.listening);
        // "A/sub/" lies below the moved folder and has to follow it to "B/sub/". "AB/" merely
        // begins with the same letter and must stay, as must the unrelated "C/".
        QVERIFY(fixture.journal.setSelectiveSyncList(SyncJournalDb::SelectiveSyncBlackList,
            {QStringLiteral("A/sub/"), QStringLiteral("AB/"), QStringLiteral("C/")}));
        for (const auto &path : {QStringLiteral("A"), QStringLiteral("A/x")})
            QVERIFY(fixture.storeRecord(path, path == QLatin1String("A") ? ItemTypeDirectory : ItemTypeFile));
        // Adding the file also gives the server the folder A that is about to move.
        fixture.tree.addFile(QStringLiteral("A/x"), 1);
        QVERIFY(QDir(fixture.localPath).mkpath(QStringLiteral("B")));
        QVERIFY(fixture.write(QStringLiteral("B/x"), "x"));

        // The file moved with its folder: its own item needs no request.
        QCOMPARE(fixture.run({renaming(QStringLiteral("A"), QStringLiteral("B"), SyncFileItem::Up, ItemTypeDirectory),
                     renaming(QStringLiteral("A/x"), QStringLiteral("B/x"), SyncFileItem::Up)}),
            SyncFileItem::Success);
        const auto moves = fixture.requests("MOVE");
        QCOMPARE(moves.size(), 1);
        QCOMPARE(moves.first().path, fixture.davPath(QStringLiteral("A")));
        QVERIFY(fixture.tree.contains(QStringLiteral("B/x")));
        // The run notes the renamed folder, old path to new. A child's item whose path is
        // explained by this rename needs no MOVE of its own.
        QCOMPARE(fixture.renamedFolders, (QMap<QString, QString> {{QStringLiteral("A"), QStringLiteral("B")}}));
        // The child still has its record carried over, although no request was sent for it.
        QVERIFY(fixture.record(QStringLiteral("B/x")).isValid());
        QVERIFY(!fixture.record(QStringLiteral("A/x")).isValid());
        bool ok = false;
        QStringList blocked = fixture.journal.getSelectiveSyncList(SyncJournalDb::SelectiveSyncBlackList, &ok);
        QVERIFY(ok);
        // Sorted before the comparison, so that the test does not depend on the order in which the
        // journal returns the list.
        std::sort(blocked.begin(), blocked.end());
        QCOMPARE(blocked, QStringList({QStringLiteral("AB/"), QStringLiteral("B/sub/"), QStringLiteral("C/")}));
    }

    void adjustSelectiveSync_data()
    {
        QTest::addColumn<QStringList>("list");
        QTest::addColumn<QStringList>("adjusted");
        // The entry for the folder itself is adjusted along with the ones below it. The expected
        // lists are given in sorted order because the test sorts what it reads back.
        QTest::newRow("below") << QStringList {QStringLiteral("A/sub/"), QStringLiteral("A/")}
                               << QStringList {QStringLiteral("B/"), QStringLiteral("B/sub/")};
        // "0" follows the slash directly in ASCII, so "A0/" is the nearest entry behind everything
        // that starts with "A/". It catches a range that reaches one too far, "AB/" a comparison
        // that leaves out the slash.
        QTest::newRow("sibling with the same start") << QStringList {QStringLiteral("AB/"), QStringLiteral("A0/")}
                                                     << QStringList {QStringLiteral("A0/"), QStringLiteral("AB/")};
    }

    void adjustSelectiveSync()
    {
        QFETCH(QStringList, list);
        QFETCH(QStringList, adjusted);
        // Declared before the journal, so it is destroyed after it: the database is closed by the
        // time its folder is deleted.
        QTemporaryDir dir;
        SyncJournalDb journal(dir.filePath(QStringLiteral(".sync_0123456789ab.db")));
        QVERIFY(journal.setSelectiveSyncList(SyncJournalDb::SelectiveSyncBlackList, list));
        // The folder names are passed without a closing slash, while the entries of the list have
        // one.
        QVERIFY(PropagateRemoteMove::adjustSelectiveSync(&journal, QStringLiteral("A"), QStringLiteral("B")));
        bool ok = false;
        QStringList stored = journal.getSelectiveSyncList(SyncJournalDb::SelectiveSyncBlackList, &ok);
        std::sort(stored.begin(), stored.end());
        QCOMPARE(stored, adjusted);
    }

    // New folders

    void mkdirOutcomes_data()
    {
        // existingIsFolder has a meaning for status 405 alone, where it decides what is in the way
        // on the server.
        QTest::addColumn<int>("httpStatus");
        QTest::addColumn<bool>("existingIsFolder");
        QTest::addColumn<int>("status");

        QTest::newRow("created") << 201 << false << int(SyncFileItem::Success);
        // A 405 to MKCOL says that the name is taken. If a folder has it, the wanted state is
        // reached; if a file has it, the item fails.
        QTest::newRow("folder exists") << 405 << true << int(SyncFileItem::Success);
        QTest::newRow("file exists") << 405 << false << int(SyncFileItem::NormalError);
        QTest::newRow("unexpected success status") << 200 << false << int(SyncFileItem::NormalError);
        QTest::newRow("parent missing") << 409 << false << int(SyncFileItem::NormalError);
        QTest::newRow("locked") << 423 << false << int(SyncFileItem::FileLocked);
        QTest::newRow("server error") << 500 << false << int(SyncFileItem::NormalError);
    }

    void mkdirOutcomes()
    {
        QFETCH(int, httpStatus);
        QFETCH(bool, existingIsFolder);
        QFETCH(int, status);

        RemoteFixture fixture;
        QVERIFY(fixture.listening);
        // The 405 is not forced: the model answers so once something with that name exists. A 201
        // needs no preparation, and the remaining statuses come from a fault.
        if (httpStatus == 405) {
            if (existingIsFolder)
                fixture.tree.addFolder(QStringLiteral("N"));
            else
                fixture.tree.addFile(QStringLiteral("N"), 3);
        } else if (httpStatus != 201) {
            fixture.answer("MKCOL", Fault::status(httpStatus));
        }
        QVERIFY(QDir(fixture.localPath).mkpath(QStringLiteral("N")));
        auto item = folderCreation(QStringLiteral("N"), SyncFileItem::Up);

        fixture.run({item});
        QCOMPARE(int(item->_status), status);
        QCOMPARE(fixture.requests("MKCOL").size(), 1);
        // Another sync is asked for after a lock and also when a file blocks the name, since the
        // server then holds something that this run did not know about.
        QCOMPARE(fixture.anotherSyncNeeded, httpStatus == 423 || (httpStatus == 405 && !existingIsFolder));
        const auto record = fixture.record(QStringLiteral("N"));
        // The folder is recorded on success alone, so that a failed creation is not taken for
        // done.
        QCOMPARE(record.isValid(), status == int(SyncFileItem::Success));
        if (record.isValid()) {
            // The record must already hold the permissions that the server reports for the folder,
            // also in the row where the folder existed before. The expected letters go through the
            // same parser, so their order does not matter.
            QCOMPARE(record._remotePerm,
                RemotePermissions::fromServerString(QStringLiteral("RGDNVCK"),
                    RemotePermissions::MountedPermissionAlgorithm::LettersAsSent, QMap<QString, QString>()));
        }
    }

    void mkdirReadsIdAndShareState()
    {
        RemoteFixture fixture;
        QVERIFY(fixture.listening);
        // Shared with the user by someone else.
        fixture.model.afterRequest("MKCOL", fixture.davPath(QStringLiteral("N")),
            [&fixture](const ServerRequest &) { fixture.tree.setPermissions(QStringLiteral("N"), "SRGDNVCK"); });
        QVERIFY(QDir(fixture.localPath).mkpath(QStringLiteral("N")));
        auto item = folderCreation(QStringLiteral("N"), SyncFileItem::Up);

        QCOMPARE(fixture.run({item}), SyncFileItem::Success);
        // The id is taken from the tree after the run, since the folder does not exist before it.
        const QByteArray fileId = fixture.tree.remoteId(fixture.tree.item(QStringLiteral("N")));
        QCOMPARE(item->_fileId, fileId);
        // The letter S alone marks a folder as shared with the user. It does not make the user the
        // one who shares it, so sharedByMe stays false.
        QVERIFY(item->_isShared);
        QVERIFY(!item->_sharedByMe);
        QVERIFY(item->_lastShareStateFetchedTimestamp > 0);
        QCOMPARE(fixture.record(QStringLiteral("N"))._fileId, fileId);
    }

    void mkdirAfterDeletingWhatWasThere_data()
    {
        // The last column counts the MKCOL requests: 1 where the way is known to be free after the
        // DELETE, 0 where whatever was there may still exist.
        QTest::addColumn<int>("deleteStatus");
        QTest::addColumn<int>("status");
        QTest::addColumn<int>("mkcols");

        QTest::newRow("deleted") << 204 << int(SyncFileItem::Success) << 1;
        QTest::newRow("nothing was there") << 404 << int(SyncFileItem::Success) << 1;
        QTest::newRow("locked") << 423 << int(SyncFileItem::FileLocked) << 0;
        QTest::newRow("forbidden") << 403 << int(SyncFileItem::NormalError) << 0;
        QTest::newRow("unexpected success status") << 200 << int(SyncFileItem::NormalError) << 0;
    }

    void mkdirAfterDeletingWhatWasThere()
    {
        QFETCH(int, deleteStatus);
        QFETCH(int, status);
        QFETCH(int, mkcols);

        RemoteFixture fixture;
        QVERIFY(fixture.listening);
        // As in deleteOutcomes(), the model itself answers 204 or 404 depending on whether the
        // file is there, and the other statuses come from a fault.
        if (deleteStatus != 404)
            fixture.tree.addFile(QStringLiteral("N"), 3);
        if (deleteStatus != 204 && deleteStatus != 404)
            fixture.answer("DELETE", Fault::status(deleteStatus));
        QVERIFY(QDir(fixture.localPath).mkpath(QStringLiteral("N")));
        // The type change is what makes the run send a DELETE before the MKCOL; the plain creation
        // in mkdirOutcomes() does without.
        auto item = folderCreation(QStringLiteral("N"), SyncFileItem::Up, TIRVO_INSTRUCTION_TYPE_CHANGE);

        fixture.run({item});
        QCOMPARE(int(item->_status), status);
        QCOMPARE(fixture.requests("DELETE").size(), 1);
        QCOMPARE(fixture.requests("MKCOL").size(), mkcols);
        // The times are in milliseconds, so two quick requests may have equal ones, and the
        // comparison has to allow for that. It is skipped when no MKCOL was sent, as first() needs
        // an entry.
        if (mkcols)
            QVERIFY(
                fixture.requests("DELETE").first().receivedAtMsec <= fixture.requests("MKCOL").first().receivedAtMsec);
    }

    void encryptedFoldersAreNeverCreatedPlainly()
    {
        RemoteFixture fixture;
        QVERIFY(fixture.listening);
        // The record of the parent is what tells the run that the new folder lies in an encrypted
        // one; the item itself carries no mark.
        auto parent = makeRecord("E", ItemTypeDirectory);
        parent._encryptionStatus = EncryptionStatusEnums::JournalDbEncryptionStatus::Encrypted;
        QVERIFY(fixture.journal.setFileRecord(parent));
        QVERIFY(QDir(fixture.localPath).mkpath(QStringLiteral("E/N")));
        auto item = folderCreation(QStringLiteral("E/N"), SyncFileItem::Up);

        // The account cannot read the encrypted folder's metadata: no plain MKCOL instead.
        fixture.run({item});
        QCOMPARE(item->_status, SyncFileItem::FatalError);
        QCOMPARE(item->errorString(), QStringLiteral("Failed to create encrypted folder."));
        QCOMPARE(fixture.requests("MKCOL").size(), 0);
    }

    // A whole run

    void foldersBeforeTheirContentAndFolderDeletionsLast()
    {
        RemoteFixture fixture;
        QVERIFY(fixture.listening);
        fixture.tree.addFolder(QStringLiteral("D"));
        fixture.tree.addFile(QStringLiteral("z.txt"), 1);
        QVERIFY(fixture.storeRecord(QStringLiteral("D"), ItemTypeDirectory));
        QVERIFY(fixture.storeRecord(QStringLiteral("z.txt"), ItemTypeFile));
        QVERIFY(QDir(fixture.localPath).mkpath(QStringLiteral("N/sub/deeper")));

        // The deletion of D is handed in first on purpose, yet has to be sent last. The new
        // folders N, N/sub and N/sub/deeper each need their parent to exist on the server before
        // their own MKCOL.
        QCOMPARE(fixture.run({fixture.listed(removal(QStringLiteral("D"), SyncFileItem::Up, ItemTypeDirectory),
                                  QStringLiteral("D")),
                     folderCreation(QStringLiteral("N"), SyncFileItem::Up),
                     folderCreation(QStringLiteral("N/sub"), SyncFileItem::Up),
                     folderCreation(QStringLiteral("N/sub/deeper"), SyncFileItem::Up),
                     fixture.listed(removal(QStringLiteral("z.txt"), SyncFileItem::Up), QStringLiteral("z.txt"))}),
            SyncFileItem::Success);

        QStringList changes;
        for (const auto &request : fixture.server.requests()) {
            // Listings are left out, as they change nothing. The other requests become short
            // entries such as "MKCOL N/sub", with the root of the user's files cut off.
            if (request.method != "PROPFIND")
                changes.append(QString::fromLatin1(request.method) + u' ' + request.path.mid(davRootLength()));
        }
        QCOMPARE(changes.last(), QStringLiteral("DELETE D"));
        QVERIFY2(changes.indexOf(QStringLiteral("MKCOL N")) < changes.indexOf(QStringLiteral("MKCOL N/sub"))
                && changes.indexOf(QStringLiteral("MKCOL N/sub"))
                    < changes.indexOf(QStringLiteral("MKCOL N/sub/deeper")),
            qPrintable(changes.join(u", ")));
        // Five items make five changes, so nothing is sent twice. The count also supports the
        // order check above, where indexOf() would give -1 for an entry that is absent.
        QCOMPARE(changes.size(), 5);
        QVERIFY(changes.contains(QStringLiteral("DELETE z.txt")));
        QVERIFY(fixture.tree.contains(QStringLiteral("N/sub/deeper")));
        QVERIFY(!fixture.tree.contains(QStringLiteral("D")));
    }

private:
    // The root path ends in a slash, so cutting this many characters leaves "D" and not "/D".
    static qsizetype davRootLength() { return ServerFixture::davPath(QString()).size(); }
};

// The tests need an event loop for their network jobs but no GUI, so a core application is enough.
QTEST_GUILESS_MAIN(TestRemoteChanges)
#include "testremotechanges.moc"
