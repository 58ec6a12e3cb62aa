#pragma once

#include "creds/httpcredentials.h"
#include "creds/webflowcredentialsdialog.h"

#include <QPointer>

namespace Qiv {

/// The credentials of an account that logged in through the browser: the login name and the app
/// password the server issued, sent with HTTP Basic authorization, optionally with a TLS client
/// certificate, its key and up to maxCaCertificates extra authorities trusted while it is presented.
/// The login name is a credential setting of the account ("webflow_user"); the secrets live in the
/// keychain only: the app password, the certificate and key as for password credentials, and the
/// authorities in the slots "<user>_clientCaCertificatePEM0" to "...9", one certificate each.
///
/// Requests are signed by the password credentials' access manager, which sends the header only to
/// the account's own origin; authentication challenges are never answered (a challenge means the
/// server refused the app password). When the server refuses it, askFromUser() opens the re-login
/// window with a new browser login.
class WebFlowCredentials : public HttpCredentials
{
    Q_OBJECT
public:
    /// Empty and not ready: fetchFromKeychain() loads the secret.
    WebFlowCredentials() = default;
    /// Ready at once.
    WebFlowCredentials(const QString &user, const QString &appPassword,
        const QSslCertificate &clientCertificate = QSslCertificate(), const QSslKey &clientKey = {},
        const QList<QSslCertificate> &caCertificates = {});

    /// The number of authority slots in the keychain.
    static constexpr int maxCaCertificates = 10;
    /// Closes an open re-login window.
    ~WebFlowCredentials() override;

    [[nodiscard]] QString authType() const override;
    /// The password of these credentials is the app password.
    [[nodiscard]] QString appPassword() const override;
    /// Opens the re-login window once the server told its login kind; asked() follows when the user
    /// logged in (with the new app password stored) or closed the window.
    void askFromUser() override;
    /// Reads the authority slots in order until one is empty (under the names without account id
    /// when none is found under the current ones), then the rest as password credentials do.
    /// `fetched` is emitted once.
    void fetchFromKeychain(const QString &appName = QString()) override;
    /// Stores the login name in the account's settings and writes the client certificate and key,
    /// the authorities (the first maxCaCertificates; the rest are dropped with a warning) and the app
    /// password to the keychain (an empty password deletes its entry); credentialsPersisted() follows
    /// when the keychain is done, also after a failure. Nothing happens without a login name.
    void persist() override;
    /// Makes the next requests start afresh: clears the cookies and the connections' cached
    /// logins; the app password stays.
    void invalidateToken() override;
    /// Forgets the app password here and in the keychain.
    void forgetSensitiveData() override;
    /// Also deletes the client certificate, key and authority slots (the account goes).
    void forgetAllSecrets() override;
    [[nodiscard]] QList<QSslCertificate> clientCaCertificates() const override { return _caCertificates; }

    /// The open re-login window, or null.
    [[nodiscard]] WebFlowCredentialsDialog *reloginDialog() const { return _askDialog; }

private:
    void slotAskFromUserCredentialsProvided(const QString &user, const QString &pass, const QString &host);
    void slotAskFromUserCancelled();
    void readCaCertificate(bool legacyKeys);
    void writeCaCertificate(int slot);
    void writePassword();

    QPointer<WebFlowCredentialsDialog> _askDialog;
    QList<QSslCertificate> _caCertificates;
};

} // namespace Qiv
