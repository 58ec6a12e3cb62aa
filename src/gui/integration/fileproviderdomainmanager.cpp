#include "integration/fileproviderdomainmanager.h"

#include "accounts/accountmanager.h"
#include "config/theme.h"
#include "integration/fileprovider.h"
#include "integration/fileproviderutils.h"
#include "integration/fileproviderxpc.h"

#include <QLoggingCategory>
#include <QUuid>

namespace Qiv::Mac {

Q_LOGGING_CATEGORY(lcMacFileProviderDomainManager, "corvyn.gui.macfileproviderdomainmanager", QtInfoMsg)

FileProviderDomainManager::FileProviderDomainManager(AccountManager *accounts, QObject *parent)
    : QObject(parent)
    , _accounts(accounts)
{
    qCDebug(lcMacFileProviderDomainManager) << "Initializing...";
}

void FileProviderDomainManager::start()
{
    qCDebug(lcMacFileProviderDomainManager) << "Starting...";
    connect(_accounts, &AccountManager::accountSyncConnectionRemoved, this,
        [this](AccountState *accountState) { removeDomainByAccount(accountState); });
    connect(_accounts, &AccountManager::accountRemoved, this, [this](AccountState *accountState) {
        disconnectFileProviderDomainForAccount(accountState,
            tr("%1 application has been closed. Reopen to reconnect.").arg(Theme::instance()->appNameGUI()));
    });
    qCDebug(lcMacFileProviderDomainManager) << "Completed start.";
}

QString FileProviderDomainManager::notAuthenticatedReason()
{
    return tr("This account is not authenticated. Please check your account state in the %1 application.")
        .arg(Theme::instance()->appNameGUI());
}

// Reads the register anew on each call, so callers may remove domains while they walk the returned
// list. A failed read gives the same empty list as a register without domains; the two differ only
// in the log.
QList<FileProviderDomain> FileProviderDomainManager::getDomains() const
{
    qCInfo(lcMacFileProviderDomainManager) << "Getting all existing domains...";
    QString error;
    const QList<FileProviderDomain> domains = FileProviderPlatform::current().domains(&error);
    if (!error.isEmpty()) {
        qCWarning(lcMacFileProviderDomainManager) << "Could not get existing domains because of error:" << error;
        return {};
    }
    for (const auto &domain : domains)
        qCInfo(lcMacFileProviderDomainManager) << "Found domain:" << domain.identifier;
    if (domains.isEmpty())
        qCInfo(lcMacFileProviderDomainManager) << "Found no existing domains.";
    return domains;
}

// The account and its identifier are tested first, so an account without a domain costs no query
// and no warning. The warning at the end means that an identifier is stored but the list just read
// lacks it, which also happens when the read failed.
std::optional<FileProviderDomain> FileProviderDomainManager::domainForAccount(const Account *account) const
{
    if (!account || account->fileProviderDomainIdentifier().isEmpty())
        return std::nullopt;
    const QString identifier = account->fileProviderDomainIdentifier();
    for (const auto &domain : getDomains()) {
        if (domain.identifier == identifier)
            return domain;
    }
    qCWarning(lcMacFileProviderDomainManager)
        << "No file provider domain found for account" << account->userIdAtHostWithPort() << "with expected identifier"
        << identifier;
    return std::nullopt;
}

QString FileProviderDomainManager::addDomainForAccount(const AccountState *accountState)
{
    const AccountPtr account = accountState->account();
    const QString userIdAtHost = account->userIdAtHostWithPort();
    QString identifier = account->fileProviderDomainIdentifier();
    const QList<FileProviderDomain> domains = identifier.isEmpty() ? QList<FileProviderDomain>() : getDomains();
    const bool exists = std::any_of(domains.cbegin(), domains.cend(),
        [&identifier](const FileProviderDomain &domain) { return domain.identifier == identifier; });
    if (exists) {
        qCDebug(lcMacFileProviderDomainManager)
            << "Domain already exists for account" << userIdAtHost << "with identifier" << identifier;
    } else {
        identifier = QUuid::createUuid().toString(QUuid::WithoutBraces);
        FileProviderDomain domain {identifier, account->displayName().replace(u'.', QChar(0x2024)), true};
        qCInfo(lcMacFileProviderDomainManager) << "Adding domain" << identifier;
        if (const QString error = FileProviderPlatform::current().addDomain(domain); !error.isEmpty())
            qCWarning(lcMacFileProviderDomainManager) << "Error adding domain:" << error;
        else
            qCDebug(lcMacFileProviderDomainManager) << "Added domain with identifier" << identifier;
        _accounts->setFileProviderDomainIdentifier(userIdAtHost, identifier);
    }
    connect(accountState, &AccountState::stateChanged, this,
        [this, accountState] { slotAccountStateChanged(accountState); });
    return identifier;
}

// An empty result can mean that the account has no domain, that the removal failed or that the
// system kept no data. The account's identifier is left as it was; a caller that clears it must do
// so afterwards.
QString FileProviderDomainManager::removeDomainByAccount(const AccountState *accountState)
{
    const std::optional<FileProviderDomain> domain = domainForAccount(accountState->account().data());
    return domain ? removeDomain(*domain) : QString();
}

QString FileProviderDomainManager::removeDomain(const FileProviderDomain &domain)
{
    qCInfo(lcMacFileProviderDomainManager) << "Removing domain" << domain.identifier;
    QString preservedDataPath;
    // On failure the domain may still be registered, so the method returns before its folders are
    // wiped.
    if (const QString error = FileProviderPlatform::current().removeDomain(domain.identifier, &preservedDataPath);
        !error.isEmpty()) {
        qCWarning(lcMacFileProviderDomainManager) << "Error removing domain" << error;
        return {};
    }
    if (preservedDataPath.isEmpty())
        qCInfo(lcMacFileProviderDomainManager) << "Domain removed with no preserved data";
    else
        qCInfo(lcMacFileProviderDomainManager) << "Domain removed with preserved data at:" << preservedDataPath;
    wipeDomainFolders(domain.identifier);
    qCInfo(lcMacFileProviderDomainManager) << "Removed domain" << domain.identifier;
    return preservedDataPath;
}

void FileProviderDomainManager::wipeDomainFolders(const QString &identifier)
{
    if (!FileProviderUtils::isDomainIdentifier(identifier)) {
        qCWarning(lcMacFileProviderDomainManager)
            << "Not wiping the folders of domain" << identifier << "as its identifier is no domain UUID";
        return;
    }
    // Built after the check above, so no path is formed from an identifier that failed it.
    const std::pair<QDir, const char *> folders[] {
        {FileProviderUtils::fileProviderDomainLogDirectory(identifier), "log"},
        {FileProviderUtils::fileProviderDomainSupportDirectory(identifier), "support"},
    };
    // Copies each pair, because the array is const and QDir::removeRecursively() is not a const
    // method.
    for (auto [folder, kind] : folders) {
        if (folder.exists()) {
            qCInfo(lcMacFileProviderDomainManager) << "Removing" << kind << "directory at" << folder.path();
            folder.removeRecursively();
        } else {
            qCInfo(lcMacFileProviderDomainManager)
                << "Due to lack of existence, not removing" << kind << "directory at" << folder.path();
        }
    }
}

// A failed removal does not stop the loop; that domain also keeps its folders.
void FileProviderDomainManager::removeAllDomains()
{
    qCInfo(lcMacFileProviderDomainManager) << "Removing and wiping all domains...";
    for (const auto &domain : getDomains())
        removeDomain(domain);
    qCInfo(lcMacFileProviderDomainManager) << "Completed wipe of all domains.";
}

void FileProviderDomainManager::reconnectAll()
{
    qCInfo(lcMacFileProviderDomainManager) << "Attempt to reconnect all domains...";
    for (const auto &domain : getDomains())
        reconnectDomain(domain.identifier);
    qCInfo(lcMacFileProviderDomainManager) << "Finished reconnecting all domains.";
}

void FileProviderDomainManager::reconnectDomain(const QString &identifier)
{
    qCInfo(lcMacFileProviderDomainManager) << "Attempt to reconnect domain" << identifier;
    if (const QString error = FileProviderPlatform::current().reconnectDomain(identifier); !error.isEmpty())
        qCWarning(lcMacFileProviderDomainManager)
            << "Error reconnecting domain" << identifier << "because of error:" << error;
    else
        qCInfo(lcMacFileProviderDomainManager) << "Successfully reconnected domain" << identifier;
    // Comes after the reconnect, so that a domain that was cut off is connected again when its
    // extension is told to enumerate. It is sent even when the reconnect reported an error.
    signalEnumerator(identifier);
}

void FileProviderDomainManager::signalEnumerator(const QString &identifier)
{
    qCInfo(lcMacFileProviderDomainManager) << "Signaling enumerator for domain" << identifier;
    if (const QString error = FileProviderPlatform::current().signalEnumerator(identifier); !error.isEmpty())
        qCWarning(lcMacFileProviderDomainManager) << "Error signalling" << error;
    else
        qCInfo(lcMacFileProviderDomainManager) << "Signaled enumerator for domain" << identifier;
}

void FileProviderDomainManager::signalEnumeratorChanged(const Account *account)
{
    if (const auto domain = domainForAccount(account))
        signalEnumerator(domain->identifier);
}

// Serves both the program's exit and a lost sign-in; only the reason differs. Unlike
// removeDomain(), it leaves the domain registered and its folders in place.
void FileProviderDomainManager::disconnectFileProviderDomainForAccount(
    const AccountState *accountState, const QString &reason)
{
    const auto domain = domainForAccount(accountState->account().data());
    if (!domain)
        return;
    qCInfo(lcMacFileProviderDomainManager) << "Disconnecting domain" << domain->identifier;
    if (const QString error = FileProviderPlatform::current().disconnectDomain(domain->identifier, reason);
        !error.isEmpty())
        qCWarning(lcMacFileProviderDomainManager) << "Error disconnecting domain" << domain->displayName << error;
    else
        qCInfo(lcMacFileProviderDomainManager) << "Successfully disconnected domain" << domain->displayName;
}

void FileProviderDomainManager::reconnectFileProviderDomainForAccount(const AccountState *accountState)
{
    if (const auto domain = domainForAccount(accountState->account().data()))
        reconnectDomain(domain->identifier);
}

void FileProviderDomainManager::slotAccountStateChanged(const AccountState *accountState)
{
    qCDebug(lcMacFileProviderDomainManager)
        << "Account state changed for account:" << accountState->account()->displayName()
        << "changing connection status of file provider domain.";
    // States in neither group leave the domain as it is. A new state that should cut the domain
    // off has to be listed here.
    switch (accountState->state()) {
    case AccountState::SignedOut:
    case AccountState::RedirectDetected:
    case AccountState::AskingCredentials:
    case AccountState::NeedToSignTermsOfService:
        disconnectFileProviderDomainForAccount(accountState, notAuthenticatedReason());
        break;
    case AccountState::Connected:
        reconnectFileProviderDomainForAccount(accountState);
        break;
    default:
        break;
    }
}

void FileProviderDomainManager::slotHandleFileIdsChanged(const Account *account, const QList<qint64> &fileIds)
{
    if (!account)
        return;
    qCInfo(lcMacFileProviderDomainManager) << "Received file ID changes for account" << account->displayName();
    const auto domain = domainForAccount(account);
    if (!domain) {
        qCWarning(lcMacFileProviderDomainManager) << "No domain found for account" << account->displayName();
        return;
    }
    // The owner's XPC channel hands the ids to the domain's extension; without one, or when the
    // extension does not take them, the whole working set is enumerated again.
    const auto owner = qobject_cast<FileProvider *>(parent());
    // The channel is found through the parent, so a manager without a FileProvider as parent goes
    // to the fallback below.
    FileProviderXPC *xpc = owner ? owner->xpc() : nullptr;
    if (xpc && xpc->processFileIdsChanged(domain->identifier, fileIds))
        return;
    qCWarning(lcMacFileProviderDomainManager)
        << "Could not forward file ID changes to domain" << domain->identifier << "refreshing without filtering.";
    // The ids are dropped here: a change of three files costs the same full enumeration as a
    // change of all.
    signalEnumerator(domain->identifier);
}

} // namespace Qiv::Mac

#include "moc_fileproviderdomainmanager.cpp"
