#include "memorycontentstore.h"

#include "davitem.h"

namespace Qiv::Testing {

// Contents travel with the items, so moving, copying and removing items is all there is to do.

Payload MemoryContentStore::content(const DavItem &file, const QString &) const
{
    return file.content;
}

bool MemoryContentStore::write(DavItem &file, const QString &, const Payload &content, QString *)
{
    file.content = content;
    return true;
}

bool MemoryContentStore::makeFolder(const QString &, QString *)
{
    return true;
}

bool MemoryContentStore::remove(const QString &, bool, QString *)
{
    return true;
}

bool MemoryContentStore::move(const QString &, const QString &, QString *)
{
    return true;
}

bool MemoryContentStore::copy(const QString &, const QString &, bool, QString *)
{
    return true;
}

} // namespace Qiv::Testing
