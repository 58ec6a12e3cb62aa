#pragma once

#include <QObject>
#include <QPointer>

namespace Qiv {
class AccountManager;
}

namespace Qiv::Mac {

class FileProviderDomainManager;
class FileProviderService;
class FileProviderSocketServer;
class FileProviderXPC;

/// The owner of the File Provider parts: the domain manager (started at once, so that it follows
/// account removals), the socket server on fileProviderSocketPath(), the XPC channel to the
/// extensions and the service that receives the extensions' reports. Every part is reached through
/// this object. They find accounts in the account registry the File Provider is made with.
///
/// The XPC channel exists only once configureXPC() built it on a system that offers the File
/// Provider (FileProviderPlatform::supported()); users of xpc() test it first. This system offers
/// none: available() is false, the socket server does not listen (its path is empty), and xpc()
/// stays empty.
class FileProvider : public QObject
{
    Q_OBJECT
public:
    /// Made on first use, as a child of the application, with the program's account registry.
    static FileProvider *instance();
    /// Whether the system offers the File Provider integration: never on this system.
    static bool available();

    /// Builds the XPC channel anew over the system's channel to the extensions, connects it to the
    /// extensions of all domains and sends each its account's login; the previous channel goes.
    /// Where the system has no File Provider, or no channel to it, nothing is configured (the skip is
    /// logged) and an existing channel stays.
    void configureXPC();

    [[nodiscard]] FileProviderDomainManager *domainManager() const { return _domainManager; }
    [[nodiscard]] FileProviderSocketServer *socketServer() const { return _socketServer; }
    /// The current XPC channel; empty until configureXPC() built one.
    [[nodiscard]] FileProviderXPC *xpc() const;
    /// The installed service (installService), else the integration's own.
    [[nodiscard]] FileProviderService *service() const;
    /// Installs `service` (not owned, for tests) in place of the integration's own for every later
    /// call of service(); nullptr returns to the own one.
    static void installService(FileProviderService *service);

    /// `accounts` (not null) outlives the File Provider.
    FileProvider(AccountManager *accounts, QObject *parent);

private:
    FileProviderDomainManager *_domainManager = nullptr;
    FileProviderSocketServer *_socketServer = nullptr;
    FileProviderService *_service = nullptr;
    QPointer<FileProviderXPC> _xpc;
};

} // namespace Qiv::Mac
