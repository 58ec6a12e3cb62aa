#pragma once

// The tests of rows that the activity list model's source files share; not part of its interface.

#include "discovery/syncfileitem.h"

#include <QString>
#include <QStringTokenizer>

namespace Qiv::ActivityListModelDetail {

inline bool isFileFixStatus(SyncFileItem::Status status)
{
    return status == SyncFileItem::Conflict || status == SyncFileItem::FileNameInvalid
        || status == SyncFileItem::FileNameInvalidOnServer || status == SyncFileItem::FileNameClash;
}

inline bool hasParentSegment(const QString &path)
{
    // Asked for every path the list shows: no expression is compiled for it.
    for (const QStringView segment : QStringTokenizer(path, u'/')) {
        for (const QStringView part : QStringTokenizer(segment, u'\\')) {
            if (part == u"..")
                return true;
        }
    }
    return false;
}

} // namespace Qiv::ActivityListModelDetail
