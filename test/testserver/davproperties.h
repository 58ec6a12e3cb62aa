#pragma once

#include "bytebuffer.h"
#include "davitem.h"

#include <QByteArray>
#include <QHash>
#include <QList>
#include <optional>

namespace Qiv::Testing {

class DavTree;

/// The properties that the server reports for the items of a tree, and the XML it writes them in:
/// live properties computed from the items (resource type, ETag, file id, permissions, checksums,
/// quota, locks, ...) and the properties the items store (dead properties, and values a test put
/// in place of computed ones). Property keys are a namespace URI, a colon and a local name.
class DavProperties
{
public:
    /// A property to report, prepared once per request.
    struct Requested
    {
        QByteArray key;
        /// Which live property it is; 0 for none.
        int live = 0;
        /// The element's start and end tags and its empty form, ready to be written.
        QByteArray startTag;
        QByteArray endTag;
        QByteArray emptyTag;
    };

    /// The server's two property namespaces; elements of them get the prefixes "vu" and "kuv".
    DavProperties(const DavTree &tree, const QByteArray &vuNamespace, const QByteArray &kuvNamespace);

    [[nodiscard]] Requested prepare(const QByteArray &key) const;
    /// Whether the server computes the property (clients cannot set it).
    [[nodiscard]] bool isLive(const QByteArray &key) const { return _live.contains(key); }
    /// Every property the item has, for a request of all properties: the live ones it has a value
    /// for and the stored ones that are not hidden.
    [[nodiscard]] QList<Requested> allOf(const DavItem &item) const;
    /// Appends the response element of the item to a multistatus body; with `namesOnly` every
    /// property is listed without its value.
    void appendResponse(ByteBuffer &body, const DavItem &item, const QByteArray &href,
        const QList<Requested> &properties, bool namesOnly) const;
    /// The start tag of a multistatus document, with the prefixes declared.
    [[nodiscard]] QByteArray multistatusStart() const;

    [[nodiscard]] const QByteArray &vuNamespace() const { return _vu; }
    [[nodiscard]] const QByteArray &kuvNamespace() const { return _kuv; }
    /// "HTTP/1.1 404 Not Found" for 404.
    static QByteArray statusLine(int status);

private:
    /// Appends the element of a live property of the item; false when the item does not have it.
    bool appendLiveProperty(ByteBuffer &body, const DavItem &item, const Requested &property,
        const std::optional<DavItem::Lock> &lock) const;

    const DavTree &_tree;
    QByteArray _vu;
    QByteArray _kuv;
    QHash<QByteArray, int> _live;
    /// The not-found properties of the entry being written (kept for its capacity).
    mutable ByteBuffer _missing;
};

} // namespace Qiv::Testing
