// Renames found by a discovery over real files, a real journal and the server model: a local move
// by the inode of a synced file, a server move by its file id, each confirmed against the other
// side before it is trusted, moves the permissions refuse, folders moved with their contents, and
// the limit on the confirmation requests in flight.
#include "checksums.h"
#include "childtestrun.h"
#include "computechecksum.h"
#include "discoverytesthelpers.h"

#include <QTest>
#include <unistd.h>

using namespace Qiv;
using namespace Qiv::Testing;
using namespace TestHelpers;

namespace {

/// The depth-0 requests that asked the server for the ETag of one path.
qsizetype confirmationsOf(const DavServer &server, const QString &path)
{
    return server.server.requests("PROPFIND", DavServer::davPath(path)).size();
}

/// The rename item whose target is the path.
SyncFileItemPtr renameTo(const DiscoveryResult &result, const QString &target)
{
    for (const auto &item : result.items) {
        if (item->_instruction == TirvoEnums::TIRVO_INSTRUCTION_RENAME && item->renameTarget() == target)
            return item;
    }
    return {};
}

QStringList sorted(QStringList list)
{
    list.sort();
    return list;
}

/// The moves that both sides share, in both orders of analysis: the old place analysed first
/// cancels the removal at once, the new place analysed first needs one confirmation. `direction`
/// ("Up" or "Down") is the side the rename goes to.
void addMoveRows(const QString &direction)
{
    QTest::addColumn<QString>("from");
    QTest::addColumn<QString>("to");
    QTest::addColumn<QStringList>("decisions");
    QTest::addColumn<int>("confirmations");
    const auto decision = [&direction](const char *text) -> QString { return QString::fromLatin1(text) + direction; };
    QTest::newRow("new name, old one analysed first")
        << QStringLiteral("a.txt") << QStringLiteral("b.txt")
        << QStringList {decision("a.txt NONE "), decision("a.txt > b.txt RENAME ")} << 0;
    QTest::newRow("new name, new one analysed first")
        << QStringLiteral("b.txt") << QStringLiteral("a.txt")
        << QStringList {decision("b.txt NONE "), decision("b.txt > a.txt RENAME ")} << 1;
    QTest::newRow("other folder, old one analysed first")
        << QStringLiteral("a/f") << QStringLiteral("b/f")
        << QStringList {decision("a/f NONE "), decision("a/f > b/f RENAME ")} << 0;
    QTest::newRow("other folder, new one analysed first")
        << QStringLiteral("b/f") << QStringLiteral("a/f") << QStringList {decision("b/f > a/f RENAME ")} << 1;
}

} // namespace

class TestDiscoveryRenames : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // A synced file given a new name or moved locally is renamed on the server, not uploaded again
    // and deleted. When its old place was analysed first, its removal is cancelled at once;
    // otherwise the server confirms that the old place is unchanged.
    void localMove_data() { addMoveRows(QStringLiteral("Up")); }
    void localMove()
    {
        QFETCH(QString, from);
        QFETCH(QString, to);
        QFETCH(QStringList, decisions);
        QFETCH(int, confirmations);

        DiscoveryFixture fixture;
        QVERIFY(fixture.server.listening);
        fixture.addFolder(QStringLiteral("a"));
        fixture.addFolder(QStringLiteral("b"));
        fixture.addFile(from, 10);
        fixture.recordSynced();
        QVERIFY(QFile::rename(fixture.localPath(from), fixture.localPath(to)));
        // One folder after the other.
        fixture.options._parallelNetworkJobs = 1;

        const DiscoveryResult result = fixture.discover();
        QVERIFY(result.finished);
        QStringList produced = result.decisions();
        produced.removeIf([](const QString &decision) { return decision.endsWith(u"NONE None"); });
        QCOMPARE(sorted(produced), sorted(decisions));
        QCOMPARE(confirmationsOf(fixture.server, from), confirmations);
        const SyncFileItemPtr rename = renameTo(result, to);
        QVERIFY(rename);
        QCOMPARE(rename->_file, from);
        QCOMPARE(rename->_fileId, fixture.syncedRecord(from)._fileId);
        QCOMPARE(rename->_etag, fixture.server.tree.item(from).etag);
    }

    // A move is only trusted when the server confirms the old place with the ETag of the journal:
    // any failure of that request, or another ETag, makes the file a new upload, and its old place
    // is analysed on its own.
    void localMoveNotConfirmed_data()
    {
        QTest::addColumn<QString>("spoil");
        QTest::addColumn<QStringList>("decisions");
        const QStringList uploadAndRemove {QStringLiteral("a.txt NEW Up"), QStringLiteral("b.txt REMOVE Up")};
        QTest::newRow("server error") << QStringLiteral("500") << uploadAndRemove;
        QTest::newRow("not found") << QStringLiteral("404") << uploadAndRemove;
        QTest::newRow("dropped connection") << QStringLiteral("drop") << uploadAndRemove;
        QTest::newRow("changed on the server") << QStringLiteral(
            "touch") << QStringList {QStringLiteral("a.txt NEW Up"), QStringLiteral("b.txt NEW Down")};
    }
    void localMoveNotConfirmed()
    {
        QFETCH(QString, spoil);
        QFETCH(QStringList, decisions);

        DiscoveryFixture fixture;
        QVERIFY(fixture.server.listening);
        fixture.addFile(QStringLiteral("b.txt"), 10);
        fixture.recordSynced();
        QVERIFY(QFile::rename(fixture.localPath(QStringLiteral("b.txt")), fixture.localPath(QStringLiteral("a.txt"))));
        const QString path = DavServer::davPath(QStringLiteral("b.txt"));
        if (spoil == u"touch")
            fixture.server.tree.touch(QStringLiteral("b.txt"));
        else if (spoil == u"drop")
            fixture.server.model.addFault("PROPFIND", path, Fault::dropConnection(), -1);
        else
            fixture.server.model.addFault("PROPFIND", path, Fault::status(spoil.toInt()), -1);

        const DiscoveryResult result = fixture.discover();
        QVERIFY(result.finished);
        QCOMPARE(sorted(result.decisions()), sorted(decisions));
    }

    // A file whose content changed as it was moved is no move, even with the same size and time:
    // the content is compared with the journal's checksum.
    void localMoveWithOtherContent_data()
    {
        QTest::addColumn<bool>("contentChanged");
        QTest::addColumn<QStringList>("decisions");
        QTest::newRow("same content") << false
                                      << QStringList {QStringLiteral("a.txt NONE Up"),
                                             QStringLiteral("a.txt > b.txt RENAME Up")};
        QTest::newRow("other content") << true
                                       << QStringList {
                                              QStringLiteral("a.txt REMOVE Up"), QStringLiteral("b.txt NEW Up")};
    }
    void localMoveWithOtherContent()
    {
        QFETCH(bool, contentChanged);
        QFETCH(QStringList, decisions);

        DiscoveryFixture fixture;
        QVERIFY(fixture.server.listening);
        const QString from = QStringLiteral("a.txt");
        const QString to = QStringLiteral("b.txt");
        fixture.addFile(from, 10);
        fixture.recordSynced();
        SyncJournalFileRecord record = fixture.syncedRecord(from);
        record._checksumHeader = makeChecksumHeader(
            QByteArrayLiteral("SHA1"), ComputeChecksum::computeNowOnFile(fixture.localPath(from), "SHA1"));
        QVERIFY(fixture.journal.setFileRecord(record));
        QVERIFY(QFile::rename(fixture.localPath(from), fixture.localPath(to)));
        if (contentChanged) {
            QFile file(fixture.localPath(to));
            QVERIFY(file.open(QIODevice::ReadWrite));
            QCOMPARE(file.write("y"), 1);
            file.close();
            QVERIFY(fixture.setLocalModificationTime(to, record._modtime));
        }

        const DiscoveryResult result = fixture.discover();
        QVERIFY(result.finished);
        QCOMPARE(sorted(result.decisions()), sorted(decisions));
    }

    // A folder renamed locally is one rename; its contents follow it without uploads, and its
    // server side is taken from the journal.
    void localFolderRename()
    {
        DiscoveryFixture fixture;
        QVERIFY(fixture.server.listening);
        fixture.addFile(QStringLiteral("a/x"), 1);
        fixture.addFile(QStringLiteral("a/y"), 1);
        fixture.addFile(QStringLiteral("a/sub/z"), 1);
        fixture.recordSynced();
        QVERIFY(QDir(fixture.localRoot).rename(QStringLiteral("a"), QStringLiteral("c")));

        const DiscoveryResult result = fixture.discover();
        QVERIFY(result.finished);
        QCOMPARE(sorted(result.decisions()),
            (QStringList {QStringLiteral("a > c RENAME Up"), QStringLiteral("a/sub > c/sub RENAME Up"),
                QStringLiteral("a/sub/z > c/sub/z RENAME Up"), QStringLiteral("a/x > c/x RENAME Up"),
                QStringLiteral("a/y > c/y RENAME Up")}));
        QCOMPARE(fixture.server.server.requests().size(), 1);
    }

    // A synced file the server moved is moved locally, not downloaded again and deleted. When its
    // old place was analysed first (the server no longer listed it there), its removal is cancelled
    // at once; otherwise only a "not found" for the old place confirms the move.
    void serverMove_data() { addMoveRows(QStringLiteral("Down")); }
    void serverMove()
    {
        QFETCH(QString, from);
        QFETCH(QString, to);
        QFETCH(QStringList, decisions);
        QFETCH(int, confirmations);

        DiscoveryFixture fixture;
        QVERIFY(fixture.server.listening);
        fixture.addFolder(QStringLiteral("a"));
        fixture.addFolder(QStringLiteral("b"));
        fixture.addFile(from, 10);
        fixture.recordSynced();
        QString error;
        QVERIFY2(fixture.server.tree.move(from, to, &error), qPrintable(error));
        fixture.options._parallelNetworkJobs = 1;

        const DiscoveryResult result = fixture.discover();
        QVERIFY(result.finished);
        // The folders themselves.
        QStringList produced = result.decisions();
        produced.removeIf(
            [](const QString &decision) { return decision.startsWith(u"a ") || decision.startsWith(u"b "); });
        QCOMPARE(sorted(produced), sorted(decisions));
        QCOMPARE(confirmationsOf(fixture.server, from), confirmations);
        const SyncFileItemPtr rename = renameTo(result, to);
        QVERIFY(rename);
        QCOMPARE(rename->_originalFile, from);
        QCOMPARE(rename->_file, from);
    }

    // Anything but a clear "not found" for the old place means that the server did not move the
    // file: it is downloaded as new, and the old place goes as the server no longer lists it.
    void serverMoveNotConfirmed_data()
    {
        QTest::addColumn<QString>("spoil");
        QTest::newRow("server error") << QStringLiteral("500");
        QTest::newRow("forbidden") << QStringLiteral("403");
        QTest::newRow("dropped connection") << QStringLiteral("drop");
        QTest::newRow("still there") << QStringLiteral("200");
    }
    void serverMoveNotConfirmed()
    {
        QFETCH(QString, spoil);
        DiscoveryFixture fixture;
        QVERIFY(fixture.server.listening);
        fixture.addFile(QStringLiteral("b.txt"), 10);
        fixture.recordSynced();
        QString error;
        QVERIFY2(fixture.server.tree.move(QStringLiteral("b.txt"), QStringLiteral("a.txt"), &error), qPrintable(error));
        const QString path = DavServer::davPath(QStringLiteral("b.txt"));
        if (spoil == u"drop") {
            fixture.server.model.addFault("PROPFIND", path, Fault::dropConnection(), -1);
        } else if (spoil == u"200") {
            const QByteArray body = "<?xml version=\"1.0\"?><d:multistatus xmlns:d=\"DAV:\"><d:response><d:href>"
                + path.toUtf8()
                + "</d:href><d:propstat><d:prop><d:getetag>\"other\"</d:getetag></d:prop>"
                  "<d:status>HTTP/1.1 200 OK</d:status></d:propstat></d:response></d:multistatus>";
            fixture.server.model.addFault(
                "PROPFIND", path, Fault::reply(ServerResponse(207, body, "application/xml; charset=utf-8")), -1);
        } else {
            fixture.server.model.addFault("PROPFIND", path, Fault::status(spoil.toInt()), -1);
        }

        const DiscoveryResult result = fixture.discover();
        QVERIFY(result.finished);
        QCOMPARE(sorted(result.decisions()),
            (QStringList {QStringLiteral("a.txt NEW Down"), QStringLiteral("b.txt REMOVE Down")}));
        // A dropped connection is tried again.
        QVERIFY(confirmationsOf(fixture.server, QStringLiteral("b.txt")) >= 1);
    }

    // A file changed locally after the server moved it is no move: the old file stays for the
    // upload, the new one is downloaded.
    void serverMoveOfLocallyChangedFile()
    {
        DiscoveryFixture fixture;
        QVERIFY(fixture.server.listening);
        fixture.addFile(QStringLiteral("b.txt"), 10);
        fixture.recordSynced();
        QString error;
        QVERIFY2(fixture.server.tree.move(QStringLiteral("b.txt"), QStringLiteral("a.txt"), &error), qPrintable(error));
        QVERIFY(fixture.writeLocalFile(QStringLiteral("b.txt"), 12, DiscoveryFixture::defaultModificationTime + 5));

        const DiscoveryResult result = fixture.discover();
        QVERIFY(result.finished);
        QCOMPARE(sorted(result.decisions()),
            (QStringList {QStringLiteral("a.txt NEW Down"), QStringLiteral("b.txt NEW Up")}));
        QCOMPARE(confirmationsOf(fixture.server, QStringLiteral("b.txt")), 0);
    }

    // A folder the server moved is moved locally with its contents.
    void serverFolderMove()
    {
        DiscoveryFixture fixture;
        QVERIFY(fixture.server.listening);
        fixture.addFile(QStringLiteral("a/x"), 1);
        fixture.addFile(QStringLiteral("a/sub/z"), 1);
        fixture.recordSynced();
        QString error;
        QVERIFY2(fixture.server.tree.move(QStringLiteral("a"), QStringLiteral("c"), &error), qPrintable(error));

        const DiscoveryResult result = fixture.discover();
        QVERIFY(result.finished);
        QStringList produced = result.decisions();
        produced.removeIf([](const QString &decision) { return decision.startsWith(u"a NONE"); });
        QCOMPARE(sorted(produced),
            (QStringList {QStringLiteral("a > c RENAME Down"), QStringLiteral("a/sub > c/sub RENAME Down"),
                QStringLiteral("a/sub/z > c/sub/z RENAME Down"), QStringLiteral("a/x > c/x RENAME Down")}));
    }

    // A move into a folder where nothing may be added is refused: the file is set aside there, and
    // its old place is restored instead of being deleted on the server.
    void moveIntoReadOnlyFolder_data()
    {
        QTest::addColumn<QString>("from");
        QTest::addColumn<QStringList>("decisions");
        QTest::addColumn<bool>("recordDropped");
        // "a" is analysed before "ro", "src" after it.
        QTest::newRow("old place analysed first")
            << QStringLiteral("a/f") << QStringList {QStringLiteral("a/f NONE Up"), QStringLiteral("ro/f IGNORE Up")}
            << true;
        QTest::newRow("old place analysed later")
            << QStringLiteral("src/f")
            << QStringList {QStringLiteral("ro/f IGNORE Up"), QStringLiteral("src/f NEW Down")} << false;
    }
    void moveIntoReadOnlyFolder()
    {
        QFETCH(QString, from);
        QFETCH(QStringList, decisions);
        QFETCH(bool, recordDropped);

        DiscoveryFixture fixture;
        QVERIFY(fixture.server.listening);
        fixture.addFolder(QStringLiteral("ro"));
        fixture.addFile(from, 10);
        fixture.server.tree.setPermissions(QStringLiteral("ro"), "RGDNV");
        fixture.recordSynced();
        QVERIFY(QFile::rename(fixture.localPath(from), fixture.localPath(QStringLiteral("ro/f"))));
        fixture.options._parallelNetworkJobs = 1;

        const DiscoveryResult result = fixture.discover();
        QVERIFY(result.finished);
        QStringList produced = result.decisions();
        produced.removeIf([](const QString &decision) { return decision.endsWith(u"NONE None"); });
        QCOMPARE(sorted(produced), sorted(decisions));
        QCOMPARE(result.item(QStringLiteral("ro/f"))->errorString(),
            QStringLiteral("Not allowed because you don't have permission to add files in that folder"));
        SyncJournalFileRecord record;
        QVERIFY(fixture.journal.getFileRecord(from.toUtf8(), &record));
        QCOMPARE(record.isValid(), !recordDropped);
        if (recordDropped) {
            // The next sync downloads it again.
            QVERIFY(result.anotherSyncNeeded);
        } else {
            const SyncFileItemPtr restored = result.item(from);
            QVERIFY(restored->_isRestoration);
            QCOMPARE(restored->errorString(), QStringLiteral("Moved to invalid target, restoring"));
        }
    }

    // A change of letter case only. Where names are compared without case (the test switch), the
    // old name still resolves to the file (a second link stands in for that here) and the change
    // is a rename; where names are compared as spelled, a second name of the same file is new.
    void caseOnlyRename_data()
    {
        QTest::addColumn<QByteArray>("caseRule");
        QTest::addColumn<bool>("oldNameResolves");
        QTest::addColumn<QStringList>("decisions");
        const QStringList rename {QStringLiteral("doc.txt > Doc.txt RENAME Up"), QStringLiteral("doc.txt NONE Up")};
        QTest::newRow("names as spelled") << QByteArray() << false << rename;
        QTest::newRow("names without case") << QByteArray("1") << false << rename;
        QTest::newRow("names as spelled, old name resolves")
            << QByteArray() << true
            << QStringList {QStringLiteral("Doc.txt NEW Up"), QStringLiteral("doc.txt NONE None")};
        QTest::newRow("names without case, old name resolves")
            << QByteArray("1") << true
            << QStringList {QStringLiteral("doc.txt > Doc.txt RENAME Up"), QStringLiteral("doc.txt NONE None")};
    }
    void caseOnlyRename()
    {
        QFETCH(QByteArray, caseRule);
        QFETCH(bool, oldNameResolves);
        QFETCH(QStringList, decisions);
        if (!isChildRun()) {
            const QString failure = runCurrentTestInChild(QStringLiteral("BRIVEL_TEST_CASE_PRESERVING"), caseRule);
            QVERIFY2(failure.isEmpty(), qPrintable(failure));
            return;
        }

        DiscoveryFixture fixture;
        QVERIFY(fixture.server.listening);
        fixture.addFile(QStringLiteral("doc.txt"), 10);
        fixture.recordSynced();
        const QByteArray oldName = QFile::encodeName(fixture.localPath(QStringLiteral("doc.txt")));
        const QByteArray newName = QFile::encodeName(fixture.localPath(QStringLiteral("Doc.txt")));
        QCOMPARE(oldNameResolves ? ::link(oldName.constData(), newName.constData())
                                 : ::rename(oldName.constData(), newName.constData()),
            0);
        // The second link moves the file's status change time, which the disk it stands for would
        // not: the record follows.
        if (oldNameResolves)
            QVERIFY(fixture.journal.setFileRecord(fixture.syncedRecord(QStringLiteral("doc.txt"))));

        const DiscoveryResult result = fixture.discover();
        QVERIFY(result.finished);
        QCOMPARE(sorted(result.decisions()), sorted(decisions));
    }

    // Journal paths that would lead out of the sync folder are never taken as the old place of a
    // move.
    void unusableJournalPaths()
    {
        DiscoveryFixture fixture;
        QVERIFY(fixture.server.listening);
        QVERIFY(fixture.writeLocalFile(QStringLiteral("local"), 10));
        fixture.server.tree.addFile(QStringLiteral("remote"), 10);
        SyncJournalFileRecord local;
        local._path = "../outside";
        local._type = TirvoEnums::ItemTypeFile;
        local._inode = fixture.localInode(QStringLiteral("local"));
        local._modtime = DiscoveryFixture::defaultModificationTime;
        local._fileSize = 10;
        local._etag = "e";
        local._fileId = "local-id";
        QVERIFY(fixture.journal.setFileRecord(local));
        SyncJournalFileRecord remote = local;
        remote._path = "a/../../remote";
        remote._inode = 0;
        remote._fileId = fixture.server.tree.remoteId(fixture.server.tree.item(QStringLiteral("remote")));
        QVERIFY(fixture.journal.setFileRecord(remote));

        const DiscoveryResult result = fixture.discover();
        QVERIFY(result.finished);
        QCOMPARE(result.decision(QStringLiteral("local")), QStringLiteral("NEW Up"));
        QCOMPARE(result.decision(QStringLiteral("remote")), QStringLiteral("NEW Down"));
        QCOMPARE(fixture.server.server.requests().size(), 1);
    }

    // Many files moved one by one, each confirmed by a request: the requests share the limit of
    // listings in flight.
    void confirmationsInFlight_data()
    {
        QTest::addColumn<int>("limit");
        QTest::newRow("one") << 1;
        QTest::newRow("three") << 3;
    }
    void confirmationsInFlight()
    {
        QFETCH(int, limit);
        constexpr int files = 12;
        DiscoveryFixture fixture;
        QVERIFY(fixture.server.listening);
        for (int file = 0; file < files; ++file)
            fixture.addFile(QStringLiteral("b/f%1").arg(file), 1);
        fixture.addFolder(QStringLiteral("a"));
        fixture.recordSynced();
        for (int file = 0; file < files; ++file) {
            QVERIFY(QFile::rename(fixture.localPath(QStringLiteral("b/f%1").arg(file)),
                fixture.localPath(QStringLiteral("a/f%1").arg(file))));
        }
        fixture.server.model.addFault("PROPFIND", QStringLiteral("*"), Fault::delayed(20), -1);
        fixture.options._parallelNetworkJobs = limit;

        const DiscoveryResult result = fixture.discover();
        QVERIFY(result.finished);
        QCOMPARE(
            std::count_if(result.items.cbegin(), result.items.cend(),
                [](const SyncFileItemPtr &item) { return item->_instruction == TirvoEnums::TIRVO_INSTRUCTION_RENAME; }),
            files);
        // How many moves need a confirming request depends on the order in which the folder jobs of
        // "a" and "b" run; the bound on requests in flight holds either way.
        const auto &requests = fixture.server.server.requests();
        const auto propfinds = std::count_if(requests.cbegin(), requests.cend(),
            [](const ServerRequest &request) { return request.method == "PROPFIND"; });
        QVERIFY2(propfinds >= 1 && propfinds <= 1 + files, qPrintable(QString::number(propfinds)));
        const int inFlight = fixture.server.server.maxInFlight("PROPFIND");
        QVERIFY2(inFlight >= 1 && inFlight <= limit, qPrintable(QString::number(inFlight)));
    }
};

QTEST_GUILESS_MAIN(TestDiscoveryRenames)
#include "testdiscoveryrenames.moc"
