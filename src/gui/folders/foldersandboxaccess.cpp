/*
 * Holds the folder's open sandbox access and the flag that it waits for a new one, and changes the
 * folder's errors, state and saved definition to match.
 */
#include "folders/foldersandboxaccess.h"

#include "folders/folder.h"

namespace Qiv {

FolderSandboxAccess::FolderSandboxAccess(Folder &folder)
    : _folder(folder)
{
}

FolderSandboxAccess::~FolderSandboxAccess() = default;

void FolderSandboxAccess::setSecurityScopedAccess(std::unique_ptr<Utility::MacSandboxPersistentAccess> access)
{
    _securityScopedAccess = std::move(access);
}

void FolderSandboxAccess::setNeedsSandboxBookmark(bool needs)
{
    if (needs == _needsSandboxBookmark)
        return;
    _needsSandboxBookmark = needs;
    // Only the step into waiting clears errors; leaving it through here keeps them.
    if (needs)
        _folder._syncResult.clearErrors();
}

void FolderSandboxAccess::applySandboxBookmark(
    const QByteArray &bookmarkData, std::unique_ptr<Utility::MacSandboxPersistentAccess> access)
{
    _folder._definition.securityScopedBookmarkData = bookmarkData;
    // Replacing the pointer releases the former access, at a time when the new one already exists.
    _securityScopedAccess = std::move(access);
    _needsSandboxBookmark = false;
    _folder._syncResult.clearErrors();
    _folder.setSyncState(SyncResult::NotYetStarted);
    _folder.saveToSettings();
    // Emitted last, so that listeners find the flag, the state and the saved definition already
    // updated.
    Q_EMIT _folder.syncStateChange();
}

} // namespace Qiv
