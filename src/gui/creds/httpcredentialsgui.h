#pragma once

#include "creds/httpcredentials.h"

namespace Qiv {

/// The credentials of an account that logs in with a user name and a password. Asking the user for
/// the password needs the password dialog, which does not exist yet: askFromUser() reports at once,
/// through asked(), that no new password came.
class HttpCredentialsGui : public HttpCredentials
{
    Q_OBJECT
public:
    using HttpCredentials::HttpCredentials;

    void askFromUser() override;
};

} // namespace Qiv
