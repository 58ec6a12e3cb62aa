/*
 * Plays the server's part of a browser login as a small state machine around one current token. A
 * start request creates the token and forgets earlier consent; the login page, grant() or elapsed
 * time gives consent; a successful poll uses up the token and issues an app password. answer()
 * dispatches by path and returns none for requests outside the flow, so that the caller can handle
 * them otherwise.
 */
#include "loginflowmodel.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QUrlQuery>
#include <QUuid>

namespace Qiv::Testing {

namespace {
ServerResponse json(int status, const QJsonObject &object)
{
    return ServerResponse(status, QJsonDocument(object).toJson(QJsonDocument::Compact), "application/json");
}
} // namespace

LoginFlowModel::LoginFlowModel(const QString &serverPath, const QString &user)
    : _serverPath(serverPath)
    , _user(user)
{
}

// None means that the reply is not broken and the caller goes on to build the regular one.
std::optional<ServerResponse> LoginFlowModel::broken(Breakage breakage)
{
    switch (breakage) {
    case Breakage::None:
        return std::nullopt;
    case Breakage::Maintenance:
        return json(503, {{QStringLiteral("maintenance"), true}});
    case Breakage::ErrorMember:
        return json(400, {{QStringLiteral("error"), QStringLiteral("flow expired")}});
    case Breakage::InvalidJson:
        return ServerResponse(200, "<html>not json", "text/html");
    case Breakage::MissingMembers:
        return json(200, {{QStringLiteral("unrelated"), 1}});
    }
    return std::nullopt;
}

QString LoginFlowModel::ownBase(const ServerRequest &request) const
{
    const QString scheme = request.encrypted ? QStringLiteral("https") : QStringLiteral("http");
    QString base = scheme + QStringLiteral("://") + QString::fromLatin1(request.header("Host")) + _serverPath;
    base.chop(1); // the server path ends in "/"
    return base;
}

std::optional<ServerResponse> LoginFlowModel::answer(const ServerRequest &request)
{
    // Comes before the method test because the login page is fetched with GET, while start and
    // poll accept only POST.
    if (auto page = answerLoginPage(request))
        return page;
    if (request.method != "POST")
        return std::nullopt;

    if (request.path == startPath()) {
        // A broken start leaves the current token and its consent untouched.
        if (auto reply = broken(startBreakage))
            return reply;
        // One flow exists at a time: the new token makes the previous login link and its polls
        // answer 404.
        _token = QUuid::createUuid().toString(QUuid::WithoutBraces);
        _granted = false;
        _startedAtMsec = request.receivedAtMsec;
        const QString base = ownBase(request);
        const QString endpoint
            = endpointOverride.isEmpty() ? base + QStringLiteral("/index.php/login/v2/poll") : endpointOverride;
        const QJsonObject poll {{QStringLiteral("token"), _token}, {QStringLiteral("endpoint"), endpoint}};
        return json(200,
            QJsonObject {{QStringLiteral("poll"), poll},
                {QStringLiteral("login"), QString(base + QStringLiteral("/index.php/login/v2/flow/") + _token)}});
    }

    if (request.path == pollPath()) {
        if (auto reply = broken(pollBreakage))
            return reply;
        const QString token = QUrlQuery(QString::fromLatin1(request.body)).queryItemValue(QStringLiteral("token"));
        // With a delay of 5000 and a start at 1000, polls succeed from 6000 on; a delay of 0
        // grants at once, a negative one never.
        const bool grantedByTime
            = _grantAfter.count() >= 0 && request.receivedAtMsec - _startedAtMsec >= _grantAfter.count();
        // The empty test matters after a finished login: a poll without a token would otherwise
        // equal the cleared one, and an elapsed delay would let it through.
        if (_token.isEmpty() || token != _token || !(_granted || grantedByTime))
            return ServerResponse(404, "[]", "application/json");
        // A token serves one login.
        _token.clear();
        _granted = false;
        // Numbered by count, "app-password-1" first; earlier ones stay in the list, so issued()
        // still knows them.
        _appPasswords.append(QStringLiteral("app-password-%1").arg(_appPasswords.size() + 1));
        return json(200,
            QJsonObject {{QStringLiteral("server"), serverOverride.isEmpty() ? ownBase(request) : serverOverride},
                {QStringLiteral("loginName"), _user}, {QStringLiteral("appPassword"), _appPasswords.last()}});
    }
    return std::nullopt;
}

std::optional<ServerResponse> LoginFlowModel::answerLoginPage(const ServerRequest &request)
{
    const QString flowPath = startPath() + QStringLiteral("/flow/");
    if (!request.path.startsWith(flowPath))
        return std::nullopt;
    const QString link = request.path.mid(flowPath.size());
    const bool grantRequest = link.endsWith(QLatin1String("/grant"));
    // Cuts off "/grant", which is six characters long, to leave the bare token.
    const QString token = grantRequest ? link.chopped(6) : link;
    // The page answers only GET and the button's target only POST; a wrong method gets the same
    // 404 as a wrong token.
    if (_token.isEmpty() || token != _token || request.method != (grantRequest ? "POST" : "GET"))
        return ServerResponse(404, "<html><body>This login link is not valid.</body></html>", "text/html");
    if (grantRequest) {
        grant();
        return ServerResponse(200, "<html><body>Access granted. You may close this window.</body></html>", "text/html");
    }
    const QString page = QStringLiteral("<html><body><p>Connect to your account</p>"
                                        "<form method=\"post\" action=\"%1/grant\">"
                                        "<button type=\"submit\">Grant access</button></form></body></html>")
                             .arg(request.path);
    return ServerResponse(200, page.toUtf8(), "text/html");
}

} // namespace Qiv::Testing
