#pragma once

#include <QObject>

namespace Qiv::Mac {

class FileProviderDomainManager;
class FileProviderService;
class FileProviderSocketServer;

/// The owner of the File Provider parts: the domain manager (started at once, so that it follows
/// account removals), the socket server on fileProviderSocketPath() and the service that receives
/// the extensions' reports.
///
/// This system has no File Provider: available() is false, the socket server does not listen (its
/// path is empty), and there is no XPC channel to configure.
class FileProvider : public QObject
{
    Q_OBJECT
public:
    /// Made on first use, as a child of the application.
    static FileProvider *instance();
    /// Whether the system offers the File Provider integration: never on this system.
    static bool available();

    /// Rebuilds the XPC channel to the extensions where the system has one; here it only logs.
    void configureXPC();

    [[nodiscard]] FileProviderDomainManager *domainManager() const { return _domainManager; }
    [[nodiscard]] FileProviderSocketServer *socketServer() const { return _socketServer; }
    [[nodiscard]] FileProviderService *service() const;

    explicit FileProvider(QObject *parent);

private:
    FileProviderDomainManager *_domainManager;
    FileProviderSocketServer *_socketServer;
};

} // namespace Qiv::Mac
