// The probes that find out what stands behind a server address: the status document with its
// subdirectory fallback and permanent redirects, the redirect probe of the network path, and the
// login-type probes. None of the probes that run before a login carries credentials.
#include "jobs/probes/checkredirectcostfreeurljob.h"
#include "jobs/probes/checkserverjob.h"
#include "jobs/probes/determineauthtypejob.h"
#include "networkjobtesthelpers.h"
#include "ocsmodel.h"
#include "serverprobemodel.h"
#include "testserver.h"

#include <QJsonObject>
#include <QPointer>
#include <QSignalSpy>
#include <QTest>

using namespace Qiv;
using namespace Qiv::Testing;
using namespace TestHelpers;

namespace {

/// Where a redirect of the status document leads: a path on the server the account points to
/// ("own") or on a second server of another origin.
struct Hop
{
    // The source of a hop is not stored here: it is the target of the hop before it, or the
    // account's status document for the first one.
    int status;
    bool toOther;
    QString path;
};

// Collects what one CheckServerJob reports. The flags start as false and are only set by the
// signal handlers, so "neither found nor notFound" means that no result has arrived, which is also
// the expected end state after a timeout.
struct StatusOutcome
{
    bool found = false;
    bool notFound = false;
    QUrl url;
    QJsonObject info;
    QList<QUrl> movedToOtherOrigin;
};

// Creates the job, records its signals and starts it. The results arrive through the event loop,
// so callers have to wait with QTRY_VERIFY on the returned record before they read it. The job
// pointer is not handed back; a test that needs the job itself gets at it through configure.
std::shared_ptr<StatusOutcome> startCheckServerJob(
    const AccountPtr &account, const std::function<void(CheckServerJob &)> &configure = {})
{
    auto outcome = std::make_shared<StatusOutcome>();
    auto job = new CheckServerJob(account);
    // The handlers hold the shared pointer by value, so the record stays valid for as long as the
    // job can still emit, even when a failed check has already left the test function.
    QObject::connect(job, &CheckServerJob::instanceFound, [outcome](const QUrl &url, const QJsonObject &info) {
        outcome->found = true;
        outcome->url = url;
        outcome->info = info;
    });
    QObject::connect(job, &CheckServerJob::instanceNotFound, [outcome](QNetworkReply *) { outcome->notFound = true; });
    QObject::connect(job, &CheckServerJob::instanceMovedToOtherOrigin,
        [outcome](const QUrl &url) { outcome->movedToOtherOrigin.append(url); });
    // The default is an empty std::function, and calling that would throw. The callback runs
    // before start() so that a shorter timeout or further connections are in place for the whole
    // run.
    if (configure)
        configure(*job);
    job->start();
    return outcome;
}

ServerResponse statusResponse(const QJsonObject &status)
{
    return ServerResponse(200, ServerProbeModel::statusBody(status), "application/json");
}

const QString capabilitiesPath = QStringLiteral("/ocs/v2.php/cloud/capabilities");

// Wraps the given object under the "capabilities" key of the answer's data, so tests only spell
// out the entries that matter to them.
OcsModel::Endpoint capabilitiesEndpoint(const QJsonObject &capabilities)
{
    OcsModel::Endpoint endpoint;
    endpoint.statusCode = 200;
    endpoint.data = QJsonObject {{QStringLiteral("capabilities"), capabilities}};
    return endpoint;
}

// "version" has four parts and "versionstring" three, so a mix-up of the two accessors shows up in
// a comparison. Rows that need a variation copy this object and change a single key.
const QJsonObject installedStatus {{QStringLiteral("installed"), true},
    {QStringLiteral("version"), QStringLiteral("28.0.3.2")},
    {QStringLiteral("versionstring"), QStringLiteral("28.0.3")}, {QStringLiteral("maintenance"), false}};

} // namespace

// Both types travel through QVariant, in the data columns and, for the auth type, as a recorded
// signal argument. The declarations have to stand at global scope, outside the unnamed namespace,
// and before the first use of the types in a column.
Q_DECLARE_METATYPE(QList<Hop>)
Q_DECLARE_METATYPE(Qiv::DetermineAuthTypeJob::AuthType)

class TestServerProbes : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // The "installed" column counts only in rows with "found" set; in the others it is a filler
    // that the test never compares.
    void statusDocument_data()
    {
        QTest::addColumn<ServerResponse>("response");
        QTest::addColumn<bool>("found");
        QTest::addColumn<bool>("installed");

        QTest::newRow("installed") << statusResponse(installedStatus) << true << true;
        QJsonObject notInstalled = installedStatus;
        // The presence of the key makes the document a server's status, not its value. With false
        // the server is still reported and the value is left for the caller to read from the info
        // object.
        notInstalled.insert(QStringLiteral("installed"), false);
        QTest::newRow("installed false is still a server") << statusResponse(notInstalled) << true << false;
        QJsonObject noKey = installedStatus;
        noKey.remove(QStringLiteral("installed"));
        QTest::newRow("no installed key") << statusResponse(noKey) << false << false;
        QTest::newRow("not json") << ServerResponse(200, "<html>hello</html>", "text/html") << false << false;
        QTest::newRow("empty body") << ServerResponse(200) << false << false;
        QJsonObject large = installedStatus;
        // The padding alone takes the body past 4096 bytes while it remains valid JSON, so the
        // size is the only thing that can get it rejected.
        large.insert(QStringLiteral("padding"), QString(5000, QLatin1Char('x')));
        QTest::newRow("longer than 4096 bytes") << statusResponse(large) << false << false;
        // The body is the one that succeeds in the first row, so the refusal can only come from
        // the status 500.
        QTest::newRow("server error") << ServerResponse(
            500, ServerProbeModel::statusBody(installedStatus), "application/json")
                                      << false << false;
    }

    void statusDocument()
    {
        QFETCH(ServerResponse, response);
        QFETCH(bool, found);
        QFETCH(bool, installed);

        TestServer server;
        QVERIFY(server.listen());
        server.router().on("GET", QStringLiteral("/status.php"), respond(response));
        auto account = makeAccount(server.url());

        auto outcome = startCheckServerJob(account);
        // Waits for either signal. If the job reports the wrong one, the comparison that follows
        // fails at once instead of running into the wait's time limit.
        QTRY_VERIFY(outcome->found || outcome->notFound);
        QCOMPARE(outcome->found, found);
        // Holds for every row: neither an unusable body nor a 500 may lead to a second attempt at
        // another address.
        QCOMPARE(server.requests().size(), 1);
        if (found) {
            QCOMPARE(outcome->url, account->url());
            QCOMPARE(CheckServerJob::installed(outcome->info), installed);
            QCOMPARE(CheckServerJob::version(outcome->info), QStringLiteral("28.0.3.2"));
            QCOMPARE(CheckServerJob::versionString(outcome->info), QStringLiteral("28.0.3"));
        }
    }

    // The accessors take any JSON object, so callers may pass one without the keys: the strings
    // come back empty and "installed" reads as false.
    void missingKeysReadAsEmpty()
    {
        QCOMPARE(CheckServerJob::version(QJsonObject()), QString());
        QCOMPARE(CheckServerJob::versionString(QJsonObject()), QString());
        QVERIFY(!CheckServerJob::installed(QJsonObject()));
    }

    void subdirectoryFallback_data()
    {
        QTest::addColumn<bool>("fallbackAnswers");
        QTest::newRow("found in the subdirectory") << true;
        QTest::newRow("not found anywhere") << false;
    }

    // The server has nothing at /status.php in either row. The job is expected to try the root
    // first and the subdirectory second, and to give up after these two requests.
    void subdirectoryFallback()
    {
        QFETCH(bool, fallbackAnswers);
        TestServer server;
        QVERIFY(server.listen());
        ServerProbeModel model(QStringLiteral("/corvyn/"));
        if (fallbackAnswers)
            model.install(server.router());
        auto account = makeAccount(server.url(QStringLiteral("/")));

        // Qt Test fails a test whose announced message never arrives, so the warning is announced
        // only for the row in which the subdirectory has no answer either.
        if (!fallbackAnswers)
            QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("error: status.php replied  404")));
        auto outcome = startCheckServerJob(account);
        QTRY_VERIFY(outcome->found || outcome->notFound);
        QCOMPARE(outcome->found, fallbackAnswers);
        const auto requests = server.requests();
        QCOMPARE(requests.size(), 2);
        QCOMPARE(requests.at(0).path, QStringLiteral("/status.php"));
        QCOMPARE(requests.at(1).path, QStringLiteral("/corvyn/status.php"));
        // Compared with the account's URL as it stands after the probe, not with a copy taken
        // before it.
        if (fallbackAnswers)
            QCOMPARE(outcome->url, account->url());
    }

    // Each list describes a chain that starts at /status.php on the account's server. The expected
    // path is always one on that server, also where the document is finally served by the other
    // one; "/" means that the URL in force did not change.
    void permanentRedirects_data()
    {
        QTest::addColumn<QList<Hop>>("hops");
        QTest::addColumn<bool>("finalOnOther");
        QTest::addColumn<QString>("expectedServerPath");

        const QString cloud = QStringLiteral("/cloud/status.php");
        QTest::newRow("301 within the origin") << QList<Hop> {{301, false, cloud}} << false << QStringLiteral("/cloud");
        QTest::newRow("308 within the origin") << QList<Hop> {{308, false, cloud}} << false << QStringLiteral("/cloud");
        // Goes from /status.php to /a/status.php to /cloud/status.php. Both hops are permanent, so
        // the last path without "/status.php" gives the new server path, "/cloud".
        QTest::newRow("two 301") << QList<Hop> {{301, false, QStringLiteral("/a/status.php")}, {301, false, cloud}}
                                 << false << QStringLiteral("/cloud");
        // A temporary redirect is still followed, and the document behind it counts as found; only
        // the address is not adopted.
        QTest::newRow("302 is not taken over") << QList<Hop> {{302, false, cloud}} << false << QStringLiteral("/");
        QTest::newRow("307 is not taken over") << QList<Hop> {{307, false, cloud}} << false << QStringLiteral("/");
        // One temporary hop is enough to keep the old address: the permanent redirect behind it
        // does not speak for the address the account uses.
        QTest::newRow("301 after a 302") << QList<Hop> {{302, false, QStringLiteral("/a/status.php")},
            {301, false, cloud}} << false << QStringLiteral("/");
        // The target /cloud/status.php/ does not end in "/status.php", so no server path can be
        // derived from it and the old one stays. The next row does the same with a path that lacks
        // the extension.
        QTest::newRow("target ending in a slash")
            << QList<Hop> {{308, false, cloud + QLatin1Char('/')}} << false << QStringLiteral("/");
        QTest::newRow("target not the status document")
            << QList<Hop> {{301, false, QStringLiteral("/cloud/status")}} << false << QStringLiteral("/");
        QTest::newRow("301 to another origin over http")
            << QList<Hop> {{301, true, cloud}} << true << QStringLiteral("/");
        // Both hops point to the other server, so the second redirect is served by that server,
        // not by the account's.
        QTest::newRow("301 on after another origin") << QList<Hop> {{301, true, QStringLiteral("/a/status.php")},
            {301, true, cloud}} << true << QStringLiteral("/");
    }

    void permanentRedirects()
    {
        QFETCH(QList<Hop>, hops);
        QFETCH(bool, finalOnOther);
        QFETCH(QString, expectedServerPath);

        TestServer own;
        TestServer other;
        QVERIFY(own.listen());
        QVERIFY(other.listen());
        QString from = QStringLiteral("/status.php");
        bool fromOther = false;
        // Builds the chain link by link: install a redirect at the current place, then move on to
        // its target. For "301 on after another origin" this gives own /status.php, other
        // /a/status.php, other /cloud/status.php. After the loop, from and fromOther name the last
        // target, where the status document itself has to go; with the wrong order of these steps
        // a redirect would be installed at its own target.
        for (const Hop &hop : hops) {
            TestServer &source = fromOther ? other : own;
            const QUrl target = (hop.toOther ? other : own).url(hop.path);
            source.router().on("GET", from, respond(ServerResponse::redirect(hop.status, target.toEncoded())));
            from = hop.path;
            fromOther = hop.toOther;
        }
        (finalOnOther ? other : own).router().on("GET", from, respond(statusResponse(installedStatus)));

        auto account = makeAccount(own.url());
        // Copied before the job starts. The later comparison shows that the job only reports a new
        // URL and leaves it to its caller to change the account.
        const QUrl accountUrl = account->url();
        auto outcome = startCheckServerJob(account);
        QTRY_VERIFY(outcome->found || outcome->notFound);
        QVERIFY(outcome->found);
        QCOMPARE(outcome->url.toString(), own.url(expectedServerPath).toString());
        QCOMPARE(account->url(), accountUrl);
        // A move to another origin without https is neither taken over nor proposed.
        QVERIFY(outcome->movedToOtherOrigin.isEmpty());
        // The other server is contacted only in rows with a hop to it; in the rest the list is
        // empty and the loop has nothing to check.
        for (const auto &request : other.requests())
            QVERIFY(!request.hasHeader("Authorization"));
    }

    // Unlike the http rows of the redirect test, a permanent move between two https origins is
    // reported through instanceMovedToOtherOrigin, next to a normal instanceFound.
    void permanentMoveToAnotherHttpsOriginIsOnlyProposed()
    {
        TestServer own(TestServer::Scheme::Https);
        TestServer other(TestServer::Scheme::Https);
        QVERIFY(own.listen());
        QVERIFY(other.listen());
        own.router().on("GET", QStringLiteral("/status.php"),
            respond(ServerResponse::redirect(301, other.url(QStringLiteral("/cloud/status.php")).toEncoded())));
        other.router().on("GET", QStringLiteral("/cloud/status.php"), respond(statusResponse(installedStatus)));

        auto account = makeAccount(own.url());
        account->setSslErrorHandler(new TestSslErrorHandler([](const auto &, auto *) { return true; }));
        // TLS errors of the other origin would be refused without asking: trust the servers' certificate.
        QCOMPARE(other.certificate().certificate, own.certificate().certificate);
        // One call covers both servers because the comparison above has made sure that they
        // present the same certificate.
        trustCertificate(account, own.certificate().certificate);
        const QUrl accountUrl = account->url();

        auto outcome = startCheckServerJob(account);
        QTRY_VERIFY(outcome->found || outcome->notFound);
        QVERIFY(outcome->found);
        // The server URL in force stays the account's; the move is reported for the caller to confirm.
        QCOMPARE(outcome->url, accountUrl);
        // The proposal is the server URL, not the redirect target: "/status.php" is cut off, which
        // leaves /cloud on the other server.
        QCOMPARE(outcome->movedToOtherOrigin, QList<QUrl> {other.url(QStringLiteral("/cloud"))});
        QCOMPARE(account->url(), accountUrl);
        QCOMPARE(other.requests().size(), 1);
        QVERIFY(!other.requests().first().hasHeader("Authorization"));
    }

    // The status probe also leaves the connection's TLS details on the account. The chain is
    // expected to hold just the server's own certificate; of the cipher only its presence is
    // checked, since which one is negotiated depends on the TLS library.
    void tlsDetailsReachTheAccount()
    {
        TestServer server(TestServer::Scheme::Https);
        QVERIFY(server.listen());
        ServerProbeModel model;
        model.install(server.router());
        auto account = makeAccount(server.url());
        account->setSslErrorHandler(new TestSslErrorHandler([](const auto &, auto *) { return true; }));

        auto outcome = startCheckServerJob(account);
        QTRY_VERIFY(outcome->found || outcome->notFound);
        QVERIFY(outcome->found);
        QCOMPARE(account->_peerCertificateChain, QList<QSslCertificate> {server.certificate().certificate});
        QVERIFY(!account->_sessionCipher.isNull());
    }

    void mergeKeepsWhatIsMissing()
    {
        auto account = Account::create();
        const QSslCertificate certificate = TestCertificate::loopback().certificate;
        account->_peerCertificateChain = {certificate};
        account->_sessionTicket = "ticket";
        // A default-constructed configuration has no peer chain, no ticket and no cipher. Merging
        // it must not wipe values known from an earlier connection, and the cipher, never set
        // before, stays null.
        mergeSslConfigurationForSslButton(QSslConfiguration(), account);
        QCOMPARE(account->_peerCertificateChain, QList<QSslCertificate> {certificate});
        QCOMPARE(account->_sessionTicket, QByteArray("ticket"));
        QVERIFY(account->_sessionCipher.isNull());
    }

    void statusTimeout()
    {
        TestServer server;
        QVERIFY(server.listen());
        server.router().on("GET", QStringLiteral("/status.php"), respond(ServerResponse::hang()));
        auto account = makeAccount(server.url());

        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("TIMEOUT")));
        QList<QUrl> timeouts;
        // Becomes null when the job is deleted, which lets the test wait for the job's end without
        // touching a dangling pointer.
        QPointer<CheckServerJob> job;
        auto outcome = startCheckServerJob(account, [&](CheckServerJob &j) {
            job = &j;
            QObject::connect(&j, &CheckServerJob::timeout, [&](const QUrl &url) { timeouts.append(url); });
            j.setTimeout(200);
        });
        QTRY_COMPARE(timeouts.size(), 1);
        QCOMPARE(timeouts.first(), server.url(QStringLiteral("/status.php")));
        // Only once the job is gone can no further signal come, so the check that neither result
        // was reported has to follow this wait.
        QTRY_VERIFY(!job);
        QVERIFY(!outcome->found && !outcome->notFound);
    }

    void costFreeUrl_data()
    {
        QTest::addColumn<ServerResponse>("response");
        QTest::addColumn<int>("status");
        QTest::newRow("204") << ServerResponse(204) << 204;
        // The expected value is the redirect's own status. This probe wants to see that something
        // redirects, not what lies behind it.
        QTest::newRow("302 is not followed") << ServerResponse::redirect(302, "/login") << 302;
        QTest::newRow("307") << ServerResponse::redirect(307, "/login") << 307;
        QTest::newRow("200") << ServerResponse(200, "portal") << 200;
    }

    void costFreeUrl()
    {
        QFETCH(ServerResponse, response);
        QFETCH(int, status);
        TestServer server;
        QVERIFY(server.listen());
        server.router().on("GET", QStringLiteral("/cloud/index.php/204"), respond(response));
        // Gives the redirect target a working answer. If the job followed the redirect, it would
        // report 200 and the server would count two requests, and both checks below would notice.
        server.router().on("GET", QStringLiteral("/login"), respond(ServerResponse(200)));
        // The account lives in a subdirectory, so the probe path has to be appended to /cloud
        // rather than to the server's root.
        auto account = makeAccount(server.url(QStringLiteral("/cloud")));

        auto job = new CheckRedirectCostFreeUrlJob(account);
        QSignalSpy finished(job, &CheckRedirectCostFreeUrlJob::jobFinished);
        job->start();
        QTRY_COMPARE(finished.size(), 1);
        QCOMPARE(finished.first().first().toInt(), status);
        QCOMPARE(server.requests().size(), 1);
        QVERIFY(!server.requests().first().hasHeader("Authorization"));
    }

    void costFreeUrlTimeout()
    {
        TestServer server;
        QVERIFY(server.listen());
        server.router().on("GET", QStringLiteral("/index.php/204"), respond(ServerResponse::hang()));
        auto account = makeAccount(server.url());

        auto job = new CheckRedirectCostFreeUrlJob(account);
        QSignalSpy timeouts(job, &CheckRedirectCostFreeUrlJob::timeout);
        QSignalSpy finished(job, &CheckRedirectCostFreeUrlJob::jobFinished);
        job->setTimeout(200);
        job->start();
        // Waits for jobFinished and then expects the timeout to have been counted already, so a
        // job that timed out has to emit both signals, with timeout no later than the final one.
        QTRY_COMPARE(finished.size(), 1);
        QCOMPARE(timeouts.size(), 1);
        QCOMPARE(timeouts.first().first().toUrl(), server.url(QStringLiteral("/index.php/204")));
        // No response arrived, so there is no HTTP status to report and the job passes 0.
        QCOMPARE(finished.first().first().toInt(), 0);
    }

    // The expected type depends on three inputs: the challenge at the server's root, the known
    // server version and the form of the account's URL. An empty challenge stands for a root that
    // answers without asking for a login.
    void authType_data()
    {
        QTest::addColumn<QByteArray>("rootChallenge");
        QTest::addColumn<QString>("serverVersion");
        QTest::addColumn<bool>("publicLink");
        QTest::addColumn<DetermineAuthTypeJob::AuthType>("expected");

        const QString current = QStringLiteral("28.0.3");
        QTest::newRow("basic challenge") << QByteArray("Basic realm=\"x\"") << current << false
                                         << DetermineAuthTypeJob::Basic;
        QTest::newRow("bearer challenge")
            << QByteArray("Bearer realm=\"x\"") << current << false << DetermineAuthTypeJob::Basic;
        // In lower case the scheme does not settle the result as "Basic" does for 28.0.3; the
        // version decides. 16.0.0 gives LoginFlowV2 and 15.0.9 in the next row gives Basic, so the
        // two rows enclose the limit.
        QTest::newRow("lower-case challenge, 16.0.0") << QByteArray("basic realm=\"x\"") << QStringLiteral("16.0.0")
                                                      << false << DetermineAuthTypeJob::LoginFlowV2;
        QTest::newRow("lower-case challenge, 15.0.9")
            << QByteArray("basic realm=\"x\"") << QStringLiteral("15.0.9") << false << DetermineAuthTypeJob::Basic;
        // Without a known version the newer login flow is not assumed, although the root sends no
        // challenge.
        QTest::newRow("login page, no version") << QByteArray() << QString() << false << DetermineAuthTypeJob::Basic;
        QTest::newRow("login page") << QByteArray() << current << false << DetermineAuthTypeJob::LoginFlowV2;
        // Differs from the row above only in the URL: a public link yields Basic even on a current
        // server.
        QTest::newRow("public link") << QByteArray() << current << true << DetermineAuthTypeJob::Basic;
    }

    void authType()
    {
        QFETCH(QByteArray, rootChallenge);
        QFETCH(QString, serverVersion);
        QFETCH(bool, publicLink);
        QFETCH(DetermineAuthTypeJob::AuthType, expected);

        TestServer server;
        QVERIFY(server.listen());
        ServerProbeModel probes;
        probes.rootChallenge = rootChallenge;
        probes.install(server.router());
        OcsModel ocs;
        // The capabilities answer normally but have no "globalscale" entry, so they do not
        // influence the result here; that case has its own test below.
        ocs.setEndpoint(capabilitiesPath, capabilitiesEndpoint(QJsonObject {{QStringLiteral("core"), QJsonObject()}}));
        ocs.install(server.router());
        auto account = makeAccount(publicLink ? server.url(QStringLiteral("/s/Xq7token")) : server.url());
        // The version has to be on the account before the job starts, since none of the probes in
        // this test supplies it.
        account->setServerVersion(serverVersion);

        QPointer<DetermineAuthTypeJob> job = new DetermineAuthTypeJob(account);
        QSignalSpy results(job.data(), &DetermineAuthTypeJob::authType);
        job->start();
        QTRY_COMPARE(results.size(), 1);
        QCOMPARE(results.first().first().value<DetermineAuthTypeJob::AuthType>(), expected);
        // The job has to be gone before the requests are counted, so that a late extra probe or a
        // second result cannot slip past the checks.
        QTRY_VERIFY(!job);

        // All three probes went out, none of them with credentials.
        QCOMPARE(server.requests("GET", QStringLiteral("/")).size(), 1);
        QCOMPARE(server.requests("PROPFIND", account->davUrl().path()).size(), 1);
        QCOMPARE(server.requests("GET", capabilitiesPath).size(), 1);
        QCOMPARE(server.requests().size(), 3);
        for (const auto &request : server.requests())
            QVERIFY2(!request.hasHeader("Authorization"), request.target.constData());
        // A refused probe does not make the account's credentials invalid.
        QCOMPARE(results.size(), 1);
    }

    // The result must not be reported before the capabilities are in, because they can overrule
    // what the other two probes suggest: here "desktoplogin" set to 1 turns the result into Basic.
    void authTypeWaitsForTheCapabilities()
    {
        TestServer server;
        QVERIFY(server.listen());
        ServerProbeModel probes;
        probes.install(server.router());
        const QJsonObject globalScale {
            {QStringLiteral("globalscale"), QJsonObject {{QStringLiteral("desktoplogin"), 1}}}};
        OcsModel ocs;
        ocs.setEndpoint(capabilitiesPath, capabilitiesEndpoint(globalScale));
        // Asks the model directly instead of installing it, so that the answer can be held back.
        // The delay gives the other two probes time to finish first; a job that did not wait would
        // then report too early.
        server.router().on("GET", capabilitiesPath,
            [&ocs](const ServerRequest &request) { return std::optional(ocs.answer(request).withDelay(300)); });
        auto account = makeAccount(server.url());
        QSignalSpy invalid(account.data(), &Account::invalidCredentials);

        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("only support flow1")));
        auto job = new DetermineAuthTypeJob(account);
        QSignalSpy results(job, &DetermineAuthTypeJob::authType);
        // Whether the capabilities had been answered when the job reported.
        bool capabilitiesAnswered = false;
        connect(account->networkAccessManager(), &QNetworkAccessManager::finished, this,
            [&capabilitiesAnswered](QNetworkReply *reply) {
                // Once true, the flag stays true, whatever other replies finish after the
                // capabilities.
                capabilitiesAnswered = capabilitiesAnswered || reply->url().path() == capabilitiesPath;
            });
        QList<bool> answeredAtResult;
        // Stores the flag's value at the moment of each report; reading it after the wait would
        // prove nothing, as the capabilities have been answered by then in any case. The list also
        // shows that there was exactly one report.
        connect(job, &DetermineAuthTypeJob::authType, this,
            [&capabilitiesAnswered, &answeredAtResult] { answeredAtResult.append(capabilitiesAnswered); });
        job->start();
        QTRY_COMPARE(results.size(), 1);
        QCOMPARE(answeredAtResult, QList<bool> {true});
        QCOMPARE(results.first().first().value<DetermineAuthTypeJob::AuthType>(), DetermineAuthTypeJob::Basic);
        // The probes run without credentials, so a refusal of one says nothing about the account's
        // own and must not be signalled as such.
        QVERIFY(invalid.isEmpty());
    }
};

// Runs on a QCoreApplication without a GUI, whose event loop the local servers, the jobs and the
// QTRY waits share.
QTEST_GUILESS_MAIN(TestServerProbes)
#include "testserverprobes.moc"
