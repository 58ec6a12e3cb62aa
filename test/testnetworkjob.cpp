// The network job base on the wire: redirects, the retry after a closed connection, bodies sent
// again, timeouts, TLS decisions, credentials and their origin, self-deletion.
#include "childtestrun.h"
#include "network/accessmanager.h"
#include "networkjobtesthelpers.h"
#include "testserver.h"
#include "timings.h"
#include "timingstesthelpers.h"

#include <QBuffer>
#include <QHttpMultiPart>
#include <QNetworkCookie>
#include <QNetworkCookieJar>
#include <QPointer>
#include <QRegularExpression>
#include <QSet>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

using namespace Qiv;
using namespace Qiv::Testing;
using namespace TestHelpers;

namespace {
/// A body device that cannot be rewound.
class SequentialBuffer : public QBuffer
{
public:
    using QBuffer::QBuffer;
    // The override is all that sets it apart from QBuffer: a sequential device has no way back to
    // its start, so a body read from it once cannot be sent a second time.
    bool isSequential() const override { return true; }
};

// Returns the device open and at its start. Its 8 bytes are the length that sequentialRequest()
// announces; change the two together, or the request and its body no longer fit.
std::unique_ptr<QIODevice> sequentialBody()
{
    auto buffer = std::make_unique<SequentialBuffer>();
    buffer->setData("streamed");
    buffer->open(QIODevice::ReadOnly);
    return buffer;
}

/// A request that streams its body: the length is known up front and nothing is buffered.
QNetworkRequest sequentialRequest()
{
    // Qt needs a length from the header here, since a sequential device that is not buffered
    // cannot tell its own size.
    QNetworkRequest request;
    request.setHeader(QNetworkRequest::ContentLengthHeader, 8);
    request.setAttribute(QNetworkRequest::DoNotBufferUploadDataAttribute, true);
    return request;
}

/// A request body of `size` bytes whose next `pieceSize` bytes can be read every 10 ms, as from a
/// file that a bandwidth limit hands out: rewindable, of a known size.
class TricklingBody : public QIODevice
{
public:
    TricklingBody(qint64 size, int pieceSize)
        : _size(size)
        , _pieceSize(pieceSize)
    {
        // Unbuffered keeps QIODevice from reading ahead into a buffer of its own. pos() is then
        // the count of bytes really handed out, on which bytesAvailable() and readData() rely.
        open(QIODevice::ReadOnly | QIODevice::Unbuffered);
        connect(&_timer, &QTimer::timeout, this, [this] {
            // Capped so that the last piece may be shorter and the count does not pass the size.
            // With 262144 bytes in pieces of 4096 the timer fires 64 times, about 640 ms, and then
            // stops.
            _ready = std::min(_size, _ready + _pieceSize);
            if (_ready == _size)
                _timer.stop();
            // Tells the reader to come back: a read between two ticks may have returned 0 bytes,
            // and without the signal the upload would stall.
            Q_EMIT readyRead();
        });
        _timer.start(10);
    }
    qint64 size() const override { return _size; }
    // Counted from the current position, so after a rewind to 0 everything released so far can be
    // read again at once.
    qint64 bytesAvailable() const override { return _ready - pos(); }
    // The base class takes "nothing available" for the end, which would cut the body short between
    // two ticks. Here just the full size counts as the end.
    bool atEnd() const override { return pos() == _size; }

protected:
    qint64 readData(char *data, qint64 maxSize) override
    {
        // With 8192 bytes released, the position at 4096 and room for 16384, 4096 bytes are given.
        // If nothing is ready the result is 0, which means "not yet", as opposed to -1 for an
        // error.
        const qint64 count = std::max<qint64>(std::min(maxSize, _ready - pos()), 0);
        std::fill_n(data, count, 'x');
        return count;
    }
    qint64 writeData(const char *, qint64) override { return -1; }

private:
    QTimer _timer;
    qint64 _size = 0;
    int _pieceSize = 0;
    // Bytes released for reading so far. It grows from 0 to _size and does not go back when the
    // reader rewinds.
    qint64 _ready = 0;
};

// The set counts distinct ids. A request that Qt repeats by itself keeps its headers and thus its
// id, so the size tells how often the job itself sent a request.
QSet<QByteArray> requestIds(const QList<ServerRequest> &requests)
{
    QSet<QByteArray> ids;
    for (const auto &request : requests)
        ids.insert(request.header("X-Request-ID"));
    return ids;
}

// The header value for HTTP Basic authentication: name and password joined by a colon, as UTF-8,
// in Base64.
QByteArray basicAuth(const QString &user, const QString &password)
{
    return "Basic " + QString(user + QLatin1Char(':') + password).toUtf8().toBase64();
}

/// Routes "/r/<n>" to a redirect to "/r/<n+1>" while n < hops, else to 200.
void routeRedirectChain(TestServer &server, int hops, int status = 301)
{
    server.router().onPrefix("", QStringLiteral("/r/"), [hops, status](const ServerRequest &request) {
        // Cuts off "/r/", three characters. With 5 hops, "/r/4" is redirected to "/r/5", and that
        // one is answered with 200.
        const int n = request.path.mid(3).toInt();
        if (n < hops)
            return std::optional(ServerResponse::redirect(status, "/r/" + QByteArray::number(n + 1)));
        return std::optional(ServerResponse(200, "arrived:" + request.body, "text/plain"));
    });
}

/// A job with a timeout of 100 ms whose request the server never answers, with the timing seam's
/// clock standing still unless the test moves it.
struct HangingJob
{
    // Returns false if the server cannot listen, the request does not arrive in time or the reply
    // carries no timer. The other members may be used once it has returned true.
    [[nodiscard]] bool start()
    {
        if (!server.listen())
            return false;
        server.router().onAny(respond(ServerResponse::hang()));
        result = startJob(
            makeAccount(server.url()),
            [this](TestJob &started) { started.sendRequest("GET", server.url(QStringLiteral("/h"))); },
            [this](TestJob &started) {
                // The timeout is real time for the timer, but the job judges it by the clock in
                // `now`. However long the wait below takes on a loaded machine, no time has passed
                // for the job.
                started.setTimeout(100);
                job = &started;
            });
        if (!QTest::qWaitFor([this] { return server.requests().size() == 1; }, TestTimeouts::wait))
            return false;
        // The reply carries the job's timeout timer as a dynamic property. Taking it from there
        // lets the tests watch the timer itself run out, apart from what the job then decides.
        timer = job->reply()->property("timer").value<QTimer *>();
        if (!timer)
            return false;
        ranOut = std::make_unique<QSignalSpy>(timer, &QTimer::timeout);
        return true;
    }

    /// Activity 60 ms after the start; returns when the timer has run out, 120 ms after the start.
    [[nodiscard]] bool runOutAfterActivity()
    {
        using namespace std::chrono_literals;
        // Activity at 60 ms, then the clock moves to 120 ms. When the timer fires, 60 ms have
        // passed since the activity and 40 ms of the 100 are left, so the job must not end yet.
        now += 60ms;
        job->resetTimeout();
        now += 60ms;
        return ranOut->wait(TestTimeouts::wait);
    }

    /// The timings in force while the job runs: their clock reads `now`.
    static Timings clockReading(const Timings::SteadyClock::time_point *now)
    {
        Timings timings;
        // Captures the pointer by value and reads through it at the time of the call, so moving
        // `now` later changes what the job sees.
        timings.steadyClock = [now] { return *now; };
        return timings;
    }

    // Declared before the override, which takes its address: members are built in this order and
    // destroyed in reverse, so the clock outlives the timings that read it. It also makes the
    // struct unfit for copying or moving while the override is in force.
    Timings::SteadyClock::time_point now;
    const Timings::Override override {clockReading(&now)};
    TestServer server;
    std::shared_ptr<JobResult> result;
    // A guarded pointer, as the job deletes itself once it has finished. Use it, and the timer,
    // before that.
    QPointer<TestJob> job;
    QPointer<QTimer> timer;
    std::unique_ptr<QSignalSpy> ranOut;
};
} // namespace

// Most tests set up a TestServer's routes, start a job for an account on it and poll the shared
// result. That result is held separately because the job is gone once finished. What the job did
// on the wire is read from the requests the server recorded, what it reported from the result's
// counters and strings.
class TestNetworkJob : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase() { QStandardPaths::setTestModeEnabled(true); }

    // Runs after every test function and data row, also after a failed one, so switching timeouts
    // off in one test cannot leak into the next.
    void cleanup() { AbstractNetworkJob::enableTimeout = true; }

    void timeoutIntervalFromSettings()
    {
        // The setting is a static shared by all jobs of the process, so the value found is put
        // back at the end.
        const int saved = AbstractNetworkJob::httpTimeout;
        const auto account = Account::create();
        AbstractNetworkJob::httpTimeout = 0;
        {
            TestJob job(account, std::make_shared<JobResult>(), [](TestJob &) {});
            // Zero stands for "not set" and gives 300 seconds. The setting is in seconds and the
            // job's value in milliseconds: 20 below becomes 20000.
            QCOMPARE(job.timeoutMsec(), 300000);
        }
        AbstractNetworkJob::httpTimeout = 20;
        {
            // A new job is needed after the change, since the interval is checked as a job starts
            // out with it.
            TestJob job(account, std::make_shared<JobResult>(), [](TestJob &) {});
            QCOMPARE(job.timeoutMsec(), 20000);
        }
        AbstractNetworkJob::httpTimeout = saved;
    }

    void timeoutFromEnvironmentAtLoad()
    {
        // The variable is read when the program is loaded, too early for a test to set it in its
        // own process. The parent run starts this same test in a child with the variable set and
        // returns with its outcome; the child goes past this block to the checks.
        if (!isChildRun()) {
            const QString failure = runCurrentTestInChild(QStringLiteral("BRIVEL_TIMEOUT"), "20");
            QVERIFY2(failure.isEmpty(), qPrintable(failure));
            return;
        }
        QCOMPARE(AbstractNetworkJob::httpTimeout, 20);
        TestJob job(Account::create(), std::make_shared<JobResult>(), [](TestJob &) {});
        QCOMPARE(job.timeoutMsec(), 20000);
    }

    void followsAtMostNineRedirects_data()
    {
        QTest::addColumn<int>("hops");
        QTest::addColumn<int>("status");
        QTest::addColumn<int>("requests");
        // Nine hops lead from "/r/0" to "/r/9", ten requests with the answer 200. With ten hops
        // "/r/9" answers with one more redirect, which is not followed: ten requests again, but
        // the 301 is the job's result.
        QTest::newRow("nine hops arrive") << 9 << 200 << 10;
        QTest::newRow("tenth redirect is handed over") << 10 << 301 << 10;
    }

    void followsAtMostNineRedirects()
    {
        QFETCH(int, hops);
        QFETCH(int, status);
        QFETCH(int, requests);

        TestServer server;
        QVERIFY(server.listen());
        routeRedirectChain(server, hops);
        auto account = makeAccount(server.url());
        auto result = startJob(
            account, [&server](TestJob &job) { job.sendRequest("GET", server.url(QStringLiteral("/r/0"))); });
        QTRY_VERIFY(result->done);
        QCOMPARE(result->httpStatus, status);
        QCOMPARE(server.requests().size(), requests);
        // The receiver hears the number of redirects followed before the current one, hence 0 to 8
        // for nine. The tenth redirect is not announced, so the list is the same in both rows.
        QCOMPARE(result->redirectCounts, QList<int>({0, 1, 2, 3, 4, 5, 6, 7, 8}));
        QCOMPARE(result->finishedCalls, 1);
        // Each request of the chain carries an id of its own; the job reports the last one.
        QCOMPARE(requestIds(server.requests()).size(), requests);
        QCOMPARE(result->requestId, server.requests().last().header("X-Request-ID"));
    }

    void redirectLoopIsHandedOver()
    {
        TestServer server;
        QVERIFY(server.listen());
        // Points to itself. The job recognizes the target as the URL just requested and hands over
        // the 301 after one request, instead of spending its nine redirects on it.
        server.router().on("GET", QStringLiteral("/loop"), respond(ServerResponse::redirect(301, "/loop")));
        auto result = startJob(makeAccount(server.url()),
            [&server](TestJob &job) { job.sendRequest("GET", server.url(QStringLiteral("/loop"))); });
        QTRY_VERIFY(result->done);
        QCOMPARE(result->httpStatus, 301);
        QCOMPARE(server.requests().size(), 1);
        QVERIFY(result->redirectCounts.isEmpty());
    }

    void relativeLocationIsResolved()
    {
        TestServer server;
        QVERIFY(server.listen());
        // Resolved against "/a/b", the relative "c?x=1" replaces the last segment and gives
        // "/a/c?x=1". The query has to survive as well.
        server.router().on("GET", QStringLiteral("/a/b"), respond(ServerResponse::redirect(302, "c?x=1")));
        server.router().on("GET", QStringLiteral("/a/c"), respond(ServerResponse(200, "ok")));
        auto result = startJob(makeAccount(server.url()),
            [&server](TestJob &job) { job.sendRequest("GET", server.url(QStringLiteral("/a/b"))); });
        QTRY_VERIFY(result->done);
        QCOMPARE(result->httpStatus, 200);
        QCOMPARE(server.requests().last().target, QByteArray("/a/c?x=1"));
    }

    void receiverMayStopRedirects()
    {
        TestServer server;
        QVERIFY(server.listen());
        routeRedirectChain(server, 5);
        auto result = startJob(
            makeAccount(server.url()),
            [&server](TestJob &job) { job.sendRequest("GET", server.url(QStringLiteral("/r/0"))); },
            [](TestJob &job) { job.stopAtRedirect = 2; });
        QTRY_VERIFY(result->done);
        QCOMPARE(result->httpStatus, 301);
        QCOMPARE(result->redirectCounts, QList<int>({0, 1, 2}));
        QCOMPARE(server.requests().size(), 3);
    }

    void neverDowngradesToHttp()
    {
        TestServer secure(TestServer::Scheme::Https);
        TestServer plain;
        QVERIFY(secure.listen());
        QVERIFY(plain.listen());
        secure.router().onAny(respond(ServerResponse::redirect(302, plain.url(QStringLiteral("/x")).toEncoded())));
        auto account = makeAccount(secure.url());
        // Accepts the server's certificate, so the request gets as far as the redirect and the
        // test does not pass merely because TLS failed.
        account->setSslErrorHandler(new TestSslErrorHandler([](const auto &, auto *) { return true; }));
        auto result = startJob(
            account, [&secure](TestJob &job) { job.sendRequest("GET", secure.url(QStringLiteral("/start"))); });
        QTRY_VERIFY(result->done);
        QCOMPARE(result->httpStatus, 302);
        // The 302 alone would not prove it; what counts is that nothing arrived at the plain
        // server.
        QVERIFY(plain.requests().isEmpty());
    }

    void followsOnlyHttpRedirects_data()
    {
        QTest::addColumn<QByteArray>("location");
        QTest::newRow("local file") << QByteArray("file://%1");
        // Would decode to the same text as the content of the file in the first row, so one check
        // of the body covers both.
        QTest::newRow("data") << QByteArray("data:text/plain,local%20secret");
        QTest::newRow("resource") << QByteArray("qrc:/secret");
        QTest::newRow("ftp") << QByteArray("ftp://127.0.0.1:1/secret");
    }

    void followsOnlyHttpRedirects()
    {
        QFETCH(QByteArray, location);
        QTemporaryDir dir;
        QFile secret(dir.filePath(QStringLiteral("secret")));
        QVERIFY(secret.open(QIODevice::WriteOnly));
        secret.write("local secret");
        secret.close();
        location.replace("%1", QUrl::fromLocalFile(secret.fileName()).path(QUrl::FullyEncoded).toUtf8());

        TestServer server;
        QVERIFY(server.listen());
        server.router().onAny(respond(ServerResponse::redirect(302, location)));
        auto result = startJob(makeAccount(server.url()),
            [&server](TestJob &job) { job.sendRequest("GET", server.url(QStringLiteral("/start"))); });
        QTRY_VERIFY(result->done);
        QCOMPARE(result->httpStatus, 302);
        QVERIFY(!result->body.contains("local secret"));
        // The refused target is not even announced as a redirect; the receiver sees a finished job
        // with status 302.
        QVERIFY(result->redirectCounts.isEmpty());
        QCOMPARE(result->finishedCalls, 1);
    }

    void upgradesToHttpsWithoutCredentials()
    {
        TestServer plain;
        TestServer secure(TestServer::Scheme::Https);
        QVERIFY(plain.listen());
        QVERIFY(secure.listen());
        plain.router().onAny(respond(ServerResponse::redirect(301, secure.url(QStringLiteral("/x")).toEncoded())));
        secure.router().onAny(respond(ServerResponse(200, "secure")));
        auto account = makeAccount(plain.url());
        // The secure server is another origin: its certificate is not the user's to accept.
        trustCertificate(account, secure.certificate().certificate);
        auto result = startJob(
            account, [&plain](TestJob &job) { job.sendRequest("GET", plain.url(QStringLiteral("/start"))); });
        QTRY_VERIFY(result->done);
        QCOMPARE(result->httpStatus, 200);
        // Shows that the account did send credentials on the first request, so their absence on
        // the second one is due to the change of origin.
        QCOMPARE(plain.requests().first().header("Authorization"),
            basicAuth(QStringLiteral("alice"), QStringLiteral("secret")));
        QCOMPARE(secure.requests().size(), 1);
        QVERIFY(!secure.requests().first().hasHeader("Authorization"));
    }

    void redirectKeepsCredentialsOnlyOnTheSameOrigin()
    {
        TestServer own;
        TestServer other;
        QVERIFY(own.listen());
        QVERIFY(other.listen());
        own.router().on("GET", QStringLiteral("/here"), respond(ServerResponse::redirect(307, "/there")));
        // The first hop stays on the server, the second leads to another port of the same address.
        // Port and scheme belong to the origin, so credentials go along on the first hop and are
        // left out on the second.
        own.router().on("GET", QStringLiteral("/there"),
            respond(ServerResponse::redirect(307, other.url(QStringLiteral("/away")).toEncoded())));
        other.router().onAny(respond(ServerResponse(200)));
        auto result = startJob(
            makeAccount(own.url()), [&own](TestJob &job) { job.sendRequest("GET", own.url(QStringLiteral("/here"))); });
        QTRY_VERIFY(result->done);
        QCOMPARE(result->httpStatus, 200);
        const QByteArray expected = basicAuth(QStringLiteral("alice"), QStringLiteral("secret"));
        QCOMPARE(own.requests().size(), 2);
        QCOMPARE(own.requests().at(0).header("Authorization"), expected);
        QCOMPARE(own.requests().at(1).header("Authorization"), expected);
        QCOMPARE(other.requests().size(), 1);
        QVERIFY(!other.requests().first().hasHeader("Authorization"));
    }

    // Through the transfer thread (a listing, a file's content) and through the access manager.
    void redirectToAnotherOriginCarriesNothingOfTheFirst_data()
    {
        // The status varies along with the path taken, because 301 and 302 invite a change of
        // method while 307 and 308 forbid it. The verb has to stay the same for all of them here.
        QTest::addColumn<QByteArray>("verb");
        QTest::addColumn<bool>("transferThread");
        QTest::addColumn<int>("status");

        QTest::newRow("listing, transfer thread, 301") << QByteArray("PROPFIND") << true << 301;
        QTest::newRow("listing, transfer thread, 308") << QByteArray("PROPFIND") << true << 308;
        QTest::newRow("small GET, transfer thread, 302") << QByteArray("GET") << true << 302;
        QTest::newRow("small GET, transfer thread, 307") << QByteArray("GET") << true << 307;
        QTest::newRow("listing, access manager, 307") << QByteArray("PROPFIND") << false << 307;
        QTest::newRow("GET, access manager, 302") << QByteArray("GET") << false << 302;
    }

    void redirectToAnotherOriginCarriesNothingOfTheFirst()
    {
        QFETCH(QByteArray, verb);
        QFETCH(bool, transferThread);
        QFETCH(int, status);

        TestServer own;
        TestServer other;
        QVERIFY(own.listen());
        QVERIFY(other.listen());
        own.router().onAny(respond(ServerResponse::redirect(status, other.url(QStringLiteral("/away")).toEncoded())));
        other.router().onAny(respond(ServerResponse(200, "elsewhere", "text/plain")));
        auto account = makeAccount(own.url());
        // Both origins are on 127.0.0.1: only the port tells them apart.
        account->networkAccessManager()->cookieJar()->setCookiesFromUrl(
            {QNetworkCookie("sess", "first")}, own.url(QStringLiteral("/")));

        auto result = startJob(account, [&](TestJob &job) {
            // The attribute that selects the transfer thread depends on the verb: one for a GET,
            // another for a listing. Set to false, the request goes through the access manager.
            QNetworkRequest request;
            request.setAttribute(
                verb == "GET" ? AccessManager::DownloadAttribute : AccessManager::ListingAttribute, transferThread);
            job.sendRequest(verb, own.url(QStringLiteral("/here")), request,
                verb == "GET" ? QByteArray() : QByteArray("<d:propfind xmlns:d=\"DAV:\"><d:allprop/></d:propfind>"));
        });
        QTRY_VERIFY(result->done);
        QCOMPARE(result->httpStatus, 200);

        QCOMPARE(own.requests().size(), 1);
        // The counterpart to the checks on the other server: the cookie and the credentials were
        // there to be carried along.
        QCOMPARE(own.requests().first().header("Cookie"), QByteArray("sess=first"));
        QVERIFY(own.requests().first().hasHeader("Authorization"));
        QCOMPARE(other.requests().size(), 1);
        QCOMPARE(other.requests().first().method, verb);
        // A cookie jar goes by host and not by port, so left to itself it would offer this cookie
        // to the second server too.
        QVERIFY(!other.requests().first().hasHeader("Cookie"));
        QVERIFY(!other.requests().first().hasHeader("Authorization"));
    }

    void requestsToAnotherOriginCarryNoCredentials()
    {
        TestServer own(TestServer::Scheme::Https);
        TestServer other(TestServer::Scheme::Https);
        QVERIFY(own.listen());
        QVERIFY(other.listen());
        own.router().onAny(respond(ServerResponse(200)));
        other.router().onAny(respond(ServerResponse(200)));

        auto credentials = new TestCredentials;
        // The certificate identifies the user in the TLS handshake, before there is any header, so
        // it has to be held back from a foreign origin just like the Authorization header.
        credentials->clientCertificate = TestCertificate::generate(QStringLiteral("client"), {});
        QVERIFY(!credentials->clientCertificate.isNull());
        auto account = makeAccount(own.url(), credentials);
        // TLS errors of the other origin would be refused without asking: trust the servers' certificate.
        QCOMPARE(other.certificate().certificate, own.certificate().certificate);
        trustCertificate(account, own.certificate().certificate);

        // Both requests are sent directly, with no redirect involved: the origin of the URL
        // decides about credentials, not the way the job got there.
        for (auto server : {&own, &other}) {
            auto result = startJob(
                account, [server](TestJob &job) { job.sendRequest("GET", server->url(QStringLiteral("/f"))); });
            QTRY_VERIFY(result->done);
            QCOMPARE(result->httpStatus, 200);
        }
        QVERIFY(own.requests().first().hasHeader("Authorization"));
        // The server records the certificate the client presented; it must be the user's here and
        // none at all on the other server.
        QCOMPARE(own.requests().first().clientCertificate, credentials->clientCertificate.certificate);
        QVERIFY(!other.requests().first().hasHeader("Authorization"));
        QVERIFY(other.requests().first().clientCertificate.isNull());
    }

    void redirectCarriesTheBodyAgain_data()
    {
        QTest::addColumn<QByteArray>("verb");
        QTest::addColumn<bool>("asDevice");
        QTest::newRow("POST bytes") << QByteArray("POST") << false;
        QTest::newRow("PUT bytes") << QByteArray("PUT") << false;
        QTest::newRow("PUT device") << QByteArray("PUT") << true;
        QTest::newRow("PROPFIND bytes") << QByteArray("PROPFIND") << false;
    }

    void redirectCarriesTheBodyAgain()
    {
        QFETCH(QByteArray, verb);
        QFETCH(bool, asDevice);

        TestServer server;
        QVERIFY(server.listen());
        // Two hops with 307, which keeps method and body, so the body goes out three times in
        // full.
        routeRedirectChain(server, 2, 307);
        const QByteArray body = "the body";
        auto result = startJob(makeAccount(server.url()), [&](TestJob &job) {
            QNetworkRequest request;
            request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArray("text/plain"));
            // The device is passed on unopened, together with its ownership. It must be rewound
            // before it is sent again, otherwise the second request would have an empty body.
            if (asDevice) {
                auto buffer = std::make_unique<QBuffer>();
                buffer->setData(body);
                job.sendRequest(verb, server.url(QStringLiteral("/r/0")), request, std::move(buffer));
            } else {
                job.sendRequest(verb, server.url(QStringLiteral("/r/0")), request, body);
            }
        });
        QTRY_VERIFY(result->done);
        QCOMPARE(result->httpStatus, 200);
        QCOMPARE(server.requests().size(), 3);
        for (const auto &request : server.requests()) {
            QCOMPARE(request.method, verb);
            QCOMPARE(request.body, body);
        }
    }

    // Two kinds of body that the job cannot send a second time: a device that does not rewind, and
    // a multipart, which is handed over as a raw pointer.
    void bodyThatCannotBeSentAgainIsNotRedirected_data()
    {
        QTest::addColumn<bool>("multipart");
        QTest::newRow("sequential device") << false;
        QTest::newRow("multipart") << true;
    }

    void bodyThatCannotBeSentAgainIsNotRedirected()
    {
        QFETCH(bool, multipart);
        TestServer server;
        QVERIFY(server.listen());
        routeRedirectChain(server, 1, 307);
        auto result = startJob(makeAccount(server.url()), [&](TestJob &job) {
            if (multipart) {
                auto parts = makeMultipart("part body");
                job.sendRequest("POST", server.url(QStringLiteral("/r/0")), QNetworkRequest(), parts);
                // The reply reads from the multipart while sending, so it must live as long as the
                // reply does. As its child it is deleted along with it.
                parts->setParent(job.reply());
            } else {
                job.sendRequest("PUT", server.url(QStringLiteral("/r/0")), sequentialRequest(), sequentialBody());
            }
        });
        QTRY_VERIFY(result->done);
        // The job ends with the redirect itself rather than following it with an empty or partial
        // body.
        QCOMPARE(result->httpStatus, 307);
        QCOMPARE(server.requests().size(), 1);
        QVERIFY(!server.requests().first().body.isEmpty());
    }

    void retriesOnceAfterTheServerClosedTheConnection()
    {
        TestServer server;
        QVERIFY(server.listen());
        // Every attempt of the first request id is dropped; Qt may repeat a request itself, but
        // only the job sends it again under a new id.
        QByteArray droppedId;
        server.router().onAny([&droppedId](const ServerRequest &request) {
            // Remembers the id of the first request to arrive; later ones are compared with it, so
            // the server drops the repeats that Qt makes and answers the one with a new id.
            if (droppedId.isEmpty())
                droppedId = request.header("X-Request-ID");
            if (request.header("X-Request-ID") == droppedId)
                return std::optional(ServerResponse::closeConnection());
            return std::optional(ServerResponse(200, "second:" + request.body, "text/plain"));
        });
        auto result = startJob(makeAccount(server.url()), [&server](TestJob &job) {
            job.sendRequest("POST", server.url(QStringLiteral("/p")), QNetworkRequest(), QByteArray("payload"));
        });
        QTRY_VERIFY(result->done);
        QCOMPARE(result->error, QNetworkReply::NoError);
        QCOMPARE(result->body, QByteArray("second:payload"));
        QCOMPARE(requestIds(server.requests()).size(), 2);
        // A second reply took the place of the first, and the failure in between was not reported
        // as a network error.
        QCOMPARE(result->replies, 2);
        QCOMPARE(result->networkErrors, 0);
    }

    void secondClosedConnectionEndsTheJob()
    {
        TestServer server;
        QVERIFY(server.listen());
        server.router().onAny(respond(ServerResponse::closeConnection()));
        auto result = startJob(makeAccount(server.url()),
            [&server](TestJob &job) { job.sendRequest("GET", server.url(QStringLiteral("/g"))); });
        QTRY_VERIFY(result->done);
        QCOMPARE(result->error, QNetworkReply::RemoteHostClosedError);
        // Two ids mean the first request and one retry. The error is reported for the second
        // failure alone, and the job finishes once.
        QCOMPARE(requestIds(server.requests()).size(), 2);
        QCOMPARE(result->networkErrors, 1);
        QCOMPARE(result->finishedCalls, 1);
    }

    void closedConnectionWithUnrepeatableBodyFails()
    {
        TestServer server;
        QVERIFY(server.listen());
        server.router().onAny(respond(ServerResponse::closeConnection()));
        auto result = startJob(makeAccount(server.url()), [&server](TestJob &job) {
            job.sendRequest("PUT", server.url(QStringLiteral("/p")), sequentialRequest(), sequentialBody());
        });
        QTRY_VERIFY(result->done);
        QCOMPARE(result->error, QNetworkReply::RemoteHostClosedError);
        // One id, so no retry by the job, since the body has been read.
        QCOMPARE(requestIds(server.requests()).size(), 1);
        // Qt may have repeated the request under the same id, so the number of requests is left
        // open; whatever arrived must have the body in full.
        for (const auto &request : server.requests())
            QCOMPARE(request.body, QByteArray("streamed"));
    }

    void inactivityTimeoutAbortsAHangingRequest()
    {
        TestServer server;
        QVERIFY(server.listen());
        server.router().onAny(respond(ServerResponse::hang()));
        auto result = startJob(
            makeAccount(server.url()),
            [&server](TestJob &job) { job.sendRequest("GET", server.url(QStringLiteral("/h"))); },
            [](TestJob &job) { job.setTimeout(300); });
        QTRY_VERIFY(result->done);
        QVERIFY(result->timedOut);
        // The job aborts its own reply, which Qt reports as a cancelled operation. The separate
        // flag tells a timeout from other cancellations.
        QCOMPARE(result->error, QNetworkReply::OperationCanceledError);
        QCOMPARE(result->errorString,
            QStringLiteral("The server took too long to respond. Check your connection and try syncing again. If it "
                           "still doesn’t work, reach out to your server administrator."));
    }

    void tricklingReplyDoesNotTimeOut()
    {
        TestServer server;
        QVERIFY(server.listen());
        // The whole reply takes several timeout intervals, but data keeps coming: a byte every
        // 100 ms, twenty times within the timeout, so that a loaded machine does not stall past it.
        server.router().onAny(respond(ServerResponse(200, QByteArray(50, 'x')).trickled(1, 100)));
        auto result = startJob(
            makeAccount(server.url()),
            [&server](TestJob &job) { job.sendRequest("GET", server.url(QStringLiteral("/t"))); },
            [](TestJob &job) { job.setTimeout(2000); });
        // Fifty bytes at 100 ms each take about 5 seconds, which is as long as QTRY_VERIFY waits
        // by default, so a longer limit is given.
        QTRY_VERIFY_WITH_TIMEOUT(result->done, TestTimeouts::wait);
        QVERIFY(!result->timedOut);
        QCOMPARE(result->body, QByteArray(50, 'x'));
    }

    // A transfer that, through a whole window spent sending the body or receiving the answer, moves
    // some bytes but fewer than the minimum is stopped, and its error names the request's path. A
    // transfer that keeps its pace is not, nor is a server that sends nothing: silence is the
    // inactivity timeout's. A piece comes every 10 ms: at most twenty pieces in a window.
    void transferBelowTheMinimumPaceIsStopped_data()
    {
        QTest::addColumn<QByteArray>("verb");
        QTest::addColumn<int>("pieceSize");
        QTest::addColumn<bool>("tooSlow");
        QTest::newRow("answer, a byte at a time") << QByteArray("GET") << 1 << true;
        // A single piece of 4096 bytes in a window is more than the 204 required, so the row still
        // passes if a loaded machine delivers few of the twenty possible. At one byte per piece
        // the window holds 20 bytes at most, far below.
        QTest::newRow("answer, 4 KiB at a time") << QByteArray("GET") << 4096 << false;
        QTest::newRow("request body, a byte at a time") << QByteArray("PUT") << 1 << true;
        QTest::newRow("request body, 4 KiB at a time") << QByteArray("PUT") << 4096 << false;
        // Size 0 marks the server that does not answer at all. No byte moves, so the pace check
        // must leave the request to the inactivity timeout.
        QTest::newRow("no answer") << QByteArray("GET") << 0 << false;
    }
    void transferBelowTheMinimumPaceIsStopped()
    {
        QFETCH(QByteArray, verb);
        QFETCH(int, pieceSize);
        QFETCH(bool, tooSlow);
        // Windows of 200 ms in which at least 1 KiB per second, 204 bytes, must move.
        const Timings::Override pace(withTransferPace(std::chrono::milliseconds(200), 1024));
        // 64 pieces of 4 KiB: several windows even at the full pace.
        constexpr qint64 size = 64 * 4096;
        TestServer server;
        QVERIFY(server.listen());
        // For an upload the body device sets the pace and the server just answers at the end; for
        // a download the server trickles its reply.
        if (verb == "PUT")
            server.router().onAny(respond(ServerResponse(201, "")));
        else if (pieceSize > 0)
            server.router().onAny(respond(ServerResponse(200, QByteArray(size, 'x')).trickled(pieceSize, 10)));
        else
            server.router().onAny(respond(ServerResponse::hang()));
        const QUrl url = server.url(QStringLiteral("/folder/file.bin"));
        auto result = startJob(
            makeAccount(server.url()),
            [&](TestJob &job) {
                if (verb == "GET") {
                    job.sendRequest("GET", url);
                    return;
                }
                QNetworkRequest request;
                request.setHeader(QNetworkRequest::ContentLengthHeader, size);
                // Buffering would take in the whole body before sending, and the pace on the wire
                // would no longer be that of the device.
                request.setAttribute(QNetworkRequest::DoNotBufferUploadDataAttribute, true);
                job.sendRequest("PUT", url, request, std::make_unique<TricklingBody>(size, pieceSize));
            },
            [pieceSize](TestJob &job) { job.setTimeout(pieceSize > 0 ? 60000 : 1000); });
        QTRY_VERIFY_WITH_TIMEOUT(result->done, TestTimeouts::wait);
        QCOMPARE(result->transferTooSlow, tooSlow);
        // Rows that move data have 60 seconds, so the inactivity timeout stays out of the way; the
        // silent one has a single second and must end by that timeout and not by the pace.
        QCOMPARE(result->timedOut, pieceSize == 0);
        if (tooSlow) {
            QCOMPARE(result->error, QNetworkReply::OperationCanceledError);
            // The path is given relative to the account's URL, without a leading slash.
            QVERIFY2(result->errorString.startsWith(QStringLiteral("The transfer of “folder/file.bin” was too slow")),
                qPrintable(result->errorString));
        } else if (pieceSize > 0) {
            QCOMPARE(result->error, QNetworkReply::NoError);
            // The transfer must be complete as well as free of errors: a download is measured by
            // what the job received, an upload by what the server counted.
            QCOMPARE(verb == "GET" ? result->body.size() : server.requests().first().bodySize, size);
        }
    }

    void timeoutCanBeSwitchedOff()
    {
        // Static, and thus in force for all jobs; cleanup() switches it on again.
        AbstractNetworkJob::enableTimeout = false;
        TestServer server;
        QVERIFY(server.listen());
        server.router().onAny(respond(ServerResponse::hang()));
        auto result = startJob(
            makeAccount(server.url()),
            [&server](TestJob &job) { job.sendRequest("GET", server.url(QStringLiteral("/h"))); },
            [](TestJob &job) { job.setTimeout(100); });
        QTRY_COMPARE(server.requests().size(), 1);
        // The job's timeout timer, started before, would have fired by now.
        QVERIFY(waitPastTimersDueWithin(100));
        QVERIFY(!result->done);
        // Closing the server ends the request that still hangs, so the job finishes for a reason
        // other than its timeout, and the flag must stay false.
        server.close();
        QTRY_VERIFY(result->done);
        QVERIFY(!result->timedOut);
    }

    void timeoutCountsFromTheLastActivity()
    {
        using namespace std::chrono_literals;
        HangingJob hanging;
        QVERIFY(hanging.start());
        // The timer runs out 60 ms after the activity: the job goes on for the rest of the timeout.
        QVERIFY(hanging.runOutAfterActivity());
        QVERIFY(!hanging.result->done);
        QVERIFY(hanging.timer->isActive());
        // The timer now runs for the remaining 40 ms, but the configured timeout must still read
        // 100 ms: the shorter run must not become the new interval.
        QCOMPARE(hanging.job->timeoutMsec(), 100);

        // The clock reaches 160 ms, which is 100 ms after the activity at 60 ms, so this time the
        // timeout is due.
        hanging.now += 40ms;
        QVERIFY(hanging.ranOut->wait(TestTimeouts::wait));
        QTRY_VERIFY(hanging.result->done);
        QVERIFY(hanging.result->timedOut);
        QCOMPARE(hanging.result->error, QNetworkReply::OperationCanceledError);
    }

    void pausedTimeoutStartsWholeAgain()
    {
        using namespace std::chrono_literals;
        HangingJob hanging;
        QVERIFY(hanging.start());
        QVERIFY(hanging.runOutAfterActivity());
        QVERIFY(hanging.timer->isActive());

        // Paused (a question to the user) while the timer runs for the rest only, and for longer
        // than the timeout: the pause ends with a whole timeout.
        {
            // Stops the timer for as long as the object lives and starts it again at the end of
            // the block.
            NetworkJobTimeoutPauser pauser(hanging.job->reply());
            QVERIFY(!hanging.timer->isActive());
            hanging.now += 500ms;
        }
        QVERIFY(hanging.timer->isActive());
        // The pause ended at 620 ms on the clock, which now reads 660 ms. Had the timer gone on
        // with the old rest of 40 ms, or had the pause been counted, the job would end here.
        hanging.now += 40ms;
        QVERIFY(hanging.ranOut->wait(TestTimeouts::wait));
        QVERIFY(!hanging.result->done);

        // At 720 ms a whole timeout of 100 ms has passed since the pause ended.
        hanging.now += 60ms;
        QVERIFY(hanging.ranOut->wait(TestTimeouts::wait));
        QTRY_VERIFY(hanging.result->done);
        QVERIFY(hanging.result->timedOut);
    }

    void tlsErrorsAreRejectedUntilApproved()
    {
        TestServer server(TestServer::Scheme::Https);
        QVERIFY(server.listen());
        server.router().onAny(respond(ServerResponse(200, "trusted")));
        auto account = makeAccount(server.url());
        // Captured by reference in the handler, so the test can change the answer between requests
        // without installing another handler.
        bool accept = false;
        bool nameCertificates = false;
        auto handler = new TestSslErrorHandler([&](const QList<QSslError> &errors, QList<QSslCertificate> *certs) {
            if (accept && nameCertificates)
                certs->append(errors.first().certificate());
            return accept;
        });
        account->setSslErrorHandler(handler);
        QSignalSpy saved(account.data(), &Account::wantsAccountSaved);
        const auto get = [&] {
            return startJob(
                account, [&server](TestJob &job) { job.sendRequest("GET", server.url(QStringLiteral("/s"))); });
        };

        auto result = get();
        QTRY_VERIFY(result->done);
        QCOMPARE(result->error, QNetworkReply::SslHandshakeFailedError);
        QCOMPARE(handler->calls, 1);
        // The refusal comes during the handshake, before the request is sent, so the server must
        // not have seen it.
        QVERIFY(server.requests().isEmpty());

        // The refused certificate is not asked about again.
        result = get();
        QTRY_VERIFY(result->done);
        QCOMPARE(result->error, QNetworkReply::SslHandshakeFailedError);
        QCOMPARE(handler->calls, 1);

        // Accepted without naming certificates: the request goes on, nothing is saved.
        account->resetRejectedCertificates();
        accept = true;
        result = get();
        QTRY_VERIFY(result->done);
        QCOMPARE(result->error, QNetworkReply::NoError);
        // One call for the refusal and one now; the second request did not add any, as its
        // certificate was known to be refused.
        QCOMPARE(handler->calls, 2);
        QCOMPARE(saved.size(), 0);
        QVERIFY(account->approvedCerts().isEmpty());

        // Drops the connections that are kept open. A request over the connection accepted above
        // would need no new handshake, and the handler would not be asked again.
        account->clearQNAMCache();
        nameCertificates = true;
        result = get();
        QTRY_VERIFY(result->done);
        QCOMPARE(result->error, QNetworkReply::NoError);
        QCOMPARE(result->body, QByteArray("trusted"));
        // Naming the certificate is what makes the approval last: it joins the account's approved
        // ones, and the account asks once to be saved.
        QCOMPARE(saved.size(), 1);
        QCOMPARE(account->approvedCerts(), QList<QSslCertificate>({server.certificate().certificate}));
    }

    void tlsErrorsOfAnotherOriginAreRefusedWithoutAsking()
    {
        TestServer own(TestServer::Scheme::Https);
        TestServer other(TestServer::Scheme::Https);
        QVERIFY(own.listen());
        QVERIFY(other.listen());
        other.router().onAny(respond(ServerResponse(200)));
        auto account = makeAccount(own.url());
        // Would accept and name whatever it is asked about. The request fails nonetheless, so the
        // refusal must come from the job and not from the handler.
        auto handler = new TestSslErrorHandler([](const QList<QSslError> &errors, QList<QSslCertificate> *certs) {
            certs->append(errors.first().certificate());
            return true;
        });
        account->setSslErrorHandler(handler);
        QSignalSpy saved(account.data(), &Account::wantsAccountSaved);

        auto result = startJob(
            account, [&other](TestJob &job) { job.sendRequest("GET", other.url(QStringLiteral("/elsewhere"))); });
        QTRY_VERIFY(result->done);
        QCOMPARE(result->error, QNetworkReply::SslHandshakeFailedError);
        QCOMPARE(handler->calls, 0);
        QVERIFY(other.requests().isEmpty());
        QVERIFY(account->approvedCerts().isEmpty());
        QCOMPARE(saved.size(), 0);
    }

    void credentialsMayTakeOverAFailedJob()
    {
        TestServer server;
        QVERIFY(server.listen());
        server.router().onAny(respond(ServerResponse(401, "no")));
        auto credentials = new TestCredentials;
        int takenOver = 0;
        QPointer<AbstractNetworkJob> takenJob;
        // Returning true tells the job that its failure has been taken care of. Reporting and
        // deletion are then up to the handler, hence the deleteLater() here.
        credentials->retryHandler = [&takenOver, &takenJob](AbstractNetworkJob *job) {
            ++takenOver;
            takenJob = job;
            // Deferred, because the job is still running the code that called the handler.
            job->deleteLater();
            return true;
        };
        auto account = makeAccount(server.url(), credentials);
        QSignalSpy invalid(account.data(), &Account::invalidCredentials);
        auto result
            = startJob(account, [&server](TestJob &job) { job.sendRequest("GET", server.url(QStringLiteral("/a"))); });
        QTRY_COMPARE(takenOver, 1);
        // Once the job is gone nothing more can be reported.
        QTRY_VERIFY(!takenJob);
        // Neither the receiver nor the account hears of the 401, since the job was taken over
        // before it could report it.
        QCOMPARE(result->finishedCalls, 0);
        QCOMPARE(result->networkErrors, 0);
        QCOMPARE(invalid.size(), 0);
    }

    void authenticationFailureInvalidatesCredentials_data()
    {
        QTest::addColumn<bool>("ignoreFailure");
        QTest::newRow("reported") << false;
        QTest::newRow("ignored") << true;
    }

    void authenticationFailureInvalidatesCredentials()
    {
        QFETCH(bool, ignoreFailure);
        TestServer server;
        QVERIFY(server.listen());
        // The server expects a password other than the account's, so it rejects credentials that
        // were really sent.
        server.router().onAny(
            requireBasicAuth(QStringLiteral("alice"), QStringLiteral("other"), respond(ServerResponse(200))));
        auto account = makeAccount(server.url());
        QSignalSpy invalid(account.data(), &Account::invalidCredentials);
        auto result = startJob(
            account, [&server](TestJob &job) { job.sendRequest("GET", server.url(QStringLiteral("/a"))); },
            [ignoreFailure](TestJob &job) { job.setIgnoreCredentialFailure(ignoreFailure); });
        QTRY_VERIFY(result->done);
        QCOMPARE(result->error, QNetworkReply::AuthenticationRequiredError);
        // The job reports its error in both rows. The option merely keeps the account from
        // declaring its credentials invalid.
        QCOMPARE(result->networkErrors, 1);
        QCOMPARE(invalid.size(), ignoreFailure ? 0 : 1);
    }

    void recordsTheResponseDate()
    {
        TestServer server;
        QVERIFY(server.listen());
        server.router().onAny(respond(ServerResponse(200).withHeader("Date", "Tue, 01 Oct 2024 10:00:00 GMT")));
        auto result
            = startJob(makeAccount(server.url()), [&server](TestJob &job) { job.sendRequest("GET", server.url()); });
        QTRY_VERIFY(result->done);
        // The header is kept as the server sent it, not parsed into a date.
        QCOMPARE(result->responseTimestamp, QByteArray("Tue, 01 Oct 2024 10:00:00 GMT"));
    }

    void requestIdAndUrlsOfAJob()
    {
        auto account = Account::create();
        account->setUrl(QUrl(QStringLiteral("https://example.org/cloud")));
        account->setDavUser(QStringLiteral("bob"));
        TestJob job(account, std::make_shared<JobResult>(), [](TestJob &) {});
        // An id belongs to a request, so there is none before the first one is sent.
        QVERIFY(job.requestId().isEmpty());
        QCOMPARE(job.makeAccountUrl(QStringLiteral("status.php")),
            QUrl(QStringLiteral("https://example.org/cloud/status.php")));
        // The user's name becomes part of the path, the space is percent-encoded, and the leading
        // slash of the argument is not doubled.
        QCOMPARE(job.makeDavUrl(QStringLiteral("/a b")),
            QUrl(QStringLiteral("https://example.org/cloud/remote.php/dav/files/bob/a%20b")));
    }

    void deletingAJobDeletesItsReply()
    {
        TestServer server;
        QVERIFY(server.listen());
        server.router().on("GET", QStringLiteral("/hang"), respond(ServerResponse::hang()));
        server.router().on("GET", QStringLiteral("/later"), respond(ServerResponse(200, "later")));
        const auto account = makeAccount(server.url());
        auto result = std::make_shared<JobResult>();
        // Created by hand instead of through startJob(), because the test needs the pointer to
        // delete the job itself.
        auto job = new TestJob(
            account, result, [&server](TestJob &j) { j.sendRequest("GET", server.url(QStringLiteral("/hang"))); });
        job->start();
        QPointer<QNetworkReply> reply = job->reply();
        // Waits until the request has reached the server, so the job is deleted with a reply that
        // is really under way.
        QTRY_COMPARE(server.requests().size(), 1);
        delete job;
        // The reply must be gone as soon as the job is, without waiting for the event loop; a
        // reply left alive could still signal to the deleted job.
        QVERIFY(reply.isNull());
        // A later request of the account is answered, and nothing has reached the deleted job.
        auto later
            = startJob(account, [&server](TestJob &j) { j.sendRequest("GET", server.url(QStringLiteral("/later"))); });
        QTRY_VERIFY(later->done);
        QVERIFY(!result->done);
    }
};

QTEST_GUILESS_MAIN(TestNetworkJob)
#include "testnetworkjob.moc"
