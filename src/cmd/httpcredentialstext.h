#pragma once

#include "creds/httpcredentials.h"

namespace Qiv {

/// Asks for the password of the user on standard output and reads one line from standard input,
/// with terminal echo off while it reads. End of input gives an empty password.
QString queryPassword(const QString &user);

/// The command-line client's credentials: a login name and a password that are ready at once,
/// which can ask for the password again on the terminal, and which carry the --trust choice.
class HttpCredentialsText : public HttpCredentials
{
public:
    HttpCredentialsText(const QString &user, const QString &password);

    /// Reads the password from the terminal, stores it and announces it with asked().
    void askFromUser() override;
    [[nodiscard]] bool sslIsTrusted() override { return _trusted; }
    void setSslTrusted(bool isTrusted) { _trusted = isTrusted; }

private:
    bool _trusted = false;
};

} // namespace Qiv
