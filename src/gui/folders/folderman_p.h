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

/// The folder that an item of the manager's sync queue or ETag poller is: the manager hands them
/// folders only.
template<typename Item>
Folder *folderOf(Item *item)
{
    return dynamic_cast<Folder *>(item);
}

} // namespace Qiv::FolderManDetail
