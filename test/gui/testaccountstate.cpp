// The connection state of an account with injected validation results: the transitions, the
// signals, the retries and their back-off, the hold-off after maintenance, the availability probe,
// push readiness (which also stops the periodic checks), what a signed-out account ignores, and the
// desktop notifications following the user's status.
#include "accountstatetesthelpers.h"
#include "configfolders.h"
#include "guitestmain.h"
#include "inmemorykeychain.h"
#include "modelserver.h"
#include "networkjobtesthelpers.h"
#include "pushserver.h"
#include "services/pushnotifications.h"
#include "services/userstatusconnector.h"
#include "timingstesthelpers.h"

#include <QSettings>
#include <QSignalSpy>
#include <QTest>

using namespace Qiv;
using namespace Qiv::Testing;
using namespace TestHelpers;
using namespace std::chrono_literals;

namespace {

using Status = ConnectionValidator::Status;
using StatePtr = QExplicitlySharedDataPointer<RecordingAccountState>;

// Requests for this path serve as the visible sign that an account has just become connected.
const QString navigationApps = QStringLiteral("/ocs/v2.php/core/navigation/apps");

// Takes the first argument of each recorded signal, in order, as a plain integer, so that the
// result compares directly with the QList<int> columns of the data rows.
QList<int> states(const QSignalSpy &spy)
{
    QList<int> result;
    for (const auto &arguments : spy)
        result.append(arguments.first().value<AccountState::State>());
    return result;
}

} // namespace

// Most tests take a state from makeState, feed it validation results by calling
// slotConnectionValidatorResult directly, and compare the state, the recorded signals and the
// number of checks. That number starts at 1, so "no new check" reads as 1 and one more check as 2.
// Folders, keychain and timings last for the whole run, while the server is replaced before each
// test.
class TestAccountState : public QObject
{
    Q_OBJECT

private:
    // Members are destroyed in reverse order, so the temporary folders outlive the keychain and
    // the server declared after them.
    std::unique_ptr<TemporaryConfigFolders> _folders;
    std::unique_ptr<InMemoryKeychain> _keychain;
    std::unique_ptr<ModelServer> _server;
    // The changed timings apply as long as this object exists; a test may put a further override
    // on top for its own duration.
    std::unique_ptr<Timings::Override> _timings;

    /// A new account state on the test server whose first check has been counted.
    [[nodiscard]] StatePtr makeState() const { return makeRecordingState(_server->url()); }

    // Calls the slot by name through the meta-object. A failed QVERIFY in here returns only from
    // this helper: the test is marked as failed, but its remaining lines still run.
    static void invoke(AccountState *state, const char *slot) { QVERIFY(QMetaObject::invokeMethod(state, slot)); }

private Q_SLOTS:
    void initTestCase()
    {
        _folders = std::make_unique<TemporaryConfigFolders>();
        QVERIFY(_folders->isValid());
        _keychain = std::make_unique<InMemoryKeychain>();
        // The timers never fire by themselves: the tests call their slots. The hold-off is an hour.
        Timings timings;
        // An hour is far beyond the length of a test, so a check counted in a test comes from what
        // the test did and not from a periodic tick.
        timings.connectionCheckInterval = 1h;
        timings.reconnectionHoldOffMinimum = 1h;
        // The spread comes on top of the minimum, so a hold-off is at least an hour and hardly
        // more.
        timings.reconnectionHoldOffSpread = 1ms;
        _timings = std::make_unique<Timings::Override>(timings);
    }

    void init()
    {
        // A server per test: requests of an earlier test may still be on their way.
        _server = std::make_unique<ModelServer>();
        QVERIFY(_server->listening);
    }

    // Ends the override at a defined point, before the test object and its other members go.
    void cleanupTestCase() { _timings.reset(); }

    void firstCheckWaitsForTheEventLoop()
    {
        // Built directly instead of through makeState, which returns only after the first check
        // and would hide the moment examined here.
        StatePtr state(
            new RecordingAccountState(makeAccount(_server->url(), new TestCredentials, QStringLiteral("alice"))));
        QSignalSpy changes(state.data(), &AccountState::stateChanged);
        QCOMPARE(state->checks, 0);
        QCOMPARE(state->state(), AccountState::Disconnected);
        // QTRY_COMPARE runs the event loop, which is what lets the queued first check happen; the
        // comparison above it ran before any event was processed.
        QTRY_COMPARE(state->checks, 1);
        QCOMPARE(changes.count(), 0);
    }

    // The results are fed in order to one account. In these rows a result that differs from the
    // one before first reports the state still in force, then the new one, which is why each list
    // begins with Disconnected. A repeated time-out reports NetworkError once more, while a
    // repeated Connected reports nothing. The last column counts checks beyond the first.
    void transitions_data()
    {
        QTest::addColumn<QList<int>>("results");
        QTest::addColumn<int>("finalState");
        QTest::addColumn<QList<int>>("emitted");
        QTest::addColumn<int>("connectedChanges");
        QTest::addColumn<int>("retries");
        QTest::addColumn<int>("newChecks");

        using S = AccountState;
        using V = ConnectionValidator;
        QTest::newRow("connected") << QList<int> {V::Connected} << int(S::Connected)
                                   << QList<int> {S::Disconnected, S::Connected} << 1 << 0 << 0;
        QTest::newRow("connected twice") << QList<int> {V::Connected, V::Connected} << int(S::Connected)
                                         << QList<int> {S::Disconnected, S::Connected} << 1 << 0 << 0;
        // The state stays Disconnected, yet it is reported twice, and the result counts as a retry
        // just like a time-out.
        QTest::newRow("not configured") << QList<int> {V::NotConfigured} << int(S::Disconnected)
                                        << QList<int> {S::Disconnected, S::Disconnected} << 0 << 1 << 0;
        QTest::newRow("version mismatch") << QList<int> {V::ServerVersionMismatch} << int(S::ConfigurationError)
                                          << QList<int> {S::Disconnected, S::ConfigurationError} << 0 << 0 << 0;
        QTest::newRow("tls failure") << QList<int> {V::SslError} << int(S::SignedOut)
                                     << QList<int> {S::Disconnected, S::SignedOut} << 0 << 0 << 0;
        QTest::newRow("no status") << QList<int> {V::StatusNotFound} << int(S::NetworkError)
                                   << QList<int> {S::Disconnected, S::NetworkError} << 0 << 1 << 0;
        // The first time-out gives two signals, Disconnected and NetworkError, and the next two
        // give one each: four in all. Each of them adds one retry.
        QTest::newRow("three time-outs") << QList<int> {V::Timeout, V::Timeout, V::Timeout} << int(S::NetworkError)
                                         << QList<int> {S::Disconnected, S::NetworkError, S::NetworkError,
                                                S::NetworkError}
                                         << 0 << 3 << 0;
        // A redirect starts another check at once instead of counting a retry, so checks go from 1
        // to 2 and the retry count stays 0.
        QTest::newRow("redirect checks again") << QList<int> {V::StatusRedirect} << int(S::RedirectDetected)
                                               << QList<int> {S::Disconnected, S::RedirectDetected} << 0 << 0 << 1;
        QTest::newRow("unavailable checks again") << QList<int> {V::ServiceUnavailable} << int(S::ServiceUnavailable)
                                                  << QList<int> {S::Disconnected, S::ServiceUnavailable} << 0 << 0 << 1;
        // Maintenance neither counts as a retry nor starts a check.
        QTest::newRow("maintenance") << QList<int> {V::MaintenanceMode} << int(S::MaintenanceMode)
                                     << QList<int> {S::Disconnected, S::MaintenanceMode} << 0 << 0 << 0;
        // The test credentials answer the question at once, ready: the account checks again.
        QTest::newRow("wrong credentials") << QList<int> {V::CredentialsWrong} << int(S::AskingCredentials)
                                           << QList<int> {S::Disconnected, S::AskingCredentials} << 0 << 0 << 1;
        QTest::newRow("terms") << QList<int> {V::NeedToSignTermsOfService} << int(S::NeedToSignTermsOfService)
                               << QList<int> {S::Disconnected, S::NeedToSignTermsOfService} << 0 << 0 << 0;
        // The connected flag changes twice, once when the connection is gained and once when it is
        // lost; the loss is also the first retry.
        QTest::newRow("connected, then no status")
            << QList<int> {V::Connected, V::StatusNotFound} << int(S::NetworkError)
            << QList<int> {S::Disconnected, S::Connected, S::Connected, S::NetworkError} << 2 << 1 << 0;
        // The two time-outs bring the retry count to 2 and the good result sets it back to 0. The
        // signals add up to five: two for the first time-out, one for the second, two for the
        // connection.
        QTest::newRow("time-outs, then connected")
            << QList<int> {V::Timeout, V::Timeout, V::Connected} << int(S::Connected)
            << QList<int> {S::Disconnected, S::NetworkError, S::NetworkError, S::NetworkError, S::Connected} << 1 << 0
            << 0;
    }

    void transitions()
    {
        QFETCH(QList<int>, results);
        QFETCH(int, finalState);
        QFETCH(QList<int>, emitted);
        QFETCH(int, connectedChanges);
        QFETCH(int, retries);
        QFETCH(int, newChecks);

        const auto state = makeState();
        // The spies are created after makeState has returned, so signals from the creation of the
        // account are not in the lists.
        QSignalSpy changes(state.data(), &AccountState::stateChanged);
        QSignalSpy connected(state.data(), &AccountState::isConnectedChanged);
        // Each error text carries the number of its result. The comparison at the end can thus
        // show that only the last result's errors are kept, not a collection of all.
        for (const int result : std::as_const(results))
            state->slotConnectionValidatorResult(Status(result), {QStringLiteral("error %1").arg(result)});

        QCOMPARE(int(state->state()), finalState);
        QCOMPARE(states(changes), emitted);
        QCOMPARE(connected.count(), connectedChanges);
        QCOMPARE(state->retryCount(), retries);
        QCOMPARE(state->checks, 1 + newChecks);
        // The last status is compared in every row, but the status and errors below only when the
        // account is not signed out, because the sign-out after a TLS failure is not expected to
        // keep them.
        QCOMPARE(int(state->lastConnectionStatus()), results.last());
        if (finalState != AccountState::SignedOut) {
            QCOMPARE(int(state->connectionStatus()), results.last());
            QCOMPARE(state->connectionErrors(), QStringList {QStringLiteral("error %1").arg(results.last())});
        }
    }

    void setStateWithTheSameState()
    {
        const auto state = makeState();
        QSignalSpy changes(state.data(), &AccountState::stateChanged);
        QSignalSpy connected(state.data(), &AccountState::isConnectedChanged);
        // Setting the state that already holds still emits stateChanged once, so receivers must
        // cope with a signal that brings no new state. It neither touches the connected flag nor
        // starts a check.
        state->setState(AccountState::Disconnected);
        QCOMPARE(states(changes), QList<int> {AccountState::Disconnected});
        QCOMPARE(connected.count(), 0);
        QCOMPARE(state->checks, 1);
    }

    void connectingFetchesTheNavigationAppsTwice()
    {
        const auto state = makeState();
        state->slotConnectionValidatorResult(ConnectionValidator::Connected, {});
        // The requests are sent asynchronously, so the count is polled until it reaches 2.
        QTRY_COMPARE(_server->server.requests("GET", navigationApps).size(), 2);
        state->slotConnectionValidatorResult(ConnectionValidator::Connected, {});
        // The repeated result must add no request. As there is nothing to wait for, a short fixed
        // wait gives a stray request time to arrive before the count is compared again.
        QTest::qWait(50);
        QCOMPARE(_server->server.requests("GET", navigationApps).size(), 2);
    }

    void termsOfServiceChanges()
    {
        const auto state = makeState();
        QSignalSpy terms(state.data(), &AccountState::termsOfServiceChanged);
        // Three results but two signals: entering the state that needs the terms signals once,
        // repeating it does not, and leaving it for Connected signals again. The new state is the
        // signal's second argument.
        state->slotConnectionValidatorResult(ConnectionValidator::NeedToSignTermsOfService, {});
        state->slotConnectionValidatorResult(ConnectionValidator::NeedToSignTermsOfService, {});
        state->slotConnectionValidatorResult(ConnectionValidator::Connected, {});
        QCOMPARE(terms.count(), 2);
        QCOMPARE(terms.at(0).at(1).value<AccountState::State>(), AccountState::NeedToSignTermsOfService);
        QCOMPARE(terms.at(1).at(1).value<AccountState::State>(), AccountState::Connected);
    }

    void holdOffAfterMaintenance()
    {
        const auto state = makeState();
        QSignalSpy changes(state.data(), &AccountState::stateChanged);
        state->slotConnectionValidatorResult(ConnectionValidator::MaintenanceMode, {});
        // The first good result after maintenance starts the hold-off of an hour and the second
        // falls within it, so neither connects the account.
        state->slotConnectionValidatorResult(ConnectionValidator::Connected, {});
        state->slotConnectionValidatorResult(ConnectionValidator::Connected, {});
        QCOMPARE(state->state(), AccountState::MaintenanceMode);
        QCOMPARE(state->connectionStatus(), ConnectionValidator::MaintenanceMode);
        // The two values part here: the last status records the latest result, Connected, while
        // the status in force stays at maintenance until the hold-off has passed.
        QCOMPARE(state->lastConnectionStatus(), ConnectionValidator::Connected);
        QCOMPARE(states(changes), (QList<int> {AccountState::Disconnected, AccountState::MaintenanceMode}));
        // Only the lower bound is compared, because the spread makes the exact length vary.
        QVERIFY(state->reconnectionHoldOff() >= 1h);
    }

    void holdOffElapsed_data()
    {
        QTest::addColumn<int>("before");
        QTest::newRow("maintenance") << int(ConnectionValidator::MaintenanceMode);
        QTest::newRow("redirect") << int(ConnectionValidator::StatusRedirect);
        QTest::newRow("unavailable") << int(ConnectionValidator::ServiceUnavailable);
    }

    void holdOffElapsed()
    {
        QFETCH(int, before);
        // Replaces the hour by zero for this test only; the earlier timings are back when the
        // object goes out of scope. It is in place before the state is created and the hold-off
        // starts.
        const Timings::Override noHoldOff(withInterval(&Timings::reconnectionHoldOffMinimum, 0ms));
        const auto state = makeState();
        state->slotConnectionValidatorResult(Status(before), {});
        // The count is taken here and not assumed to be 1: a redirect or an unavailable service
        // has already started another check, giving 2, whereas maintenance leaves it at 1.
        const int checks = state->checks;
        // The first good result starts the hold-off and schedules one check after it.
        state->slotConnectionValidatorResult(ConnectionValidator::Connected, {});
        // Even with no minimum, the first good result does not connect; the old status still holds
        // until the check scheduled by it has come.
        QCOMPARE(int(state->connectionStatus()), before);
        QTRY_COMPARE(state->checks, checks + 1);
        // Once it has passed, the next good result connects.
        state->slotConnectionValidatorResult(ConnectionValidator::Connected, {});
        QCOMPARE(state->state(), AccountState::Connected);
    }

    void backOffHoldsTheCheck()
    {
        const auto state = makeState();
        state->slotConnectionValidatorResult(ConnectionValidator::Timeout, {});
        // This is the slot that the periodic timer calls. After one time-out the back-off is still
        // running, so the call returns without a check and the count stays at 1.
        invoke(state.data(), "slotCheckConnection");
        QCOMPARE(state->checks, 1);
    }

    void availabilityProbe_data()
    {
        QTest::addColumn<int>("answer");
        QTest::addColumn<bool>("cutsBackOff");
        // Only 204 counts as a sign that the server is back. A 200 also means that something
        // answered, but it leaves the back-off as it was.
        QTest::newRow("204") << 204 << true;
        QTest::newRow("200") << 200 << false;
        QTest::newRow("503") << 503 << false;
    }

    void availabilityProbe()
    {
        QFETCH(int, answer);
        QFETCH(bool, cutsBackOff);
        const auto state = makeState();
        // Two time-outs set the retry count to 2, which makes the outcomes distinct: 0 after the
        // back-off is cut, 2 when it goes on.
        state->slotConnectionValidatorResult(ConnectionValidator::Timeout, {});
        state->slotConnectionValidatorResult(ConnectionValidator::Timeout, {});
        _server->server.clearRequests();
        // The server answers this path with 204 on its own, so only the other answers need a
        // fault.
        if (answer != 204)
            _server->model.addFault(
                "GET", QStringLiteral("/index.php/204"), Fault::reply(ServerResponse(answer, "answer", "text/plain")));

        invoke(state.data(), "slotCheckServerAvailibility");
        QTRY_COMPARE(_server->server.requests("GET", QStringLiteral("/index.php/204")).size(), 1);
        if (cutsBackOff) {
            // The request reaching the server does not mean that the reply has been handled yet,
            // so the new check is polled for and the retry count read afterwards.
            QTRY_COMPARE(state->checks, 2);
            QCOMPARE(state->retryCount(), 0);
        } else {
            // Here nothing is expected to happen, so the test waits a fixed time for the reply to
            // be handled before it compares the unchanged counts.
            QTest::qWait(100);
            QCOMPARE(state->checks, 1);
            QCOMPARE(state->retryCount(), 2);
        }
    }

    void availabilityProbeSkipped_data()
    {
        QTest::addColumn<int>("result");
        QTest::newRow("connected") << int(ConnectionValidator::Connected);
        QTest::newRow("maintenance") << int(ConnectionValidator::MaintenanceMode);
        // A TLS failure serves as the way to the signed-out state, as in the "tls failure" row of
        // transitions.
        QTest::newRow("signed out") << int(ConnectionValidator::SslError);
    }

    void availabilityProbeSkipped()
    {
        QFETCH(int, result);
        const auto state = makeState();
        state->slotConnectionValidatorResult(Status(result), {});
        // Cleared after the result has been fed, so only requests made from the probe onwards are
        // searched.
        _server->server.clearRequests();
        invoke(state.data(), "slotCheckServerAvailibility");
        QTest::qWait(100);
        QCOMPARE(_server->server.requests("GET", QStringLiteral("/index.php/204")).size(), 0);
    }

    void signedOutIgnoresResults()
    {
        const auto state = makeState();
        state->signOutByUi();
        // Created after the sign-out, whose own state change would otherwise be counted.
        QSignalSpy changes(state.data(), &AccountState::stateChanged);
        // The message has to be announced before the call that logs it. It is also a check: QTest
        // fails the test if the announced warning does not appear.
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("Signed out, ignoring")));
        state->slotConnectionValidatorResult(ConnectionValidator::Connected, {});
        QCOMPARE(state->state(), AccountState::SignedOut);
        QCOMPARE(changes.count(), 0);
        // Signed out by the user, the account stays so on the timer.
        invoke(state.data(), "slotCheckConnection");
        QCOMPARE(state->state(), AccountState::SignedOut);
        QCOMPARE(state->checks, 1);
    }

    void tlsSignOutTriesAgainOnTheTimer()
    {
        const auto state = makeState();
        // Ends in the same state as a sign-out by the user, but the account remembers the cause:
        // here the timer's slot leads back to Disconnected and a second check, where the user's
        // sign-out stays.
        state->slotConnectionValidatorResult(ConnectionValidator::SslError, {});
        QCOMPARE(state->state(), AccountState::SignedOut);
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("signed out due to SSL Handshake error")));
        invoke(state.data(), "slotCheckConnection");
        QCOMPARE(state->state(), AccountState::Disconnected);
        QCOMPARE(state->checks, 2);
    }

    void signInStartsACheck()
    {
        const auto state = makeState();
        // Not signed out yet, so signing in does nothing and the count stays at 1. After the
        // sign-out below, the same call returns to Disconnected and starts the second check.
        state->signIn();
        QCOMPARE(state->checks, 1);
        state->signOutByUi();
        state->signIn();
        QCOMPARE(state->state(), AccountState::Disconnected);
        QCOMPARE(state->checks, 2);
    }

    void pushNotificationsConnect()
    {
        const auto state = makeState();
        // The time-out puts the account in NetworkError with one retry, so that both the jump to
        // Connected and the reset of the retry count become visible.
        state->slotConnectionValidatorResult(ConnectionValidator::Timeout, {});
        QSignalSpy connected(state.data(), &AccountState::isConnectedChanged);
        // The signal is emitted by hand, without a push server. No validation result is fed after
        // the time-out, so the connection comes from the signal alone.
        Q_EMIT state->account()->pushNotificationsReady(state->account());
        QCOMPARE(state->state(), AccountState::Connected);
        QCOMPARE(state->retryCount(), 0);
        QCOMPARE(connected.count(), 1);
    }

    void pushReadinessStopsThePeriodicChecks()
    {
        PushServer push;
        QVERIFY(push.listen());
        push.attach(_server->model);
        // Both accounts check often; the one without push notifications shows the timer's ticks.
        const Timings::Override oftenChecked(withInterval(&Timings::connectionCheckInterval, 50ms));
        const auto pushed = makeState();
        // Without a push channel, the timer checks the connection.
        QTRY_VERIFY(pushed->checks >= 3);
        // Announces a websocket endpoint on the local push server, which makes the account open
        // its push channel. No validation result is fed in this test, so the change to Connected
        // comes from the channel becoming ready.
        pushed->account()->setCapabilities({{QStringLiteral("notify_push"),
            QVariantMap {{QStringLiteral("type"), QStringList {QStringLiteral("files")}},
                {QStringLiteral("endpoints"), QVariantMap {{QStringLiteral("websocket"), push.url().toString()}}}}}});
        QTRY_COMPARE(pushed->state(), AccountState::Connected);
        QVERIFY(pushed->account()->pushNotifications()->isReady());
        const int checksWhenReady = pushed->checks;
        // The second account acts as the clock: four checks are its first one plus three ticks of
        // 50 ms. A timer still running for the pushed account would have raised its count in that
        // time, so an unchanged count shows that it stopped.
        const auto witness = makeState();
        QTRY_VERIFY(witness->checks >= 4);
        QCOMPARE(pushed->checks, checksWhenReady);
        QCOMPARE(pushed->state(), AccountState::Connected);
    }

    void freshConnectionAttempt()
    {
        const auto state = makeState();
        state->slotConnectionValidatorResult(ConnectionValidator::Connected, {});
        // Drops an established connection to Disconnected and checks at once, without waiting for
        // the timer or a lost connection.
        state->freshConnectionAttempt();
        QCOMPARE(state->state(), AccountState::Disconnected);
        QCOMPARE(state->checks, 2);
    }

    void stateTexts()
    {
        // The texts are compared literally, so a reworded state text has to be changed here too.
        QCOMPARE(AccountState::stateString(AccountState::AskingCredentials), QStringLiteral("Asking Credentials"));
        QCOMPARE(AccountState::stateString(AccountState::NeedToSignTermsOfService),
            QStringLiteral("Need the user to accept the terms of service"));
        // The largest value the type can hold (its named values need four bits) names no state.
        QCOMPARE(AccountState::stateString(AccountState::State(15)), QStringLiteral("Unknown account state"));
    }

    void settingsOfTheAccountsGroup()
    {
        const auto state = makeState();
        // The id decides the group: the plain key written through settings() must appear in the
        // configuration file as "Accounts/7/key".
        state->account()->setProperty("id", QStringLiteral("7"));
        state->settings()->setValue(QStringLiteral("key"), 1);
        QSettings file(ConfigFile().configFile(), QSettings::IniFormat);
        QCOMPARE(file.value(QStringLiteral("Accounts/7/key")).toInt(), 1);
    }

    void doNotDisturbSilencesDesktopNotifications_data()
    {
        QTest::addColumn<QString>("status");
        QTest::addColumn<bool>("allowed");
        QTest::newRow("do not disturb") << QStringLiteral("dnd") << false;
        QTest::newRow("away") << QStringLiteral("away") << true;
        QTest::newRow("busy") << QStringLiteral("busy") << true;
        QTest::newRow("invisible") << QStringLiteral("invisible") << true;
    }

    void doNotDisturbSilencesDesktopNotifications()
    {
        QFETCH(QString, status);
        QFETCH(bool, allowed);
        const auto state = makeState();
        const AccountPtr account = state->account();
        QSignalSpy changed(state.data(), &AccountState::desktopNotificationsAllowedChanged);
        // New capabilities bring a new connector, which fetches the status (online) at once.
        account->setCapabilities({{QStringLiteral("user_status"), QVariantMap {{QStringLiteral("enabled"), true}}}});
        // The spy can only be attached after setCapabilities, because that call replaces the
        // connector. The first fetch is then waited for, so it cannot be mistaken for one of the
        // later ones.
        QSignalSpy fetched(account->userStatusConnector().get(), &UserStatusConnector::userStatusFetched);
        QTRY_COMPARE(fetched.count(), 1);
        // Changes the status on the server, then fetches it and waits for exactly one more signal
        // than before. On return the account has handled the new status, so the callers can
        // compare without waiting.
        const auto fetchStatus = [&](const QString &onServer) {
            _server->model.services().userStatus().insert(QStringLiteral("status"), onServer);
            const auto before = fetched.count();
            account->userStatusConnector()->fetchUserStatus();
            QTRY_COMPARE(fetched.count(), before + 1);
        };
        QVERIFY(state->isDesktopNotificationsAllowed());

        fetchStatus(status);
        // Compares two truth values: the fetched status is "do not disturb" exactly in the row
        // that forbids notifications. This rules out that the server's text was read as some other
        // status.
        QCOMPARE(
            account->userStatusConnector()->userStatus().state() == UserStatus::OnlineStatus::DoNotDisturb, !allowed);
        QCOMPARE(state->isDesktopNotificationsAllowed(), allowed);
        // For "dnd" the permission goes from true to false, one signal, and the return to online
        // below makes it two. The other statuses never change it, so their count stays 0
        // throughout.
        QCOMPARE(changed.count(), allowed ? 0 : 1);

        fetchStatus(QStringLiteral("online"));
        QVERIFY(state->isDesktopNotificationsAllowed());
        QCOMPARE(changed.count(), allowed ? 0 : 2);
    }

    void desktopNotificationsFlag()
    {
        const auto state = makeState();
        QSignalSpy changed(state.data(), &AccountState::desktopNotificationsAllowedChanged);
        // Notifications are allowed from the start, so this call changes nothing. Of the three
        // calls only the first one with false signals, which gives the count of 1.
        state->setDesktopNotificationsAllowed(true);
        state->setDesktopNotificationsAllowed(false);
        state->setDesktopNotificationsAllowed(false);
        QCOMPARE(changed.count(), 1);
        QVERIFY(!state->isDesktopNotificationsAllowed());
    }
};

// Supplies main() for this test class; as the class with Q_OBJECT is defined in this .cpp file,
// its moc output is included right after.
MERRIXDESK_GUI_TEST_MAIN(TestAccountState)
#include "testaccountstate.moc"
