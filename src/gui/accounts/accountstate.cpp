/*
 * Tracks whether one account can reach its server and drives the way back to a working connection.
 * Timers, sign-ins and fetched credentials lead to checkConnectivity, which runs at most one
 * ConnectionValidator; its result passes through the hold-off, is recorded, and is then turned
 * into a State by applyConnectionStatus. setState announces the change and may itself start the
 * next check, so fields that a check reads must be set before it is called.
 * _waitingForNewCredentials blocks checks while the keychain or the user is being asked, and the
 * retry count with its clock spaces out the periodic ones. After retire() the object stays usable
 * as data but starts no more checks.
 */
#include "accounts/accountstate.h"

#include "accounts/accountapp.h"
#include "accounts/ocsnavigationappsjob.h"
#include "accounts/remotewipe.h"
#include "config/configfile.h"
#include "creds/abstractcredentials.h"
#include "jobs/http/simplenetworkjob.h"
#include "services/pushnotifications.h"
#include "services/userstatusconnector.h"
#include "timings.h"
#include "utility.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QLoggingCategory>
#include <QNetworkReply>
#include <QRandomGenerator>
#include <QSettings>
#include <QSslConfiguration>

namespace Qiv {

Q_LOGGING_CATEGORY(lcAccountState, "corvyn.gui.account.state", QtInfoMsg)

namespace {
/// The back-off grows by one check interval per retry up to this many intervals.
constexpr int maxBackOffSteps = 8;

/// A hold-off drawn from the range of the timings in force.
int drawReconnectionHoldOff()
{
    // A random share spreads the moment at which clients return after an outage. The result lies
    // between the minimum and minimum + spread - 1: with a minimum of 60000 and a spread of
    // 120000, a draw of 250000 leaves 10000 and gives 70000 ms.
    const Timings &timings = Timings::current();
    // At least 1, because a spread of zero would make the modulo below divide by zero; with 1 the
    // result is exactly the minimum.
    const auto spread = quint32(std::max<qint64>(timings.reconnectionHoldOffSpread.count(), 1));
    return int(QRandomGenerator::global()->generate() % spread + timings.reconnectionHoldOffMinimum.count());
}
} // namespace

// The reconnection hold-off is drawn once here and kept for the life of the object, so each outage
// of this account uses the same delay.
AccountState::AccountState(const AccountPtr &account)
    : _account(account)
    , _termsOfServiceChecker(account)
    , _maintenanceToConnectedDelayMs(drawReconnectionHoldOff())
    , _remoteWipe(new RemoteWipe(this))
{
    qRegisterMetaType<AccountState *>("AccountState*");

    // Credentials rejected during normal requests take the path through the remote wipe check,
    // which signs out first. A rejection found by a validator goes through
    // handleInvalidCredentials instead and asks the user directly.
    connect(account.data(), &Account::invalidCredentials, this, &AccountState::slotHandleRemoteWipeCheck);
    connect(account.data(), &Account::credentialsFetched, this, &AccountState::slotCredentialsFetched);
    connect(account.data(), &Account::credentialsAsked, this, &AccountState::slotCredentialsAsked);
    connect(account.data(), &Account::pushNotificationsReady, this, &AccountState::slotPushNotificationsReady);
    connect(account.data(), &Account::serverUserStatusChanged, this, &AccountState::slotServerUserStatusChanged);

    // The outcome is fed in as if a validator had reported it, so the state and
    // termsOfServiceChanged follow the usual path. When nothing needs signing the state is left
    // alone; a later connection check finds that out.
    connect(&_termsOfServiceChecker, &TermsOfServiceChecker::done, this, [this] {
        if (_termsOfServiceChecker.needToSign())
            slotConnectionValidatorResult(ConnectionValidator::NeedToSignTermsOfService, {});
    });
    connect(account.data(), &Account::termsOfServiceNeedToBeChecked, &_termsOfServiceChecker,
        &TermsOfServiceChecker::start);

    // Fetching on the signal also covers the way into Connected that bypasses the validator,
    // slotPushNotificationsReady. The direct connection runs the fetch inside setState, when
    // _state already has its new value.
    connect(
        this, &AccountState::isConnectedChanged, this,
        [this] {
            if (isConnected())
                fetchNavigationApps();
        },
        Qt::DirectConnection);

    // Both timers tick at the same interval, which is also the unit of the back-off in
    // slotCheckConnection.
    const auto checkInterval = Timings::current().connectionCheckInterval;
    _checkConnectionTimer.setInterval(checkInterval);
    connect(&_checkConnectionTimer, &QTimer::timeout, this, &AccountState::slotCheckConnection);
    _checkConnectionTimer.start();
    _checkServerAvailibilityTimer.setInterval(checkInterval);
    connect(&_checkServerAvailibilityTimer, &QTimer::timeout, this, &AccountState::slotCheckServerAvailibility);
    _checkServerAvailibilityTimer.start();

    // The first check waits for the event loop, so that the creator can finish setting up and
    // connect to the signals before a state change is emitted.
    QTimer::singleShot(0, this, &AccountState::slotCheckConnection);
}

AccountState::~AccountState()
{
    // The entries in _apps are owned here; those already replaced by a newer fetch were handed to
    // deleteLater and are no longer in the list.
    qDeleteAll(_apps);
}

RemoteWipe *AccountState::remoteWipe() const
{
    return _remoteWipe;
}

std::chrono::milliseconds AccountState::reconnectionHoldOff() const
{
    return std::chrono::milliseconds(_maintenanceToConnectedDelayMs);
}

QString AccountState::stateString(State state)
{
    switch (state) {
    case SignedOut:
        return tr("Signed out");
    case Disconnected:
        return tr("Disconnected");
    case Connected:
        return tr("Connected");
    case ServiceUnavailable:
        return tr("Service unavailable");
    case RedirectDetected:
        return tr("Redirect detected");
    case MaintenanceMode:
        return tr("Maintenance mode");
    case NetworkError:
        return tr("Network error");
    case ConfigurationError:
        return tr("Configuration error");
    case AskingCredentials:
        return tr("Asking Credentials");
    case NeedToSignTermsOfService:
        return tr("Need the user to accept the terms of service");
    }
    // Reached for a value outside the enumeration. The switch has no default, so compilers can
    // warn when a new state lacks a text.
    return tr("Unknown account state");
}

void AccountState::resetRetryCount()
{
    // Leaves the clock running, unlike resetRetries, so the current waiting period is shortened
    // but not restarted.
    _retryCount = 0;
}

void AccountState::increaseRetryCount()
{
    ++_retryCount;
}

void AccountState::countRetry()
{
    // Lengthens the back-off and restarts its clock, so the longer wait is measured from this
    // failure.
    increaseRetryCount();
    qCInfo(lcAccountState) << "connection retry count" << _retryCount;
    _checkConnectionClock.start();
}

void AccountState::resetRetries()
{
    resetRetryCount();
    qCInfo(lcAccountState) << "reset retry count";
    _checkConnectionClock.start();
}

void AccountState::tagLastSuccessfullETagRequest(const QDateTime &tp)
{
    // checkConnectivity relies on this time to skip a check while connected, so it must be set
    // only after a request that really reached the server. It is compared with the current UTC
    // time.
    _timeOfLastETagCheck = tp;
}

void AccountState::setNotificationsEtagResponseHeader(const QByteArray &value)
{
    _notificationsEtagResponseHeader = value;
}

void AccountState::setNavigationAppsEtagResponseHeader(const QByteArray &value)
{
    _navigationAppsEtagResponseHeader = value;
}

void AccountState::setDesktopNotificationsAllowed(bool isAllowed)
{
    if (_isDesktopNotificationsAllowed == isAllowed)
        return;
    _isDesktopNotificationsAllowed = isAllowed;
    Q_EMIT desktopNotificationsAllowedChanged();
}

std::unique_ptr<QSettings> AccountState::settings() const
{
    // Two groups are open on the returned object, "Accounts" and the account's id, so keys are
    // relative to this account. The id must already be assigned, and the caller owns the object.
    auto settings = ConfigFile::settingsWithGroup(QStringLiteral("Accounts"));
    settings->beginGroup(_account->id());
    return settings;
}

// Emits stateChanged even when the state stays the same, so listeners must tolerate repeats. The
// follow-up steps run only on a real change, which keeps a repeated ServiceUnavailable result from
// starting check after check.
void AccountState::setState(State state)
{
    if (_state != state) {
        qCInfo(lcAccountState) << "AccountState state change: " << stateString(_state) << "->" << stateString(state);
        const State oldState = _state;
        // Assigned before any follow-up, since checkConnectivity and the listeners read the new
        // state.
        _state = state;

        if (_state == SignedOut) {
            // Forgetting the last status also means that the first success after signing in again
            // is not held back by an outage from before the sign-out.
            _connectionStatus = ConnectionValidator::Undefined;
        } else if (oldState == SignedOut && _state == Disconnected) {
            // Leaving SignedOut for Disconnected is what makes signIn() start a check. Reaching
            // Disconnected from another state starts none.
            checkConnectivity();
        } else if (_state == ServiceUnavailable || _state == RedirectDetected) {
            // One immediate second look on entering these states. It can start because the
            // validator that just reported has already been cleared from _connectionValidator.
            checkConnectivity();
        }
        if (oldState == Connected || _state == Connected)
            Q_EMIT isConnectedChanged();
        if (_state == Connected)
            resetRetryCount();
    }
    Q_EMIT stateChanged(_state);
}

void AccountState::checkConnectivity()
{
    qCInfo(lcAccountState) << "check connectivity";
    if (_retired || isSignedOut() || _waitingForNewCredentials)
        return;

    // One validator at a time: a second request is dropped, not queued, and the running one's
    // result serves both.
    if (_connectionValidator) {
        qCWarning(lcAccountState) << "ConnectionValidator already running, ignoring" << _account->displayName();
        return;
    }

    const auto credentials = _account->credentials();
    if (!credentials)
        return;
    // The stored credentials must be read before anything can be checked. The flag holds back
    // further checks until slotCredentialsFetched clears it and calls this method again.
    if (!credentials->fetchAttempted()) {
        _waitingForNewCredentials = true;
        const ConfigFile config;
        const bool tryMigration = config.shouldTryUnbrandedToBrandedMigration();
        qCDebug(lcAccountState) << "shouldTryUnbrandedToBrandedMigration?" << tryMigration;
        qCDebug(lcAccountState) << "migrationPhase?" << config.migrationPhase();
        // During a migration the keychain is searched under the unbranded program's name;
        // otherwise the name is left empty.
        credentials->fetchFromKeychain(tryMigration ? QString::fromLatin1(ConfigFile::unbrandedAppName) : QString());
        return;
    }

    const auto pollInterval = std::chrono::duration_cast<std::chrono::seconds>(ConfigFile().remotePollInterval());
    // Without a recorded ETag request the elapsed time is the largest possible value, so it can
    // never count as recent.
    const qint64 elapsed = _timeOfLastETagCheck.isValid() ? _timeOfLastETagCheck.secsTo(QDateTime::currentDateTimeUtc())
                                                          : std::numeric_limits<qint64>::max();
    // A recent successful ETag request already proves the connection. With a poll interval of 30
    // s, a request 12 s ago ends the method here, while one 31 s ago leads to a check. An account
    // that is not connected is always checked.
    if (isConnected() && _timeOfLastETagCheck.isValid() && elapsed <= pollInterval.count()) {
        qCDebug(lcAccountState) << _account->displayName() << "The last ETag check succeeded within the last "
                                << pollInterval.count() << "s (" << elapsed << "s). No connection check needed!";
        return;
    }

    // The validator receives the errors of the previous round before they are cleared, so these
    // two steps must keep their order.
    const auto validator = new ConnectionValidator(AccountStatePtr(this), _connectionErrors);
    _connectionValidator = validator;
    _connectionErrors.clear();
    connect(validator, &ConnectionValidator::connectionResult, this,
        [this](ConnectionValidator::Status status, const QStringList &errors) {
            // The validator reports once and deletes itself afterwards.
            _connectionValidator = nullptr;
            slotConnectionValidatorResult(status, errors);
        });

    // A server that answered before needs only its authentication checked. In the other states the
    // network access manager and TLS settings are renewed first, so nothing from the failed
    // connection carries over, and the server itself is checked too.
    if (isConnected() || needsToSignTermsOfService()) {
        validator->checkAuthentication();
    } else {
        _account->resetNetworkAccessManager();
        _account->setSslConfiguration(QSslConfiguration::defaultConfiguration());
        validator->checkServerAndAuth();
    }
}

void AccountState::slotConnectionValidatorResult(ConnectionValidator::Status status, const QStringList &errors)
{
    if (_retired)
        return;
    // A result can arrive after the user signed out. Applying it would silently bring the account
    // back from SignedOut.
    if (isSignedOut()) {
        qCWarning(lcAccountState) << "Signed out, ignoring" << status << _account->url().toString();
        return;
    }

    // Kept before it is overwritten, because reportTermsOfServiceChange compares the two latest
    // results.
    const ConnectionValidator::Status previousLastStatus = _lastConnectionStatus;
    _lastConnectionStatus = status;

    // A held-back success changes no more than _lastConnectionStatus. _connectionStatus keeps
    // naming the outage, which is how the next success is recognised as the end of it.
    if (delaysReconnection(status))
        return;
    // Recording comes first: applying the status can start a new check inside setState, and that
    // check takes over _connectionErrors.
    recordConnectionStatus(status, errors);
    applyConnectionStatus(status);
    reportTermsOfServiceChange(status, previousLastStatus);
}

bool AccountState::delaysReconnection(ConnectionValidator::Status status)
{
    if (status == ConnectionValidator::Connected
        && (_connectionStatus == ConnectionValidator::StatusRedirect
            || _connectionStatus == ConnectionValidator::ServiceUnavailable
            || _connectionStatus == ConnectionValidator::MaintenanceMode)) {
        if (!_maintenanceToConnectedDelay.isValid()) {
            qCInfo(lcAccountState) << "AccountState reconnection: delaying for" << _maintenanceToConnectedDelayMs
                                   << "ms";
            _maintenanceToConnectedDelay.start();
            // The extra 100 ms make sure the clock has passed the delay when this recheck reports;
            // otherwise its success could be held back as well.
            QTimer::singleShot(_maintenanceToConnectedDelayMs + 100, this, &AccountState::checkConnectivity);
            return true;
        }
        if (_maintenanceToConnectedDelay.elapsed() < _maintenanceToConnectedDelayMs) {
            qCInfo(lcAccountState) << "AccountState reconnection: only" << _maintenanceToConnectedDelay.elapsed()
                                   << "ms have passed";
            return true;
        }
    }
    return false;
}

void AccountState::recordConnectionStatus(ConnectionValidator::Status status, const QStringList &errors)
{
    // Different statuses can share one state, such as StatusNotFound and Timeout under
    // NetworkError. Announcing the change here lets listeners refresh the details although the
    // state stays the same.
    if (_connectionStatus != status) {
        qCInfo(lcAccountState) << "AccountState connection status change: " << _connectionStatus << "->" << status;
        _connectionStatus = status;
        Q_EMIT stateChanged(_state);
    }
    _connectionErrors = errors;
}

void AccountState::applyConnectionStatus(ConnectionValidator::Status status)
{
    switch (status) {
    case ConnectionValidator::Connected:
        // A further success while connected does nothing, so routine checks neither emit
        // stateChanged nor set up push notifications again.
        if (_state != Connected) {
            setState(Connected);
            resetRetries();
            fetchNavigationApps();
            _account->trySetupPushNotifications();
        }
        break;
    case ConnectionValidator::Undefined:
    case ConnectionValidator::NotConfigured:
        setState(Disconnected);
        // Failures of this kind lengthen the back-off. The outage cases below do not count a
        // retry, so they add nothing to the waiting time.
        countRetry();
        break;
    case ConnectionValidator::ServerVersionMismatch:
        // Periodic checks skip this state, since waiting does not change a server's version;
        // freshConnectionAttempt can still check again.
        setState(ConfigurationError);
        break;
    case ConnectionValidator::CredentialsNotReady:
    case ConnectionValidator::CredentialsWrong:
        handleInvalidCredentials();
        break;
    case ConnectionValidator::SslError:
        // Signs out without forgetting the credentials. _lastConnectionStatus stays at SslError,
        // and slotCheckConnection uses that to tell this sign-out from others and to try again.
        setState(SignedOut);
        break;
    case ConnectionValidator::StatusNotFound:
        setState(NetworkError);
        countRetry();
        break;
    case ConnectionValidator::StatusRedirect:
        // Each outage restarts the hold-off: without this, a clock left over from an earlier one
        // would already have run out and the next success would pass undelayed. The two cases
        // below do the same.
        _maintenanceToConnectedDelay.invalidate();
        setState(RedirectDetected);
        break;
    case ConnectionValidator::ServiceUnavailable:
        _maintenanceToConnectedDelay.invalidate();
        setState(ServiceUnavailable);
        break;
    case ConnectionValidator::MaintenanceMode:
        _maintenanceToConnectedDelay.invalidate();
        setState(MaintenanceMode);
        break;
    case ConnectionValidator::Timeout:
        setState(NetworkError);
        countRetry();
        break;
    case ConnectionValidator::NeedToSignTermsOfService:
        setState(NeedToSignTermsOfService);
        break;
    }
}

void AccountState::reportTermsOfServiceChange(
    ConnectionValidator::Status status, ConnectionValidator::Status previousLastStatus)
{
    // Reports only the crossings into and out of the unsigned state. The results NeedToSign,
    // NeedToSign, Connected emit the signal for the first and the third.
    if (status == ConnectionValidator::Connected
        && previousLastStatus == ConnectionValidator::NeedToSignTermsOfService) {
        Q_EMIT termsOfServiceChanged(_account, Connected);
    } else if (status == ConnectionValidator::NeedToSignTermsOfService
        && previousLastStatus != ConnectionValidator::NeedToSignTermsOfService) {
        Q_EMIT termsOfServiceChanged(_account, NeedToSignTermsOfService);
    }
}

void AccountState::slotCheckConnection()
{
    if (_retired)
        return;
    // The clock is invalid until a first result has started it, and again after the server was
    // found available; in both cases the check goes ahead at once.
    if (_checkConnectionClock.isValid()) {
        const qint64 step = _checkConnectionTimer.intervalAsDuration().count();
        // The wait is the retry count times the step, at least one step and at most eight. With a
        // step of 30 s, 0 retries wait 30 s, 3 wait 90 s and 20 wait 240 s.
        const qint64 interval = std::clamp<qint64>(_retryCount * step, step, maxBackOffSteps * step);
        if (_checkConnectionClock.elapsed() < interval) {
            qCInfo(lcAccountState) << "timer has not expired: do not check now" << _checkConnectionClock.elapsed()
                                   << interval;
            return;
        }
    }

    const auto push = _account->pushNotifications();
    // Ready push notifications stand in for polling while signed in. A signed-out account goes on
    // to the TLS case below.
    if (push && push->isReady()) {
        if (!isSignedOut())
            return;
    } else {
        // Neither state is helped by polling: one needs a different server version, the other an
        // answer from the user.
        if (_state == ConfigurationError || _state == AskingCredentials)
            return;
        if (!isSignedOut()) {
            checkConnectivity();
            return;
        }
    }

    if (_lastConnectionStatus == ConnectionValidator::SslError) {
        qCWarning(lcAccountState)
            << "Account is signed out due to SSL Handshake error. Going to perform a sign-in attempt...";
        trySignIn();
    }
}

// A light probe that cuts the back-off short: an account waiting several intervals after failures
// is checked as soon as the server answers again. States that do not wait for the server to come
// back are skipped.
void AccountState::slotCheckServerAvailibility()
{
    if (_retired)
        return;
    if (_state == SignedOut || _state == Connected || _state == MaintenanceMode || _state == AskingCredentials) {
        qCInfo(lcAccountState) << "Skipping server availability check for account" << _account->davUser()
                               << "with state" << int(_state);
        return;
    }
    qCInfo(lcAccountState) << "Checking server availability for account" << _account->davUser();
    const auto job
        = _account->sendRequest("GET", Utility::concatUrlPath(_account->url(), QStringLiteral("/index.php/204")));
    connect(job, &SimpleNetworkJob::finishedSignal, this, [this](QNetworkReply *reply) {
        // The status must be exactly 204. A login page or proxy answering with 200 does not count
        // as the server being back.
        if (reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt() != 204)
            return;
        qCInfo(lcAccountState) << "Server is now available for account" << _account->davUser();
        // Both resets are needed before the check: an invalid clock lets it through now, and the
        // zero count returns later waits to one step. The queued call runs after this reply has
        // been handled.
        _checkConnectionClock.invalidate();
        resetRetryCount();
        QMetaObject::invokeMethod(this, &AccountState::slotCheckConnection, Qt::QueuedConnection);
    });
}

void AccountState::slotCredentialsFetched(AbstractCredentials *creds)
{
    Q_UNUSED(creds)
    qCInfo(lcAccountState) << "Fetched credentials for" << _account->url().toString() << "attempting to connect";
    // Must be cleared before checkConnectivity, which returns early while it is set.
    _waitingForNewCredentials = false;
    ConfigFile config;
    // Credentials have now been looked up under the unbranded name, so the migration is marked as
    // done and later starts do not repeat it.
    if (config.isMigrationInProgress())
        config.setMigrationPhase(ConfigFile::Done);
    checkConnectivity();
}

void AccountState::slotCredentialsAsked(AbstractCredentials *creds)
{
    qCInfo(lcAccountState) << "Credentials asked for" << _account->url().toString() << "are they ready?"
                           << creds->ready();
    _waitingForNewCredentials = false;
    // The user gave no usable credentials, for example by cancelling, so the account signs out
    // instead of asking again.
    if (!creds->ready()) {
        setState(SignedOut);
        return;
    }
    // A validator still running was started with the old credentials. It is dropped, since
    // checkConnectivity would otherwise ignore this request in its favour.
    if (_connectionValidator) {
        _connectionValidator->deleteLater();
        _connectionValidator = nullptr;
    }
    checkConnectivity();
}

void AccountState::handleInvalidCredentials()
{
    // The flag keeps a second rejection from opening another prompt while the first is unanswered.
    if (isSignedOut() || _waitingForNewCredentials)
        return;
    qCInfo(lcAccountState) << "Invalid credentials for" << _account->url().toString() << "asking user";
    askCredentials(true);
}

void AccountState::askCredentialsAfterWipeCheck()
{
    // Expects the state that slotHandleRemoteWipeCheck leaves behind. If the user has signed in
    // again meanwhile, or a prompt is already open, nothing is asked.
    if (!isSignedOut() || _waitingForNewCredentials)
        return;
    qCInfo(lcAccountState) << "No remote wipe for" << _account->url().toString() << "asking user";
    askCredentials(false);
}

void AccountState::askCredentials(bool invalidateToken)
{
    // Set before the state changes, so that a listener of stateChanged that asks for a check does
    // not start one with the rejected credentials.
    _waitingForNewCredentials = true;
    setState(AskingCredentials);
    const auto credentials = _account->credentials();
    if (!credentials)
        return;
    // The token is dropped only when a validator has found it invalid. After the wipe check the
    // sign-out has already forgotten the secrets.
    if (invalidateToken && credentials->ready())
        credentials->invalidateToken();
    credentials->askFromUser();
}

void AccountState::slotHandleRemoteWipeCheck()
{
    // Signing out first stops further checks while the wipe question is open. The flag is cleared
    // afterwards so that askCredentialsAfterWipeCheck is not turned away by an earlier prompt.
    signOutByUi();
    qCInfo(lcAccountState) << "Invalid credentials for" << _account->url().toString()
                           << "checking for remote wipe request";
    _waitingForNewCredentials = false;
    setState(SignedOut);
}

void AccountState::signOutByUi()
{
    // Secrets and cookies go before the state is announced, so listeners of the sign-out find the
    // session already gone.
    if (const auto credentials = _account->credentials())
        credentials->forgetSensitiveData();
    _account->clearCookieJar();
    setState(SignedOut);
}

void AccountState::signIn()
{
    if (!isSignedOut())
        return;
    // The change to Disconnected starts a check within setState, and that check would return early
    // if the flag were still set.
    _waitingForNewCredentials = false;
    setState(Disconnected);
}

void AccountState::trySignIn()
{
    if (!isSignedOut() || !_account)
        return;
    // Has to come before signIn, which starts the check that meets the server's certificate again.
    _account->resetRejectedCertificates();
    signIn();
}

void AccountState::freshConnectionAttempt()
{
    // Leaving Connected makes the check below a full one: the recent ETag shortcut no longer
    // applies and the network access manager is renewed.
    if (isConnected())
        setState(Disconnected);
    checkConnectivity();
}

void AccountState::systemOnlineConfigurationChanged()
{
    // Goes through slotCheckConnection, so the back-off still applies after a network change.
    QMetaObject::invokeMethod(this, &AccountState::slotCheckConnection, Qt::QueuedConnection);
}

void AccountState::slotPushNotificationsReady()
{
    if (!isConnected())
        setState(Connected);
}

void AccountState::slotServerUserStatusChanged()
{
    const auto connector = _account->userStatusConnector();
    if (!connector)
        return;
    // Do Not Disturb on the server mutes desktop notifications here; any other status allows them
    // again.
    setDesktopNotificationsAllowed(connector->userStatus().state() != UserStatus::OnlineStatus::DoNotDisturb);
}

void AccountState::retire()
{
    // Set first, because stopping the validator and aborting requests can call back into this
    // object, and the handlers that would start new work return on this flag. The caller must hold
    // a reference of its own: deleting the validator releases the one it held.
    _retired = true;
    _checkConnectionTimer.stop();
    _checkServerAvailibilityTimer.stop();
    // A validator holds this account state until it has reported, and is no longer held here from
    // then on. One that has not reported is deleted at once: its jobs go with their requests before
    // an aborted one could lead it to its next step.
    delete _connectionValidator.data();
    _account->abortRequests();
}

void AccountState::fetchNavigationApps()
{
    if (_retired)
        return;
    const auto job = new OcsNavigationAppsJob(_account);
    // Sends the ETag of the last stored list, so an unchanged list is answered with 304 and the
    // present entries stay.
    job->addRawHeader("If-None-Match", _navigationAppsEtagResponseHeader);
    connect(job, &OcsNavigationAppsJob::appsJobFinished, this, &AccountState::slotNavigationAppsFetched);
    connect(
        job, &OcsNavigationAppsJob::etagResponseHeaderReceived, this, &AccountState::slotEtagResponseHeaderReceived);
    connect(job, &OcsNavigationAppsJob::ocsError, this, &AccountState::slotOcsError);
    job->getNavigationApps();
}

void AccountState::slotNavigationAppsFetched(const QJsonDocument &reply, int statusCode)
{
    if (!_account)
        return;
    // The list is unchanged, so the entries are kept and no signal is sent.
    if (statusCode == 304) {
        qCWarning(lcAccountState) << "Status code " << statusCode << " Not Modified - No new navigation apps.";
        return;
    }

    // Holders of the old entries may keep them until they have handled hasFetchedNavigationApps.
    const QList<AccountApp *> oldApps = std::exchange(_apps, {});
    if (!reply.isEmpty()) {
        // The entries are read from ocs.data. A missing key or a value of another type yields an
        // empty array, so such a reply leaves the list empty instead of failing.
        const QJsonArray navLinks
            = reply.object().value(QLatin1String("ocs")).toObject().value(QLatin1String("data")).toArray();
        for (const QJsonValue &value : navLinks) {
            const QJsonObject navLink = value.toObject();
            _apps.append(new AccountApp(navLink.value(QLatin1String("name")).toString(),
                QUrl(navLink.value(QLatin1String("href")).toString()), navLink.value(QLatin1String("id")).toString(),
                QUrl(navLink.value(QLatin1String("icon")).toString())));
        }
    }
    // Sent for an empty list too, so that holders let go of the old entries before the event loop
    // deletes them.
    Q_EMIT hasFetchedNavigationApps();
    for (AccountApp *app : oldApps)
        app->deleteLater();
}

void AccountState::slotEtagResponseHeaderReceived(const QByteArray &value, int statusCode)
{
    // Only a full answer brings a list that belongs to its ETag. Storing one from an error reply
    // could make later requests return 304 for a list never received.
    if (statusCode != 200)
        return;
    qCDebug(lcAccountState) << "New navigation apps ETag Response Header received " << value;
    setNavigationAppsEtagResponseHeader(value);
}

void AccountState::slotOcsError(int statusCode, const QString &message)
{
    qCWarning(lcAccountState) << "Error " << statusCode << " while fetching new navigation apps: " << message;
}

// Returns null for an empty or unknown id, and the first match if ids repeat. The entry stays
// owned here and is deleted after a later fetch replaces the list, so callers should not keep it
// past hasFetchedNavigationApps.
AccountApp *AccountState::findApp(const QString &appId) const
{
    if (appId.isEmpty())
        return nullptr;
    const auto found
        = std::find_if(_apps.cbegin(), _apps.cend(), [&appId](const AccountApp *app) { return app->id() == appId; });
    return found == _apps.cend() ? nullptr : *found;
}

} // namespace Qiv

#include "moc_accountstate.cpp"
