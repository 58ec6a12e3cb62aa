// The test server on real sockets: large bodies spooled to disk and streamed back, the chunks of an
// upload folder written in order into the file they assemble, the chunks of a first-protocol
// transfer written at their places into the file they assemble, the request log with the start and
// end of each request and the requests in flight, "Expect: 100-continue", HEAD, answers cut short,
// and the order of answers across and within connections.
#include "modelserver.h"
#include "requestparser.h"
#include "testtimeouts.h"

#include <QCryptographicHash>
#include <QDir>
#include <QHostAddress>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QSignalSpy>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>
#include <memory>
#include <vector>

using namespace Qiv::Testing;

namespace {
// A reply that has finished does not emit finished() again, so a spy set on it would sit out the
// whole timeout. The spy's wait runs the event loop, which the server in this same thread needs to
// answer at all. After a timeout the reply comes back unfinished and the caller's comparisons
// fail. The caller keeps ownership and deletes the reply.
QNetworkReply *waitFor(QNetworkReply *reply)
{
    if (!reply->isFinished()) {
        QSignalSpy finished(reply, &QNetworkReply::finished);
        finished.wait(TestTimeouts::wait);
    }
    return reply;
}

// The login goes out with the first request instead of after a 401, so one call makes one entry in
// the request log. Tests that count the entries depend on that.
QNetworkRequest davRequest(const ModelServer &server, const QString &path)
{
    QNetworkRequest request(server.davUrl(path));
    request.setRawHeader("Authorization", "Basic " + QByteArray("alice:secret").toBase64());
    return request;
}

// Byte i is the letter at i * 7, moved on by one for each 4096 bytes passed. Byte 0 is 'a' and
// byte 1 is 'h'; byte 4096 is 'v', where the step of 7 alone would give 'u'. The shift breaks the
// period of 26, so that bytes put at a wrong place can show up in a comparison.
QByteArray patternOf(qint64 size)
{
    QByteArray bytes(size, Qt::Uninitialized);
    for (qint64 i = 0; i < size; ++i)
        bytes[i] = char('a' + (i * 7 + i / 4096) % 26);
    return bytes;
}

/// A server that keeps at most that much of a body in memory, spooling the rest into the folder.
ServerModel::Options spoolingOptions(const QTemporaryDir &spool, qint64 memoryLimit = 64 * 1024)
{
    auto options = ServerModel::defaultOptions();
    // The options carry the folder's path, not the folder, so the QTemporaryDir has to outlive the
    // server. The tests declare it before the server, since locals are destroyed in reverse order.
    options.spool = {spool.path(), memoryLimit};
    return options;
}

/// A checksum header of the type ("SHA1" or "MD5"): of the content when right, else of other bytes.
QByteArray checksumHeader(const QByteArray &type, const QByteArray &content, bool right)
{
    // Each type but "MD5" is hashed with SHA-1, whatever name the header then carries; a further
    // type needs its own branch here.
    QCryptographicHash hash(type == "MD5" ? QCryptographicHash::Md5 : QCryptographicHash::Sha1);
    // The wrong checksum is a well-formed digest of five other bytes. Type and length are right,
    // so a refusal comes from comparing digests, not from a header that cannot be read.
    hash.addData(right ? content : QByteArray("other"));
    return type + ':' + hash.result().toHex();
}
} // namespace

// Qt Test runs each private slot as a test, once per row where a slot of the same name with
// "_data" supplies rows. Each test builds its own server or parser, and its own spool folder where
// it needs one, so no test depends on what another left behind.
class TestServerConnections : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void parserSpoolsLargeBodies_data()
    {
        QTest::addColumn<int>("size");
        QTest::addColumn<bool>("spooled");
        QTest::newRow("small") << 100 << false;
        // The limit is inclusive: a body of exactly 1000 bytes still stays in memory.
        QTest::newRow("at the limit") << 1000 << false;
        QTest::newRow("large") << 5000 << true;
    }

    void parserSpoolsLargeBodies()
    {
        QFETCH(int, size);
        QFETCH(bool, spooled);
        QTemporaryDir spool;
        RequestParser parser;
        parser.setSpool({spool.path(), 1000});
        QList<QByteArray> heads;
        // The handler records each call, so the comparison with a list of one entry also catches a
        // head reported again while later pieces of the body come in.
        parser.setHeadHandler([&heads](const ServerRequest &head) { heads.append(head.method); });
        const QByteArray body = patternOf(size);
        const QByteArray wire = "PUT /f HTTP/1.1\r\nContent-Length: " + QByteArray::number(size) + "\r\n\r\n" + body;
        QList<ServerRequest> requests;
        // Pieces of 333 bytes split the body, not the head. With 5000 bytes the head takes 41, so
        // the first piece holds the head and 292 bytes of the body, and 16 pieces are fed in all.
        // The 100-byte request fits into a single piece.
        for (qsizetype i = 0; i < wire.size(); i += 333)
            requests += parser.feed(wire.mid(i, 333));
        QCOMPARE(heads, QList<QByteArray> {"PUT"});
        QCOMPARE(requests.size(), 1);
        const ServerRequest &request = requests.first();
        QCOMPARE(request.bodySize, size);
        // A body is held in one place, either the file or the memory, and payload() yields the
        // same bytes from both.
        QCOMPARE(request.spooledBody.isFile(), spooled);
        QCOMPARE(request.body.isEmpty(), spooled);
        QCOMPARE(request.payload().bytes(), body);
        if (spooled) {
            // The path is copied out first, because clearing the list destroys the request that
            // the reference above points to.
            const QString file = request.spooledBody.filePath();
            QVERIFY(QFile::exists(file));
            requests.clear();
            // The temporary file goes with the last reference to the body.
            QVERIFY(!QFile::exists(file));
        }
    }

    void largeFilesTravelThroughTheSpool()
    {
        QTemporaryDir spool;
        ModelServer server(TestServer::Scheme::Http, spoolingOptions(spool));
        QVERIFY(server.listening);
        QNetworkAccessManager manager;
        // At 3145745 bytes the content is far above the 64 KiB that may stay in memory, and the
        // extra 17 bytes keep it from ending on a round block.
        const QByteArray content = patternOf(3 * 1024 * 1024 + 17);

        auto upload = waitFor(manager.put(davRequest(server, QStringLiteral("big.bin")), content));
        QCOMPARE(upload->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(), 201);
        delete upload;
        // This refers to an entry inside the server's log, so it is read before the next request
        // adds to that log.
        const ServerRequest &logged = server.server.requests().last();
        QCOMPARE(logged.bodySize, content.size());
        QVERIFY(logged.body.isEmpty());
        // This copy keeps the spooled file alive. It has to be emptied before the last check,
        // which also needs the request log and the tree to hold no reference to the file by then.
        Payload stored = server.model.files().content(QStringLiteral("big.bin"));
        QVERIFY(stored.isFile());
        const QString spooledPath = stored.filePath();
        QVERIFY(spooledPath.startsWith(spool.path()));

        auto download = waitFor(manager.get(davRequest(server, QStringLiteral("big.bin"))));
        QCOMPARE(download->error(), QNetworkReply::NoError);
        QCOMPARE(download->readAll(), content);
        delete download;

        auto request = davRequest(server, QStringLiteral("big.bin"));
        // The open range runs to the end of the file: 3145745 - 3000000 leaves 145745 bytes, read
        // from the middle of the spooled file.
        request.setRawHeader("Range", "bytes=3000000-");
        auto partial = waitFor(manager.get(request));
        QCOMPARE(partial->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(), 206);
        QCOMPARE(partial->readAll(), content.mid(3000000));
        delete partial;

        // Deleted for good, the content leaves the spool.
        request = davRequest(server, QStringLiteral("big.bin"));
        // Without this header the file would move to the trash, which keeps deleted items, and the
        // content would stay in the spool.
        request.setRawHeader("X-KUV-Skip-Trashbin", "true");
        delete waitFor(manager.deleteResource(request));
        QVERIFY(!server.model.files().contains(QStringLiteral("big.bin")));
        stored = Payload();
        QVERIFY(!QFile::exists(spooledPath));
    }

    void uploadFolderChunksInOrderAreAssembledInPlace_data()
    {
        QTest::addColumn<QStringList>("steps");
        QTest::addColumn<QByteArray>("checksumType");
        QTest::addColumn<bool>("rightChecksum");
        QTest::addColumn<bool>("inPlace");
        // A number sends that chunk, "-n" deletes it, "new" makes the folder anew.
        const QStringList inOrder {QStringLiteral("1"), QStringLiteral("2"), QStringLiteral("3")};
        QTest::newRow("in order") << inOrder << QByteArray("SHA1") << true << true;
        // With a wrong checksum the test ends at the refusal, before the last column is looked at.
        QTest::newRow("in order, wrong checksum") << inOrder << QByteArray("SHA1") << false << true;
        QTest::newRow("in order, checksum of another type") << inOrder << QByteArray("MD5") << true << true;
        QTest::newRow("a chunk sent twice")
            << QStringList {QStringLiteral("1"), QStringLiteral("2"), QStringLiteral("2"), QStringLiteral("3")}
            << QByteArray("SHA1") << true << false;
        QTest::newRow("numbers out of order")
            << QStringList {QStringLiteral("2"), QStringLiteral("1"), QStringLiteral("3")} << QByteArray("SHA1") << true
            << false;
        QTest::newRow("a chunk deleted and sent again") << QStringList {QStringLiteral("1"), QStringLiteral("2"),
            QStringLiteral("-2"), QStringLiteral("2"), QStringLiteral("3")}
                                                        << QByteArray("SHA1") << true << false;
        // Deleting the whole folder starts the order afresh, while deleting one chunk and sending
        // it again, as in the row above, does not.
        QTest::newRow("the folder made anew") << QStringList {QStringLiteral("1"), QStringLiteral("2"),
            QStringLiteral("new"), QStringLiteral("1"), QStringLiteral("2"), QStringLiteral("3")}
                                              << QByteArray("SHA1") << true << true;
    }

    void uploadFolderChunksInOrderAreAssembledInPlace()
    {
        QFETCH(QStringList, steps);
        QFETCH(QByteArray, checksumType);
        QFETCH(bool, rightChecksum);
        QFETCH(bool, inPlace);
        QTemporaryDir spool;
        // Bodies and copies of this size stay in memory: only chunks written in order reach the disk.
        ModelServer server(TestServer::Scheme::Http, spoolingOptions(spool, 1024 * 1024));
        QVERIFY(server.listening);
        QNetworkAccessManager manager;
        const qint64 chunkSize = 100000;
        // The three chunks hold 100000, 100000 and 17 bytes, as mid() stops at the end of the
        // content.
        const QByteArray content = patternOf(2 * chunkSize + 17);
        const QString folder = server.model.uploadsPath() + QStringLiteral("/5");
        // Each call waits for its answer, so the steps reach the server one after another. If no
        // answer arrives, the status attribute is unset and the result is 0, which matches no
        // expected status.
        const auto send = [&](const QByteArray &method, const QString &path, const QByteArray &body,
                              const QList<std::pair<QByteArray, QByteArray>> &headers) {
            QNetworkRequest request(server.url(path));
            request.setRawHeader("Authorization", "Basic " + QByteArray("alice:secret").toBase64());
            for (const auto &[name, value] : headers)
                request.setRawHeader(name, value);
            QNetworkReply *reply = waitFor(manager.sendCustomRequest(request, method, body));
            const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
            delete reply;
            return status;
        };

        QCOMPARE(send("MKCOL", folder, {}, {}), 201);
        for (const QString &step : std::as_const(steps)) {
            if (step == u"new") {
                QCOMPARE(send("DELETE", folder, {}, {}), 204);
                QCOMPARE(send("MKCOL", folder, {}, {}), 201);
                continue;
            }
            // The sign only marks a deletion: "-2" names the same chunk as "2", stored as "00002".
            const int number = qAbs(step.toInt());
            const QString chunk = folder + QStringLiteral("/0000%1").arg(number);
            if (step.startsWith(u'-')) {
                QCOMPARE(send("DELETE", chunk, {}, {}), 204);
                continue;
            }
            // Chunk numbers start at 1, so chunk 3 begins at 2 * 100000 = 200000.
            const qint64 offset = (number - 1) * chunkSize;
            // 201 for a new chunk, 204 for one sent again.
            const int stored
                = send("PUT", chunk, content.mid(offset, chunkSize), {{"VU-Chunk-Offset", QByteArray::number(offset)}});
            QVERIFY2(stored == 201 || stored == 204, qPrintable(QString::number(stored)));
        }
        // Moving ".file" out of the upload folder is what assembles the chunks. The checksum
        // covers the whole content, not a single chunk.
        const int status = send("MOVE", folder + QStringLiteral("/.file"), {},
            {{"Destination", server.model.davPath(QStringLiteral("f.bin")).toUtf8()},
                {"VU-Checksum", checksumHeader(checksumType, content, rightChecksum)}});

        if (!rightChecksum) {
            QCOMPARE(status, 400);
            QVERIFY(!server.model.files().contains(QStringLiteral("f.bin")));
            return;
        }
        QCOMPARE(status, 201);
        const Payload stored = server.model.files().content(QStringLiteral("f.bin"));
        QCOMPARE(stored.bytes(), content);
        // The chunks written in order are the stored file; any other order is copied into memory.
        QCOMPARE(stored.isFile(), inPlace);
        // A successful assembly also removes the upload folder from the server's list.
        QVERIFY(!server.model.uploads().contains(QStringLiteral("5")));
    }

    void transferChunksAreAssembledInPlace_data()
    {
        QTest::addColumn<QStringList>("steps");
        QTest::addColumn<QList<qint64>>("lengths");
        QTest::addColumn<QByteArray>("checksumType");
        QTest::addColumn<bool>("rightChecksum");
        QTest::addColumn<bool>("inPlace");
        // A number sends the chunk of that index, "a+b" sends two chunks at once, "cut" followed by a
        // number sends a part of that chunk and drops the connection. The chunk size is 100000.
        const QList<qint64> regular {100000, 100000, 17};
        const QByteArray sha1("SHA1");
        QTest::newRow("in order") << QStringList {QStringLiteral("0"), QStringLiteral("1"), QStringLiteral("2")}
                                  << regular << sha1 << true << true;
        QTest::newRow("in order, wrong checksum")
            << QStringList {QStringLiteral("0"), QStringLiteral("1"), QStringLiteral("2")} << regular << sha1 << false
            << true;
        QTest::newRow("in parallel") << QStringList {QStringLiteral("0+1"), QStringLiteral("2")} << regular << sha1
                                     << true << true;
        // Unlike in an upload folder, the order does not matter here: index and chunk size give
        // the place, so chunk 1 goes to byte 100000 even when it arrives first.
        QTest::newRow("out of order") << QStringList {QStringLiteral("1"), QStringLiteral("0"), QStringLiteral("2")}
                                      << regular << sha1 << true << true;
        QTest::newRow("the last index first, as a resumed upload sends it")
            << QStringList {QStringLiteral("2"), QStringLiteral("1"), QStringLiteral("0")} << regular << sha1 << true
            << true;
        QTest::newRow("a chunk sent twice")
            << QStringList {QStringLiteral("0"), QStringLiteral("1"), QStringLiteral("1"), QStringLiteral("2")}
            << regular << sha1 << true << false;
        QTest::newRow("a chunk cut off mid-body")
            << QStringList {QStringLiteral("cut0"), QStringLiteral("0"), QStringLiteral("1"), QStringLiteral("2")}
            << regular << sha1 << true << false;
        // The second chunk begins at byte 99990, not at the 100000 that its index and the
        // announced chunk size give, so the chunks cannot be written at their places.
        QTest::newRow("chunks of other sizes")
            << QStringList {QStringLiteral("0"), QStringLiteral("1"), QStringLiteral("2")}
            << QList<qint64> {99990, 100010, 17} << sha1 << true << false;
        QTest::newRow("a checksum of a type not hashed")
            << QStringList {QStringLiteral("0"), QStringLiteral("1"), QStringLiteral("2")} << regular
            << QByteArray("MD5") << true << false;
    }

    void transferChunksAreAssembledInPlace()
    {
        QFETCH(QStringList, steps);
        QFETCH(QList<qint64>, lengths);
        QFETCH(QByteArray, checksumType);
        QFETCH(bool, rightChecksum);
        QFETCH(bool, inPlace);
        QTemporaryDir spool;
        // Bodies and copies of this size stay in memory: only chunks written at their places reach the disk.
        auto server = std::make_unique<ModelServer>(TestServer::Scheme::Http, spoolingOptions(spool, 1024 * 1024));
        QVERIFY(server->listening);
        QNetworkAccessManager manager;
        const QByteArray chunkSize = "100000";
        // Running sums of the lengths: 0, 100000, 200000 and 200017 for the regular chunks. The
        // last entry is the size of the whole content.
        QList<qint64> offsets {0};
        for (const qint64 length : std::as_const(lengths))
            offsets.append(offsets.last() + length);
        const QByteArray content = patternOf(offsets.last());
        const QByteArray checksum = checksumHeader(checksumType, content, rightChecksum);
        // The names differ in the index alone; the shared part ties the chunks to one transfer.
        const auto chunkPath
            = [&](int index) { return server->model.davPath(QStringLiteral("f.bin-chunking-77-3-%1").arg(index)); };
        // The checksum travels with index 2, whenever that is sent. In the row that starts with
        // index 2, the request that completes the file carries none, so the server has to keep the
        // one it got earlier.
        const auto headersOf = [&](int index) {
            QList<std::pair<QByteArray, QByteArray>> headers {
                {"Authorization", "Basic " + QByteArray("alice:secret").toBase64()}, {"VU-Chunked", "1"},
                {"VU-Chunk-Size", chunkSize}, {"VU-Total-Length", QByteArray::number(content.size())}};
            if (index == 2)
                headers.append({"VU-Checksum", checksum});
            return headers;
        };
        // This starts the request without waiting, which lets "0+1" have two on their way. The
        // caller owns the reply.
        const auto put = [&](int index) {
            QNetworkRequest request(server->url(chunkPath(index)));
            for (const auto &[name, value] : headersOf(index))
                request.setRawHeader(name, value);
            return manager.put(request, content.mid(offsets.at(index), lengths.at(index)));
        };

        QList<int> statuses;
        for (const QString &step : std::as_const(steps)) {
            if (step.startsWith(u"cut")) {
                // Half the body goes into the transfer's file before the connection drops.
                const int index = step.mid(3).toInt();
                // The request is written by hand, because the head has to announce the full length
                // while only half the body follows.
                QByteArray head = "PUT " + chunkPath(index).toUtf8() + " HTTP/1.1\r\nHost: 127.0.0.1\r\n";
                for (const auto &[name, value] : headersOf(index))
                    head += name + ": " + value + "\r\n";
                head += "Content-Length: " + QByteArray::number(lengths.at(index)) + "\r\n\r\n";
                QTcpSocket socket;
                socket.connectToHost(QHostAddress::LocalHost, server->server.port());
                // The socket buffers the data until it is connected; the polling below runs the
                // event loop that connects, sends and lets the server read. While the spool has no
                // file yet, value(0) is an empty entry of size 0 and the polling goes on.
                socket.write(head + content.mid(offsets.at(index), lengths.at(index) / 2));
                QTRY_COMPARE_WITH_TIMEOUT(QDir(spool.path()).entryInfoList(QDir::Files).value(0).size(),
                    lengths.at(index) / 2, TestTimeouts::wait);
                socket.abort();
                continue;
            }
            // All requests of the step are started before the first is waited for.
            std::vector<std::unique_ptr<QNetworkReply>> replies;
            for (const QString &index : step.split(u'+'))
                replies.emplace_back(put(index.toInt()));
            for (const auto &reply : replies)
                statuses.append(waitFor(reply.get())->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt());
        }
        // Every chunk but the one that completes the file is taken as it is.
        const int status = statuses.takeLast();
        QCOMPARE(statuses, QList<int>(statuses.size(), 201));

        if (!rightChecksum) {
            QCOMPARE(status, 400);
            QVERIFY(!server->model.files().contains(QStringLiteral("f.bin")));
        } else {
            QCOMPARE(status, 201);
            const Payload stored = server->model.files().content(QStringLiteral("f.bin"));
            QCOMPARE(stored.bytes(), content);
            QCOMPARE(server->model.files().item(QStringLiteral("f.bin")).checksums, checksum);
            // The chunks written at their places are the stored file; any other transfer is copied into memory.
            QCOMPARE(stored.isFile(), inPlace);
        }
        // Neither a refused transfer nor one with a cut chunk may leave anything pending.
        QCOMPARE(server->model.chunkedUploadsV1().pendingTransfers(), 0);
        // The transfer's file goes with the transfer unless it became the stored file.
        QTRY_COMPARE_WITH_TIMEOUT(
            QDir(spool.path()).entryList(QDir::Files).size(), inPlace && rightChecksum ? 1 : 0, TestTimeouts::wait);
        // Nothing of the transfer outlives the server.
        server.reset();
        // The stored file goes with the server's tree. The payload that also referred to it was
        // local to the branch above and is gone already.
        QVERIFY(QDir(spool.path()).isEmpty());
    }

    void logsTheStartEndAndStatusOfEachRequest()
    {
        ModelServer server;
        QVERIFY(server.listening);
        server.model.files().addFile(QStringLiteral("f"), 3);
        QNetworkAccessManager manager;
        for (const QString &path : {QStringLiteral("f"), QStringLiteral("none")})
            delete waitFor(manager.get(davRequest(server, path)));
        QTRY_COMPARE(server.server.requests().size(), 2);
        // The client can have its whole answer before the server notes the end of the request, so
        // the time is waited for; 0 means not finished.
        QTRY_VERIFY(server.server.requests().last().finishedAtUsec > 0);
        const auto &requests = server.server.requests();
        QCOMPARE(requests.at(0).responseStatus, 200);
        QCOMPARE(requests.at(1).responseStatus, 404);
        for (const auto &request : requests)
            QVERIFY(request.startedAtUsec < request.finishedAtUsec);
        // The second request was sent after the first had been answered, which is why at most one
        // was in flight.
        QVERIFY(requests.at(0).finishedAtUsec <= requests.at(1).startedAtUsec);
        QCOMPARE(server.server.maxInFlight("GET"), 1);
    }

    void countsRequestsInFlightAtOnce()
    {
        ModelServer server;
        QVERIFY(server.listening);
        server.model.files().addFile(QStringLiteral("f"), 3);
        // The requests stay open until the server closes: they are all in flight at once.
        server.model.addFault("GET", server.model.davPath(QStringLiteral("f")), Fault::hang(), -1);
        QNetworkAccessManager manager;
        QList<QNetworkReply *> replies;
        for (int i = 0; i < 3; ++i)
            replies.append(manager.get(davRequest(server, QStringLiteral("f"))));
        // The fault is bound to GET, so this HEAD is answered while the three GETs hang, which
        // makes four requests in flight.
        QNetworkReply *head = manager.head(davRequest(server, QStringLiteral("f")));
        replies.append(head);
        QTRY_COMPARE(server.server.requests().size(), 4);
        // The answer to HEAD goes out after its request was logged: close once it has arrived.
        QTRY_VERIFY(head->isFinished());
        // Closing the server ends the hanging requests; without it the replies below would run
        // into their timeouts.
        server.server.close();
        for (auto reply : std::as_const(replies))
            delete waitFor(reply);
        QCOMPARE(server.server.maxInFlight("GET"), 3);
        // An empty method counts requests of all methods together.
        QCOMPARE(server.server.maxInFlight(QByteArray()), 4);
        QCOMPARE(server.server.maxInFlight([](const ServerRequest &request) { return request.method == "HEAD"; }), 1);
        for (const auto &request : server.server.requests()) {
            // Status 0 stands for a request that was never answered. Closing still gives it an end
            // time.
            QCOMPARE(request.responseStatus, request.method == "GET" ? 0 : 200);
            QVERIFY(request.finishedAtUsec > 0);
        }
    }

    void answersExpectContinue()
    {
        ModelServer server;
        QVERIFY(server.listening);
        // The server runs in this thread: wait with the event loop running, never blocking.
        QTcpSocket socket;
        QByteArray received;
        connect(&socket, &QTcpSocket::readyRead, this, [&] { received += socket.readAll(); });
        socket.connectToHost(QHostAddress::LocalHost, server.server.port());
        // The body is held back: the head announces 5 bytes, and they are sent once the server has
        // asked for them.
        socket.write("PUT " + server.model.davPath(QStringLiteral("f")).toUtf8()
            + " HTTP/1.1\r\nHost: x\r\nAuthorization: Basic " + QByteArray("alice:secret").toBase64()
            + "\r\nExpect: 100-continue\r\nContent-Length: 5\r\n\r\n");
        QTRY_VERIFY(received.contains("\r\n\r\n"));
        QVERIFY2(received.startsWith("HTTP/1.1 100 Continue\r\n\r\n"), received.constData());
        // Emptied so that the next blank line found belongs to the final answer and not to the
        // interim one.
        received.clear();
        socket.write("hello");
        QTRY_VERIFY(received.contains("\r\n\r\n"));
        QVERIFY2(received.startsWith("HTTP/1.1 201 Created"), received.constData());
        QCOMPARE(server.model.files().content(QStringLiteral("f")).bytes(), QByteArray("hello"));
    }

    void answersEachRequestBeforeHandlingTheNext()
    {
        TestServer server;
        QVERIFY(server.listen());
        QStringList events;
        server.router().onAny([&](const ServerRequest &request) -> std::optional<ServerResponse> {
            events.append(QStringLiteral("handled ") + request.path);
            return ServerResponse(200, "body of " + request.path.toUtf8(), "text/plain");
        });
        connect(&server, &TestServer::requestFinished, this,
            [&](const ServerRequest &request) { events.append(QStringLiteral("answered ") + request.path); });
        // The requests of three connections are all waiting when the server comes to read them.
        std::vector<std::unique_ptr<QTcpSocket>> clients;
        QList<QByteArray> received(3);
        for (int i = 0; i < 3; ++i) {
            auto client = std::make_unique<QTcpSocket>();
            // The index and the socket are captured by value, as both change with each turn of the
            // loop.
            connect(client.get(), &QTcpSocket::readyRead, this,
                [&received, i, socket = client.get()] { received[i] += socket->readAll(); });
            client->connectToHost(QHostAddress::LocalHost, server.port());
            // These waits block without running the event loop. The system accepts the connection
            // and buffers the request, but the server in this thread reads nothing before the
            // polling below starts.
            QVERIFY(client->waitForConnected(TestTimeouts::wait));
            client->write("GET /" + QByteArray::number(i) + " HTTP/1.1\r\nHost: x\r\n\r\n");
            QVERIFY(client->waitForBytesWritten(TestTimeouts::wait));
            clients.push_back(std::move(client));
        }
        QTRY_COMPARE(events.size(), 6);
        // Each answer went out before the server turned to the next connection's request.
        for (qsizetype i = 0; i < events.size(); i += 2) {
            QVERIFY2(events.at(i).startsWith(QLatin1String("handled ")), qPrintable(events.join(u',')));
            // Taking off the 8 characters of "handled " leaves the path, so "handled /1" has to be
            // followed by "answered /1". The connections may come in any order.
            QCOMPARE(events.at(i + 1), QStringLiteral("answered ") + events.at(i).mid(8));
        }
        for (int i = 0; i < 3; ++i)
            QTRY_VERIFY(received.at(i).endsWith(QByteArray("\r\n\r\nbody of /" + QByteArray::number(i))));
    }

    void answersPipelinedRequestsInOrder_data()
    {
        QTest::addColumn<bool>("firstDelayed");
        QTest::newRow("at once") << false;
        QTest::newRow("the first held back") << true;
    }

    void answersPipelinedRequestsInOrder()
    {
        QFETCH(bool, firstDelayed);
        TestServer server;
        QVERIFY(server.listen());
        server.router().onAny([&](const ServerRequest &request) -> std::optional<ServerResponse> {
            // The semicolon closes each body, which tells "/1;" from the start of "/19;".
            ServerResponse response(200, request.path.toUtf8() + ';', "text/plain");
            if (firstDelayed && request.path == QLatin1String("/0"))
                response.withDelay(50);
            return response;
        });
        // Many requests in one write: the answers follow one another, in the order of the requests.
        constexpr int count = 200;
        QByteArray requests;
        QByteArray expected;
        for (int i = 0; i < count; ++i) {
            requests += "GET /" + QByteArray::number(i) + " HTTP/1.1\r\nHost: x\r\n\r\n";
            expected += '/' + QByteArray::number(i) + ';';
        }
        QTcpSocket client;
        QByteArray received;
        connect(&client, &QTcpSocket::readyRead, this, [&] { received += client.readAll(); });
        client.connectToHost(QHostAddress::LocalHost, server.port());
        QVERIFY(client.waitForConnected(TestTimeouts::wait));
        client.write(requests);
        // Waiting for the last body is enough, since it may go out only after all the others, the
        // delayed first one included.
        QTRY_VERIFY(received.endsWith(QByteArray('/' + QByteArray::number(count - 1) + ';')));
        QCOMPARE(received.count("HTTP/1.1 200"), count);
        // Each body runs from the end of its head to the next status line.
        QByteArray bodies;
        // A body has no line break, so the next status line follows on the same line, as in
        // "/0;HTTP/1.1 200 OK". Header lines do not begin with a slash and are passed over.
        for (const QByteArray &afterHead : received.split('\n')) {
            const auto nextHead = afterHead.indexOf("HTTP/1.1");
            if (afterHead.startsWith('/'))
                bodies += nextHead < 0 ? afterHead : afterHead.left(nextHead);
        }
        QCOMPARE(bodies, expected);
    }

    void headAndCutAnswers()
    {
        ModelServer server;
        QVERIFY(server.listening);
        server.model.files().addFile(QStringLiteral("f"), QByteArray("0123456789"));
        QNetworkAccessManager manager;
        auto head = waitFor(manager.head(davRequest(server, QStringLiteral("f"))));
        QCOMPARE(head->error(), QNetworkReply::NoError);
        // HEAD announces the 10 bytes that a GET would send, but no body follows.
        QCOMPARE(head->header(QNetworkRequest::ContentLengthHeader).toLongLong(), 10);
        QVERIFY(head->readAll().isEmpty());
        delete head;

        server.model.addFault("GET", server.model.davPath(QStringLiteral("f")), Fault::truncated(4));
        auto cut = waitFor(manager.get(davRequest(server, QStringLiteral("f"))));
        QVERIFY(cut->error() != QNetworkReply::NoError);
        // The 4 bytes that arrived before the cut can still be read, although the reply ends in an
        // error.
        QCOMPARE(cut->readAll(), QByteArray("0123"));
        delete cut;

        // The connection that was cut is gone; the next request gets a new one and the whole file.
        auto whole = waitFor(manager.get(davRequest(server, QStringLiteral("f"))));
        QCOMPARE(whole->readAll(), QByteArray("0123456789"));
        delete whole;
    }
};

// The tests need an event loop but no windows, so a core application is enough.
QTEST_GUILESS_MAIN(TestServerConnections)
#include "testserverconnections.moc"
