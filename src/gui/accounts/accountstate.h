#pragma once

#include "account/account.h"
#include "accounts/connectionvalidator.h"
#include "accounts/termsofservicechecker.h"

#include <QByteArray>
#include <QDateTime>
#include <QElapsedTimer>
#include <QExplicitlySharedDataPointer>
#include <QJsonDocument>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QSharedData>
#include <QStringList>
#include <QTimer>
#include <chrono>
#include <memory>

class QSettings;

namespace Qiv {

class AccountApp;
class RemoteWipe;

/// The connection state of one account: it decides when the server is validated, maps each
/// validation result to a state, backs off after failures, comes back only after a random hold-off
/// once the server left maintenance, a redirect or unavailability, probes "/index.php/204" while the
/// server is unreachable, and follows the account's credential events, push readiness and the
/// user's status. It also keeps per-account values for others (ETags, the navigation apps, the
/// desktop-notifications flag). GUI thread only.
///
/// A new account state emits nothing in its constructor; its first check runs on the first turn of
/// the event loop. Folders sync only while it is Connected. A retired account state checks nothing
/// and sends nothing.
class AccountState : public QObject, public QSharedData
{
    Q_OBJECT
    Q_PROPERTY(AccountPtr account MEMBER _account)
    Q_PROPERTY(State state READ state NOTIFY stateChanged)

public:
    enum State {
        SignedOut = 0,
        Disconnected = 1,
        Connected = 2,
        ServiceUnavailable = 3,
        RedirectDetected = 4,
        MaintenanceMode = 5,
        NetworkError = 6,
        ConfigurationError = 7,
        AskingCredentials = 8,
        NeedToSignTermsOfService = 9,
    };
    Q_ENUM(State)

    explicit AccountState(const AccountPtr &account);
    ~AccountState() override;

    [[nodiscard]] AccountPtr account() const { return _account; }
    [[nodiscard]] State state() const { return _state; }
    /// The validation status the state currently follows.
    [[nodiscard]] ConnectionValidator::Status connectionStatus() const { return _connectionStatus; }
    /// The status of the latest validation result, also of one held back by the hold-off.
    [[nodiscard]] ConnectionValidator::Status lastConnectionStatus() const { return _lastConnectionStatus; }
    [[nodiscard]] QStringList connectionErrors() const { return _connectionErrors; }
    [[nodiscard]] bool isSignedOut() const { return _state == SignedOut; }
    [[nodiscard]] bool isConnected() const { return _state == Connected; }
    [[nodiscard]] bool needsToSignTermsOfService() const { return _state == NeedToSignTermsOfService; }

    [[nodiscard]] int retryCount() const { return _retryCount; }
    void resetRetryCount();
    void increaseRetryCount();

    /// The translated display text of a state.
    [[nodiscard]] static QString stateString(State state);

    /// A folder's root-ETag request succeeded: no validation is needed within the poll interval.
    void tagLastSuccessfullETagRequest(const QDateTime &tp);
    [[nodiscard]] QByteArray notificationsEtagResponseHeader() const { return _notificationsEtagResponseHeader; }
    void setNotificationsEtagResponseHeader(const QByteArray &value);
    [[nodiscard]] QByteArray navigationAppsEtagResponseHeader() const { return _navigationAppsEtagResponseHeader; }
    void setNavigationAppsEtagResponseHeader(const QByteArray &value);
    [[nodiscard]] bool isDesktopNotificationsAllowed() const { return _isDesktopNotificationsAllowed; }
    /// Emits desktopNotificationsAllowedChanged only when the value changes.
    void setDesktopNotificationsAllowed(bool isAllowed);

    /// The server's navigation apps in reply order. The entries stay valid until the slots of the
    /// next hasFetchedNavigationApps that replaces them have run.
    [[nodiscard]] QList<AccountApp *> appList() const { return _apps; }
    /// The first app with exactly this id; null for an empty id or when there is none.
    [[nodiscard]] AccountApp *findApp(const QString &appId) const;

    /// A settings object inside this account's group of "Accounts"; the caller owns it.
    [[nodiscard]] std::unique_ptr<QSettings> settings() const;

    /// The remote-wipe handler of this account; it may outlive the account state until its success
    /// notice was sent.
    [[nodiscard]] RemoteWipe *remoteWipe() const;

    /// Signs the account out: the credentials forget their secrets, the cookies go.
    void signOutByUi();
    /// Only from SignedOut: back to Disconnected, which starts a check at once.
    void signIn();
    /// Only from SignedOut: forgets the rejected TLS certificates, then signIn().
    void trySignIn();
    /// Disconnects a connected account and checks again (after changed proxy settings).
    void freshConnectionAttempt();
    /// Wrong or missing credentials: asks the user, unless signed out or already waiting.
    void handleInvalidCredentials();
    /// The remote-wipe check of a signed-out account ordered no wipe (or failed): asks the user
    /// for new credentials.
    void askCredentialsAfterWipeCheck();
    /// The system reports the network reachable: a check on the next turn of the event loop.
    void systemOnlineConfigurationChanged();
    /// Asks the server for its navigation apps (conditionally, with the stored ETag).
    void fetchNavigationApps();
    /// The account left the registry (removed, or the program ends): the timers stop, a running
    /// validation is dropped, the account's requests are aborted, and nothing new is started, so
    /// that the account and its network access manager go as soon as their last holder lets go.
    void retire();
    [[nodiscard]] bool isRetired() const { return _retired; }

    /// The hold-off drawn for this account state. It and the interval of the connection check and
    /// of the availability probe come from the timings in force when the account state is made
    /// (Timings::reconnectionHoldOffMinimum and Spread, Timings::connectionCheckInterval).
    [[nodiscard]] std::chrono::milliseconds reconnectionHoldOff() const;

public Q_SLOTS:
    /// Starts a validation unless one runs, the account is signed out, the credentials are awaited,
    /// or a connected account had a successful ETag request within the poll interval.
    virtual void checkConnectivity();
    /// Maps a validation result to the state (see the class text).
    void slotConnectionValidatorResult(Qiv::ConnectionValidator::Status status, const QStringList &errors);
    /// The account's credentials were refused: signs out; the remote-wipe check decides what follows.
    void slotHandleRemoteWipeCheck();
    void slotCredentialsFetched(Qiv::AbstractCredentials *creds);
    void slotCredentialsAsked(Qiv::AbstractCredentials *creds);

protected:
    /// Emits stateChanged always, and isConnectedChanged when entering or leaving Connected.
    virtual void setState(State state);

protected Q_SLOTS:
    void slotNavigationAppsFetched(const QJsonDocument &reply, int statusCode);
    void slotEtagResponseHeaderReceived(const QByteArray &value, int statusCode);
    void slotOcsError(int statusCode, const QString &message);

private Q_SLOTS:
    void slotCheckConnection();
    void slotCheckServerAvailibility();
    void slotPushNotificationsReady();
    /// Desktop notifications are allowed unless the user's online status is do-not-disturb.
    void slotServerUserStatusChanged();

Q_SIGNALS:
    void stateChanged(Qiv::AccountState::State state);
    void isConnectedChanged();
    void hasFetchedNavigationApps();
    void desktopNotificationsAllowedChanged();
    void termsOfServiceChanged(Qiv::AccountPtr account, Qiv::AccountState::State state);

private:
    /// A failed validation: one more retry, and the back-off counts from now.
    void countRetry();
    /// A connecting validation: no retries, and the back-off counts from now.
    void resetRetries();
    /// Waits for the credentials that the user is asked for, forgetting the refused token first.
    void askCredentials(bool invalidateToken);

    // The steps of slotConnectionValidatorResult(), in their order.
    /// Connected again after a redirect, an unavailable service or maintenance: true while the
    /// reconnection waits out its delay (the first such result arms it and checks again after it).
    bool delaysReconnection(ConnectionValidator::Status status);
    /// Keeps the status (telling of a change through stateChanged) and the errors.
    void recordConnectionStatus(ConnectionValidator::Status status, const QStringList &errors);
    /// The state that the status leads to, with its retry counting.
    void applyConnectionStatus(ConnectionValidator::Status status);
    /// Emits termsOfServiceChanged when the terms of service came to need signing or were signed.
    void reportTermsOfServiceChange(ConnectionValidator::Status status, ConnectionValidator::Status previousLastStatus);

    AccountPtr _account;
    State _state = Disconnected;
    ConnectionValidator::Status _connectionStatus = ConnectionValidator::Undefined;
    ConnectionValidator::Status _lastConnectionStatus = ConnectionValidator::Undefined;
    QStringList _connectionErrors;
    bool _waitingForNewCredentials = false;
    QDateTime _timeOfLastETagCheck;
    QPointer<ConnectionValidator> _connectionValidator;
    TermsOfServiceChecker _termsOfServiceChecker;
    QByteArray _notificationsEtagResponseHeader;
    QByteArray _navigationAppsEtagResponseHeader;
    QElapsedTimer _maintenanceToConnectedDelay;
    int _maintenanceToConnectedDelayMs = 0;
    QPointer<RemoteWipe> _remoteWipe;
    QList<AccountApp *> _apps;
    bool _isDesktopNotificationsAllowed = true;
    bool _retired = false;
    int _retryCount = 0;
    QTimer _checkConnectionTimer;
    QElapsedTimer _checkConnectionClock;
    QTimer _checkServerAvailibilityTimer;
};

/// The account registry and everyone who needs an account state beyond a call hold it through this
/// intrusively counted pointer.
using AccountStatePtr = QExplicitlySharedDataPointer<AccountState>;

} // namespace Qiv

Q_DECLARE_METATYPE(Qiv::AccountState *)
Q_DECLARE_METATYPE(Qiv::AccountStatePtr)
