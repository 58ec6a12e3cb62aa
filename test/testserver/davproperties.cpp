/*
 * Turns property keys into ready-made XML tags and writes the multistatus entries that report an
 * item's properties. A request's keys go through prepare() once, or allOf() picks them for an
 * item, and appendResponse() then writes one entry per item from the result. A value stored in the
 * item takes precedence over the one computed from its fields. Computed values come from
 * appendLiveProperty(), which also decides whether the item has the property at all.
 */
#include "davproperties.h"

#include "davtree.h"
#include "serverresponse.h"

#include <QDateTime>
#include <QMap>

namespace Qiv::Testing {

namespace {
// None has to stay first: its value 0 is what Requested::live holds for a key that is not
// computed. A new entry needs a key in the constructor's table and a case in the second switch of
// appendLiveProperty(), plus one in the first if some items lack it.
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
    SharePermissions,
};

/// The namespace of the open collaboration services' properties.
constexpr QByteArrayView ocsNamespace = "http://open-collaboration-services.org/ns";

// Splits at the last colon, because namespace URIs contain colons themselves: "DAV::getetag"
// becomes "DAV:" and "getetag".
std::pair<QByteArray, QByteArray> splitKey(const QByteArray &key)
{
    const auto colon = key.lastIndexOf(':');
    return {key.left(colon), key.mid(colon + 1)};
}

// The ampersand goes first; replaced later, it would also hit the entities just written and turn
// "&quot;" into "&amp;quot;".
QByteArray escapedAttribute(QByteArray text)
{
    return text.replace('&', "&amp;").replace('"', "&quot;").replace('<', "&lt;");
}

QByteArray escapedText(const QString &text)
{
    return text.toHtmlEscaped().toUtf8();
}
} // namespace

// Fills the table that decides which properties count as computed. The keys depend on the two
// namespaces passed in, so the table is built per object and not shared.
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
        {ocsNamespace.toByteArray() + ":share-permissions", SharePermissions},
    };
}

QByteArray DavProperties::statusLine(int status)
{
    return "HTTP/1.1 " + QByteArray::number(status) + ' ' + reasonPhrase(status);
}

// Builds the tags once, so that writing many items only copies bytes. The prefixes "d", "vu" and
// "kuv" rely on the declarations in multistatusStart(); an element of another namespace carries
// its own declaration.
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
    QByteArray name;
    QByteArray declaration;
    if (!prefix.isEmpty()) {
        name = prefix + ':' + localName;
    } else if (namespaceUri.isEmpty()) {
        name = localName;
        // Puts the element explicitly in no namespace.
        declaration = " xmlns=\"\"";
    } else {
        // A prefix of its own rather than a default namespace, which would capture unqualified
        // elements inside the value.
        name = "x:" + localName;
        declaration = " xmlns:x=\"" + escapedAttribute(namespaceUri) + '"';
    }
    requested.startTag = '<' + name + declaration + '>';
    requested.endTag = "</" + name + '>';
    requested.emptyTag = '<' + name + declaration + "/>";
    return requested;
}

// Finds the computed properties by trying to write each one into a scratch buffer, so the rules on
// which item has what stay in appendLiveProperty() alone. The probe's text is thrown away.
QList<DavProperties::Requested> DavProperties::allOf(const DavItem &item) const
{
    const auto lock = item.activeLock(QDateTime::currentSecsSinceEpoch());
    QList<Requested> all;
    ByteBuffer probe;
    for (auto it = _live.cbegin(); it != _live.cend(); ++it) {
        // A stored value replaces the computed one, so the second loop decides about this key;
        // adding it here too would list it twice.
        if (item.properties.contains(it.key()))
            continue;
        const Requested property = prepare(it.key());
        if (appendLiveProperty(probe, item, property, lock))
            all.append(property);
    }
    for (auto it = item.properties.cbegin(); it != item.properties.cend(); ++it) {
        // Status 404 marks a property as hidden. Other statuses are listed, including those that
        // report an error.
        if (it->status != 404)
            all.append(prepare(it.key()));
    }
    return all;
}

// Works in two passes over the property: the first switch only decides whether the item has it,
// the second writes the value. Nothing is appended before that decision, so a false result leaves
// the body untouched and the caller can report the property as missing. The lock is passed in
// already checked for expiry.
bool DavProperties::appendLiveProperty(
    ByteBuffer &body, const DavItem &item, const Requested &property, const std::optional<DavItem::Lock> &lock) const
{
    const bool isFile = !item.isCollection;
    switch (Live(property.live)) {
    case None:
        return false;
    case ContentLength:
    case ContentType:
    case Checksums:
        if (!isFile || (property.live == Checksums && item.checksums.isEmpty()))
            return false;
        break;
    case QuotaAvailable:
    case QuotaUsed:
        if (isFile)
            return false;
        break;
    case DataFingerprint:
        // Reported for the root only, the one item without a parent.
        if (item.parent)
            return false;
        break;
    case LockOwner:
    case LockOwnerDisplayName:
    case LockOwnerType:
    case LockOwnerEditor:
    case LockTime:
    case LockTimeout:
    case LockToken:
        // The details of a lock, present only while the item is locked.
        if (!lock)
            return false;
        break;
    default:
        break;
    }

    body << property.startTag;
    switch (Live(property.live)) {
    case ResourceType:
        if (item.isCollection)
            body << "<d:collection/>";
        break;
    case LastModified:
        body << httpDate(item.modificationTime);
        break;
    case ContentLength:
    case QuotaUsed:
    case Size:
        // One field serves all three: for a file it is the content length, for a folder the total
        // of the files below it, which is also its used quota.
        body.appendNumber(item.size);
        break;
    case Etag:
        body << _tree.quotedEtag(item);
        break;
    case ContentType:
        body << "application/octet-stream";
        break;
    case QuotaAvailable:
        body.appendNumber(_tree.availableBytes(item));
        break;
    case Id:
        body.appendNumber(item.fileId, 8) << _tree.instanceId();
        break;
    case FileId:
        body.appendNumber(item.fileId);
        break;
    case Permissions:
        body << item.permissions;
        break;
    case Checksums:
        body << "<vu:checksum>" << item.checksums << "</vu:checksum>";
        break;
    case ShareTypes:
        for (const int shareType : item.shareTypes) {
            body << "<vu:share-type>";
            body.appendNumber(shareType) << "</vu:share-type>";
        }
        break;
    case DataFingerprint:
        body << _tree.dataFingerprint();
        break;
    case IsEncrypted:
        body << (item.isEncrypted ? '1' : '0');
        break;
    case LockState:
        // Unlike the lock's details, this is reported for unlocked items too, as 0.
        body << (lock ? '1' : '0');
        break;
    case LockOwner:
        // Here and in the cases below the lock can be dereferenced because the first switch has
        // turned away items without one.
        body << escapedText(lock->ownerId);
        break;
    case LockOwnerDisplayName:
        body << escapedText(lock->ownerDisplayName);
        break;
    case LockOwnerType:
        body.appendNumber(lock->ownerType);
        break;
    case LockOwnerEditor:
        body << escapedText(lock->editor);
        break;
    case LockTime:
        body.appendNumber(lock->time);
        break;
    case LockTimeout:
        body.appendNumber(lock->timeout);
        break;
    case LockToken:
        body << escapedText(lock->token);
        break;
    case SharePermissions:
        // What the user may grant others: everything a reshare allows, nothing without one.
        if (!item.permissions.contains('R'))
            body << '0';
        else
            body.appendNumber(item.isCollection ? 31 : 19);
        break;
    case None:
        break;
    }
    body << property.endTag;
    return true;
}

// Writes an entry in one pass without knowing beforehand whether any property will be found. It
// opens the block for status 200 at once, appends found values to it directly, and takes the
// opening back if none turned up. Missing properties and those with other statuses follow in
// blocks of their own.
void DavProperties::appendResponse(ByteBuffer &body, const DavItem &item, const QByteArray &href,
    const QList<Requested> &properties, bool namesOnly) const
{
    // Evaluated once per entry, so that all lock properties agree even if the lock expires while
    // they are being written.
    const auto lock = item.activeLock(QDateTime::currentSecsSinceEpoch());
    // The properties found go straight into the body; the others are collected by status.
    constexpr QByteArrayView propstatStart = "<d:propstat><d:prop>";
    body << "<d:response><d:href>" << href << "</d:href>" << propstatStart;
    // The position just behind the opened block: a longer body later on means that at least one
    // property was written.
    const qsizetype foundStart = body.size();
    // The buffer is shared by all calls on this object, so names left from the previous item have
    // to go first.
    _missing.clear();
    QMap<int, QByteArray> others;
    for (const auto &property : properties) {
        if (namesOnly) {
            body << property.emptyTag;
            continue;
        }
        if (!item.properties.isEmpty()) {
            // Looked up before the computed value, so a stored status of 404 hides even a property
            // that the item could compute.
            const auto stored = item.properties.constFind(property.key);
            if (stored != item.properties.cend()) {
                if (stored->status == 404)
                    _missing << property.emptyTag;
                else if (stored->status == 200)
                    body << property.startTag << stored->xmlValue << property.endTag;
                else
                    others[stored->status] += property.startTag + stored->xmlValue + property.endTag;
                continue;
            }
        }
        if (!appendLiveProperty(body, item, property, lock))
            _missing << property.emptyTag;
    }
    // The block also stays when nothing was requested, so that the entry still has a status. If
    // everything requested is missing or has another status, the truncation removes the opening
    // tags as well, not just the content.
    if (body.size() > foundStart || (_missing.isEmpty() && others.isEmpty()))
        body << "</d:prop><d:status>HTTP/1.1 200 OK</d:status></d:propstat>";
    else
        body.truncate(foundStart - propstatStart.size());
    if (!_missing.isEmpty())
        body << propstatStart << _missing.view() << "</d:prop><d:status>HTTP/1.1 404 Not Found</d:status></d:propstat>";
    // One block per status, in ascending order because QMap sorts its keys.
    for (auto it = others.cbegin(); it != others.cend(); ++it)
        body << propstatStart << it.value() << "</d:prop><d:status>" << statusLine(it.key())
             << "</d:status></d:propstat>";
    body << "</d:response>\n";
}

QByteArray DavProperties::multistatusStart() const
{
    // Has to declare each prefix that prepare() uses without a declaration, and "vu" also for the
    // elements nested in checksums and share types.
    return "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<d:multistatus xmlns:d=\"DAV:\" xmlns:vu=\""
        + escapedAttribute(_vu) + "\" xmlns:kuv=\"" + escapedAttribute(_kuv) + "\">\n";
}

} // namespace Qiv::Testing
