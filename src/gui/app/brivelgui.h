#pragma once

#include "accounts/accountstate.h"

#include <QObject>
#include <QPointer>
#include <QString>
#include <QSystemTrayIcon>
#include <QTimer>
#include <QUrl>

class QQmlApplicationEngine;
class QWidget;

namespace Qiv {

class AccountManager;
class Application;
class Folder;
class FolderMan;
class LogBrowser;
class ProgressInfo;
class SettingsDialog;
class Systray;

/// The URI of the program's QML module, version 1.0, which every QML source of the program imports.
inline constexpr char qmlModuleUri[] = "com.merrixdesk.desktopclient";

/// Reveals the local path in the desktop's file manager, with the item selected where the file
/// manager can. Reports no failure.
void showInFileManager(const QString &localPath);

/// The controller of the program's windows: it registers the program's types for QML, hands the
/// tray its engine, keeps the tray icon and its tooltip in line with the state of all accounts,
/// folders and File Provider domains, shows tray messages, and opens the windows the user asks for.
///
/// The application makes one, after its accounts and folders are set up, and then calls
/// createTrayInBackground(), so that start-up does not wait for the tray window. The settings window
/// and the log window come and go on demand: each is made on the first request after the last one
/// was deleted. The setup wizard reports its end to the application (the parent), when there is one.
/// GUI thread only.
class BrivelGui : public QObject
{
    Q_OBJECT
public:
    /// Follows and hands on the folder manager and the account registry it is handed; the
    /// application that builds it (the parent, null in tests) hears of the setup wizard's end.
    BrivelGui(FolderMan *folderManager, AccountManager *accountManager, Application *parent);
    ~BrivelGui() override;

    /// Loads the tray window.
    void createTray();
    /// Loads the tray window without waiting for it (Systray::createInBackground()).
    void createTrayInBackground();
    /// Hides the tray icon and shows it again, for a tray that came late.
    void hideAndShowTray();

    /// Registers the types of the program's QML module and the meta types QML and queued signals
    /// need; the first call does, later calls do nothing.
    static void registerQmlTypes();

public Q_SLOTS:
    /// Recomputes the tray icon and tooltip from all accounts, folders and File Provider domains.
    void slotComputeOverallSyncStatus();
    void slotShowTrayMessage(const QString &title, const QString &msg);
    /// Tells the user of a new version with an update notification; clicking it, or its download
    /// button, opens the web page in the browser (http and https only).
    void slotShowTrayUpdateMessage(const QString &title, const QString &msg, const QUrl &webUrl);
    void slotFolderOpenAction(const QString &alias);
    /// Progress of a running sync: reports of the propagation phase recompute the tray status at
    /// most once per coalescing interval; the end of propagation recomputes it once, a while later.
    void slotUpdateProgress(const QString &folder, const Qiv::ProgressInfo &progress);
    void slotShowGuiMessage(const QString &title, const QString &message);
    /// Shows the settings window, made (deleted on close) when there is none, and raises it.
    void slotShowSettings();
    /// Shows the settings window at the account of the first folder that needs its access granted
    /// again; with no such folder as slotShowSettings().
    void slotShowSettingsForSandboxReapproval();
    void slotShowSyncProtocol();
    /// Closes the settings window and deletes the log browser later.
    void slotShutdown();
    /// Logs the folder's new state; a finished, aborted or failed run starts a new log file.
    void slotSyncStateChange(Qiv::Folder *folder);
    /// A click brings a running setup wizard or open tray dialogs to the front, else opens or closes
    /// the tray window (the settings without accounts); a double click opens the local folder.
    void slotTrayClicked(QSystemTrayIcon::ActivationReason reason);
    /// Hides the log browser when it is visible, else shows and raises it (made on first use).
    void slotToggleLogBrowser();
    void slotOpenBrivel();
    /// With accounts: closes the settings window when it is the active window, else shows it.
    /// Without: starts the setup wizard.
    void slotOpenSettingsDialog();
    void slotOpenMainDialog();
    void slotSettingsDialogActivated();
    void slotHelp();
    void slotOpenPath(const QString &path);
    void slotTrayMessageIfServerUnsupported(const Qiv::AccountPtr &account);
    void slotNeedToAcceptTermsOfService(const Qiv::AccountPtr &account, Qiv::AccountState::State state);
    void slotShowShareDialog(const QString &localPath) const;
    void slotShowFileActivityDialog(const QString &localPath) const;
    void slotShowFileActionsDialog(const QString &localPath) const;
    /// Starts the setup wizard, or raises the running one.
    void slotNewAccountWizard();

Q_SIGNALS:
    void isShowingSettingsDialog();
    /// The tray icon and tooltip were computed anew.
    void trayStatusComputed();

public:
    /// The settings window and the log browser while they exist, else null.
    [[nodiscard]] SettingsDialog *settingsDialog() const;
    [[nodiscard]] LogBrowser *logBrowser() const;

private Q_SLOTS:
    void slotLogin();
    void slotLogout();

private:
    QPointer<FolderMan> _folderManager;
    QPointer<AccountManager> _accountManager;
    QPointer<Systray> _tray;
    QPointer<SettingsDialog> _settingsDialog;
    QPointer<LogBrowser> _logBrowser;
    QQmlApplicationEngine *_engine;
    /// Gathers the progress reports of running syncs into one recomputation.
    QTimer _progressCoalescing;
};

} // namespace Qiv
