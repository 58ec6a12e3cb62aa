#include "integration/fileproviderservice.h"

#include "platform/applicationchild.h"

namespace Qiv::Mac {

namespace {
FileProviderService *installedService = nullptr;
} // namespace

bool FileProviderService::vfsEnabledForAccount(const QString &userIdAtHostWithPort) const
{
    Q_UNUSED(userIdAtHostWithPort)
    return false;
}

bool FileProviderService::fileProviderDomainReachable(const QString &domainIdentifier) const
{
    Q_UNUSED(domainIdentifier)
    return false;
}

SyncResult::Status FileProviderService::latestReceivedSyncStatusForAccount(const AccountPtr &account) const
{
    Q_UNUSED(account)
    return SyncResult::Undefined;
}

FileProviderService *FileProviderService::instance()
{
    if (installedService)
        return installedService;
    return &applicationChild<FileProviderService>();
}

void FileProviderService::install(FileProviderService *service)
{
    installedService = service;
}

} // namespace Qiv::Mac

#include "moc_fileproviderservice.cpp"
