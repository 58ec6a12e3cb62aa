/*
 * Maps a server path to the account's sync folders that hold it, and marks the path in each
 * folder's journal before scheduling that folder, so the coming sync finds the mark.
 */
#include "sharedpath.h"

#include "accounts/accountstate.h"
#include "folders/folder.h"
#include "folders/folderman.h"

namespace Qiv {

QList<Folder *> foldersHoldingSharedPath(const FolderMan *manager, const AccountPtr &account, const QString &path)
{
    QList<Folder *> folders;
    if (!manager)
        return folders;
    for (Folder *folder : manager->map()) {
        if (!folder->accountState() || folder->accountState()->account() != account)
            continue;
        const QString remotePath = folder->remotePath();
        // Equal sizes are tested before at(), which would otherwise read past the end.
        if (path.startsWith(remotePath)
            && (path.size() == remotePath.size() || remotePath.endsWith(QLatin1Char('/'))
                || path.at(remotePath.size()) == QLatin1Char('/')))
            folders.append(folder);
    }
    return folders;
}

void refreshFolderOfSharedPath(const FolderMan *manager, const AccountPtr &account, const QString &path)
{
    for (Folder *folder : foldersHoldingSharedPath(manager, account, path)) {
        // "/Photo/a.jpg" in "/Photo" loses the 7 characters of "/Photo/" and leaves "a.jpg";
        // "/Photo" itself leaves an empty text.
        const QString relativePath = path.mid(folder->remotePathTrailingSlash().size());
        folder->journalDb().schedulePathForRemoteDiscovery(relativePath.toUtf8());
        folder->scheduleThisFolderSoon();
    }
}

} // namespace Qiv
