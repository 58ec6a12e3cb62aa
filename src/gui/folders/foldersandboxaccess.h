#pragma once

#include "macsandboxpersistentaccess.h"

#include <QByteArray>
#include <memory>

namespace Qiv {

class Folder;

/// A folder's access to its local path from inside the application sandbox: the access the
/// folder's stored bookmark opened, and whether the folder waits for the user to grant it again.
/// A folder that waits shows that instead of its errors. Owned by its folder; the folder manager,
/// the settings page and the tray reach it through Folder::sandboxAccess(). GUI thread only.
class FolderSandboxAccess
{
public:
    explicit FolderSandboxAccess(Folder &folder);
    ~FolderSandboxAccess();
    Q_DISABLE_COPY_MOVE(FolderSandboxAccess)

    /// Keeps the access open for as long as the folder lives.
    void setSecurityScopedAccess(std::unique_ptr<Utility::MacSandboxPersistentAccess> access);
    [[nodiscard]] bool needsSandboxBookmark() const { return _needsSandboxBookmark; }
    /// A folder that starts to wait for access drops its errors.
    void setNeedsSandboxBookmark(bool needs);
    /// Takes the bookmark the user granted and its access: the folder stops waiting, and its
    /// definition with the bookmark is saved.
    void applySandboxBookmark(
        const QByteArray &bookmarkData, std::unique_ptr<Utility::MacSandboxPersistentAccess> access);

private:
    Folder &_folder;
    std::unique_ptr<Utility::MacSandboxPersistentAccess> _securityScopedAccess;
    bool _needsSandboxBookmark = false;
};

} // namespace Qiv
