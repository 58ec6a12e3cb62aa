#include "httpcredentialstext.h"

#include <iostream>
#include <string>
#include <termios.h>
#include <unistd.h>

namespace Qiv {

namespace {

/// Switches the echo of the terminal on standard input off while it lives; puts the previous
/// terminal attributes back when it goes. Does nothing when standard input is no terminal.
class EchoDisabler
{
public:
    EchoDisabler()
    {
        _saved = tcgetattr(STDIN_FILENO, &_attributes) == 0;
        if (!_saved)
            return;
        termios silent = _attributes;
        silent.c_lflag &= ~tcflag_t(ECHO);
        tcsetattr(STDIN_FILENO, TCSANOW, &silent);
    }
    ~EchoDisabler()
    {
        if (_saved)
            tcsetattr(STDIN_FILENO, TCSANOW, &_attributes);
    }
    EchoDisabler(const EchoDisabler &) = delete;
    EchoDisabler &operator=(const EchoDisabler &) = delete;

private:
    termios _attributes {};
    bool _saved = false;
};

} // namespace

QString queryPassword(const QString &user)
{
    EchoDisabler disabler;
    std::cout << "Password for account with username " << user.toLocal8Bit().constData() << ": " << std::flush;
    std::string line;
    if (!std::getline(std::cin, line))
        line.clear();
    return QString::fromStdString(line);
}

HttpCredentialsText::HttpCredentialsText(const QString &user, const QString &password)
    : HttpCredentials(user, password)
{
}

void HttpCredentialsText::askFromUser()
{
    _password = queryPassword(user());
    _ready = true;
    persist();
    Q_EMIT asked();
}

} // namespace Qiv
