// Authorising requests with password credentials, checked on the wire: the Basic authentication
// header, when it is absent, the TLS client certificate, and requests that leave the account's origin.
#include "credentialstesthelpers.h"
#include "creds/httpcredentialsaccessmanager.h"
#include "networkjobtesthelpers.h"
#include "testserver.h"
#include "testtimeouts.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTest>

using namespace Qiv;
using namespace Qiv::Testing;
using namespace CredentialsTest;

namespace {

// Takes the decoded "user:password" bytes, so the rows state their expectation in plain text:
// basic("alice:secret") gives "Basic YWxpY2U6c2VjcmV0".
QByteArray basic(const QByteArray &userInfo)
{
    return "Basic " + userInfo.toBase64();
}

/// Sends a GET through the manager and returns what the server received.
ServerRequest sendThrough(QNetworkAccessManager &manager, TestServer &server, QNetworkRequest request)
{
    if (server.scheme() == TestServer::Scheme::Https) {
        // Trust the test server's own certificate, nothing else.
        auto sslConfiguration = request.sslConfiguration();
        // setCaCertificates() replaces the list instead of adding to it, so the system's
        // authorities do not count here. The change stays with this request; the manager's own
        // configuration is untouched.
        sslConfiguration.setCaCertificates({server.certificate().certificate});
        request.setSslConfiguration(sslConfiguration);
    }
    // Forgets earlier requests, so that the first entry read below belongs to this call even when
    // a test sends several times to one server.
    server.clearRequests();
    // The caller of get() owns the reply. It is declared before the spy and therefore destroyed
    // after it.
    std::unique_ptr<QNetworkReply> reply(manager.get(request));
    // The event loop first runs inside wait(), so a spy attached here cannot miss the signal.
    QSignalSpy finished(reply.get(), &QNetworkReply::finished);
    // A timeout or an error is logged and does not end the test from here; the log explains the
    // comparison that fails later in the caller.
    if (!finished.wait(TestTimeouts::wait))
        qWarning() << "the request did not finish";
    if (reply->error() != QNetworkReply::NoError)
        qWarning() << "the request failed:" << reply->errorString();
    // value(0) gives a default ServerRequest when nothing arrived, where at(0) would be an access
    // out of range.
    return server.requests().value(0);
}

// The certificate expected inside clientBundle(), read from separate PEM text so that the
// comparison does not depend on how the credentials unpack the bundle.
QSslCertificate bundleCertificate()
{
    return QSslCertificate(clientCertPem());
}

} // namespace

// Each test starts its own local server, sends through a manager made by PasswordCredentials (or
// through an account's jobs) and then checks the request as the server recorded it, not as the
// client believes it was sent.
class TestRequestAuthorisation : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Runs before the first test and points the standard paths at test locations, which keeps the
    // user's real settings and data out of the run.
    void initTestCase() { QStandardPaths::setTestModeEnabled(true); }

    // The rows fix an order of precedence. The attribute for requests without credentials comes
    // first, then an account password, then a user and password in the URL; a header set by the
    // caller is kept when none of these applies.
    void authorizationHeader_data()
    {
        QTest::addColumn<QString>("user");
        QTest::addColumn<QString>("password");
        QTest::addColumn<QString>("urlUserInfo"); // percent-encoded as in a URL
        QTest::addColumn<QByteArray>("presetHeader");
        QTest::addColumn<bool>("withoutCredentials");
        QTest::addColumn<QByteArray>("expected"); // null: no header

        QTest::newRow("credentials") << "alice"
                                     << "secret"
                                     << "" << QByteArray() << false << basic("alice:secret");
        // The euro sign does not exist in Latin-1, so this row fails if the user info is encoded
        // as anything but UTF-8.
        QTest::newRow("non-ASCII as UTF-8")
            << "j\u00fcrgen"
            << "p\u00e4ss\u20ac"
            << "" << QByteArray() << false << basic(QStringLiteral("j\u00fcrgen:p\u00e4ss\u20ac").toUtf8());
        // A missing user does not switch authentication off: with a password set, the header still
        // goes out, with nothing before the colon.
        QTest::newRow("empty user") << ""
                                    << "secret"
                                    << "" << QByteArray() << false << basic(":secret");
        // The account's value has to take the place of the caller's. Adding it beside the old one
        // would fail the check that exactly one header arrives.
        QTest::newRow("replaces a preset header")
            << "alice"
            << "secret"
            << "" << QByteArray("Basic b3RoZXI6eA==") << false << basic("alice:secret");
        // An empty account password leaves the URL in charge. Its user info is percent-decoded
        // before it is encoded for the header: p%40ss%3Aword becomes p@ss:word.
        QTest::newRow("from the URL") << "alice"
                                      << ""
                                      << "bob:p%40ss%3Aword" << QByteArray() << false << basic("bob:p@ss:word");
        // A name alone is not enough: neither bob nor alice with an empty password may be sent.
        QTest::newRow("URL without password") << "alice"
                                              << ""
                                              << "bob" << QByteArray() << false << QByteArray();
        // With nothing to send of its own, the manager must leave the caller's header as it is,
        // whatever its scheme.
        QTest::newRow("preset header kept") << "alice"
                                            << ""
                                            << "" << QByteArray("Bearer token") << false << QByteArray("Bearer token");
        QTest::newRow("request without credentials") << "alice"
                                                     << "secret"
                                                     << "" << QByteArray() << true << QByteArray();
        // The attribute also holds back user info from the URL, not just the account's password.
        QTest::newRow("without credentials despite URL") << "alice"
                                                         << ""
                                                         << "bob:pw" << QByteArray() << true << QByteArray();
    }

    void authorizationHeader()
    {
        QFETCH(QString, user);
        QFETCH(QString, password);
        QFETCH(QString, urlUserInfo);
        QFETCH(QByteArray, presetHeader);
        QFETCH(bool, withoutCredentials);
        QFETCH(QByteArray, expected);

        TestServer server;
        QVERIFY(server.listen());
        server.router().onAny(respond(ServerResponse(200)));
        PasswordCredentials credentials(user, password);
        std::unique_ptr<QNetworkAccessManager> manager(credentials.createQNAM());

        QUrl url = server.url(QStringLiteral("/remote.php/dav/files/"));
        // TolerantMode reads the text as already encoded, so %3A stays part of the password and
        // the first plain colon separates it from the name.
        if (!urlUserInfo.isEmpty())
            url.setUserInfo(urlUserInfo, QUrl::TolerantMode);
        QNetworkRequest request(url);
        if (!presetHeader.isEmpty())
            request.setRawHeader("Authorization", presetHeader);
        // Set only when true, so the other rows cover a request on which the attribute is absent;
        // clientCertificate() covers an explicit false.
        if (withoutCredentials)
            request.setAttribute(QNetworkRequest::User, true);

        const ServerRequest received = sendThrough(*manager, server, request);
        // An empty record from sendThrough() would have no header either, so rows that expect none
        // first need proof that a GET arrived.
        QCOMPARE(received.method, QByteArray("GET"));
        // A null and an empty QByteArray compare equal, so the count is what tells an absent
        // header from an empty one.
        QCOMPARE(received.headerCount("Authorization"), expected.isNull() ? 0 : 1);
        QCOMPARE(received.header("Authorization"), expected);
    }

    void changedPasswordAppliesToTheNextRequest()
    {
        TestServer server;
        QVERIFY(server.listen());
        server.router().onAny(respond(ServerResponse(200)));
        PasswordCredentials credentials(QStringLiteral("alice"), QStringLiteral("old"));
        std::unique_ptr<QNetworkAccessManager> manager(credentials.createQNAM());
        QCOMPARE(
            sendThrough(*manager, server, QNetworkRequest(server.url())).header("Authorization"), basic("alice:old"));
        // The manager already exists and has sent a request. It must look the password up for each
        // request; a copy taken in createQNAM() would send "old" again.
        credentials.setPassword(QStringLiteral("new"));
        QCOMPARE(
            sendThrough(*manager, server, QNetworkRequest(server.url())).header("Authorization"), basic("alice:new"));
    }

    void clientCertificate_data()
    {
        QTest::addColumn<bool>("withCertificate");
        QTest::addColumn<bool>("withKey");
        QTest::addColumn<bool>("withoutCredentials");
        QTest::addColumn<bool>("presented");
        QTest::newRow("certificate and key") << true << true << false << true;
        // The opt-out concerns the Authorization header. The certificate belongs to the TLS
        // connection and is still presented.
        QTest::newRow("request without credentials") << true << true << true << true;
        // A certificate without its key, or a key without its certificate, cannot identify the
        // client, so the server must see none.
        QTest::newRow("certificate only") << true << false << false << false;
        QTest::newRow("key only") << false << true << false << false;
    }

    void clientCertificate()
    {
        QFETCH(bool, withCertificate);
        QFETCH(bool, withKey);
        QFETCH(bool, withoutCredentials);
        QFETCH(bool, presented);

        TestServer server(TestServer::Scheme::Https);
        QVERIFY(server.listen());
        server.router().onAny(respond(ServerResponse(200)));
        PasswordCredentials credentials(
            QStringLiteral("alice"), QStringLiteral("secret"), clientBundle(), clientBundlePassword());
        // Proves that the bundle was opened with its password; otherwise a row expecting no
        // certificate could pass because of bad test data.
        QCOMPARE(credentials.clientSslCertificate(), bundleCertificate());
        credentials.setClientCertificate(withCertificate ? credentials.clientSslCertificate() : QSslCertificate(),
            withKey ? credentials.clientSslKey() : QSslKey());
        std::unique_ptr<QNetworkAccessManager> manager(credentials.createQNAM());

        QNetworkRequest request(server.url());
        request.setAttribute(QNetworkRequest::User, withoutCredentials);
        const ServerRequest received = sendThrough(*manager, server, request);
        QVERIFY(received.encrypted);
        // A null certificate is what the server records when the client presents none.
        QCOMPARE(received.clientCertificate, presented ? bundleCertificate() : QSslCertificate());
        QCOMPARE(received.hasHeader("Authorization"), !withoutCredentials);
    }

    void managerOutlivesItsCredentials()
    {
        TestServer server(TestServer::Scheme::Https);
        QVERIFY(server.listen());
        server.router().onAny(respond(ServerResponse(200)));
        auto credentials = std::make_unique<PasswordCredentials>(
            QStringLiteral("alice"), QStringLiteral("secret"), clientBundle(), clientBundlePassword());
        std::unique_ptr<QNetworkAccessManager> manager(credentials->createQNAM());
        // The manager is still in use after its credentials are destroyed. It must notice this
        // rather than reach into the deleted object, and send neither their header nor their
        // certificate.
        credentials.reset();

        const ServerRequest plain = sendThrough(*manager, server, QNetworkRequest(server.url()));
        QVERIFY(!plain.hasHeader("Authorization"));
        QVERIFY(plain.clientCertificate.isNull());

        QUrl withUserInfo = server.url();
        withUserInfo.setUserInfo(QStringLiteral("bob:pw"));
        // User info in the URL does not depend on the credentials object, so it still becomes a
        // header.
        QCOMPARE(sendThrough(*manager, server, QNetworkRequest(withUserInfo)).header("Authorization"), basic("bob:pw"));
    }

    void jobsSendCredentialsOnlyToTheAccountsOrigin()
    {
        TestServer own(TestServer::Scheme::Https);
        TestServer other(TestServer::Scheme::Https);
        QVERIFY(own.listen());
        QVERIFY(other.listen());
        own.router().onAny(respond(ServerResponse(200)));
        // This route has to win over the catch-all above; if /away were answered with 200, the
        // other server would never be asked for /landed.
        own.router().on("GET", QStringLiteral("/away"),
            respond(ServerResponse::redirect(302, other.url(QStringLiteral("/landed")).toEncoded())));
        other.router().onAny(respond(ServerResponse(200)));

        auto credentials = new PasswordCredentials(
            QStringLiteral("alice"), QStringLiteral("secret"), clientBundle(), clientBundlePassword());
        auto account = makeAccount(own.url(), credentials, QStringLiteral("alice"), accountId);
        account->setSslErrorHandler(new TestHelpers::TestSslErrorHandler([](const auto &, auto *) { return true; }));
        // TLS errors of other origins are refused without asking: trust the servers' certificate.
        QCOMPARE(other.certificate().certificate, own.certificate().certificate);
        // One certificate covers both servers, as the comparison above has just shown that they
        // use the same one.
        TestHelpers::trustCertificate(account, own.certificate().certificate);

        const auto send = [&account](const QUrl &url) {
            auto result
                = TestHelpers::startJob(account, [url](TestHelpers::TestJob &job) { job.sendRequest("GET", url); });
            // Runs the event loop until the job is done. For /away the status 200 below also shows
            // that the redirect was followed, since the first answer is 302.
            QTRY_VERIFY(result->done);
            QCOMPARE(result->httpStatus, 200);
        };
        send(own.url(QStringLiteral("/here")));
        send(other.url(QStringLiteral("/there")));
        send(own.url(QStringLiteral("/away")));

        // /here and /away reach the account's server. The count also keeps the loop below from
        // passing over an empty list.
        QCOMPARE(own.requests().size(), 2);
        for (const auto &request : own.requests()) {
            QCOMPARE(request.header("Authorization"), basic("alice:secret"));
            QCOMPARE(request.clientCertificate, bundleCertificate());
        }
        // /there is requested directly and /landed through the redirect, so both ways of leaving
        // the origin are covered.
        QCOMPARE(other.requests().size(), 2);
        for (const auto &request : other.requests()) {
            // The path in the message tells which of the two ways leaked the credentials.
            QVERIFY2(!request.hasHeader("Authorization"), qPrintable(request.path));
            QVERIFY2(request.clientCertificate.isNull(), qPrintable(request.path));
        }
    }
};

// A QCoreApplication is enough: the tests need an event loop for the network but no display.
QTEST_GUILESS_MAIN(TestRequestAuthorisation)
#include "testrequestauthorisation.moc"
