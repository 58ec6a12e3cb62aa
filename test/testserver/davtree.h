#pragma once

#include "router.h"

#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QMap>
#include <QString>
#include <optional>

namespace Qiv::Testing {

/// A model of one user's WebDAV tree: folders and files with their properties, answering
/// PROPFIND (depth 0 and 1), MKCOL, DELETE and PROPPATCH below a root path such as
/// "/remote.php/dav/files/alice". Each property carries the status it is reported with, so a
/// listing can mix successful and failed propstats; property values are XML fragments, so they
/// can hold nested elements. The listing reply can be spoiled on purpose (status, content type,
/// body, foreign entries) to test how clients cope.
class DavTree
{
public:
    /// How getetag values are written.
    enum class EtagStyle {
        Strong, // "abc"
        Weak, // W/"abc"
        Gzip, // "abc-gzip", as servers that compress on the fly send it
    };

    /// Ways to spoil the body of a PROPFIND reply.
    enum class BodyFault {
        None,
        /// An HTML page instead of XML.
        NotXml,
        /// The document breaks off inside the last response, after the earlier ones are complete.
        CutOff,
        /// Well-formed XML whose root is no multistatus.
        NoMultistatus,
    };

    struct Property
    {
        /// The element's content as an XML fragment (text escaped, nested elements allowed).
        QByteArray xmlValue;
        /// The status of the propstat that reports it.
        int status = 200;
    };

    struct Node
    {
        bool isCollection = false;
        /// Keyed by namespace URI, colon and local name ("DAV:" for the DAV: namespace).
        QMap<QByteArray, Property> properties;
    };

    /// The tree below rootPath; the server's two property namespaces are named by their URIs.
    DavTree(const QString &rootPath, const QByteArray &vuNamespace, const QByteArray &kuvNamespace);

    /// Answers the tree's methods for every path below the root.
    void install(Router &router);

    /// Declares the prefix that replies use for a namespace (the DAV: namespace is "d").
    void declarePrefix(const QByteArray &prefix, const QByteArray &namespaceUri);

    /// Adds a folder with resource type, ETag, file ids, size and quota, permissions and
    /// modification time. The parent must exist; "" is the root, which exists from the start.
    Node &addFolder(const QString &relativePath);
    /// Adds a file with content length, ETag, file ids, permissions, checksum and modification time.
    Node &addFile(const QString &relativePath, qint64 size);
    [[nodiscard]] bool contains(const QString &relativePath) const;
    Node &node(const QString &relativePath);

    /// Sets a property: the name is the namespace URI, a colon and the local name (a bare name is a
    /// DAV: property); the value an XML fragment.
    void setProperty(const QString &relativePath, const QByteArray &name, const QByteArray &xmlValue, int status = 200);
    void removeProperty(const QString &relativePath, const QByteArray &name);
    /// The stored XML fragment of a property; null when absent.
    [[nodiscard]] QByteArray property(const QString &relativePath, const QByteArray &name) const;

    void setEtagStyle(EtagStyle style) { _etagStyle = style; }
    void setListingStatus(int status) { _listingStatus = status; }
    void setListingContentType(const QByteArray &contentType) { _listingContentType = contentType; }
    void setBodyFault(BodyFault fault) { _bodyFault = fault; }
    /// Lists an extra entry with this href (as sent, percent-encoded) after the real ones.
    void addForeignEntry(const QByteArray &href) { _foreignHrefs.append(href); }

    /// The multistatus reply to a PROPFIND for a path below the root.
    [[nodiscard]] ServerResponse propfind(const ServerRequest &request) const;

private:
    /// The path relative to the root ("" for the root); none outside the root.
    [[nodiscard]] std::optional<QString> relativePathOf(const QString &requestPath) const;
    [[nodiscard]] QByteArray hrefOf(const QString &relativePath) const;
    [[nodiscard]] QByteArray prefixOf(const QByteArray &namespaceUri) const;
    [[nodiscard]] QList<QString> childrenOf(const QString &relativePath) const;
    [[nodiscard]] QByteArray responseElement(const QString &relativePath, const QList<QByteArray> &requested) const;
    [[nodiscard]] QByteArray etagValue(const QString &relativePath) const;
    Node &addNode(const QString &relativePath, bool isCollection);

    ServerResponse mkcol(const ServerRequest &request);
    ServerResponse remove(const ServerRequest &request);
    ServerResponse proppatch(const ServerRequest &request);

    QString _rootPath;
    QMap<QString, Node> _nodes;
    QMap<QByteArray, QByteArray> _prefixes;
    QByteArray _vuNamespace;
    QByteArray _kuvNamespace;
    EtagStyle _etagStyle = EtagStyle::Strong;
    int _listingStatus = 207;
    QByteArray _listingContentType = "application/xml; charset=utf-8";
    BodyFault _bodyFault = BodyFault::None;
    QList<QByteArray> _foreignHrefs;
    qint64 _nextFileId = 1;
    QDateTime _modificationTime = QDateTime(QDate(2024, 3, 1), QTime(12, 30), Qt::UTC);
};

} // namespace Qiv::Testing
