#pragma once

// The helper that the folder status model's source files share; not part of its interface.

#include <QString>

namespace Qiv::FolderStatusModelDetail {

/// The last "/"-separated segment of a path without trailing slash.
inline QString lastSegment(const QString &path)
{
    return path.mid(path.lastIndexOf(QLatin1Char('/')) + 1);
}

} // namespace Qiv::FolderStatusModelDetail
