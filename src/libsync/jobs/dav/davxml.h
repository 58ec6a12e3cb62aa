#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QMap>
#include <QStringView>

class QXmlStreamReader;

namespace Qiv::DavXml {

/// The URIs of the server's two property namespaces: the main one (written with the prefix "vu" in
/// listings) and the second one ("kuv"). A process-wide setting with defaults of our own; a program
/// that talks to a server with other URIs sets them at start-up, before its first request.
struct PropertyNamespaces
{
    QByteArray vu = QByteArrayLiteral("http://merrixdesk.org/ns");
    QByteArray kuv = QByteArrayLiteral("http://merrixdesk.org/ns/kuv");

    friend bool operator==(const PropertyNamespaces &, const PropertyNamespaces &) = default;
};
PropertyNamespaces propertyNamespaces();
void setPropertyNamespaces(const PropertyNamespaces &namespaces);

/// A property name split at its last colon: the namespace URI (empty for a bare DAV: name, which
/// has no colon) and the local name.
struct PropertyName
{
    QByteArray namespaceUri;
    QByteArray localName;
};
PropertyName splitPropertyName(const QByteArray &name);

/// Whether PROPFIND bodies write properties of the "vu" namespace with a prefix declared on the
/// root element, or each with its own inline namespace declaration.
enum class VuPrefix { Declared, Inline };

/// The body of a PROPFIND for the properties, in their order: bare names become "d:" elements,
/// others an element with the namespace's prefix or an inline xmlns declaration.
QByteArray propfindBody(const QList<QByteArray> &properties, VuPrefix vuPrefix);

/// The body of a PROPPATCH that sets each property (key: namespace URI, colon, local name) to its
/// value, in key order. Values are escaped as XML character data.
QByteArray proppatchBody(const QMap<QByteArray, QByteArray> &properties);

/// A date of an HTTP header or of "getlastmodified" ("Fri, 01 Mar 2024 12:30:00 GMT"); invalid when
/// it is none. The zone name GMT, which HTTP dates always carry, is read as +0000.
QDateTime parseHttpDate(QString text);

/// A value of "quota-used-bytes" or "quota-available-bytes", which servers may write as a
/// floating-point number; -1 (unknown) when it is no number.
qint64 parseQuotaBytes(const QString &text);

/// Whether the text of a propstat's status element reports success.
bool isSuccessfulPropstatStatus(QStringView statusLine);

/// The deepest nesting of elements accepted in a reply (real ones stay below ten levels): a reply
/// nested deeper is an error.
inline constexpr int maxReplyDepth = 64;
/// Stops the reader with the error of a reply nested deeper than maxReplyDepth.
void raiseDepthError(QXmlStreamReader &reader);

} // namespace Qiv::DavXml
