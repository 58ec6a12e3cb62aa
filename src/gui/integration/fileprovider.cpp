#include "integration/fileprovider.h"

#include "integration/fileproviderdomainmanager.h"
#include "integration/fileproviderservice.h"
#include "integration/fileprovidersocketserver.h"
#include "integration/fileproviderutils.h"
#include "platform/applicationchild.h"

#include <QLoggingCategory>

namespace Qiv::Mac {

Q_LOGGING_CATEGORY(lcMacFileProvider, "merrix.gui.macfileprovider", QtInfoMsg)

FileProvider::FileProvider(QObject *parent)
    : QObject(parent)
    , _domainManager(new FileProviderDomainManager(this))
    , _socketServer(nullptr)
{
    qCDebug(lcMacFileProvider) << "Initializing...";
    _domainManager->start();
    // No extension program exists on this system: no peer is trusted with account details.
    _socketServer = new FileProviderSocketServer(fileProviderSocketPath(), QString(), this);
    qCDebug(lcMacFileProvider) << "Initialised file provider socket server.";
}

FileProvider *FileProvider::instance()
{
    return &applicationChild<FileProvider>();
}

bool FileProvider::available()
{
    return false;
}

void FileProvider::configureXPC()
{
    qCInfo(lcMacFileProvider) << "Skipping file provider XPC configuration on this system.";
}

FileProviderService *FileProvider::service() const
{
    return FileProviderService::instance();
}

} // namespace Qiv::Mac

#include "moc_fileprovider.cpp"
