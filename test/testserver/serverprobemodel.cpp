#include "serverprobemodel.h"

#include <QJsonDocument>

namespace Qiv::Testing {

namespace {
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

void ServerProbeModel::install(Router &router)
{
    router.on("GET", statusPath(), [this](const ServerRequest &) {
        return std::optional(ServerResponse(200, statusBody(status), "application/json"));
    });
    router.on("GET", _serverPath + QStringLiteral("index.php/204"), respond(ServerResponse(204)));
    router.on("GET", _serverPath, [this](const ServerRequest &) {
        if (rootChallenge.isEmpty())
            return std::optional(ServerResponse(200, "<html><body>login</body></html>", "text/html"));
        return std::optional(unauthorized(rootChallenge));
    });
    router.onPrefix("PROPFIND", _serverPath + QStringLiteral("remote.php/dav"),
        [this](const ServerRequest &) { return std::optional(unauthorized(davChallenge)); });
}

} // namespace Qiv::Testing
