/*
 * Keeps a tree of files and folders in memory and mirrors its changes to a content store. Paths
 * are resolved from the root one segment at a time, and structural changes go through attach() and
 * detach(), which keep folder sizes and ETags right up to the root. Most operations that can fail
 * ask the store first and touch the items only once it has succeeded; writeFile() needs the item
 * beforehand and undoes its creation on failure. The "Existing" methods change the items alone,
 * without calling the store.
 */
#include "davtree.h"

#include "contentchecksum.h"
#include "memorycontentstore.h"

#include <QDateTime>
#include <QRandomGenerator>
#include <functional>

namespace Qiv::Testing {

namespace {
// Empty parts are skipped, so "/a//b/" names the same item as "a/b", and both "" and "/" name the
// root.
QStringList segmentsOf(const QString &path)
{
    return path.split(u'/', Qt::SkipEmptyParts);
}

// Adds to the folder and each of its ancestors, since a folder's size is the total of all files
// below it.
void addSize(DavItem *folder, qint64 delta)
{
    for (auto item = folder; item; item = item->parent)
        item->size += delta;
}
} // namespace

// "a/b/c" gives "a/b"; "a" gives "", the root, and so does the root's own path.
QString parentPath(const QString &path)
{
    const auto segments = segmentsOf(path);
    return segments.mid(0, segments.size() - 1).join(u'/');
}

QString fileName(const QString &path)
{
    const auto segments = segmentsOf(path);
    return segments.isEmpty() ? QString() : segments.last();
}

// Without a store the contents stay in memory. The random prefix makes it unlikely that an ETag
// from one tree matches one from another, while the fixed time gives items set up by addFolder()
// and addFile() the same date in each run.
DavTree::DavTree(std::unique_ptr<ContentStore> store)
    : _store(store ? std::move(store) : std::make_unique<MemoryContentStore>())
    , _root(std::make_unique<DavItem>())
    , _etagPrefix(QByteArray::number(QRandomGenerator::global()->bounded(1 << 30), 36))
    , _scriptTime(QDateTime(QDate(2024, 3, 1), QTime(12, 30), Qt::UTC).toSecsSinceEpoch())
{
    _root->isCollection = true;
    _root->fileId = _nextFileId++;
    _root->etag = newEtag();
    _root->modificationTime = _scriptTime;
    _root->permissions = defaultFolderPermissions;
}

DavTree::~DavTree() = default;

// The counter only goes up, so a tree does not hand out the same ETag twice.
QByteArray DavTree::newEtag()
{
    return _etagPrefix + QByteArray::number(++_etagCounter, 36);
}

DavItem *DavTree::find(const QString &path)
{
    DavItem *item = _root.get();
    for (const auto &segment : segmentsOf(path)) {
        const auto child = item->children.find(segment);
        if (child == item->children.end())
            return nullptr;
        item = child->second.get();
    }
    return item;
}

const DavItem *DavTree::find(const QString &path) const
{
    return const_cast<DavTree *>(this)->find(path);
}

// For paths that must exist; use find() where an item may be missing.
DavItem &DavTree::item(const QString &path)
{
    auto item = find(path);
    Q_ASSERT_X(item, "DavTree", qPrintable(QStringLiteral("no item at %1").arg(path)));
    return *item;
}

// A missing path and a folder both give a default-constructed payload. The store gets the path
// rebuilt from the item, without stray slashes.
Payload DavTree::content(const QString &path) const
{
    const auto file = find(path);
    return file && !file->isCollection ? _store->content(*file, file->path()) : Payload();
}

QByteArray DavTree::remoteId(const DavItem &item) const
{
    return QByteArray::number(item.fileId).rightJustified(8, '0') + _instanceId;
}

// For the ETag a1 the styles give W/"a1", "a1-gzip" and "a1", quotes included.
QByteArray DavTree::quotedEtag(const DavItem &item) const
{
    switch (_etagStyle) {
    case EtagStyle::Weak:
        return "W/\"" + item.etag + '"';
    case EtagStyle::Gzip:
        return '"' + item.etag + "-gzip\"";
    case EtagStyle::Strong:
        break;
    }
    return '"' + item.etag + '"';
}

// The tightest limit on the way to the root wins. With 60 bytes left in the folder and 10 in its
// parent, the result is 10. Room is never negative, so a negative value means that no limit has
// been met yet, and -3 is returned if none is.
qint64 DavTree::availableBytes(const DavItem &folder) const
{
    qint64 available = -3;
    for (auto item = &folder; item; item = item->parent) {
        if (item->quotaLimit < 0)
            continue;
        const qint64 room = qMax<qint64>(0, item->quotaLimit - item->size);
        available = available < 0 ? room : qMin(available, room);
    }
    return available;
}

// Renews the ETags up to the root, so that a client can find a change deep in the tree by
// following the folders whose ETags differ.
void DavTree::changed(DavItem &item)
{
    for (auto changedItem = &item; changedItem; changedItem = changedItem->parent)
        changedItem->etag = newEtag();
}

void DavTree::renewAllEtags()
{
    const std::function<void(DavItem &)> renew = [&](DavItem &item) {
        item.etag = newEtag();
        for (const auto &[name, child] : item.children)
            renew(*child);
    };
    renew(*_root);
}

// The new item is attached with size 0; a caller that knows its size has to add it to the item and
// its ancestors afterwards.
DavItem &DavTree::createItem(DavItem &parent, const QString &name, bool isCollection, qint64 modificationTime)
{
    auto item = std::make_unique<DavItem>();
    item->name = name;
    item->isCollection = isCollection;
    item->fileId = _nextFileId++;
    item->etag = newEtag();
    item->modificationTime = modificationTime;
    item->permissions = isCollection ? defaultFolderPermissions : defaultFilePermissions;
    // Stays valid after the move below, which hands over the pointer and leaves the item where it
    // is.
    auto &created = *item;
    attach(parent, std::move(item));
    return created;
}

// Takes ownership and counts the item's size in all ancestors. The parent must not have a child of
// that name yet, as the size of a replaced one would stay counted. Only the parent and its
// ancestors get new ETags; the item keeps its own.
void DavTree::attach(DavItem &parent, std::unique_ptr<DavItem> item)
{
    item->parent = &parent;
    addSize(&parent, item->size);
    const QString name = item->name;
    parent.children[name] = std::move(item);
    changed(parent);
}

// The reverse of attach(): the caller receives the item with everything below it, and dropping the
// result destroys them. The item needs a parent, so this must not be called for the root.
std::unique_ptr<DavItem> DavTree::detach(DavItem &item)
{
    DavItem *parent = item.parent;
    auto found = parent->children.find(item.name);
    auto detached = std::move(found->second);
    parent->children.erase(found);
    addSize(parent, -detached->size);
    changed(*parent);
    detached->parent = nullptr;
    return detached;
}

// Creates whatever is missing along the path and leaves existing folders unchanged, so repeated
// calls are harmless.
DavItem &DavTree::addFolder(const QString &path)
{
    DavItem *folder = _root.get();
    QString folderPath;
    for (const auto &segment : segmentsOf(path)) {
        folderPath = folderPath.isEmpty() ? segment : folderPath + u'/' + segment;
        const auto child = folder->children.find(segment);
        if (child != folder->children.end()) {
            folder = child->second.get();
            continue;
        }
        QString error;
        if (!_store->makeFolder(folderPath, &error))
            qWarning("DavTree: cannot create the folder %s: %s", qPrintable(folderPath), qPrintable(error));
        folder = &createItem(*folder, segment, true, _scriptTime);
    }
    return *folder;
}

DavItem &DavTree::addFile(const QString &path, const Payload &content)
{
    addFolder(parentPath(path));
    QString error;
    if (!writeFile(path, content, _scriptTime, &error))
        qWarning("DavTree: cannot write the file %s: %s", qPrintable(path), qPrintable(error));
    auto &file = item(path);
    // Has to come after writeFile(), which clears the checksums.
    file.checksums = "SHA1:" + ContentChecksum::compute("SHA1", content);
    return file;
}

// Repeats the path and a line break up to the size: "a/b" with size 10 gives "a/b", "a/b" and
// "a/", with line breaks between them. The content is the same in each run but differs between
// paths.
DavItem &DavTree::addFile(const QString &path, qint64 size)
{
    const QByteArray pattern = path.toUtf8() + '\n';
    QByteArray content;
    content.reserve(size);
    while (content.size() < size)
        content += pattern;
    content.truncate(size);
    return addFile(path, content);
}

void DavTree::remove(const QString &path)
{
    QString error;
    // The flag stands for permanently: items removed this way do not go to the trash.
    if (!remove(path, true, &error))
        qWarning("DavTree: cannot remove %s: %s", qPrintable(path), qPrintable(error));
}

void DavTree::touch(const QString &path)
{
    changed(item(path));
}

void DavTree::setPermissions(const QString &path, const QByteArray &letters)
{
    auto &changedItem = item(path);
    changedItem.permissions = letters;
    changed(changedItem);
}

void DavTree::setShareTypes(const QString &path, const QList<int> &shareTypes)
{
    auto &changedItem = item(path);
    changedItem.shareTypes = shareTypes;
    changed(changedItem);
}

void DavTree::setLock(const QString &path, const DavItem::Lock &lock)
{
    auto &changedItem = item(path);
    changedItem.lock = lock;
    // A time of 0 means that the lock is taken now.
    if (changedItem.lock->time == 0)
        changedItem.lock->time = QDateTime::currentSecsSinceEpoch();
    changed(changedItem);
}

void DavTree::clearLock(const QString &path)
{
    auto &changedItem = item(path);
    changedItem.lock.reset();
    changed(changedItem);
}

void DavTree::setEncrypted(const QString &path, bool encrypted)
{
    auto &changedItem = item(path);
    changedItem.isEncrypted = encrypted;
    changed(changedItem);
}

void DavTree::setModificationTime(const QString &path, qint64 secondsSinceEpoch)
{
    auto &changedItem = item(path);
    changedItem.modificationTime = secondsSinceEpoch;
    changed(changedItem);
}

void DavTree::setQuotaLimit(const QString &path, qint64 bytes)
{
    auto &changedItem = item(path);
    changedItem.quotaLimit = bytes;
    changed(changedItem);
}

// A name without a colon belongs to the DAV namespace: "getetag" becomes "DAV::getetag". Names
// with a colon must already be complete keys.
QByteArray DavTree::propertyKey(const QByteArray &name)
{
    return name.contains(':') ? name : davNamespace + (':' + name);
}

// Unlike the setters above, this leaves the ETags alone.
void DavTree::setProperty(const QString &path, const QByteArray &name, const QByteArray &xmlValue, int status)
{
    item(path).properties.insert(propertyKey(name), {xmlValue, status});
}

// Stores a 404 marker instead of erasing the entry; once erased, a computed property would be
// reported with its computed value again.
void DavTree::removeProperty(const QString &path, const QByteArray &name)
{
    item(path).properties.insert(propertyKey(name), {QByteArray(), 404});
}

// Looks at stored values only; a computed property gives an empty result unless a value was stored
// over it.
QByteArray DavTree::property(const QString &path, const QByteArray &name) const
{
    const auto found = find(path);
    if (!found)
        return {};
    return found->properties.value(propertyKey(name)).xmlValue;
}

// Records an item without calling the store. The parent must already be in the tree.
DavItem &DavTree::addExisting(const QString &path, bool isCollection, qint64 size, qint64 modificationTime)
{
    DavItem &parent = item(parentPath(path));
    DavItem &added = createItem(parent, fileName(path), isCollection, modificationTime);
    if (!isCollection) {
        added.size = size;
        // createItem() attached the file with size 0, so the ancestors have not counted it yet.
        addSize(&parent, size);
    }
    return added;
}

void DavTree::updateExisting(const QString &path, qint64 size, qint64 modificationTime)
{
    DavItem &file = item(path);
    // The difference has to be taken before the old size is overwritten: growing from 100 to 130
    // bytes adds 30 to each ancestor.
    addSize(file.parent, size - file.size);
    file.size = size;
    file.modificationTime = modificationTime;
    // The checksums and upload headers describe the previous content.
    file.checksums.clear();
    file.uploadHeaders.clear();
    changed(file);
}

void DavTree::forgetExisting(const QString &path)
{
    // The detached item is dropped at once and destroyed with everything below it; it does not go
    // to the trash.
    detach(item(path));
}

// Creates or overwrites a file in an existing folder. The store works on the item itself, so a new
// file is attached before the store is called and detached again if it fails. For an existing file
// the earlier content is put back.
bool DavTree::writeFile(const QString &path, const Payload &content, qint64 modificationTime, QString *error)
{
    DavItem &parent = item(parentPath(path));
    const QString name = fileName(path);
    const auto existing = parent.children.find(name);
    const bool created = existing == parent.children.end();
    DavItem &file = created ? createItem(parent, name, false, modificationTime) : *existing->second;
    const auto previousContent = file.content;
    file.modificationTime = modificationTime;
    if (!_store->write(file, path, content, error)) {
        if (created)
            detach(file);
        else
            file.content = previousContent;
        return false;
    }
    // Counts only the difference to the old size, which is 0 for a new file, and so has to run
    // before the size is replaced.
    addSize(&parent, content.size() - file.size);
    file.size = content.size();
    file.checksums.clear();
    file.uploadHeaders.clear();
    changed(file);
    return true;
}

// Stamps the folder with the current time, unlike addFolder(), which uses the fixed one.
bool DavTree::makeFolder(const QString &path, QString *error)
{
    if (!_store->makeFolder(path, error))
        return false;
    createItem(item(parentPath(path)), fileName(path), true, QDateTime::currentSecsSinceEpoch());
    return true;
}

// The store is called while the item is still in the tree, so a failure there leaves the item in
// place. Without the permanent flag, the detached item is kept in the trash together with the path
// it had.
bool DavTree::remove(const QString &path, bool permanently, QString *error)
{
    if (!_store->remove(path, !permanently, error))
        return false;
    auto detached = detach(item(path));
    if (!permanently)
        _trash.push_back({path, std::move(detached)});
    return true;
}

// The same item changes its place, so it keeps its file id, ETag and properties; only the folders
// above the old and the new place get new ETags. The target's parent is looked up after the item
// is detached and therefore must not lie inside it.
bool DavTree::move(const QString &from, const QString &to, QString *error)
{
    if (!_store->move(from, to, error))
        return false;
    auto moved = detach(item(from));
    // Renamed before attaching, because attach() files the item under its own name.
    moved->name = fileName(to);
    attach(item(parentPath(to)), std::move(moved));
    return true;
}

// Copies the content and most metadata under fresh file ids and ETags. Locks, share types and
// quota limits are not carried over.
std::unique_ptr<DavItem> DavTree::cloneWithNewIds(const DavItem &original, bool recursive)
{
    auto clone = std::make_unique<DavItem>();
    clone->name = original.name;
    clone->isCollection = original.isCollection;
    clone->fileId = _nextFileId++;
    clone->etag = newEtag();
    clone->modificationTime = original.modificationTime;
    // A folder starts at 0 and adds up the children actually cloned: files of 30 and 12 bytes make
    // 42, while a copy without its children stays at 0.
    clone->size = original.isCollection ? 0 : original.size;
    clone->permissions = original.permissions;
    clone->checksums = original.checksums;
    clone->isEncrypted = original.isEncrypted;
    clone->properties = original.properties;
    clone->uploadHeaders = original.uploadHeaders;
    clone->content = original.content;
    if (recursive) {
        for (const auto &[name, child] : original.children) {
            auto childClone = cloneWithNewIds(*child, true);
            childClone->parent = clone.get();
            clone->size += childClone->size;
            clone->children[name] = std::move(childClone);
        }
    }
    return clone;
}

bool DavTree::copy(const QString &from, const QString &to, bool recursive, QString *error)
{
    if (!_store->copy(from, to, recursive, error))
        return false;
    // The clone is complete before it is attached, so copying a folder to a place below itself
    // does not make the clone contain itself.
    auto clone = cloneWithNewIds(item(from), recursive);
    clone->name = fileName(to);
    attach(item(parentPath(to)), std::move(clone));
    return true;
}

} // namespace Qiv::Testing
