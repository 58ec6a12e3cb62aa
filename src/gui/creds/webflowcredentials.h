#pragma once

#include "creds/httpcredentials.h"
#include "creds/webflowcredentialsdialog.h"

#include <QPointer>

namespace Qiv {

/// The credentials of an account that logged in through the browser: the login name and the app
/// password the server issued, sent with HTTP Basic authorization. The login name is a credential
/// setting of the account ("webflow_user"); the app password lives in the keychain only.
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
    WebFlowCredentials(const QString &user, const QString &appPassword);
    /// Closes an open re-login window.
    ~WebFlowCredentials() override;

    [[nodiscard]] QString authType() const override;
    /// The password of these credentials is the app password.
    [[nodiscard]] QString appPassword() const override;
    /// Opens the re-login window once the server told its login kind; asked() follows when the user
    /// logged in (with the new app password stored) or closed the window.
    void askFromUser() override;
    /// Stores the login name in the account's settings and writes the app password to the keychain
    /// (an empty one deletes the entry); credentialsPersisted() follows when the keychain is done,
    /// also after a failure. Nothing happens without a login name.
    void persist() override;
    /// Makes the next requests start afresh: clears the cookies and the connections' cached
    /// logins; the app password stays.
    void invalidateToken() override;
    /// Forgets the app password here and in the keychain.
    void forgetSensitiveData() override;

    /// The open re-login window, or null.
    [[nodiscard]] WebFlowCredentialsDialog *reloginDialog() const { return _askDialog; }

private:
    void slotAskFromUserCredentialsProvided(const QString &user, const QString &pass, const QString &host);
    void slotAskFromUserCancelled();

    QPointer<WebFlowCredentialsDialog> _askDialog;
};

} // namespace Qiv
