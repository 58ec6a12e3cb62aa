#pragma once

#include "payload.h"

#include <QString>

namespace Qiv::Testing {

struct DavItem;

/// Where a DavTree keeps the contents of its files: in memory (MemoryContentStore) or in a folder
/// on disk (FolderContentStore). The tree calls the store before it changes its items, so that a
/// store that fails (a full disk) leaves the tree as it was.
class ContentStore
{
public:
    virtual ~ContentStore() = default;

    /// The content of the file item at the path.
    [[nodiscard]] virtual Payload content(const DavItem &file, const QString &path) const = 0;
    /// Stores the content of the file item at the path, with its modification time.
    virtual bool write(DavItem &file, const QString &path, const Payload &content, QString *error) = 0;
    virtual bool makeFolder(const QString &path, QString *error) = 0;
    /// Removes the item at the path with everything below it; into the trash bin when asked.
    virtual bool remove(const QString &path, bool toTrash, QString *error) = 0;
    virtual bool move(const QString &from, const QString &to, QString *error) = 0;
    /// Copies the item at the path: a folder with everything below it when `recursive`.
    virtual bool copy(const QString &from, const QString &to, bool recursive, QString *error) = 0;
};

} // namespace Qiv::Testing
