// Request preparation and the HTTP log: the headers every request carries, the HTTP/2 and redirect
// attributes, and log lines that never show secrets.
#include "childtestrun.h"
#include "creds/dummycredentials.h"
#include "network/httplogger.h"
#include "networkjobtesthelpers.h"
#include "testserver.h"
#include "testtimeouts.h"
#include "utility.h"

#include <QLoggingCategory>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTest>

using namespace Qiv;
using namespace Qiv::Testing;
using namespace TestHelpers;

namespace {
QStringList capturedLog;
QtMessageHandler previousHandler = nullptr;

void captureHttpLog(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    if (context.category
        && (qstrcmp(context.category, "sync.httplogger") == 0
            || qstrcmp(context.category, "corvyn.sync.accessmanager") == 0))
        capturedLog.append(message);
    previousHandler(type, context, message);
}

/// Sends one request through a job of an account on the server and waits for its end.
std::shared_ptr<JobResult> exchange(TestServer &server, const QByteArray &verb, QNetworkRequest request,
    const QByteArray &body = QByteArray(), const QString &path = QStringLiteral("/x"))
{
    auto account = makeAccount(server.url());
    auto result = startJob(account, [&](TestJob &job) { job.sendRequest(verb, server.url(path), request, body); });
    if (!QTest::qWaitFor([&result] { return result->done; }, TestTimeouts::wait))
        qWarning("the request did not finish");
    return result;
}

QString logLine(const QString &prefix)
{
    for (const auto &line : std::as_const(capturedLog)) {
        if (line.contains(prefix))
            return line;
    }
    return QString();
}
} // namespace

class TestAccessManager : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase()
    {
        QStandardPaths::setTestModeEnabled(true);
        previousHandler = qInstallMessageHandler(captureHttpLog);
    }

    void init()
    {
        capturedLog.clear();
        QLoggingCategory::setFilterRules(QStringLiteral("sync.httplogger.info=true"));
    }

    void everyRequestCarriesTheCommonHeaders()
    {
        TestServer server;
        QVERIFY(server.listen());
        server.router().onAny(respond(ServerResponse(207, "<d:multistatus xmlns:d=\"DAV:\"/>", "application/xml")));

        QNetworkRequest plain;
        plain.setRawHeader("Accept", "application/json");
        plain.setRawHeader("X-Request-ID", "chosen-by-caller");
        exchange(server, "GET", plain);
        exchange(server, "GET", plain);
        QNetworkRequest ownAgent;
        ownAgent.setHeader(QNetworkRequest::UserAgentHeader, QByteArray("custom agent"));
        ownAgent.setHeader(QNetworkRequest::ContentTypeHeader, QByteArray("application/xml"));
        exchange(server, "PROPFIND", ownAgent, "<propfind/>");
        exchange(server, "propfind", ownAgent, "<propfind/>");

        const auto &requests = server.requests();
        QCOMPARE(requests.size(), 4);
        const QRegularExpression uuid(
            QStringLiteral("^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$"));
        QSet<QByteArray> ids;
        for (const auto &request : requests) {
            QCOMPARE(request.header("Accept"), QByteArray("*/*"));
            QCOMPARE(request.headerCount("X-Request-ID"), 1);
            QVERIFY2(uuid.match(QString::fromLatin1(request.header("X-Request-ID"))).hasMatch(),
                request.header("X-Request-ID").constData());
            ids.insert(request.header("X-Request-ID"));
        }
        QCOMPARE(ids.size(), 4);
        QCOMPARE(requests.at(0).header("User-Agent"), Utility::userAgentString());
        QCOMPARE(requests.at(2).header("User-Agent"), QByteArray("custom agent"));
        QCOMPARE(requests.at(2).header("Content-Type"), QByteArray("text/xml; charset=utf-8"));
        QCOMPARE(requests.at(3).method, QByteArray("propfind"));
        QCOMPARE(requests.at(3).header("Content-Type"), QByteArray("application/xml"));
    }

    void generatedRequestIds()
    {
        const QByteArray a = AccessManager::generateRequestId();
        QCOMPARE(a.size(), 36);
        QVERIFY(!a.startsWith('{'));
        QVERIFY(a != AccessManager::generateRequestId());
    }

    void redirectPolicyAndHttp2Attributes()
    {
        AccessManager manager;
        QNetworkRequest request(QUrl(QStringLiteral("http://127.0.0.1:1/")));
        request.setAttribute(QNetworkRequest::Http2AllowedAttribute, true);
        std::unique_ptr<QNetworkReply> plain(manager.get(request));
        QCOMPARE(plain->request().attribute(QNetworkRequest::RedirectPolicyAttribute).toInt(),
            int(QNetworkRequest::ManualRedirectPolicy));
        QCOMPARE(plain->request().attribute(QNetworkRequest::Http2AllowedAttribute).toBool(), true);

        request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::NoLessSafeRedirectPolicy);
        std::unique_ptr<QNetworkReply> chosen(manager.get(request));
        QCOMPARE(chosen->request().attribute(QNetworkRequest::RedirectPolicyAttribute).toInt(),
            int(QNetworkRequest::NoLessSafeRedirectPolicy));
    }

    void http2SwitchFromEnvironment_data()
    {
        QTest::addColumn<QByteArray>("value");
        QTest::addColumn<bool>("allowed");
        QTest::newRow("unset") << QByteArray() << false;
        QTest::newRow("0") << QByteArray("0") << false;
        QTest::newRow("2") << QByteArray("2") << false;
        QTest::newRow("word") << QByteArray("yes") << false;
        QTest::newRow("1") << QByteArray("1") << true;
    }

    void http2SwitchFromEnvironment()
    {
        QFETCH(QByteArray, value);
        QFETCH(bool, allowed);
        if (!isChildRun()) {
            const QString failure = runCurrentTestInChild(QStringLiteral("BRIVEL_HTTP2_ENABLED"), value);
            QVERIFY2(failure.isEmpty(), qPrintable(failure));
            return;
        }
        AccessManager manager;
        QNetworkRequest request(QUrl(QStringLiteral("https://127.0.0.1:1/")));
        request.setAttribute(QNetworkRequest::Http2AllowedAttribute, !allowed);
        std::unique_ptr<QNetworkReply> first(manager.get(request));
        QCOMPARE(first->request().attribute(QNetworkRequest::Http2AllowedAttribute).toBool(), allowed);
        // Decided once per process.
        qputenv("BRIVEL_HTTP2_ENABLED", allowed ? "0" : "1");
        std::unique_ptr<QNetworkReply> second(manager.get(request));
        QCOMPARE(second->request().attribute(QNetworkRequest::Http2AllowedAttribute).toBool(), allowed);
    }

    void challengeWithoutUserGetsARandomOne()
    {
        TestServer server;
        QVERIFY(server.listen());
        server.router().onAny(
            requireBasicAuth(QStringLiteral("alice"), QStringLiteral("secret"), respond(ServerResponse(200))));
        auto account = Account::create();
        account->setUrl(server.url());
        account->setCredentials(new DummyCredentials);
        QTest::ignoreMessage(QtWarningMsg, "Server requested authentication and we didn't provide a user");
        auto result
            = startJob(account, [&server](TestJob &job) { job.sendRequest("GET", server.url(QStringLiteral("/a"))); });
        QTRY_VERIFY(result->done);
        QCOMPARE(result->error, QNetworkReply::AuthenticationRequiredError);
        QCOMPARE(server.requests().size(), 2);
        QVERIFY(!server.requests().first().hasHeader("Authorization"));
        const QByteArray answer = QByteArray::fromBase64(server.requests().last().header("Authorization").mid(6));
        QVERIFY2(
            QRegularExpression(QStringLiteral("^\\{[0-9a-f-]{36}\\}:$")).match(QString::fromLatin1(answer)).hasMatch(),
            answer.constData());
    }

    void logLinesOfRequestAndResponse()
    {
        TestServer server;
        QVERIFY(server.listen());
        server.router().onAny(respond(ServerResponse(201, "{\"ok\":true}", "application/json; charset=utf-8")
                                          .withHeader("Set-Cookie", "session=abcdef; Path=/")
                                          .withHeader("X-Plain", "visible")));
        QNetworkRequest request;
        // The credentials add nothing to this request: the caller's own header goes out.
        request.setAttribute(QNetworkRequest::User, true);
        request.setRawHeader("authorization", "Bearer token-123");
        request.setRawHeader("Cookie", "c=cookie-456");
        request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArray("text/plain"));
        auto result = exchange(server, "POST", request, "hello");
        QCOMPARE(result->body, QByteArray("{\"ok\":true}"));

        const QByteArray id = server.requests().first().header("X-Request-ID");
        const QString requestLine = logLine(QString::fromLatin1(id) + QStringLiteral(": Request: POST ")
            + server.url(QStringLiteral("/x")).toString() + QStringLiteral(" Header: { "));
        QVERIFY2(!requestLine.isEmpty(), qPrintable(capturedLog.join(QLatin1Char('\n'))));
        QVERIFY(requestLine.contains(QLatin1String("authorization: Bearer [redacted], ")));
        QVERIFY(requestLine.contains(QLatin1String("Cookie:  [redacted], ")));
        QVERIFY(requestLine.endsWith(QLatin1String("} Data: [hello]")));

        const QString responseLine = logLine(QString::fromLatin1(id) + QStringLiteral(": Response: POST 201 "));
        QVERIFY(!responseLine.isEmpty());
        QVERIFY(responseLine.contains(QLatin1String("Set-Cookie:  [redacted], ")));
        QVERIFY(responseLine.contains(QLatin1String("X-Plain: visible, ")));
        QVERIFY(responseLine.endsWith(QLatin1String("Data: [{\"ok\":true}]")));
        for (const auto &line : std::as_const(capturedLog)) {
            QVERIFY(!line.contains(QLatin1String("token-123")));
            QVERIFY(!line.contains(QLatin1String("cookie-456")));
            QVERIFY(!line.contains(QLatin1String("abcdef")));
        }
    }

    void basicCredentialsAreRedacted()
    {
        TestServer server;
        QVERIFY(server.listen());
        server.router().onAny(respond(ServerResponse(204)));
        exchange(server, "GET", QNetworkRequest());
        const QString line = logLine(QStringLiteral(": Request: GET"));
        QVERIFY(line.contains(QLatin1String("Authorization: Basic [redacted], ")));
        QVERIFY(line.endsWith(QLatin1String("} Data: []")));
        for (const auto &l : std::as_const(capturedLog))
            QVERIFY(!l.contains(QString::fromLatin1(QByteArray("alice:secret").toBase64())));
    }

    void bodiesAreSummarisedOrCut_data()
    {
        QTest::addColumn<QByteArray>("contentType");
        QTest::addColumn<int>("size");
        QTest::addColumn<QString>("data");
        const QString mib = QString(1024 * 1024, QLatin1Char('a'));
        QTest::newRow("3 MiB of JSON") << QByteArray("application/json") << 3 * 1024 * 1024
                                       << mib + QStringLiteral("...(2097152bytes elided)");
        QTest::newRow("binary upload") << QByteArray("application/octet-stream") << 10
                                       << QStringLiteral("10 bytes of application/octet-stream data");
        QTest::newRow("jsonp is not text")
            << QByteArray("application/jsonp") << 10 << QStringLiteral("10 bytes of application/jsonp data");
        QTest::newRow("json with charset")
            << QByteArray("application/json; charset=utf-8") << 3 << QStringLiteral("aaa");
        QTest::newRow("plain text") << QByteArray("text/plain") << 3 << QStringLiteral("aaa");
    }

    void bodiesAreSummarisedOrCut()
    {
        QFETCH(QByteArray, contentType);
        QFETCH(int, size);
        QFETCH(QString, data);
        TestServer server;
        QVERIFY(server.listen());
        const QByteArray body(size, 'a');
        server.router().onAny(respond(ServerResponse(200, body, contentType)));
        QNetworkRequest request;
        request.setHeader(QNetworkRequest::ContentTypeHeader, contentType);
        auto result = exchange(server, "PUT", request, body);
        // Logging did not consume the body.
        QCOMPARE(result->body.size(), body.size());
        const QString requestLine = logLine(QStringLiteral(": Request: PUT"));
        const QString responseLine = logLine(QStringLiteral(": Response: PUT 200"));
        QVERIFY(requestLine.endsWith(QStringLiteral("Data: [") + data + QLatin1Char(']')));
        QVERIFY(responseLine.endsWith(QStringLiteral("Data: [") + data + QLatin1Char(']')));
    }

    void responseIsLoggedBeforeTheJobSeesIt()
    {
        TestServer server;
        QVERIFY(server.listen());
        server.router().onAny(respond(ServerResponse(200, "x", "text/plain")));
        auto account = makeAccount(server.url());
        auto result = startJob(account, [&server](TestJob &job) {
            job.sendRequest("GET", server.url());
            connect(
                job.reply(), &QNetworkReply::finished, [] { capturedLog.append(QStringLiteral("job saw the reply")); });
        });
        QTRY_VERIFY(result->done);
        const auto responseIndex = capturedLog.indexOf(logLine(QStringLiteral(": Response: GET 200")));
        QVERIFY(responseIndex >= 0);
        QVERIFY(responseIndex < capturedLog.indexOf(QStringLiteral("job saw the reply")));
    }

    void nothingIsLoggedWhileTheCategoryIsOff()
    {
        QLoggingCategory::setFilterRules(QStringLiteral("sync.httplogger.info=false"));
        TestServer server;
        QVERIFY(server.listen());
        server.router().onAny(respond(ServerResponse(200, "x", "text/plain")));
        exchange(server, "GET", QNetworkRequest());
        QVERIFY(logLine(QStringLiteral("Request: GET")).isEmpty());
        QVERIFY(logLine(QStringLiteral("Response: GET")).isEmpty());
    }

    void secretsNeverReachTheLog()
    {
        TestServer server;
        QVERIFY(server.listen());
        const QByteArray lockReply
            = "<?xml version=\"1.0\"?><d:prop xmlns:d=\"DAV:\" xmlns:vu=\"http://merrixdesk.org/ns\">"
              "<vu:lock-owner>alice</vu:lock-owner><vu:lock-token>lock-secret-1</vu:lock-token></d:prop>";
        server.router().on(
            "LOCK", QStringLiteral("/x"), respond(ServerResponse(200, lockReply, "application/xml; charset=utf-8")));
        server.router().on("POST", QStringLiteral("/x"),
            respond(ServerResponse(200,
                "{\"ocs\":{\"data\":{\"apppassword\":\"app-secret-2\",\"e2e-token\":\"e2e-secret-3\",\"user\":"
                "\"alice\"}}}",
                "application/json")));
        server.router().on("PUT", QStringLiteral("/x"), respond(ServerResponse(200)));

        QNetworkRequest lock;
        lock.setRawHeader("If", "<http://h/f> (<opaquelocktoken:lock-secret-4>)");
        exchange(server, "LOCK", lock);

        QNetworkRequest form;
        form.setHeader(QNetworkRequest::ContentTypeHeader, QByteArray("application/x-www-form-urlencoded"));
        form.setRawHeader("e2e-token", "e2e-secret-5");
        exchange(server, "POST", form, "metaData=visible-meta&e2e-token=e2e-secret-6&privateKey=key-secret-7");

        QNetworkRequest pem;
        pem.setHeader(QNetworkRequest::ContentTypeHeader, QByteArray("text/plain"));
        exchange(server, "PUT", pem,
            "-----BEGIN PRIVATE KEY-----\nkey-secret-8\n-----END PRIVATE KEY-----\n-----BEGIN "
            "CERTIFICATE-----\npublic\n-----END CERTIFICATE-----");

        QUrl withUser = server.url(QStringLiteral("/x"));
        withUser.setUserInfo(QStringLiteral("alice:url-secret-9"));
        withUser.setQuery(QStringLiteral("token=url-secret-10&path=/visible"));
        auto account = makeAccount(server.url());
        auto result = startJob(account, [withUser](TestJob &job) { job.sendRequest("PUT", withUser); });
        QTRY_VERIFY(result->done);

        const QString all = capturedLog.join(QLatin1Char('\n'));
        for (int i = 1; i <= 10; ++i)
            QVERIFY2(!all.contains(QStringLiteral("secret-%1").arg(i)),
                qPrintable(QStringLiteral("secret-%1 in:\n").arg(i) + all));
        for (const auto visible : {"visible-meta", "<vu:lock-owner>alice</vu:lock-owner>", "opaquelocktoken:[redacted]",
                 "path=/visible", "-----BEGIN CERTIFICATE-----\npublic", "\"user\":\"alice\""})
            QVERIFY2(all.contains(QLatin1String(visible)), visible);
        // The request went out with everything it had.
        QCOMPARE(server.requests(QByteArray("POST"), QStringLiteral("/x")).first().header("e2e-token"),
            QByteArray("e2e-secret-5"));
    }

    void redactionHelpers_data()
    {
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<QByteArray>("redacted");
        QTest::newRow("json string") << QByteArray("{\"password\": \"p\", \"n\": 1}")
                                     << QByteArray("{\"password\": \"[redacted]\", \"n\": 1}");
        QTest::newRow("json object under secret name")
            << QByteArray("{\"password\": {\"enforced\": true}}") << QByteArray("{\"password\": {\"enforced\": true}}");
        QTest::newRow("xml element with attributes")
            << QByteArray("<s:token a=\"1\">t</s:token>") << QByteArray("<s:token a=\"1\">[redacted]</s:token>");
        QTest::newRow("form") << QByteArray("user=a&password=b") << QByteArray("user=a&password=[redacted]");
        QTest::newRow("cut private key")
            << QByteArray("-----BEGIN RSA PRIVATE KEY-----\nabc")
            << QByteArray("-----BEGIN RSA PRIVATE KEY-----[redacted]-----END RSA PRIVATE KEY-----");
        QTest::newRow("lock token inside other elements")
            << QByteArray("<d:lockdiscovery><d:locktoken><d:href>opaquelocktoken:abc</d:href></d:locktoken>"
                          "<d:owner>alice</d:owner></d:lockdiscovery>")
            << QByteArray(
                   "<d:lockdiscovery><d:locktoken>[redacted]</d:locktoken><d:owner>alice</d:owner></d:lockdiscovery>");
        QTest::newRow("nothing secret") << QByteArray("{\"name\": \"x\"}") << QByteArray("{\"name\": \"x\"}");
        QTest::newRow("edit locally token")
            << QByteArray("POST /ocs/v2.php/apps/files/api/v1/openlocaleditor/t0k?x")
            << QByteArray("POST /ocs/v2.php/apps/files/api/v1/openlocaleditor/[redacted]?x");
        QTest::newRow("chat conversation token")
            << QByteArray("http://h/ocs/v2.php/apps/chirra/api/v1/chat/conv-7f3a?replyTo=42")
            << QByteArray("http://h/ocs/v2.php/apps/chirra/api/v1/chat/[redacted]?replyTo=42");
        QTest::newRow("url with user information")
            << QByteArray("Error transferring https://token:pass@cloud.example.org:8443/public.php/x - not found")
            << QByteArray("Error transferring https://cloud.example.org:8443/public.php/x - not found");
        QTest::newRow("address without scheme stays")
            << QByteArray("mail alice@example.org") << QByteArray("mail alice@example.org");
    }

    void headerRedaction_data()
    {
        QTest::addColumn<QByteArray>("name");
        QTest::addColumn<QByteArray>("value");
        QTest::addColumn<QByteArray>("logged");
        QTest::newRow("lock token condition") << QByteArray("If") << QByteArray("<http://h/f> (<opaquelocktoken:t1>)")
                                              << QByteArray("<http://h/f> (<opaquelocktoken:[redacted]>)");
        QTest::newRow("state tokens of any scheme, entity tags kept")
            << QByteArray("If") << QByteArray("<http://h/a%20b> (Not <urn:uuid:t2> [\"e1\"]) (<DAV:no-lock>)")
            << QByteArray("<http://h/a%20b> (Not <urn:[redacted]> [\"e1\"]) (<DAV:[redacted]>)");
        QTest::newRow("folder token") << QByteArray("e2e-token") << QByteArray("t3") << QByteArray(" [redacted]");
        QTest::newRow("lock token header")
            << QByteArray("Lock-Token") << QByteArray("<opaquelocktoken:t4>") << QByteArray(" [redacted]");
        QTest::newRow("destination") << QByteArray("Destination") << QByteArray("/a%20b") << QByteArray("/a%20b");
    }

    void headerRedaction()
    {
        QFETCH(QByteArray, name);
        QFETCH(QByteArray, value);
        QFETCH(QByteArray, logged);
        QCOMPARE(HttpLogger::loggableHeaderValue(name, value), logged);
    }

    void redactionHelpers()
    {
        QFETCH(QByteArray, text);
        QFETCH(QByteArray, redacted);
        QCOMPARE(HttpLogger::redactSecrets(text), redacted);
    }

    void parseEtag_data()
    {
        QTest::addColumn<QByteArray>("header");
        QTest::addColumn<QByteArray>("etag");
        QTest::newRow("weak compressed quoted") << QByteArray("W/\"5f2c-gzip\"") << QByteArray("5f2c");
        QTest::newRow("quoted") << QByteArray("\"abc\"") << QByteArray("abc");
        QTest::newRow("unquoted") << QByteArray("abc") << QByteArray("abc");
        QTest::newRow("single quote character") << QByteArray("\"") << QByteArray("\"");
        QTest::newRow("gzip in the middle") << QByteArray("a-gzipb-gzip") << QByteArray("ab");
        QTest::newRow("one-sided quote") << QByteArray("\"abc") << QByteArray("\"abc");
    }

    void parseEtag()
    {
        QFETCH(QByteArray, header);
        QFETCH(QByteArray, etag);
        QCOMPARE(Qiv::parseEtag(header.constData()), etag);
    }

    void parseEtagOfNull() { QVERIFY(Qiv::parseEtag(nullptr).isNull()); }
};

QTEST_GUILESS_MAIN(TestAccessManager)
#include "testaccessmanager.moc"
