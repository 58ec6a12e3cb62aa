#pragma once

#include "contentstore.h"
#include "davitem.h"

#include <QByteArray>
#include <QString>
#include <memory>
#include <vector>

namespace Qiv::Testing {

/// The files and folders of one WebDAV root, with what the server reports about each of them.
/// Paths are relative to the root ("" is the root, "A/b.txt" a file in the folder A). Every change
/// of an item gives it a new ETag, and every folder above it up to the root a new one too; file
/// ids are unique, and they stay with an item that is moved. Contents live in a ContentStore: in
/// memory by default, or in a folder on disk.
///
/// The scripting functions (addFolder, addFile, setLock, ...) are meant for tests; they assume
/// that the paths they are given make sense. The WebDAV handler checks requests before it calls
/// the functions that change the tree.
class DavTree
{
public:
    /// How getetag values and ETag headers are written.
    enum class EtagStyle {
        Strong, // "abc"
        Weak, // W/"abc"
        Gzip, // "abc-gzip", as servers that compress on the fly send it
    };

    struct TrashEntry
    {
        QString originalPath;
        std::unique_ptr<DavItem> item;
    };

    /// A tree whose contents live in the store (in memory when none is given).
    explicit DavTree(std::unique_ptr<ContentStore> store = nullptr);
    ~DavTree();
    DavTree(const DavTree &) = delete;
    DavTree &operator=(const DavTree &) = delete;

    [[nodiscard]] DavItem &root() { return *_root; }
    [[nodiscard]] const DavItem &root() const { return *_root; }
    [[nodiscard]] DavItem *find(const QString &path);
    [[nodiscard]] const DavItem *find(const QString &path) const;
    [[nodiscard]] bool contains(const QString &path) const { return find(path); }
    /// The item at the path, which must exist.
    [[nodiscard]] DavItem &item(const QString &path);
    /// The content of the file at the path.
    [[nodiscard]] Payload content(const QString &path) const;
    /// The server's file id text of an item (the digits of its numeric id, then the instance id).
    [[nodiscard]] QByteArray remoteId(const DavItem &item) const;
    /// The ETag of an item as the server writes it (quoted, in the tree's ETag style).
    [[nodiscard]] QByteArray quotedEtag(const DavItem &item) const;
    /// The bytes that may still be stored in a folder: the smallest room left under the limits of
    /// the folder and of the folders above it; -3 when none of them has a limit.
    [[nodiscard]] qint64 availableBytes(const DavItem &folder) const;

    // Scripting. Each of these is a change that gives new ETags as described above.

    /// Adds a folder, and the folders above it that are missing; an existing folder stays as it is.
    DavItem &addFolder(const QString &path);
    /// Adds a file with that content (replacing a file of the same name), and the folders above it
    /// that are missing. Its checksums list the SHA1 of the content.
    DavItem &addFile(const QString &path, const Payload &content);
    /// Adds a file of that size, filled with bytes made from its path.
    DavItem &addFile(const QString &path, qint64 size);
    /// Removes an item with everything below it, for good.
    void remove(const QString &path);
    /// Gives the item a new ETag (and its folders too) without any other change.
    void touch(const QString &path);
    void setPermissions(const QString &path, const QByteArray &letters);
    void setShareTypes(const QString &path, const QList<int> &shareTypes);
    /// Locks a file (a lock without a time is taken now).
    void setLock(const QString &path, const DavItem::Lock &lock);
    void clearLock(const QString &path);
    void setEncrypted(const QString &path, bool encrypted);
    void setModificationTime(const QString &path, qint64 secondsSinceEpoch);
    /// Limits the bytes that a folder with everything below it may hold (negative: no limit).
    void setQuotaLimit(const QString &path, qint64 bytes);
    /// Sets a stored property: the name is the namespace URI, a colon and the local name (a bare
    /// name is a DAV: property); the value an XML fragment. It takes the place of the value the
    /// server computes for a property of that name. This is no change of the item.
    void setProperty(const QString &path, const QByteArray &name, const QByteArray &xmlValue, int status = 200);
    /// Hides a property: listings report it as not found.
    void removeProperty(const QString &path, const QByteArray &name);
    /// The stored XML fragment of a property; null when none is stored.
    [[nodiscard]] QByteArray property(const QString &path, const QByteArray &name) const;
    /// The key under which a property name is stored ("getetag" becomes "DAV::getetag").
    [[nodiscard]] static QByteArray propertyKey(const QByteArray &name);

    /// Adds an item whose content the store already holds (a file of a folder that is served
    /// from disk); its folder must exist. No content is written.
    DavItem &addExisting(const QString &path, bool isCollection, qint64 size, qint64 modificationTime);
    /// Takes the size and modification time of a file that changed in the store without a request
    /// (edited on disk): the file and its folders get new ETags; checksums of the old content go.
    void updateExisting(const QString &path, qint64 size, qint64 modificationTime);
    /// Forgets an item with everything below it that left the store without a request; the store
    /// is not asked.
    void forgetExisting(const QString &path);

    // Changes as the server makes them for requests: the caller has checked the request; false
    // with the reason when the content store fails.

    /// Writes a file's content and modification time; creates the file when it is new.
    bool writeFile(const QString &path, const Payload &content, qint64 modificationTime, QString *error);
    bool makeFolder(const QString &path, QString *error);
    /// Removes an item; into the trash bin (see trash()) unless `permanently`.
    bool remove(const QString &path, bool permanently, QString *error);
    /// Moves an item to a free path whose folder exists; it keeps its file id and ETag.
    bool move(const QString &from, const QString &to, QString *error);
    /// Copies an item (a folder with everything below it when `recursive`) to a free path whose
    /// folder exists; the copies get new file ids.
    bool copy(const QString &from, const QString &to, bool recursive, QString *error);
    /// Marks the item as changed: new ETags for it and its folders.
    void changed(DavItem &item);

    void setEtagStyle(EtagStyle style) { _etagStyle = style; }
    /// Makes every listing give every item of the tree a new ETag first, nothing else changed, as
    /// servers do whose ETags change on their own.
    void setRestlessEtags(bool restless) { _restlessEtags = restless; }
    [[nodiscard]] bool restlessEtags() const { return _restlessEtags; }
    /// New ETags for every item of the tree, nothing else changed.
    void renewAllEtags();
    /// Makes listings of this tree report an extra entry with this href (as sent, percent-encoded)
    /// after the real ones, as a broken server might.
    void addForeignEntry(const QByteArray &href) { _foreignHrefs.append(href); }
    [[nodiscard]] const QList<QByteArray> &foreignEntries() const { return _foreignHrefs; }
    /// The root's data fingerprint (empty by default).
    void setDataFingerprint(const QByteArray &fingerprint) { _dataFingerprint = fingerprint; }
    [[nodiscard]] const QByteArray &dataFingerprint() const { return _dataFingerprint; }
    /// The instance id that file id texts end with.
    [[nodiscard]] const QByteArray &instanceId() const { return _instanceId; }
    /// What was deleted without the request to delete it for good, oldest first.
    [[nodiscard]] const std::vector<TrashEntry> &trash() const { return _trash; }
    /// The modification time that scripted items get (1 March 2024, 12:30 UTC, until changed).
    void setScriptTime(qint64 secondsSinceEpoch) { _scriptTime = secondsSinceEpoch; }
    static constexpr char davNamespace[] = "DAV:";
    /// Default permission letters of new files and folders.
    static constexpr char defaultFilePermissions[] = "RGDNVW";
    static constexpr char defaultFolderPermissions[] = "RGDNVCK";

private:
    DavItem &createItem(DavItem &parent, const QString &name, bool isCollection, qint64 modificationTime);
    std::unique_ptr<DavItem> detach(DavItem &item);
    void attach(DavItem &parent, std::unique_ptr<DavItem> item);
    std::unique_ptr<DavItem> cloneWithNewIds(const DavItem &item, bool recursive);
    QByteArray newEtag();

    std::unique_ptr<ContentStore> _store;
    std::unique_ptr<DavItem> _root;
    EtagStyle _etagStyle = EtagStyle::Strong;
    bool _restlessEtags = false;
    QByteArray _dataFingerprint;
    QByteArray _instanceId = "mxd01";
    QByteArray _etagPrefix;
    qint64 _etagCounter = 0;
    qint64 _nextFileId = 1;
    qint64 _scriptTime;
    std::vector<TrashEntry> _trash;
    QList<QByteArray> _foreignHrefs;
};

/// The folder part of a relative path ("" for an item of the root).
QString parentPath(const QString &path);
/// The last segment of a path.
QString fileName(const QString &path);

} // namespace Qiv::Testing
