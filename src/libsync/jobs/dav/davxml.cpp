#include "jobs/dav/davxml.h"

#include <QMutex>
#include <QXmlStreamReader>

namespace Qiv::DavXml {

namespace {
QMutex namespacesMutex;
PropertyNamespaces currentNamespaces;
} // namespace

PropertyNamespaces propertyNamespaces()
{
    const QMutexLocker locker(&namespacesMutex);
    return currentNamespaces;
}

void setPropertyNamespaces(const PropertyNamespaces &namespaces)
{
    const QMutexLocker locker(&namespacesMutex);
    currentNamespaces = namespaces;
}

PropertyName splitPropertyName(const QByteArray &name)
{
    const auto colon = name.lastIndexOf(':');
    if (colon < 0)
        return {QByteArray(), name};
    return {name.left(colon), name.mid(colon + 1)};
}

QByteArray propfindBody(const QList<QByteArray> &properties, VuPrefix vuPrefix)
{
    const QByteArray vuNamespace = propertyNamespaces().vu;
    QByteArray propertyLines;
    for (const auto &property : properties) {
        const auto [namespaceUri, localName] = splitPropertyName(property);
        if (namespaceUri.isEmpty() && !property.contains(':'))
            propertyLines += "    <d:" + property + " />\n";
        else if (vuPrefix == VuPrefix::Declared && namespaceUri == vuNamespace)
            propertyLines += "    <vu:" + localName + " />\n";
        else
            propertyLines += "    <" + localName + " xmlns=\"" + namespaceUri + "\" />\n";
    }

    QByteArray rootStartTag = "<d:propfind xmlns:d=\"DAV:\"";
    if (vuPrefix == VuPrefix::Declared)
        rootStartTag += " xmlns:vu=\"" + vuNamespace + '"';
    rootStartTag += ">\n";

    return "<?xml version=\"1.0\" ?>\n" + rootStartTag + "  <d:prop>\n" + propertyLines
        + "  </d:prop>\n</d:propfind>\n";
}

namespace {
QByteArray escapedCharacterData(QByteArray value)
{
    // '&' first, so that the entities written for the others are not escaped again.
    return value.replace('&', "&amp;").replace('<', "&lt;").replace('>', "&gt;");
}
} // namespace

QByteArray proppatchBody(const QMap<QByteArray, QByteArray> &properties)
{
    QByteArray body = "<?xml version=\"1.0\" ?>\n"
                      "<d:propertyupdate xmlns:d=\"DAV:\">\n"
                      "  <d:set><d:prop>\n";
    for (auto it = properties.cbegin(); it != properties.cend(); ++it) {
        const auto [namespaceUri, localName] = splitPropertyName(it.key());
        body += "    <" + localName;
        if (!namespaceUri.isEmpty())
            body += " xmlns=\"" + namespaceUri + "\" ";
        body += '>' + escapedCharacterData(it.value()) + "</" + localName + ">\n";
    }
    body += "  </d:prop></d:set>\n"
            "</d:propertyupdate>\n";
    return body;
}

QDateTime parseHttpDate(QString text)
{
    // Qt's RFC 2822 parser knows numeric zones only.
    text.replace(QStringLiteral("GMT"), QStringLiteral("+0000"));
    return QDateTime::fromString(text, Qt::RFC2822Date);
}

qint64 parseQuotaBytes(const QString &text)
{
    bool isNumber = false;
    const double value = text.toDouble(&isNumber);
    // A value beyond the 64-bit range (or not finite) is no byte count either.
    constexpr double limit = 9.2e18;
    if (!isNumber || !(value > -limit && value < limit))
        return -1;
    return static_cast<qint64>(value);
}

bool isSuccessfulPropstatStatus(QStringView statusLine)
{
    return statusLine.startsWith(u"HTTP/1.1 200");
}

void raiseDepthError(QXmlStreamReader &reader)
{
    reader.raiseError(QStringLiteral("the reply nests elements deeper than %1 levels").arg(maxReplyDepth));
}

} // namespace Qiv::DavXml
