#pragma once

#include "account/account.h"
#include "accounts/termsofservicechecker.h"

#include <QExplicitlySharedDataPointer>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLoggingCategory>
#include <QNetworkProxy>
#include <QObject>
#include <QStringList>
#include <QUrl>
#include <chrono>

class QNetworkReply;

namespace Qiv {

/// The log category of the connection validation, and of the terms-of-service check it runs.
Q_DECLARE_LOGGING_CATEGORY(lcConnectionValidator)

class AccountState;
class UserInfo;
using AccountStatePtr = QExplicitlySharedDataPointer<AccountState>;

/// One validation of one account's connection, reported once through connectionResult; the
/// validator then deletes itself. The full check (checkServerAndAuth) looks up the system proxy,
/// probes "/index.php/204" for redirects, reads the server status (maintenance, version), checks
/// the credentials with a PROPFIND of the WebDAV root, reads the capabilities, checks the terms of
/// service, fetches the user and sets up end-to-end encryption. The authentication check alone
/// (checkAuthentication) stops after the PROPFIND.
///
/// A status document found after a redirect is adopted as the new server URL only on the same host
/// with the same or a stronger scheme; any other redirect ends the validation with StatusNotFound
/// and an error text naming the target. Every request times out after 57 s
/// (Timings::connectionValidationTimeout).
class ConnectionValidator : public QObject
{
    Q_OBJECT
public:
    enum Status {
        Undefined = 0,
        Connected = 1,
        NotConfigured = 2,
        ServerVersionMismatch = 3,
        CredentialsNotReady = 4,
        CredentialsWrong = 5,
        SslError = 6,
        StatusNotFound = 7,
        StatusRedirect = 8,
        ServiceUnavailable = 9,
        MaintenanceMode = 10,
        Timeout = 11,
        NeedToSignTermsOfService = 12,
    };
    Q_ENUM(Status)

    /// `previousErrors` are the errors of the account's last applied result; equal errors are not
    /// logged again.
    ConnectionValidator(AccountStatePtr accountState, const QStringList &previousErrors, QObject *parent = nullptr);
    ~ConnectionValidator() override;

public Q_SLOTS:
    void checkServerAndAuth();
    void systemProxyLookupDone(const QNetworkProxy &proxy);
    void checkAuthentication();

Q_SIGNALS:
    void connectionResult(Qiv::ConnectionValidator::Status status, const QStringList &errors);

protected Q_SLOTS:
    void slotCheckRedirectCostFreeUrl();
    void slotCheckServerAndAuth();
    void slotCheckRedirectCostFreeUrlFinished(int statusCode);
    void slotStatusFound(const QUrl &url, const QJsonObject &info);
    void slotNoStatusFound(QNetworkReply *reply);
    void slotJobTimeout(const QUrl &url);
    void slotAuthFailed(QNetworkReply *reply);
    void slotAuthSuccess();
    void slotCapabilitiesRecieved(const QJsonDocument &json);
    void slotUserFetched(Qiv::UserInfo *userInfo);
    void termsOfServiceCheckDone();

private:
    void reportResult(Status status);
    void reportConnected();
    bool setAndCheckServerVersion(const QString &version);
    void checkServerCapabilities();
    void checkServerTermsOfService();
    void fetchUser();
    /// Whether a status document found at `url` may replace the account's URL: same host, and the
    /// same scheme or http to https.
    [[nodiscard]] bool mayAdoptRedirect(const QUrl &url) const;

    QStringList _previousErrors;
    QStringList _errors;
    AccountStatePtr _accountState;
    AccountPtr _account;
    TermsOfServiceChecker _termsOfServiceChecker;
    bool _isCheckingServerAndAuth = false;
    /// Where a permanent redirect from http to https of the same host moved the server; empty otherwise.
    QUrl _upgradedUrl;
    bool _reported = false;
};

} // namespace Qiv

Q_DECLARE_METATYPE(Qiv::ConnectionValidator::Status)
