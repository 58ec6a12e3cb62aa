#pragma once

// The settings groups and the helpers that the folder manager's source files share; not part of
// its interface.

#include "folders/folder.h"

#include <QString>

namespace Qiv::FolderManDetail {

/// The groups of an account's settings that hold its folder definitions.
const QString managerFoldersGroup = QStringLiteral("Folders");
const QString managerMultifoldersGroup = QStringLiteral("Multifolders");
const QString managerFoldersWithPlaceholdersGroup = QStringLiteral("FoldersWithPlaceholders");

/// The folder that an item of the manager's sync queue is: the manager queues folders only.
inline Folder *queuedFolder(SyncQueueItem *item)
{
    return dynamic_cast<Folder *>(item);
}

} // namespace Qiv::FolderManDetail
