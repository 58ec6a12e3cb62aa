// One discovery over a real local tree, a real journal and the server model: every name of every
// folder merged from its three views, the order of the items, the limit of listings in flight,
// listings that fail, names that are set aside, and the folders kept out of sync.
#include "checksums.h"
#include "childtestrun.h"
#include "discoverytesthelpers.h"
#include "journaltestsupport.h"

#include <QScopeGuard>
#include <QTest>
#include <sys/stat.h>
#include <unistd.h>

using namespace Qiv;
using namespace Qiv::Testing;
using namespace TestHelpers;

namespace {

/// The sides on which a name exists.
enum Side { Local = 1, Journal = 2, Server = 4 };
// The flags are stored as int in the data tables, and the tests turn them back into Sides.
Q_DECLARE_FLAGS(Sides, Side)

int propfindsOf(const DavServer &server, const QString &path)
{
    // The root can be requested with or without the trailing slash, so for an empty path both
    // spellings are added up.
    return server.server.requests("PROPFIND", DavServer::davPath(path)).size()
        + (path.isEmpty() ? server.server.requests("PROPFIND", DavServer::davRoot + u'/').size() : 0);
}

// The tests use this to lock folders and must unlock them again before their first check, since a
// failing check returns at once and a locked folder cannot be emptied when the fixture is cleaned
// up.
bool setMode(const QString &path, mode_t mode)
{
    return ::chmod(QFile::encodeName(path).constData(), mode) == 0;
}

} // namespace

// Each test builds a state with DiscoveryFixture, runs one discovery and inspects the collected
// items. The usual path is to add entries on the local and server sides, record them as synced in
// the journal, and then change single sides so that the three views disagree. Changes have to come
// after recordSynced(), or they would become part of the recorded state. Where a test has to step
// in while the discovery runs, it passes discover() a function that receives the phase.
class TestDiscovery : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // One name on some of the three sides: the merge brings every side to the same entry, and each
    // side contributes its data to the entry's item.
    void mergeOfOneFile_data()
    {
        // The decision is the instruction and the direction as one text, for example "SYNC Up" for
        // a file changed locally.
        QTest::addColumn<int>("sides");
        QTest::addColumn<bool>("changedOnServer");
        QTest::addColumn<bool>("changedLocally");
        QTest::addColumn<QString>("decision");
        QTest::newRow("everywhere, unchanged")
            << int(Local | Journal | Server) << false << false << QStringLiteral("NONE None");
        QTest::newRow("everywhere, changed on the server")
            << int(Local | Journal | Server) << true << false << QStringLiteral("SYNC Down");
        QTest::newRow("everywhere, changed locally")
            << int(Local | Journal | Server) << false << true << QStringLiteral("SYNC Up");
        QTest::newRow("local only") << int(Local) << false << false << QStringLiteral("NEW Up");
        QTest::newRow("server only") << int(Server) << false << false << QStringLiteral("NEW Down");
        QTest::newRow("local and server") << int(Local | Server) << false << false << QStringLiteral("CONFLICT None");
        // With a journal record, a missing side means a deletion there: gone from the server gives
        // "REMOVE Down", gone locally gives "REMOVE Up". Without the record the same file would be
        // new.
        QTest::newRow("local and journal") << int(Local | Journal) << false << false << QStringLiteral("REMOVE Down");
        QTest::newRow("server and journal") << int(Server | Journal) << false << false << QStringLiteral("REMOVE Up");
    }
    // Starts from a file known to all three sides and takes away the sides the row does not name,
    // so the remaining ones agree except where the row changes them.
    void mergeOfOneFile()
    {
        QFETCH(int, sides);
        QFETCH(bool, changedOnServer);
        QFETCH(bool, changedLocally);
        QFETCH(QString, decision);
        const Sides on(sides);

        DiscoveryFixture fixture;
        QVERIFY(fixture.server.listening);
        const QString path = QStringLiteral("a.txt");
        fixture.addFile(path, 10);
        fixture.recordSynced();
        // Read before the record may be deleted, because the expected etag and inode below are
        // taken from it.
        const SyncJournalFileRecord record = fixture.syncedRecord(path);
        if (!on.testFlag(Journal))
            QVERIFY(fixture.journal.deleteFileRecord(path));
        if (!on.testFlag(Local))
            QVERIFY(QFile::remove(fixture.localPath(path)));
        if (!on.testFlag(Server))
            fixture.server.tree.remove(path);
        // The sizes differ from the 10 bytes recorded, 20 on the server and 30 locally, so either
        // change can be told from the journal.
        if (changedOnServer)
            fixture.server.tree.addFile(path, 20);
        if (changedLocally)
            QVERIFY(fixture.writeLocalFile(path, 30));

        const DiscoveryResult result = fixture.discover();
        QVERIFY(result.finished);
        QCOMPARE(result.fatalErrorCount, 0);
        QCOMPARE(result.count(path), 1);
        QCOMPARE(result.decision(path), decision);
        const SyncFileItemPtr item = result.item(path);
        QCOMPARE(item->_originalFile, path);
        // What each side contributed.
        if (on.testFlag(Server))
            QCOMPARE(item->_etag, fixture.server.tree.item(path).etag);
        else if (on.testFlag(Journal))
            QCOMPARE(item->_etag, record._etag);
        else
            QVERIFY(item->_etag.isEmpty());
        // The local file's inode comes first, then the recorded one, then 0. In the row "server
        // and journal" the local file is gone and the item must carry the journal's inode; in
        // "server only" it is 0.
        const quint64 expectedInode = on.testFlag(Local) ? fixture.localInode(path)
            : on.testFlag(Journal)                       ? record._inode
                                                         : 0;
        QCOMPARE(item->_inode, expectedInode);
        QCOMPARE(item->_type, TirvoEnums::ItemTypeFile);
    }

    // A folder on some of the sides: its contents are walked where the folder exists, a side that
    // has not changed since the last sync is read from the journal, and the folder's item comes
    // after the items of its contents.
    void mergeOfOneFolder_data()
    {
        // serverListed tells whether a listing of "d" itself is expected, apart from the one of
        // its parent.
        QTest::addColumn<int>("sides");
        QTest::addColumn<bool>("changedOnServer");
        QTest::addColumn<bool>("serverListed");
        QTest::addColumn<QString>("folderDecision");
        QTest::addColumn<QString>("contentDecision");
        QTest::newRow("everywhere, unchanged") << int(Local | Journal | Server) << false << false
                                               << QStringLiteral("NONE None") << QStringLiteral("NONE None");
        QTest::newRow("everywhere, changed on the server")
            << int(Local | Journal | Server) << true << true << QStringLiteral("UPDATE_METADATA Down")
            << QStringLiteral("NONE None");
        QTest::newRow("local only") << int(Local) << false << false << QStringLiteral("NEW Up")
                                    << QStringLiteral("NEW Up");
        // Without a journal record there is nothing to compare the folder with, so it has to be
        // listed. In the last row the record still matches the server and the contents come from
        // the journal, without a request.
        QTest::newRow("server only") << int(Server) << false << true << QStringLiteral("NEW Down")
                                     << QStringLiteral("NEW Down");
        QTest::newRow("local and server") << int(Local | Server) << false << true
                                          << QStringLiteral("UPDATE_METADATA Down") << QStringLiteral("CONFLICT None");
        QTest::newRow("server and journal")
            << int(Server | Journal) << false << false << QStringLiteral("REMOVE Up") << QStringLiteral("REMOVE Up");
    }
    // The file counterpart checks single entries; this one also checks that the walk goes down
    // into the folder and how many requests that costs.
    void mergeOfOneFolder()
    {
        QFETCH(int, sides);
        QFETCH(bool, changedOnServer);
        QFETCH(bool, serverListed);
        QFETCH(QString, folderDecision);
        QFETCH(QString, contentDecision);
        const Sides on(sides);

        DiscoveryFixture fixture;
        QVERIFY(fixture.server.listening);
        fixture.addFolder(QStringLiteral("d"));
        fixture.addFile(QStringLiteral("d/inside"), 5);
        fixture.recordSynced();
        // The second argument extends the deletion to the records below the folder, so that
        // "d/inside" is unknown to the journal as well.
        if (!on.testFlag(Journal)) {
            QVERIFY(fixture.journal.deleteFileRecord(QStringLiteral("d"), true));
        }
        if (!on.testFlag(Local))
            QVERIFY(QDir(fixture.localPath(QStringLiteral("d"))).removeRecursively());
        if (!on.testFlag(Server))
            fixture.server.tree.remove(QStringLiteral("d"));
        // A new file inside is what makes the folder differ on the server. It also proves that the
        // listing was used, since no other side knows "d/new".
        if (changedOnServer)
            fixture.server.tree.addFile(QStringLiteral("d/new"), 5);

        const DiscoveryResult result = fixture.discover();
        QVERIFY(result.finished);
        QCOMPARE(propfindsOf(fixture.server, QStringLiteral("d")), serverListed ? 1 : 0);
        QCOMPARE(result.count(QStringLiteral("d")), 1);
        QCOMPARE(result.decision(QStringLiteral("d")), folderDecision);
        QCOMPARE(result.item(QStringLiteral("d"))->_type, TirvoEnums::ItemTypeDirectory);
        // The content is reached from whichever side has the folder.
        QCOMPARE(result.count(QStringLiteral("d/inside")), 1);
        QCOMPARE(result.decision(QStringLiteral("d/inside")), contentDecision);
        QCOMPARE(result.count(QStringLiteral("d/new")), changedOnServer ? 1 : 0);
        // The folder's item comes last because its outcome depends on its contents, for example
        // whether it can be removed.
        QVERIFY(result.paths().indexOf(QStringLiteral("d/inside")) < result.paths().indexOf(QStringLiteral("d")));
    }

    // Names are merged and processed in the order of their UTF-16 code units: names that differ in
    // case are separate entries, and upper case comes first. Sorted, the items give the order in
    // which they are propagated: a folder before its contents.
    void itemOrder()
    {
        // The names are added out of order so that the order of creation cannot pass for the
        // sorted one.
        DiscoveryFixture fixture;
        QVERIFY(fixture.server.listening);
        for (const QString &name : {QStringLiteral("b"), QStringLiteral("B"), QStringLiteral("a"),
                 QStringLiteral("\u00e9"), QStringLiteral("Z")}) {
            fixture.addFile(name, 1);
        }
        fixture.addFile(QStringLiteral("a-dir/x"), 1);
        fixture.addFile(QStringLiteral("a-dir/sub/y"), 1);
        fixture.recordSynced();

        const DiscoveryResult result = fixture.discover();
        QVERIFY(result.finished);
        QStringList rootFiles = result.paths();
        // The folder's items are compared separately below, so the test does not fix how they are
        // interleaved with the files of the root.
        rootFiles.removeIf([](const QString &path) { return path.startsWith(u"a-dir"); });
        QCOMPARE(rootFiles,
            (QStringList {QStringLiteral("B"), QStringLiteral("Z"), QStringLiteral("a"), QStringLiteral("b"),
                QStringLiteral("\u00e9")}));
        QStringList folderItems = result.paths();
        folderItems.removeIf([](const QString &path) { return !path.startsWith(u"a-dir"); });
        // Files of a folder come before the contents of its sub-folders, and each folder follows
        // what it contains: "x", then "sub/y", then "sub", then "a-dir".
        QCOMPARE(folderItems,
            (QStringList {QStringLiteral("a-dir/x"), QStringLiteral("a-dir/sub/y"), QStringLiteral("a-dir/sub"),
                QStringLiteral("a-dir")}));

        QList<SyncFileItemPtr> sorted = result.items;
        // Sorting reverses the relation between folders and contents: "a-dir" now precedes
        // "a-dir/sub", which precedes "a-dir/sub/y". A folder can thus be created before anything
        // is put into it.
        std::sort(sorted.begin(), sorted.end());
        QStringList sortedPaths;
        for (const auto &item : sorted)
            sortedPaths.append(item->_file);
        QCOMPARE(sortedPaths,
            (QStringList {QStringLiteral("B"), QStringLiteral("Z"), QStringLiteral("a"), QStringLiteral("a-dir"),
                QStringLiteral("a-dir/sub"), QStringLiteral("a-dir/sub/y"), QStringLiteral("a-dir/x"),
                QStringLiteral("b"), QStringLiteral("\u00e9")}));
    }

    // A name known to one side only takes its place among the others: the server's listing, the
    // journal's records and the local listing come in orders of their own, and every name is
    // processed once, in the order of the names.
    void namesOfEachSideInOrder()
    {
        // Spreads the names over the sides: "a" and "E" are new locally, "C" and "c" are new on
        // the server, "b" is deleted locally, "d" is deleted on the server, "f" is unchanged and
        // "e" exists in the journal alone.
        DiscoveryFixture fixture;
        QVERIFY(fixture.server.listening);
        for (const QString &name : {QStringLiteral("b"), QStringLiteral("d"), QStringLiteral("f")})
            fixture.addFile(name, 1);
        fixture.recordSynced();
        // Made while every recorded file exists: no new file takes the inode of a removed one, which
        // would make it a rename.
        QVERIFY(fixture.writeLocalFile(QStringLiteral("a"), 1));
        QVERIFY(fixture.writeLocalFile(QStringLiteral("E"), 1));
        QVERIFY(QFile::remove(fixture.localPath(QStringLiteral("b"))));
        fixture.server.tree.remove(QStringLiteral("d"));
        fixture.server.tree.addFile(QStringLiteral("C"), 1);
        fixture.server.tree.addFile(QStringLiteral("c"), 1);
        // Gone on both sides since it was recorded.
        Qiv::SyncJournalFileRecord gone = fixture.syncedRecord(QStringLiteral("f"));
        // The record is a copy of the one for "f" under another name. Its inode and file id are
        // replaced so that it does not share the identity of the file that still exists.
        gone._path = "e";
        gone._inode = 0;
        gone._fileId = "gone";
        QVERIFY(fixture.journal.setFileRecord(gone));
        fixture.journal.commit(QStringLiteral("test"));

        const DiscoveryResult result = fixture.discover();
        QVERIFY(result.finished);
        // Upper case has the lower code units, "C" is 0x43 and "a" is 0x61, so "C" and "E" lead.
        // The name "e" is absent, although the merge has to pass it between "d" and "f".
        QCOMPARE(result.paths(),
            (QStringList {QStringLiteral("C"), QStringLiteral("E"), QStringLiteral("a"), QStringLiteral("b"),
                QStringLiteral("c"), QStringLiteral("d"), QStringLiteral("f")}));
        const struct
        {
            const char *name;
            TirvoEnums::SyncInstructions instruction;
            Qiv::SyncFileItem::Direction direction;
        } expected[] = {
            {"C", TirvoEnums::TIRVO_INSTRUCTION_NEW, Qiv::SyncFileItem::Down},
            {"E", TirvoEnums::TIRVO_INSTRUCTION_NEW, Qiv::SyncFileItem::Up},
            {"a", TirvoEnums::TIRVO_INSTRUCTION_NEW, Qiv::SyncFileItem::Up},
            {"b", TirvoEnums::TIRVO_INSTRUCTION_REMOVE, Qiv::SyncFileItem::Up},
            {"c", TirvoEnums::TIRVO_INSTRUCTION_NEW, Qiv::SyncFileItem::Down},
            {"d", TirvoEnums::TIRVO_INSTRUCTION_REMOVE, Qiv::SyncFileItem::Down},
            {"f", TirvoEnums::TIRVO_INSTRUCTION_NONE, Qiv::SyncFileItem::None},
        };
        for (const auto &entry : expected) {
            const SyncFileItemPtr item = result.item(QString::fromLatin1(entry.name));
            QVERIFY2(item, entry.name);
            QCOMPARE(item->_instruction, entry.instruction);
            // For an entry that needs no action the direction carries no meaning, so it is left
            // unchecked.
            if (entry.direction != Qiv::SyncFileItem::None)
                QCOMPARE(item->_direction, entry.direction);
        }
        // The stale record is dropped without an item.
        Qiv::SyncJournalFileRecord record;
        // The lookup itself succeeds even when there is no record; only isValid() tells that
        // nothing was found.
        QVERIFY(fixture.journal.getFileRecord(QByteArrayLiteral("e"), &record));
        QVERIFY(!record.isValid());
    }

    // An unchanged tree is listed on the server only at its root; every local folder is read.
    void unchangedTree()
    {
        DiscoveryFixture fixture;
        QVERIFY(fixture.server.listening);
        // Gives f0, f1 and f2, each with a folder "s" that holds three files.
        for (int folder = 0; folder < 3; ++folder) {
            for (int file = 0; file < 3; ++file)
                fixture.addFile(QStringLiteral("f%1/s/file%2").arg(folder).arg(file), file);
        }
        fixture.recordSynced();

        const DiscoveryResult result = fixture.discover();
        QVERIFY(result.finished);
        // Three branches of two folders make 6 items and nine files make 9, so 15 in all.
        // Unchanged entries are reported too.
        QCOMPARE(result.items.size(), 3 * 2 + 3 * 3);
        for (const auto &item : result.items)
            QCOMPARE(item->_instruction, TirvoEnums::TIRVO_INSTRUCTION_NONE);
        const auto &requests = fixture.server.server.requests();
        // A single request for the root is enough, because its listing shows the etags of the
        // three folders and they match the journal. The levels below are then read from the
        // journal.
        QCOMPARE(requests.size(), 1);
        QCOMPARE(requests.first().path, DavServer::davRoot + u'/');
        QCOMPARE(result.rootEtag, fixture.server.tree.root().etag);
    }

    // New folders start only while fewer listings than the limit are in flight, so the server never
    // sees more listings at once than the limit.
    void listingsInFlight_data()
    {
        // The limit differs from the setting in one row: 0 has to act as 1, since a discovery that
        // may not start any listing would not get anywhere.
        QTest::addColumn<int>("parallelJobs");
        QTest::addColumn<int>("limit");
        QTest::newRow("one") << 1 << 1;
        QTest::newRow("none counts as one") << 0 << 1;
        QTest::newRow("three") << 3 << 3;
        QTest::newRow("the default") << 6 << 6;
    }
    void listingsInFlight()
    {
        QFETCH(int, parallelJobs);
        QFETCH(int, limit);
        DiscoveryFixture fixture;
        QVERIFY(fixture.server.listening);
        // Twelve branches that exist only on the server, twice as many as the highest limit in the
        // table, so there are always more folders waiting than may start.
        for (int folder = 0; folder < 12; ++folder)
            fixture.server.tree.addFile(QStringLiteral("f%1/g/file").arg(folder), 1);
        // Delayed answers keep the listings open long enough to overlap; with instant ones the
        // limit might never be reached.
        fixture.server.model.addFault("PROPFIND", QStringLiteral("*"), Fault::delayed(20), -1);
        fixture.options._parallelNetworkJobs = parallelJobs;

        const DiscoveryResult result = fixture.discover();
        QVERIFY(result.finished);
        // Each branch yields three items, "f0", "f0/g" and "f0/g/file", so 36. Requests are one
        // for the root and two for each branch, so 25.
        QCOMPARE(result.items.size(), 12 * 3);
        QCOMPARE(fixture.server.server.requests().size(), 1 + 12 * 2);
        const int inFlight = fixture.server.server.maxInFlight("PROPFIND");
        // The limit is an upper bound. The highest number reached depends on timing, so the test
        // does not ask for equality.
        QVERIFY2(inFlight >= 1 && inFlight <= limit, qPrintable(QString::number(inFlight)));
    }

    // A sub-folder whose listing the server refuses is skipped with the server's message; one whose
    // listing stalls fails alone, to be held back. Their contents are not read as an empty folder.
    // Any other failure, and any failure at the root, ends the discovery.
    void serverListingErrors_data()
    {
        // skipped tells whether the discovery goes on without the folder. An HTTP error status in
        // a sub-folder allows that, a damaged or broken answer does not, and at the root neither
        // does.
        QTest::addColumn<QString>("folder");
        QTest::addColumn<QString>("spoil");
        QTest::addColumn<bool>("skipped");
        QTest::newRow("sub-folder not found") << QStringLiteral("d") << QStringLiteral("404") << true;
        QTest::newRow("sub-folder forbidden") << QStringLiteral("d") << QStringLiteral("403") << true;
        QTest::newRow("sub-folder unavailable") << QStringLiteral("d") << QStringLiteral("503") << true;
        QTest::newRow("sub-folder server error") << QStringLiteral("d") << QStringLiteral("500") << true;
        QTest::newRow("sub-folder not XML") << QStringLiteral("d") << QStringLiteral("html") << false;
        QTest::newRow("sub-folder cut off") << QStringLiteral("d") << QStringLiteral("cut") << false;
        QTest::newRow("sub-folder dropped") << QStringLiteral("d") << QStringLiteral("drop") << false;
        QTest::newRow("sub-folder stops mid-listing") << QStringLiteral("d") << QStringLiteral("stop") << false;
        QTest::newRow("sub-folder stalls mid-listing") << QStringLiteral("d") << QStringLiteral("stall") << true;
        QTest::newRow("root not found") << QString() << QStringLiteral("404") << false;
        QTest::newRow("root not XML") << QString() << QStringLiteral("html") << false;
    }
    // Spoils the listing of one folder and leaves its sibling "e" intact, to tell a failure of one
    // folder from the end of the whole discovery.
    void serverListingErrors()
    {
        QFETCH(QString, folder);
        QFETCH(QString, spoil);
        QFETCH(bool, skipped);

        DiscoveryFixture fixture;
        QVERIFY(fixture.server.listening);
        fixture.addFile(QStringLiteral("d/a"), 1);
        fixture.addFile(QStringLiteral("d/b"), 1);
        fixture.addFile(QStringLiteral("e/c"), 1);
        fixture.recordSynced();
        // Changed on the server, so that the folders are listed.
        fixture.server.tree.touch(QStringLiteral("d"));
        fixture.server.tree.touch(QStringLiteral("e"));

        // The root is requested with a trailing slash, and the fault has to be registered under
        // exactly the path the server sees.
        const QString path = folder.isEmpty() ? DavServer::davRoot + u'/' : DavServer::davPath(folder);
        if (spoil == u"html") {
            fixture.server.model.addFault("PROPFIND", path, Fault::notXml());
        } else if (spoil == u"cut") {
            // Cuts just before the last closing response tag, so the answer arrives complete as a
            // transfer but its XML is unfinished.
            fixture.server.model.addFault("PROPFIND", path,
                Fault::editedBody([](const QByteArray &body) { return body.left(body.lastIndexOf("</d:response>")); }));
        } else if (spoil == u"drop") {
            fixture.server.model.addFault("PROPFIND", path, Fault::dropConnection(), -1);
        } else if (spoil == u"stop") {
            // The connection closes after the folder's own entry and the first file's.
            fixture.server.model.addFault("PROPFIND", path, Fault::changed([](ServerResponse &response) {
                const QByteArray body = response.body();
                // Searching from one character past the first closing tag finds the second one,
                // and adding 13, the length of that tag, keeps it whole. The client thus receives
                // two complete entries, which must not be taken for the full listing.
                response.truncated(body.indexOf("</d:response>", body.indexOf("</d:response>") + 1) + 13);
            }));
        } else if (spoil == u"stall") {
            // The same, with the connection left open.
            fixture.server.model.addFault("PROPFIND", path, Fault::changed([](ServerResponse &response) {
                const QByteArray body = response.body();
                // The pause before the rest is far longer than the shortened timeout below, so the
                // client gives up first.
                response.trickled(
                    int(body.indexOf("</d:response>", body.indexOf("</d:response>") + 1) + 13), 3600 * 1000);
            }));
        } else {
            // The remaining rows name a status code, which is converted to a number here.
            fixture.server.model.addFault("PROPFIND", path, Fault::status(spoil.toInt()));
        }

        const int savedTimeout = AbstractNetworkJob::httpTimeout;
        // The timeout is shared by all network jobs in the process. It is lowered so that the
        // stalled listing ends quickly, and the guard puts it back even when a check returns
        // early.
        AbstractNetworkJob::httpTimeout = 1;
        const auto restoreTimeout = qScopeGuard([savedTimeout] { AbstractNetworkJob::httpTimeout = savedTimeout; });
        const DiscoveryResult result = fixture.discover();
        // An unfinished discovery must report its fatal error exactly once, as a network error and
        // with a text to show.
        if (!skipped) {
            QVERIFY(!result.finished);
            QCOMPARE(result.fatalErrorCount, 1);
            QCOMPARE(result.fatalErrorCategory, ErrorCategory::NetworkError);
            QVERIFY(!result.fatalError.isEmpty());
            return;
        }
        QVERIFY(result.finished);
        QCOMPARE(result.fatalErrorCount, 0);
        const SyncFileItemPtr item = result.item(QStringLiteral("d"));
        // Both outcomes leave the folder alone, but a stall is an error of this run, while a
        // refused listing is set aside as ignored. The flag checked next separates the two cases
        // as well.
        QCOMPARE(item->_instruction,
            spoil == u"stall" ? TirvoEnums::TIRVO_INSTRUCTION_ERROR : TirvoEnums::TIRVO_INSTRUCTION_IGNORE);
        QCOMPARE(item->_listingFailed, spoil == u"stall");
        QVERIFY(!item->errorString().isEmpty());
        // No item for the contents means that no deletion was derived from the missing listing.
        // The sibling's file is still found, and the record of "d/a" has to survive in the
        // journal.
        QCOMPARE(result.count(QStringLiteral("d/a")), 0);
        QCOMPARE(result.count(QStringLiteral("d/b")), 0);
        QCOMPARE(result.count(QStringLiteral("e/c")), 1);
        SyncJournalFileRecord record;
        QVERIFY(fixture.journal.getFileRecord(QByteArrayLiteral("d/a"), &record));
        QVERIFY(record.isValid());
    }

    // A folder replaced by a file between the listing of its parent and its own listing: the folder
    // is skipped, its contents are not read as gone, and it fails softly so that the folders above
    // keep their etags.
    void folderReplacedByAFile()
    {
        DiscoveryFixture fixture;
        QVERIFY(fixture.server.listening);
        fixture.addFile(QStringLiteral("d/a"), 1);
        fixture.addFile(QStringLiteral("e"), 1);
        fixture.recordSynced();
        // Changed on the server, so that the folder needs work of its own and is not finished from
        // the journal.
        fixture.server.tree.touch(QStringLiteral("d"));
        const QString localFolder = fixture.localPath(QStringLiteral("d"));

        // "e" is processed after the folder's job was created and before it starts.
        const DiscoveryResult result = fixture.discover([&localFolder](DiscoveryPhase &phase) {
            // The connection has no context object, so the function runs directly while the signal
            // is emitted. The folder is therefore replaced before the discovery takes its next
            // step.
            QObject::connect(&phase, &DiscoveryPhase::itemDiscovered, [&localFolder](const SyncFileItemPtr &item) {
                if (item->_file != u"e")
                    return;
                QDir(localFolder).removeRecursively();
                // Opening for writing creates a plain file at the folder's old path, and it exists
                // from then on under the same name.
                QFile file(localFolder);
                QVERIFY(file.open(QIODevice::WriteOnly));
            });
        });
        QVERIFY(result.finished);
        const SyncFileItemPtr item = result.item(QStringLiteral("d"));
        QCOMPARE(item->_instruction, TirvoEnums::TIRVO_INSTRUCTION_IGNORE);
        // The message names the full local path, not the path relative to the sync root.
        QCOMPARE(item->errorString(), QStringLiteral("Not a directory: %1").arg(localFolder));
        QCOMPARE(item->_status, SyncFileItem::SoftError);
        QCOMPARE(result.count(QStringLiteral("d/a")), 0);
    }

    // Local folders that cannot be listed are skipped (the sync root ends the discovery); more of
    // them than the limit of listings in flight still lets the discovery finish.
    void unreadableLocalFolders_data()
    {
        // An empty name stands for the sync root, as localPath() gives the root folder for it.
        QTest::addColumn<QStringList>("locked");
        QTest::newRow("one sub-folder") << QStringList {QStringLiteral("d0")};
        QTest::newRow("more sub-folders than the limit")
            << QStringList {QStringLiteral("d0"), QStringLiteral("d1"), QStringLiteral("d2"), QStringLiteral("d3")};
        QTest::newRow("the sync root") << QStringList {QString()};
    }
    void unreadableLocalFolders()
    {
        QFETCH(QStringList, locked);
        QTemporaryDir dir;
        // Root can read a folder whatever its mode is, so the test has to run as another user. The
        // check that follows makes sure of that before any permission is relied on.
        MERRIXDESK_RUN_UNPRIVILEGED(dir.path());
        QVERIFY2(::geteuid() != 0, "permissions do not bind root");

        DiscoveryFixture fixture;
        QVERIFY(fixture.server.listening);
        for (int i = 0; i < 4; ++i)
            fixture.addFile(QStringLiteral("d%1/file").arg(i), 1);
        fixture.recordSynced();
        // With every folder changed on the server, each one needs a server listing beside the
        // local one.
        for (int i = 0; i < 4; ++i)
            fixture.server.tree.touch(QStringLiteral("d%1").arg(i));
        // Four locked folders against a limit of 2: if a failed folder kept its place among the
        // listings in flight, two failures would be enough to leave the other folders waiting
        // forever.
        fixture.options._parallelNetworkJobs = 2;
        for (const QString &folder : locked)
            QVERIFY(setMode(fixture.localPath(folder), 0));

        const DiscoveryResult result = fixture.discover();
        // Unlocks before the checks, since a failing check returns at once and would leave folders
        // that cannot be cleaned up.
        for (const QString &folder : locked)
            QVERIFY(setMode(fixture.localPath(folder), 0755));
        // Without the root there is nothing to compare, and reading it as empty would look like a
        // deletion of everything. The discovery therefore ends with a generic error instead of a
        // network one.
        if (locked.first().isEmpty()) {
            QVERIFY(!result.finished);
            QCOMPARE(result.fatalErrorCategory, ErrorCategory::GenericError);
            QCOMPARE(result.fatalError, QStringLiteral("Directory not accessible on client, permission denied"));
            return;
        }
        QVERIFY(result.finished);
        for (int i = 0; i < 4; ++i) {
            const QString folder = QStringLiteral("d%1").arg(i);
            const bool isLocked = locked.contains(folder);
            // Locked folders carry the message and yield no contents; the others have an empty
            // error text and their file is found, so one failure does not spill over to its
            // siblings.
            QCOMPARE(result.item(folder)->errorString(),
                isLocked ? QStringLiteral("Directory not accessible on client, permission denied") : QString());
            QCOMPARE(result.count(folder + QStringLiteral("/file")), isLocked ? 0 : 1);
        }
    }

    // With no records to read, each entry would look new. The discovery has to stop before it
    // creates an item, even for the file the server offers.
    void unreadableJournal()
    {
        DiscoveryFixture fixture;
        QVERIFY(fixture.server.listening);
        fixture.server.tree.addFile(QStringLiteral("a"), 1);
        // A folder where the journal's file should be: the journal cannot be opened.
        QVERIFY(QDir().mkpath(fixture.journal.databaseFilePath()));

        const DiscoveryResult result = fixture.discover();
        QVERIFY(!result.finished);
        QCOMPARE(result.fatalErrorCount, 1);
        QCOMPARE(result.fatalError, QStringLiteral("Error while reading the database"));
        QCOMPARE(result.fatalErrorCategory, ErrorCategory::GenericError);
        QVERIFY(result.items.isEmpty());
    }

    // The journal stops answering once the root's entries are being processed: the discovery stops
    // rather than taking the folder below, whose records can no longer be read, for one the journal
    // knows nothing of.
    void journalUnreadableBelowTheRoot()
    {
        // "a" is a file of the root and is processed before the contents of "d", which makes its
        // item a usable moment to break the journal between the two levels.
        DiscoveryFixture fixture;
        QVERIFY(fixture.server.listening);
        fixture.addFile(QStringLiteral("a"), 1);
        fixture.addFile(QStringLiteral("d/f"), 1);
        fixture.recordSynced();

        bool dropped = false;
        const DiscoveryResult result = fixture.discover([&](DiscoveryPhase &phase) {
            QObject::connect(&phase, &DiscoveryPhase::itemDiscovered, [&](const SyncFileItemPtr &item) {
                // The flag keeps the table from being dropped twice; a second attempt would fail
                // and overwrite the result with false.
                if (item->_file == u"a" && !dropped)
                    dropped
                        = JournalTestAccess::run(JournalTestAccess::database(fixture.journal), "DROP TABLE metadata");
            });
        });
        // Confirms that the table was really dropped; otherwise the checks below would say nothing
        // about an unreadable journal.
        QVERIFY(dropped);
        QVERIFY(!result.finished);
        QCOMPARE(result.fatalErrorCount, 1);
        QCOMPARE(result.fatalError, QStringLiteral("Error while reading the database"));
        // Without the stop, "d/f" would have no readable record and would appear as a file new on
        // both sides.
        QCOMPARE(result.count(QStringLiteral("d/f")), 0);
    }

    // A local name that is not valid UTF-8 is set aside with an error; the folder's other names go on.
    void nameNotValidUtf8()
    {
        DiscoveryFixture fixture;
        QVERIFY(fixture.server.listening);
        fixture.addFile(QStringLiteral("d/good"), 1);
        fixture.recordSynced();
        // The byte 0xff cannot occur in UTF-8. The path is put together from bytes and opened with
        // fopen because a QString cannot carry that byte to the file system.
        const QByteArray badPath = QFile::encodeName(fixture.localPath(QStringLiteral("d/"))) + "bad\xff";
        FILE *bad = ::fopen(badPath.constData(), "w");
        QVERIFY(bad);
        ::fclose(bad);
        // Declared after the fixture, so it runs before the fixture is destroyed and its folder
        // can then be emptied.
        const auto removeBadFile = qScopeGuard([&badPath] { ::unlink(badPath.constData()); }); // Qt cannot name it

        const DiscoveryResult result = fixture.discover();
        QVERIFY(result.finished);
        // The undecodable byte appears as the replacement character U+FFFD. This is the name the
        // item shows, and it does not lead back to the file on disk.
        const SyncFileItemPtr item = result.item(QStringLiteral("d/bad\uFFFD"));
        QVERIFY(item);
        QCOMPARE(item->_instruction, TirvoEnums::TIRVO_INSTRUCTION_IGNORE);
        QCOMPARE(item->errorString(), QStringLiteral("Filename encoding is not valid"));
        QCOMPARE(result.item(QStringLiteral("d/good"))->_instruction, TirvoEnums::TIRVO_INSTRUCTION_NONE);
    }

    // Names are compared as they are spelled: the composed and the decomposed form of one text are
    // two names, on disk as in the journal, and neither stands in for the other.
    void unicodeForms()
    {
        DiscoveryFixture fixture;
        QVERIFY(fixture.server.listening);
        // Both are displayed alike: the first ends in the single character U+00E9, the second in
        // "e" followed by the combining accent U+0301.
        const QString composed = QStringLiteral("caf\u00e9");
        const QString decomposed = QStringLiteral("cafe\u0301");
        fixture.addFile(composed, 4);
        fixture.recordSynced();
        // Only the decomposed name is added, and only locally, with 8 bytes against 4, so the two
        // files differ in more than their spelling.
        QVERIFY(fixture.writeLocalFile(decomposed, 8));

        const DiscoveryResult result = fixture.discover();
        QVERIFY(result.finished);
        QCOMPARE(result.count(composed), 1);
        QCOMPARE(result.item(composed)->_instruction, TirvoEnums::TIRVO_INSTRUCTION_NONE);
        QCOMPARE(result.count(decomposed), 1);
        const SyncFileItemPtr local = result.item(decomposed);
        // The inode shows that the item belongs to the new file, and the empty etag shows that it
        // took nothing from the record or the server entry of the composed name.
        QCOMPARE(local->_inode, fixture.localInode(decomposed));
        QVERIFY(local->_etag.isEmpty());
    }

    // Excluded and invalid names are set aside with their reason; silently excluded ones get no item.
    void exclusions_data()
    {
        QTest::addColumn<QString>("name");
        // The column "setting" selects which rule the test switches on. The column "error" holds
        // the expected message or one of two marker words: "silent" for no item at all,
        // "processed" for an item without an error.
        QTest::addColumn<int>("sides");
        QTest::addColumn<QString>("setting");
        QTest::addColumn<QString>("error");
        QTest::addColumn<int>("status");
        const int noStatus = SyncFileItem::NoStatus;
        const int invalid = SyncFileItem::FileNameInvalid;
        const int forbidden = SyncFileItem::FileNameInvalidOnServer;
        const QString silent = QStringLiteral("silent");
        const QString processed = QStringLiteral("processed");
        QTest::newRow("ignore list") << QStringLiteral("x.tmp") << int(Local) << QStringLiteral("pattern")
                                     << QStringLiteral("File is listed on the ignore list.") << noStatus;
        QTest::newRow("silently removable")
            << QStringLiteral("x.rm") << int(Local) << QStringLiteral("pattern") << silent << noStatus;
        QTest::newRow("desktop.ini") << QStringLiteral("desktop.ini") << int(Local | Server) << QString() << silent
                                     << noStatus;
        QTest::newRow("hidden, hidden files ignored")
            << QStringLiteral(".hidden") << int(Local) << QStringLiteral("hidden")
            << QStringLiteral("File/Folder is ignored because it's hidden.") << noStatus;
        // Ignoring hidden files must not reach files that are already synced: with a journal
        // record the same name is processed, where the row before is set aside.
        QTest::newRow("hidden, already synced") << QStringLiteral(".hidden") << int(Local | Journal | Server)
                                                << QStringLiteral("hidden") << processed << noStatus;
        QTest::newRow("hidden, hidden files synced")
            << QStringLiteral(".hidden") << int(Local) << QString() << processed << noStatus;
        QTest::newRow("trailing space, names not restricted")
            << QStringLiteral("a ") << int(Local) << QString() << processed << noStatus;
        // Names must suit Windows here, yet a name the server already has is left as it is. The
        // row before passes for another reason, as the restriction is off.
        QTest::newRow("trailing space, already on the server")
            << QStringLiteral("a ") << int(Local | Server) << QStringLiteral("windows") << processed << noStatus;
        QTest::newRow("server's invalid name pattern")
            << QStringLiteral("a#b") << int(Local) << QStringLiteral("regex")
            << QStringLiteral("File name contains at least one invalid character") << invalid;
        QTest::newRow("server's invalid name pattern, known on the server")
            << QStringLiteral("a#b") << int(Local | Server) << QStringLiteral("regex") << processed << noStatus;
        // The pattern of this setting matches the colon as well, but the expected message names
        // the character, so the more specific reason wins over the general one of the row "a#b".
        QTest::newRow("invalid character") << QStringLiteral("a:b") << int(Local) << QStringLiteral("regex")
                                           << QStringLiteral("File names containing the character \":\" are not "
                                                             "supported on this file system.")
                                           << invalid;
        QTest::newRow("forbidden base name")
            << QStringLiteral("con.txt") << int(Local) << QStringLiteral("forbidden")
            << QStringLiteral("The filename is blacklisted on the server. Reason: the filename has a forbidden base "
                              "name (filename start).")
            << forbidden;
        // "con.exe" breaks the rule for base names and the one for extensions. Just one reason is
        // shown, the one for the extension.
        QTest::newRow("several forbidden rules: the last reason")
            << QStringLiteral("con.exe") << int(Local) << QStringLiteral("forbidden")
            << QStringLiteral("The filename is blacklisted on the server. Reason: the file has a forbidden "
                              "extension (.exe).")
            << forbidden;
        // The forbidden names restrict what is uploaded. The same name that is refused locally two
        // rows above is accepted when it comes from the server.
        QTest::newRow("forbidden name coming from the server")
            << QStringLiteral("con.txt") << int(Server) << QStringLiteral("forbidden") << processed << noStatus;
        QTest::newRow("blacklisted by the server")
            << QStringLiteral("thumbs.db") << int(Local) << QStringLiteral("blacklisted")
            << QStringLiteral("The filename is blacklisted on the server.") << forbidden;
        QTest::newRow("conflict copy")
            << QStringLiteral("a (conflicted copy 2024-01-02 030405).txt") << int(Local) << QStringLiteral("conflicts")
            << QStringLiteral("Conflict: Server version downloaded, local copy renamed and not uploaded.")
            << int(SyncFileItem::Conflict);
        QTest::newRow("case clash copy without a record")
            << QStringLiteral("a (case clash from 2024-01-02 030405).txt") << int(Local) << QStringLiteral("conflicts")
            << QStringLiteral("Case Clash Conflict: Server file downloaded and renamed to avoid clash.")
            << int(SyncFileItem::FileNameClash);
        // 255 characters can still be created on disk, so the file is really there, but the name
        // is refused for syncing.
        QTest::newRow("name too long") << QString(255, u'n') << int(Local) << QString()
                                       << QStringLiteral("Filename is too long.") << invalid;
    }
    // Creates the name on the requested sides, applies the one setting of the row and compares the
    // outcome. The rules that live in the fixture are set before the discovery, those of the phase
    // in the function passed to it.
    void exclusions()
    {
        QFETCH(QString, name);
        QFETCH(int, sides);
        QFETCH(QString, setting);
        QFETCH(QString, error);
        QFETCH(int, status);
        const Sides on(sides);

        DiscoveryFixture fixture;
        QVERIFY(fixture.server.listening);
        if (on.testFlag(Server))
            fixture.server.tree.addFile(name, 1);
        if (on.testFlag(Local))
            QVERIFY(fixture.writeLocalFile(name, 1));
        // Comes after both sides were written, because recordSynced() records the state it finds.
        if (on.testFlag(Journal))
            fixture.recordSynced();
        if (setting == u"pattern") {
            fixture.excludedFiles.addManualExclude(QStringLiteral("*.tmp"));
            // The leading bracket is not part of the name to match: it marks the pattern as
            // removable, and "x.rm" then gets no item, while "x.tmp" gets one with a reason.
            fixture.excludedFiles.addManualExclude(QStringLiteral("]*.rm"));
            fixture.excludedFiles.reloadExcludeFiles();
        } else if (setting == u"conflicts") {
            fixture.excludedFiles.setExcludeConflictFiles(true);
        } else if (setting == u"forbidden") {
            // The rules arrive the way a server announces them, as lists inside the "files"
            // section of its capabilities.
            fixture.server.account->setCapabilities({{QStringLiteral("files"),
                QVariantMap {{QStringLiteral("forbidden_filename_basenames"), QStringList {QStringLiteral("con")}},
                    {QStringLiteral("forbidden_filename_extensions"), QStringList {QStringLiteral("exe")}}}}});
        }

        const DiscoveryResult result = fixture.discover([&setting](DiscoveryPhase &phase) {
            phase._ignoreHiddenFiles = setting == u"hidden";
            phase._enforceWindowsFileNameCompatibility = setting == u"windows";
            if (setting == u"regex")
                phase._invalidFileNameRegex = QRegularExpression(QStringLiteral("[#:]"));
            if (setting == u"blacklisted")
                phase._serverBlacklistedFiles = {QStringLiteral("thumbs.db")};
        });
        QVERIFY(result.finished);
        // A silently excluded name must still be reported through its own list, so it does not
        // simply vanish from the result.
        if (error == u"silent") {
            QCOMPARE(result.count(name), 0);
            QVERIFY(result.silentlyExcluded.contains(name));
            return;
        }
        QCOMPARE(result.count(name), 1);
        const SyncFileItemPtr item = result.item(name);
        // These rows check that the name was not set aside; which instruction it gets is the
        // subject of other tests.
        if (error == u"processed") {
            QVERIFY(item->errorString().isEmpty());
            return;
        }
        QCOMPARE(item->_instruction, TirvoEnums::TIRVO_INSTRUCTION_IGNORE);
        QCOMPARE(item->errorString(), error);
        QCOMPARE(int(item->_status), status);
    }

    // The link points to a regular file beside it, so following it would give a file that can be
    // synced. It has to be set aside as a link instead.
    void symbolicLink()
    {
        DiscoveryFixture fixture;
        QVERIFY(fixture.server.listening);
        QVERIFY(fixture.writeLocalFile(QStringLiteral("target"), 1));
        QVERIFY(QFile::link(QStringLiteral("target"), fixture.localPath(QStringLiteral("link"))));
        const DiscoveryResult result = fixture.discover();
        QVERIFY(result.finished);
        const SyncFileItemPtr item = result.item(QStringLiteral("link"));
        QCOMPARE(item->_instruction, TirvoEnums::TIRVO_INSTRUCTION_IGNORE);
        QCOMPARE(item->errorString(), QStringLiteral("Symbolic links are not supported in syncing."));
        QCOMPARE(item->_status, SyncFileItem::NoStatus);
    }

    // Where names must suit Windows, trailing spaces are dropped from local names, but an existing
    // file of the new name is never replaced.
    void trailingSpaces_data()
    {
        QTest::addColumn<bool>("targetExists");
        QTest::newRow("renamed") << false;
        QTest::newRow("the new name is taken") << true;
    }
    // The sizes tell the files apart afterwards: 3 bytes for the one with the spaces, 5 for the
    // one that already has the plain name.
    void trailingSpaces()
    {
        QFETCH(bool, targetExists);
        DiscoveryFixture fixture;
        QVERIFY(fixture.server.listening);
        QVERIFY(fixture.writeLocalFile(QStringLiteral("name  "), 3));
        if (targetExists)
            QVERIFY(fixture.writeLocalFile(QStringLiteral("name"), 5));

        const DiscoveryResult result
            = fixture.discover([](DiscoveryPhase &phase) { phase._enforceWindowsFileNameCompatibility = true; });
        QVERIFY(result.finished);
        // Even after a successful rename the item is reported under the old name and ignored in
        // this run.
        const SyncFileItemPtr item = result.item(QStringLiteral("name  "));
        QCOMPARE(item->_instruction, TirvoEnums::TIRVO_INSTRUCTION_IGNORE);
        QCOMPARE(item->_status, SyncFileItem::FileNameInvalid);
        QFileInfo renamed(fixture.localPath(QStringLiteral("name")));
        if (targetExists) {
            QCOMPARE(item->errorString(),
                QStringLiteral("Filename contains trailing spaces. Cannot be renamed or uploaded."));
            QVERIFY(QFileInfo::exists(fixture.localPath(QStringLiteral("name  "))));
            // Still 5 bytes, so the existing file was not overwritten by the 3 bytes of the other
            // one.
            QCOMPARE(renamed.size(), 5);
        } else {
            QCOMPARE(item->errorString(), QStringLiteral("Filename contains trailing spaces."));
            QVERIFY(!QFileInfo::exists(fixture.localPath(QStringLiteral("name  "))));
            // 3 bytes at the new name, and nothing left at the old one: the file was moved with
            // its contents.
            QCOMPARE(renamed.size(), 3);
        }
    }

    // A case-clash copy whose original is gone from the server is removed; while two server names
    // still differ only in case, it stays. It is removed only as it was made.
    void caseClashCopies_data()
    {
        // sizeNow is the size of the copy on disk. The record says 1 byte, so a size of 2 stands
        // for a copy edited since it was made.
        QTest::addColumn<QStringList>("serverNames");
        QTest::addColumn<qint64>("sizeNow");
        QTest::addColumn<bool>("removed");
        QTest::newRow("original gone") << QStringList {QStringLiteral("other")} << qint64(1) << true;
        QTest::newRow("no clash any more") << QStringList {QStringLiteral("Doc.txt")} << qint64(1) << true;
        QTest::newRow("still clashing") << QStringList {QStringLiteral("Doc.txt"), QStringLiteral("doc.txt")}
                                        << qint64(1) << false;
        QTest::newRow("original gone, copy changed since made")
            << QStringList {QStringLiteral("other")} << qint64(2) << false;
        QTest::newRow("no clash any more, copy changed since made")
            << QStringList {QStringLiteral("Doc.txt")} << qint64(2) << false;
    }
    // Only two things together allow the removal: the clash is over, and the copy still matches
    // what was recorded when it was made. An edited copy may hold the user's work and stays.
    void caseClashCopies()
    {
        QFETCH(QStringList, serverNames);
        QFETCH(qint64, sizeNow);
        QFETCH(bool, removed);
        DiscoveryFixture fixture;
        QVERIFY(fixture.server.listening);
        for (const QString &name : serverNames)
            fixture.server.tree.addFile(name, 1);
        const QString copy = QStringLiteral("Doc (case clash from 2024-01-02 030405).txt");
        QVERIFY(fixture.writeLocalFile(copy, sizeNow));
        // Ties the copy to the original name "Doc.txt", which is how the discovery can tell
        // whether the clash still exists on the server.
        ConflictRecord record {copy.toUtf8(), "id", 0, "etag", "Doc.txt"};
        // The copy as it was made: one byte "x".
        record._copySize = 1;
        // Size, modification time and checksum together describe the untouched copy. In the rows
        // with 2 bytes the file no longer fits this description.
        record._copyModtime = DiscoveryFixture::defaultModificationTime;
        record._copyChecksum = "SHA256:" + calcSha256("x");
        QVERIFY(fixture.journal.setCaseConflictRecord(record));
        fixture.excludedFiles.setExcludeConflictFiles(true);

        const DiscoveryResult result = fixture.discover();
        QVERIFY(result.finished);
        const SyncFileItemPtr item = result.item(copy);
        if (removed) {
            QCOMPARE(item->_instruction, TirvoEnums::TIRVO_INSTRUCTION_REMOVE);
            QCOMPARE(item->_direction, SyncFileItem::Down);
            // The item carries the size and time the copy had, so a later step can compare them
            // with the file before deleting it.
            QCOMPARE(item->_previousSize, qint64(1));
            QCOMPARE(item->_previousModtime, DiscoveryFixture::defaultModificationTime);
        } else {
            QCOMPARE(item->_instruction, TirvoEnums::TIRVO_INSTRUCTION_IGNORE);
            // A copy that stays has one of two reasons: while "doc.txt" is still on the server the
            // status is the name clash, otherwise the copy was changed and is merely ignored.
            const bool clashGone = !serverNames.contains(QStringLiteral("doc.txt"));
            QCOMPARE(item->_status, clashGone ? SyncFileItem::FileIgnored : SyncFileItem::FileNameClash);
        }
    }

    // An entry that exists locally but cannot be examined is set aside: its journal record must not
    // read as a local deletion.
    void entryThatCannotBeExamined()
    {
        // Uses an unprivileged user for the same reason as the test with locked folders: root
        // would be able to examine the file in spite of the mode.
        QTemporaryDir dir;
        MERRIXDESK_RUN_UNPRIVILEGED(dir.path());
        QVERIFY2(::geteuid() != 0, "permissions do not bind root");
        DiscoveryFixture fixture;
        QVERIFY(fixture.server.listening);
        fixture.addFile(QStringLiteral("d/inside"), 1);
        fixture.recordSynced();
        fixture.server.tree.touch(QStringLiteral("d"));
        // Mode 0644 lacks the execute permission: the names in the folder can be read, but looking
        // up one of them fails. The name "inside" is therefore known without its size, time or
        // type.
        QVERIFY(setMode(fixture.localPath(QStringLiteral("d")), 0644)); // listed, not entered

        const DiscoveryResult result = fixture.discover();
        QVERIFY(setMode(fixture.localPath(QStringLiteral("d")), 0755));
        QVERIFY(result.finished);
        const SyncFileItemPtr item = result.item(QStringLiteral("d/inside"));
        // With a journal record and no local data the merge would otherwise give a removal on the
        // server, as for a file deleted locally.
        QCOMPARE(item->_instruction, TirvoEnums::TIRVO_INSTRUCTION_IGNORE);
        QCOMPARE(item->errorString(), QStringLiteral("Stat failed."));
    }

    // Folders kept out of sync: an unchanged local copy is removed, a changed one is kept and
    // ignored (also one rewritten with its size and time kept); the server side of such a folder
    // is not listed, and excluded names in it are silent.
    void selectiveSync()
    {
        // Everything under "out" starts in sync. The steps below then give each file a different
        // history, and "in/file" stays untouched as a control.
        DiscoveryFixture fixture;
        QVERIFY(fixture.server.listening);
        fixture.addFile(QStringLiteral("out/unchanged"), 1);
        fixture.addFile(QStringLiteral("out/changed"), 1);
        fixture.addFile(QStringLiteral("out/rewritten"), 1);
        fixture.addFile(QStringLiteral("out/sub/deep"), 1);
        fixture.addFile(QStringLiteral("in/file"), 1);
        fixture.recordSynced();
        QVERIFY(fixture.writeLocalFile(QStringLiteral("out/changed"), 2));
        {
            QFile rewritten(fixture.localPath(QStringLiteral("out/rewritten")));
            // The same length as the recorded file but other contents. Once the time is set back,
            // size and time both match the journal, and only the contents give the change away.
            QVERIFY(rewritten.open(QIODevice::WriteOnly) && rewritten.write("y") == 1);
            // Closed before the time is set, because writing out buffered data later would change
            // the modification time again.
            rewritten.close();
            QVERIFY(fixture.setLocalModificationTime(
                QStringLiteral("out/rewritten"), DiscoveryFixture::defaultModificationTime));
        }
        QVERIFY(fixture.writeLocalFile(QStringLiteral("out/new"), 1));
        QVERIFY(fixture.writeLocalFile(QStringLiteral("out/x.tmp"), 1));
        fixture.excludedFiles.addManualExclude(QStringLiteral("*.tmp"));
        fixture.excludedFiles.reloadExcludeFiles();
        // Changed on the server, so it would be listed if it were not kept out of sync; the
        // missing request checked below is therefore significant.
        fixture.server.tree.touch(QStringLiteral("out/sub"));

        const DiscoveryResult result = fixture.discover(
            [](DiscoveryPhase &phase) { phase.setSelectiveSyncBlackList({QStringLiteral("out/")}); });
        QVERIFY(result.finished);
        for (const QString &path :
            {QStringLiteral("out/unchanged"), QStringLiteral("out/sub/deep"), QStringLiteral("out/sub")}) {
            const SyncFileItemPtr item = result.item(path);
            QVERIFY2(item, qPrintable(path));
            QCOMPARE(item->_instruction, TirvoEnums::TIRVO_INSTRUCTION_REMOVE);
            // The direction is down because the deletion is applied to the local copy; the files
            // on the server are not touched.
            QCOMPARE(item->_direction, SyncFileItem::Down);
            QVERIFY(item->_isSelectiveSync);
        }
        for (const QString &path :
            {QStringLiteral("out/changed"), QStringLiteral("out/rewritten"), QStringLiteral("out/new")}) {
            const SyncFileItemPtr item = result.item(path);
            QVERIFY2(item, qPrintable(path));
            // These three hold data the server does not have, so removing them would lose it. They
            // are reported with the reason instead.
            QCOMPARE(item->_instruction, TirvoEnums::TIRVO_INSTRUCTION_IGNORE);
            QCOMPARE(item->_status, SyncFileItem::FileIgnored);
            QCOMPARE(item->errorString(), QStringLiteral("Ignored because of the \"choose what to sync\" blacklist"));
        }
        // A folder that still holds ignored files is not removed.
        QCOMPARE(result.item(QStringLiteral("out"))->_instruction, TirvoEnums::TIRVO_INSTRUCTION_NONE);
        // The same pattern would give an item with a message in a synced folder. In here the name
        // shows up only in the list of silent exclusions.
        QCOMPARE(result.count(QStringLiteral("out/x.tmp")), 0);
        QVERIFY(result.silentlyExcluded.contains(QStringLiteral("out/x.tmp")));
        QCOMPARE(propfindsOf(fixture.server, QStringLiteral("out")), 0);
        QCOMPARE(propfindsOf(fixture.server, QStringLiteral("out/sub")), 0);
        QCOMPARE(result.item(QStringLiteral("in/file"))->_instruction, TirvoEnums::TIRVO_INSTRUCTION_NONE);
    }

    // An encrypted folder cannot be read while end-to-end encryption is not set up here: it is kept
    // out of sync, and remembered so, once.
    void encryptedFolderWithoutKeys()
    {
        DiscoveryFixture fixture;
        QVERIFY(fixture.server.listening);
        fixture.server.tree.addFile(QStringLiteral("enc/0a1b2c3d"), 40);
        fixture.server.tree.setEncrypted(QStringLiteral("enc"), true);

        // The second run meets the list the first one saved. A single entry in both lists
        // afterwards shows that the folder is not added again.
        for (int run = 0; run < 2; ++run) {
            const DiscoveryResult result = fixture.discover();
            QVERIFY(result.finished);
            QCOMPARE(result.count(QStringLiteral("enc/0a1b2c3d")), 0);
            // The folder is recognised as encrypted from the listing of its parent, so no request
            // for its contents is needed.
            QCOMPARE(propfindsOf(fixture.server, QStringLiteral("enc")), 0);
        }
        bool ok = false;
        QCOMPARE(fixture.journal.getSelectiveSyncList(SyncJournalDb::SelectiveSyncBlackList, &ok),
            QStringList {QStringLiteral("enc/")});
        QVERIFY(ok);
        // The folder is entered in a second list too, which marks it as one that was put on the
        // blacklist for its encryption and can be taken off again.
        QCOMPARE(
            fixture.journal.getSelectiveSyncList(SyncJournalDb::SelectiveSyncE2EeFoldersToRemoveFromBlackList, &ok),
            QStringList {QStringLiteral("enc/")});
    }

    // Placeholders of the suffix mode stand for the plain name; a placeholder beside a real file of
    // the plain name keeps its own entry.
    void placeholders()
    {
        DiscoveryFixture fixture;
        QVERIFY(fixture.server.listening);
        // Has to be set before the discovery, since the suffix has a meaning only in this mode;
        // otherwise these files would be ordinary new ones.
        fixture.options._vfs = QSharedPointer<SuffixModeVfs>::create();
        const QString suffix = SuffixModeVfs::suffix;
        QVERIFY(fixture.writeLocalFile(QStringLiteral("alone.txt") + suffix, 1));
        QVERIFY(fixture.writeLocalFile(QStringLiteral("both.txt") + suffix, 1));
        QVERIFY(fixture.writeLocalFile(QStringLiteral("both.txt"), 7));

        const DiscoveryResult result = fixture.discover();
        QVERIFY(result.finished);
        // A placeholder without journal record is kept and set aside; its item names the file on
        // disk, with the suffix.
        QCOMPARE(result.count(QStringLiteral("alone.txt")), 0);
        QCOMPARE(result.decision(QStringLiteral("alone.txt") + suffix), QStringLiteral("IGNORE Up"));
        // The real file is uploaded under the plain name, and the placeholder does not merge with
        // it: each of the two gets an item of its own.
        QCOMPARE(result.decision(QStringLiteral("both.txt")), QStringLiteral("NEW Up"));
        QCOMPARE(result.decision(QStringLiteral("both.txt") + suffix), QStringLiteral("IGNORE Up"));
    }

    // A single-item discovery looks only at the listed files of the first folder it processes.
    void exclusiveFiles()
    {
        DiscoveryFixture fixture;
        QVERIFY(fixture.server.listening);
        fixture.addFile(QStringLiteral("a"), 1);
        fixture.addFile(QStringLiteral("b"), 1);
        fixture.addFile(QStringLiteral("d/c"), 1);
        fixture.recordSynced();
        const DiscoveryResult result = fixture.discover([](DiscoveryPhase &phase) {
            // "d" is listed and therefore entered, and "d/c" is found although "c" is not in the
            // list: the restriction is lifted after the first folder. "b" lies in that first
            // folder and is left out.
            phase._exclusiveFiles = {QStringLiteral("a"), QStringLiteral("d")};
        });
        QVERIFY(result.finished);
        QCOMPARE(result.count(QStringLiteral("a")), 1);
        QCOMPARE(result.count(QStringLiteral("b")), 0);
        QCOMPARE(result.count(QStringLiteral("d/c")), 1);
    }

    // What the listing of the root delivers besides its entries: the etag, the quota and the data
    // fingerprint.
    void rootFacts()
    {
        DiscoveryFixture fixture;
        QVERIFY(fixture.server.listening);
        fixture.server.tree.addFile(QStringLiteral("a"), 100);
        // An empty path addresses the root. With a limit of 1000 and one file of 100 bytes the
        // expected values are 100 used and 900 available.
        fixture.server.tree.setQuotaLimit(QString(), 1000);
        fixture.server.tree.setDataFingerprint("print");
        const DiscoveryResult result = fixture.discover();
        QVERIFY(result.finished);
        QCOMPARE(result.rootEtag, fixture.server.tree.root().etag);
        QCOMPARE(result.rootQuota.bytesUsed, 100);
        QCOMPARE(result.rootQuota.bytesAvailable, 900);
        QCOMPARE(result.dataFingerprint, QByteArray("print"));
    }
};

// No graphical application is needed; a QCoreApplication supplies the event loop that the network
// requests run on.
QTEST_GUILESS_MAIN(TestDiscovery)
#include "testdiscovery.moc"
