/*
 * Keeps each account's domain identifier and the system's registered domains in step, at
 * construction and on each later switch. Construction migrates, removes orphans, and then either
 * restores and reconnects domains or switches all accounts off. A later request raises the
 * in-progress flag at once and does its work in a queued call, which ends by lowering the flag and
 * signalling the change. Both the queued call and the switch-off at construction go through
 * changeVfsEnablement(), which adds or removes the domain, stores the identifier in the account
 * registry and sets up XPC again.
 */
#include "integration/fileprovidersettingscontroller.h"

#include "accounts/accountmanager.h"
#include "config/configfile.h"
#include "integration/fileprovider.h"
#include "integration/fileproviderdomainmanager.h"
#include "integration/fileproviderxpc.h"
#include "platform/filemanager.h"

#include <QLoggingCategory>
#include <QMessageBox>
#include <QQuickItem>
#include <QQuickWidget>
#include <QSet>

namespace Qiv::Mac {

Q_LOGGING_CATEGORY(lcFileProviderSettingsController, "merrix.gui.mac.fileprovider.settingscontroller", QtDebugMsg)

FileProviderSettingsController *FileProviderSettingsController::instance()
{
    // QML reaches the controller as a singleton, and the wizard and the settings reach it here.
    static auto *controller = new FileProviderSettingsController(AccountManager::instance());
    return controller;
}

FileProviderSettingsController::FileProviderSettingsController(AccountManager *accounts, QObject *parent)
    : QObject(parent)
    , _accounts(accounts)
{
    // The order matters. The migration drops every domain, so it has to come before the step that
    // restores them. Restoring comes before reconnectAll(), so that re-created domains are
    // registered by the time it runs, and XPC is configured last, once the set of domains is
    // settled.
    migrateToAppSandbox();
    removeOrphanedDomains();
    if (FileProvider::available()) {
        restoreMissingDomains();
        FileProvider::instance()->domainManager()->reconnectAll();
        FileProvider::instance()->configureXPC();
    } else {
        disableFileProviderForAllEnabledAccountsOnUnsupportedOS();
    }
}

QQuickWidget *FileProviderSettingsController::settingsViewWidget(
    QQmlEngine *engine, const QString &userIdAtHost, QWidget *parent, QQuickWidget::ResizeMode resizeMode)
{
    auto widget = new QQuickWidget(engine, parent);
    widget->setResizeMode(resizeMode);
    // A qrc source loads at once, so rootObject() can be read on the next line. The account is set
    // only after loading, which means the view's bindings first run without it.
    widget->setSource(QUrl(QString::fromLatin1(settingsViewSource)));
    // A view that fails to load leaves no root object. The caller still gets a widget, only an
    // empty one, and the reason goes to the log.
    if (QQuickItem *root = widget->rootObject())
        root->setProperty("accountUserIdAtHost", userIdAtHost);
    else
        qCWarning(lcFileProviderSettingsController) << "The settings view could not be made:" << widget->errors();
    return widget;
}

// An unknown account counts as not enabled, and the lookup logs a warning for it.
bool FileProviderSettingsController::vfsEnabledForAccount(const QString &userIdAtHost) const
{
    return !fileProviderDomainIdentifierForAccount(userIdAtHost).isEmpty();
}

// An empty result has three causes: no such account, a state without an account, or an account
// without a domain. Only the first two are logged, so a caller that must tell them apart has to
// look up the account itself, as changeVfsEnablement() does.
QString FileProviderSettingsController::fileProviderDomainIdentifierForAccount(const QString &userIdAtHost) const
{
    const AccountStatePtr accountState = _accounts->accountFromUserId(userIdAtHost);
    if (!accountState) {
        qCWarning(lcFileProviderSettingsController) << "Account not found for user" << userIdAtHost;
        return {};
    }
    if (!accountState->account()) {
        qCWarning(lcFileProviderSettingsController) << "Account missing in state for user" << userIdAtHost;
        return {};
    }
    return accountState->account()->fileProviderDomainIdentifier();
}

// Gives a list of its own, so a caller may change the accounts' identifiers while walking through
// it.
QStringList FileProviderSettingsController::vfsEnabledAccounts() const
{
    QStringList enabled;
    for (const AccountStatePtr &accountState : _accounts->accounts()) {
        if (accountState->account() && !accountState->account()->fileProviderDomainIdentifier().isEmpty())
            enabled.append(accountState->account()->userIdAtHostWithPort());
    }
    return enabled;
}

// Each value is stored before its signal, and a signal is sent only for a real change. The flag
// goes first: a slot on operationInProgressChanged() still reads the old message. Going from idle
// to "Setting up…" sends both signals; repeating the same call sends none.
void FileProviderSettingsController::setOperationInProgress(bool inProgress, const QString &message)
{
    if (_isOperationInProgress != inProgress) {
        _isOperationInProgress = inProgress;
        Q_EMIT operationInProgressChanged();
    }
    if (_operationMessage != message) {
        _operationMessage = message;
        Q_EMIT operationMessageChanged();
    }
}

void FileProviderSettingsController::setVfsEnabledForAccount(const QString &userIdAtHost, bool setEnabled)
{
    setVfsEnabledForAccount(userIdAtHost, setEnabled, true);
}

void FileProviderSettingsController::setVfsEnabledForAccount(
    const QString &userIdAtHost, bool setEnabled, bool showInformationDialog)
{
    if (_isOperationInProgress) {
        qCWarning(lcFileProviderSettingsController) << "Operation already in progress, ignoring request";
        return;
    }
    // Raised before the work is queued, so a second request arriving before the queued call runs
    // is already refused, and views get a turn of the event loop to show the message.
    setOperationInProgress(true, setEnabled ? tr("Setting up…") : tr("Cleaning up…"));
    QMetaObject::invokeMethod(
        this,
        [this, userIdAtHost, setEnabled, showInformationDialog] {
            const VfsAccountsAction action = changeVfsEnablement(userIdAtHost, setEnabled);
            // Lowered before the signal below, so a slot on vfsEnabledForAccountChanged() may ask
            // for another change without being refused. It is also lowered when nothing was
            // changed; otherwise every later request would be refused.
            setOperationInProgress(false, QString());
            if (action != VfsAccountsAction::EnablementChanged)
                return;
            Q_EMIT vfsEnabledForAccountChanged(userIdAtHost);
            if (setEnabled && showInformationDialog) {
                auto box = new QMessageBox(QMessageBox::Information, tr("Virtual files enabled"),
                    tr("Virtual files have been enabled for this account.\n\nYour files are now accessible in "
                       "Finder under the \"Locations\" section."),
                    QMessageBox::Ok);
                // open() returns at once and the box has no parent, so it has to delete itself
                // when closed.
                box->setAttribute(Qt::WA_DeleteOnClose);
                box->open();
            }
        },
        Qt::QueuedConnection);
}

// Does the change synchronously and leaves the in-progress flag and vfsEnabledForAccountChanged()
// to the caller. NoAction means that neither the domains nor the account were touched.
FileProviderSettingsController::VfsAccountsAction FileProviderSettingsController::changeVfsEnablement(
    const QString &userIdAtHost, bool setEnabled)
{
    qCInfo(lcFileProviderSettingsController)
        << "Setting file provider enablement of account" << userIdAtHost << "to" << setEnabled;
    // Read up front because the identifier is needed for the question about unsynchronized data
    // and is emptied at the end of a switch-off.
    const QString identifier = fileProviderDomainIdentifierForAccount(userIdAtHost);
    // Enabling twice would register a second domain for the account, so the second request stops
    // here.
    if (setEnabled && !identifier.isEmpty()) {
        qCWarning(lcFileProviderSettingsController)
            << "Cancelling because account already has a domain identifier!" << userIdAtHost;
        return VfsAccountsAction::NoAction;
    }
    const AccountStatePtr accountState = _accounts->accountFromUserId(userIdAtHost);
    if (!accountState) {
        qCWarning(lcFileProviderSettingsController)
            << "Unable to set file provider enablement, account not found!" << userIdAtHost;
        return VfsAccountsAction::NoAction;
    }
    FileProviderDomainManager *domainManager = FileProvider::instance()->domainManager();
    if (setEnabled) {
        _accounts->setFileProviderDomainIdentifier(
            userIdAtHost, domainManager->addDomainForAccount(accountState.data()));
    } else {
        // Without an XPC channel nobody can say whether the domain holds changes that were not
        // uploaded yet; the system keeps them on removal all the same.
        const FileProviderXPC *xpc = FileProvider::instance()->xpc();
        // This has to be asked before the removal, while the domain still exists.
        if (xpc && xpc->fileProviderDomainHasDirtyUserData(identifier)) {
            qCWarning(lcFileProviderSettingsController)
                << "File provider domain" << identifier << "has dirty user data.";
            // The removal itself happens in this condition, and its result is the path of the kept
            // data. The branches only decide between telling the user and logging that no path
            // came back.
            if (const QString preserved = domainManager->removeDomainByAccount(accountState.data());
                !preserved.isEmpty())
                showPreservedDataNotice(preserved);
            else
                qCWarning(lcFileProviderSettingsController)
                    << "Could not get preserved data URL for domain" << identifier;
        } else {
            domainManager->removeDomainByAccount(accountState.data());
        }
        // Emptied only after the removal, so the account still carries its identifier while
        // removeDomainByAccount() runs.
        _accounts->setFileProviderDomainIdentifier(userIdAtHost, QString());
    }
    // Runs after both enabling and disabling, as either one changes the set of domains the channel
    // has to cover.
    FileProvider::instance()->configureXPC();
    return VfsAccountsAction::EnablementChanged;
}

void FileProviderSettingsController::showPreservedDataNotice(const QString &preservedDataPath)
{
    auto box = new QMessageBox(QMessageBox::Warning, tr("Unsynchronized Content"),
        tr("Some of your locally changed items were not uploaded yet but will be preserved."), QMessageBox::Ok);
    box->setAttribute(Qt::WA_DeleteOnClose);
    // finished() comes however the box is closed, so the directory is shown in any case. With the
    // controller as context, the connection ends with it.
    connect(box, &QMessageBox::finished, this, [preservedDataPath] {
        qCDebug(lcFileProviderSettingsController) << "Opening directory in file viewer:" << preservedDataPath;
        FileManager::current().showInFileManager(preservedDataPath);
    });
    box->open();
}

void FileProviderSettingsController::migrateToAppSandbox()
{
    ConfigFile config;
    if (config.fileProviderDomainsAppSandboxMigrationCompleted()) {
        qCInfo(lcFileProviderSettingsController) << "Migration app sandbox was already completed earlier.";
        return;
    }
    qCInfo(lcFileProviderSettingsController) << "Starting migration to app sandbox...";
    qCInfo(lcFileProviderSettingsController)
        << "Removing file provider domain to account mappings from configuration file...";
    config.removeFileProviderDomainMapping();
    qCInfo(lcFileProviderSettingsController) << "Removing all existing file provider domains...";
    FileProvider::instance()->domainManager()->removeAllDomains();
    // The list of enabled accounts lived in the user defaults of the other platform; this system has
    // none, so no account is migrated as enabled.
    qCInfo(lcFileProviderSettingsController) << "Migrating user defaults...";
    // This loop only writes to the log; no account is changed here.
    for (const AccountStatePtr &accountState : _accounts->accounts()) {
        if (accountState->account())
            qCInfo(lcFileProviderSettingsController)
                << "Skipping file provider disabled account" << accountState->account()->userIdAtHostWithPort();
    }
    // Set as the last step, so a migration cut off halfway starts again from the beginning at the
    // next construction.
    config.setFileProviderDomainsAppSandboxMigrationCompleted(true);
    qCInfo(lcFileProviderSettingsController) << "App sandbox migration completed.";
}

// Compares in one direction only: what the system has and no account claims is removed. With
// domains "one", "two" and "three" registered and accounts holding "one" and "two", only "three"
// goes. An account whose domain is missing is left to restoreMissingDomains().
void FileProviderSettingsController::removeOrphanedDomains()
{
    qCInfo(lcFileProviderSettingsController) << "Removing orphaned domains...";
    QSet<QString> owned;
    for (const AccountStatePtr &accountState : _accounts->accounts()) {
        if (accountState->account() && !accountState->account()->fileProviderDomainIdentifier().isEmpty())
            owned.insert(accountState->account()->fileProviderDomainIdentifier());
    }
    FileProviderDomainManager *domainManager = FileProvider::instance()->domainManager();
    for (const FileProviderDomain &domain : domainManager->getDomains()) {
        if (owned.contains(domain.identifier)) {
            qCInfo(lcFileProviderSettingsController)
                << "Identified domain belonging to an account" << domain.identifier;
        } else {
            qCInfo(lcFileProviderSettingsController) << "Identified orphaned domain" << domain.identifier;
            domainManager->removeDomain(domain);
        }
    }
    qCInfo(lcFileProviderSettingsController) << "Finished removing orphaned domains.";
}

// The counterpart of removeOrphanedDomains(): it looks for identifiers that accounts hold but the
// system does not list. Accounts without an identifier are skipped, as they do not use the File
// Provider.
void FileProviderSettingsController::restoreMissingDomains()
{
    qCInfo(lcFileProviderSettingsController) << "Restoring missing domains...";
    FileProviderDomainManager *domainManager = FileProvider::instance()->domainManager();
    QSet<QString> registered;
    for (const FileProviderDomain &domain : domainManager->getDomains())
        registered.insert(domain.identifier);
    for (const AccountStatePtr &accountState : _accounts->accounts()) {
        const AccountPtr account = accountState->account();
        if (!account || account->fileProviderDomainIdentifier().isEmpty())
            continue;
        const QString identifier = account->fileProviderDomainIdentifier();
        if (registered.contains(identifier)) {
            qCInfo(lcFileProviderSettingsController)
                << "Domain" << identifier << "for account" << account->userIdAtHostWithPort() << "is still there.";
            continue;
        }
        qCInfo(lcFileProviderSettingsController) << "Restoring missing domain with identifier" << identifier
                                                 << "for account" << account->userIdAtHostWithPort();
        // The new domain may have another identifier than the lost one, so the account takes over
        // what was returned. On an empty result the old identifier stays, and the next
        // reconciliation can try again.
        if (const QString added = domainManager->addDomainForAccount(accountState.data()); !added.isEmpty())
            _accounts->setFileProviderDomainIdentifier(account->userIdAtHostWithPort(), added);
    }
    qCInfo(lcFileProviderSettingsController) << "Finished restoring missing domains.";
}

void FileProviderSettingsController::disableFileProviderForAllEnabledAccountsOnUnsupportedOS()
{
    qCInfo(lcFileProviderSettingsController) << "macOS 13 Ventura: disabling file provider for all enabled accounts.";
    // Calls changeVfsEnablement() directly instead of the queued slot. All accounts are therefore
    // switched off before the constructor returns, one after the other, where the slot would
    // refuse every request after the first.
    for (const QString &userIdAtHost : vfsEnabledAccounts()) {
        qCInfo(lcFileProviderSettingsController) << "Disabling file provider for account" << userIdAtHost;
        changeVfsEnablement(userIdAtHost, false);
    }
}

} // namespace Qiv::Mac

#include "moc_fileprovidersettingscontroller.cpp"
