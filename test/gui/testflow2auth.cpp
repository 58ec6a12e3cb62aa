// The browser login on the wire against the test server: the start and poll requests, the countdown,
// the error table, and which server address a successful login may name.
#include "common/timings.h"
#include "common/utility.h"
#include "config/configfile.h"
#include "configfolders.h"
#include "creds/flow2auth.h"
#include "creds/flow2authwidget.h"
#include "creds/webflowcredentials.h"
#include "guitestmain.h"
#include "inmemorykeychain.h"
#include "logintesthelpers.h"
#include "modelserver.h"
#include "networkjobtesthelpers.h"
#include "platformfakes.h"
#include "style/yubsnackbar.h"
#include "testcertificate.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QLabel>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QUrlQuery>

using namespace Qiv;
using namespace Qiv::Testing;
using namespace std::chrono_literals;

namespace {

using Breakage = LoginFlowModel::Breakage;

// The four texts here are compared in full with the message argument of the result signal, so a
// change of wording in the login code has to be repeated here.
const QString maintenanceText = QStringLiteral(
    "The server is temporarily unavailable because it is in maintenance mode. Please try again once maintenance has "
    "finished.");
const QString unexpectedText = QStringLiteral(
    "An unexpected error occurred when trying to access the server. Please try to access it again later or contact "
    "your server administrator if the issue continues.");
const QString parseText = QStringLiteral(
    "We couldn't parse the server response. Please try connecting again later or contact your server administrator "
    "if the issue continues.");
// Expected in two places: when the poll reply names an http server, and when the start reply names
// an http poll endpoint.
const QString httpsText = QStringLiteral(
    "The returned server URL does not start with HTTPS despite the login URL started with HTTPS. Login will not be "
    "possible because this might be a security issue. Please contact your administrator.");

// An https server presents the loopback test certificate, so the account is told to trust it
// before the first request goes out. Over http the account is used as it was made.
AccountPtr makeLoginAccount(const ModelServer &server)
{
    const AccountPtr account = TestHelpers::makeAccount(server.url(), new WebFlowCredentials);
    if (server.server.scheme() == TestServer::Scheme::Https)
        TestHelpers::trustCertificate(account, TestCertificate::loopback().certificate);
    return account;
}

/// One login with its recorded signals.
struct Login
{
    // The members are initialised in the order of their declaration, so the flow exists before the
    // two spies connect to it, and the spies listen before start() can emit anything. The policy
    // is set here too, ahead of the first request.
    explicit Login(const AccountPtr &account, Flow2Auth::OtherOrigin policy = Flow2Auth::OtherOrigin::Refuse)
        : _account(account)
        , flow(account.data())
        , results(&flow, &Flow2Auth::result)
        , statuses(&flow, &Flow2Auth::statusChanged)
    {
        flow.setOtherOriginPolicy(policy);
    }

    /// Starts and waits until the server's answer was handled.
    bool start(ModelServer &server)
    {
        return send(server, server.model.loginFlow().startPath(), [this] { flow.start(); });
    }

    /// Polls at once and waits until the server's answer was handled.
    bool poll(ModelServer &server)
    {
        return send(server, server.model.loginFlow().pollPath(), [this] { flow.slotPollNow(); });
    }

    // Counts the POSTs already recorded for the path, runs the action and waits for the count to
    // grow. Comparing with the earlier count, and not with zero, is what makes a second poll work:
    // it begins with one recorded request and waits for two. Returns false if no new request
    // arrives within the default wait of qWaitFor.
    bool send(ModelServer &server, const QString &path, const std::function<void()> &action)
    {
        const auto count = [&] { return server.server.requests(QByteArrayLiteral("POST"), path).size(); };
        const auto before = count();
        action();
        // The request must be seen first; if it never comes, the wait for its reply is skipped.
        const bool answered
            = QTest::qWaitFor([&] { return count() > before; }) && TestHelpers::waitForRepliesHandled(_account);
        // Delivers what is still queued after the reply, so that callers find the spies up to
        // date.
        QCoreApplication::processEvents();
        return answered;
    }

    AccountPtr account() const { return _account; }

    // Gives 0 as long as no status was announced, because last() must not be called on an empty
    // list. That lets QTRY_COMPARE call it again and again while it waits for the first status.
    [[nodiscard]] int lastStatus() const
    {
        return statuses.isEmpty() ? 0 : statuses.last().first().value<Flow2Auth::PollStatus>();
    }

    // Declared ahead of the flow, which only gets a raw pointer to the account. Members are
    // destroyed in reverse order, so the spies and the flow go before this reference is dropped.
    AccountPtr _account;
    Flow2Auth flow;
    QSignalSpy results;
    QSignalSpy statuses;
};

} // namespace

// Apart from the widget test, each test runs its own ModelServer and Login and looks at both ends:
// the requests the server recorded and the signals the flow emitted. The server and the URL opener
// are declared before the login, so they outlive it.
class TestFlow2Auth : public QObject
{
    Q_OBJECT

private:
    // Made once in initTestCase() and shared by all tests, so settings written by one test are
    // still there for the next unless init() resets them.
    std::unique_ptr<LoginTestEnvironment> _environment;

    // The caller owns the returned object and puts it into a unique_ptr. Without a second argument
    // the login refuses a foreign origin, as a re-login does.
    static Login *makeLogin(const AccountPtr &account, Flow2Auth::OtherOrigin policy = Flow2Auth::OtherOrigin::Refuse)
    {
        return new Login(account, policy);
    }

private Q_SLOTS:
    void initTestCase()
    {
        _environment = std::make_unique<LoginTestEnvironment>();
        // A failure here makes Qt Test skip all the tests of the class, so none runs without its
        // environment.
        QVERIFY(_environment->isValid());
        // The spies keep signal arguments as QVariant, so both enum types are registered before
        // the first spy is made.
        qRegisterMetaType<Flow2Auth::Result>();
        qRegisterMetaType<Flow2Auth::PollStatus>();
    }

    // Runs before each test and each data row. pollInterval() stores other values, and the 30 that
    // loginOnTheWire() expects must not depend on the order of the tests.
    void init() { ConfigFile().setRemotePollInterval(30s); }

    // The start request, the browser, the countdown, a poll before and after the grant.
    void loginOnTheWire()
    {
        ModelServer server;
        QVERIFY(server.listening);
        GuiTest::RecordingUrlOpener browser;
        const AccountPtr account = makeLoginAccount(server);
        std::unique_ptr<Login> login(makeLogin(account));

        QVERIFY(login->start(server));
        const auto starts = server.server.requests(QByteArrayLiteral("POST"), server.model.loginFlow().startPath());
        QCOMPARE(starts.size(), 1);
        // A POST without a body still has to state its length.
        QCOMPARE(starts.first().header("Content-Length"), QByteArray("0"));
        QCOMPARE(starts.first().header("User-Agent"), Utility::userAgentString());
        QVERIFY(starts.first().body.isEmpty());
        // The login has no password yet, so the request must not carry any credentials.
        QVERIFY(starts.first().header("Authorization").isEmpty());

        // The browser shows the login link of the reply; the countdown starts from the interval.
        QCOMPARE(browser.opened.size(), 1);
        QCOMPARE(browser.opened.first(), login->flow.authorisationLink());
        // The link ends with the token the server handed out, which shows that it was taken from
        // the reply. The same token is expected in the body of the poll below.
        QVERIFY(browser.opened.first().path().endsWith(server.model.loginFlow().token()));
        QCOMPARE(login->statuses.first().first().value<Flow2Auth::PollStatus>(), Flow2Auth::FetchingToken);
        // Each recorded status holds the status itself and the seconds left, here 30 for the
        // stored interval of 30 s.
        QCOMPARE(login->statuses.last().first().value<Flow2Auth::PollStatus>(), Flow2Auth::CountingDown);
        QCOMPARE(login->statuses.last().at(1).toInt(), 30);

        // Ticks count down without asking the server; the last one polls.
        login->flow.slotPollTimerTimeout();
        // The timer's slot is called by hand, so a tick from 30 to 29 needs no real second.
        QCOMPARE(login->statuses.last().at(1).toInt(), 29);
        QCOMPARE(server.server.requests(QByteArrayLiteral("POST"), server.model.loginFlow().pollPath()).size(), 0);

        // Not granted yet: 404, no result, polling goes on.
        QVERIFY(login->poll(server));
        // poll() does not wait for the countdown: it asks at once, with 29 seconds still to go.
        const auto polls = server.server.requests(QByteArrayLiteral("POST"), server.model.loginFlow().pollPath());
        QCOMPARE(polls.size(), 1);
        QCOMPARE(polls.first().header("Content-Type"), QByteArray("application/x-www-form-urlencoded"));
        QCOMPARE(polls.first().body, QByteArray("token=") + server.model.loginFlow().token().toLatin1());
        QCOMPARE(polls.first().responseStatus, 404);
        // A 404 means "not yet" to the flow and is not reported as an error.
        QVERIFY(login->results.isEmpty());

        server.model.loginFlow().grant();
        QVERIFY(login->poll(server));
        QTRY_COMPARE(login->results.size(), 1);
        const auto result = login->results.first();
        QCOMPARE(result.at(0).value<Flow2Auth::Result>(), Flow2Auth::LoggedIn);
        // The result signal carries the outcome, the error text, the user and the app password, in
        // this order.
        QCOMPARE(result.at(1).toString(), QString());
        QCOMPARE(result.at(2).toString(), QStringLiteral("alice"));
        QCOMPARE(result.at(3).toString(), server.model.loginFlow().appPassword());
        // The account starts with the slash at the end of server.url(), as the refused rows of
        // adoptedServer() show. After the login it has the address without that slash, so the
        // reply's own spelling was adopted.
        QCOMPARE(account->url().toString(), server.url().toString().chopped(1)); // as the server names itself
        QVERIFY(login->flow.authorisationLink().isEmpty());

        // Done: further ticks and polls send nothing.
        login->flow.slotPollNow();
        login->flow.slotPollTimerTimeout();
        // The two are the poll answered with 404 and the one after the grant.
        QCOMPARE(server.server.requests(QByteArrayLiteral("POST"), server.model.loginFlow().pollPath()).size(), 2);
    }

    // The countdown is in whole seconds, rounded down: 7500 ms gives 7. A value below the minimum
    // is not raised to the minimum; 4000 ms gives 30, the same as the default row.
    void pollInterval_data()
    {
        QTest::addColumn<int>("storedMsec");
        QTest::addColumn<int>("countdown");
        QTest::newRow("default") << 30000 << 30;
        QTest::newRow("not whole seconds") << 7500 << 7;
        QTest::newRow("below the minimum") << 4000 << 30;
    }

    void pollInterval()
    {
        QFETCH(int, storedMsec);
        QFETCH(int, countdown);
        // Replaces the 30 s that init() has just stored, and does so before the login is made and
        // started.
        ConfigFile().setRemotePollInterval(std::chrono::milliseconds(storedMsec));
        ModelServer server;
        QVERIFY(server.listening);
        GuiTest::RecordingUrlOpener browser;
        std::unique_ptr<Login> login(makeLogin(makeLoginAccount(server)));
        QVERIFY(login->start(server));
        QCOMPARE(login->statuses.last().at(1).toInt(), countdown);
    }

    // There is no start() here: copying on a fresh login fetches the link by itself. The browser
    // must stay closed, since the user asked for the link only.
    void copyLink()
    {
        ModelServer server;
        QVERIFY(server.listening);
        GuiTest::RecordingUrlOpener browser;
        std::unique_ptr<Login> login(makeLogin(makeLoginAccount(server)));
        login->flow.copyLinkToClipboard();
        QTRY_COMPARE(login->lastStatus(), int(Flow2Auth::LinkCopied));
        QVERIFY(browser.opened.isEmpty());
        // The clipboard gets the encoded form of the link, so percent escapes survive pasting into
        // a browser.
        QCOMPARE(QGuiApplication::clipboard()->text(), QString::fromUtf8(login->flow.authorisationLink().toEncoded()));
    }

    // A desktop that cannot open the link: NotSupported, and the countdown still runs for a copied link.
    void browserRefused()
    {
        ModelServer server;
        QVERIFY(server.listening);
        GuiTest::RecordingUrlOpener browser;
        // The opener now reports that it could not open the link.
        browser.accept = false;
        std::unique_ptr<Login> login(makeLogin(makeLoginAccount(server)));
        QVERIFY(login->start(server));
        QTRY_COMPARE(login->results.size(), 1);
        // This result does not end the login. The poll after the grant adds a second one, so a
        // receiver has to be ready for more than one result per login.
        QCOMPARE(login->results.first().first().value<Flow2Auth::Result>(), Flow2Auth::NotSupported);
        server.model.loginFlow().grant();
        QVERIFY(login->poll(server));
        QTRY_COMPARE(login->results.size(), 2);
        QCOMPARE(login->results.last().first().value<Flow2Auth::Result>(), Flow2Auth::LoggedIn);
    }

    // An empty error text means that no result signal is expected at all, as in the rows with
    // missing members.
    void errors_data()
    {
        QTest::addColumn<bool>("atStart");
        QTest::addColumn<Breakage>("breakage");
        QTest::addColumn<QString>("error");

        QTest::newRow("start: maintenance") << true << Breakage::Maintenance << maintenanceText;
        QTest::newRow("start: error member") << true << Breakage::ErrorMember << unexpectedText;
        QTest::newRow("start: invalid JSON") << true << Breakage::InvalidJson << parseText;
        QTest::newRow("start: missing members") << true << Breakage::MissingMembers << QString();
        QTest::newRow("poll: maintenance") << false << Breakage::Maintenance << maintenanceText;
        QTest::newRow("poll: error member") << false << Breakage::ErrorMember << unexpectedText;
        QTest::newRow("poll: invalid JSON") << false << Breakage::InvalidJson << parseText;
        QTest::newRow("poll: missing members") << false << Breakage::MissingMembers << QString();
    }

    // Each failure's text; a failed start ends the login, a failed poll keeps polling.
    void errors()
    {
        QFETCH(bool, atStart);
        QFETCH(Breakage, breakage);
        QFETCH(QString, error);

        ModelServer server;
        QVERIFY(server.listening);
        GuiTest::RecordingUrlOpener browser;
        std::unique_ptr<Login> login(makeLogin(makeLoginAccount(server)));
        // Only one side is broken. In the poll rows the start must succeed, or there would be
        // nothing to poll.
        if (atStart)
            server.model.loginFlow().startBreakage = breakage;
        else
            server.model.loginFlow().pollBreakage = breakage;

        QVERIFY(login->start(server));
        if (!atStart)
            QVERIFY(login->poll(server));
        QVERIFY(TestHelpers::waitForRepliesHandled(login->account()));
        QCoreApplication::processEvents();

        // A reply with missing members passes without any result, neither an error nor a login.
        if (error.isEmpty()) {
            QVERIFY(login->results.isEmpty());
        } else {
            QCOMPARE(login->results.size(), 1);
            QCOMPARE(login->results.first().at(0).value<Flow2Auth::Result>(), Flow2Auth::Error);
            QCOMPARE(login->results.first().at(1).toString(), error);
            QVERIFY(login->results.first().at(3).toString().isEmpty());
        }

        // After a failed start nothing is polled; after a failed poll the next one goes out.
        server.model.loginFlow().pollBreakage = Breakage::None;
        // The server is whole again and has granted the login, so any poll that is sent now
        // succeeds. Whether one is sent depends only on what the earlier failure did to the flow.
        server.model.loginFlow().grant();
        const auto pollsBefore
            = server.server.requests(QByteArrayLiteral("POST"), server.model.loginFlow().pollPath()).size();
        // Called directly and not through poll(), which would wait for a request that must not
        // come after a failed start.
        login->flow.slotPollNow();
        QVERIFY(TestHelpers::waitForRepliesHandled(login->account()));
        QTest::qWait(0);
        const auto polls
            = server.server.requests(QByteArrayLiteral("POST"), server.model.loginFlow().pollPath()).size();
        QCOMPARE(polls - pollsBefore, atStart ? 0 : 1);
        // The last result is the one to look at: in rows with an error text the first entry is
        // still that error.
        if (!atStart)
            QTRY_COMPARE(login->results.last().first().value<Flow2Auth::Result>(), Flow2Auth::LoggedIn);
    }

    // "named" is the address the server gives in its reply, "adopt" the policy of the login, and
    // "outcome" the address the account has afterwards, with an empty one for a refusal. The last
    // two rows show that going from https to http is refused under either policy, while a foreign
    // origin depends on the policy.
    void adoptedServer_data()
    {
        QTest::addColumn<bool>("https");
        QTest::addColumn<QString>("named");
        QTest::addColumn<bool>("adopt");
        QTest::addColumn<QString>("outcome");

        // {self}: this server's root; {other}: another port; {plain}: this server over http.
        QTest::newRow("same origin") << false << QStringLiteral("{self}") << false << QStringLiteral("{self}");
        QTest::newRow("same origin, a path")
            << false << QStringLiteral("{self}cloud") << false << QStringLiteral("{self}cloud");
        QTest::newRow("other origin in a re-login") << false << QStringLiteral("{other}") << false << QString();
        QTest::newRow("other origin in the wizard")
            << false << QStringLiteral("{other}") << true << QStringLiteral("{other}");
        QTest::newRow("http from https, wizard") << true << QStringLiteral("{plain}") << true << QString();
        QTest::newRow("http from https, re-login") << true << QStringLiteral("{plain}") << false << QString();
    }

    // What a success reply's "server" may do to the account's address.
    void adoptedServer()
    {
        QFETCH(bool, https);
        QFETCH(QString, named);
        QFETCH(bool, adopt);
        QFETCH(QString, outcome);

        ModelServer server(https ? TestServer::Scheme::Https : TestServer::Scheme::Http);
        QVERIFY(server.listening);
        GuiTest::RecordingUrlOpener browser;
        // The rows use placeholders because the port is known only once the server runs.
        const auto expand = [&server](QString text) {
            QUrl other = server.url();
            // Takes the neighbouring port, so 40000 gives 40001. Port 65535 has no successor in
            // the valid range and gives 1.
            other.setPort(server.server.port() == 65535 ? 1 : server.server.port() + 1);
            // Keeps host and port and changes the scheme alone.
            QUrl plain = server.url();
            plain.setScheme(QStringLiteral("http"));
            return text.replace(QStringLiteral("{self}"), server.url().toString())
                .replace(QStringLiteral("{other}"), other.toString())
                .replace(QStringLiteral("{plain}"), plain.toString());
        };
        const AccountPtr account = makeLoginAccount(server);
        std::unique_ptr<Login> login(
            makeLogin(account, adopt ? Flow2Auth::OtherOrigin::Adopt : Flow2Auth::OtherOrigin::Refuse));
        // Set before the start, so it is in place when the granted poll is answered.
        server.model.loginFlow().serverOverride = expand(named);
        QVERIFY(login->start(server));
        server.model.loginFlow().grant();
        QVERIFY(login->poll(server));
        QTRY_COMPARE(login->results.size(), 1);

        const auto result = login->results.first();
        // On a refusal the login fails although the server granted it: the result has no password
        // and the account keeps its address.
        if (outcome.isEmpty()) {
            QCOMPARE(result.at(0).value<Flow2Auth::Result>(), Flow2Auth::Error);
            // The text is checked only for the step from https to http; for a foreign origin over
            // http the outcome alone counts.
            if (https)
                QCOMPARE(result.at(1).toString(), httpsText);
            QVERIFY(result.at(3).toString().isEmpty());
            QCOMPARE(account->url(), server.url());
        } else {
            QCOMPARE(result.at(0).value<Flow2Auth::Result>(), Flow2Auth::LoggedIn);
            // The address is taken as the server spelled it, with its path: "{self}cloud" ends up
            // in the account with "cloud".
            QCOMPARE(account->url(), QUrl(expand(outcome)));
        }
    }

    // The widget's texts and buttons through a login's statuses: after a copy the confirmation stays
    // three ticks with both buttons off, the fourth shows the countdown again.
    void widgetStates()
    {
        // The widget is driven through its slots alone, with no flow or server behind it, so each
        // status comes exactly when the test sends it.
        Flow2AuthWidget widget;
        const auto buttonsEnabled
            = [&widget] { return widget.openLinkButton()->isEnabled() && widget.copyLinkButton()->isEnabled(); };
        widget.slotStatusChanged(Flow2Auth::FetchingToken, 0);
        QCOMPARE(widget.statusLabel()->text(), QStringLiteral("Starting authorization…"));
        QVERIFY(!buttonsEnabled());
        widget.slotStatusChanged(Flow2Auth::CountingDown, 30);
        QCOMPARE(widget.statusLabel()->text(), QStringLiteral("Waiting for authorization… (30)"));
        QVERIFY(buttonsEnabled());
        widget.slotStatusChanged(Flow2Auth::Polling, 0);
        QCOMPARE(widget.statusLabel()->text(), QStringLiteral("Polling for authorization…"));
        QVERIFY(!buttonsEnabled());

        widget.slotStatusChanged(Flow2Auth::LinkCopied, 0);
        // Runs for 29, 28 and 27. The seconds are not shown during these ticks; 26 is the fourth
        // tick and the first number to appear again.
        for (int tick = 29; tick > 26; --tick) {
            widget.slotStatusChanged(Flow2Auth::CountingDown, tick);
            QCOMPARE(widget.statusLabel()->text(), QStringLiteral("Link copied to clipboard."));
            QVERIFY(!buttonsEnabled());
        }
        widget.slotStatusChanged(Flow2Auth::CountingDown, 26);
        QCOMPARE(widget.statusLabel()->text(), QStringLiteral("Waiting for authorization… (26)"));
        QVERIFY(buttonsEnabled());

        QSignalSpy results(&widget, &Flow2AuthWidget::authResult);
        widget.slotAuthResult(Flow2Auth::NotSupported, QString(), QString(), QString());
        // The widget is never shown, so isVisible() would be false for its children in any case.
        // isHidden() tells whether the bar itself was hidden.
        QVERIFY(!widget.errorSnackbar()->isHidden());
        QCOMPARE(widget.errorSnackbar()->message(),
            QStringLiteral("Unable to open the Browser, please copy the link to your Browser."));
        widget.slotAuthResult(Flow2Auth::LoggedIn, QString(), QStringLiteral("alice"), QStringLiteral("pw"));
        // A later success takes the earlier message away.
        QVERIFY(widget.errorSnackbar()->isHidden());
        // Both outcomes are passed on through authResult, including the one the widget shows
        // itself.
        QCOMPARE(results.size(), 2);
    }

    // An https login refuses an http poll endpoint at the start; nothing is polled.
    void httpPollEndpointRefused()
    {
        ModelServer server(TestServer::Scheme::Https);
        QVERIFY(server.listening);
        GuiTest::RecordingUrlOpener browser;
        std::unique_ptr<Login> login(makeLogin(makeLoginAccount(server)));
        // The endpoint keeps the right host, port and path, so the scheme is the only reason to
        // refuse it.
        QUrl endpoint = server.url(server.model.loginFlow().pollPath());
        endpoint.setScheme(QStringLiteral("http"));
        server.model.loginFlow().endpointOverride = endpoint.toString();
        // The start request itself is answered, so this is true; the refusal arrives as a result.
        QVERIFY(login->start(server));
        QTRY_COMPARE(login->results.size(), 1);
        QCOMPARE(login->results.first().at(1).toString(), httpsText);
        QVERIFY(browser.opened.isEmpty());
        // Called directly, since poll() would wait for a request that must not be sent.
        login->flow.slotPollNow();
        QVERIFY(TestHelpers::waitForRepliesHandled(login->account()));
        QVERIFY(server.server.requests(QByteArrayLiteral("POST"), server.model.loginFlow().pollPath()).isEmpty());
    }
};

MERRIXDESK_GUI_TEST_MAIN(TestFlow2Auth)
#include "testflow2auth.moc"
