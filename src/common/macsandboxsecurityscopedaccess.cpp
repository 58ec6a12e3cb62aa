/*
 * Starts access to the local file or folder a URL names and remembers whether that worked. The
 * constructor rejects URLs that are invalid, empty or not local, then asks the platform layer for
 * access. Nothing is thrown or returned on failure: the holder exists all the same and isValid()
 * tells the result.
 */
#include "macsandboxsecurityscopedaccess.h"

#include "desktopplatform.h"

#include <QFileInfo>
#include <QLoggingCategory>

Q_LOGGING_CATEGORY(lcSandbox, "corvyn.common.mac.sandbox", QtInfoMsg)

namespace Qiv::Utility {

class MacSandboxSecurityScopedAccess::Private
{
public:
    ~Private()
    {
        if (accessStarted && !path.isEmpty())
            qCDebug(lcSandbox) << "Stopped accessing security-scoped resource";
    }

    QString path;
    bool accessStarted = false;
};

MacSandboxSecurityScopedAccess::MacSandboxSecurityScopedAccess(const QUrl &url)
    : _d(std::make_unique<Private>())
{
    if (!url.isValid() || url.isEmpty()) {
        qCWarning(lcSandbox) << "Invalid or empty URL provided";
        return;
    }
    // toLocalFile() gives an empty string for a URL of another scheme, such as https.
    const auto path = url.toLocalFile();
    if (path.isEmpty()) {
        qCWarning(lcSandbox) << "URL does not represent a local file:" << url;
        return;
    }
    _d->path = path;
    // A name chosen in a save dialog may not exist yet: access to it is access to its folder.
    const QFileInfo info(path);
    // For /data/out/new.txt that does not exist, access is requested for /data/out. _d->path and
    // the log messages still name the file itself.
    _d->accessStarted = DesktopPlatform::startAccess(info.exists() ? path : info.absolutePath());
    if (_d->accessStarted)
        qCDebug(lcSandbox) << "Successfully started accessing security-scoped resource:" << path;
    else
        qCWarning(lcSandbox) << "Failed to start accessing security-scoped resource:" << path;
}

// Private is complete only in this file, so the members that may delete it are defaulted here.
MacSandboxSecurityScopedAccess::~MacSandboxSecurityScopedAccess() = default;
MacSandboxSecurityScopedAccess::MacSandboxSecurityScopedAccess(
    MacSandboxSecurityScopedAccess &&other) noexcept = default;
MacSandboxSecurityScopedAccess &MacSandboxSecurityScopedAccess::operator=(
    MacSandboxSecurityScopedAccess &&other) noexcept = default;

std::unique_ptr<MacSandboxSecurityScopedAccess> MacSandboxSecurityScopedAccess::create(const QUrl &url)
{
    return std::make_unique<MacSandboxSecurityScopedAccess>(url);
}

bool MacSandboxSecurityScopedAccess::isValid() const
{
    // The null test covers a holder that was moved from.
    return _d && _d->accessStarted;
}

} // namespace Qiv::Utility
