#pragma once

#include "account/account.h"
#include "wizard/wizardproxysettings.h"

#include <QObject>
#include <QPointer>
#include <functional>
#include <memory>
#include <optional>

class QMessageBox;

class QNetworkProxy;
class QNetworkReply;

namespace Qiv {

class AccountManager;
class AccountState;
class BrivelWizard;
class FolderMan;

/// The account set-up: owns the wizard dialog, whose pages only collect input, and takes every
/// step with the server: the status probe (with one redirect check as fallback), the login kind,
/// the user id, the authenticated test (recognising servers that first want their terms accepted),
/// the local and remote folders, and at the end the registration of the account and its first
/// sync folder. Errors go to the wizard's current page; progress goes to the setup log.
///
/// One set-up runs at a time. Syncing is paused from runWizard() until the receiver of
/// BrivelWizardDone enables it again; however the set-up ends (finished, skipped, cancelled, window
/// closed or this object destroyed) BrivelWizardDone is emitted exactly once.
///
/// The browser login may name another server address than the one typed; such an address is probed
/// again before the set-up goes on, and the folder options page shows it before anything is
/// registered.
class BrivelSetupWizard : public QObject
{
    Q_OBJECT
public:
    ~BrivelSetupWizard() override;

    /// Starts a set-up, or raises the running one. The set-up registers its account with the account
    /// registry and adds its folder through the folder manager it is handed, which it pauses meanwhile.
    /// The result of BrivelWizardDone goes to `onDone`, called in the receiver's context while the
    /// receiver lives; without a receiver nobody hears it.
    static void runWizard(FolderMan *folderMan, AccountManager *accountManager, QObject *receiver,
        std::function<void(int)> onDone, QWidget *parent = nullptr);
    /// Raises the running set-up's window; false when none runs.
    static bool bringWizardToFrontIfVisible();
    /// The running set-up, or null.
    static BrivelSetupWizard *current();

    [[nodiscard]] BrivelWizard *wizard() const { return _vuWizard; }
    [[nodiscard]] QString remoteFolder() const { return _remoteFolder; }

    /// The question while the local folder cannot be moved aside for a fresh start, with Retry
    /// (the default) and Abort; not yet shown.
    static std::unique_ptr<QMessageBox> startFromScratchQuestion();

Q_SIGNALS:
    /// The set-up ended: QDialog::Accepted (an account was registered) or Rejected.
    void BrivelWizardDone(int result);

private Q_SLOTS:
    void slotCheckServer(const QUrl &url, const Qiv::WizardProxySettingsDialog::WizardProxySettings &proxySettings);
    void slotSystemProxyLookupDone(const QNetworkProxy &proxy);
    void slotFindServer();
    void slotFindServerBehindRedirect();
    void slotFoundServer(const QUrl &url, const QJsonObject &info);
    void slotNoServerFound(QNetworkReply *reply);
    void slotNoServerFoundTimeout(const QUrl &url);
    void slotDetermineAuthType();
    void slotConnectToVuUrl(const QString &url);
    void slotAuthError();
    void slotCreateLocalAndRemoteFolders(const QString &localFolder, const QString &remoteFolder);
    void slotRemoteFolderExists(QNetworkReply *reply);
    void slotCreateRemoteFolderFinished(QNetworkReply *reply);
    void slotAssistantFinished(int result);
    void slotSkipFolderConfiguration();

private:
    /// The theme's server-address settings that a forced address replaces for one set-up.
    struct ThemeOverride
    {
        QString serverUrl;
        bool forceServerUrl = false;
        bool vfsEnabled = false;
        bool startLoginFlowAutomatically = false;
    };

    BrivelSetupWizard(FolderMan *folderMan, AccountManager *accountManager, QObject *parent);
    static void applyThemeOverride(const ThemeOverride &values);

    void startWizard();
    /// Probes the account's address; a reply that is no server goes to `onNotFound`.
    void startCheckServer(std::function<void(QNetworkReply *)> onNotFound);
    void fetchUserAndTestConnection();
    void testBrivelConnect();
    void createRemoteFolder();
    void finalizeSetup(bool success);
    /// Registers the wizard's account and saves it; null (and nothing registered) when the login
    /// gave it no credentials.
    AccountState *applyAccountChanges();
    /// Adds the sync folder of the set-up, then ends it.
    void addSyncFolder(AccountState *accountState, const QString &localFolder, int result);
    /// Ends the wizard with the result and reports the end.
    void endAssistant(int result);
    /// Reports the end once and lets syncing run again through the receiver.
    void finish(int result);

    QPointer<FolderMan> _folderMan;
    QPointer<AccountManager> _accountManager;
    BrivelWizard *_vuWizard;
    QString _remoteFolder;
    /// The origin the status probe found a server at; a login naming another one probes again.
    QUrl _probedUrl;
    std::optional<ThemeOverride> _themeBeforeOverride;
    bool _finished = false;
};

} // namespace Qiv
