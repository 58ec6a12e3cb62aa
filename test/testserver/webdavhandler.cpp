/*
 * Serves a DavTree over WebDAV. handle() turns the request path into one relative to the root and
 * passes it to the function for the method, or returns nothing when the path lies elsewhere.
 * Functions that change the tree's structure or contents check existence and permissions, then let
 * checkConditions() test the conditional headers and locks, and only then touch the tree. PUT is
 * split into storeUpload(), which does the work, and uploadResponse(), which words the reply.
 * Between requests the handler remembers the last PROPFIND body with its parsed query.
 */
#include "webdavhandler.h"

#include "byterange.h"
#include "contentchecksum.h"
#include "daverror.h"

#include <QDateTime>
#include <QRandomGenerator>
#include <QUrl>
#include <QXmlStreamReader>
#include <QXmlStreamWriter>

namespace Qiv::Testing {

namespace {
constexpr char xmlContentType[] = "application/xml; charset=utf-8";
constexpr qint64 defaultLockTimeout = 1800;

// Whole seconds since the epoch, the unit of both lock times and default modification times here.
qint64 now()
{
    return QDateTime::currentSecsSinceEpoch();
}

// Drops leading, trailing and doubled slashes: "//a/b/" becomes "a/b". Segments "." and ".." stay,
// which is why hasDotSegment() is asked separately.
QString normalizedPath(const QString &path)
{
    return path.split(u'/', Qt::SkipEmptyParts).join(u'/');
}

// Compares whole segments, so names that merely contain dots, such as ".hidden" or "a..b", pass.
bool hasDotSegment(const QString &path)
{
    const auto segments = path.split(u'/');
    return segments.contains(QStringLiteral(".")) || segments.contains(QStringLiteral(".."));
}

// Encodes segment by segment so that the slashes between them survive: "a b/c" becomes "/a%20b/c".
// An empty path gives an empty result, without a slash.
QByteArray encodedPath(const QString &path)
{
    QByteArray encoded;
    for (const auto &segment : path.split(u'/', Qt::SkipEmptyParts))
        encoded += '/' + QUrl::toPercentEncoding(segment);
    return encoded;
}

/// Whether an "If-Match" or "If-None-Match" value names the ETag ("*" names any).
bool etagListMatches(const QByteArray &list, const QByteArray &etag)
{
    // The "*" stands for any existing item; the callers have made sure that there is one before
    // they ask.
    if (list.trimmed() == "*")
        return true;
    // Item ETags are held without quotes, so each entry is normalized before the comparison.
    for (const auto &entry : list.split(','))
        if (IfHeader::normalizedEtag(entry) == etag)
            return true;
    return false;
}

/// The element's content as an XML fragment: nested elements keep their namespaces, declared on
/// the elements themselves, so that the fragment stands on its own.
QByteArray readFragment(QXmlStreamReader &reader)
{
    // The reader must stand on the element's start tag and is left on its end tag, so that the
    // caller's loop goes on with the next sibling.
    QByteArray fragment;
    QXmlStreamWriter writer(&fragment);
    int depth = 0;
    while (!reader.atEnd()) {
        switch (reader.readNext()) {
        case QXmlStreamReader::StartElement:
            ++depth;
            writer.writeStartElement(reader.namespaceUri().toString(), reader.name().toString());
            writer.writeAttributes(reader.attributes());
            break;
        case QXmlStreamReader::EndElement:
            // Depth counts open nested elements. In "<x>a<b/>c</x>" the start of b raises it to 1
            // and its end, written out, lowers it to 0; the end of x then finds 0 and finishes
            // without being written.
            if (depth-- == 0)
                return fragment;
            writer.writeEndElement();
            break;
        case QXmlStreamReader::Characters:
            writer.writeCharacters(reader.text().toString());
            break;
        default:
            break;
        }
    }
    // Reached only when the XML ends or breaks off early; proppatch() then discards the partial
    // value because the reader reports an error.
    return fragment;
}

// Makes the key under which properties are stored and looked up: namespace "DAV:" and name
// "getetag" give "DAV::getetag", whatever prefix the client chose.
QByteArray keyOf(const QXmlStreamReader &reader)
{
    return reader.namespaceUri().toUtf8() + ':' + reader.name().toUtf8();
}

bool isDavElement(const QXmlStreamReader &reader, QStringView name)
{
    return reader.namespaceUri() == QLatin1String(DavTree::davNamespace) && reader.name() == name;
}

/// The modification time an upload asks for ("X-VU-Mtime", seconds, possibly with a fraction).
std::optional<qint64> requestedModificationTime(const ServerRequest &request)
{
    const QByteArray value = request.header("X-VU-Mtime");
    if (value.isEmpty())
        return std::nullopt;
    bool ok = false;
    const double seconds = value.toDouble(&ok);
    // Text that is no number, zero and negative times count as no request at all, so the upload
    // gets the current time. A fraction is cut off: 1700000000.75 becomes 1700000000.
    if (!ok || seconds <= 0)
        return std::nullopt;
    return qint64(seconds);
}
} // namespace

// The root is kept in two forms, decoded for comparing request paths and percent-encoded for
// building hrefs. "/dav/files/" is held as "/dav/files", without the trailing slash.
WebDavHandler::WebDavHandler(DavTree &tree, const QString &rootPath, const Options &options)
    : _tree(tree)
    , _rootPath(u'/' + normalizedPath(rootPath))
    , _encodedRoot(encodedPath(rootPath))
    , _options(options)
    , _properties(tree, options.vuNamespace, options.kuvNamespace)
{
}

// An empty string means the root itself and no value means outside the tree, so callers must keep
// the two apart. With the root "/dav/files", "/dav/files/a/b.txt" gives "a/b.txt".
std::optional<QString> WebDavHandler::relativePathOf(const QString &serverPath) const
{
    if (hasDotSegment(serverPath))
        return std::nullopt;
    const QString path = u'/' + normalizedPath(serverPath);
    if (path == _rootPath)
        return QString();
    // The added slash keeps "/dav/files2" from passing as a path below "/dav/files".
    if (!path.startsWith(_rootPath + u'/'))
        return std::nullopt;
    return path.mid(_rootPath.size() + 1);
}

QString WebDavHandler::serverPathOf(const QString &relativePath) const
{
    return relativePath.isEmpty() ? _rootPath : _rootPath + u'/' + relativePath;
}

QString WebDavHandler::destinationPath(const QByteArray &destination)
{
    QByteArray encoded = destination.trimmed();
    if (const auto scheme = encoded.indexOf("://"); scheme > 0) {
        const auto pathStart = encoded.indexOf('/', scheme + 3);
        // A URL that ends after its host means the root of that host.
        encoded = pathStart < 0 ? QByteArray("/") : encoded.mid(pathStart);
    }
    // Decoded last, so that an encoded slash cannot be mistaken for the start of the path above.
    return QUrl::fromPercentEncoding(encoded);
}

QByteArray WebDavHandler::hrefOf(const DavItem &item) const
{
    QByteArray href = _encodedRoot + encodedPath(item.path());
    // Folders end in a slash; propfind() relies on it when it appends the names of children.
    if (item.isCollection)
        href += '/';
    return href;
}

std::optional<ServerResponse> WebDavHandler::handle(const ServerRequest &request)
{
    const auto relative = relativePathOf(request.path);
    // Returning nothing tells the caller that the request is not for this tree, which differs from
    // an error reply.
    if (!relative) {
        // A path that would leave the tree through "." or ".." segments is refused, not passed on.
        if (hasDotSegment(request.path) && QString(u'/' + normalizedPath(request.path)).startsWith(_rootPath + u'/'))
            return davError(400, exceptionName(400), QStringLiteral("Paths must not hold . or .. segments"));
        return std::nullopt;
    }
    const QString &path = *relative;
    const QByteArray &method = request.method;
    if (method == "OPTIONS")
        return options();
    if (method == "PROPFIND")
        return propfind(request, path);
    if (method == "PROPPATCH")
        return proppatch(request, path);
    if (method == "MKCOL")
        return mkcol(request, path);
    if (method == "DELETE")
        return remove(request, path);
    if (method == "MOVE" || method == "COPY")
        return moveOrCopy(request, path);
    if (method == "PUT")
        return put(request, path);
    if (method == "GET" || method == "HEAD")
        return get(request, path);
    if (method == "LOCK" || method == "UNLOCK")
        return lock(request, path);
    if (method == "PATCH")
        return patch(request, path);
    return davError(501, exceptionName(501), QStringLiteral("Method %1 is not supported").arg(QLatin1String(method)));
}

ServerResponse WebDavHandler::options() const
{
    return ServerResponse(200)
        .withHeader("DAV", "1, 3")
        .withHeader(
            "Allow", "OPTIONS, GET, HEAD, PUT, DELETE, MKCOL, PROPFIND, PROPPATCH, MOVE, COPY, LOCK, UNLOCK, PATCH");
}

// A user lock lets its owner through without a token. A token lock asks for the token even from
// its owner. Locks of other types, such as those of apps, block every change made here.
bool WebDavHandler::mayChange(const DavItem::Lock &lock, const QList<QByteArray> &submittedTokens) const
{
    if (lock.ownerType == DavItem::UserLock && lock.ownerId == _options.user)
        return true;
    if (lock.ownerType == DavItem::TokenLock) {
        for (const auto &token : submittedTokens)
            if (IfHeader::tokenMatches(token, lock.token.toUtf8()))
                return true;
    }
    return false;
}

// Looks at the item first and then depth-first at everything below it, so one locked file deep
// inside keeps its whole folder from being deleted or moved. Returns the locked item so that the
// error can name it. Expired locks do not count.
const DavItem *WebDavHandler::blockingLock(const DavItem &item, const QList<QByteArray> &submittedTokens) const
{
    if (const auto lock = item.activeLock(now()); lock && !mayChange(*lock, submittedTokens))
        return &item;
    for (const auto &[name, child] : item.children)
        if (const auto blocking = blockingLock(*child, submittedTokens))
            return blocking;
    return nullptr;
}

// Returns the refusal, or nothing when the request may go on. Must run before the tree changes.
// Conditions of an If header that name no resource apply to ifResource when that is given,
// otherwise to the path itself.
std::optional<ServerResponse> WebDavHandler::checkConditions(
    const ServerRequest &request, const QString &path, bool modifies, const QString &ifResource) const
{
    const DavItem *item = _tree.find(path);
    if (request.hasHeader("If-Match")) {
        // A missing item fails any If-Match, even "*".
        if (!item || !etagListMatches(request.header("If-Match"), item->etag))
            return davError(412, exceptionName(412), QStringLiteral("An If-Match header does not match"));
    }
    // "If-None-Match: *" lets an upload create a file but not replace one. Requests that only read
    // are left out, since get() answers a match with 304 instead of 412.
    if (request.hasHeader("If-None-Match") && modifies) {
        if (item && etagListMatches(request.header("If-None-Match"), item->etag))
            return davError(412, exceptionName(412), QStringLiteral("An If-None-Match header matches"));
    }
    QList<QByteArray> tokens;
    if (request.hasHeader("If")) {
        const auto ifHeader = IfHeader::parse(request.header("If"));
        if (!ifHeader)
            return davError(400, exceptionName(400), QStringLiteral("The If header is malformed"));
        const QString ownPath = ifResource.isEmpty() ? path : ifResource;
        const auto stateOf = [&](const QByteArray &resource) {
            IfHeader::ResourceState state;
            std::optional<QString> resourcePath
                = resource.isEmpty() ? std::optional(ownPath) : relativePathOf(destinationPath(resource));
            // A resource outside the tree or without an item keeps the default state, against
            // which the conditions are then tested.
            const DavItem *resourceItem = resourcePath ? _tree.find(*resourcePath) : nullptr;
            if (resourceItem) {
                state.exists = true;
                state.etag = resourceItem->etag;
                if (const auto lock = resourceItem->activeLock(now()))
                    state.lockToken = lock->token.toUtf8();
            }
            return state;
        };
        if (!ifHeader->holds(stateOf))
            return davError(412, exceptionName(412), QStringLiteral("The conditions of the If header do not hold"));
        // The tokens of the If header double as proof for token locks in the test below. Without
        // that header the list is empty, and a token lock refuses the change.
        tokens = ifHeader->stateTokens();
    }
    // Something about to be created has no item yet and therefore no lock to test.
    if (modifies && item) {
        if (const auto locked = blockingLock(*item, tokens)) {
            return davError(423, exceptionName(423), QStringLiteral("\"%1\" is locked").arg(locked->path()));
        }
    }
    return std::nullopt;
}

// Returns no value, with the error text set, when the body is no valid propfind. An empty body is
// allowed and gives the default query.
std::optional<WebDavHandler::PropfindQuery> WebDavHandler::parsePropfind(const QByteArray &body, QString *error) const
{
    PropfindQuery query;
    if (body.isEmpty())
        return query;
    QXmlStreamReader reader(body);
    bool insideProp = false;
    bool sawPropfind = false;
    while (!reader.atEnd()) {
        if (reader.readNext() != QXmlStreamReader::StartElement)
            continue;
        // The first element must be propfind; those after it are read as its content.
        if (!sawPropfind) {
            if (!isDavElement(reader, u"propfind")) {
                *error = QStringLiteral("The body is no propfind element");
                return std::nullopt;
            }
            sawPropfind = true;
        } else if (insideProp) {
            // Within prop each element names a wanted property, in whatever namespace. Its content
            // is skipped so that nested elements are not taken for properties as well.
            query.listed.append(_properties.prepare(keyOf(reader)));
            reader.skipCurrentElement();
        } else if (isDavElement(reader, u"prop")) {
            insideProp = true;
            query.kind = PropfindQuery::Kind::Listed;
        } else if (isDavElement(reader, u"propname")) {
            query.kind = PropfindQuery::Kind::Names;
        }
    }
    // Tested after the loop because the reader also stops at broken XML; whatever was gathered
    // until then is dropped.
    if (reader.hasError() || !sawPropfind) {
        *error = QStringLiteral("The body is not valid XML: %1").arg(reader.errorString());
        return std::nullopt;
    }
    return query;
}

ServerResponse WebDavHandler::propfind(const ServerRequest &request, const QString &path)
{
    const DavItem *item = _tree.find(path);
    if (!item)
        return davError(404, exceptionName(404), QStringLiteral("File with name %1 could not be located").arg(path));
    // Renewed before anything is written, so that this very listing already shows the new ETags.
    if (_tree.restlessEtags())
        _tree.renewAllEtags();

    // Sync runs send the same body with every listing: it is parsed once.
    const QByteArray requestBody = request.payload().bytes();
    // An empty body is never looked up: the remembered body starts out empty too and would match
    // before anything was parsed.
    if (requestBody.isEmpty() || requestBody != _lastPropfindBody) {
        QString error;
        auto query = parsePropfind(requestBody, &error);
        if (!query)
            return davError(400, exceptionName(400), error);
        // Stored only after parsing succeeded, so a bad body is refused again each time and the
        // last good query stays.
        _lastPropfindBody = requestBody;
        _lastPropfind = *query;
    }
    const PropfindQuery &query = _lastPropfind;

    const QByteArray depth = request.header("Depth").trimmed().toLower();
    // Any other value, "infinity" and a missing header included, means no limit, written as -1.
    const int maxDepth = depth == "0" ? 0 : depth == "1" ? 1 : -1;

    ByteBuffer body;
    body << _properties.multistatusStart();
    // A std::function, because the lambda calls itself for the children. The level starts at 0:
    // with depth 1 the item is written at level 0 and its children at level 1, where the descent
    // stops.
    const std::function<void(const DavItem &, const QByteArray &, int)> appendTree =
        [&](const DavItem &entry, const QByteArray &href, int level) {
            const auto properties = query.kind == PropfindQuery::Kind::Listed ? query.listed : _properties.allOf(entry);
            _properties.appendResponse(body, entry, href, properties, query.kind == PropfindQuery::Kind::Names);
            if (maxDepth >= 0 && level >= maxDepth)
                return;
            for (const auto &[name, child] : entry.children) {
                // Extends the parent's href by one encoded name instead of encoding the full path
                // again for each entry.
                QByteArray childHref = href + QUrl::toPercentEncoding(name);
                if (child->isCollection)
                    childHref += '/';
                appendTree(*child, childHref, level + 1);
            }
        };
    appendTree(*item, hrefOf(*item), 0);
    // These entries follow in each listing, whatever its path or depth, and their hrefs are
    // written as they were given.
    for (const auto &href : _tree.foreignEntries())
        body << "<d:response><d:href>" << href
             << "</d:href><d:propstat><d:prop><d:resourcetype/></d:prop><d:status>HTTP/1.1 200 "
                "OK</d:status></d:propstat></d:response>\n";
    body << "</d:multistatus>\n";
    return ServerResponse(207, body.toByteArray(), xmlContentType);
}

ServerResponse WebDavHandler::proppatch(const ServerRequest &request, const QString &path)
{
    DavItem *item = _tree.find(path);
    if (!item)
        return davError(404, exceptionName(404), QStringLiteral("%1 does not exist").arg(path));
    // Runs before the body is read, so a locked item answers 423 even when the body is malformed.
    if (auto refused = checkConditions(request, path, true))
        return *refused;

    struct Change
    {
        QByteArray key;
        bool remove = false;
        QByteArray value;
    };
    // Changes are gathered first and applied after the whole body was read, so an error halfway
    // leaves the item as it was.
    QList<Change> changes;
    QXmlStreamReader reader(request.payload().bytes());
    bool sawUpdate = false;
    bool removing = false;
    bool insideProp = false;
    while (!reader.atEnd()) {
        const auto token = reader.readNext();
        // Leaving prop lets the next set or remove block be recognized; otherwise it would be read
        // as a property.
        if (token == QXmlStreamReader::EndElement && isDavElement(reader, u"prop")) {
            insideProp = false;
            continue;
        }
        if (token != QXmlStreamReader::StartElement)
            continue;
        if (!sawUpdate) {
            if (!isDavElement(reader, u"propertyupdate"))
                return davError(400, exceptionName(400), QStringLiteral("The body is no propertyupdate element"));
            sawUpdate = true;
        } else if (insideProp) {
            // Taken before readFragment(), which moves the reader on to the end of the element.
            const QByteArray key = keyOf(reader);
            changes.append({key, removing, removing ? QByteArray() : readFragment(reader)});
            // readFragment() has already consumed a property that is being set; one being removed
            // still has to be passed over.
            if (removing)
                reader.skipCurrentElement();
        } else if (isDavElement(reader, u"set") || isDavElement(reader, u"remove")) {
            removing = reader.name() == u"remove";
        } else if (isDavElement(reader, u"prop")) {
            insideProp = true;
        }
    }
    if (reader.hasError() || !sawUpdate)
        return davError(
            400, exceptionName(400), QStringLiteral("The body is not valid XML: %1").arg(reader.errorString()));

    // All or nothing: a protected property fails the whole update.
    bool refused = false;
    // Needs a pass of its own, since the protected property may come last, after ones that would
    // otherwise have been stored.
    for (const auto &change : std::as_const(changes))
        refused = refused || _properties.isLive(change.key);
    QMap<int, QByteArray> propertiesByStatus;
    for (const auto &change : std::as_const(changes)) {
        const auto requested = _properties.prepare(change.key);
        // With one protected and one ordinary property, the first reports 403 and the second 424
        // (failed because of the other), and neither is stored. Without a protected one all report
        // 200.
        const int status = _properties.isLive(change.key) ? 403 : refused ? 424 : 200;
        propertiesByStatus[status] += requested.emptyTag;
        if (refused)
            continue;
        if (change.remove)
            item->properties.remove(change.key);
        else
            item->properties.insert(change.key, {change.value, 200});
    }
    // The reply is 207 even for a refused update; the outcome stands in the propstat blocks, one
    // for each status that occurred.
    QByteArray body = _properties.multistatusStart() + "<d:response><d:href>" + hrefOf(*item) + "</d:href>";
    for (auto it = propertiesByStatus.cbegin(); it != propertiesByStatus.cend(); ++it)
        body += "<d:propstat><d:prop>" + it.value() + "</d:prop><d:status>" + DavProperties::statusLine(it.key())
            + "</d:status></d:propstat>";
    body += "</d:response>\n</d:multistatus>\n";
    return ServerResponse(207, body, xmlContentType);
}

ServerResponse WebDavHandler::mkcol(const ServerRequest &request, const QString &path)
{
    if (request.bodySize > 0)
        return davError(415, exceptionName(415), QStringLiteral("MKCOL takes no body"));
    if (_tree.contains(path))
        return davError(405, exceptionName(405), QStringLiteral("The resource you tried to create already exists"));
    // Missing parents are not made along the way: creating "a/b" without "a" is a conflict.
    const DavItem *parent = _tree.find(parentPath(path));
    if (!parent || !parent->isCollection)
        return davError(409, exceptionName(409), QStringLiteral("Parent node does not exist"));
    // The letter is looked up on the parent, since the new folder has no permissions yet. 'K'
    // allows adding folders, 'C' adding files.
    if (!parent->permissions.contains('K'))
        return davError(
            403, exceptionName(403), QStringLiteral("No permission to create folders in %1").arg(parent->path()));
    // Nothing exists at the path here, so only the conditional headers can refuse, not a lock.
    if (auto refused = checkConditions(request, path, true))
        return *refused;
    QString error;
    if (!_tree.makeFolder(path, &error))
        return davError(507, exceptionName(507), error);
    // Looked up only now, because the item comes into being with makeFolder().
    DavItem &folder = _tree.item(path);
    if (_options.keepCreationHeaders) {
        for (const QByteArray name : {"Destination", "VU-Total-Length"})
            if (request.hasHeader(name))
                folder.uploadHeaders.append({name, request.header(name)});
    }
    return ServerResponse(201)
        .withHeader("VU-FileId", _tree.remoteId(folder))
        .withHeader("ETag", _tree.quotedEtag(folder))
        .withHeader("VU-ETag", _tree.quotedEtag(folder));
}

ServerResponse WebDavHandler::remove(const ServerRequest &request, const QString &path)
{
    const DavItem *item = _tree.find(path);
    if (!item)
        return davError(404, exceptionName(404), QStringLiteral("%1 does not exist").arg(path));
    // The root is found under the empty path and so passes the test above; it needs this refusal.
    if (path.isEmpty())
        return davError(403, exceptionName(403), QStringLiteral("The root cannot be deleted"));
    if (!item->permissions.contains('D'))
        return davError(403, exceptionName(403), QStringLiteral("No permission to delete %1").arg(path));
    // Covers locks on anything inside the folder too.
    if (auto refused = checkConditions(request, path, true))
        return *refused;
    // The trash is used only when the options ask for it and the request does not opt out with the
    // exact value "true".
    const bool permanently = !_options.useTrash || request.header("X-KUV-Skip-Trashbin") == "true";
    QString error;
    if (!_tree.remove(path, permanently, &error))
        return davError(500, exceptionName(500), error);
    return ServerResponse(204);
}

ServerResponse WebDavHandler::moveOrCopy(const ServerRequest &request, const QString &path)
{
    const bool isMove = request.method == "MOVE";
    const DavItem *source = _tree.find(path);
    if (!source)
        return davError(404, exceptionName(404), QStringLiteral("%1 does not exist").arg(path));
    if (!request.hasHeader("Destination"))
        return davError(400, exceptionName(400), QStringLiteral("The Destination header is missing"));
    const QString destinationServerPath = destinationPath(request.header("Destination"));
    // Tested first because relativePathOf() would give no value for such a path, which below would
    // be reported as outside the tree with 502.
    if (hasDotSegment(destinationServerPath))
        return davError(403, exceptionName(403), QStringLiteral("That destination cannot be written"));
    const auto destination = relativePathOf(destinationServerPath);
    if (!destination)
        return davError(502, exceptionName(502), QStringLiteral("The destination lies outside this tree"));
    if (destination->isEmpty())
        return davError(403, exceptionName(403), QStringLiteral("That destination cannot be written"));
    if (*destination == path)
        return davError(403, exceptionName(403), QStringLiteral("Source and destination are the same"));
    // The slash matters: moving "a" to "a/b" is refused, moving it to "ab" is not.
    if (source->isCollection && destination->startsWith(path + u'/'))
        return davError(409, exceptionName(409), QStringLiteral("A folder cannot go into itself"));
    const DavItem *destinationParent = _tree.find(parentPath(*destination));
    if (!destinationParent || !destinationParent->isCollection)
        return davError(409, exceptionName(409), QStringLiteral("The destination folder does not exist"));
    const DavItem *existing = _tree.find(*destination);
    // Only "F" protects an existing destination; a missing header or another value replaces it.
    if (existing && request.header("Overwrite").trimmed().toUpper() == "F")
        return davError(412, exceptionName(412), QStringLiteral("The destination exists and Overwrite is F"));

    if (isMove) {
        // Staying in the same folder is a rename and needs 'N'; changing folders needs 'V'. So
        // "a/x" to "a/y" asks for 'N' and "a/x" to "b/x" for 'V'. A copy needs neither, as it
        // leaves the source alone.
        const bool rename = parentPath(path) == parentPath(*destination);
        if (!source->permissions.contains(rename ? 'N' : 'V'))
            return davError(403, exceptionName(403), QStringLiteral("No permission to move %1").arg(path));
    }
    if (!destinationParent->permissions.contains(source->isCollection ? 'K' : 'C'))
        return davError(403, exceptionName(403), QStringLiteral("No permission to create %1").arg(*destination));
    // Locks of the source stand in the way of a move only, since a copy does not change it.
    if (auto refused = checkConditions(request, path, isMove))
        return *refused;
    // The check above looked at the source, so locks at or below the destination are tested here.
    if (existing) {
        if (const auto locked = blockingLock(*existing, {}))
            return davError(423, exceptionName(423), QStringLiteral("\"%1\" is locked").arg(locked->path()));
    }

    QString error;
    // Replaced items are removed for good, not put into the trash. From here on the pointer serves
    // only as a yes or no, because its item is gone.
    if (existing && !_tree.remove(*destination, true, &error))
        return davError(500, exceptionName(500), error);
    // "Depth: 0" copies a folder without its contents. A move always takes everything along.
    const bool recursive = request.header("Depth").trimmed() != "0";
    const bool done
        = isMove ? _tree.move(path, *destination, &error) : _tree.copy(path, *destination, recursive, &error);
    if (!done)
        return davError(507, exceptionName(507), error);
    const DavItem &target = _tree.item(*destination);
    return ServerResponse(existing ? 204 : 201)
        .withHeader("VU-FileId", _tree.remoteId(target))
        .withHeader("ETag", _tree.quotedEtag(target))
        .withHeader("VU-ETag", _tree.quotedEtag(target));
}

// Checks and stores one upload without building a reply; the result carries either the file or the
// status, exception name and message of the failure. Nothing in the tree changes before all checks
// have passed.
WebDavHandler::UploadResult WebDavHandler::storeUpload(
    const QString &path, const Payload &content, const ServerRequest &request, const QString &ifResource)
{
    UploadResult result;
    const auto fail = [&result](int status, const QString &message, const QByteArray &exception = {}) {
        result.status = status;
        result.exception = exception.isEmpty() ? exceptionName(status) : exception;
        result.message = message;
        return result;
    };
    const DavItem *existing = _tree.find(path);
    const DavItem *parent = _tree.find(parentPath(path));
    if (path.isEmpty() || (existing && existing->isCollection))
        return fail(405, QStringLiteral("%1 is a folder").arg(path));
    if (!parent || !parent->isCollection)
        return fail(409, QStringLiteral("The folder of %1 does not exist").arg(path));
    // Replacing a file needs 'W' on the file itself, creating one needs 'C' on its folder.
    if (existing ? !existing->permissions.contains('W') : !parent->permissions.contains('C'))
        return fail(403, QStringLiteral("No permission to write %1").arg(path));
    if (auto refused = checkConditions(request, path, true, ifResource)) {
        const int status = refused->status();
        return fail(status, QString::fromUtf8(refused->body()));
    }
    // Catches an upload that arrived incomplete. A header that is no number reads as 0.
    if (request.hasHeader("VU-Total-Length") && request.header("VU-Total-Length").toLongLong() != content.size())
        return fail(400,
            QStringLiteral("Expected %1 bytes, received %2")
                .arg(QString::fromLatin1(request.header("VU-Total-Length")))
                .arg(content.size()));
    const qint64 available = _tree.availableBytes(*parent);
    // A negative amount means no limit. Only the growth counts: replacing 10 bytes by 12 needs 2,
    // and a smaller file fits even when nothing is left.
    if (available >= 0 && content.size() - (existing ? existing->size : 0) > available)
        return fail(
            507, QStringLiteral("Insufficient space in %1, %2 required").arg(parent->path()).arg(content.size()));

    const auto checksums = _verifiesChecksums ? ContentChecksum::parseList(request.header("VU-Checksum"))
                                              : QList<QPair<QByteArray, QByteArray>>();
    for (const auto &[type, value] : checksums) {
        // A type that cannot be computed here is passed over instead of failing the upload.
        if (!ContentChecksum::isSupported(type))
            continue;
        if (!ContentChecksum::sameValue(type, ContentChecksum::compute(type, content), value))
            return fail(400, QStringLiteral("The computed checksum does not match the one received from the client."));
    }

    const auto modificationTime = requestedModificationTime(request);
    // Settled before writing, because afterwards the file exists in either case.
    const bool created = !existing;
    QString error;
    if (!_tree.writeFile(path, content, modificationTime.value_or(now()), &error))
        return fail(507, error);
    DavItem &file = _tree.item(path);
    // Kept as the client sent it, whether or not it was verified; get() returns it with the file.
    // An upload without the header clears the former checksum.
    file.checksums = request.header("VU-Checksum").simplified();
    for (const auto &[name, value] : request.headers) {
        // Kept with the file so that get() sends the conflict headers back to whoever downloads
        // it.
        if (name.toLower().startsWith("vu-conflict"))
            file.uploadHeaders.append({name, value});
    }
    result.status = created ? 201 : 204;
    // Points into the tree, so the result has to be used before the file is removed or replaced.
    result.file = &file;
    result.modificationTimeAccepted = modificationTime.has_value();
    return result;
}

ServerResponse WebDavHandler::uploadResponse(const UploadResult &result) const
{
    if (!result.succeeded())
        return davError(result.status, result.exception, result.message);
    ServerResponse response(result.status);
    response.withHeader("ETag", _tree.quotedEtag(*result.file))
        .withHeader("VU-ETag", _tree.quotedEtag(*result.file))
        .withHeader("VU-FileId", _tree.remoteId(*result.file));
    // Sent only when the upload named a usable time, so the client can tell that its time was
    // taken over.
    if (result.modificationTimeAccepted)
        response.withHeader("X-VU-MTime", "accepted");
    return response;
}

ServerResponse WebDavHandler::put(const ServerRequest &request, const QString &path)
{
    // The interceptor sees each PUT first and may answer it; when it returns nothing, the upload
    // is stored as usual.
    if (_putInterceptor) {
        if (auto intercepted = _putInterceptor(request, path))
            return *intercepted;
    }
    return uploadResponse(storeUpload(path, request.payload(), request));
}

ServerResponse WebDavHandler::get(const ServerRequest &request, const QString &path) const
{
    const DavItem *item = _tree.find(path);
    if (!item)
        return davError(404, exceptionName(404), QStringLiteral("File with name %1 could not be located").arg(path));
    // A folder exists for HEAD, as the client's check of a remote folder asks; it has no content to GET.
    if (item->isCollection && request.method == "HEAD")
        return ServerResponse(200);
    if (item->isCollection)
        return davError(405, exceptionName(405), QStringLiteral("GET is not allowed on folders"))
            .withHeader("Allow", "OPTIONS, PROPFIND, PROPPATCH, MKCOL, DELETE, MOVE, COPY");
    if (request.hasHeader("If-Match") && !etagListMatches(request.header("If-Match"), item->etag))
        return davError(412, exceptionName(412), QStringLiteral("An If-Match header does not match"));

    ServerResponse response(200);
    // Set before the test for 304, so that a "not modified" reply carries the ETag as well.
    response.withHeader("ETag", _tree.quotedEtag(*item))
        .withHeader("VU-ETag", _tree.quotedEtag(*item))
        .withHeader("VU-FileId", _tree.remoteId(*item))
        .withHeader("Last-Modified", httpDate(item->modificationTime));
    if (request.hasHeader("If-None-Match") && etagListMatches(request.header("If-None-Match"), item->etag))
        return response.setStatus(304);

    response.withHeader("Content-Type", "application/octet-stream").withHeader("Accept-Ranges", "bytes");
    if (!item->checksums.isEmpty())
        response.withHeader("VU-Checksum", item->checksums);
    for (const auto &[name, value] : item->uploadHeaders)
        response.withHeader(name, value);

    const Payload content = _tree.content(path);
    // A range is judged against the full size. Of 1000 bytes, the first 100 come back with 206 and
    // a body of 100 bytes.
    const auto range = ByteRange::parse(request.header("Range"), content.size());
    switch (range.outcome) {
    case ByteRange::Outcome::Whole:
        return response.setBody(content);
    case ByteRange::Outcome::Partial:
        return response.setStatus(206)
            .withHeader("Content-Range", range.contentRange(content.size()))
            .setBody(content.mid(range.first, range.length()));
    case ByteRange::Outcome::NotSatisfiable:
        break;
    }
    return davError(416, exceptionName(416), QStringLiteral("The range lies beyond the file"))
        .withHeader("Content-Range", "bytes */" + QByteArray::number(content.size()));
}

// Describes the lock as it is now, for refusals as well as successes, so that a client whose
// request failed learns who holds the file. Without an active lock only the "lock" element, with
// 0, and the ETag are given.
ServerResponse WebDavHandler::lockReply(int status, const DavItem &item) const
{
    const auto lock = item.activeLock(now());
    const auto element = [](const char *name, const QString &text) -> QByteArray {
        // Names and editors are free text, so they are escaped to keep the XML well-formed.
        return QByteArray("<kuv:") + name + '>' + text.toHtmlEscaped().toUtf8() + "</kuv:" + name + '>';
    };
    QByteArray body = "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<d:prop xmlns:d=\"DAV:\" xmlns:kuv=\""
        + _options.kuvNamespace + "\">";
    body += element("lock", lock ? QStringLiteral("1") : QStringLiteral("0"));
    if (lock) {
        body += element("lock-owner-type", QString::number(lock->ownerType));
        body += element("lock-owner", lock->ownerId);
        body += element("lock-owner-displayname", lock->ownerDisplayName);
        body += element("lock-owner-editor", lock->editor);
        body += element("lock-time", QString::number(lock->time));
        body += element("lock-timeout", QString::number(lock->timeout));
        body += element("lock-token", lock->token);
    }
    // The lock job stores this text as the file's ETag as it stands: without quotes.
    body += "<d:getetag>" + item.etag + "</d:getetag></d:prop>";
    return ServerResponse(status, body, xmlContentType);
}

ServerResponse WebDavHandler::lock(const ServerRequest &request, const QString &path)
{
    // Requests without this header are refused before the path is even looked up.
    if (request.header("X-User-Lock") != "1")
        return davError(
            400, exceptionName(400), QStringLiteral("Only the locks of X-User-Lock requests are supported"));
    DavItem *item = _tree.find(path);
    if (!item)
        return davError(404, exceptionName(404), QStringLiteral("%1 does not exist").arg(path));
    if (item->isCollection)
        return davError(405, exceptionName(405), QStringLiteral("Folders cannot be locked"));
    // Answers with the lock state instead of an error document, which gives the client the current
    // ETag.
    if (request.hasHeader("If-Match") && !etagListMatches(request.header("If-Match"), item->etag))
        return lockReply(412, *item);

    const auto current = item->activeLock(now());
    // A lock taken by an app counts as someone else's even if its owner id is this user's.
    const bool heldByOther = current && (current->ownerType == DavItem::AppLock || current->ownerId != _options.user);
    if (request.method == "LOCK") {
        if (heldByOther)
            return lockReply(423, *item);
        // Locking again as the holder replaces the lock, which gives it a new token and starts its
        // time afresh.
        DavItem::Lock taken;
        taken.ownerId = _options.user;
        taken.ownerDisplayName = _options.userDisplayName;
        taken.ownerType = request.header("X-User-Lock-Type") == "2" ? DavItem::TokenLock : DavItem::UserLock;
        taken.token = QString::number(QRandomGenerator::global()->generate64(), 36);
        taken.time = now();
        taken.timeout = defaultLockTimeout;
        item->lock = taken;
        // Comes after the lock is set and before the reply is built, so that the reply reads the
        // item as changed() left it.
        _tree.changed(*item);
        return lockReply(200, *item);
    }
    // An unlock without an active lock fails with 412; one that has expired counts as none.
    if (!current)
        return lockReply(412, *item);
    if (heldByOther)
        return lockReply(423, *item);
    item->lock.reset();
    _tree.changed(*item);
    return lockReply(200, *item);
}

ServerResponse WebDavHandler::patch(const ServerRequest &request, const QString &path)
{
    const QByteArray type = request.header("X-Recalculate-Hash").trimmed();
    if (type.isEmpty())
        return davError(400, exceptionName(400), QStringLiteral("PATCH needs the X-Recalculate-Hash header"));
    DavItem *item = _tree.find(path);
    if (!item)
        return davError(404, exceptionName(404), QStringLiteral("%1 does not exist").arg(path));
    if (item->isCollection)
        return davError(405, exceptionName(405), QStringLiteral("Folders have no checksums"));
    if (!ContentChecksum::isSupported(type))
        return davError(400, exceptionName(400), QStringLiteral("Unsupported hash type %1").arg(QLatin1String(type)));
    // Computed from the stored content, not from anything the client sent, and prefixed with the
    // type in capitals, as in "SHA1:" and the value.
    const QByteArray checksum = type.toUpper() + ':' + ContentChecksum::compute(type, _tree.content(path));
    // Replaces the checksum kept from the upload, so later downloads send this one.
    item->checksums = checksum;
    return ServerResponse(200).withHeader("VU-Checksum", checksum);
}

} // namespace Qiv::Testing
