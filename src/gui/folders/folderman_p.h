#pragma once

// The settings groups that the folder manager's source files share; not part of its interface.

#include <QString>

namespace Qiv::FolderManDetail {

/// The groups of an account's settings that hold its folder definitions.
const QString managerFoldersGroup = QStringLiteral("Folders");
const QString managerMultifoldersGroup = QStringLiteral("Multifolders");
const QString managerFoldersWithPlaceholdersGroup = QStringLiteral("FoldersWithPlaceholders");

} // namespace Qiv::FolderManDetail
