/*
 * Builds canned answers for requests without credentials and hooks them into a router as lambdas.
 * The lambdas read this object's fields at request time, so a test that changes the status
 * document or a challenge sees the change in the next answer. They capture "this", so the model
 * must stay alive and at the same address for as long as the router can call them.
 */
#include "serverprobemodel.h"

#include <QJsonDocument>

namespace Qiv::Testing {

namespace {
// "/cloud" becomes "/cloud/" and an empty path becomes "/", so file names can be appended
// directly.
QString withTrailingSlash(const QString &path)
{
    return path.endsWith(QLatin1Char('/')) ? path : path + QLatin1Char('/');
}

ServerResponse unauthorized(const QByteArray &challenge)
{
    return ServerResponse(401, "authentication required", "text/plain").withHeader("WWW-Authenticate", challenge);
}
} // namespace

ServerProbeModel::ServerProbeModel(const QString &serverPath)
    : status {{QStringLiteral("installed"), true}, {QStringLiteral("maintenance"), false},
        {QStringLiteral("version"), QStringLiteral("28.0.3.2")},
        {QStringLiteral("versionstring"), QStringLiteral("28.0.3")}}
    , _serverPath(withTrailingSlash(serverPath))
{
}

QByteArray ServerProbeModel::statusBody(const QJsonObject &status)
{
    return QJsonDocument(status).toJson(QJsonDocument::Compact);
}

std::optional<ServerResponse> ServerProbeModel::answerOpenEndpoints(const ServerRequest &request) const
{
    // The handler is installed for the whole server path, so method and path are filtered here; a
    // PUT of status.php gives none.
    if (request.method != "GET" && request.method != "HEAD")
        return std::nullopt;
    if (request.path == statusPath())
        return ServerResponse(200, statusBody(status), "application/json");
    if (request.path == _serverPath + QStringLiteral("index.php/204"))
        return ServerResponse(204);
    return std::nullopt;
}

ServerResponse ServerProbeModel::rootPage() const
{
    if (rootChallenge.isEmpty())
        return ServerResponse(200, "<html><body>login</body></html>", "text/html");
    return unauthorized(rootChallenge);
}

void ServerProbeModel::install(Router &router)
{
    router.onPrefix({}, _serverPath, [this](const ServerRequest &request) { return answerOpenEndpoints(request); });
    router.on("GET", _serverPath, [this](const ServerRequest &) { return std::optional(rootPage()); });
    router.onPrefix("PROPFIND", _serverPath + QStringLiteral("remote.php/dav"),
        [this](const ServerRequest &) { return std::optional(unauthorized(davChallenge)); });
}

} // namespace Qiv::Testing
