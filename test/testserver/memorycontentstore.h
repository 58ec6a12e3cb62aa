#pragma once

#include "contentstore.h"

namespace Qiv::Testing {

/// Keeps file contents with the items (large ones as temporary files of the spool): the store of
/// the in-process server.
class MemoryContentStore : public ContentStore
{
public:
    [[nodiscard]] Payload content(const DavItem &file, const QString &path) const override;
    bool write(DavItem &file, const QString &path, const Payload &content, QString *error) override;
    bool makeFolder(const QString &path, QString *error) override;
    bool remove(const QString &path, bool toTrash, QString *error) override;
    bool move(const QString &from, const QString &to, QString *error) override;
    bool copy(const QString &from, const QString &to, bool recursive, QString *error) override;
};

} // namespace Qiv::Testing
