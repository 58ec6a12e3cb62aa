#pragma once

#include <QObject>
#include <QQuickWidget>
#include <QString>
#include <QStringList>

namespace Qiv {
class AccountManager;
}

namespace Qiv::Mac {

/// Decides, account by account, whether the system serves the account's files through a File
/// Provider domain instead of the sync folders, and keeps the registered domains in line with the
/// accounts. An account has it exactly while its domain identifier is not empty; every query reads
/// the account and every change goes through the account registry.
///
/// Construction reconciles once: a one-time migration of older settings (which removes every
/// domain), then the removal of domains that no account owns, then, where the system offers the File
/// Provider, the re-creation of the domains accounts expect; elsewhere (this system) the File
/// Provider is switched off for every account.
///
/// A change runs one at a time: while one is in progress (isOperationInProgress, with a message for
/// views) another request is refused. Enabling through the settings view tells the user once done.
class FileProviderSettingsController : public QObject
{
    Q_OBJECT
    Q_PROPERTY(bool isOperationInProgress READ isOperationInProgress NOTIFY operationInProgressChanged)
    Q_PROPERTY(QString operationMessage READ operationMessage NOTIFY operationMessageChanged)
public:
    enum class VfsAccountsAction { NoAction, EnablementChanged };

    /// The program's controller, made (and reconciling) on first use with the program's account
    /// registry; it lives until the program ends.
    static FileProviderSettingsController *instance();
    /// Reconciles the domains with the accounts of `accounts` (not null, outliving the controller)
    /// before it returns.
    explicit FileProviderSettingsController(AccountManager *accounts, QObject *parent = nullptr);

    static constexpr auto settingsViewSource = "qrc:/qml/src/gui/macOS/ui/FileProviderSettings.qml";

    /// The settings view of one account ("user@host[:port]") on `engine` (the tray's, where the
    /// program's QML types and image providers are): its switch of virtual files through the File
    /// Provider. The widget belongs to `parent`. Shown only where the system offers the File Provider
    /// (FileProvider::available()).
    QQuickWidget *settingsViewWidget(QQmlEngine *engine, const QString &userIdAtHost, QWidget *parent = nullptr,
        QQuickWidget::ResizeMode resizeMode = QQuickWidget::SizeRootObjectToView);

    /// `userIdAtHost` is an account's "user@host[:port]".
    Q_INVOKABLE bool vfsEnabledForAccount(const QString &userIdAtHost) const;
    [[nodiscard]] QString fileProviderDomainIdentifierForAccount(const QString &userIdAtHost) const;
    [[nodiscard]] QStringList vfsEnabledAccounts() const;

    [[nodiscard]] bool isOperationInProgress() const { return _isOperationInProgress; }
    [[nodiscard]] QString operationMessage() const { return _operationMessage; }

public Q_SLOTS:
    /// Switches the File Provider of the account on or off, on a later turn of the event loop;
    /// refused (logged) while another change is in progress.
    void setVfsEnabledForAccount(const QString &userIdAtHost, bool setEnabled, bool showInformationDialog);
    /// The same, telling the user when enabled (the settings view's form).
    void setVfsEnabledForAccount(const QString &userIdAtHost, bool setEnabled);

Q_SIGNALS:
    void operationInProgressChanged();
    void operationMessageChanged();
    void vfsEnabledForAccountChanged(const QString &userIdAtHost);

private:
    void setOperationInProgress(bool inProgress, const QString &message);
    /// Tells the user that changes not uploaded yet were kept at `preservedDataPath`, then shows it
    /// in the file manager.
    void showPreservedDataNotice(const QString &preservedDataPath);
    void migrateToAppSandbox();
    void removeOrphanedDomains();
    void restoreMissingDomains();
    void disableFileProviderForAllEnabledAccountsOnUnsupportedOS();
    VfsAccountsAction changeVfsEnablement(const QString &userIdAtHost, bool setEnabled);

    AccountManager *const _accounts;
    bool _isOperationInProgress = false;
    QString _operationMessage;
};

} // namespace Qiv::Mac
