#pragma once

#include "creds/httpcredentials.h"

namespace Qiv {

/// The credentials of an account that logs in with a user name and a password. When the server
/// refuses them, askFromUser() checks that the server still takes passwords and then asks for a new
/// one in a password dialog, which can point to the server's app-password page; asked() reports the
/// end either way.
class HttpCredentialsGui : public HttpCredentials
{
    Q_OBJECT
public:
    using HttpCredentials::HttpCredentials;

    /// After 100 ms: probes the login kind; only for password logins the dialog opens.
    void askFromUser() override;

    /// A link to the web page where the user creates an app password, as rich text; empty for
    /// servers older than 11 or of unknown version.
    [[nodiscard]] static QString requestAppPasswordText(const Account *account);

private Q_SLOTS:
    void askFromUserAsync();
    void showDialog();
};

} // namespace Qiv
