#pragma once

#include "account/account.h"
#include "discovery/syncresult.h"

#include <QObject>

namespace Qiv::Mac {

/// The File Provider domains of accounts with system-managed virtual files, as far as the tray
/// status needs them. This desktop has no File Provider: the service of the program reports no
/// domain at all; tests install one whose domains they choose.
class FileProviderService : public QObject
{
    Q_OBJECT
public:
    using QObject::QObject;

    /// Whether the account ("user@host:port") syncs through a File Provider domain.
    [[nodiscard]] virtual bool vfsEnabledForAccount(const QString &userIdAtHostWithPort) const;
    /// Whether the extension of the domain answers.
    [[nodiscard]] virtual bool fileProviderDomainReachable(const QString &domainIdentifier) const;
    /// The sync status the domain of the account reported last; Undefined before any report.
    [[nodiscard]] virtual SyncResult::Status latestReceivedSyncStatusForAccount(const AccountPtr &account) const;

    /// The service in use: the installed one, else the program's, which reports no domain.
    [[nodiscard]] static FileProviderService *instance();
    /// Installs `service` (not owned) for every later call; nullptr returns to the program's.
    static void install(FileProviderService *service);

Q_SIGNALS:
    void syncStateChanged(const Qiv::AccountPtr &account, Qiv::SyncResult::Status status);
};

} // namespace Qiv::Mac
