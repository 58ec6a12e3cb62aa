#pragma once

#include "account/account.h"

#include <QList>
#include <QString>

namespace Qiv {

class Folder;

/// The sync folders of the account that hold the server path, in the folder manager's order. A
/// folder holds the path when its remote path is the path or a parent of it: "/Photo" holds
/// "/Photo" and "/Photo/a.jpg" but not "/Photos/a.jpg". None without a folder manager.
QList<Folder *> foldersHoldingSharedPath(const AccountPtr &account, const QString &path);

/// After a share of the path was created or deleted: every folder that holds the path discovers it
/// on the server again in its next sync, which is scheduled soon, so that the item's share state
/// in the journal follows.
void refreshFolderOfSharedPath(const AccountPtr &account, const QString &path);

} // namespace Qiv
