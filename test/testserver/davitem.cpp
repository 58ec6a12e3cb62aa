/*
 * Derives an item's path from its parent links and checks whether its lock has expired.
 */
#include "davitem.h"

#include <QStringList>

namespace Qiv::Testing {

QString DavItem::path() const
{
    QStringList segments;
    for (auto item = this; item->parent; item = item->parent)
        segments.prepend(item->name);
    return segments.join(u'/');
}

std::optional<DavItem::Lock> DavItem::activeLock(qint64 now) const
{
    // A timeout of zero or less never expires.
    if (lock && lock->timeout > 0 && lock->time + lock->timeout <= now)
        return std::nullopt;
    return lock;
}

} // namespace Qiv::Testing
