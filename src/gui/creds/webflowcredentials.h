#pragma once

#include "creds/httpcredentials.h"

namespace Qiv {

/// The credentials of an account that logged in through the browser: the login name and the app
/// password the server issued, sent with HTTP Basic authorization. The login name is a credential
/// setting of the account ("webflow_user"); the app password lives in the keychain only.
///
/// This is the part that start-up, the account registry and the command-line account set-up need:
/// reading, writing and forgetting the login name and the app password. Logging in again when the
/// server refuses them (askFromUser) only reports that nothing was asked, and client certificates
/// are read but not written, until the login windows exist.
class WebFlowCredentials : public HttpCredentials
{
    Q_OBJECT
public:
    /// Empty and not ready: fetchFromKeychain() loads the secret.
    WebFlowCredentials() = default;
    /// Ready at once.
    WebFlowCredentials(const QString &user, const QString &appPassword);

    [[nodiscard]] QString authType() const override;
    /// The password of these credentials is the app password.
    [[nodiscard]] QString appPassword() const override;
    /// Reports at once, through asked(), that no new password came.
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
};

} // namespace Qiv
