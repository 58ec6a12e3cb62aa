#include "davproperties.h"

#include "davtree.h"
#include "serverresponse.h"

#include <QDateTime>
#include <QMap>

namespace Qiv::Testing {

namespace {
enum Live {
    None,
    ResourceType,
    LastModified,
    ContentLength,
    Etag,
    ContentType,
    QuotaAvailable,
    QuotaUsed,
    Id,
    FileId,
    Size,
    Permissions,
    Checksums,
    ShareTypes,
    DataFingerprint,
    IsEncrypted,
    LockState,
    LockOwner,
    LockOwnerDisplayName,
    LockOwnerType,
    LockOwnerEditor,
    LockTime,
    LockTimeout,
    LockToken,
};

std::pair<QByteArray, QByteArray> splitKey(const QByteArray &key)
{
    const auto colon = key.lastIndexOf(':');
    return {key.left(colon), key.mid(colon + 1)};
}

QByteArray escapedAttribute(QByteArray text)
{
    return text.replace('&', "&amp;").replace('"', "&quot;").replace('<', "&lt;");
}

QByteArray escapedText(const QString &text)
{
    return text.toHtmlEscaped().toUtf8();
}
} // namespace

DavProperties::DavProperties(const DavTree &tree, const QByteArray &vuNamespace, const QByteArray &kuvNamespace)
    : _tree(tree)
    , _vu(vuNamespace)
    , _kuv(kuvNamespace)
{
    const QByteArray vu = _vu + ':';
    const QByteArray kuv = _kuv + ':';
    _live = {
        {"DAV::resourcetype", ResourceType},
        {"DAV::getlastmodified", LastModified},
        {"DAV::getcontentlength", ContentLength},
        {"DAV::getetag", Etag},
        {"DAV::getcontenttype", ContentType},
        {"DAV::quota-available-bytes", QuotaAvailable},
        {"DAV::quota-used-bytes", QuotaUsed},
        {vu + "id", Id},
        {vu + "fileid", FileId},
        {vu + "size", Size},
        {vu + "permissions", Permissions},
        {vu + "checksums", Checksums},
        {vu + "share-types", ShareTypes},
        {vu + "data-fingerprint", DataFingerprint},
        {kuv + "is-encrypted", IsEncrypted},
        {kuv + "lock", LockState},
        {kuv + "lock-owner", LockOwner},
        {kuv + "lock-owner-displayname", LockOwnerDisplayName},
        {kuv + "lock-owner-type", LockOwnerType},
        {kuv + "lock-owner-editor", LockOwnerEditor},
        {kuv + "lock-time", LockTime},
        {kuv + "lock-timeout", LockTimeout},
        {kuv + "lock-token", LockToken},
    };
}

QByteArray DavProperties::statusLine(int status)
{
    return "HTTP/1.1 " + QByteArray::number(status) + ' ' + reasonPhrase(status);
}

DavProperties::Requested DavProperties::prepare(const QByteArray &key) const
{
    const auto [namespaceUri, localName] = splitKey(key);
    Requested requested;
    requested.key = key;
    requested.live = _live.value(key, None);
    QByteArray prefix;
    if (namespaceUri == "DAV:")
        prefix = "d";
    else if (namespaceUri == _vu)
        prefix = "vu";
    else if (namespaceUri == _kuv)
        prefix = "kuv";
    if (!prefix.isEmpty()) {
        requested.closeTag = prefix + ':' + localName;
        requested.openTag = requested.closeTag;
    } else if (namespaceUri.isEmpty()) {
        requested.closeTag = localName;
        requested.openTag = localName + " xmlns=\"\"";
    } else {
        // A prefix of its own rather than a default namespace, which would capture unqualified
        // elements inside the value.
        requested.closeTag = "x:" + localName;
        requested.openTag = requested.closeTag + " xmlns:x=\"" + escapedAttribute(namespaceUri) + '"';
    }
    return requested;
}

QList<DavProperties::Requested> DavProperties::allOf(const DavItem &item) const
{
    QList<Requested> all;
    for (auto it = _live.cbegin(); it != _live.cend(); ++it) {
        if (!item.properties.contains(it.key()) && liveValue(item, it.value()))
            all.append(prepare(it.key()));
    }
    for (auto it = item.properties.cbegin(); it != item.properties.cend(); ++it) {
        if (it->status != 404)
            all.append(prepare(it.key()));
    }
    return all;
}

std::optional<QByteArray> DavProperties::liveValue(const DavItem &item, int live) const
{
    const bool isFile = !item.isCollection;
    const auto lock = item.activeLock(QDateTime::currentSecsSinceEpoch());
    switch (Live(live)) {
    case None:
        return std::nullopt;
    case ResourceType:
        return item.isCollection ? QByteArray("<d:collection/>") : QByteArray("");
    case LastModified:
        return httpDate(item.modificationTime);
    case ContentLength:
        return isFile ? std::optional(QByteArray::number(item.size)) : std::nullopt;
    case Etag:
        return _tree.quotedEtag(item);
    case ContentType:
        return isFile ? std::optional(QByteArray("application/octet-stream")) : std::nullopt;
    case QuotaAvailable:
        return isFile ? std::nullopt : std::optional(QByteArray::number(_tree.availableBytes(item)));
    case QuotaUsed:
        return isFile ? std::nullopt : std::optional(QByteArray::number(item.size));
    case Id:
        return _tree.remoteId(item);
    case FileId:
        return QByteArray::number(item.fileId);
    case Size:
        return QByteArray::number(item.size);
    case Permissions:
        return item.permissions;
    case Checksums:
        if (!isFile || item.checksums.isEmpty())
            return std::nullopt;
        return "<vu:checksum>" + item.checksums + "</vu:checksum>";
    case ShareTypes: {
        QByteArray value;
        for (const int shareType : item.shareTypes)
            value += "<vu:share-type>" + QByteArray::number(shareType) + "</vu:share-type>";
        return value;
    }
    case DataFingerprint:
        return item.parent ? std::nullopt : std::optional(_tree.dataFingerprint());
    case IsEncrypted:
        return QByteArray(item.isEncrypted ? "1" : "0");
    case LockState:
        return QByteArray(lock ? "1" : "0");
    case LockOwner:
        return lock ? std::optional(escapedText(lock->ownerId)) : std::nullopt;
    case LockOwnerDisplayName:
        return lock ? std::optional(escapedText(lock->ownerDisplayName)) : std::nullopt;
    case LockOwnerType:
        return lock ? std::optional(QByteArray::number(lock->ownerType)) : std::nullopt;
    case LockOwnerEditor:
        return lock ? std::optional(escapedText(lock->editor)) : std::nullopt;
    case LockTime:
        return lock ? std::optional(QByteArray::number(lock->time)) : std::nullopt;
    case LockTimeout:
        return lock ? std::optional(QByteArray::number(lock->timeout)) : std::nullopt;
    case LockToken:
        return lock ? std::optional(escapedText(lock->token)) : std::nullopt;
    }
    return std::nullopt;
}

void DavProperties::appendResponse(QByteArray &body, const DavItem &item, const QByteArray &href,
    const QList<Requested> &properties, bool namesOnly) const
{
    QByteArray found;
    QByteArray missing;
    QMap<int, QByteArray> others;
    const auto element = [](const Requested &property, const QByteArray &value) -> QByteArray {
        return '<' + property.openTag + '>' + value + "</" + property.closeTag + '>';
    };
    for (const auto &property : properties) {
        if (namesOnly) {
            found += '<' + property.openTag + "/>";
            continue;
        }
        const auto stored = item.properties.constFind(property.key);
        if (stored != item.properties.cend()) {
            if (stored->status == 200)
                found += element(property, stored->xmlValue);
            else if (stored->status == 404)
                missing += '<' + property.openTag + "/>";
            else
                others[stored->status] += element(property, stored->xmlValue);
            continue;
        }
        if (const auto value = liveValue(item, property.live))
            found += element(property, *value);
        else
            missing += '<' + property.openTag + "/>";
    }
    if (!found.isEmpty())
        others.insert(200, found);
    if (!missing.isEmpty())
        others.insert(404, missing);
    if (others.isEmpty())
        others.insert(200, QByteArray());

    body += "<d:response><d:href>" + href + "</d:href>";
    for (auto it = others.cbegin(); it != others.cend(); ++it)
        body += "<d:propstat><d:prop>" + it.value() + "</d:prop><d:status>" + statusLine(it.key())
            + "</d:status></d:propstat>";
    body += "</d:response>\n";
}

QByteArray DavProperties::multistatusStart() const
{
    return "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<d:multistatus xmlns:d=\"DAV:\" xmlns:vu=\""
        + escapedAttribute(_vu) + "\" xmlns:kuv=\"" + escapedAttribute(_kuv) + "\">\n";
}

} // namespace Qiv::Testing
