#pragma once

#include <QByteArray>
#include <memory>

namespace Qiv::Utility {

/// Holds access to a folder named by persistent grant data (createSecurityScopedBookmarkData) for
/// its whole lifetime; the access ends when the holder is destroyed or assigned over.
class MacSandboxPersistentAccess
{
public:
    explicit MacSandboxPersistentAccess(const QByteArray &bookmarkData);
    ~MacSandboxPersistentAccess();
    MacSandboxPersistentAccess(MacSandboxPersistentAccess &&other) noexcept;
    MacSandboxPersistentAccess &operator=(MacSandboxPersistentAccess &&other) noexcept;
    MacSandboxPersistentAccess(const MacSandboxPersistentAccess &) = delete;
    MacSandboxPersistentAccess &operator=(const MacSandboxPersistentAccess &) = delete;

    /// A new holder for the data; null for empty data.
    static std::unique_ptr<MacSandboxPersistentAccess> createFromBookmarkData(const QByteArray &bookmarkData);

    /// Access was started.
    [[nodiscard]] bool isValid() const;
    /// The grant resolved but names a folder that vanished or was replaced: it should be made again.
    [[nodiscard]] bool isStale() const;

private:
    class Private;
    std::unique_ptr<Private> _d;
};

} // namespace Qiv::Utility
