#include "davtree.h"

#include <QCryptographicHash>
#include <QLocale>
#include <QUrl>
#include <QXmlStreamReader>

namespace Qiv::Testing {

namespace {
constexpr char davNamespace[] = "DAV:";

QByteArray propertyKey(const QByteArray &name)
{
    return name.contains(':') ? name : davNamespace + (':' + name);
}

/// Namespace URI and local name of a property key, split at the last colon.
std::pair<QByteArray, QByteArray> splitKey(const QByteArray &key)
{
    const auto colon = key.lastIndexOf(':');
    return {key.left(colon), key.mid(colon + 1)};
}

QByteArray statusLine(int status)
{
    static const QMap<int, QByteArray> phrases = {{200, "OK"}, {401, "Unauthorized"}, {403, "Forbidden"},
        {404, "Not Found"}, {423, "Locked"}, {500, "Internal Server Error"}};
    return "HTTP/1.1 " + QByteArray::number(status) + ' ' + phrases.value(status, "Status");
}

QByteArray escaped(const QString &text)
{
    return text.toHtmlEscaped().toUtf8();
}

/// The properties named directly inside the DAV: prop elements of a PROPFIND or PROPPATCH body
/// (namespace URI, colon, local name), with their text; empty when the body names none.
QList<std::pair<QByteArray, QString>> propElements(const QByteArray &body)
{
    QList<std::pair<QByteArray, QString>> elements;
    QXmlStreamReader reader(body);
    bool insideProp = false;
    while (!reader.atEnd()) {
        const auto token = reader.readNext();
        const bool isProp = reader.name() == u"prop" && reader.namespaceUri() == QLatin1String(davNamespace);
        if (token == QXmlStreamReader::StartElement && insideProp) {
            const QByteArray key = reader.namespaceUri().toUtf8() + ':' + reader.name().toUtf8();
            elements.append({key, reader.readElementText(QXmlStreamReader::IncludeChildElements)});
        } else if (isProp) {
            insideProp = token == QXmlStreamReader::StartElement;
        }
    }
    return elements;
}

QString normalizedRelativePath(const QString &path)
{
    QString result = path;
    while (result.startsWith(u'/'))
        result.remove(0, 1);
    while (result.endsWith(u'/'))
        result.chop(1);
    return result;
}

QString parentOf(const QString &relativePath)
{
    const auto slash = relativePath.lastIndexOf(u'/');
    return slash < 0 ? QString() : relativePath.left(slash);
}
} // namespace

DavTree::DavTree(const QString &rootPath, const QByteArray &vuNamespace, const QByteArray &kuvNamespace)
    : _rootPath(normalizedRelativePath(rootPath))
    , _vuNamespace(vuNamespace)
    , _kuvNamespace(kuvNamespace)
{
    declarePrefix("d", davNamespace);
    declarePrefix("vu", vuNamespace);
    declarePrefix("kuv", kuvNamespace);
    addFolder(QString());
}

void DavTree::install(Router &router)
{
    const QString prefix = u'/' + _rootPath;
    router.onPrefix("PROPFIND", prefix, [this](const ServerRequest &request) -> std::optional<ServerResponse> {
        if (!relativePathOf(request.path))
            return std::nullopt;
        return propfind(request);
    });
    router.onPrefix("MKCOL", prefix, [this](const ServerRequest &request) { return std::optional(mkcol(request)); });
    router.onPrefix("DELETE", prefix, [this](const ServerRequest &request) { return std::optional(remove(request)); });
    router.onPrefix(
        "PROPPATCH", prefix, [this](const ServerRequest &request) { return std::optional(proppatch(request)); });
}

void DavTree::declarePrefix(const QByteArray &prefix, const QByteArray &namespaceUri)
{
    _prefixes.insert(namespaceUri, prefix);
}

DavTree::Node &DavTree::addNode(const QString &relativePath, bool isCollection)
{
    const QString path = normalizedRelativePath(relativePath);
    Q_ASSERT_X(path.isEmpty() || _nodes.contains(parentOf(path)), "DavTree", "the parent folder must exist");
    Node &node = _nodes[path];
    node = Node();
    node.isCollection = isCollection;

    const qint64 fileId = _nextFileId++;
    const QByteArray vu = _vuNamespace + ':';
    const QByteArray numericId = QByteArray::number(fileId);
    node.properties.insert("DAV::getetag", {"etag-" + numericId});
    node.properties.insert("DAV::getlastmodified",
        {QLocale::c().toString(_modificationTime, u"ddd, dd MMM yyyy hh:mm:ss 'GMT'").toUtf8()});
    node.properties.insert(vu + "id", {numericId.rightJustified(8, '0') + "mxd01"});
    node.properties.insert(vu + "fileid", {numericId});
    return node;
}

DavTree::Node &DavTree::addFolder(const QString &relativePath)
{
    Node &node = addNode(relativePath, true);
    const QByteArray vu = _vuNamespace + ':';
    node.properties.insert("DAV::resourcetype", {"<d:collection/>"});
    node.properties.insert("DAV::quota-used-bytes", {"0"});
    node.properties.insert("DAV::quota-available-bytes", {"-3"});
    node.properties.insert(vu + "size", {"0"});
    node.properties.insert(vu + "permissions", {"RGDNVCK"});
    return node;
}

DavTree::Node &DavTree::addFile(const QString &relativePath, qint64 size)
{
    Node &node = addNode(relativePath, false);
    const QByteArray vu = _vuNamespace + ':';
    const QByteArray vuPrefix = prefixOf(_vuNamespace);
    const QByteArray sha1 = QCryptographicHash::hash(relativePath.toUtf8(), QCryptographicHash::Sha1).toHex();
    node.properties.insert("DAV::resourcetype", {""});
    node.properties.insert("DAV::getcontentlength", {QByteArray::number(size)});
    node.properties.insert(vu + "permissions", {"RGDNVW"});
    node.properties.insert(
        vu + "checksums", {'<' + vuPrefix + ":checksum>SHA1:" + sha1 + "</" + vuPrefix + ":checksum>"});
    return node;
}

bool DavTree::contains(const QString &relativePath) const
{
    return _nodes.contains(normalizedRelativePath(relativePath));
}

DavTree::Node &DavTree::node(const QString &relativePath)
{
    const QString path = normalizedRelativePath(relativePath);
    Q_ASSERT_X(_nodes.contains(path), "DavTree", "no such node");
    return _nodes[path];
}

void DavTree::setProperty(const QString &relativePath, const QByteArray &name, const QByteArray &xmlValue, int status)
{
    node(relativePath).properties.insert(propertyKey(name), {xmlValue, status});
}

void DavTree::removeProperty(const QString &relativePath, const QByteArray &name)
{
    node(relativePath).properties.remove(propertyKey(name));
}

QByteArray DavTree::property(const QString &relativePath, const QByteArray &name) const
{
    const auto node = _nodes.constFind(normalizedRelativePath(relativePath));
    if (node == _nodes.cend())
        return {};
    return node->properties.value(propertyKey(name)).xmlValue;
}

std::optional<QString> DavTree::relativePathOf(const QString &requestPath) const
{
    const QString path = normalizedRelativePath(requestPath);
    if (path == _rootPath)
        return QString();
    if (!path.startsWith(_rootPath + u'/'))
        return std::nullopt;
    return path.mid(_rootPath.size() + 1);
}

QByteArray DavTree::hrefOf(const QString &relativePath) const
{
    QByteArray href;
    const QString fullPath = relativePath.isEmpty() ? _rootPath : _rootPath + u'/' + relativePath;
    for (const auto &segment : fullPath.split(u'/'))
        href += '/' + QUrl::toPercentEncoding(segment);
    if (_nodes.value(relativePath).isCollection)
        href += '/';
    return href;
}

QByteArray DavTree::prefixOf(const QByteArray &namespaceUri) const
{
    return _prefixes.value(namespaceUri);
}

QList<QString> DavTree::childrenOf(const QString &relativePath) const
{
    QList<QString> children;
    for (auto it = _nodes.cbegin(); it != _nodes.cend(); ++it) {
        if (!it.key().isEmpty() && it.key() != relativePath && parentOf(it.key()) == relativePath)
            children.append(it.key());
    }
    return children;
}

QByteArray DavTree::etagValue(const QString &relativePath) const
{
    const QByteArray etag = _nodes.value(relativePath).properties.value("DAV::getetag").xmlValue;
    switch (_etagStyle) {
    case EtagStyle::Weak:
        return "W/\"" + etag + '"';
    case EtagStyle::Gzip:
        return '"' + etag + "-gzip\"";
    case EtagStyle::Strong:
        break;
    }
    return '"' + etag + '"';
}

QByteArray DavTree::responseElement(const QString &relativePath, const QList<QByteArray> &requested) const
{
    const Node node = _nodes.value(relativePath);
    const QList<QByteArray> keys = requested.isEmpty() ? node.properties.keys() : requested;

    QMap<int, QByteArray> propertiesByStatus;
    for (const auto &key : keys) {
        const auto [namespaceUri, localName] = splitKey(key);
        const QByteArray prefix = prefixOf(namespaceUri);
        const QByteArray closeTag = prefix.isEmpty() ? localName : QByteArray(prefix + ':' + localName);
        const QByteArray openTag
            = prefix.isEmpty() ? QByteArray(localName + " xmlns=\"" + namespaceUri + '"') : closeTag;

        const auto found = node.properties.constFind(key);
        if (found == node.properties.cend()) {
            propertiesByStatus[404] += '<' + openTag + "/>";
            continue;
        }
        const QByteArray value = key == "DAV::getetag" ? etagValue(relativePath) : found->xmlValue;
        propertiesByStatus[found->status] += '<' + openTag + '>' + value + "</" + closeTag + '>';
    }

    QByteArray response = "<d:response><d:href>" + hrefOf(relativePath) + "</d:href>";
    for (auto it = propertiesByStatus.cbegin(); it != propertiesByStatus.cend(); ++it)
        response += "<d:propstat><d:prop>" + it.value() + "</d:prop><d:status>" + statusLine(it.key())
            + "</d:status></d:propstat>";
    return response + "</d:response>\n";
}

ServerResponse DavTree::propfind(const ServerRequest &request) const
{
    const auto relativePath = relativePathOf(request.path);
    if (!relativePath || !_nodes.contains(*relativePath))
        return ServerResponse(
            404, "<?xml version=\"1.0\"?><d:error xmlns:d=\"DAV:\"/>", "application/xml; charset=utf-8");

    QList<QByteArray> requested;
    for (const auto &[key, text] : propElements(request.body))
        requested.append(key);

    QByteArray responses = responseElement(*relativePath, requested);
    if (request.header("Depth") != "0" && _nodes.value(*relativePath).isCollection) {
        for (const auto &child : childrenOf(*relativePath))
            responses += responseElement(child, requested);
    }
    for (const auto &href : _foreignHrefs)
        responses += "<d:response><d:href>" + href
            + "</d:href><d:propstat><d:prop><d:resourcetype/></d:prop><d:status>HTTP/1.1 200 "
              "OK</d:status></d:propstat></d:response>\n";

    QByteArray declarations;
    for (auto it = _prefixes.cbegin(); it != _prefixes.cend(); ++it)
        declarations += " xmlns:" + it.value() + "=\"" + it.key() + '"';

    QByteArray body;
    switch (_bodyFault) {
    case BodyFault::None:
        body = "<?xml version=\"1.0\"?>\n<d:multistatus" + declarations + ">\n" + responses + "</d:multistatus>\n";
        break;
    case BodyFault::NotXml:
        body = "<!DOCTYPE html><html><body><p>The server is down for maintenance.<br></body></html>";
        break;
    case BodyFault::CutOff:
        body = "<?xml version=\"1.0\"?>\n<d:multistatus" + declarations + ">\n" + responses;
        body.truncate(body.lastIndexOf("</d:response>"));
        break;
    case BodyFault::NoMultistatus:
        body = "<?xml version=\"1.0\"?>\n<d:error xmlns:d=\"DAV:\"><d:message>No listing</d:message></d:error>\n";
        break;
    }
    return ServerResponse(_listingStatus, body, _listingContentType);
}

ServerResponse DavTree::mkcol(const ServerRequest &request)
{
    const auto relativePath = relativePathOf(request.path);
    if (!relativePath)
        return ServerResponse(403);
    if (_nodes.contains(*relativePath))
        return ServerResponse(405,
            "<?xml version=\"1.0\"?><d:error xmlns:d=\"DAV:\"><s:message xmlns:s=\"urn:test\">The resource you tried "
            "to create already exists</s:message></d:error>",
            "application/xml; charset=utf-8");
    if (!_nodes.contains(parentOf(*relativePath)))
        return ServerResponse(409);
    addFolder(*relativePath);
    return ServerResponse(201);
}

ServerResponse DavTree::remove(const ServerRequest &request)
{
    const auto relativePath = relativePathOf(request.path);
    if (!relativePath || !_nodes.contains(*relativePath))
        return ServerResponse(404);
    if (relativePath->isEmpty())
        return ServerResponse(403);
    const QString below = *relativePath + u'/';
    for (auto it = _nodes.begin(); it != _nodes.end();) {
        if (it.key() == *relativePath || it.key().startsWith(below))
            it = _nodes.erase(it);
        else
            ++it;
    }
    return ServerResponse(204);
}

ServerResponse DavTree::proppatch(const ServerRequest &request)
{
    const auto relativePath = relativePathOf(request.path);
    if (!relativePath || !_nodes.contains(*relativePath))
        return ServerResponse(404);

    QByteArray properties;
    for (const auto &[key, text] : propElements(request.body)) {
        _nodes[*relativePath].properties.insert(key, {escaped(text)});
        const auto [namespaceUri, localName] = splitKey(key);
        properties += '<' + localName + " xmlns=\"" + namespaceUri + "\"/>";
    }
    const QByteArray body = "<?xml version=\"1.0\"?>\n<d:multistatus xmlns:d=\"DAV:\"><d:response><d:href>"
        + hrefOf(*relativePath) + "</d:href><d:propstat><d:prop>" + properties
        + "</d:prop><d:status>HTTP/1.1 200 OK</d:status></d:propstat></d:response></d:multistatus>\n";
    return ServerResponse(207, body, "application/xml; charset=utf-8");
}

} // namespace Qiv::Testing
