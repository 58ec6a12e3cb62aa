// The push channel's client against the test server's websocket endpoint: the frames it sends, the
// signals the server's notices become, rejected logins and their retries, the keep-alive, TLS, and
// the endpoints the credentials must not go to.
#include "account/account.h"
#include "configfolders.h"
#include "davtesthelpers.h"
#include "logrecorder.h"
#include "network/replysizelimit.h"
#include "pushserver.h"
#include "services/pushnotifications.h"

#include <QCryptographicHash>
#include <QJsonArray>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>

using namespace Qiv;
using namespace Qiv::Testing;
using namespace TestHelpers;

namespace {
// An interval no test waits for: it only shows that something did not happen on its own.
constexpr int never = 600000;

/// The signals of a push client as text, in the order they came.
QStringList &recordSignals(PushNotifications &push, QStringList &events)
{
    // The lambdas append to the caller's own list by reference, so a test can clear it between two
    // steps and then see just what the next step caused.
    QObject::connect(&push, &PushNotifications::ready, &push, [&events] { events.append(QStringLiteral("ready")); });
    QObject::connect(&push, &PushNotifications::filesChanged, &push,
        [&events](Account *) { events.append(QStringLiteral("files")); });
    // The ids are joined in the order received and duplicates stay visible: 3, 1, 3 becomes
    // "fileIds:3,1,3". The account is dropped here, so a test that cares about it needs a
    // QSignalSpy instead.
    QObject::connect(&push, &PushNotifications::fileIdsChanged, &push, [&events](Account *, const QList<qint64> &ids) {
        QStringList texts;
        for (const qint64 id : ids)
            texts.append(QString::number(id));
        events.append(QStringLiteral("fileIds:") + texts.join(u','));
    });
    QObject::connect(&push, &PushNotifications::activitiesChanged, &push,
        [&events](Account *) { events.append(QStringLiteral("activities")); });
    QObject::connect(&push, &PushNotifications::notificationsChanged, &push,
        [&events](Account *) { events.append(QStringLiteral("notifications")); });
    QObject::connect(&push, &PushNotifications::authenticationFailed, &push,
        [&events] { events.append(QStringLiteral("authenticationFailed")); });
    QObject::connect(&push, &PushNotifications::connectionLost, &push,
        [&events] { events.append(QStringLiteral("connectionLost")); });
    return events;
}

/// The capabilities naming the push endpoint without offering any kind of notice, so that the
/// account sets up no push client of its own beside the one a test makes.
QVariantMap endpointOnlyCapabilities(const QUrl &webSocketUrl)
{
    return {{QStringLiteral("notify_push"),
        QVariantMap {{QStringLiteral("type"), QStringList()},
            {QStringLiteral("endpoints"), QVariantMap {{QStringLiteral("websocket"), webSocketUrl.toString()}}}}}};
}

/// Counts the log messages of the process that equal the text, while it lives.
class MessageCounter
{
public:
    // A Qt message handler is a plain function pointer without user data, which is why the state
    // is static. Only one counter may live at a time: a second would reset the count and store
    // handler() as its own predecessor, so that forwarding a message would recurse without end.
    explicit MessageCounter(const QString &text)
    {
        _text = text;
        _count = 0;
        _previous = qInstallMessageHandler(&MessageCounter::handler);
    }
    // Puts back the handler found at construction. Copying is disabled because a copy's destructor
    // would do this a second time, possibly while the first counter is still in use.
    ~MessageCounter() { qInstallMessageHandler(_previous); }
    MessageCounter(const MessageCounter &) = delete;
    MessageCounter &operator=(const MessageCounter &) = delete;
    [[nodiscard]] int count() const { return _count; }

private:
    static void handler(QtMsgType type, const QMessageLogContext &context, const QString &message)
    {
        // The whole message must match, not a part of it, so a reworded log text in the client
        // leaves the count at 0.
        if (message == _text)
            ++_count;
        // Messages are passed on whether counted or not, so the output and QTest::ignoreMessage()
        // keep working while a counter is alive.
        _previous(type, context, message);
    }
    static inline QString _text;
    static inline int _count = 0;
    static inline QtMessageHandler _previous = nullptr;
};

/// A websocket server made by hand, for what QWebSocketServer does by itself: it completes the
/// handshake, reads the client's frames (unmasking them), answers the login with "authenticated",
/// never answers a ping and, when asked, closes the connection cleanly right after the login.
class RawWebSocketServer : public QObject
{
public:
    // Listens on a port chosen by the system, which url() then reports, so that parallel test runs
    // do not collide.
    explicit RawWebSocketServer(bool closeAfterLogin)
        : _closeAfterLogin(closeAfterLogin)
    {
        // One newConnection signal may stand for several waiting sockets, hence the loop until
        // none is left. Each socket gets its own state, held by the readyRead lambda and therefore
        // released together with that connection.
        connect(&_server, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket *socket = _server.nextPendingConnection()) {
                ++connections;
                auto state = std::make_shared<Connection>();
                connect(socket, &QTcpSocket::readyRead, this, [this, socket, state] { read(socket, *state); });
                connect(socket, &QTcpSocket::disconnected, this, [this, socket] {
                    ++disconnections;
                    // The signal comes from within the socket's own code, so it may only be
                    // deleted once control is back in the event loop.
                    socket->deleteLater();
                });
            }
        });
        _server.listen(QHostAddress::LocalHost);
    }

    [[nodiscard]] QUrl url() const { return QUrl(QStringLiteral("ws://127.0.0.1:%1/ws").arg(_server.serverPort())); }

    // These totals run over all connections since the start. After a reconnect the texts of the
    // second login follow those of the first, so tests look at the beginning of the list.
    int connections = 0;
    int disconnections = 0;
    int pings = 0;
    QStringList texts;

private:
    // What has to start afresh for each socket: a client that reconnects goes through the
    // handshake again and has its login counted from zero.
    struct Connection
    {
        QByteArray buffer;
        bool handshaken = false;
        int texts = 0;
    };

    // Builds an unmasked frame, as a server must send it, with the final-fragment bit set. The
    // length goes into a single byte, which limits the payload to 125 bytes; "authenticated" has
    // 13 and gives the header bytes 0x81 0x0d.
    static QByteArray frame(quint8 opcode, const QByteArray &payload)
    {
        return QByteArray(1, char(0x80 | opcode)) + QByteArray(1, char(payload.size())) + payload;
    }

    // Called for each readyRead. TCP keeps no message borders, so the bytes are collected in the
    // connection's buffer and only complete units are taken out; a return in the middle leaves the
    // rest for the next call.
    void read(QTcpSocket *socket, Connection &connection)
    {
        QByteArray &buffer = connection.buffer;
        buffer += socket->readAll();
        if (!connection.handshaken) {
            const auto end = buffer.indexOf("\r\n\r\n");
            if (end < 0)
                return;
            // The header name is compared in lower case because HTTP ignores its case, but the
            // value is cut from the original line, since Base64 is case-sensitive. The name with
            // its colon is 18 characters long, and trimmed() also removes the carriage return that
            // splitting at the line feed leaves.
            QByteArray key;
            for (const QByteArray &line : buffer.left(end).split('\n')) {
                if (line.toLower().startsWith("sec-websocket-key:"))
                    key = line.mid(18).trimmed();
            }
            // The websocket standard prescribes this answer: the SHA-1 of the client's key
            // followed by a fixed text, in Base64. The client compares it with its own result and
            // gives up the connection if they differ.
            const QByteArray accept = QCryptographicHash::hash(
                QByteArray(key + "258EAFA5-E914-47DA-95CA-C5AB0DC85B11"), QCryptographicHash::Sha1)
                                          .toBase64();
            socket->write("HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                          "Sec-WebSocket-Accept: "
                + accept + "\r\n\r\n");
            // Removes just the request and its blank line. Bytes behind them are already frames,
            // and the loop below handles them in the same call.
            buffer.remove(0, end + 4);
            connection.handshaken = true;
        }
        while (buffer.size() >= 2) {
            const quint8 opcode = quint8(buffer[0]) & 0x0f;
            // The top bit of this byte is the mask flag and must be cut off. The value 126 is a
            // marker for a longer payload, whose length follows in two bytes, high byte first:
            // 0x01 0x2c means 300.
            qint64 length = quint8(buffer[1]) & 0x7f;
            qsizetype offset = 2;
            if (length == 126) {
                if (buffer.size() < 4)
                    return;
                length = (quint8(buffer[2]) << 8) | quint8(buffer[3]);
                offset = 4;
            }
            // Waits for the entire frame, including the four mask bytes between the length and the
            // payload. For "alice" that is 2 + 4 + 5 = 11 bytes.
            if (buffer.size() < offset + 4 + length)
                return;
            const QByteArray mask = buffer.mid(offset, 4);
            QByteArray payload = buffer.mid(offset + 4, length);
            // A client must mask its payload by XOR with the four bytes in turn; applying the same
            // operation again restores the text.
            for (qsizetype i = 0; i < payload.size(); ++i)
                payload[i] = char(payload[i] ^ mask[i % 4]);
            buffer.remove(0, offset + 4 + length);
            if (opcode == 0x9) {
                // No pong is written, and this silence is what makes the client's keep-alive fail
                // in the tests below.
                ++pings;
            } else if (opcode == 0x1) {
                texts.append(QString::fromUtf8(payload));
                // The client sends the user name first and the password second, so the second text
                // completes the login. The exact comparison keeps the later "listen" text from
                // being answered again.
                if (++connection.texts == 2) {
                    socket->write(frame(0x1, "authenticated"));
                    if (_closeAfterLogin) {
                        // A close frame starts with a two-byte status code, here 1000 for a normal
                        // closure. disconnectFromHost() still sends what is waiting to be written,
                        // so the client gets both the login answer and the close frame.
                        socket->write(frame(0x8, QByteArray::fromHex("03e8")));
                        socket->disconnectFromHost();
                    }
                }
            }
        }
    }

    QTcpServer _server;
    bool _closeAfterLogin = false;
};
} // namespace

class TestPushNotifications : public QObject
{
    Q_OBJECT

private:
    // A ready-made setup for most tests: file server, push server, account and a client that is
    // wired up but not started. Tests adjust credentials check and intervals first and then call
    // setup() themselves.
    struct Fixture
    {
        // Members are initialised in the order of their declaration, not of this list, so dav has
        // to stay declared before account, which is built from its URL.
        explicit Fixture(PushServer::Scheme scheme = PushServer::Scheme::Ws)
            : push(scheme)
            , account(makeAccount(dav.server.url()))
        {
            QVERIFY(dav.listening);
            QVERIFY(push.listen());
            push.attach(dav.model);
            // The push server is listening by now and the client does not exist yet; the endpoint
            // has to be in the account before setup() can look for it.
            account->setCapabilities(endpointOnlyCapabilities(push.url()));
            client = std::make_unique<PushNotifications>(account.data());
            // Keeps the keep-alive out of the tests that are not about it. Otherwise a ping could
            // reopen the channel and change the connection counts.
            client->setPingInterval(never);
            recordSignals(*client, events);
        }

        DavServer dav;
        PushServer push;
        AccountPtr account;
        std::unique_ptr<PushNotifications> client;
        QStringList events;
    };

    // Lives as long as the test object and thus across all test functions.
    TemporaryConfigFolders _configFolders;

private Q_SLOTS:
    void framesAndSignalsOfALogin()
    {
        Fixture fixture;
        fixture.client->setup();
        QTRY_VERIFY(fixture.client->isReady());
        // Compared without waiting: by the time the client reports ready, the three change signals
        // must have followed it, although the server has pushed nothing yet.
        QCOMPARE(fixture.events,
            QStringList({QStringLiteral("ready"), QStringLiteral("files"), QStringLiteral("notifications"),
                QStringLiteral("activities")}));
        // The subscription is sent after the login answer and may still be on its way. value(0)
        // yields an empty list while no connection is recorded, where at(0) would fail.
        QTRY_COMPARE(fixture.push.frames().value(0).size(), 3);
        QCOMPARE(fixture.push.frames(),
            QList<QStringList>(
                {{QStringLiteral("alice"), QStringLiteral("secret"), QStringLiteral("listen notify_file_id")}}));
        QCOMPARE(fixture.push.connectionCount(), 1);
    }

    // An empty expected list means that the text must cause no signal at all, neither a wrong one
    // nor a more general one in its place.
    void serverTexts_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QStringList>("expected");
        QTest::newRow("files") << QStringLiteral("notify_file") << QStringList {QStringLiteral("files")};
        QTest::newRow("activity") << QStringLiteral("notify_activity") << QStringList {QStringLiteral("activities")};
        QTest::newRow("notification") << QStringLiteral("notify_notification")
                                      << QStringList {QStringLiteral("notifications")};
        QTest::newRow("file ids with duplicates")
            << QStringLiteral("notify_file_id [3,1,3]") << QStringList {QStringLiteral("fileIds:3,1,3")};
        // Only the JSON numbers are kept: the string "6", the object and the null are skipped, and
        // the rest of the list still counts.
        QTest::newRow("file ids among other values") << QStringLiteral("notify_file_id [5,\"6\",{\"a\":7},null,8]")
                                                     << QStringList {QStringLiteral("fileIds:5,8")};
        // The value is 2 to the power of 32, which would turn into 0 if an id passed through a
        // 32-bit integer.
        QTest::newRow("large file id") << QStringLiteral("notify_file_id [4294967296]")
                                       << QStringList {QStringLiteral("fileIds:4294967296")};
        QTest::newRow("empty id list") << QStringLiteral("notify_file_id []") << QStringList();
        QTest::newRow("object instead of a list") << QStringLiteral("notify_file_id {}") << QStringList();
        QTest::newRow("bad JSON") << QStringLiteral("notify_file_id [1,") << QStringList();
        QTest::newRow("file id without blank") << QStringLiteral("notify_file_id") << QStringList();
        QTest::newRow("upper case") << QStringLiteral("NOTIFY_FILE") << QStringList();
        QTest::newRow("mixed case") << QStringLiteral("Notify_Activity") << QStringList();
        // Together with the rows on case, this shows that a notice is matched exactly, without
        // trimming.
        QTest::newRow("blank after notice") << QStringLiteral("notify_file ") << QStringList();
        QTest::newRow("unknown") << QStringLiteral("hello") << QStringList();
    }

    void serverTexts()
    {
        QFETCH(QString, text);
        QFETCH(QStringList, expected);
        Fixture fixture;
        fixture.client->setup();
        QTRY_VERIFY(fixture.client->isReady());
        // Wait for the subscription, so that the server pushes to an established client.
        QTRY_COMPARE(fixture.push.frames().value(0).size(), 3);
        // Drops the signals that the login itself causes, so that the comparison below sees just
        // those of the text.
        fixture.events.clear();

        // Matches the bad JSON row alone; the valid lists start with other numbers. The
        // expectation has to be registered before the push, and the test fails if the warning does
        // not come.
        if (text.startsWith(QStringLiteral("notify_file_id [1,")))
            QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("could not parse received list")));
        QCOMPARE(fixture.push.push(text), 1);
        // A notice sent after it marks the end of what the text caused.
        QCOMPARE(fixture.push.push(QStringLiteral("notify_notification")), 1);
        // contains() comes first because last() must not be called on an empty list, which is the
        // state right after clear().
        QTRY_VERIFY(fixture.events.contains(QStringLiteral("notifications"))
            && fixture.events.last() == QStringLiteral("notifications"));
        fixture.events.removeLast();
        QCOMPARE(fixture.events, expected);
        // Even a malformed notice must leave the channel open.
        QVERIFY(fixture.client->isReady());
    }

    void fileIdsNameTheAccount()
    {
        Fixture fixture;
        // recordSignals() discards the account argument, so a spy is used to check that the signal
        // carries the client's own account.
        QSignalSpy fileIds(fixture.client.get(), &PushNotifications::fileIdsChanged);
        fixture.client->setup();
        QTRY_COMPARE(fixture.push.frames().value(0).size(), 3);
        fixture.push.notifyFileIds({42, 7});
        QTRY_COMPARE(fileIds.size(), 1);
        QCOMPARE(fileIds.at(0).at(0).value<Account *>(), fixture.account.data());
        QCOMPARE(fileIds.at(0).at(1).value<QList<qint64>>(), QList<qint64>({42, 7}));
    }

    // A message larger than any real notice is not read: the connection ends without a signal, and
    // the channel comes back at its next ping.
    void oversizedMessageEndsTheConnection()
    {
        Fixture fixture;
        fixture.client->setup();
        QTRY_COMPARE(fixture.push.frames().value(0).size(), 3);
        fixture.events.clear();
        // Repeating two characters half the limit's number of times fills about the limit, and the
        // prefix and the closing "1]" take the message over it. The list is valid JSON, so its
        // size is the only reason to reject it.
        const QString ids = QStringLiteral("1,").repeated(ReplySizeLimit::maxPushMessage / 2);
        QCOMPARE(fixture.push.push(QStringLiteral("notify_file_id [") + ids + QStringLiteral("1]")), 1);
        // Waits until the server has noticed the loss. Without this step the count of 1 awaited
        // below could still belong to the old connection.
        QTRY_COMPARE(fixture.push.authenticatedCount(), 0);
        fixture.client->setPingInterval(20);
        QTRY_COMPARE(fixture.push.authenticatedCount(), 1);
        // A notice that gets through on the new connection also marks the point by which signals
        // from the oversized list would have shown up.
        QCOMPARE(fixture.push.push(QStringLiteral("notify_notification")), 1);
        QTRY_VERIFY(fixture.events.contains(QStringLiteral("notifications")));
        QVERIFY(fixture.events.filter(QStringLiteral("fileIds")).isEmpty());
    }

    void fileChangeOnTheServerIsPushed()
    {
        Fixture fixture;
        fixture.client->setup();
        QTRY_COMPARE(fixture.push.frames().value(0).size(), 3);
        // Without this the "files" signal of the login would be mistaken for the one caused by the
        // upload.
        fixture.events.clear();
        QNetworkRequest request;
        const auto reply
            = fixture.account->sendRawRequest("PUT", fixture.dav.davUrl(QStringLiteral("new.txt")), request, "content");
        QTRY_VERIFY(reply->isFinished());
        QCOMPARE(reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(), 201);
        // The raw request's reply is deleted here by the test, after its status has been read.
        delete reply;
        QTRY_COMPARE(fixture.events, QStringList {QStringLiteral("files")});
    }

    void threeRejectionsEndTheSeries()
    {
        Fixture fixture;
        fixture.push.setCredentialsCheck([](const QString &, const QString &) { return false; });
        fixture.client->setReconnectTimerInterval(10);
        fixture.client->setup();
        // The comparison covers the whole list, so it also shows that single rejections raise no
        // signal and that "ready" never came.
        QTRY_COMPARE(fixture.events, QStringList {QStringLiteral("authenticationFailed")});
        QCOMPARE(fixture.push.connectionCount(), 3);
        // Each attempt stops after user name and password: the subscription must not be sent
        // without a successful login.
        for (const auto &frames : fixture.push.frames())
            QCOMPARE(frames, QStringList({QStringLiteral("alice"), QStringLiteral("secret")}));
        QVERIFY(!fixture.client->isReady());
        // Nothing further happens until the next setup().
        QVERIFY(waitPastTimersDueWithin(50));
        QCOMPARE(fixture.push.connectionCount(), 3);
    }

    void loginBetweenRejectionsResetsTheCount()
    {
        Fixture fixture;
        int logins = 0;
        // Two rejections, then a login; later rejections start a new series of three.
        fixture.push.setCredentialsCheck([&logins](const QString &, const QString &) { return ++logins == 3; });
        fixture.client->setReconnectTimerInterval(10);
        fixture.client->setup();
        QTRY_VERIFY(fixture.client->isReady());
        QCOMPARE(fixture.push.connectionCount(), 3);
        // The error on the open channel is the first rejection of the new series, and connections
        // 4 and 5 bring the second and third. Had the login not reset the count, this one would
        // already be the third, and the total would stay at 3 connections.
        QCOMPARE(fixture.push.push(QStringLiteral("err: Invalid credentials")), 1);
        QTRY_COMPARE(fixture.events.count(QStringLiteral("authenticationFailed")), 1);
        QCOMPARE(fixture.push.connectionCount(), 5);
    }

    void setupWhileWaitingToReconnect()
    {
        Fixture fixture;
        // A first rejection raises no signal, so the log message is the only sign that the client
        // is now waiting to reconnect.
        MessageCounter rejections(QStringLiteral("Invalid credentials submitted to websocket"));
        fixture.push.setCredentialsCheck([](const QString &, const QString &) { return false; });
        fixture.client->setReconnectTimerInterval(never);
        fixture.client->setup();
        QTRY_COMPARE(rejections.count(), 1);

        fixture.client->setReconnectTimerInterval(10);
        fixture.client->setup();
        // At once, not after the long interval; and with the count reset, three more rejections
        // follow before the client gives up.
        QTRY_COMPARE(fixture.events, QStringList {QStringLiteral("authenticationFailed")});
        // One connection from the first setup() and three from the second. With the old count
        // kept, the client would give up after 3 in total.
        QCOMPARE(fixture.push.connectionCount(), 4);
        QCOMPARE(rejections.count(), 4);
    }

    void missingPongRestartsTheChannel()
    {
        RawWebSocketServer server(false);
        // The account's URL has no port while the endpoint has one: scheme and host have to fit,
        // the port may differ.
        const auto account = makeAccount(QUrl(QStringLiteral("http://127.0.0.1/")));
        account->setCapabilities(endpointOnlyCapabilities(server.url()));
        PushNotifications client(account.data());
        QStringList events;
        recordSignals(client, events);
        client.setPingInterval(20);
        client.setup();
        // A second connection can only come from the client, since this server neither closes the
        // first nor sends an error. At least one ping must have preceded it.
        QTRY_VERIFY(server.connections >= 2);
        QVERIFY(server.pings >= 1);
        QCOMPARE(server.texts.mid(0, 3),
            QStringList({QStringLiteral("alice"), QStringLiteral("secret"), QStringLiteral("listen notify_file_id")}));
        QCOMPARE(events.mid(0, 4),
            QStringList({QStringLiteral("ready"), QStringLiteral("files"), QStringLiteral("notifications"),
                QStringLiteral("activities")}));
    }

    // A normal close by the server is not treated as a loss at once. The client keeps reporting
    // ready, and only the next ping, which nobody answers, makes it connect again.
    void cleanCloseKeepsReadyUntilThePingFails()
    {
        RawWebSocketServer server(true);
        const auto account = makeAccount(QUrl(QStringLiteral("http://127.0.0.1/")));
        account->setCapabilities(endpointOnlyCapabilities(server.url()));
        PushNotifications client(account.data());
        QStringList events;
        recordSignals(client, events);
        // Has to exist before setup(), because the test waits for a line logged during the
        // connection.
        const TestHelpers::LogRecorder log;
        client.setPingInterval(never);
        client.setup();
        // The server's side of the socket may close before the client has read the login answer and the
        // close frame: wait until the client itself has seen the close.
        QTRY_VERIFY(log.lines().filter(QStringLiteral("Disconnected from websocket")).count() == 1);
        QCOMPARE(server.disconnections, 1);
        QVERIFY(client.isReady());
        QCOMPARE(events.count(QStringLiteral("connectionLost")), 0);

        // A short interval restarts the running ping timer: the unanswered ping restarts the channel.
        client.setPingInterval(20);
        QTRY_VERIFY(server.connections >= 2);
    }

    void tlsErrors_data()
    {
        QTest::addColumn<bool>("approved");
        QTest::newRow("approved certificate") << true;
        QTest::newRow("unknown certificate") << false;
    }

    // The push server uses its own certificate in both rows, and only the account's list of
    // approved ones differs. The second row approves an unrelated certificate rather than none, so
    // that having any approval is not enough.
    void tlsErrors()
    {
        QFETCH(bool, approved);
        PushServer push(PushServer::Scheme::Wss);
        QVERIFY(push.listen());
        push.setCredentialsCheck(
            [](const QString &user, const QString &password) { return user == u"alice" && password == u"secret"; });
        const auto account = makeAccount(QUrl(QStringLiteral("https://127.0.0.1/")));
        if (approved)
            account->setApprovedCerts({TestCertificate::loopback().certificate});
        else
            account->setApprovedCerts({TestCertificate::generate(QStringLiteral("other"), {}).certificate});
        account->setCapabilities(endpointOnlyCapabilities(push.url()));
        PushNotifications client(account.data());
        client.setPingInterval(never);
        QStringList events;
        recordSignals(client, events);
        if (!approved)
            QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("Websocket ssl errors")));
        client.setup();
        if (approved) {
            QTRY_VERIFY(client.isReady());
            QTRY_COMPARE(push.frames().value(0).size(), 3);
        } else {
            // A certificate error ends in a single failure signal. The wait afterwards gives a
            // mistaken retry time to show, and the last check accepts either no recorded
            // connection or one without frames, as no credentials went out in both cases.
            QTRY_COMPARE(events, QStringList {QStringLiteral("authenticationFailed")});
            QVERIFY(waitPastTimersDueWithin(20));
            QVERIFY(push.frames().isEmpty() || push.frames().value(0).isEmpty());
        }
    }

    // The %1 is replaced by the real port of a listening server, so a client that did connect
    // would be noticed.
    void credentialsGoOnlyToTheAccountsServer_data()
    {
        QTest::addColumn<QString>("accountUrl");
        QTest::addColumn<QString>("webSocketUrl");
        QTest::newRow("plain websocket for an https account")
            << QStringLiteral("https://127.0.0.1/") << QStringLiteral("ws://127.0.0.1:%1/push/ws");
        // Both names lead to the same machine, yet the endpoint must be refused: the host is
        // compared as written, not by the address it resolves to.
        QTest::newRow("other host") << QStringLiteral("http://127.0.0.1/")
                                    << QStringLiteral("ws://localhost:%1/push/ws");
        QTest::newRow("no scheme of a websocket")
            << QStringLiteral("http://127.0.0.1/") << QStringLiteral("http://127.0.0.1:%1/push/ws");
        QTest::newRow("no endpoint") << QStringLiteral("http://127.0.0.1/") << QString();
    }

    void credentialsGoOnlyToTheAccountsServer()
    {
        QFETCH(QString, accountUrl);
        QFETCH(QString, webSocketUrl);
        PushServer push;
        QVERIFY(push.listen());
        // Accepts any login, so nothing on the server's side could hide that the client sent one.
        push.setCredentialsCheck([](const QString &, const QString &) { return true; });
        const auto account = makeAccount(QUrl(accountUrl));
        account->setCapabilities(
            endpointOnlyCapabilities(webSocketUrl.isEmpty() ? QUrl() : QUrl(webSocketUrl.arg(push.url().port()))));
        PushNotifications client(account.data());
        QStringList events;
        recordSignals(client, events);
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("Refusing to send the credentials")));
        client.setup();
        // There is no waiting here because the refusal has to happen within setup() itself, before
        // any connection is opened.
        QCOMPARE(events, QStringList {QStringLiteral("authenticationFailed")});
        QVERIFY(waitPastTimersDueWithin(20));
        QCOMPARE(push.connectionCount(), 0);
    }

    // Here the account creates its own client from the capabilities of the server model, unlike
    // the other tests, which suppress that.
    void accountGoesReadyWithItsChannel()
    {
        DavServer dav;
        PushServer push;
        QVERIFY(push.listen());
        push.attach(dav.model);
        const auto account = makeAccount(dav.server.url());
        // Both spies are set up before the capabilities, since setting those already creates the
        // client and starts the process that ends in the signal.
        QSignalSpy ready(account.data(), &Account::pushNotificationsReady);
        QSignalSpy disabled(account.data(), &Account::pushNotificationsDisabled);
        account->setCapabilities(dav.model.capabilities().toVariantMap());
        QVERIFY(account->pushNotifications());
        QTRY_COMPARE(ready.size(), 1);
        QCOMPARE(ready.at(0).at(0).value<AccountPtr>(), account);
        QCOMPARE(disabled.size(), 0);
        QVERIFY(account->pushNotifications()->isReady());
    }
};

QTEST_GUILESS_MAIN(TestPushNotifications)
#include "testpushnotifications.moc"
