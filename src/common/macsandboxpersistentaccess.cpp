/*
 * Turns stored bookmark data into started access to a folder and records the outcome. The
 * constructor does all the work in order: it resolves the data to a path, notes whether the grant
 * is stale, then starts access to that path. It reports failure only through the log and
 * isValid(), so callers must test the holder after making it.
 */
#include "macsandboxpersistentaccess.h"

#include "desktopplatform.h"

#include <QLoggingCategory>

Q_LOGGING_CATEGORY(lcSandboxPersistent, "corvyn.common.mac.sandbox.persistent", QtInfoMsg)

namespace Qiv::Utility {

class MacSandboxPersistentAccess::Private
{
public:
    ~Private()
    {
        if (accessStarted && !path.isEmpty())
            qCDebug(lcSandboxPersistent) << "Stopped persistent access to security-scoped resource";
    }

    QString path;
    bool accessStarted = false;
    bool stale = false;
};

MacSandboxPersistentAccess::MacSandboxPersistentAccess(const QByteArray &bookmarkData)
    : _d(std::make_unique<Private>())
{
    if (bookmarkData.isEmpty()) {
        qCWarning(lcSandboxPersistent) << "Empty bookmark data provided";
        return;
    }
    const auto resolved = DesktopPlatform::resolveFolderGrant(bookmarkData);
    if (!resolved) {
        qCWarning(lcSandboxPersistent) << "Failed to resolve bookmark data:" << resolved.error();
        return;
    }
    if (resolved->path.isEmpty()) {
        qCWarning(lcSandboxPersistent) << "Resolved URL is nil";
        return;
    }
    // Set before access is started, so the path stays recorded even when the start fails.
    _d->path = resolved->path;
    // A stale grant is not a failure: access is still tried with the resolved path, so isStale()
    // and isValid() can both be true.
    if (resolved->stale) {
        _d->stale = true;
        qCWarning(lcSandboxPersistent) << "Bookmark data is stale for path:" << _d->path
                                       << "- the bookmark should be recreated";
    }
    _d->accessStarted = DesktopPlatform::startAccess(_d->path);
    if (_d->accessStarted)
        qCInfo(lcSandboxPersistent) << "Successfully started persistent access to security-scoped resource:"
                                    << _d->path;
    else
        qCWarning(lcSandboxPersistent) << "Failed to start persistent access to security-scoped resource:" << _d->path;
}

// Defaulted here and not in the header, because unique_ptr needs the complete Private to delete
// it.
MacSandboxPersistentAccess::~MacSandboxPersistentAccess() = default;
MacSandboxPersistentAccess::MacSandboxPersistentAccess(MacSandboxPersistentAccess &&other) noexcept = default;
MacSandboxPersistentAccess &MacSandboxPersistentAccess::operator=(
    MacSandboxPersistentAccess &&other) noexcept = default;

// Null means empty data only. Data that cannot be resolved still gives a holder, one whose
// isValid() is false.
std::unique_ptr<MacSandboxPersistentAccess> MacSandboxPersistentAccess::createFromBookmarkData(
    const QByteArray &bookmarkData)
{
    if (bookmarkData.isEmpty())
        return nullptr;
    return std::make_unique<MacSandboxPersistentAccess>(bookmarkData);
}

bool MacSandboxPersistentAccess::isValid() const
{
    // _d is null after the holder was moved from, which then counts as not valid.
    return _d && _d->accessStarted;
}

bool MacSandboxPersistentAccess::isStale() const
{
    return _d && _d->stale;
}

} // namespace Qiv::Utility
