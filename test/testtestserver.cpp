// The test server itself: request parsing, routing, and each way of answering over real sockets.
#include "requestparser.h"
#include "router.h"
#include "testserver.h"
#include "testtimeouts.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QSignalSpy>
#include <QSslError>
#include <QTest>

using namespace Qiv::Testing;

namespace {
// Exercises the HTTP test server at three levels: the parser on raw bytes, the router on hand-made
// requests, and the whole server through a network manager over real sockets. The socket tests
// listen, add routes, send a request and pass the reply through waitFor(), which runs the event
// loop until the reply finishes or the time is up. It returns the reply in both cases, so the
// caller's checks show whether it did finish. A reply that has already finished is returned at
// once, because its signal would not come again and the wait would last the full timeout.
QNetworkReply *waitFor(QNetworkReply *reply, int timeoutMsec = TestTimeouts::wait)
{
    if (!reply->isFinished()) {
        QSignalSpy finished(reply, &QNetworkReply::finished);
        finished.wait(timeoutMsec);
    }
    return reply;
}
} // namespace

class TestTestServer : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void parsesRequestsInPieces_data()
    {
        QTest::addColumn<QByteArray>("wire");
        QTest::addColumn<int>("pieceSize");
        QTest::addColumn<QByteArray>("body");

        const QByteArray fixed = "PUT /a%20b?x=1 HTTP/1.1\r\nHost: h\r\nContent-Length: 5\r\n\r\nhello";
        // The same request with its body split into chunks: "hel" with an extension after the
        // size, then "lo", then the closing chunk of size 0 and a trailer. Decoded, it has to give
        // the same "hello" as the fixed-length form.
        const QByteArray chunked = "PUT /a%20b?x=1 HTTP/1.1\r\nHost: h\r\nTransfer-Encoding: "
                                   "chunked\r\n\r\n3;ext=1\r\nhel\r\n2\r\nlo\r\n0\r\nTrailer: t\r\n\r\n";
        QTest::newRow("fixed length at once") << fixed << int(fixed.size()) << QByteArray("hello");
        // Pieces of one byte cut the input at every possible place, including between a carriage
        // return and its line feed.
        QTest::newRow("fixed length byte by byte") << fixed << 1 << QByteArray("hello");
        QTest::newRow("chunked at once") << chunked << int(chunked.size()) << QByteArray("hello");
        QTest::newRow("chunked byte by byte") << chunked << 1 << QByteArray("hello");
    }

    void parsesRequestsInPieces()
    {
        QFETCH(QByteArray, wire);
        QFETCH(int, pieceSize);
        QFETCH(QByteArray, body);

        RequestParser parser;
        QList<ServerRequest> requests;
        // mid() stops at the end of the input, so the last piece may be shorter. With the full
        // size as the piece size the loop runs once.
        for (qsizetype i = 0; i < wire.size(); i += pieceSize)
            requests += parser.feed(wire.mid(i, pieceSize));
        QVERIFY(!parser.hasError());
        // Nothing may be left waiting: for the chunked form this shows that the trailer and the
        // blank line after it were consumed too.
        QVERIFY(!parser.inProgress());
        QCOMPARE(requests.size(), 1);
        const auto &request = requests.first();
        QCOMPARE(request.method, QByteArray("PUT"));
        // The target stays as it was sent, while the path is percent-decoded and has lost the
        // query.
        QCOMPARE(request.target, QByteArray("/a%20b?x=1"));
        QCOMPARE(request.path, QStringLiteral("/a b"));
        QCOMPARE(request.query.queryItemValue(QStringLiteral("x")), QStringLiteral("1"));
        // Sent as "Host" and asked for as "host": the lookup ignores case.
        QCOMPARE(request.header("host"), QByteArray("h"));
        QCOMPARE(request.body, body);
    }

    void parsesPipelinedRequests()
    {
        RequestParser parser;
        // One call delivers two whole requests and the beginning of a third. The length of 0 ends
        // the second at its blank line, and "GET /3 HT" stays in the parser, which therefore
        // reports that it is in progress.
        const auto requests
            = parser.feed("GET /1 HTTP/1.1\r\n\r\nDELETE /2 HTTP/1.1\r\nContent-Length: 0\r\n\r\nGET /3 HT");
        QCOMPARE(requests.size(), 2);
        QCOMPARE(requests.at(0).path, QStringLiteral("/1"));
        QCOMPARE(requests.at(1).method, QByteArray("DELETE"));
        QVERIFY(parser.inProgress());
    }

    void rejectsMalformedRequests_data()
    {
        QTest::addColumn<QByteArray>("wire");
        // The request line has no protocol version.
        QTest::newRow("request line") << QByteArray("GET /\r\n\r\n");
        QTest::newRow("header line") << QByteArray("GET / HTTP/1.1\r\nnocolon\r\n\r\n");
        QTest::newRow("content length") << QByteArray("GET / HTTP/1.1\r\nContent-Length: x\r\n\r\n");
        QTest::newRow("chunk size") << QByteArray("GET / HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\n");
        // The size announces one byte, "a", but "bc" follows where the line end of the chunk
        // should be.
        QTest::newRow("chunk end") << QByteArray("GET / HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n1\r\nabc\r\n");
    }

    void rejectsMalformedRequests()
    {
        QFETCH(QByteArray, wire);
        RequestParser parser;
        QVERIFY(parser.feed(wire).isEmpty());
        QVERIFY(parser.hasError());
        // The error sticks: even a well-formed request yields nothing afterwards, so a connection
        // with a broken stream needs a new parser.
        QVERIFY(parser.feed("GET / HTTP/1.1\r\n\r\n").isEmpty());
    }

    void routerPrefersNewestRouteAndCountsUses()
    {
        Router router;
        ServerRequest request;
        request.method = "GET";
        request.path = QStringLiteral("/x");

        // Without a matching route the answer is 404.
        QCOMPARE(router.dispatch(request).status(), 404);
        router.onAny(respond(ServerResponse(200)));
        // The last argument limits this route to two uses.
        router.on("GET", QStringLiteral("/x"), respond(ServerResponse(201)), 2);
        // Newer than the route above, so it is asked first, but its empty optional declines the
        // request and passes it on to older routes.
        router.on("GET", QStringLiteral("/x"), [](const ServerRequest &) { return std::optional<ServerResponse>(); });
        router.on("POST", QStringLiteral("/x"), respond(ServerResponse(500)));
        router.onPrefix("GET", QStringLiteral("/y"), respond(ServerResponse(500)));

        // The declining handler passes, and the limited route answers twice. The third request
        // finds it used up and reaches the oldest route, which takes anything. The POST route and
        // the "/y" prefix never match "/x" with GET.
        QCOMPARE(router.dispatch(request).status(), 201);
        QCOMPARE(router.dispatch(request).status(), 201);
        QCOMPARE(router.dispatch(request).status(), 200);
        request.path = QStringLiteral("/yz");
        QCOMPARE(router.dispatch(request).status(), 500);
    }

    void basicAuthentication()
    {
        Router router;
        // The name is not ASCII and the password contains a colon, so this covers both the UTF-8
        // encoding and a split at the first colon.
        router.onAny(requireBasicAuth(QStringLiteral("ü"), QStringLiteral("p:w"), respond(ServerResponse(204))));
        ServerRequest request;
        // The request has no credentials yet, so it must get a 401 with a challenge and not reach
        // the wrapped handler.
        const auto answer = router.dispatch(request);
        QCOMPARE(answer.status(), 401);
        QVERIFY(answer.header("WWW-Authenticate").startsWith("Basic "));
        request.headers.append({"authorization", "Basic " + QByteArray("\xc3\xbc:p:w").toBase64()});
        QCOMPARE(router.dispatch(request).status(), 204);
    }

    void recordsRequestsOverKeepAliveConnections()
    {
        TestServer server;
        QVERIFY(server.listen());
        QVERIFY(server.port() != 0);
        server.router().on("POST", QStringLiteral("/echo"), [](const ServerRequest &request) {
            return std::optional(
                ServerResponse(200, request.body, "text/plain").withHeader("X-Seen", request.header("X-Test")));
        });

        QNetworkAccessManager manager;
        // Each reply is awaited before the next request is sent, which lets the manager reuse one
        // connection. The number in the header and in the body ties an answer to its request.
        for (int i = 0; i < 3; ++i) {
            QNetworkRequest request(server.url(QStringLiteral("/echo")));
            request.setRawHeader("X-Test", QByteArray::number(i));
            request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArray("text/plain"));
            auto reply = waitFor(manager.post(request, "body" + QByteArray::number(i)));
            QCOMPARE(reply->error(), QNetworkReply::NoError);
            QCOMPARE(reply->readAll(), "body" + QByteArray::number(i));
            QCOMPARE(reply->rawHeader("X-Seen"), QByteArray::number(i));
            reply->deleteLater();
        }
        QCOMPARE(server.requests().size(), 3);
        QCOMPARE(server.connectionCount(), 1);
        QCOMPARE(server.requests("POST", QStringLiteral("/echo")).at(2).body, QByteArray("body2"));
        // Equal times are accepted, because requests may arrive within the same millisecond.
        QVERIFY(server.requests().at(0).receivedAtMsec <= server.requests().at(2).receivedAtMsec);
        // Asked last, after the checks on the number of requests and connections.
        auto missing = waitFor(manager.get(QNetworkRequest(server.url(QStringLiteral("/missing")))));
        QCOMPARE(missing->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(), 404);
        delete missing;
    }

    void httpsPresentsItsCertificate()
    {
        TestServer server(TestServer::Scheme::Https);
        QVERIFY(!server.certificate().isNull());
        QVERIFY(server.listen());
        server.router().onAny(respond(ServerResponse(200, "secret", "text/plain")));
        QCOMPARE(server.url().scheme(), QStringLiteral("https"));

        QNetworkAccessManager manager;
        QList<QSslError> seen;
        // The client does not trust the server's certificate, so the request would fail. The
        // errors have to be ignored from within this signal, while the handshake is waiting for
        // the decision. They are kept to compare the certificate afterwards.
        connect(&manager, &QNetworkAccessManager::sslErrors, this,
            [&seen](QNetworkReply *reply, const QList<QSslError> &errors) {
                seen = errors;
                reply->ignoreSslErrors(errors);
            });
        auto reply = waitFor(manager.get(QNetworkRequest(server.url())));
        QCOMPARE(reply->error(), QNetworkReply::NoError);
        QCOMPARE(reply->readAll(), QByteArray("secret"));
        QVERIFY(!seen.isEmpty());
        QCOMPARE(seen.first().certificate(), server.certificate().certificate);
        QVERIFY(server.requests().first().encrypted);
        delete reply;
    }

    void closesBeforeReplying()
    {
        TestServer server;
        QVERIFY(server.listen());
        server.router().onAny(respond(ServerResponse::closeConnection()));
        QNetworkAccessManager manager;
        auto reply = waitFor(manager.get(QNetworkRequest(server.url())));
        QCOMPARE(reply->error(), QNetworkReply::RemoteHostClosedError);
        // The request was read before the connection was closed. The check asks for at least one,
        // since a client may repeat a request after losing its connection.
        QVERIFY(!server.requests().isEmpty());
        delete reply;
    }

    void hangsUntilAborted()
    {
        TestServer server;
        QVERIFY(server.listen());
        server.router().on("GET", QStringLiteral("/hang"), respond(ServerResponse::hang()));
        server.router().on("GET", QStringLiteral("/later"), respond(ServerResponse(200, "later")));
        QNetworkAccessManager manager;
        auto reply = manager.get(QNetworkRequest(server.url(QStringLiteral("/hang"))));
        // Waits until the server has taken the first request, so that the one to "/later" is sure
        // to come after it.
        QTRY_COMPARE(server.requests().size(), 1);
        // A request that the server takes later is answered while the first still waits.
        QNetworkAccessManager otherManager;
        std::unique_ptr<QNetworkReply> later(
            waitFor(otherManager.get(QNetworkRequest(server.url(QStringLiteral("/later"))))));
        QCOMPARE(later->readAll(), QByteArray("later"));
        QVERIFY(!reply->isFinished());
        // Closing the server ends the hanging request. Which error the client reports is left
        // open.
        server.close();
        waitFor(reply);
        QVERIFY(reply->error() != QNetworkReply::NoError);
        delete reply;
    }

    void delaysAndTrickles()
    {
        TestServer server;
        QVERIFY(server.listen());
        server.router().on("GET", QStringLiteral("/slow"), respond(ServerResponse(200, "late").withDelay(200)));
        server.router().on("GET", QStringLiteral("/trickle"), respond(ServerResponse(200, "abcdef").trickled(2, 100)));
        QNetworkAccessManager manager;

        auto slow = manager.get(QNetworkRequest(server.url(QStringLiteral("/slow"))));
        QTRY_COMPARE(server.requests().size(), 1);
        // The request is already recorded but not answered, so the delay lies between the two.
        QVERIFY(!slow->isFinished());
        waitFor(slow);
        QCOMPARE(slow->readAll(), QByteArray("late"));

        // The body arrives in several pieces, not in one (counted as they arrive: Qt throttles the
        // progress signals).
        auto trickle = manager.get(QNetworkRequest(server.url(QStringLiteral("/trickle"))));
        QByteArrayList pieces;
        connect(trickle, &QNetworkReply::readyRead, this, [trickle, &pieces] { pieces.append(trickle->readAll()); });
        waitFor(trickle);
        // Picks up bytes that arrived with the end of the reply and were not read by the handler.
        pieces.append(trickle->readAll());
        QCOMPARE(pieces.join(), QByteArray("abcdef"));
        // Empty reads would inflate the count. At least two pieces are asked for, not an exact
        // number, since the network may join writes.
        pieces.removeAll(QByteArray());
        QVERIFY2(pieces.size() >= 2, pieces.join(' ').constData());
        delete slow;
        delete trickle;
    }

    void redirectsAndCustomHeaders()
    {
        TestServer server;
        QVERIFY(server.listen());
        server.router().on("GET", QStringLiteral("/old"), respond(ServerResponse::redirect(307, "/new")));
        server.router().on("GET", QStringLiteral("/new"),
            respond(ServerResponse(418, "{}", "application/json").withHeader("X-A", "1").withHeader("X-A", "2")));
        QNetworkAccessManager manager;
        // The manager follows the redirect itself, so the reply ends with the status, address and
        // headers of the second answer.
        auto reply = waitFor(manager.get(QNetworkRequest(server.url(QStringLiteral("/old")))));
        QCOMPARE(reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(), 418);
        QCOMPARE(reply->url().path(), QStringLiteral("/new"));
        // The header was added twice, and the client joins the values with a comma, so the second
        // did not replace the first.
        QCOMPARE(reply->rawHeader("X-A"), QByteArray("1, 2"));
        // Both addresses were asked for (a client may send a request again on a reused connection).
        QVERIFY(!server.requests("GET", QStringLiteral("/old")).isEmpty());
        QVERIFY(!server.requests("GET", QStringLiteral("/new")).isEmpty());
        delete reply;
    }
};

// Network access needs an event loop but no window system.
QTEST_GUILESS_MAIN(TestTestServer)
#include "testtestserver.moc"
