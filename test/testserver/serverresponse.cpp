#include "serverresponse.h"

#include <QHash>

namespace Qiv::Testing {

namespace {
QByteArray reasonPhrase(int status)
{
    static const QHash<int, QByteArray> phrases = {
        {100, "Continue"},
        {200, "OK"},
        {201, "Created"},
        {204, "No Content"},
        {206, "Partial Content"},
        {207, "Multi-Status"},
        {301, "Moved Permanently"},
        {302, "Found"},
        {303, "See Other"},
        {304, "Not Modified"},
        {307, "Temporary Redirect"},
        {308, "Permanent Redirect"},
        {400, "Bad Request"},
        {401, "Unauthorized"},
        {403, "Forbidden"},
        {404, "Not Found"},
        {405, "Method Not Allowed"},
        {409, "Conflict"},
        {412, "Precondition Failed"},
        {413, "Payload Too Large"},
        {423, "Locked"},
        {500, "Internal Server Error"},
        {502, "Bad Gateway"},
        {503, "Service Unavailable"},
        {507, "Insufficient Storage"},
    };
    return phrases.value(status, QByteArrayLiteral("Status"));
}

bool mayHaveBody(int status)
{
    return status >= 200 && status != 204 && status != 304;
}
} // namespace

ServerResponse::ServerResponse(int status, const QByteArray &body, const QByteArray &contentType)
    : _status(status)
    , _body(body)
{
    if (!contentType.isEmpty())
        withHeader("Content-Type", contentType);
}

ServerResponse ServerResponse::redirect(int status, const QByteArray &location)
{
    return ServerResponse(status).withHeader("Location", location);
}

ServerResponse ServerResponse::hang()
{
    ServerResponse response;
    response._delivery = Delivery::Hang;
    return response;
}

ServerResponse ServerResponse::closeConnection()
{
    ServerResponse response;
    response._delivery = Delivery::CloseBeforeReply;
    return response;
}

ServerResponse &ServerResponse::withHeader(const QByteArray &name, const QByteArray &value)
{
    _headers.append({name, value});
    return *this;
}

ServerResponse &ServerResponse::withDelay(int msec)
{
    _delayMsec = msec;
    return *this;
}

ServerResponse &ServerResponse::trickled(int chunkSize, int intervalMsec)
{
    _trickleChunkSize = chunkSize;
    _trickleIntervalMsec = intervalMsec;
    return *this;
}

QByteArray ServerResponse::header(const QByteArray &name) const
{
    for (const auto &[key, value] : _headers) {
        if (key.compare(name, Qt::CaseInsensitive) == 0)
            return value;
    }
    return {};
}

QByteArray ServerResponse::serializedHead() const
{
    QByteArray head = "HTTP/1.1 " + QByteArray::number(_status) + ' ' + reasonPhrase(_status) + "\r\n";
    for (const auto &[name, value] : _headers)
        head += name + ": " + value + "\r\n";
    if (mayHaveBody(_status) && header("Content-Length").isNull())
        head += "Content-Length: " + QByteArray::number(_body.size()) + "\r\n";
    head += "\r\n";
    return head;
}

bool ServerResponse::closesConnection() const
{
    return header("Connection").compare("close", Qt::CaseInsensitive) == 0;
}

} // namespace Qiv::Testing
