#pragma once

#include "app/brivelgui.h"
#include "app/commandlineoptions.h"
#include "app/singleinstancemanager.h"
#include "network/clientproxy.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QLoggingCategory>
#include <QNetworkInformation>
#include <QPointer>
#include <QStringList>
#include <QTimer>
#include <memory>
#include <string>

class QMessageBox;

namespace Qiv {

/// The log category of the application and of its GUI controller.
Q_DECLARE_LOGGING_CATEGORY(lcApplication)

class AccountManager;
class AccountState;
class FolderMan;
class SocketApi;
class Theme;
class UsageTracking;

/// The desktop program's application object: from the command line to the running program and back.
///
/// The constructor decides the launch's role through the single-instance guard, parses the options
/// and, in the primary instance, moves an older configuration folder into place, forces the proxy
/// off, sets up logging and translations, migrates settings of another version, writes the
/// command-line overrides (and then ends the program), restores the accounts and their folders and
/// builds the GUI controller. A second launch stops after the options; desktopMain() then forwards
/// them to the running instance, which handles them in slotParseMessage().
class Application : public QApplication
{
    Q_OBJECT
public:
    /// `argv` is the process's own: the values of secret options are overwritten in it, so that
    /// the process list does not show them.
    Application(int &argc, char **argv);
    ~Application() override;

    [[nodiscard]] bool giveHelp() const { return _options.helpRequested; }
    [[nodiscard]] bool versionOnly() const { return _options.versionRequested; }
    [[nodiscard]] bool debugMode() const { return _options.debugMode; }
    [[nodiscard]] bool backgroundMode() const { return _options.backgroundMode; }
    /// The positions of the secrets among the process's own arguments.
    [[nodiscard]] const QList<qsizetype> &secretArguments() const { return _secretArguments; }
    /// True when another instance runs: this launch forwards its request and ends.
    [[nodiscard]] bool isRunning() const;
    /// The message a second launch hands to the running instance: its arguments, or a request to
    /// show the main window when it has none.
    [[nodiscard]] QString messageForRunningInstance() const;
    /// Why the message cannot go to the running instance (an argument that would arrive changed),
    /// or an empty text.
    [[nodiscard]] QString forwardingHint() const;
    /// Sends the text to the running instance as Latin-1; true when it was written.
    bool sendMessage(const QString &message);

    void showHelp();
    void showVersion();
    /// Prints the hint and "Try '<program> --help' for more information" to standard error and ends
    /// the process with status 1.
    [[noreturn]] static void showHint(const std::string &errorHint);
    /// The box telling the user that the settings file cannot be read, which ends start-up.
    static std::unique_ptr<QMessageBox> createConfigFileErrorBox();

    [[nodiscard]] BrivelGui *gui() const { return _gui; }
    /// The program's folder manager and account registry, which the application hands to the parts
    /// it builds; null before start-up made them.
    [[nodiscard]] FolderMan *folderManager() const { return _folderManager.get(); }
    [[nodiscard]] AccountManager *accountManager() const { return _accountManager; }
    /// Whether the periodic connection check runs (it stops once a check finds no account).
    [[nodiscard]] bool isCheckingConnection() const { return _checkConnectionTimer.isActive(); }
    void showMainDialog();
    void setHelp() { _options.helpRequested = true; }

    /// The milliseconds a forwarded request to show the main window must wait after start-up:
    /// earlier ones come from a session restore racing the autostart.
    static constexpr qint64 showMainDialogGracePeriod = 10000;

    /// Palette changes emit systemPaletteChanged(). A file handed over by the system is opened as a
    /// placeholder (queued); a URL goes to the edit-locally manager, and an invalid one ends the
    /// program with its hint. Every event then goes to QApplication.
    bool event(QEvent *event) override;

public Q_SLOTS:
    /// The end of the setup wizard: syncing runs again; an accepted wizard (result 1) re-arms the
    /// connection check, registers the program as a login item and shows the tray window.
    void slotBrivelWizardDone(int result);
    /// Downloads the placeholder (a path ending in the virtual-file suffix inside a sync folder)
    /// with the folder's next sync and, when the file then exists, opens it with the desktop.
    /// Other paths are logged and ignored.
    void openVirtualFile(const QString &path);
    void slotCrash();
    /// Shows the tray icon again, for a tray that appeared late.
    void tryTrayAgain();

Q_SIGNALS:
    void isShowingSettingsDialog();
    void systemPaletteChanged();

protected Q_SLOTS:
    /// Handles one message of a second launch.
    void slotParseMessage(const QByteArray &message);
    void slotCleanup();
    void slotGuiIsShowingSettings();
    /// Shows the lock-file errors of every account made from now on in the tray's error dialog.
    void slotAccountCreated(const Qiv::AccountPtr &account);
    /// Lets the folder manager and the GUI follow the account's connection and server version.
    void slotAccountStateAdded(Qiv::AccountState *accountState);
    void slotAccountStateRemoved(Qiv::AccountState *accountState);
    /// Without accounts: asks the GUI to open the settings, which starts the setup wizard, and stops
    /// the connection check. With accounts it does nothing: each account checks its own connection.
    void slotCheckConnection();
    /// A network that became reachable ("site" or "online") makes every account check its
    /// connection, in the registry's order; other reachability values change nothing.
    void slotSystemOnlineConfigurationChanged(QNetworkInformation::Reachability reachability);

private:
    /// Parses the launch's own arguments into the option fields; an error ends the process with its
    /// hint and exit status 1.
    void parseOptions(const QStringList &arguments);
    // The constructor's steps, in their order.
    /// The organisation, the program's name, version and icon.
    void setupApplicationIdentity();
    /// Hands the positions of the secret options to the debug archive and overwrites their values
    /// in `argv`.
    void hideSecretArguments(int argc, char **argv);
    /// A translated "Login_URL" becomes the theme's server URL.
    void applyTranslatedServerUrl();
    /// Writes the command-line overrides to the settings; when there were any, ends the program.
    void writeCommandLineOverrides();
    /// The network timeout from the settings, and which virtual-file plugins exist (logged).
    void applyConfiguredDefaults();
    /// The tray's icon kind from the settings, and the theme following the system palette.
    void setupTheme();
    /// Usage tracking and the slots that follow the account manager; before the accounts are restored.
    void followAccountManager();
    /// Sets up the account given on the command line (this launch then quits) and drops the parser.
    void setupAccountFromCommandLine();
    /// The GUI controller, following the accounts restored so far, and the proxy in force.
    void createGui();
    /// The socket API's commands, the updater's messages and the quit path to the GUI.
    void connectGui();
    /// The periodic connection check and the reaction to a network that became reachable.
    void startConnectionChecks();
    /// The edit-locally URL, the sandbox re-approval and the placeholders named on the command line.
    void handleLaunchRequests();
    /// Connects the account's state, server version and terms of service to the GUI, and tells of
    /// an unsupported server at once.
    void followAccountInGui(AccountState *accountState);
    /// Queues the opening of the placeholder files named on a command line.
    void openVirtualFilesFromOptions();
    void setupLogging();
    void setupConfigFolder();
    /// True when the settings were brought to this version.
    bool configVersionMigration();
    void setupAccountsAndFolders();
    /// The result of AccountManager::restore, tried a second time after a pause when it failed.
    int restoreLegacyAccount();
    /// Forces the proxy type off in the settings and on every account.
    void forceProxyOff();

    QPointer<BrivelGui> _gui;
    SingleInstanceManager _singleInstance;
    Theme *_theme;
    QElapsedTimer _startedAt;
    CommandLineOptions _options;
    /// The process's arguments as given, for forwarding, and the positions of the secrets among them.
    QStringList _arguments;
    QList<qsizetype> _secretArguments;
    ClientProxy _proxy;
    /// Made right after the folder manager, which it follows; it outlives the manager's folders.
    std::unique_ptr<SocketApi> _socketApi;
    std::unique_ptr<FolderMan> _folderManager;
    AccountManager *_accountManager = nullptr;
    /// Reports logins and logouts to the analytics; stops listening before the accounts shut down.
    QPointer<UsageTracking> _usageTracking;
    /// Runs slotCheckConnection() until a check finds no account; an accepted wizard restarts it.
    QTimer _checkConnectionTimer;
};

} // namespace Qiv
