// The error texts of requests: which text wins, the texts by HTTP status, and the messages of
// XML error bodies.
#include "networkjobtesthelpers.h"
#include "testserver.h"

#include <QHstsPolicy>
#include <QStandardPaths>
#include <QTest>

using namespace Qiv;
using namespace Qiv::Testing;
using namespace TestHelpers;

namespace {
// Expected where no more specific text applies: statuses without a text of their own, a connection
// that gave no HTTP response, a refused certificate without a policy in force, and a job that has
// no reply.
const QString genericText = QStringLiteral("An unexpected error occurred. Please try syncing again or contact your "
                                           "server administrator if the issue continues.");
const QString notFoundText = QStringLiteral("We couldn’t find what you were looking for. It might have been moved or "
                                            "deleted. If you need help, contact your server administrator.");
const QString timeoutText = QStringLiteral("The server took too long to respond. Check your connection and try syncing "
                                           "again. If it still doesn’t work, reach out to your server administrator.");
const QString hstsText
    = QStringLiteral("The server enforces strict transport security and does not accept untrusted certificates.");

// Root and children carry namespace prefixes here, while rows of xmlErrorBodies_data() use bare
// names; both must be understood. The doubled backslashes are C++ escapes, so the exception text
// holds single ones.
const QByteArray errorBody
    = "<?xml version=\"1.0\"?><d:error xmlns:d=\"DAV:\" xmlns:s=\"http://merrixdesk.org/ns\">"
      "<s:exception>Dav\\Exception\\NotFound</s:exception><s:message>File is gone</s:message></d:error>";
} // namespace

// Tests that need a reply run a job against a local server and poll the shared result until it is
// done; the texts are compared after that. The tests at the end build a TestJob without starting
// it, or call the extraction functions directly, and so need neither server nor event loop.
class TestNetworkErrors : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Redirects the standard paths to test locations, so that the jobs and accounts made here do
    // not touch the settings of the user who runs the tests.
    void initTestCase() { QStandardPaths::setTestModeEnabled(true); }

    void textByStatus_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("text");
        // QMap sorts by key, so the rows run in order of status whatever the order here: 405,
        // listed near the end, comes between 404 and 407. The four entries with the generic text
        // at the end show what a status without a text of its own gives, for client and server
        // errors alike.
        const QMap<int, QString> texts = {
            {400,
                QStringLiteral("We couldn’t process your request. Please try syncing again later. If this keeps "
                               "happening, contact your server administrator for help.")},
            {401,
                QStringLiteral("You need to sign in to continue. If you have trouble with your credentials, please "
                               "reach out to your server administrator.")},
            {403,
                QStringLiteral("You don’t have access to this resource. If you think this is a mistake, please contact "
                               "your server administrator.")},
            {404, notFoundText},
            {407,
                QStringLiteral("It seems you are using a proxy that required authentication. Please check your proxy "
                               "settings and credentials. If you need help, contact your server administrator.")},
            {408,
                QStringLiteral("The request is taking longer than usual. Please try syncing again. If it still doesn’t "
                               "work, reach out to your server administrator.")},
            {409,
                QStringLiteral("Server files changed while you were working. Please try syncing again. Contact your "
                               "server administrator if the issue persists.")},
            {410,
                QStringLiteral("This folder or file isn’t available anymore. If you need assistance, please contact "
                               "your server administrator.")},
            {412,
                QStringLiteral(
                    "The request could not be completed because some required conditions were not met. Please try "
                    "syncing again later. If you need assistance, please contact your server administrator.")},
            {413,
                QStringLiteral("The file is too big to upload. You might need to choose a smaller file or contact your "
                               "server administrator for assistance.")},
            {414,
                QStringLiteral(
                    "The address used to make the request is too long for the server to handle. Please try shortening "
                    "the information you’re sending or contact your server administrator for assistance.")},
            {415,
                QStringLiteral(
                    "This file type isn’t supported. Please contact your server administrator for assistance.")},
            {422,
                QStringLiteral(
                    "The server couldn’t process your request because some information was incorrect or incomplete. "
                    "Please try syncing again later, or contact your server administrator for assistance.")},
            {423,
                QStringLiteral("The resource you are trying to access is currently locked and cannot be modified. "
                               "Please try changing it later, or contact your server administrator for assistance.")},
            {428,
                QStringLiteral("This request could not be completed because it is missing some required conditions. "
                               "Please try again later, or contact your server administrator for help.")},
            {429,
                QStringLiteral("You made too many requests. Please wait and try again. If you keep seeing this, your "
                               "server administrator can help.")},
            {500,
                QStringLiteral("Something went wrong on the server. Please try syncing again later, or contact your "
                               "server administrator if the issue persists.")},
            {501,
                QStringLiteral("The server does not recognize the request method. Please contact your server "
                               "administrator for help.")},
            {502,
                QStringLiteral("We’re having trouble connecting to the server. Please try again soon. If the issue "
                               "persists, your server administrator can help you.")},
            {503,
                QStringLiteral("The server is busy right now. Please try connecting again in a few minutes or contact "
                               "your server administrator if it’s urgent.")},
            {504,
                QStringLiteral("It’s taking too long to connect to the server. Please try again later. If you need "
                               "help, contact your server administrator.")},
            {505,
                QStringLiteral("The server does not support the version of the connection being used. Contact your "
                               "server administrator for help.")},
            {507,
                QStringLiteral("The server does not have enough space to complete your request. Please check how much "
                               "quota your user has by contacting your server administrator.")},
            {511,
                QStringLiteral("Your network needs extra authentication. Please check your connection. Contact your "
                               "server administrator for help if the issue persists.")},
            {513,
                QStringLiteral("You don’t have permission to access this resource. If you believe this is an error, "
                               "contact your server administrator to ask for assistance.")},
            {405, genericText},
            {411, genericText},
            {416, genericText},
            {599, genericText},
        };
        // The status doubles as the row's name, so a single one can be run as, for example,
        // textByStatus:404.
        for (auto it = texts.cbegin(); it != texts.cend(); ++it)
            QTest::addRow("%d", it.key()) << it.key() << it.value();
    }

    void textByStatus()
    {
        QFETCH(int, status);
        QFETCH(QString, text);
        TestServer server;
        QVERIFY(server.listen());
        // The body is plain text and no error header is set, which leaves the status as the source
        // of the text.
        server.router().onAny(respond(ServerResponse(status, "failed", "text/plain")));
        auto account = makeAccount(server.url());
        // Credential failures are ignored in all rows for the sake of 401, which would otherwise
        // also make the account report its credentials as invalid.
        auto result = startJob(
            account, [&server](TestJob &job) { job.sendRequest("GET", server.url(QStringLiteral("/e"))); },
            [](TestJob &job) { job.setIgnoreCredentialFailure(true); });
        QTRY_VERIFY(result->done);
        QCOMPARE(result->httpStatus, status);
        QCOMPARE(result->errorString, text);
    }

    void noHttpResponseGivesTheGenericText()
    {
        TestServer server;
        QVERIFY(server.listen());
        const QUrl url = server.url(QStringLiteral("/gone"));
        // Listening first and closing afterwards yields a port on which nobody answers, so the
        // connection is refused at once instead of running into a timeout.
        server.close();
        auto result = startJob(makeAccount(url), [url](TestJob &job) { job.sendRequest("GET", url); });
        QTRY_VERIFY(result->done);
        QCOMPARE(result->error, QNetworkReply::ConnectionRefusedError);
        QCOMPARE(result->errorString, genericText);
        // The status string is the name of the network error, a space and the error text.
        QCOMPARE(result->replyStatus, QStringLiteral("ConnectionRefusedError ") + genericText);
    }

    void serverTextWins_data()
    {
        QTest::addColumn<QByteArray>("header");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("parsed");
        // The header carries UTF-8 bytes: c3 bc must come out as one "ü", not as two Latin-1
        // characters.
        QTest::newRow("text") << QByteArray("Quota f\xc3\xbcll") << QStringLiteral("Quota füll")
                              << QStringLiteral("Quota füll");
    }

    void serverTextWins()
    {
        QFETCH(QByteArray, header);
        QFETCH(QString, text);
        QFETCH(QString, parsed);
        TestServer server;
        QVERIFY(server.listen());
        // Three texts compete in this reply: the header's, the body's "File is gone" and the one
        // for status 404. The header's must win both in the plain error string and in the one that
        // looks into the body.
        server.router().onAny(
            respond(ServerResponse(404, errorBody, "application/xml").withHeader("VU-ErrorString", header)));
        auto result = startJob(makeAccount(server.url()),
            [&server](TestJob &job) { job.sendRequest("GET", server.url(QStringLiteral("/e"))); });
        QTRY_VERIFY(result->done);
        QCOMPARE(result->errorString, text);
        QCOMPARE(result->parsedErrorString, parsed);
    }

    void bodyMessageBeatsTheStatusText()
    {
        TestServer server;
        QVERIFY(server.listen());
        server.router().onAny(respond(ServerResponse(404, errorBody, "application/xml")));
        auto result = startJob(makeAccount(server.url()),
            [&server](TestJob &job) { job.sendRequest("GET", server.url(QStringLiteral("/e"))); });
        QTRY_VERIFY(result->done);
        // The body's message shows up just in the parsed string. The plain error string, and the
        // reply status built with it, stay with the text for 404.
        QCOMPARE(result->errorString, notFoundText);
        QCOMPARE(result->parsedErrorString, QStringLiteral("File is gone"));
        // Taking the message out of the body must not use the body up: the job still hands it over
        // whole.
        QCOMPARE(result->body, errorBody);
        QCOMPARE(result->replyStatus, QStringLiteral("ContentNotFoundError ") + notFoundText);
    }

    void timeoutBeatsTheServerText()
    {
        TestServer server;
        QVERIFY(server.listen());
        // The head arrives at once, the rest of the body far too late.
        server.router().onAny(
            respond(ServerResponse(500, "xy").withHeader("VU-ErrorString", "server says").trickled(1, 60000)));
        // After 300 ms the job gives up, when the status 500 and the header's text are already
        // there. Both must yield to the timeout text, since the reply was cut short by the job and
        // not refused by the server.
        auto result = startJob(
            makeAccount(server.url()),
            [&server](TestJob &job) { job.sendRequest("GET", server.url(QStringLiteral("/e"))); },
            [](TestJob &job) { job.setTimeout(300); });
        QTRY_VERIFY(result->done);
        QVERIFY(result->timedOut);
        QCOMPARE(result->errorString, timeoutText);
        server.close();
    }

    // The column gives the policy's end relative to now. Zero is a marker for adding no policy at
    // all, not for one that ends at this moment.
    void strictTransportSecurityText_data()
    {
        QTest::addColumn<int>("expiresInSecs");
        QTest::addColumn<QString>("text");
        QTest::newRow("policy in force") << 3600 << hstsText;
        QTest::newRow("policy expired") << -3600 << genericText;
        // An expired policy has to give the same text as none, so the error text must go by the
        // expiry and not merely by the presence of a policy.
        QTest::newRow("no policy") << 0 << genericText;
    }

    void strictTransportSecurityText()
    {
        QFETCH(int, expiresInSecs);
        QFETCH(QString, text);
        TestServer server(TestServer::Scheme::Https);
        QVERIFY(server.listen());
        // Policies name hosts, not addresses.
        QUrl url = server.url(QStringLiteral("/s"));
        url.setHost(QStringLiteral("localhost"));
        auto account = makeAccount(url);
        // Refusing the certificate makes the handshake fail in all three rows. The error code is
        // therefore the same and the policy alone decides about the text.
        account->setSslErrorHandler(new TestSslErrorHandler([](const auto &, auto *) { return false; }));
        if (expiresInSecs != 0) {
            const QHstsPolicy policy(
                QDateTime::currentDateTimeUtc().addSecs(expiresInSecs), {}, QStringLiteral("localhost"));
            // The policy has to be in the account's access manager before the request starts,
            // because the job's text depends on what is known about the host there.
            account->networkAccessManager()->addStrictTransportSecurityHosts({policy});
        }
        auto result = startJob(account, [url](TestJob &job) { job.sendRequest("GET", url); });
        QTRY_VERIFY(result->done);
        QCOMPARE(result->error, QNetworkReply::SslHandshakeFailedError);
        QCOMPARE(result->errorString, text);
    }

    void jobWithoutReply()
    {
        // The job is built but not started, so it has no reply to read a status, header or body
        // from.
        TestJob job(Account::create(), std::make_shared<JobResult>(), [](TestJob &) {});
        QCOMPARE(job.errorString(), genericText);
        QVERIFY(job.errorStringParsingBody().isEmpty());
        // The null reply is allowed here and yields no text, which lets a caller fall through to
        // the next source of an error text.
        QVERIFY(!AbstractNetworkJob::hstsErrorStringFromReply(nullptr));
    }

    // Columns hold what extractErrorMessage() and extractException() must return for the same
    // body. The two follow different rules, as the row "two exceptions" shows.
    void xmlErrorBodies_data()
    {
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QString>("message");
        QTest::addColumn<QString>("exception");

        QTest::newRow("message and exception")
            << errorBody << QStringLiteral("File is gone") << QStringLiteral("Dav\\Exception\\NotFound");
        // A message that has been found is not displaced by an exception element that comes after
        // it.
        QTest::newRow("message first") << QByteArray("<error><message>m</message><exception>e</exception></error>")
                                       << QStringLiteral("m") << QStringLiteral("e");
        // An empty message does not end the search, and the one that counts may lie deeper in the
        // tree.
        QTest::newRow("empty message, later one")
            << QByteArray("<error><message></message><x><message>later</message></x></error>")
            << QStringLiteral("later") << QString();
        // Without a message element the exception's text serves as the message. For that purpose
        // the last one counts, "second", whereas the exception itself is the first one found.
        QTest::newRow("two exceptions") << QByteArray(
            "<error><exception>first</exception><exception>second</exception></error>")
                                        << QStringLiteral("second") << QStringLiteral("first");
        QTest::newRow("empty exception") << QByteArray("<error><exception></exception></error>") << QString()
                                         << QString();
        // A body whose root is not "error" is no error report, even if it contains a message
        // element; other XML replies must not be mistaken for one.
        QTest::newRow("other root") << QByteArray("<multistatus><message>m</message></multistatus>") << QString()
                                    << QString();
        // A body that does not parse as XML gives empty strings, so callers need not check the
        // content type first.
        QTest::newRow("not xml") << QByteArray("{\"message\": \"m\"}") << QString() << QString();
        QTest::newRow("empty") << QByteArray() << QString() << QString();
    }

    void xmlErrorBodies()
    {
        QFETCH(QByteArray, body);
        QFETCH(QString, message);
        QFETCH(QString, exception);
        QCOMPARE(extractErrorMessage(body), message);
        QCOMPARE(extractException(body), exception);
        // The message is added in parentheses if there is one: the row "message first" gives "Base
        // (m)", while "not xml" leaves "Base" as it is.
        QCOMPARE(errorMessage(QStringLiteral("Base"), body),
            message.isEmpty() ? QStringLiteral("Base") : QStringLiteral("Base (%1)").arg(message));
        // The body is passed in as an argument, so this works on a job that was not started, and
        // must agree with the free function.
        TestJob job(Account::create(), std::make_shared<JobResult>(), [](TestJob &) {});
        QCOMPARE(job.errorStringParsingBodyException(body), exception);
    }
};

QTEST_GUILESS_MAIN(TestNetworkErrors)
#include "testnetworkerrors.moc"
