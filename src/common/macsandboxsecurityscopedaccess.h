#pragma once

#include <QUrl>
#include <memory>

namespace Qiv::Utility {

/// Holds access to a local file or folder given as a URL for its whole lifetime; the access ends
/// when the holder is destroyed or assigned over.
class MacSandboxSecurityScopedAccess
{
public:
    explicit MacSandboxSecurityScopedAccess(const QUrl &url);
    ~MacSandboxSecurityScopedAccess();
    MacSandboxSecurityScopedAccess(MacSandboxSecurityScopedAccess &&other) noexcept;
    MacSandboxSecurityScopedAccess &operator=(MacSandboxSecurityScopedAccess &&other) noexcept;
    MacSandboxSecurityScopedAccess(const MacSandboxSecurityScopedAccess &) = delete;
    MacSandboxSecurityScopedAccess &operator=(const MacSandboxSecurityScopedAccess &) = delete;

    /// A new holder for url (never null). A file that does not exist yet (a name chosen to save at)
    /// is accessible when its folder is.
    static std::unique_ptr<MacSandboxSecurityScopedAccess> create(const QUrl &url);

    /// Access was started.
    [[nodiscard]] bool isValid() const;

private:
    class Private;
    std::unique_ptr<Private> _d;
};

} // namespace Qiv::Utility
