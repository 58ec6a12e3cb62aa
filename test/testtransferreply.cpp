// Uploads and downloads sent by the transfer thread: the same replies as the network access manager
// gives for the same answers, kept-alive connections, answers that come early, are chunked or
// malformed, aborts, a server that vanishes, a body that cannot be read, a download's body that
// waits for its reader, content codings and framing, the date of Last-Modified, certificate decisions and
// cookies.
#include "network/accessmanager.h"
#include "network/httpresponseparser.h"
#include "network/transferexchange.h"
#include "network/transferreply.h"
#include "network/uploaddevice.h"
#include "testserver.h"
#include "testtimeouts.h"

#include <QBuffer>
#include <QHash>
#include <QLoggingCategory>
#include <QMutex>
#include <QNetworkCookie>
#include <QNetworkCookieJar>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>
#include <functional>
#include <memory>
#include <time.h>

using namespace Qiv;
using namespace Qiv::Testing;

namespace {
constexpr qint64 MiB = 1024 * 1024;

// The pattern repeats after 23 bytes, 'a' to 'w'. As 23 shares no factor with a power of two, a
// block put at the wrong place shows: byte 4096 is 'c' (4096 % 23 is 2), so a body that starts
// 4096 bytes too late does not begin with 'a'.
QByteArray content(qint64 size)
{
    QByteArray bytes(size, Qt::Uninitialized);
    for (qint64 i = 0; i < size; ++i)
        bytes[i] = char('a' + i % 23);
    return bytes;
}

// A failure only prints a warning and the path is returned all the same; the test then fails where
// it uses the file. Closing the file on return writes out what QFile still buffers, so a reader
// opened afterwards finds all the bytes.
QString writeFile(const QTemporaryDir &dir, const QString &name, const QByteArray &bytes)
{
    const QString path = dir.filePath(name);
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size())
        qWarning("cannot write %s", qPrintable(path));
    return path;
}

/// A file of that size without data on disk (reads give zeros): a large body that costs nothing.
QString sparseFile(const QTemporaryDir &dir, qint64 size)
{
    // The name is fixed, so a directory has one such file; a second call would resize it.
    const QString path = dir.filePath(QStringLiteral("sparse"));
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || !file.resize(size))
        qWarning("cannot make %s", qPrintable(path));
    return path;
}

// The device covers the file from 0 to the size it has now. A file shortened later leaves the
// device with a range that can no longer be read whole, which fileShortenedDuringTheBody and
// bodyThatCannotBeRead build on. The caller owns the device and keeps it alive for as long as a
// reply sends from it.
std::unique_ptr<UploadDevice> openDevice(const QString &path)
{
    auto device = std::make_unique<UploadDevice>(path, 0, QFileInfo(path).size(), nullptr);
    if (!device->open(QIODevice::ReadOnly))
        qWarning("cannot open %s", qPrintable(path));
    return device;
}

// Runs the event loop until the reply is finished. The loop delivers the reply's signals and also
// drives ScriptedServer, which lives in the test's own thread, so a blocking wait would stop both
// sides. Gives false when the time is up; callers wrap it in QVERIFY.
bool waitFinished(QNetworkReply *reply)
{
    return QTest::qWaitFor([reply] { return reply->isFinished(); }, TestTimeouts::wait);
}

/// The GET of a file's content, which goes through the transfer thread.
QNetworkReply *download(AccessManager &manager, const QUrl &url)
{
    // The attribute is what makes sendGet choose a TransferReply; with it set to false,
    // downloadsAsTheManager gets the manager's own reply for the same request. The caller owns the
    // reply.
    QNetworkRequest request(url);
    request.setAttribute(AccessManager::DownloadAttribute, true);
    return manager.sendGet(request);
}

// The two replies compared come from two answers sent one after the other, whose Date may differ
// by a second. The other fields stay, with their order and their bytes.
QList<QNetworkReply::RawHeaderPair> headersWithoutDate(const QNetworkReply &reply)
{
    auto headers = reply.rawHeaderPairs();
    headers.removeIf([](const QNetworkReply::RawHeaderPair &header) {
        return header.first.compare("Date", Qt::CaseInsensitive) == 0;
    });
    return headers;
}

/// Ours, of the transfer thread, as the manager's own reply to the same request and answer.
void compareReplies(QNetworkReply *ours, QNetworkReply *theirs, const QNetworkRequest &request, int status)
{
    // A failing QCOMPARE returns from this function only, so callers must check
    // currentTestFailed() afterwards. The function also reads both bodies to the end, so a pair of
    // replies can be compared just once.
    QCOMPARE(ours->error(), theirs->error());
    QCOMPARE(ours->errorString(), theirs->errorString());
    QCOMPARE(ours->attribute(QNetworkRequest::HttpStatusCodeAttribute),
        theirs->attribute(QNetworkRequest::HttpStatusCodeAttribute));
    // Two replies that both lack a status would be equal; the expected number rules that out.
    QCOMPARE(ours->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(), status);
    QCOMPARE(ours->attribute(QNetworkRequest::HttpReasonPhraseAttribute),
        theirs->attribute(QNetworkRequest::HttpReasonPhraseAttribute));
    QCOMPARE(ours->attribute(QNetworkRequest::RedirectionTargetAttribute),
        theirs->attribute(QNetworkRequest::RedirectionTargetAttribute));
    QCOMPARE(ours->attribute(QNetworkRequest::Http2WasUsedAttribute).toBool(), false);
    QCOMPARE(headersWithoutDate(*ours), headersWithoutDate(*theirs));
    // The server sends X-Answer twice, with "one" and with "two". Both values must be there,
    // joined in the order of arrival.
    QCOMPARE(ours->rawHeader("X-Answer"), QByteArray("one, two"));
    QCOMPARE(ours->header(QNetworkRequest::ContentTypeHeader), theirs->header(QNetworkRequest::ContentTypeHeader));
    QCOMPARE(ours->header(QNetworkRequest::ContentLengthHeader), theirs->header(QNetworkRequest::ContentLengthHeader));
    QCOMPARE(ours->readAll(), theirs->readAll());
    QCOMPARE(ours->request().url(), request.url());
    QCOMPARE(ours->url(), request.url());
    QCOMPARE(ours->manager(), theirs->manager());
}

/// Records the debug messages of the upload connections, which come from the transfer thread.
class ConnectionMessages
{
public:
    // The filter rules and the message handler belong to the whole process, so at most one object
    // of this class may exist at a time. It must exist before the request whose messages are
    // wanted. Until it is destroyed, messages of other categories are dropped, not passed on to
    // the previous handler.
    ConnectionMessages()
    {
        QLoggingCategory::setFilterRules(QStringLiteral("corvyn.sync.transferconnection.debug=true"));
        _previous = qInstallMessageHandler(&ConnectionMessages::record);
    }
    ~ConnectionMessages()
    {
        // The previous handler comes back first, so that messages logged from here on no longer
        // reach the list that is cleared below.
        qInstallMessageHandler(_previous);
        QLoggingCategory::setFilterRules(QString());
        QMutexLocker lock(&_mutex);
        _messages.clear();
    }

    [[nodiscard]] bool contains(const QString &text) const
    {
        QMutexLocker lock(&_mutex);
        return std::any_of(
            _messages.cbegin(), _messages.cend(), [&text](const QString &message) { return message.contains(text); });
    }

private:
    // Static because Qt takes a plain function as message handler; the list and its mutex are
    // static for the same reason. It runs in whichever thread logs, while contains() runs in the
    // test's thread, hence the lock.
    static void record(QtMsgType, const QMessageLogContext &context, const QString &message)
    {
        if (qstrcmp(context.category, "corvyn.sync.transferconnection") != 0)
            return;
        QMutexLocker lock(&_mutex);
        _messages.append(message);
    }

    static inline QMutex _mutex;
    static inline QStringList _messages;
    QtMessageHandler _previous = nullptr;
};

/// A server on 127.0.0.1 that answers every request with the same scripted bytes: the answers and
/// behaviours the test server never shows (malformed, early, hand-chunked, vanishing).
class ScriptedServer : public QObject
{
public:
    // When respond() sends the answer. AfterHead: as soon as the request's head is complete,
    // before a byte of its body is counted. AfterBody: once the number of bytes given by
    // Content-Length has arrived. Never: the body is read and counted, but nothing is sent back.
    enum class Moment { AfterHead, AfterBody, Never };

    QByteArray answer;
    Moment moment = Moment::AfterBody;
    // Ends the connection after each answer. Rows whose body has no length of its own need this,
    // as only the end of the connection shows where such a body ends.
    bool closeAfterAnswer = false;
    /// Drops the connection (reset) once that many body bytes of a request have arrived.
    qint64 vanishAfterBodyBytes = -1;
    /// Called with the number of body bytes of the request received so far, as they arrive.
    std::function<void(qint64)> bodyReceived;

    // The counters add up over all connections and requests. They change only while the event loop
    // runs, and the last bytes or the end of a connection may come after the reply has finished,
    // so tests wait for such values with QTRY_COMPARE.
    int connections = 0;
    int closedConnections = 0;
    int requests = 0;
    qint64 bodyBytes = 0;

    bool listen()
    {
        // One newConnection signal may stand for several waiting connections, so the loop takes
        // them until none is left. Each socket carries its own state, which goes with the
        // connection; deleteLater is needed because the socket is still emitting its signal.
        connect(&_server, &QTcpServer::newConnection, this, [this] {
            while (auto socket = _server.nextPendingConnection()) {
                ++connections;
                connect(socket, &QTcpSocket::readyRead, this, [this, socket] { read(socket); });
                connect(socket, &QTcpSocket::disconnected, this, [this, socket] {
                    ++closedConnections;
                    _states.remove(socket);
                    socket->deleteLater();
                });
            }
        });
        // Without a port given, the system picks a free one, so test programs can run side by
        // side. url() is right only after this call.
        return _server.listen(QHostAddress::LocalHost);
    }

    [[nodiscard]] QUrl url(const QString &path = QStringLiteral("/file")) const
    {
        return QUrl(QStringLiteral("http://127.0.0.1:%1%2").arg(_server.serverPort()).arg(path));
    }

private:
    // How far the reading of one connection has come, kept between two readyRead signals. The head
    // is collected until its blank line; from then on bodyLeft counts down to the end of the
    // request and inBody tells which of the two phases applies.
    struct State
    {
        QByteArray head;
        bool inBody = false;
        qint64 bodyLeft = 0;
        qint64 bodyReceived = 0;
    };

    void respond(QTcpSocket *socket)
    {
        socket->write(answer);
        // disconnectFromHost sends what is still waiting to be written before it closes, so the
        // client gets the whole answer; abort() would throw it away.
        if (closeAfterAnswer)
            socket->disconnectFromHost();
    }

    // Takes requests apart as their bytes arrive: the head up to its blank line, then as many body
    // bytes as its Content-Length says. One call may see part of a head, a piece of a body, or the
    // end of one request with the start of the next, so the loop runs until the bytes read are
    // used up.
    void read(QTcpSocket *socket)
    {
        State &state = _states[socket];
        QByteArray data = socket->readAll();
        while (!data.isEmpty()) {
            if (!state.inBody) {
                state.head += data;
                data.clear();
                const qsizetype end = state.head.indexOf("\r\n\r\n");
                // The blank line has not arrived yet. The bytes stay in state.head and the next
                // readyRead goes on from there.
                if (end < 0)
                    return;
                static const QRegularExpression lengthField(
                    QStringLiteral("content-length: *(\\d+)"), QRegularExpression::CaseInsensitiveOption);
                const auto match = lengthField.match(QString::fromLatin1(state.head.left(end)));
                // What follows the blank line, whose four bytes are skipped, is body or already
                // the next request, and goes through the rest of this pass.
                data = state.head.mid(end + 4);
                state.head.clear();
                state.inBody = true;
                // A request without Content-Length, such as a GET, has no body: bodyLeft is 0, and
                // the answer goes out in this same pass.
                state.bodyLeft = match.hasMatch() ? match.captured(1).toLongLong() : 0;
                state.bodyReceived = 0;
                ++requests;
                if (moment == Moment::AfterHead)
                    respond(socket);
            }
            // Takes no more than the request still lacks. With 3 bytes left and 10 in hand, 3 are
            // counted, and the other 7 stay in data and are read as the next head.
            const qint64 take = qMin<qint64>(state.bodyLeft, data.size());
            state.bodyLeft -= take;
            state.bodyReceived += take;
            bodyBytes += take;
            data.remove(0, take);
            // The argument counts the current request only, while bodyBytes adds up all requests.
            // For a head that arrives alone the call gets 0.
            if (bodyReceived)
                bodyReceived(state.bodyReceived);
            // Data comes in blocks of any size, so the count may jump past the limit without
            // meeting it exactly.
            if (vanishAfterBodyBytes >= 0 && state.bodyReceived >= vanishAfterBodyBytes) {
                // abort() emits disconnected at once, and the handler set in listen() removes this
                // connection's entry from _states. The reference state is gone after this call, so
                // the function must return without touching it.
                socket->abort();
                return;
            }
            if (state.bodyLeft == 0) {
                state.inBody = false;
                if (moment == Moment::AfterBody)
                    respond(socket);
            }
        }
    }

    // Declared first, destroyed last: the server's sockets report their end while it goes.
    QHash<QTcpSocket *, State> _states;
    QTcpServer _server;
};
} // namespace

// The tests use two servers. TestServer answers by route and records the requests, so a test can
// look at what was sent. ScriptedServer sends raw bytes and counts what arrives, for answers and
// endings that need exact control. As requests can take either the transfer thread or the
// manager's own way, most tests first check with a cast to TransferReply which one they got;
// without that a test could pass on the wrong one.
class TestTransferReply : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void sameReplyAsTheManager_data()
    {
        // An empty location means that the answer gets no Location field.
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("location");

        for (const int status : {200, 201, 204, 401, 403, 404, 405, 409, 412, 413, 423, 500, 501, 502, 503, 507})
            QTest::addRow("%d", status) << status << QByteArray();
        QTest::newRow("301 relative") << 301 << QByteArray("/elsewhere/file");
        // The targets need not exist. Both replies are expected to end with the redirect's own
        // status, so nothing connects to them.
        QTest::newRow("302 absolute") << 302 << QByteArray("http://127.0.0.1:1/other");
        QTest::newRow("307") << 307 << QByteArray("../moved");
        QTest::newRow("308") << 308 << QByteArray("https://example.invalid/x");
    }

    // Sends the same request twice to the same answer, first through the transfer thread, then
    // through the manager's own implementation, and takes the second reply as the measure for the
    // first.
    void sameReplyAsTheManager()
    {
        QFETCH(int, status);
        QFETCH(QByteArray, location);

        QTemporaryDir dir;
        TestServer server;
        QVERIFY(server.listen());
        ServerResponse response(
            status, "<d:error xmlns:d=\"DAV:\"><s:message>no</s:message></d:error>", "application/xml; charset=utf-8");
        response.withHeader("X-Answer", "one").withHeader("X-Answer", "two");
        if (!location.isEmpty())
            response.withHeader("Location", location);
        server.router().onAny(respond(response));

        AccessManager manager;
        const QByteArray body = "the body";
        QNetworkRequest request(server.url(QStringLiteral("/dir/file")));
        request.setRawHeader("X-Custom", "value");

        auto device = openDevice(writeFile(dir, QStringLiteral("f"), body));
        QNetworkReply *ours = manager.sendPut(request, device.get());
        QVERIFY(qobject_cast<TransferReply *>(ours));
        // The spy comes after sendPut, so the test also demands that finished is not emitted
        // within that call, but only once the event loop runs.
        QSignalSpy managerFinished(&manager, &QNetworkAccessManager::finished);
        QVERIFY(waitFinished(ours));
        QCOMPARE(managerFinished.size(), 1);

        // A QBuffer is no UploadDevice, which is why put() falls back to the manager's own reply.
        // The cast below must give null; otherwise the test would compare the transfer thread with
        // itself.
        QBuffer buffer;
        buffer.setData(body);
        buffer.open(QIODevice::ReadOnly);
        QNetworkReply *theirs = manager.put(request, &buffer);
        QVERIFY(!qobject_cast<TransferReply *>(theirs));
        QVERIFY(waitFinished(theirs));

        compareReplies(ours, theirs, request, status);
        if (QTest::currentTestFailed())
            return;
        QCOMPARE(ours->operation(), QNetworkAccessManager::PutOperation);

        // Both requests carried the same body and the caller's headers.
        const auto puts = server.requests("PUT", QStringLiteral("/dir/file"));
        // The first one is ours, since that reply had finished before the manager's request was
        // sent.
        QVERIFY(puts.size() >= 2);
        QCOMPARE(puts.first().body, body);
        QCOMPARE(puts.first().header("X-Custom"), QByteArray("value"));
        // The test sets no X-Request-ID; the request must carry one all the same.
        QCOMPARE(puts.first().header("X-Request-ID").isEmpty(), false);
    }

    // The date of Last-Modified is the same whatever the local time zone, even at a time that the
    // zone skips; the field keeps its bytes.
    void lastModifiedIsReadAsUtc_data()
    {
        QTest::addColumn<QByteArray>("field");
        QTest::addColumn<QDateTime>("time");

        // In Europe/Berlin the clocks went from 02:00 to 03:00 that night, so 02:30 does not exist
        // there. Read as local time, even for a moment, it would come out moved.
        QTest::newRow("in the zone's daylight-saving gap")
            << QByteArray("Sun, 31 Mar 2024 02:30:00 GMT") << QDateTime(QDate(2024, 3, 31), QTime(2, 30), Qt::UTC);
        QTest::newRow("asctime") << QByteArray("Sun Mar 31 02:30:00 2024")
                                 << QDateTime(QDate(2024, 3, 31), QTime(2, 30), Qt::UTC);
        // The two-digit year 94 must come out as 1994.
        QTest::newRow("obsolete form") << QByteArray("Sunday, 06-Nov-94 08:49:37 GMT")
                                       << QDateTime(QDate(1994, 11, 6), QTime(8, 49, 37), Qt::UTC);
        // A field that is no date gives an invalid QDateTime, while the raw header still has its
        // text.
        QTest::newRow("no date") << QByteArray("yesterday") << QDateTime();
    }

    void lastModifiedIsReadAsUtc()
    {
        QFETCH(QByteArray, field);
        QFETCH(QDateTime, time);

        // qgetenv gives a null array for a variable that is not set, which is not the same as one
        // that is set but empty. The guard uses that to either remove TZ or put its value back,
        // and it stands before the change so that a check that fails and returns early restores
        // the zone too.
        const QByteArray zone = qgetenv("TZ");
        const auto restoreZone = qScopeGuard([&zone] {
            zone.isNull() ? qunsetenv("TZ") : qputenv("TZ", zone);
            tzset();
        });
        // tzset makes the C library read the changed variable; both are needed for the zone to
        // take effect in this process.
        qputenv("TZ", "Europe/Berlin");
        tzset();

        ScriptedServer server;
        server.answer = "HTTP/1.1 200 OK\r\nLast-Modified: " + field + "\r\nContent-Length: 2\r\n\r\nok";
        QVERIFY(server.listen());
        AccessManager manager;
        std::unique_ptr<QNetworkReply> reply(download(manager, server.url()));
        QVERIFY(qobject_cast<TransferReply *>(reply.get()));
        QVERIFY(waitFinished(reply.get()));

        QCOMPARE(reply->error(), QNetworkReply::NoError);
        QCOMPARE(reply->rawHeader("Last-Modified"), field);
        QCOMPARE(reply->header(QNetworkRequest::LastModifiedHeader).toDateTime(), time);
        QCOMPARE(reply->readAll(), QByteArray("ok"));
    }

    void downloadsAsTheManager_data() { sameReplyAsTheManager_data(); }

    void downloadsAsTheManager()
    {
        QFETCH(int, status);
        QFETCH(QByteArray, location);

        TestServer server;
        QVERIFY(server.listen());
        ServerResponse response(status, "the file's content", "application/octet-stream");
        response.withHeader("X-Answer", "one").withHeader("X-Answer", "two");
        if (!location.isEmpty())
            response.withHeader("Location", location);
        server.router().onAny(respond(response));

        AccessManager manager;
        QNetworkRequest request(server.url(QStringLiteral("/dir/file")));
        request.setRawHeader("X-Custom", "value");
        // Asks for the transfer thread. Further down, only this attribute changes for the second
        // request.
        request.setAttribute(AccessManager::DownloadAttribute, true);

        QStringList events;
        QNetworkReply *ours = manager.sendGet(request);
        QVERIFY(qobject_cast<TransferReply *>(ours));
        // The signals are connected after sendGet, so none of them may be emitted before the event
        // loop runs. The list checked below demands each of the three exactly once and in this
        // order. The name is copied into the lambda because the loop variable ends with its round.
        for (const auto &[signal, name] : {std::pair(&QNetworkReply::requestSent, "sent"),
                 std::pair(&QNetworkReply::metaDataChanged, "head"), std::pair(&QNetworkReply::finished, "finished")})
            connect(ours, signal, this, [&events, name = QString::fromLatin1(name)] { events.append(name); });
        QSignalSpy managerFinished(&manager, &QNetworkAccessManager::finished);
        QVERIFY(waitFinished(ours));
        QCOMPARE(managerFinished.size(), 1);
        QCOMPARE(events, QStringList({QStringLiteral("sent"), QStringLiteral("head"), QStringLiteral("finished")}));

        request.setAttribute(AccessManager::DownloadAttribute, false);
        QNetworkReply *theirs = manager.sendGet(request);
        QVERIFY(!qobject_cast<TransferReply *>(theirs));
        QVERIFY(waitFinished(theirs));

        compareReplies(ours, theirs, request, status);
        if (QTest::currentTestFailed())
            return;
        QCOMPARE(ours->operation(), QNetworkAccessManager::GetOperation);
        // The file's bytes as stored, without a body of the request's own.
        const auto gets = server.requests("GET", QStringLiteral("/dir/file"));
        // One GET for each reply, ours first. It asks for the identity coding so that the server
        // sends the file's bytes as they are, and has no Content-Length because it has no body.
        QCOMPARE(gets.size(), 2);
        QCOMPARE(gets.first().header("Accept-Encoding"), QByteArray("identity"));
        QVERIFY(!gets.first().hasHeader("Content-Length"));
        QCOMPARE(gets.first().header("X-Custom"), QByteArray("value"));
    }

    void connectionsAreKeptAlive_data()
    {
        QTest::addColumn<bool>("serverCloses");
        QTest::addColumn<int>("connections");

        // The three uploads share one connection when it stays open, and need one each when the
        // server closes it after each answer.
        QTest::newRow("kept alive") << false << 1;
        QTest::newRow("server closes after each answer") << true << 3;
    }

    void connectionsAreKeptAlive()
    {
        QFETCH(bool, serverCloses);
        QFETCH(int, connections);

        QTemporaryDir dir;
        TestServer server;
        QVERIFY(server.listen());
        ServerResponse created(201);
        if (serverCloses)
            created.withHeader("Connection", "close");
        server.router().onAny(respond(created));

        AccessManager manager;
        // An empty body, a single byte, and one of several MiB that ends off any block boundary.
        const QList<qint64> sizes = {0, 1, 3 * MiB + 7};
        for (const qint64 size : sizes) {
            const QByteArray bytes = content(size);
            const QString name = QStringLiteral("file%1").arg(size);
            auto device = openDevice(writeFile(dir, name, bytes));
            // put() is enough here: the type of the device alone leads to the transfer thread.
            QNetworkReply *reply = manager.put(QNetworkRequest(server.url(QLatin1Char('/') + name)), device.get());
            QVERIFY(qobject_cast<TransferReply *>(reply));

            QStringList events;
            // Starts at -1 so that the empty file is checked as well: for it, progress must be
            // reported with 0 of 0 bytes.
            qint64 lastSent = -1;
            qint64 lastTotal = -1;
            connect(reply, &QNetworkReply::uploadProgress, this, [&](qint64 sent, qint64 total) {
                lastSent = sent;
                lastTotal = total;
            });
            connect(reply, &QNetworkReply::requestSent, this, [&events] { events.append(QStringLiteral("sent")); });
            connect(reply, &QNetworkReply::finished, this, [&events] { events.append(QStringLiteral("finished")); });
            QVERIFY(waitFinished(reply));

            QCOMPARE(reply->error(), QNetworkReply::NoError);
            QCOMPARE(reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(), 201);
            QCOMPARE(events, QStringList({QStringLiteral("sent"), QStringLiteral("finished")}));
            QCOMPARE(lastSent, size);
            QCOMPARE(lastTotal, size);
            // The transfer thread sent the body, yet the device must end up at its end as if it
            // had been read in the usual way.
            QVERIFY(device->atEnd());
            const auto puts = server.requests("PUT", QLatin1Char('/') + name);
            QCOMPARE(puts.size(), 1);
            QCOMPARE(puts.first().payload().bytes(), bytes);
            // The reply goes before its device, which the end of this round destroys.
            delete reply;
        }
        QCOMPARE(server.connectionCount(), connections);
    }

    void requestOnAClosedConnection_data()
    {
        QTest::addColumn<bool>("reused");

        QTest::newRow("reused connection: sent again") << true;
        QTest::newRow("new connection: not sent again") << false;
    }

    void requestOnAClosedConnection()
    {
        QFETCH(bool, reused);

        QTemporaryDir dir;
        TestServer server;
        QVERIFY(server.listen());
        server.router().onAny(respond(ServerResponse(201)));
        // The server reads the first request to this file and closes the connection without an answer.
        server.router().on("PUT", QStringLiteral("/dropped"), respond(ServerResponse::closeConnection()), 1);

        AccessManager manager;
        // A first upload leaves an idle connection behind, which the next request then takes.
        // Without it, the request below opens a new one.
        if (reused) {
            auto device = openDevice(writeFile(dir, QStringLiteral("first"), "first"));
            QNetworkReply *reply = manager.put(QNetworkRequest(server.url(QStringLiteral("/first"))), device.get());
            QVERIFY(waitFinished(reply));
            QCOMPARE(reply->error(), QNetworkReply::NoError);
            delete reply;
        }

        const QByteArray bytes = content(MiB);
        auto device = openDevice(writeFile(dir, QStringLiteral("dropped"), bytes));
        QNetworkReply *reply = manager.put(QNetworkRequest(server.url(QStringLiteral("/dropped"))), device.get());
        QVERIFY(waitFinished(reply));

        const auto puts = server.requests("PUT", QStringLiteral("/dropped"));
        // A connection that had been idle may have been closed by the server before the request
        // reached it, so a request that gets no answer there is sent once more. The second attempt
        // must send the body from its start again, although the first had already worked through
        // it: the last PUT holds the whole MiB. On a new connection that explanation fails, and
        // the error goes to the caller.
        if (reused) {
            QCOMPARE(reply->error(), QNetworkReply::NoError);
            QCOMPARE(reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(), 201);
            QCOMPARE(puts.size(), 2);
            QCOMPARE(puts.last().payload().bytes(), bytes);
        } else {
            QCOMPARE(reply->error(), QNetworkReply::RemoteHostClosedError);
            QCOMPARE(puts.size(), 1);
        }
    }

    void bodyArrivesWhole_data()
    {
        QTest::addColumn<bool>("encrypted");
        QTest::addColumn<qint64>("fileSize");
        QTest::addColumn<qint64>("start");
        QTest::addColumn<qint64>("size");

        // Bodies larger than the loopback socket's buffers: they go in many partial writes.
        QTest::newRow("http, whole file") << false << 48 * MiB + 11 << qint64(0) << 48 * MiB + 11;
        // The range ends at 12 MiB + 8, with file content before and after it, and neither end
        // lies on a block boundary. A body that starts or stops at the wrong place shows in the
        // comparison.
        QTest::newRow("http, range inside the file") << false << 20 * MiB << 3 * MiB + 5 << 9 * MiB + 3;
        // 16 MiB - 1 and 4 MiB + 2 add up to 20 MiB + 1, exactly the end of the file.
        QTest::newRow("http, range to the end") << false << 20 * MiB + 1 << 16 * MiB - 1 << 4 * MiB + 2;
        QTest::newRow("http, empty body") << false << qint64(0) << qint64(0) << qint64(0);
        QTest::newRow("https, range inside the file") << true << 20 * MiB << 3 * MiB + 5 << 9 * MiB + 3;
        QTest::newRow("https, empty body") << true << qint64(0) << qint64(0) << qint64(0);
    }

    // Uploads a part of a file and compares what the server got with the same part of the bytes in
    // memory. The length announced, the last progress and the payload must all agree with the
    // range.
    void bodyArrivesWhole()
    {
        QFETCH(bool, encrypted);
        QFETCH(qint64, fileSize);
        QFETCH(qint64, start);
        QFETCH(qint64, size);

        QTemporaryDir dir;
        TestServer server(encrypted ? TestServer::Scheme::Https : TestServer::Scheme::Http);
        QVERIFY(server.listen());
        server.router().onAny(respond(ServerResponse(201)));

        // Recording has to start before the upload, as the message checked at the end is logged
        // while the body is being sent.
        const ConnectionMessages messages;
        AccessManager manager;
        // Without this handler the handshake with the test server's certificate would fail. For
        // the plain HTTP rows it has nothing to do.
        connect(&manager, &QNetworkAccessManager::sslErrors, this,
            [](QNetworkReply *reply, const QList<QSslError> &errors) { reply->ignoreSslErrors(errors); });
        const QByteArray bytes = content(fileSize);
        UploadDevice device(writeFile(dir, QStringLiteral("f"), bytes), start, size, nullptr);
        QVERIFY(device.open(QIODevice::ReadOnly));
        std::unique_ptr<QNetworkReply> reply(
            manager.sendPut(QNetworkRequest(server.url(QStringLiteral("/f"))), &device));
        QVERIFY(qobject_cast<TransferReply *>(reply.get()));
        qint64 lastSent = -1;
        connect(
            reply.get(), &QNetworkReply::uploadProgress, this, [&lastSent](qint64 sent, qint64) { lastSent = sent; });
        QVERIFY(waitFinished(reply.get()));

        QCOMPARE(reply->error(), QNetworkReply::NoError);
        QCOMPARE(lastSent, size);
        const auto puts = server.requests("PUT", QStringLiteral("/f"));
        QCOMPARE(puts.size(), 1);
        QCOMPARE(puts.first().header("Content-Length"), QByteArray::number(size));
        QVERIFY(puts.first().payload().bytes() == bytes.mid(start, size));
        // Plain HTTP bodies go from the file to the socket in the kernel; TLS ones are read in blocks.
        QCOMPARE(messages.contains(QStringLiteral("goes from the file with sendfile")), !encrypted);
    }

    // The server answers only after a whole body, which never comes here, so the reply can end
    // only because the sending side notices that the file has changed.
    void fileShortenedDuringTheBody()
    {
        QTemporaryDir dir;
        ScriptedServer server;
        QVERIFY(server.listen());
        const qint64 size = 64 * MiB;
        const QString path = writeFile(dir, QStringLiteral("f"), content(size));
        // Once the server has the first MiB, the file loses all but its first two: the rest of the
        // range is gone while the body is on its way.
        bool shortened = false;
        // The flag stays false when the resize fails, so the next piece of the body tries again,
        // and the check below reports it if no attempt worked.
        server.bodyReceived = [&](qint64 received) {
            if (!shortened && received >= MiB)
                shortened = QFile::resize(path, 2 * MiB);
        };

        AccessManager manager;
        auto device = openDevice(path);
        QNetworkReply *reply = manager.put(QNetworkRequest(server.url()), device.get());
        QVERIFY(waitFinished(reply));

        QVERIFY(shortened);
        QVERIFY(reply->error() != QNetworkReply::NoError);
        // The device itself records that reading failed. This lets a caller tell a changed file
        // from a network error.
        QVERIFY(device->readFailed());
        QCOMPARE(device->errorString(), UploadDevice::fileChangedErrorString());
        QVERIFY(server.bodyBytes < size);
        // The server was promised more bytes than the file still has, so the connection cannot
        // carry another request and must be closed.
        QTRY_COMPARE(server.closedConnections, 1);
    }

    void earlyAnswerStopsTheBody_data()
    {
        QTest::addColumn<bool>("throughTheManager");
        QTest::addColumn<QByteArray>("answer");
        QTest::addColumn<int>("status");
        QTest::addColumn<QNetworkReply::NetworkError>("error");
        QTest::addColumn<QByteArray>("body");

        // An early refusal is a proper answer: its status and its body reach the caller, although
        // most of the upload was never sent.
        const QByteArray refused = "HTTP/1.1 413 Request Entity Too Large\r\nContent-Length: 8\r\n\r\ntoo big!";
        // A server that cannot have had the body claims to have stored it.
        const QByteArray created = "HTTP/1.1 201 Created\r\nETag: \"e\"\r\nContent-Length: 0\r\n\r\n";
        QTest::newRow("error") << false << refused << 413 << QNetworkReply::UnknownContentError
                               << QByteArray("too big!");
        // An early success is not believed. The reply keeps the status 201 but ends with an error,
        // so that the caller does not take the file as stored.
        QTest::newRow("success") << false << created << 201 << QNetworkReply::ProtocolFailure << QByteArray();
        // The manager reads the answer once it has sent the whole body, which the server then has.
        QTest::newRow("success, through the manager")
            << true << created << 201 << QNetworkReply::NoError << QByteArray();
    }

    void earlyAnswerStopsTheBody()
    {
        QFETCH(bool, throughTheManager);
        QFETCH(QByteArray, answer);
        QFETCH(int, status);
        QFETCH(QNetworkReply::NetworkError, error);
        QFETCH(QByteArray, body);

        QTemporaryDir dir;
        ScriptedServer server;
        server.moment = ScriptedServer::Moment::AfterHead;
        server.answer = answer;
        QVERIFY(server.listen());

        // The manager really sends its 8 MiB. The transfer thread gets 4 GiB, far more than can
        // leave before the answer arrives, so bodyBytes < size shows that sending stopped.
        const qint64 size = (throughTheManager ? 8 : 4096) * MiB;
        AccessManager manager;
        auto device = openDevice(sparseFile(dir, size));
        // A plain QFile in place of the UploadDevice makes put() use the manager's own reply for
        // the same content.
        QFile file(device->fileName());
        QVERIFY(file.open(QIODevice::ReadOnly));
        std::unique_ptr<QNetworkReply> reply(throughTheManager
                ? manager.put(QNetworkRequest(server.url()), &file)
                : manager.put(QNetworkRequest(server.url()), device.get()));
        QCOMPARE(qobject_cast<TransferReply *>(reply.get()) != nullptr, !throughTheManager);
        QVERIFY(waitFinished(reply.get()));

        QVERIFY2(reply->error() == error, qPrintable(reply->errorString()));
        QCOMPARE(reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(), status);
        QCOMPARE(reply->readAll(), body);
        if (throughTheManager) {
            // The answer went out with the request's head, so the server may still be counting the
            // body when the reply has finished.
            QTRY_COMPARE(server.bodyBytes, size);
            return;
        }
        // The rest of the body is not sent and the connection is not used again.
        QTRY_COMPARE(server.closedConnections, 1);
        QVERIFY(server.bodyBytes < size);
    }

    void stopsSendingWhenTheReplyGoes_data()
    {
        QTest::addColumn<bool>("deleteReply");

        QTest::newRow("aborted") << false;
        QTest::newRow("deleted") << true;
    }

    // The server takes the body and never answers, so that the upload is still under way when the
    // reply is aborted or deleted.
    void stopsSendingWhenTheReplyGoes()
    {
        QFETCH(bool, deleteReply);

        QTemporaryDir dir;
        ScriptedServer server;
        server.moment = ScriptedServer::Moment::Never;
        QVERIFY(server.listen());

        const qint64 size = 4096 * MiB;
        AccessManager manager;
        auto device = openDevice(sparseFile(dir, size));
        QNetworkReply *reply = manager.put(QNetworkRequest(server.url()), device.get());
        QSignalSpy finished(reply, &QNetworkReply::finished);
        QSignalSpy errors(reply, &QNetworkReply::errorOccurred);
        // Waits until body bytes have reached the server. Earlier, the request might not have been
        // sent at all, and the test would not stop anything in the middle.
        QTRY_VERIFY(server.bodyBytes > 0);

        if (deleteReply) {
            delete reply;
        } else {
            // abort() works at once: the signals and the error are checked before the event loop
            // runs again.
            reply->abort();
            QCOMPARE(finished.size(), 1);
            QCOMPARE(errors.size(), 1);
            QCOMPARE(reply->error(), QNetworkReply::OperationCanceledError);
            QVERIFY(reply->isFinished());
        }
        // The transfer thread closes the connection.
        QTRY_COMPARE(server.closedConnections, 1);
        // Of 4 GiB only a part may have arrived, so the body was really cut off.
        QVERIFY(server.bodyBytes < size);
        // The end of the connection, which comes later from the transfer thread, must not make the
        // reply emit finished a second time.
        if (!deleteReply) {
            QCOMPARE(finished.size(), 1);
            delete reply;
        }
    }

    // The server resets the connection after the first MiB of 512, so the loss hits the client
    // while it is still writing.
    void serverVanishesDuringTheBody()
    {
        QTemporaryDir dir;
        ScriptedServer server;
        server.vanishAfterBodyBytes = MiB;
        QVERIFY(server.listen());

        AccessManager manager;
        auto device = openDevice(sparseFile(dir, 512 * MiB));
        QNetworkReply *reply = manager.put(QNetworkRequest(server.url()), device.get());
        QSignalSpy finished(reply, &QNetworkReply::finished);
        QVERIFY(waitFinished(reply));

        QCOMPARE(reply->error(), QNetworkReply::RemoteHostClosedError);
        QCOMPARE(finished.size(), 1);
        // The connection was new, so the request is not sent again.
        QCOMPARE(server.requests, 1);
    }

    // These rows serve three tests: uploads, downloads and the parser on its own, so a new row
    // must hold for all of them. serverCloses makes ScriptedServer end the connection after the
    // answer. In the parser test it stands for the call of finishAtEnd() and for the expectation
    // that the connection is not kept. An answer that breaks the protocol is expected with status
    // 0 and no body.
    void answers_data()
    {
        QTest::addColumn<QByteArray>("answer");
        QTest::addColumn<bool>("serverCloses");
        QTest::addColumn<QNetworkReply::NetworkError>("error");
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");

        const auto ok = QNetworkReply::NoError;
        const auto malformed = QNetworkReply::ProtocolFailure;
        // Two chunks of 5 and 6 bytes make "hello world". The extension after the second size and
        // the trailer field after the last chunk must be read past, or the next request on this
        // connection would find them in front of its answer.
        QTest::newRow("chunked") << QByteArray("HTTP/1.1 201 Created\r\nTransfer-Encoding: chunked\r\n\r\n"
                                               "5\r\nhello\r\n6;ext=1\r\n world\r\n0\r\nX-Trailer: t\r\n\r\n")
                                 << false << ok << 201 << QByteArray("hello world");
        // The 100 is no final answer; the 204 after it is, and it ends with its head although it
        // gives no length.
        QTest::newRow("interim answer skipped")
            << QByteArray("HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 204 No Content\r\nETag: \"e\"\r\n\r\n") << false << ok
            << 204 << QByteArray();
        QTest::newRow("body until the connection ends")
            << QByteArray("HTTP/1.1 200 OK\r\nConnection: close\r\n\r\nall of it") << true << ok << 200
            << QByteArray("all of it");
        QTest::newRow("HTTP/1.0") << QByteArray("HTTP/1.0 201 Created\r\nContent-Length: 2\r\n\r\nok") << true << ok
                                  << 201 << QByteArray("ok");
        // As the manager's replies: the head was there, and so is what arrived of the body.
        QTest::newRow("body cut short") << QByteArray("HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\nabcd") << true
                                        << QNetworkReply::RemoteHostClosedError << 200 << QByteArray("abcd");
        // With no answer there is no status, which toInt() turns into 0.
        QTest::newRow("no answer") << QByteArray() << true << QNetworkReply::RemoteHostClosedError << 0 << QByteArray();
        QTest::newRow("not HTTP") << QByteArray("hello there\r\n\r\n") << false << malformed << 0 << QByteArray();
        QTest::newRow("bad status") << QByteArray("HTTP/1.1 2x1 Created\r\nContent-Length: 0\r\n\r\n") << false
                                    << malformed << 0 << QByteArray();
        QTest::newRow("status out of range")
            << QByteArray("HTTP/1.1 999 What\r\nContent-Length: 0\r\n\r\n") << false << malformed << 0 << QByteArray();
        QTest::newRow("field without colon")
            << QByteArray("HTTP/1.1 201 Created\r\nBroken\r\n\r\n") << false << malformed << 0 << QByteArray();
        QTest::newRow("bad length") << QByteArray("HTTP/1.1 201 Created\r\nContent-Length: 12abc\r\n\r\n") << false
                                    << malformed << 0 << QByteArray();
        // The lengths 1 and 2 contradict each other. Equal ones are accepted, as
        // downloadCodingsAndFraming shows.
        QTest::newRow("two lengths") << QByteArray(
            "HTTP/1.1 201 Created\r\nContent-Length: 1\r\nContent-Length: 2\r\n\r\nok")
                                     << false << malformed << 0 << QByteArray();
        // The head is well formed and the fault lies in the first chunk size, yet the row expects
        // no status either.
        QTest::newRow("bad chunk") << QByteArray(
            "HTTP/1.1 201 Created\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\nhello\r\n0\r\n\r\n")
                                   << false << malformed << 0 << QByteArray();
        // The same bound, whether the line arrives whole or in pieces.
        QTest::newRow("chunk-size line at the limit")
            << QByteArray("HTTP/1.1 201 Created\r\nTransfer-Encoding: chunked\r\n\r\n5;" + QByteArray(1022, 'a')
                   + "\r\nhello\r\n0\r\n\r\n")
            << false << ok << 201 << QByteArray("hello");
        // "5;" and 1023 letters make 1025 bytes before the line's end, one more than the 1024 of
        // the row above.
        QTest::newRow("chunk-size line too long")
            << QByteArray("HTTP/1.1 201 Created\r\nTransfer-Encoding: chunked\r\n\r\n5;" + QByteArray(1023, 'a')
                   + "\r\nhello\r\n0\r\n\r\n")
            << false << malformed << 0 << QByteArray();
        QTest::newRow("head too large") << QByteArray(
            "HTTP/1.1 201 Created\r\nX-Big: " + QByteArray(70000, 'a') + "\r\nContent-Length: 0\r\n\r\n")
                                        << false << malformed << 0 << QByteArray();
        // Unlike the 100, a 101 is not skipped: nobody asked for another protocol.
        QTest::newRow("switching protocols")
            << QByteArray("HTTP/1.1 101 Switching Protocols\r\n\r\n") << false << malformed << 0 << QByteArray();
    }

    void answers() { checkAnswers(false); }

    // The same answers to a download, whose body streams to its reader.
    void downloadAnswers_data() { answers_data(); }
    void downloadAnswers() { checkAnswers(true); }

    // A download takes the file's bytes as stored, framed as RFC 9112 says.
    void downloadCodingsAndFraming_data()
    {
        // An empty errorString means that the text is not compared, only the error.
        QTest::addColumn<QByteArray>("answer");
        QTest::addColumn<QNetworkReply::NetworkError>("error");
        QTest::addColumn<QString>("errorString");
        QTest::addColumn<QByteArray>("body");

        QTest::newRow("no coding") << QByteArray("HTTP/1.1 200 OK\r\nContent-Length: 4\r\n\r\nabcd")
                                   << QNetworkReply::NoError << QString() << QByteArray("abcd");
        QTest::newRow("identity") << QByteArray(
            "HTTP/1.1 200 OK\r\nContent-Encoding: identity\r\nContent-Length: 4\r\n\r\nabcd")
                                  << QNetworkReply::NoError << QString() << QByteArray("abcd");
        // Compressed bytes would end in the file as they came.
        QTest::newRow("gzip") << QByteArray(
            "HTTP/1.1 200 OK\r\nContent-Encoding: gzip\r\nContent-Length: 4\r\n\r\nabcd")
                              << QNetworkReply::ProtocolFailure << QString() << QByteArray();
        // An error page is no file: it is read as it comes.
        QTest::newRow("coded error page")
            << QByteArray("HTTP/1.1 404 Not Found\r\nContent-Encoding: gzip\r\nContent-Length: 4\r\n\r\nabcd")
            << QNetworkReply::ContentNotFoundError << QString() << QByteArray("abcd");
        QTest::newRow("equal lengths in two fields")
            << QByteArray("HTTP/1.1 200 OK\r\nContent-Length: 5\r\nETag: \"e\"\r\nContent-Length: 5\r\n\r\nhello")
            << QNetworkReply::NoError << QString() << QByteArray("hello");
        // The value is a list with the same number twice, which counts as a single length of 5.
        QTest::newRow("equal lengths in one field")
            << QByteArray("HTTP/1.1 200 OK\r\nContent-Length: 5, 5\r\n\r\nhello") << QNetworkReply::NoError << QString()
            << QByteArray("hello");
        // The client cannot know which of the two frames the body: neither is taken.
        QTest::newRow("length beside chunked")
            << QByteArray("HTTP/1.1 200 OK\r\nContent-Length: 10\r\nTransfer-Encoding: chunked\r\n\r\n"
                          "5\r\nhello\r\n0\r\n\r\n")
            << QNetworkReply::ProtocolFailure
            << QStringLiteral("The server's response has both a Transfer-Encoding and a Content-Length.")
            << QByteArray();
    }

    void downloadCodingsAndFraming()
    {
        QFETCH(QByteArray, answer);
        QFETCH(QNetworkReply::NetworkError, error);
        QFETCH(QString, errorString);
        QFETCH(QByteArray, body);

        ScriptedServer server;
        server.answer = answer;
        QVERIFY(server.listen());
        AccessManager manager;
        std::unique_ptr<QNetworkReply> reply(download(manager, server.url()));
        QVERIFY(waitFinished(reply.get()));

        // Compared with == inside QVERIFY2 so that a failure prints the reply's own error text.
        QVERIFY2(reply->error() == error, qPrintable(reply->errorString()));
        QCOMPARE(reply->readAll(), body);
        if (!errorString.isEmpty())
            QCOMPARE(reply->errorString(), errorString);
        // For the rows with two equal lengths the joined value would be "5, 5"; the reply must
        // show a plain "5", which is also what toLongLong() needs.
        if (error == QNetworkReply::NoError) {
            // One length, as the body has it.
            QCOMPARE(reply->rawHeader("Content-Length"), QByteArray::number(body.size()));
            QCOMPARE(reply->header(QNetworkRequest::ContentLengthHeader).toLongLong(), body.size());
        }
    }

    void downloadWaitsForItsReader_data()
    {
        QTest::addColumn<bool>("abort");

        QTest::newRow("read to the end") << false;
        QTest::newRow("aborted while held back") << true;
    }

    // The server hands over the whole answer at once, so from then on only the client decides how
    // fast the body moves. While nobody reads, the reply must stop taking data in; as soon as
    // somebody does, the rest must follow, complete and in order.
    void downloadWaitsForItsReader()
    {
        QFETCH(bool, abort);

        // More than the reply holds unread, and more than the sockets of a loopback connection hold.
        const QByteArray bytes = content(48 * MiB + 5);
        ScriptedServer server;
        server.answer = "HTTP/1.1 200 OK\r\nContent-Length: " + QByteArray::number(bytes.size()) + "\r\n\r\n" + bytes;
        QVERIFY(server.listen());
        AccessManager manager;
        std::unique_ptr<QNetworkReply> reply(download(manager, server.url()));
        qint64 lastReceived = 0;
        qint64 lastTotal = 0;
        connect(reply.get(), &QNetworkReply::downloadProgress, this, [&](qint64 received, qint64 total) {
            lastReceived = received;
            lastTotal = total;
        });

        // Nobody reads: the reply fills up to its bound and no further.
        QTRY_VERIFY_WITH_TIMEOUT(reply->bytesAvailable() >= TransferExchange::maxUnreadBody, TestTimeouts::wait);
        // Time for more data to come in, which a reply without a bound would take.
        QTest::qWait(100);
        // The bound may be passed by what was already on its way, so the test allows up to twice
        // its value. The whole body is larger still than what would be harmless here.
        QVERIFY2(reply->bytesAvailable() <= 2 * TransferExchange::maxUnreadBody,
            qPrintable(QString::number(reply->bytesAvailable())));
        QVERIFY(!reply->isFinished());

        if (abort) {
            // The connection is held back at this point with most of the body unread. Aborting
            // must still close it.
            reply->abort();
            QCOMPARE(reply->error(), QNetworkReply::OperationCanceledError);
            QTRY_COMPARE(server.closedConnections, 1);
            return;
        }
        QByteArray received;
        QVERIFY(QTest::qWaitFor(
            [&] {
                // Each readAll() makes room, and more of the body can follow. Being finished is
                // not enough to stop: the last bytes may still lie unread in the reply at that
                // time.
                received += reply->readAll();
                return reply->isFinished() && reply->bytesAvailable() == 0;
            },
            TestTimeouts::wait));
        QCOMPARE(reply->error(), QNetworkReply::NoError);
        QVERIFY(received == bytes);
        QCOMPARE(lastReceived, bytes.size());
        QCOMPARE(lastTotal, bytes.size());
        // Holding the body back did not cost the connection, nor lead to a second one.
        QCOMPARE(server.connections, 1);
    }

    void answersArrivingInPieces_data() { answers_data(); }

    // Feeds the parser directly, without a network, so the pieces have a known size.
    void answersArrivingInPieces()
    {
        QFETCH(QByteArray, answer);
        QFETCH(bool, serverCloses);
        QFETCH(QNetworkReply::NetworkError, error);
        QFETCH(int, status);
        QFETCH(QByteArray, body);

        // The same answers, as a connection may deliver them: a few bytes at a time.
        HttpResponseParser parser(MiB);
        bool wellFormed = true;
        // With 3 bytes at a time, the four bytes that end a head never arrive in one piece, and
        // status lines, chunk sizes and fields are cut as well. Feeding stops at the first piece
        // that is refused.
        for (qsizetype at = 0; at < answer.size() && wellFormed; at += 3)
            wellFormed = parser.feed(answer.mid(at, 3));
        // The end of the connection completes a body that has no length and makes a shorter one
        // than announced an error. The row "no answer" gets here without having fed anything, and
        // must fail.
        if (serverCloses && wellFormed)
            wellFormed = parser.finishAtEnd();

        // Every row must end in one of the two states: complete when no error is expected, failed
        // otherwise.
        QCOMPARE(parser.isComplete(), error == QNetworkReply::NoError);
        QCOMPARE(parser.hasFailed(), error != QNetworkReply::NoError);
        if (parser.isComplete()) {
            QCOMPARE(parser.statusCode(), status);
            QCOMPARE(parser.body(), body);
            QCOMPARE(parser.keepAlive(), !serverCloses);
        }
    }

    void bodyThatCannotBeRead()
    {
        QTemporaryDir dir;
        TestServer server;
        QVERIFY(server.listen());
        server.router().onAny(respond(ServerResponse(201)));

        const QString path = writeFile(dir, QStringLiteral("f"), content(MiB));
        auto device = openDevice(path);
        // The file is shortened after the device took its size: the range cannot be read whole.
        QVERIFY(QFile::resize(path, 1024));

        AccessManager manager;
        // The device still promises the MiB it was opened with, while the file holds 1024 bytes.
        // The upload must end with an error, not with a short or padded body.
        QNetworkReply *reply = manager.put(QNetworkRequest(server.url(QStringLiteral("/f"))), device.get());
        QVERIFY(qobject_cast<TransferReply *>(reply));
        QVERIFY(waitFinished(reply));

        QVERIFY(reply->error() != QNetworkReply::NoError);
        QVERIFY(device->readFailed());
        QCOMPARE(device->errorString(), UploadDevice::fileChangedErrorString());
    }

    void certificateDecisions_data()
    {
        QTest::addColumn<int>("decision");
        QTest::addColumn<bool>("accepted");

        // 0: no handler, 1: the handler ignores the errors it is shown, 2: it ignores another error.
        QTest::newRow("no handler") << 0 << false;
        QTest::newRow("errors ignored by the manager's handler") << 1 << true;
        QTest::newRow("another error ignored") << 2 << false;
    }

    // Follows a certificate that is not trusted through the handler's three possible decisions,
    // and checks that nothing of the request reaches the server unless the errors it was shown
    // were ignored.
    void certificateDecisions()
    {
        QFETCH(int, decision);
        QFETCH(bool, accepted);

        QTemporaryDir dir;
        TestServer server(TestServer::Scheme::Https);
        QVERIFY(server.listen());
        server.router().onAny(respond(ServerResponse(201)));

        AccessManager manager;
        int handled = 0;
        connect(&manager, &QNetworkAccessManager::sslErrors, this,
            [&](QNetworkReply *reply, const QList<QSslError> &errors) {
                // Counted before the checks, since a failing check returns from the handler only.
                // For decision 0 the handler does no more than this, and the handshake must fail.
                ++handled;
                QVERIFY(!errors.isEmpty());
                // The handler sees the chain the server presented, as the account's handler needs.
                QCOMPARE(reply->sslConfiguration().peerCertificate(), server.certificate().certificate);
                if (decision == 1)
                    reply->ignoreSslErrors(errors);
                else if (decision == 2)
                    reply->ignoreSslErrors({QSslError(QSslError::CertificateRevoked)});
            });

        const QByteArray bytes = content(64 * 1024);
        auto device = openDevice(writeFile(dir, QStringLiteral("f"), bytes));
        // Counts connections that became encrypted: one if the errors were ignored, none
        // otherwise.
        QSignalSpy managerEncrypted(&manager, &QNetworkAccessManager::encrypted);
        QNetworkReply *reply = manager.sendPut(QNetworkRequest(server.url(QStringLiteral("/f"))), device.get());
        QVERIFY(qobject_cast<TransferReply *>(reply));
        QSignalSpy replyErrors(reply, &QNetworkReply::sslErrors);
        QVERIFY(waitFinished(reply));

        // At least once, as the number of handshakes is not fixed here. The reply's own signal
        // must have come as often as the manager's.
        QVERIFY(handled >= 1);
        QCOMPARE(replyErrors.size(), handled);
        QCOMPARE(managerEncrypted.size(), accepted ? 1 : 0);
        if (accepted) {
            QCOMPARE(reply->error(), QNetworkReply::NoError);
            QCOMPARE(reply->sslConfiguration().peerCertificate(), server.certificate().certificate);
            QCOMPARE(reply->attribute(QNetworkRequest::ConnectionEncryptedAttribute).toBool(), true);
            const auto puts = server.requests("PUT", QStringLiteral("/f"));
            QCOMPARE(puts.size(), 1);
            QCOMPARE(puts.first().body, bytes);
        } else {
            QCOMPARE(reply->error(), QNetworkReply::SslHandshakeFailedError);
            // The handshake comes before the request, so a refused certificate means that the
            // server has seen neither headers nor body.
            QVERIFY(server.requests().isEmpty());
        }
    }

    // The errors the handler ignored once cost no later connection to the origin a failed handshake,
    // nor the handler a question.
    void approvedCertificateOfferedFromTheFirstHandshake()
    {
        QTemporaryDir dir;
        TestServer server(TestServer::Scheme::Https);
        QVERIFY(server.listen());
        // Each request on a new connection.
        server.router().onAny(respond(ServerResponse(201).withHeader("Connection", "close")));

        // One manager for all the requests: the approval has to outlive the reply and the
        // connection for which it was given.
        AccessManager manager;
        int handled = 0;
        connect(&manager, &QNetworkAccessManager::sslErrors, this,
            [&handled](QNetworkReply *reply, const QList<QSslError> &errors) {
                ++handled;
                reply->ignoreSslErrors(errors);
            });
        const int requests = 3;
        // Each round destroys its reply before its device, and each needs a new connection because
        // the server closes the last one.
        for (int i = 0; i < requests; ++i) {
            auto device = openDevice(writeFile(dir, QStringLiteral("f"), "body"));
            std::unique_ptr<QNetworkReply> reply(
                manager.sendPut(QNetworkRequest(server.url(QStringLiteral("/f"))), device.get()));
            QVERIFY(qobject_cast<TransferReply *>(reply.get()));
            QVERIFY(waitFinished(reply.get()));
            QCOMPARE(reply->error(), QNetworkReply::NoError);
        }
        // Only the first request asked. For 3 requests the server therefore sees 4 connections,
        // not 6.
        QCOMPARE(handled, 1);
        QCOMPARE(server.requests("PUT", QStringLiteral("/f")).size(), requests);
        // The first connection's handshake failed on the errors, which were not approved yet.
        QCOMPARE(server.connectionCount(), requests + 1);
    }

    void cookiesBothWays()
    {
        QTemporaryDir dir;
        TestServer server;
        QVERIFY(server.listen());
        // With Path=/ the cookie belongs to the whole server, so the check below can look it up
        // under /other, a path that was not requested.
        server.router().onAny(respond(ServerResponse(201).withHeader("Set-Cookie", "received=2; Path=/")));

        AccessManager manager;
        // The cookie has neither domain nor path of its own; the jar takes both from this URL,
        // which makes it valid for /f.
        manager.cookieJar()->setCookiesFromUrl({QNetworkCookie("sent", "1")}, server.url(QStringLiteral("/")));

        auto device = openDevice(writeFile(dir, QStringLiteral("f"), "body"));
        QNetworkReply *reply = manager.put(QNetworkRequest(server.url(QStringLiteral("/f"))), device.get());
        QVERIFY(qobject_cast<TransferReply *>(reply));
        QVERIFY(waitFinished(reply));

        QCOMPARE(reply->error(), QNetworkReply::NoError);
        const auto puts = server.requests("PUT", QStringLiteral("/f"));
        QCOMPARE(puts.size(), 1);
        // Exactly this one cookie: the one from the answer is not known yet when the request goes
        // out.
        QCOMPARE(puts.first().header("Cookie"), QByteArray("sent=1"));
        const auto cookies = manager.cookieJar()->cookiesForUrl(server.url(QStringLiteral("/other")));
        QVERIFY(std::any_of(cookies.cbegin(), cookies.cend(),
            [](const QNetworkCookie &cookie) { return cookie.name() == "received" && cookie.value() == "2"; }));
    }

private:
    // Shared body of answers and downloadAnswers. It is no slot, so Qt Test does not run it as a
    // test, and QFETCH reads the row of whichever test called it.
    void checkAnswers(bool download)
    {
        QFETCH(QByteArray, answer);
        QFETCH(bool, serverCloses);
        QFETCH(QNetworkReply::NetworkError, error);
        QFETCH(int, status);
        QFETCH(QByteArray, body);

        QTemporaryDir dir;
        ScriptedServer server;
        server.answer = answer;
        server.closeAfterAnswer = serverCloses;
        QVERIFY(server.listen());

        AccessManager manager;
        // A kept-alive connection carries the second request after the first answer.
        const int rounds = serverCloses || error != QNetworkReply::NoError ? 1 : 2;
        // The second round shows that the first answer was read to its exact end: bytes left over,
        // or too many taken, would spoil the next answer on the same connection. After an error or
        // a close there is no connection to go on with, so one round is enough.
        for (int round = 0; round < rounds; ++round) {
            auto device = openDevice(writeFile(dir, QStringLiteral("f"), content(100 * 1024)));
            // The parameter hides the function of the same name, hence the leading colons.
            std::unique_ptr<QNetworkReply> reply(download ? ::download(manager, server.url())
                                                          : manager.put(QNetworkRequest(server.url()), device.get()));
            QVERIFY(qobject_cast<TransferReply *>(reply.get()));
            QVERIFY(waitFinished(reply.get()));

            QVERIFY2(reply->error() == error, qPrintable(reply->errorString()));
            if (error != QNetworkReply::NoError)
                QVERIFY(!reply->errorString().isEmpty());
            QCOMPARE(reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(), status);
            QCOMPARE(reply->readAll(), body);
        }
        // One request per round: even the row in which the server closes without an answer must
        // not lead to another attempt.
        QCOMPARE(server.requests, rounds);
        QCOMPARE(server.connections, 1);
    }
};

// Gives the tests a QCoreApplication without a GUI; its event loop is what the waits run.
QTEST_GUILESS_MAIN(TestTransferReply)
#include "testtransferreply.moc"
