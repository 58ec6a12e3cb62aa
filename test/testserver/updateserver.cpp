/*
 * Builds update feeds as XML and answers update checks on a router, noting each check that it
 * accepts.
 */
#include "updateserver.h"

#include <QXmlStreamWriter>

namespace Qiv::Testing {

QByteArray UpdateServer::feed(
    const QString &version, const QString &versionString, const QString &web, const QString &downloadUrl)
{
    QByteArray result;
    QXmlStreamWriter writer(&result);
    writer.writeStartDocument();
    writer.writeStartElement(QStringLiteral("brivelclient"));
    const QList<QPair<QString, QString>> elements
        = {{QStringLiteral("version"), version}, {QStringLiteral("versionstring"), versionString},
            {QStringLiteral("web"), web}, {QStringLiteral("downloadurl"), downloadUrl}};
    for (const auto &[name, text] : elements) {
        if (!text.isEmpty())
            writer.writeTextElement(name, text);
    }
    writer.writeEndElement();
    writer.writeEndDocument();
    return result;
}

void UpdateServer::install(Router &router, const QString &path)
{
    // The handler reads the feed and the redirect when a request comes, so a test may change them
    // after install(). It holds a pointer to this object.
    router.on({}, path, [this](const ServerRequest &request) -> std::optional<ServerResponse> {
        if (request.method != "GET" && request.method != "HEAD")
            return ServerResponse(405).withHeader("Allow", "GET, HEAD");
        // Noted after the method test and before the redirect: refused methods leave no entry,
        // redirected checks do.
        _checks.append({request.method, request.path, request.query});
        // A redirect takes precedence over the feed, which stays set meanwhile.
        if (_redirect.isValid())
            return ServerResponse::redirect(302, _redirect.toEncoded());
        return ServerResponse(200, _feed, "application/xml; charset=utf-8");
    });
}

} // namespace Qiv::Testing
