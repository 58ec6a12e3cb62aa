// One validation of an account against the test server per verdict: the requests in order, the
// status and the error texts; the authentication check alone; and where a redirected status document
// may move the account.
#include "accountstatetesthelpers.h"
#include "configfolders.h"
#include "daverror.h"
#include "guitestmain.h"
#include "inmemorykeychain.h"
#include "modelserver.h"
#include "networkjobtesthelpers.h"
#include "timingstesthelpers.h"

#include <QSignalSpy>
#include <QTest>

using namespace Qiv;
using namespace Qiv::Testing;
using namespace TestHelpers;
using namespace std::chrono_literals;

namespace {

using Status = ConnectionValidator::Status;
using StatePtr = QExplicitlySharedDataPointer<RecordingAccountState>;

/// What a test does to the server before the validation.
using ServerScript = std::function<void(ModelServer &)>;

// These strings are the expected request lines, a method and a path. Constants in one source file
// are initialised from top to bottom, so davRoot has to stay above propfind, which is built from
// it.
const QString davRoot = QStringLiteral("/remote.php/dav/files/alice/");
const QString probe = QStringLiteral("GET /index.php/204");
const QString status = QStringLiteral("GET /status.php");
const QString propfind = QStringLiteral("PROPFIND ") + davRoot;
const QString capabilities = QStringLiteral("GET /ocs/v1.php/cloud/capabilities");
const QString terms = QStringLiteral("GET /ocs/v2.php/apps/terms_of_service/terms");
// The last request of a complete validation.
const QString user = QStringLiteral("GET /ocs/v1.php/cloud/user");

/// Requests that run beside the validation's chain: the direct editors and the avatar.
const QStringList sideRequests
    = {QStringLiteral("/ocs/v2.php/apps/files/api/v1/directEditing"), QStringLiteral("/remote.php/dav/avatars/")};

// The default argument is evaluated on each call, so states made without explicit credentials do
// not share one object.
StatePtr makeState(const QUrl &url, AbstractCredentials *credentials = new TestCredentials)
{
    return makeRecordingState(url, credentials);
}

} // namespace

// Lets a test table carry a function as a column, which QFETCH then takes out by its type.
Q_DECLARE_METATYPE(ServerScript)

class TestConnectionValidator : public QObject
{
    Q_OBJECT

private:
    // The folders and the keychain are set up once and shared by the tests, so accounts use
    // neither the user's configuration nor the system's keychain.
    std::unique_ptr<TemporaryConfigFolders> _folders;
    std::unique_ptr<InMemoryKeychain> _keychain;
    /// Accounts check their connection only when a test asks them to.
    std::unique_ptr<Timings::Override> _rareChecks;
    /// The time-out of the validation's requests while a test runs.
    std::optional<Timings::Override> _requestTimeout;

private Q_SLOTS:
    void initTestCase()
    {
        _folders = std::make_unique<TemporaryConfigFolders>();
        // A failure in initTestCase() skips all the tests, so none of them runs without its
        // temporary folders.
        QVERIFY(_folders->isValid());
        _keychain = std::make_unique<InMemoryKeychain>();
        // One hour is far longer than the tests take, so no periodic check adds requests to the
        // lists they compare.
        _rareChecks = std::make_unique<Timings::Override>(withInterval(&Timings::connectionCheckInterval, 1h));
    }

    // Long enough for a loaded machine; the rows that wait for a time-out shorten it.
    void init() { _requestTimeout.emplace(withInterval(&Timings::connectionValidationTimeout, 30s)); }

    // Runs after each row, also a failed one, so a time-out shortened by a script does not reach
    // the next test.
    void cleanup() { _requestTimeout.reset(); }

    void verdicts_data()
    {
        QTest::addColumn<ServerScript>("script");
        // The status travels as an int and is converted on both sides of the comparison, so a
        // mismatch prints the two numbers.
        QTest::addColumn<int>("expected");
        QTest::addColumn<QStringList>("requests");
        QTest::addColumn<QStringList>("errors");

        const ServerScript nothing = [](ModelServer &) {};
        // The full chain in its order. Rows that stop early list the beginning of it, which shows
        // at which step the verdict was reached.
        const QStringList all = {probe, status, propfind, capabilities, terms, user};

        QTest::newRow("connected") << nothing << int(ConnectionValidator::Connected) << all << QStringList();
        // The code is captured by value because the script runs later, in verdicts(), when this
        // loop is long over.
        for (const int code : {301, 302, 307}) {
            QTest::addRow("probe redirected %d", code) << ServerScript([code](ModelServer &server) {
                server.model.addFault("GET", QStringLiteral("/index.php/204"), Fault::redirect(code, "/login"));
            }) << int(ConnectionValidator::StatusRedirect)
                                                       << QStringList {probe} << QStringList();
        }
        // Unlike the three codes above, 308 does not end the validation. It points back at the
        // probe's own path, and the probe is still expected only once, so the redirect is not
        // followed either.
        QTest::newRow("probe 308 is no redirect") << ServerScript([](ModelServer &server) {
            server.model.addFault("GET", QStringLiteral("/index.php/204"), Fault::redirect(308, "/index.php/204"));
        }) << int(ConnectionValidator::Connected) << all
                                                  << QStringList();
        QTest::newRow("maintenance") << ServerScript([](ModelServer &server) {
            server.model.probes().status.insert(QStringLiteral("maintenance"), true);
        }) << int(ConnectionValidator::MaintenanceMode)
                                     << QStringList {probe, status} << QStringList();
        // The same verdict for the text "true" as for the boolean, so the value's JSON type must
        // not matter.
        QTest::newRow("maintenance as text") << ServerScript([](ModelServer &server) {
            server.model.probes().status.insert(QStringLiteral("maintenance"), QStringLiteral("true"));
        }) << int(ConnectionValidator::MaintenanceMode)
                                             << QStringList {probe, status} << QStringList();
        // Without a status document nothing is known about the server, so the chain ends before
        // any request that needs the credentials.
        QTest::newRow("no status") << ServerScript([](ModelServer &server) {
            server.model.addFault("GET", QStringLiteral("/status.php"), Fault::status(500));
        }) << int(ConnectionValidator::StatusNotFound)
                                   << QStringList {probe, status}
                                   << QStringList {QStringLiteral(
                                          "Something went wrong on the server. Please try syncing again later, or "
                                          "contact your server administrator if the issue persists.")};
        // The script runs before the validation starts, so it can replace the 30 s from init()
        // with 300 ms. It captures `this` to reach that member, and the hanging request then costs
        // the row only a moment.
        QTest::newRow("status hangs") << ServerScript([this](ModelServer &server) {
            _requestTimeout.emplace(withInterval(&Timings::connectionValidationTimeout, 300ms));
            server.model.addFault("GET", QStringLiteral("/status.php"), Fault::hang());
        }) << int(ConnectionValidator::Timeout)
                                      << QStringList {probe, status} << QStringList {QStringLiteral("Timeout")};
        QTest::newRow("wrong password") << ServerScript(
            [](ModelServer &server) { server.model.setPassword(QStringLiteral("other")); })
                                        // The access manager tries the refused credentials once more before giving up.
                                        << int(ConnectionValidator::CredentialsWrong)
                                        << QStringList {probe, status, propfind, propfind}
                                        << QStringList {QStringLiteral("The provided credentials are not correct")};
        // A 503 on the listing has its own verdict and no error text, in contrast to the 403 rows
        // below.
        QTest::newRow("unavailable") << ServerScript([](ModelServer &server) {
            server.model.addFault("PROPFIND", davRoot, Fault::status(503));
        }) << int(ConnectionValidator::ServiceUnavailable)
                                     << QStringList {probe, status, propfind} << QStringList();
        // Here the listing itself is refused, so the verdict comes after three requests and
        // carries a text. The row "terms not signed" reaches the same status two requests later.
        QTest::newRow("terms refused on the listing") << ServerScript([](ModelServer &server) {
            server.model.addFault("PROPFIND", davRoot, Fault::termsNotSigned());
        }) << int(ConnectionValidator::NeedToSignTermsOfService)
                                                      << QStringList {probe, status, propfind}
                                                      << QStringList {QStringLiteral("Terms of service not signed!")};
        // The same HTTP code without the terms' reason ends as Timeout, and the text is the
        // message from the server's reply.
        QTest::newRow("other 403") << ServerScript(
            [](ModelServer &server) { server.model.addFault("PROPFIND", davRoot, Fault::status(403)); })
                                   << int(ConnectionValidator::Timeout) << QStringList {probe, status, propfind}
                                   << QStringList {QStringLiteral("Scripted failure")};
        // The listing works and only the terms request tells that they are unsigned. The user is
        // then no longer asked for, and the error list stays empty.
        QTest::newRow("terms not signed")
            << ServerScript([](ModelServer &server) { server.model.setTermsOfServiceSigned(false); })
            << int(ConnectionValidator::NeedToSignTermsOfService)
            << QStringList {probe, status, propfind, capabilities, terms} << QStringList();
        // Failing capabilities do not stop the chain: the terms and the user are still requested,
        // and the account counts as connected.
        QTest::newRow("capabilities fail") << ServerScript([](ModelServer &server) {
            server.model.addFault("GET", QStringLiteral("/ocs/v1.php/cloud/capabilities"), Fault::status(500));
        }) << int(ConnectionValidator::Connected)
                                           << all << QStringList();
        // The user request is the last step, and its failure does not change the verdict or add an
        // error.
        QTest::newRow("user fails") << ServerScript([](ModelServer &server) {
            server.model.addFault("GET", QStringLiteral("/ocs/v1.php/cloud/user"), Fault::status(500));
        }) << int(ConnectionValidator::Connected)
                                    << all << QStringList();
    }

    void verdicts()
    {
        QFETCH(ServerScript, script);
        QFETCH(int, expected);
        QFETCH(QStringList, requests);
        QFETCH(QStringList, errors);

        ModelServer server;
        QVERIFY(server.listening);
        // The faults have to be in place before the validation sends its first request.
        script(server);
        const auto state = makeState(server.url());
        // Watches for requests to store the account: none of these verdicts may change what is
        // saved.
        QSignalSpy saved(state->account().data(), &Account::wantsAccountSaved);

        const auto outcome = startValidation(state.data());
        QTRY_VERIFY(outcome->reported);
        QCOMPARE(int(outcome->status), expected);
        QCOMPARE(outcome->errors, errors);
        // Joined to one string so that a mismatch shows both sequences and not just the first
        // differing entry. The side requests are left out because they run beside the chain and
        // their place in it is not fixed.
        QCOMPARE(requestLines(server.server.requests(), sideRequests).join(u','), requests.join(u','));
        // Also true for the redirected probes: a redirect of the probe does not move the account.
        QCOMPARE(state->account()->url(), server.url());
        QCOMPARE(saved.count(), 0);
        // One verdict: nothing follows.
        QTest::qWait(50);
        // After the short wait a second report would have been counted.
        QCOMPARE(outcome->reports, 1);
    }

    void connectedTakesTheServersValues()
    {
        ModelServer server;
        // A value set just for this test, so finding it in the account proves that it was read
        // from the server.
        server.model.setServerVersion(QStringLiteral("29.0.1.3"));
        const auto state = makeState(server.url());
        const auto outcome = startValidation(state.data());
        QTRY_VERIFY(outcome->reported);
        QCOMPARE(outcome->status, ConnectionValidator::Connected);
        const AccountPtr account = state->account();
        QCOMPARE(account->serverVersion(), QStringLiteral("29.0.1.3"));
        QVERIFY(account->capabilities().chunkingNg());
        // The display name with a capital letter differs from the login "alice" in the paths, so
        // the two cannot be mixed up.
        QCOMPARE(account->davDisplayName(), QStringLiteral("Alice"));
        // The direct editors of the capabilities are asked for.
        QTRY_COMPARE(
            server.server.requests("GET", QStringLiteral("/ocs/v2.php/apps/files/api/v1/directEditing")).size(), 1);
    }

    void noAccount()
    {
        // Shared with the lambda below, so the result can still be written as long as the
        // connection exists. The connection is made by hand because startValidation() is given a
        // state, and here there is none.
        const auto outcome = std::make_shared<ValidationOutcome>();
        const auto validator = new ConnectionValidator(AccountStatePtr(), {});
        connect(validator, &ConnectionValidator::connectionResult,
            [outcome](ConnectionValidator::Status status, const QStringList &errors) {
                outcome->reported = true;
                outcome->status = status;
                outcome->errors = errors;
            });
        validator->checkServerAndAuth();
        // Checked without waiting: with no account the verdict comes during checkServerAndAuth()
        // itself, as nothing has to be sent.
        QVERIFY(outcome->reported);
        QCOMPARE(outcome->status, ConnectionValidator::NotConfigured);
        QCOMPARE(outcome->errors, QStringList {QStringLiteral("No Palvor Merrix account configured")});
    }

    void credentialsNotReady()
    {
        ModelServer server;
        const auto state = makeState(server.url(), new TestCredentials);
        // The false asks for the authentication check alone, which is where the credentials'
        // readiness matters. This first run shows that it succeeds with ready credentials.
        const auto outcome = startValidation(state.data(), false);
        QTRY_VERIFY(outcome->reported);
        QCOMPARE(outcome->status, ConnectionValidator::Connected);

        // Credentials that are not ready send nothing.
        class NotReady : public TestCredentials
        {
        public:
            // Everything else stays as in TestCredentials, so readiness is the one difference
            // between the two runs.
            bool ready() const override { return false; }
        };
        // Forgets the first run's requests, so that the empty list at the end speaks for the
        // second run alone.
        server.server.clearRequests();
        const auto notReady = makeState(server.url(), new NotReady);
        const auto second = startValidation(notReady.data(), false);
        QTRY_VERIFY(second->reported);
        QCOMPARE(second->status, ConnectionValidator::CredentialsNotReady);
        QVERIFY(server.server.requests().isEmpty());
    }

    void authenticationCheckAlone()
    {
        ModelServer server;
        const auto state = makeState(server.url());
        const auto outcome = startValidation(state.data(), false);
        QTRY_VERIFY(outcome->reported);
        QCOMPARE(outcome->status, ConnectionValidator::Connected);
        // Only the listing is requested: no probe and no status document before it, and no
        // capabilities, terms or user after it. The list is compared without leaving out side
        // requests.
        QCOMPARE(requestLines(server.server.requests()), QStringList {propfind});
    }

    void untrustedCertificate()
    {
        ModelServer server(TestServer::Scheme::Https);
        QVERIFY(server.listening);
        // No SSL error handler is set on this account, unlike in redirectedStatus(), so nothing
        // accepts the test server's certificate.
        const auto state = makeState(server.url());
        const auto outcome = startValidation(state.data());
        QTRY_VERIFY(outcome->reported);
        QCOMPARE(outcome->status, ConnectionValidator::SslError);
        // The connection fails during the TLS handshake, before any HTTP request could reach the
        // server.
        QVERIFY(server.server.requests().isEmpty());
    }

    void redirectedStatus_data()
    {
        QTest::addColumn<bool>("https");
        QTest::addColumn<QString>("target");
        QTest::addColumn<bool>("adopted");

        // {self}: this server's root, {foreign}: another server's root (another port), {plain}: this
        // server's root over http.
        QTest::newRow("path on the same server") << false << QStringLiteral("{self}cloud/status.php") << true;
        // Another port is enough to make it another server, even with the same host.
        QTest::newRow("another server") << false << QStringLiteral("{foreign}status.php") << false;
        QTest::newRow("another https server") << true << QStringLiteral("{foreign}status.php") << false;
        // Host and port stay the same, so it is the change of scheme that has to prevent the move.
        QTest::newRow("from https to http") << true << QStringLiteral("{plain}status.php") << false;
    }

    void redirectedStatus()
    {
        QFETCH(bool, https);
        QFETCH(QString, target);
        QFETCH(bool, adopted);

        const auto scheme = https ? TestServer::Scheme::Https : TestServer::Scheme::Http;
        auto options = ServerModel::defaultOptions();
        // The model answers below /cloud/, so an account that is moved there finds a working
        // server and can complete the validation.
        options.serverPath = QStringLiteral("/cloud/");
        ModelServer server(scheme, options);
        // Really listens, so a request sent to it would be recorded. Its empty list at the end
        // therefore shows that the redirect was not followed.
        ModelServer foreign(scheme);
        QVERIFY(server.listening && foreign.listening);
        QUrl plain = server.url();
        plain.setScheme(QStringLiteral("http"));
        // Each target holds one of the placeholders, and the other replacements do nothing.
        // "{self}cloud/status.php" becomes this server's root followed by "cloud/status.php".
        const QString location = QString(target)
                                     .replace(QStringLiteral("{self}"), server.url().toString())
                                     .replace(QStringLiteral("{foreign}"), foreign.url().toString())
                                     .replace(QStringLiteral("{plain}"), plain.toString());
        // Only the status document at the root is redirected. The one below /cloud/ is left to the
        // model, so the redirect does not loop.
        server.server.router().on(
            "GET", QStringLiteral("/status.php"), respond(ServerResponse::redirect(301, location.toUtf8())));

        const auto state = makeState(server.url());
        if (https)
            state->account()->setSslErrorHandler(new TestSslErrorHandler([](const auto &, auto *) { return true; }));
        // Created before the validation starts, as the account can ask to be saved while it is
        // running.
        QSignalSpy saved(state->account().data(), &Account::wantsAccountSaved);
        const auto outcome = startValidation(state.data());
        QTRY_VERIFY(outcome->reported);

        if (adopted) {
            QCOMPARE(outcome->status, ConnectionValidator::Connected);
            // The new address is the redirect's target without "/status.php":
            // ".../cloud/status.php" gives ".../cloud".
            QCOMPARE(state->account()->url(), server.url(QStringLiteral("/cloud")));
            // Saved exactly once, so the moved address is kept and the later steps of the chain do
            // not ask for it again.
            QCOMPARE(saved.count(), 1);
        } else {
            QCOMPARE(outcome->status, ConnectionValidator::StatusNotFound);
            QCOMPARE(outcome->errors.size(), 1);
            // The error names the refused target, so the user can see where the server wanted to
            // send the account. QUrl gives the address the same form as in the message.
            QVERIFY2(outcome->errors.first().contains(QUrl(location).toString()), qPrintable(outcome->errors.first()));
            QCOMPARE(state->account()->url(), server.url());
            QCOMPARE(saved.count(), 0);
            QVERIFY(foreign.server.requests().isEmpty());
            // The chain stops at the status document, so the credentials are not used after a
            // refused redirect.
            QCOMPARE(requestLines(server.server.requests()), (QStringList {probe, status}));
        }
    }
};

MERRIXDESK_GUI_TEST_MAIN(TestConnectionValidator)
#include "testconnectionvalidator.moc"
