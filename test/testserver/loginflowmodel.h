#pragma once

#include "serverrequest.h"
#include "serverresponse.h"

#include <QString>
#include <QStringList>
#include <chrono>
#include <optional>

namespace Qiv::Testing {

/// The server side of the browser login: "index.php/login/v2" hands out a login link and a poll
/// token, and its "poll" endpoint answers 404 until the user has granted access, then once with
/// the server address, the login name and a new app password. Both endpoints need no login.
///
/// The login link opens a page whose "Grant access" button (a form posted to the link's "/grant")
/// grants access as the user does in the browser. Tests grant access with grant() and break the
/// replies with the switches below; the standalone server may also grant by itself after a delay.
class LoginFlowModel
{
public:
    /// How a reply is broken.
    enum class Breakage {
        None,
        /// 503 with a valid JSON body, as a server in maintenance mode answers.
        Maintenance,
        /// 400 with a JSON object carrying "error".
        ErrorMember,
        /// 200 with a body that is no JSON.
        InvalidJson,
        /// 200 with the members of the reply left out.
        MissingMembers,
    };

    LoginFlowModel(const QString &serverPath, const QString &user);

    /// The answer to a request of the login flow; none for other requests.
    [[nodiscard]] std::optional<ServerResponse> answer(const ServerRequest &request);

    /// The user granted access in the browser: the next poll with the current token succeeds.
    void grant() { _granted = true; }
    /// Grants access by itself this long after each start request (negative: never).
    void setGrantAfter(std::chrono::milliseconds delay) { _grantAfter = delay; }

    [[nodiscard]] QString startPath() const { return _serverPath + QStringLiteral("index.php/login/v2"); }
    [[nodiscard]] QString pollPath() const { return startPath() + QStringLiteral("/poll"); }
    /// The token of the last start reply.
    [[nodiscard]] const QString &token() const { return _token; }
    /// The app password issued by the last successful poll.
    [[nodiscard]] QString appPassword() const { return _appPasswords.isEmpty() ? QString() : _appPasswords.last(); }
    /// Whether a successful poll issued the password. The server accepts each one as a password, as a
    /// real server keeps each login's app password: a second login does not end the first.
    [[nodiscard]] bool issued(const QString &password) const { return _appPasswords.contains(password); }

    Breakage startBreakage = Breakage::None;
    Breakage pollBreakage = Breakage::None;
    /// The "server" of the success reply; empty: the origin and path the request reached.
    QString serverOverride;
    /// The poll endpoint of the start reply; empty: this server's poll path.
    QString endpointOverride;

private:
    [[nodiscard]] static std::optional<ServerResponse> broken(Breakage breakage);
    /// The page of the login link and its "Grant access" button; none for other requests.
    [[nodiscard]] std::optional<ServerResponse> answerLoginPage(const ServerRequest &request);
    [[nodiscard]] QString ownBase(const ServerRequest &request) const;

    QString _serverPath;
    QString _user;
    QString _token;
    QStringList _appPasswords;
    bool _granted = false;
    std::chrono::milliseconds _grantAfter {-1};
    qint64 _startedAtMsec = 0;
};

} // namespace Qiv::Testing
