#pragma once

#include <QString>

namespace Qiv::XdgTrash {

/// Moves a file or folder into the user's trash in the freedesktop.org trash layout: the item goes to the "files"
/// folder of a trash folder under a name of its own there, and a ".trashinfo" file of the same name in "info" tells its
/// original path and when it was deleted. The item is only ever renamed, never copied: it goes to the home trash
/// ($XDG_DATA_HOME/Trash) when that lies on the item's file system, else to the trash at the top of its own file system
/// ($topdir/.Trash/$uid or $topdir/.Trash-$uid). False, with the reason, when the item stays. knownAs, when given,
/// is the item's full path as the user knows it where path names it another way (through the descriptor of its
/// folder): the ".trashinfo" file records that one.
bool moveToTrash(const QString &path, QString *errorString = nullptr, const QString &knownAs = QString());

} // namespace Qiv::XdgTrash
