#pragma once

#include "router.h"

#include <QByteArray>
#include <QJsonValue>
#include <QMap>
#include <QSet>
#include <QString>

namespace Qiv::Testing {

/// A model of the server's OCS API: endpoints below "/ocs/" that answer with the OCS envelope
/// ("ocs" / "meta" with status, statuscode and message, and "ocs" / "data") in JSON when the
/// request asks for "format=json", in XML otherwise. Endpoints can carry an ETag, which turns a
/// request with a matching "If-None-Match" into an empty 304. Requests without the
/// "OCS-APIREQUEST: true" header are refused as the server does.
class OcsModel
{
public:
    /// How JSON replies are laid out.
    enum class JsonLayout { Compact, Indented };

    struct Endpoint
    {
        int statusCode = 100;
        QString message = QStringLiteral("OK");
        QJsonValue data;
        int httpStatus = 200;
        /// Sent as the reply's ETag header when not empty.
        QByteArray etag;
    };

    /// Answers every request below "/ocs/".
    void install(Router &router);

    /// Sets the endpoint of a path (such as "/ocs/v2.php/cloud/user") for any method.
    void setEndpoint(const QString &path, const Endpoint &endpoint);
    /// Whether a test set an endpoint of the path; it then answers in place of a modelled API.
    [[nodiscard]] bool hasEndpoint(const QString &path) const { return _endpoints.contains(path); }
    void setJsonLayout(JsonLayout layout) { _jsonLayout = layout; }
    /// Lets a POST to "/ocs/v2.php/apps/files/api/v1/openlocaleditor/<token>" with the parameter
    /// "path" = `path` (which starts with "/"; in the query or the form body) answer 200; any other
    /// token or path gets 404.
    void addEditLocallyToken(const QString &token, const QString &path) { _editLocallyTokens.insert({token, path}); }

    /// The reply to a request for an OCS path.
    [[nodiscard]] ServerResponse answer(const ServerRequest &request) const;
    /// The endpoint's envelope in the format the request asks for.
    [[nodiscard]] ServerResponse reply(const ServerRequest &request, const Endpoint &endpoint) const;
    /// A failure envelope in the format the request asks for.
    [[nodiscard]] ServerResponse failure(
        const ServerRequest &request, int httpStatus, int statusCode, const QString &message) const;

    /// The envelope in JSON or XML.
    [[nodiscard]] QByteArray jsonEnvelope(const Endpoint &endpoint) const;
    [[nodiscard]] static QByteArray xmlEnvelope(const Endpoint &endpoint);

private:
    QMap<QString, Endpoint> _endpoints;
    QSet<std::pair<QString, QString>> _editLocallyTokens;
    JsonLayout _jsonLayout = JsonLayout::Compact;
};

} // namespace Qiv::Testing
