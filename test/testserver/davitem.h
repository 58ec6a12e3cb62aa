#pragma once

#include "payload.h"

#include <QByteArray>
#include <QList>
#include <QMap>
#include <QPair>
#include <QString>
#include <map>
#include <memory>
#include <optional>

namespace Qiv::Testing {

/// One file or folder of a DavTree, with everything the server reports about it.
struct DavItem
{
    /// Who holds a file lock: a user, an application (an editor), or whoever has the token.
    enum LockOwnerType { UserLock = 0, AppLock = 1, TokenLock = 2 };

    struct Lock
    {
        QString ownerId;
        QString ownerDisplayName;
        LockOwnerType ownerType = UserLock;
        QString editor;
        QString token;
        /// When the lock was taken, in seconds since the epoch.
        qint64 time = 0;
        /// The lock's lifetime in seconds.
        qint64 timeout = 1800;
    };

    /// A property that the tree stores rather than computes: a dead property set with PROPPATCH,
    /// or a value a test put in place of the computed one (with the status it is reported with).
    struct StoredProperty
    {
        /// The element's content as an XML fragment (text escaped, nested elements allowed).
        QByteArray xmlValue;
        int status = 200;
    };

    QString name;
    bool isCollection = false;
    DavItem *parent = nullptr;
    std::map<QString, std::unique_ptr<DavItem>> children;

    qint64 fileId = 0;
    /// The ETag without quotes.
    QByteArray etag;
    /// Seconds since the epoch.
    qint64 modificationTime = 0;
    /// A file's content length; a folder's total size of the files below it.
    qint64 size = 0;
    /// The permission letters the server grants.
    QByteArray permissions;
    QList<int> shareTypes;
    /// Checksums of a file's content, "TYPE:hex" entries separated by spaces.
    QByteArray checksums;
    std::optional<Lock> lock;
    bool isEncrypted = false;
    /// The bytes a folder with everything below it may hold; negative: no limit of its own.
    qint64 quotaLimit = -1;
    /// Keyed by namespace URI, colon and local name ("DAV::getetag").
    QMap<QByteArray, StoredProperty> properties;
    /// Conflict data of the upload that wrote the file, handed back with its downloads.
    QList<QPair<QByteArray, QByteArray>> uploadHeaders;
    /// The content of a file while the tree keeps its contents in memory.
    Payload content;

    /// The path relative to the tree's root ("" for the root).
    [[nodiscard]] QString path() const;
    /// The item's lock when it still holds at that time (seconds since the epoch).
    [[nodiscard]] std::optional<Lock> activeLock(qint64 now) const;
};

} // namespace Qiv::Testing
