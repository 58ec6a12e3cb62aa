#pragma once

#include "account/account.h"

#include <QList>
#include <QString>

namespace Qiv {

class Folder;
class FolderMan;

/// The sync folders of the account in the folder manager that hold the server path, in the
/// manager's order. A folder holds the path when its remote path is the path or a parent of it:
/// "/Photo" holds "/Photo" and "/Photo/a.jpg" but not "/Photos/a.jpg". None without a manager.
QList<Folder *> foldersHoldingSharedPath(const FolderMan *manager, const AccountPtr &account, const QString &path);

/// After a share of the path was created or deleted: every folder of the manager that holds the
/// path discovers it on the server again in its next sync, which is scheduled soon, so that the
/// item's share state in the journal follows.
void refreshFolderOfSharedPath(const FolderMan *manager, const AccountPtr &account, const QString &path);

} // namespace Qiv
