#include "integration/fileprovider.h"

#include "accounts/accountmanager.h"
#include "integration/fileproviderdomainmanager.h"
#include "integration/fileproviderplatform.h"
#include "integration/fileproviderservice.h"
#include "integration/fileprovidersocketserver.h"
#include "integration/fileproviderutils.h"
#include "integration/fileproviderxpc.h"
#include "platform/applicationchild.h"

#include <QLoggingCategory>

namespace Qiv::Mac {

Q_LOGGING_CATEGORY(lcMacFileProvider, "merrix.gui.macfileprovider", QtInfoMsg)

namespace {
// Shared by the whole process and not owned: whoever installs a service must uninstall it before
// deleting it.
FileProviderService *installedService = nullptr;
} // namespace

FileProvider::FileProvider(AccountManager *accounts, QObject *parent)
    : QObject(parent)
{
    qCDebug(lcMacFileProvider) << "Initializing...";
    _domainManager = new FileProviderDomainManager(accounts, this);
    _domainManager->start();
    // No extension program exists on this system: no peer is trusted with account details.
    _socketServer = new FileProviderSocketServer(
        fileProviderSocketPath(), QString(), this, [accounts](const QString &domainIdentifier) {
            return accounts->accountFromFileProviderDomainIdentifier(domainIdentifier);
        });
    qCDebug(lcMacFileProvider) << "Initialised file provider socket server.";
    _service = new FileProviderService(accounts, this);
    qCDebug(lcMacFileProvider) << "Initialised file provider service.";
}

FileProvider *FileProvider::instance()
{
    // Callers all over the program reach the File Provider here, before and without the GUI.
    return &applicationChild<FileProvider>(AccountManager::instance());
}

bool FileProvider::available()
{
    return FileProviderPlatform::current().supported();
}

void FileProvider::configureXPC()
{
    FileProviderXpcTransport *transport = FileProviderPlatform::current().xpcTransport();
    // Both are needed: a supported system may still have no transport, and the channel cannot be
    // built without one.
    if (!available() || !transport) {
        qCInfo(lcMacFileProvider) << "Skipping file provider XPC configuration on unsupported macOS version.";
        return;
    }
    // The first call finds the pointer empty, and deleting null does nothing. On later calls the
    // old channel is gone before the new one takes over the transport.
    delete _xpc;
    _xpc = new FileProviderXPC(transport, this);
    qCInfo(lcMacFileProvider) << "Initialised file provider XPC.";
    // Connecting comes first because the logins travel over these connections.
    _xpc->connectToFileProviderDomains();
    _xpc->authenticateFileProviderDomains();
}

FileProviderXPC *FileProvider::xpc() const
{
    return _xpc;
}

FileProviderService *FileProvider::service() const
{
    return installedService ? installedService : _service;
}

void FileProvider::installService(FileProviderService *service)
{
    installedService = service;
}

} // namespace Qiv::Mac

#include "moc_fileprovider.cpp"
