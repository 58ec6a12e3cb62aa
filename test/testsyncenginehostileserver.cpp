// Whole sync runs against a server whose answers do not hold together: a listing that names the
// folder itself late, twice or not at all, downloads that are not the version the listing named, and
// answers that trickle (a folder whose listing always does is held back while the rest syncs), folder
// listings that fail, and a front that claims uploads it never received or sends answers nobody
// asked for. Nothing local is lost, nothing is written under a name the server never listed, nothing
// that was not listed is stored, and a folder that could not be listed is listed again.
#include "hostilefront.h"
#include "syncenginetesthelpers.h"
#include "transfertesthelpers.h"

#include <QDir>
#include <QDirIterator>
#include <QTest>

using namespace Qiv;
using namespace Qiv::Testing;
using namespace TestHelpers;

namespace {

/// A multistatus body cut into its response elements.
struct Multistatus
{
    QByteArray head;
    QList<QByteArray> responses;
    QByteArray tail;

    static Multistatus split(const QByteArray &body)
    {
        static const QByteArray start = "<d:response>";
        Multistatus result;
        qsizetype at = body.indexOf(start);
        result.head = body.left(at);
        const qsizetype end = body.lastIndexOf("</d:multistatus>");
        while (at >= 0 && at < end) {
            qsizetype next = body.indexOf(start, at + start.size());
            if (next < 0 || next > end)
                next = end;
            result.responses.append(body.mid(at, next - at));
            at = next;
        }
        result.tail = body.mid(end);
        return result;
    }

    [[nodiscard]] QByteArray join() const { return head + responses.join() + tail; }
};

/// Files synced on both sides, with their records.
void addSyncedFile(EngineFixture &fixture, const QString &path, const QByteArray &content)
{
    fixture.tree.addFile(path, content);
    QVERIFY(fixture.writeLocalFile(path, content));
}

/// The local entries below the sync root, temporary files included, sorted; the journal left out.
QStringList localEntries(const EngineFixture &fixture)
{
    QStringList entries;
    QDirIterator it(
        fixture.localRoot, QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next().mid(fixture.localRoot.size());
        if (!path.startsWith(QStringLiteral(".sync_")))
            entries.append(path);
    }
    entries.sort();
    return entries;
}

} // namespace

class TestSyncEngineHostileServer : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // WebDAV leaves the order of a multistatus open: the folder's own entry is known by its address.
    void folderEntryAnywhere_data()
    {
        QTest::addColumn<QString>("listing");
        QTest::addColumn<bool>("succeeds");
        QTest::newRow("folder last") << QStringLiteral("last") << true;
        QTest::newRow("folder twice") << QStringLiteral("twice") << true;
        QTest::newRow("folder again as \".\"") << QStringLiteral("dot") << true;
        QTest::newRow("folder without its trailing slash, in the middle") << QStringLiteral("middle") << true;
        QTest::newRow("folder missing") << QStringLiteral("missing") << false;
    }
    void folderEntryAnywhere()
    {
        QFETCH(QString, listing);
        QFETCH(bool, succeeds);
        EngineFixture fixture;
        QVERIFY(fixture.listening);
        addSyncedFile(fixture, QStringLiteral("A/a.txt"), "a");
        addSyncedFile(fixture, QStringLiteral("A/b.txt"), "b");
        QVERIFY(fixture.runSucceeds());
        // A new file gives the folder a new ETag: the next run lists it.
        fixture.tree.addFile(QStringLiteral("A/c.txt"), QByteArray("c"));
        const QByteArray folderEtag = fixture.tree.item(QStringLiteral("A")).etag;

        fixture.model.addFault("PROPFIND", DavServer::davPath(QStringLiteral("A")) + u'*',
            Fault::editedBody([listing](const QByteArray &body) {
                Multistatus multistatus = Multistatus::split(body);
                const QByteArray folder = multistatus.responses.takeFirst();
                if (listing == u"last") {
                    multistatus.responses.append(folder);
                } else if (listing == u"twice") {
                    multistatus.responses.prepend(folder);
                    multistatus.responses.append(folder);
                } else if (listing == u"dot") {
                    multistatus.responses.prepend(folder);
                    QByteArray dot = folder;
                    dot.replace("/A/</d:href>", "/A/.</d:href>");
                    multistatus.responses.append(dot);
                } else if (listing == u"middle") {
                    QByteArray bare = folder;
                    bare.replace("/A/</d:href>", "/A</d:href>");
                    multistatus.responses.insert(1, bare);
                }
                return multistatus.join();
            }),
            -1);

        QVERIFY(fixture.run());
        QCOMPARE(fixture.log.finished.last(), succeeds);
        // No entry was taken for the folder, and the folder was not taken for an entry.
        QStringList expected = {QStringLiteral("A"), QStringLiteral("A/a.txt"), QStringLiteral("A/b.txt")};
        if (succeeds)
            expected.append(QStringLiteral("A/c.txt"));
        QCOMPARE(localEntries(fixture), expected);
        QCOMPARE(fixture.readLocalFile(QStringLiteral("A/a.txt")), QByteArray("a"));
        QVERIFY(fixture.record(QStringLiteral("A/a.txt")).isValid());
        if (succeeds)
            QCOMPARE(fixture.record(QStringLiteral("A"))._etag, folderEtag);
    }

    // A name that is no UTF-8 is neither stored nor asked for under a replacement character.
    void nameThatIsNoUtf8()
    {
        EngineFixture fixture;
        QVERIFY(fixture.listening);
        fixture.tree.addFile(QStringLiteral("A/a.txt"), QByteArray("a"));
        fixture.model.addFault("PROPFIND", DavServer::davPath(QStringLiteral("A")) + u'*',
            Fault::editedBody([](const QByteArray &body) {
                Multistatus multistatus = Multistatus::split(body);
                QByteArray invalid = multistatus.responses.last();
                invalid.replace("/A/a.txt</d:href>", "/A/bad%FF.txt</d:href>");
                multistatus.responses.append(invalid);
                return multistatus.join();
            }),
            -1);
        QStringList errors;
        QObject::connect(fixture.engine.get(), &SyncEngine::addErrorToGui,
            [&errors](SyncFileItem::Status, const QString &message, const QString &subject, ErrorCategory) {
                errors.append(subject + u' ' + message);
            });

        QVERIFY(fixture.run());
        QCOMPARE(localEntries(fixture), (QStringList {QStringLiteral("A"), QStringLiteral("A/a.txt")}));
        QCOMPARE(fixture.server.requests("GET", DavServer::davPath(QStringLiteral("A/a.txt"))).size(), 1);
        QCOMPARE(fixture.requestCount("GET"), 1);
        QCOMPARE(errors.size(), 1);
        QVERIFY2(errors.first().startsWith(QStringLiteral("A ")) && errors.first().contains(u"\"bad%FF.txt\""),
            qPrintable(errors.first()));
        QVERIFY(!fixture.record(QStringLiteral("A/bad\uFFFD.txt")).isValid());
    }

    // A download is the version the listing named, or it is no download: a body of another size
    // under the listed ETag, or other content than the listed checksum, replaces nothing.
    void downloadNotAsListed_data()
    {
        QTest::addColumn<QString>("reply");
        QTest::addColumn<SyncFileItem::Status>("status");
        QTest::newRow("shorter body, same ETag") << QStringLiteral("short") << SyncFileItem::NormalError;
        QTest::newRow("longer body, same ETag") << QStringLiteral("long") << SyncFileItem::NormalError;
        // As any checksum mismatch: tried again at once.
        QTest::newRow("other content, no checksum in the reply") << QStringLiteral("other") << SyncFileItem::SoftError;
        // Another version than the listed one: the next run lists it first.
        QTest::newRow("other content, other ETag") << QStringLiteral("etag") << SyncFileItem::SoftError;
    }
    void downloadNotAsListed()
    {
        QFETCH(QString, reply);
        QFETCH(SyncFileItem::Status, status);
        EngineFixture fixture;
        QVERIFY(fixture.listening);
        addSyncedFile(fixture, QStringLiteral("f.txt"), "old content");
        // A download under its listed ETag: the server's answers carry the ETags it lists.
        fixture.tree.addFile(QStringLiteral("first.txt"), QByteArray("first"));
        QVERIFY(fixture.runSucceeds());
        fixture.tree.addFile(QStringLiteral("f.txt"), QByteArray("twenty bytes of text"));
        fixture.tree.addFile(QStringLiteral("new.txt"), QByteArray("twenty bytes of news"));

        const auto spoil = [reply](ServerResponse &response) {
            const QByteArray body = response.body();
            response.setHeader("VU-Checksum", {});
            if (reply == u"short")
                response.setBody(Payload(body.left(5)));
            else if (reply == u"long")
                response.setBody(Payload(body + body));
            else if (reply == u"etag")
                response.setBody(Payload("forged")).setHeader("ETag", "\"other\"").setHeader("VU-ETag", "\"other\"");
            else
                response.setBody(Payload(QByteArray(body.size(), 'x')));
        };
        for (const QString &name : {QStringLiteral("f.txt"), QStringLiteral("new.txt")})
            fixture.model.addFault("GET", DavServer::davPath(name), Fault::changed(spoil), -1);

        QVERIFY(fixture.run());
        QCOMPARE(fixture.log.finished.last(), false);
        QCOMPARE(fixture.readLocalFile(QStringLiteral("f.txt")), QByteArray("old content"));
        // Neither the file nor a temporary file of it is left behind.
        QCOMPARE(localEntries(fixture), QStringList({QStringLiteral("f.txt"), QStringLiteral("first.txt")}));
        QCOMPARE(fixture.record(QStringLiteral("f.txt"))._fileSize, 11);
        QVERIFY(!fixture.record(QStringLiteral("new.txt")).isValid());
        for (const QString &name : {QStringLiteral("f.txt"), QStringLiteral("new.txt")}) {
            const SyncFileItemPtr item = fixture.log.item(name);
            QVERIFY(item);
            QCOMPARE(item->_status, status);
        }

        // A server that mends its answers is downloaded from by the next run.
        fixture.model.clearFaults();
        fixture.journal.wipeErrorBlacklist();
        QVERIFY(fixture.runSucceeds());
        QCOMPARE(fixture.readLocalFile(QStringLiteral("f.txt")), QByteArray("twenty bytes of text"));
        QCOMPARE(fixture.readLocalFile(QStringLiteral("new.txt")), QByteArray("twenty bytes of news"));
    }

    // A success that comes before the server can have had the body is no upload: the file is not
    // recorded as synced, and the next run uploads it instead of taking it for deleted on the server.
    void earlySuccessIsNoUpload()
    {
        EngineFixture fixture;
        QVERIFY(fixture.listening);
        HostileFront front(fixture.account->url());
        front.earlyAnswer = [](const QByteArray &head) {
            return head.startsWith("PUT ")
                ? QByteArray("HTTP/1.1 201 Created\r\nETag: \"forged\"\r\nVU-FileID: 00000099ocforged\r\n"
                             "Content-Length: 0\r\n\r\n")
                : QByteArray();
        };
        QVERIFY(front.listen());
        fixture.account->setUrl(front.url());
        const QByteArray content = patternBytes(8 * 1024 * 1024);
        QVERIFY(fixture.writeLocalFile(QStringLiteral("big.bin"), content));

        QVERIFY(fixture.run());
        QVERIFY(front.earlyAnswers >= 1);
        QCOMPARE(fixture.log.finished.last(), false);
        QVERIFY(!fixture.record(QStringLiteral("big.bin")).isValid());
        QVERIFY(!fixture.tree.contains(QStringLiteral("big.bin")));

        front.earlyAnswer = nullptr;
        fixture.journal.wipeErrorBlacklist();
        QVERIFY(fixture.runSucceeds());
        QCOMPARE(fixture.readLocalFile(QStringLiteral("big.bin")), content);
        QVERIFY(fixture.tree.content(QStringLiteral("big.bin")).bytes() == content);
    }

    // An answer nobody asked for, which arrives on a kept-alive connection before the server's
    // answer to the next download, ends in no file: either the connection sees it for what it is,
    // or the download finds another version than the listed one.
    void unaskedAnswerIsNoDownload()
    {
        EngineFixture fixture;
        QVERIFY(fixture.listening);
        HostileFront front(fixture.account->url());
        const QByteArray forged = "forgd";
        front.forgedAnswer = "HTTP/1.1 200 OK\r\nETag: \"forged\"\r\nContent-Length: 5\r\n\r\n" + forged;
        QVERIFY(front.listen());
        fixture.account->setUrl(front.url());
        QMap<QString, QByteArray> files;
        for (int i = 0; i < 40; ++i) {
            const QString name = QStringLiteral("f%1.txt").arg(i);
            files.insert(name, QByteArray("content of ") + name.toUtf8());
            fixture.tree.addFile(name, files.value(name));
        }

        QVERIFY(fixture.run());
        QVERIFY(front.forgedAnswers >= 1);
        for (auto it = files.cbegin(); it != files.cend(); ++it) {
            const QByteArray local = fixture.readLocalFile(it.key());
            QVERIFY2(local.isEmpty() || local == it.value(), qPrintable(it.key() + QStringLiteral(": ") + local));
        }

        // Its connections go, and with them the answers still on their way.
        front.forgedAnswer.clear();
        front.dropConnections();
        fixture.journal.wipeErrorBlacklist();
        QVERIFY(fixture.runSucceeds());
        for (auto it = files.cbegin(); it != files.cend(); ++it)
            QCOMPARE(fixture.readLocalFile(it.key()), it.value());
    }

    // A server that trickles one answer, a byte every 10 ms where the test's pace check asks for 204
    // bytes in each window of 200 ms: that request is stopped, its item (a folder, for a listing)
    // fails with an error that names it, to be tried again later, and the run goes on with
    // everything else.
    void tricklingAnswerFailsOnlyItsItem_data()
    {
        QTest::addColumn<QByteArray>("method");
        QTest::addColumn<QString>("item");
        QTest::newRow("a folder's listing") << QByteArray("PROPFIND") << QStringLiteral("A/slow");
        QTest::newRow("a download") << QByteArray("GET") << QStringLiteral("A/slow.bin");
        QTest::newRow("an upload's answer") << QByteArray("PUT") << QStringLiteral("A/up.txt");
    }
    void tricklingAnswerFailsOnlyItsItem()
    {
        QFETCH(QByteArray, method);
        QFETCH(QString, item);
        // Windows of 200 ms in which at least 1 KiB per second, 204 bytes, must move.
        const Timings::Override pace(withTransferPace(std::chrono::milliseconds(200), 1024));
        EngineFixture fixture;
        QVERIFY(fixture.listening);
        addSyncedFile(fixture, QStringLiteral("A/kept.txt"), "kept");
        QVERIFY(fixture.runSucceeds());
        const QMap<QString, QByteArray> serverFiles
            = {{QStringLiteral("A/slow/inner.txt"), "inner"}, {QStringLiteral("A/slow.bin"), QByteArray(4096, 's')},
                {QStringLiteral("A/other.txt"), "other"}, {QStringLiteral("top.txt"), "top"}};
        for (auto it = serverFiles.cbegin(); it != serverFiles.cend(); ++it)
            fixture.tree.addFile(it.key(), it.value());
        const QMap<QString, QByteArray> localFiles
            = {{QStringLiteral("A/up.txt"), "up"}, {QStringLiteral("A/fine.txt"), "fine"}};
        for (auto it = localFiles.cbegin(); it != localFiles.cend(); ++it)
            QVERIFY(fixture.writeLocalFile(it.key(), it.value()));

        // A listing or a download trickles its own body; an upload's answer gets one to trickle.
        const Fault trickled = method == "PUT" ? Fault::changed([](ServerResponse &response) {
            response.setBody(Payload(QByteArray(4096, ' ')));
            response.trickled(1, 10);
        })
                                               : Fault::trickled(1, 10);
        fixture.model.addFault(method, DavServer::davPath(item) + (method == "PROPFIND" ? u"*" : u""), trickled, 1);
        QVERIFY(fixture.run());
        QCOMPARE(fixture.log.finished.last(), false);
        QVERIFY(fixture.log.syncErrors.isEmpty());
        const SyncFileItemPtr failed = fixture.log.item(item);
        QVERIFY(failed);
        QCOMPARE(failed->_status, SyncFileItem::NormalError);
        QVERIFY2(failed->errorString().startsWith(u"The transfer of “" + item + u"” was too slow"),
            qPrintable(failed->errorString()));
        const auto affected = [&item](const QString &path) { return path == item || path.startsWith(item + u'/'); };
        for (auto it = serverFiles.cbegin(); it != serverFiles.cend(); ++it) {
            if (!affected(it.key()))
                QCOMPARE(fixture.readLocalFile(it.key()), it.value());
        }
        for (auto it = localFiles.cbegin(); it != localFiles.cend(); ++it) {
            if (!affected(it.key()))
                QCOMPARE(fixture.tree.content(it.key()).bytes(), it.value());
        }

        // Tried again by the next run (a download once the blacklist's wait is over), it is synced like
        // the others.
        fixture.journal.wipeErrorBlacklist();
        QVERIFY(fixture.runSucceeds());
        for (auto it = serverFiles.cbegin(); it != serverFiles.cend(); ++it)
            QCOMPARE(fixture.readLocalFile(it.key()), it.value());
        for (auto it = localFiles.cbegin(); it != localFiles.cend(); ++it)
            QCOMPARE(fixture.tree.content(it.key()).bytes(), it.value());
    }

    // A folder whose listing always trickles is stopped by the pace check and then held back like a
    // failed item: the next runs sync the rest at once without asking for it, until its wait is
    // over (the next wait longer) or a change under it releases it.
    void tricklingFolderIsHeldBack()
    {
        // Windows of 200 ms in which at least 1 KiB per second, 204 bytes, must move.
        const Timings::Override pace(withTransferPace(std::chrono::milliseconds(200), 1024));
        EngineFixture fixture;
        QVERIFY(fixture.listening);
        fixture.tree.addFile(QStringLiteral("A/slow/inner.txt"), QByteArray("inner"));
        fixture.tree.addFile(QStringLiteral("A/other.txt"), QByteArray("other"));
        const QString slowFolder = DavServer::davPath(QStringLiteral("A/slow"));
        fixture.model.addFault("PROPFIND", slowFolder + u'*', Fault::trickled(1, 10), -1);
        const auto slowListings = [&] {
            return std::count_if(
                fixture.server.requests().cbegin(), fixture.server.requests().cend(), [&](const auto &request) {
                    return request.method == "PROPFIND" && request.path.startsWith(slowFolder);
                });
        };
        const auto newFileGoesUp = [&](const QString &path) {
            QVERIFY(fixture.writeLocalFile(path, path.toUtf8()));
            QVERIFY(fixture.run());
            QCOMPARE(fixture.log.syncErrors, QStringList());
            QCOMPARE(fixture.tree.content(path).bytes(), path.toUtf8());
            QCOMPARE(fixture.readLocalFile(QStringLiteral("A/other.txt")), QByteArray("other"));
        };
        const auto heldBackEntry = [&] { return fixture.journal.errorBlacklistEntry(QStringLiteral("A/slow")); };

        newFileGoesUp(QStringLiteral("B/first.txt"));
        QCOMPARE(slowListings(), 1);
        QCOMPARE(fixture.log.item(QStringLiteral("A/slow"))->_status, SyncFileItem::NormalError);
        QCOMPARE(heldBackEntry()._errorCategory, SyncJournalErrorBlacklistRecord::FolderListing);

        newFileGoesUp(QStringLiteral("B/second.txt"));
        QCOMPARE(slowListings(), 1);
        QCOMPARE(fixture.log.item(QStringLiteral("A/slow"))->_status, SyncFileItem::BlacklistedError);
        QVERIFY(fixture.readLocalFile(QStringLiteral("A/slow/inner.txt")).isEmpty());

        // Its wait over, it is listed again; failing again, it waits longer.
        SyncJournalErrorBlacklistRecord entry = heldBackEntry();
        const qint64 firstWait = entry._ignoreDuration;
        entry._lastTryTime -= entry._ignoreDuration + 1;
        QVERIFY(fixture.journal.setErrorBlacklistEntry(entry));
        newFileGoesUp(QStringLiteral("B/third.txt"));
        QCOMPARE(slowListings(), 2);
        QVERIFY(heldBackEntry()._ignoreDuration > firstWait);

        // A change under it (as the watcher reports one) lets it be listed at once.
        QVERIFY(fixture.journal.wipeErrorBlacklistEntriesAtOrAbove(QStringLiteral("A/slow/inner.txt")));
        newFileGoesUp(QStringLiteral("B/fourth.txt"));
        QCOMPARE(slowListings(), 3);

        // Once the server answers in time, the folder syncs.
        fixture.model.clearFaults();
        QVERIFY(fixture.journal.wipeErrorBlacklistEntriesAtOrAbove(QStringLiteral("A/slow")));
        QVERIFY(fixture.runSucceeds());
        QCOMPARE(fixture.readLocalFile(QStringLiteral("A/slow/inner.txt")), QByteArray("inner"));
    }

    // A folder whose listing fails (an error status, a dropped connection) is no empty folder and
    // is not passed over for good: nothing in it or above it is taken as deleted, and the next run,
    // the server answering again, lists it and brings its changes, also where that run walks only
    // some local paths, as the desktop program's runs do.
    void failedListingIsListedAgain_data()
    {
        QTest::addColumn<QString>("folder");
        QTest::addColumn<bool>("existing");
        QTest::addColumn<QString>("fault");
        QTest::addColumn<bool>("restricted");
        QTest::newRow("new folder, 503") << QStringLiteral("A/new") << false << QStringLiteral("status:503") << false;
        QTest::newRow("new folder, 404") << QStringLiteral("A/new") << false << QStringLiteral("status:404") << false;
        QTest::newRow("new folder, 500, runs walking some paths")
            << QStringLiteral("A/new") << false << QStringLiteral("status:500") << true;
        QTest::newRow("new folder, connection dropped")
            << QStringLiteral("A/new") << false << QStringLiteral("drop") << false;
        QTest::newRow("new folder two levels down, 503")
            << QStringLiteral("A/B/new") << false << QStringLiteral("status:503") << false;
        QTest::newRow("synced folder, 503") << QStringLiteral("A/old") << true << QStringLiteral("status:503") << false;
        QTest::newRow("synced folder, 503, runs walking some paths")
            << QStringLiteral("A/old") << true << QStringLiteral("status:503") << true;
    }
    void failedListingIsListedAgain()
    {
        QFETCH(QString, folder);
        QFETCH(bool, existing);
        QFETCH(QString, fault);
        QFETCH(bool, restricted);
        EngineFixture fixture;
        QVERIFY(fixture.listening);
        addSyncedFile(fixture, QStringLiteral("A/kept.txt"), "kept");
        addSyncedFile(fixture, QStringLiteral("A/B/kept.txt"), "kept below");
        addSyncedFile(fixture, QStringLiteral("A/old/kept.txt"), "kept in the folder");
        QVERIFY(fixture.runSucceeds());
        const QString added = folder + QStringLiteral("/added.txt");
        fixture.tree.addFile(added, QByteArray("added on the server"));
        QString error;
        const std::optional<Fault> failure = Fault::fromText(fault, &error);
        QVERIFY2(failure, qPrintable(error));
        fixture.model.addFault("PROPFIND", DavServer::davPath(folder) + u'*', *failure, -1);
        const auto restrict = [&] {
            if (restricted)
                fixture.engine->setLocalDiscoveryOptions(LocalDiscoveryEnums::DatabaseAndFilesystem, {});
        };

        restrict();
        QVERIFY(fixture.run());
        QVERIFY(fixture.readLocalFile(added).isEmpty());
        const QStringList kept
            = {QStringLiteral("A/kept.txt"), QStringLiteral("A/B/kept.txt"), QStringLiteral("A/old/kept.txt")};
        for (const QString &path : kept) {
            QVERIFY2(!fixture.readLocalFile(path).isEmpty(), qPrintable(path));
            QVERIFY2(fixture.tree.contains(path), qPrintable(path));
            QVERIFY2(fixture.record(path).isValid(), qPrintable(path));
        }
        if (existing)
            QVERIFY(fixture.record(folder).isValid());

        fixture.model.clearFaults();
        restrict();
        QVERIFY(fixture.runSucceeds());
        QCOMPARE(fixture.readLocalFile(added), QByteArray("added on the server"));
        QVERIFY(fixture.record(added).isValid());
        QCOMPARE(fixture.record(folder)._etag, fixture.tree.item(folder).etag);
        for (const QString &path : kept)
            QVERIFY2(!fixture.readLocalFile(path).isEmpty(), qPrintable(path));
    }

    // A folder deleted here whose server side holds a folder that cannot be listed is not deleted
    // on the server: what the folder holds was not seen. The next run brings it here.
    void failedListingInAFolderDeletedHere()
    {
        EngineFixture fixture;
        QVERIFY(fixture.listening);
        addSyncedFile(fixture, QStringLiteral("A/kept.txt"), "kept");
        addSyncedFile(fixture, QStringLiteral("A/old/kept.txt"), "kept in the folder");
        // Not every file is deleted here: the run does not stop to ask.
        addSyncedFile(fixture, QStringLiteral("top.txt"), "top");
        QVERIFY(fixture.runSucceeds());
        fixture.tree.addFile(QStringLiteral("A/old/added.txt"), QByteArray("added on the server"));
        QVERIFY(QDir(fixture.localPath(QStringLiteral("A"))).removeRecursively());
        fixture.model.addFault("PROPFIND", DavServer::davPath(QStringLiteral("A/old")) + u'*', Fault::status(503), -1);

        QVERIFY(fixture.run());
        QCOMPARE(fixture.tree.content(QStringLiteral("A/old/added.txt")).bytes(), QByteArray("added on the server"));
        QVERIFY(fixture.tree.contains(QStringLiteral("A/old/kept.txt")));

        fixture.model.clearFaults();
        QVERIFY(fixture.runUntilSettled());
        QCOMPARE(fixture.readLocalFile(QStringLiteral("A/old/added.txt")), QByteArray("added on the server"));
        QCOMPARE(fixture.tree.content(QStringLiteral("A/old/added.txt")).bytes(), QByteArray("added on the server"));
    }

    // The sync root's listing trickled: nothing can be compared, the run stops with an error that
    // names the folder.
    void tricklingRootListingStopsTheRun()
    {
        // Windows of 200 ms in which at least 1 KiB per second, 204 bytes, must move.
        const Timings::Override pace(withTransferPace(std::chrono::milliseconds(200), 1024));
        EngineFixture fixture;
        QVERIFY(fixture.listening);
        fixture.tree.addFile(QStringLiteral("top.txt"), QByteArray("top"));
        fixture.model.addFault("PROPFIND", DavServer::davPath(QString()) + u'*', Fault::trickled(1, 10), 1);
        QVERIFY(fixture.run());
        QCOMPARE(fixture.log.finished.last(), false);
        QCOMPARE(fixture.log.syncErrors.size(), 1);
        QVERIFY2(fixture.log.syncErrors.first().startsWith(u"The transfer of “/” was too slow"),
            qPrintable(fixture.log.syncErrors.first()));
        QVERIFY(fixture.readLocalFile(QStringLiteral("top.txt")).isEmpty());
        QVERIFY(fixture.runSucceeds());
        QCOMPARE(fixture.readLocalFile(QStringLiteral("top.txt")), QByteArray("top"));
    }
};

QTEST_GUILESS_MAIN(TestSyncEngineHostileServer)
#include "testsyncenginehostileserver.moc"
