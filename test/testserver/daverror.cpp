/*
 * Builds the XML error body that WebDAV clients parse, and maps HTTP statuses to the exception
 * names put into it. The two functions are independent: the caller passes the name to davError()
 * itself.
 */
#include "daverror.h"

#include <QHash>

namespace Qiv::Testing {

namespace {
constexpr char errorNamespace[] = "http://merrixdesk.org/ns/server";
}

QByteArray exceptionName(int status)
{
    static const QHash<int, QByteArray> names = {
        {400, "BadRequest"},
        {401, "NotAuthenticated"},
        {403, "Forbidden"},
        {404, "NotFound"},
        {405, "MethodNotAllowed"},
        {409, "Conflict"},
        {412, "PreconditionFailed"},
        {415, "UnsupportedMediaType"},
        {416, "RequestedRangeNotSatisfiable"},
        {423, "Locked"},
        {500, "InternalServerError"},
        {501, "NotImplemented"},
        {502, "BadGateway"},
        {503, "ServiceUnavailable"},
        {507, "InsufficientStorage"},
    };
    // A status missing from the table, such as 418, gives "MerrixdeskServer\Exception".
    return "MerrixdeskServer\\" + names.value(status, "Exception");
}

ServerResponse davError(int status, const QByteArray &exception, const QString &message)
{
    // Only the message is escaped; the exception name goes in as it is and must already be valid
    // XML text.
    const QByteArray body
        = QByteArray("<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<d:error xmlns:d=\"DAV:\" xmlns:s=\"")
        + errorNamespace + "\">\n  <s:exception>" + exception + "</s:exception>\n  <s:message>"
        + message.toHtmlEscaped().toUtf8() + "</s:message>\n</d:error>\n";
    return ServerResponse(status, body, "application/xml; charset=utf-8");
}

} // namespace Qiv::Testing
