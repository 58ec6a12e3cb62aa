#pragma once

#include "account/account.h"
#include "discovery/syncresult.h"

#include <QHash>
#include <QObject>
#include <QReadWriteLock>

namespace Qiv {
class AccountManager;
}

namespace Qiv::Mac {

/// The File Provider domains of accounts with system-managed virtual files, as far as the tray
/// status needs them, and the receiver of what the File Provider extensions report: each domain's
/// sync status and its requests to show the file actions of an item. This desktop has no File
/// Provider: the service of the program reports no domain at all and receives no report; tests
/// install one whose domains they choose (FileProvider::installService), or report to it. The
/// program's is the File Provider's, reached through FileProvider::service().
///
/// Reports may come from any thread. They are handed to the thread of the service (the GUI thread),
/// which resolves the account, records the status (read under a lock from anywhere) and then signals
/// it, so that a listener reading latestReceivedSyncStatusForAccount() sees the new status.
class FileProviderService : public QObject
{
    Q_OBJECT
public:
    /// Finds the accounts of reports in `accounts` (not null), which outlives the service.
    explicit FileProviderService(AccountManager *accounts, QObject *parent = nullptr);

    /// Whether the account ("user@host:port") syncs through a File Provider domain.
    [[nodiscard]] virtual bool vfsEnabledForAccount(const QString &userIdAtHostWithPort) const;
    /// Whether the extension of the domain answers.
    [[nodiscard]] virtual bool fileProviderDomainReachable(const QString &domainIdentifier) const;
    /// The sync status the domain of the account reported last; Undefined before any report.
    [[nodiscard]] virtual SyncResult::Status latestReceivedSyncStatusForAccount(const AccountPtr &account) const;

    /// Records `status` as the latest of the account "user@host[:port]".
    void setLatestReceivedSyncStatus(const QString &userIdAtHost, SyncResult::Status status);

    /// The extension of the domain reports its sync status: "SYNC_PREPARING", "SYNC_STARTED",
    /// "SYNC_FINISHED", "SYNC_FAILED" or "SYNC_PAUSED" (exactly); any other text counts as Undefined,
    /// with a warning. A domain of no account changes nothing. Any thread.
    void reportSyncStatus(const QString &statusText, const QString &domainIdentifier);
    /// The extension asks to show the file actions of an item. Any thread.
    void presentFileActions(const QString &fileId, const QString &localFile, const QString &remoteItemPath,
        const QString &fileProviderDomainIdentifier);

    /// The status of a report's text; Undefined for a text that is none of the five.
    [[nodiscard]] static SyncResult::Status syncStatusFromText(const QString &statusText);

Q_SIGNALS:
    void syncStateChanged(const Qiv::AccountPtr &account, Qiv::SyncResult::Status status);
    void showFileActionsDialog(const QString &fileId, const QString &localFile, const QString &remoteItemPath,
        const QString &fileProviderDomainIdentifier);

private:
    void applySyncStatus(const QString &statusText, const QString &domainIdentifier);

    AccountManager *const _accounts;
    mutable QReadWriteLock _latestStatusLock;
    /// By the account's "user@host[:port]"; entries are never removed.
    QHash<QString, SyncResult::Status> _latestStatus;
};

} // namespace Qiv::Mac
