/*
 * Takes in what the File Provider extensions report and announces it as signals on the service's
 * own thread. A status report is queued, matched to an account through the account registry,
 * turned from text into a status, stored and then signalled; a request for file actions is queued
 * and signalled unchanged. The stored statuses are shared between threads, so both the reading and
 * the writing method take the lock. Whether an account has a domain, and whether a domain answers,
 * is a fixed "no" here that a subclass can override.
 */
#include "integration/fileproviderservice.h"

#include "accounts/accountmanager.h"

#include <QLoggingCategory>

namespace Qiv::Mac {

Q_LOGGING_CATEGORY(lcMacFileProviderService, "corvyn.gui.macfileproviderservice", QtInfoMsg)

FileProviderService::FileProviderService(AccountManager *accounts, QObject *parent)
    : QObject(parent)
    , _accounts(accounts)
{
}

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

// `account` is dereferenced unchecked, so it must not be null. Undefined can mean that nothing was
// reported or that the last report had an unknown text.
SyncResult::Status FileProviderService::latestReceivedSyncStatusForAccount(const AccountPtr &account) const
{
    const QReadLocker locker(&_latestStatusLock);
    return _latestStatus.value(account->userIdAtHostWithPort(), SyncResult::Undefined);
}

// The key must be the exact text userIdAtHostWithPort() gives, since the reader looks it up by
// that.
void FileProviderService::setLatestReceivedSyncStatus(const QString &userIdAtHost, SyncResult::Status status)
{
    const QWriteLocker locker(&_latestStatusLock);
    _latestStatus.insert(userIdAtHost, status);
}

SyncResult::Status FileProviderService::syncStatusFromText(const QString &statusText)
{
    static const QHash<QString, SyncResult::Status> statuses {
        {QStringLiteral("SYNC_PREPARING"), SyncResult::SyncPrepare},
        {QStringLiteral("SYNC_STARTED"), SyncResult::SyncRunning},
        {QStringLiteral("SYNC_FINISHED"), SyncResult::Success},
        {QStringLiteral("SYNC_FAILED"), SyncResult::Problem},
        {QStringLiteral("SYNC_PAUSED"), SyncResult::Paused},
    };
    return statuses.value(statusText, SyncResult::Undefined);
}

// Always queued, even when called on the service's thread, so the status is not yet stored when
// this returns. The lambda holds copies of both texts because the caller's references may be gone
// by then.
void FileProviderService::reportSyncStatus(const QString &statusText, const QString &domainIdentifier)
{
    qCDebug(lcMacFileProviderService) << "Received sync status from file provider extension:" << statusText
                                      << "for domain:" << domainIdentifier;
    // The account registry belongs to the GUI thread: the account is resolved there.
    QMetaObject::invokeMethod(
        this, [this, statusText, domainIdentifier] { applySyncStatus(statusText, domainIdentifier); },
        Qt::QueuedConnection);
}

void FileProviderService::applySyncStatus(const QString &statusText, const QString &domainIdentifier)
{
    const AccountStatePtr accountState = _accounts->accountFromFileProviderDomainIdentifier(domainIdentifier);
    if (!accountState) {
        qCWarning(lcMacFileProviderService) << "No account state found for domain identifier:" << domainIdentifier;
        return;
    }
    const AccountPtr account = accountState->account();
    if (!account) {
        qCWarning(lcMacFileProviderService) << "No account found for domain identifier:" << domainIdentifier;
        return;
    }
    const SyncResult::Status status = syncStatusFromText(statusText);
    // An unknown text is only warned about: Undefined is still stored and signalled, and replaces
    // the status known before.
    if (status == SyncResult::Undefined)
        qCWarning(lcMacFileProviderService) << "Unknown sync state received:" << statusText;
    qCDebug(lcMacFileProviderService) << "Received sync state change for account" << account->userIdAtHostWithPort()
                                      << "state" << status;
    // The write lock is released when this call returns. A slot run directly by the signal below
    // can therefore read the status without a deadlock.
    setLatestReceivedSyncStatus(account->userIdAtHostWithPort(), status);
    Q_EMIT syncStateChanged(account, status);
}

void FileProviderService::presentFileActions(const QString &fileId, const QString &localFile,
    const QString &remoteItemPath, const QString &fileProviderDomainIdentifier)
{
    qCDebug(lcMacFileProviderService) << "Should present file actions for item with fileId:" << fileId
                                      << "and path:" << localFile << "remote item path:" << remoteItemPath
                                      << "domain identifier:" << fileProviderDomainIdentifier;
    QMetaObject::invokeMethod(
        this,
        [this, fileId, localFile, remoteItemPath, fileProviderDomainIdentifier] {
            Q_EMIT showFileActionsDialog(fileId, localFile, remoteItemPath, fileProviderDomainIdentifier);
        },
        Qt::QueuedConnection);
}

} // namespace Qiv::Mac

#include "moc_fileproviderservice.cpp"
