#pragma once

#include "account/account.h"
#include "accounts/accountstate.h"
#include "integration/fileproviderplatform.h"

#include <QObject>
#include <optional>

namespace Qiv {
class AccountManager;
}

namespace Qiv::Mac {

/// Keeps one File Provider domain per account whose virtual files the system serves, through
/// FileProviderPlatform::current(). It owns no list of domains: every operation asks the platform
/// and matches the account's domain identifier exactly.
///
/// A domain added for an account follows that account's state: signed out, redirected, asking for
/// credentials or terms of service to accept disconnect it with a reason shown to the user;
/// connected reconnects it and has its extension enumerate again. Deleting an account removes its
/// domain, and the program's exit disconnects every domain until the next start.
///
/// A removed domain's support and log folders are wiped only when its identifier is a domain UUID
/// (FileProviderUtils::isDomainIdentifier): anything else could name a folder outside.
class FileProviderDomainManager : public QObject
{
    Q_OBJECT
public:
    /// Keeps the domains of the accounts of `accounts` (not null), which outlives the manager.
    explicit FileProviderDomainManager(AccountManager *accounts, QObject *parent = nullptr);

    /// Follows the account registry's removals.
    void start();

    [[nodiscard]] QList<FileProviderDomain> getDomains() const;
    /// The domain of the account, none for no account or one without identifier.
    [[nodiscard]] std::optional<FileProviderDomain> domainForAccount(const Account *account) const;

    /// Adds a domain for the account unless its domain exists, stores the identifier of the domain
    /// now serving it (a new one is made when none matches; also when the system refused the add),
    /// and follows the account's state. Returns the identifier.
    QString addDomainForAccount(const AccountState *accountState);
    /// Removes the account's domain; returns where the system kept unsynchronised changes, or empty.
    QString removeDomainByAccount(const AccountState *accountState);
    QString removeDomain(const FileProviderDomain &domain);
    void removeAllDomains();
    void reconnectAll();
    void signalEnumeratorChanged(const Account *account);

    /// The translated reason a domain is disconnected with while its account cannot sync.
    [[nodiscard]] static QString notAuthenticatedReason();

public Q_SLOTS:
    /// Files of the account changed on the server (all of them when `fileIds` is empty): the ids go to
    /// the domain's extension over the owner's XPC channel (FileProvider::xpc()); without a channel,
    /// or when the extension does not take them, it enumerates its working set again.
    void slotHandleFileIdsChanged(const Qiv::Account *account, const QList<qint64> &fileIds);

private Q_SLOTS:
    void disconnectFileProviderDomainForAccount(const Qiv::AccountState *accountState, const QString &reason);
    void reconnectFileProviderDomainForAccount(const Qiv::AccountState *accountState);
    void slotAccountStateChanged(const Qiv::AccountState *accountState);

private:
    void reconnectDomain(const QString &identifier);
    void signalEnumerator(const QString &identifier);
    static void wipeDomainFolders(const QString &identifier);

    AccountManager *const _accounts;
};

} // namespace Qiv::Mac
