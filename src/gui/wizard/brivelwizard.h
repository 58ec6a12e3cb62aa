#pragma once

#include "account/account.h"
#include "jobs/probes/determineauthtypejob.h"
#include "wizard/wizardproxysettings.h"

#include <QPointer>
#include <QSslCertificate>
#include <QSslKey>
#include <QWizard>

namespace Qiv {

class AbstractCredentials;
class AbstractCredentialsWizardPage;
class BrivelAdvancedSetupPage;
class BrivelHttpCredsPage;
class BrivelSetupPage;
class DataProtectionPage;
class DataProtectionSettingsPage;
class Flow2AuthCredsPage;
class FolderMan;
class TermsOfServiceWizardPage;

/// The dialog of the account set-up: holds the seven pages, lays out each page's buttons, routes
/// errors and step results of the setup flow to the current page, and forwards the pages' requests
/// to the flow as its own signals. It decides nothing about the server: BrivelSetupWizard creates
/// it, listens to its signals and calls its slots.
///
/// Every QDialog::finished (Escape, close, done) reaches the flow as basicSetupFinished with the
/// dialog's result, except after successfulStep() has finished the wizard itself (then once with 1).
class BrivelWizard : public QWizard
{
    Q_OBJECT
public:
    enum LogType {
        LogPlain = 0,
        LogParagraph = 1,
    };
    Q_ENUM(LogType)

    /// A TLS client certificate that the user chose for a server asking for one.
    struct ClientCertificate
    {
        /// The PKCS#12 file's bytes and the password that opened it.
        QByteArray bundle;
        QByteArray bundlePassword;
        QSslCertificate certificate;
        QSslKey key;

        [[nodiscard]] bool isNull() const { return certificate.isNull() || key.isNull(); }
    };

    /// The folder options page checks and proposes the local folder against the folders of the
    /// folder manager it is handed.
    explicit BrivelWizard(FolderMan *folderMan, QWidget *parent = nullptr);

    [[nodiscard]] FolderMan *folderMan() const;

    /// Ends the dialog with the result (the setup flow ends it).
    using QWizard::done;

    void setAccount(const AccountPtr &account) { _account = account; }
    [[nodiscard]] AccountPtr account() const { return _account; }

    /// The folder options page's choices.
    [[nodiscard]] QString localFolder() const;
    [[nodiscard]] QStringList selectiveSyncBlacklist() const;
    [[nodiscard]] bool useVirtualFileSync() const;
    [[nodiscard]] bool isConfirmBigFolderChecked() const;
    /// Whether the platform's file provider takes the account instead of a sync folder; never here.
    [[nodiscard]] static bool useVirtualFileSyncByDefault();
    [[nodiscard]] bool useFlow2() const { return _useFlow2; }
    [[nodiscard]] bool needsToAcceptTermsOfService() const { return _needsToAcceptTermsOfService; }
    void setNeedsToAcceptTermsOfService(bool needs) { _needsToAcceptTermsOfService = needs; }
    /// The typed server address, white space simplified.
    [[nodiscard]] QString vuUrl() const;
    void setVuUrl(const QString &url);
    /// The client certificate chosen on the server page: the server checks present it from then on,
    /// and the login pages hand it to the credentials they make. Null until one was chosen.
    [[nodiscard]] const ClientCertificate &clientCertificate() const { return _clientCertificate; }
    void setClientCertificate(const ClientCertificate &certificate) { _clientCertificate = certificate; }
    /// New credentials from the chosen login page, owned by the caller; null before a login page
    /// was chosen.
    [[nodiscard]] AbstractCredentials *getCredentials() const;
    /// Shows the message on the current page when it has an error display (server, password and
    /// folder options pages); drops it elsewhere.
    void displayError(const QString &message);
    void bringToTop();
    void centerWindow();

    /// Calls the callback with true at once: the experimental virtual files need no confirmation.
    static void askExperimentalVirtualFilesFeature(QWidget *receiver, const std::function<void(bool enable)> &callback);

    [[nodiscard]] BrivelSetupPage *serverPage() const { return _setupPage; }
    [[nodiscard]] BrivelHttpCredsPage *passwordPage() const { return _httpCredsPage; }
    [[nodiscard]] Flow2AuthCredsPage *browserLoginPage() const { return _flow2CredsPage; }
    [[nodiscard]] TermsOfServiceWizardPage *termsOfServicePage() const { return _termsOfServicePage; }
    [[nodiscard]] BrivelAdvancedSetupPage *folderOptionsPage() const { return _advancedSetupPage; }

public Q_SLOTS:
    void setAuthType(Qiv::DetermineAuthTypeJob::AuthType type);
    void setRemoteFolder(const QString &remoteFolder);
    /// Writes the progress text to the program log with the prefix "Setup-Log: ".
    void appendToConfigurationLog(const QString &msg, Qiv::BrivelWizard::LogType type = LogParagraph);
    void slotCurrentPageChanged(int id);
    /// A step of the flow succeeded: the current page takes note and the wizard moves on, or
    /// finishes when the page has no next page.
    void successfulStep();
    void slotCustomButtonClicked(int which);
    void adjustWizardSize();

Q_SIGNALS:
    void determineAuthType(
        const QUrl &serverUrl, const Qiv::WizardProxySettingsDialog::WizardProxySettings &proxySettings);
    void connectToVuUrl(const QString &url);
    void createLocalAndRemoteFolders(const QString &localFolder, const QString &remoteFolder);
    void basicSetupFinished(int result);
    void skipFolderConfiguration();
    void styleChanged();
    void onActivate();
    /// The window was hidden or closed.
    void wizardClosed();

protected:
    void closeEvent(QCloseEvent *event) override;
    void hideEvent(QHideEvent *event) override;
    void changeEvent(QEvent *event) override;

private:
    void customizeStyle();

    QPointer<FolderMan> _folderMan;
    AccountPtr _account;
    BrivelSetupPage *_setupPage;
    BrivelHttpCredsPage *_httpCredsPage;
    Flow2AuthCredsPage *_flow2CredsPage;
    TermsOfServiceWizardPage *_termsOfServicePage;
    BrivelAdvancedSetupPage *_advancedSetupPage;
    DataProtectionPage *_dataProtectionPage;
    DataProtectionSettingsPage *_dataProtectionSettingsPage;
    AbstractCredentialsWizardPage *_credentialsPage = nullptr;
    ClientCertificate _clientCertificate;
    bool _useFlow2;
    bool _needsToAcceptTermsOfService = false;
};

} // namespace Qiv
