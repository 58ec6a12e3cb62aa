/*
 * Turns an endpoint description into an HTTP reply with an OCS envelope. A request that reaches
 * answer() passes the header check, then the edit-locally route, then the lookup among the
 * endpoints set by path. Successes and failures alike end in reply(), which picks JSON or XML; the
 * one exception is a 304, which is sent without an envelope. reply() and failure() are also usable
 * on their own by models that route their requests themselves, in which case the header check of
 * answer() does not apply.
 */
#include "ocsmodel.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

namespace Qiv::Testing {

namespace {
/// Unknown paths get the version-2 API's code 404, the version-1 API's 998.
bool isVersion2(const QString &path)
{
    return path.contains(u"/ocs/v2.php/");
}

/// The meta status word of a status code: the success codes of both API versions are "ok".
QString statusWord(int statusCode)
{
    return statusCode == 100 || statusCode == 200 ? QStringLiteral("ok") : QStringLiteral("failure");
}

QByteArray xmlEscaped(const QString &text)
{
    return text.toHtmlEscaped().toUtf8();
}

/// A JSON value as XML content: object members become elements, array items "element"s.
QByteArray xmlValue(const QJsonValue &value)
{
    if (value.isObject()) {
        QByteArray xml;
        const QJsonObject object = value.toObject();
        // Recurses into nested values: {"ids": [1, 2]} becomes
        // <ids><element>1</element><element>2</element></ids>. Keys are written without escaping,
        // so they have to be valid element names; only the values are escaped.
        for (auto it = object.begin(); it != object.end(); ++it)
            xml += '<' + it.key().toUtf8() + '>' + xmlValue(it.value()) + "</" + it.key().toUtf8() + '>';
        return xml;
    }
    if (value.isArray()) {
        QByteArray xml;
        for (const auto &item : value.toArray())
            xml += "<element>" + xmlValue(item) + "</element>";
        return xml;
    }
    // True is written as "1" and false as an empty element, so in XML a false value looks the same
    // as null or an empty string.
    if (value.isBool())
        return value.toBool() ? "1" : "";
    return xmlEscaped(value.toVariant().toString());
}
} // namespace

void OcsModel::install(Router &router)
{
    // The handler captures this model by pointer, so the model has to outlive the router's use of
    // it. It returns a filled optional for every request, including unknown paths, which get a
    // failure envelope.
    router.onPrefix(
        {}, QStringLiteral("/ocs/"), [this](const ServerRequest &request) { return std::optional(answer(request)); });
}

void OcsModel::setEndpoint(const QString &path, const Endpoint &endpoint)
{
    _endpoints.insert(path, endpoint);
}

ServerResponse OcsModel::reply(const ServerRequest &request, const Endpoint &endpoint) const
{
    // Parameters come in the query or, in a form-encoded body, as POST sends them.
    const auto format = [](const QUrlQuery &parameters) { return parameters.queryItemValue(QStringLiteral("format")); };
    // The body is searched for "format" only on a POST, and only the exact lower-case value "json"
    // selects JSON. A missing or different value falls through to XML.
    if (format(request.query) == u"json"
        || (request.method == "POST" && format(QUrlQuery(QString::fromUtf8(request.body))) == u"json"))
        return ServerResponse(endpoint.httpStatus, jsonEnvelope(endpoint), "application/json; charset=utf-8");
    return ServerResponse(endpoint.httpStatus, xmlEnvelope(endpoint), "text/xml; charset=UTF-8");
}

// Takes the HTTP status before the OCS status code, the reverse of their order in Endpoint. The
// two may differ, as in HTTP 401 with code 997.
ServerResponse OcsModel::failure(
    const ServerRequest &request, int httpStatus, int statusCode, const QString &message) const
{
    return reply(request, {statusCode, message, QJsonArray(), httpStatus, {}});
}

ServerResponse OcsModel::answer(const ServerRequest &request) const
{
    // Comes before any lookup, so a request without the header gets 401 even for a path that does
    // not exist. The value must be exactly "true".
    if (request.header("OCS-APIREQUEST") != "true")
        return failure(request, 401, 997, QStringLiteral("CSRF check failed"));

    static const QString editLocallyPrefix = QStringLiteral("/ocs/v2.php/apps/files/api/v1/openlocaleditor/");
    if (request.method == "POST" && request.path.startsWith(editLocallyPrefix)) {
        // As every POST parameter, "path" may come in the query or form-encoded in the body (where
        // Qt puts the query of a POST without body).
        const QUrlQuery form(QString::fromUtf8(request.body));
        // A "path" in the query wins over one in the body, even when it is empty. Full decoding
        // matters because the result is compared with the plain path the token was registered
        // with: "%2Fa%20b" has to become "/a b".
        const QString path = request.query.hasQueryItem(QStringLiteral("path"))
            ? request.query.queryItemValue(QStringLiteral("path"), QUrl::FullyDecoded)
            : form.queryItemValue(QStringLiteral("path"), QUrl::FullyDecoded);
        const std::pair<QString, QString> tokenAndPath {request.path.mid(editLocallyPrefix.size()), path};
        // Token and path must match as a pair; a known token with another file's path is refused.
        // The empty braces stand for a default Endpoint: HTTP 200, message "OK" and null data.
        if (_editLocallyTokens.contains(tokenAndPath))
            return reply(request, {});
        return failure(request, 404, 404, QStringLiteral("Token not found"));
    }

    const auto found = _endpoints.constFind(request.path);
    // The lookup takes the whole path literally, so a trailing slash or different case counts as
    // unknown. HTTP 404 is sent for both API versions; only the code in the envelope differs.
    if (found == _endpoints.cend())
        return failure(request, 404, isVersion2(request.path) ? 404 : 998,
            QStringLiteral("Invalid query, please check the syntax."));

    // Endpoints without a tag skip this test; otherwise a request without "If-None-Match" would
    // equal the empty tag and get a 304.
    if (!found->etag.isEmpty() && request.header("If-None-Match") == found->etag)
        return ServerResponse(304).withHeader("ETag", found->etag);

    ServerResponse response = reply(request, *found);
    if (!found->etag.isEmpty())
        response.withHeader("ETag", found->etag);
    return response;
}

QByteArray OcsModel::jsonEnvelope(const Endpoint &endpoint) const
{
    const QJsonObject meta {
        {QStringLiteral("status"), statusWord(endpoint.statusCode)},
        {QStringLiteral("statuscode"), endpoint.statusCode},
        {QStringLiteral("message"), endpoint.message},
    };
    const QJsonObject ocs {
        {QStringLiteral("ocs"), QJsonObject {{QStringLiteral("meta"), meta}, {QStringLiteral("data"), endpoint.data}}}};
    return QJsonDocument(ocs).toJson(
        _jsonLayout == JsonLayout::Compact ? QJsonDocument::Compact : QJsonDocument::Indented);
}

// Has one fixed layout, since the JSON layout setting does not reach it. Being static, it also
// serves callers that have no OcsModel at hand.
QByteArray OcsModel::xmlEnvelope(const Endpoint &endpoint)
{
    return "<?xml version=\"1.0\"?>\n<ocs>\n <meta>\n  <status>" + statusWord(endpoint.statusCode).toUtf8()
        + "</status>\n  <statuscode>" + QByteArray::number(endpoint.statusCode) + "</statuscode>\n  <message>"
        + xmlEscaped(endpoint.message) + "</message>\n </meta>\n <data>" + xmlValue(endpoint.data)
        + "</data>\n</ocs>\n";
}

} // namespace Qiv::Testing
