#include "app/application.h"

#include "accounts/accountmanager.h"
#include "app/accountsetupcommandlinemanager.h"
#include "app/brivelgui.h"
#include "app/configmigration.h"
#include "app/translations.h"
#include "config/configfile.h"
#include "config/logger.h"
#include "config/theme.h"
#include "creds/webflowcredentialsdialog.h"
#include "editlocally/editlocallymanager.h"
#include "folders/folderman.h"
#include "ga4/usagetracking.h"
#include "helpers/guiutility.h"
#include "integration/fileprovider.h"
#include "network/abstractnetworkjob.h"
#include "network/httplogger.h"
#include "platform/trayicon.h"
#include "settings/debugarchive.h"
#include "socketapi/socketapi.h"
#include "style/vendorlook.h"
#include "timings.h"
#include "tray/systray.h"
#include "tray/usermodel.h"
#include "updater/updater.h"
#include "updater/updaterscheduler.h"
#include "utility.h"
#include "vfs.h"
#include "wizard/brivelsetupwizard.h"

#include <QDesktopServices>
#include <QDialog>
#include <QDir>
#include <QFileInfo>
#include <QFileOpenEvent>
#include <QLocale>
#include <QLoggingCategory>
#include <QMessageBox>
#include <QMetaEnum>
#include <QNetworkProxy>
#include <QThread>
#include <QTimer>
#include <algorithm>
#include <cstdio>
#include <cstdlib>

namespace Qiv {

Q_LOGGING_CATEGORY(lcApplication, "corvyn.gui.application", QtInfoMsg)

namespace {

// This prefix is followed by the arguments of the second launch, joined with "|".
// messageForRunningInstance() writes the form and slotParseMessage() takes it apart, so both have
// to change together.
constexpr auto parseOptionsMessage = "MSG_PARSEOPTIONS:";
/// A hint quotes what arrived on the socket: the log takes only its beginning.
constexpr qsizetype maxLoggedHintLength = 300;
constexpr auto showMainDialogMessage = "MSG_SHOWMAINDIALOG";
constexpr int sendMessageTimeout = 1000;

void writeToStandardOutput(const QString &text)
{
    const QByteArray bytes = text.toUtf8();
    // The text is written as UTF-8 bytes, whatever the locale is, and flushed so that it is out
    // before the process goes on or ends.
    std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stdout);
    std::fflush(stdout);
}

} // namespace

Application::Application(int &argc, char **argv)
    : QApplication(argc, argv)
    , _theme(Theme::instance())
{
    _startedAt.start();
    setupApplicationIdentity();

    _arguments = arguments();
    parseOptions(_arguments);
    hideSecretArguments(argc, argv);

    if (_options.helpRequested || _options.versionRequested)
        return;
    if (_options.quitRequested) {
        QTimer::singleShot(0, this, &QCoreApplication::quit);
        return;
    }
    if (_singleInstance.failed())
        showHint(_singleInstance.errorString().toStdString());
    if (isRunning())
        return;

    setupConfigFolder();
    // The process's account registry, which this application hands to the parts it builds.
    _accountManager = AccountManager::instance();
    forceProxyOff();
    setupLogging();
    setupProgramTranslations();
    applyTranslatedServerUrl();

    if (!AccountSetupCommandLineManager::instance()->isCommandLineParsed()) {
        // The migration's settings reach the file in one write.
        const ConfigFile::WriteBatch batch;
        if (!configVersionMigration())
            qCWarning(lcApplication) << "Config version migration was not possible.";
    }

    writeCommandLineOverrides();
    applyConfiguredDefaults();
    setupTheme();
    connect(&_singleInstance, &SingleInstanceManager::messageReceived, this, &Application::slotParseMessage);
    // The vendor fonts, the application font and the widget style: only a launch that shows windows
    // needs them.
    installVendorLook();

    {
        // What the restore of the accounts and folders and the GUI's set-up store (the update
        // channel, the proxy settings taken away and put back) reaches the file in one write.
        const ConfigFile::WriteBatch batch;
        followAccountManager();
        setupAccountsAndFolders();

        setupAccountFromCommandLine();
        if (_options.quitRequested)
            return;

        createGui();
    }
    connectGui();
    startConnectionChecks();

    // The tray window's views load beside the rest of the start-up, the connection check and the
    // first sync: nothing waits for the window, which shows once it is made.
    _gui->createTrayInBackground();

    handleLaunchRequests();
}

void Application::setupApplicationIdentity()
{
    setOrganizationDomain(QStringLiteral(MERRIXDESK_BUNDLE_IDENTIFIER));
    setDesktopFileName(QStringLiteral(MERRIXDESK_DESKTOP_FILE_NAME));
    setApplicationName(_theme->appName());
    setApplicationVersion(_theme->version());
    setWindowIcon(_theme->applicationIcon());
}

void Application::hideSecretArguments(int argc, char **argv)
{
    // The positions refer to this launch's own arguments. They are kept apart from the options
    // because a second launch replaces those, while the log goes on redacting this launch's
    // command line.
    _secretArguments = _options.secretArguments;
    DebugArchive::setSecretArguments(_secretArguments);
    // Secrets leave the process's argument memory, which every local user can read.
    for (const qsizetype position : std::as_const(_secretArguments)) {
        // Only the characters are replaced, not the terminating zero, so the length stays: "abc"
        // becomes "xxx". A position beyond argc has no entry in argv and is skipped.
        if (position < argc)
            std::fill(argv[position], argv[position] + std::strlen(argv[position]), 'x');
    }
}

void Application::applyTranslatedServerUrl()
{
    // translate() returns the source text itself when no catalog has an entry, so getting
    // "Login_URL" back means that there is no translation.
    const QString loginUrl = QCoreApplication::translate("Qiv::Theme", "Login_URL");
    if (loginUrl != QLatin1String("Login_URL"))
        _theme->setOverrideServerUrl(loginUrl);
    else
        qCWarning(lcApplication) << "No translation found for"
                                 << "Login_URL"
                                 << "- not overriding the server URL. Is the translation catalog missing?";
}

void Application::writeCommandLineOverrides()
{
    ConfigFile config;
    bool overridden = false;
    if (!_options.overrideServerUrl.isEmpty()) {
        config.setOverrideServerUrl(_options.overrideServerUrl);
        overridden = true;
    }
    if (!_options.overrideLocalDir.isEmpty()) {
        config.setOverrideLocalDir(_options.overrideLocalDir);
        overridden = true;
    }
    if (!_options.enforcedLanguage.isEmpty()) {
        config.setLanguage(_options.enforcedLanguage);
        overridden = true;
    }
    // The virtual files switch is stored as well, but it does not count as an override, because
    // the account set-up still has to run after it.
    if (AccountSetupCommandLineManager::instance()->isCommandLineParsed())
        config.setVfsEnabled(AccountSetupCommandLineManager::instance()->isVfsEnabled());
    // The process ends with status 0 from inside the constructor; none of the later start-up steps
    // run.
    if (overridden)
        std::exit(0);
}

void Application::applyConfiguredDefaults()
{
    // Zero means that nothing has set a timeout yet. A value that is already there wins over the
    // configured one.
    if (AbstractNetworkJob::httpTimeout == 0)
        AbstractNetworkJob::httpTimeout = ConfigFile().timeout();

    // These checks only write to the log; a missing plugin does not change any setting here.
    if (_theme->showVirtualFilesOption() && bestAvailableVfsMode() == Vfs::Off)
        qCWarning(lcApplication) << "Theme wants to show vfs mode, but no vfs plugins are available";
    if (isVfsPluginAvailable(Vfs::WindowsCfApi))
        qCInfo(lcApplication) << "VFS windows plugin is available";
    if (isVfsPluginAvailable(Vfs::WithSuffix))
        qCInfo(lcApplication) << "VFS suffix plugin is available";
}

void Application::setupTheme()
{
    _theme->setSystrayUseMonoIcons(ConfigFile().monoIcons());
    connect(this, &Application::systemPaletteChanged, _theme, &Theme::systemPaletteHasChanged);
    // Called once by hand, since the signal only reports later changes and the theme has to match
    // the palette in use now.
    _theme->systemPaletteHasChanged();
}

void Application::followAccountManager()
{
    // Before the accounts are restored: each one restored counts as a login.
    _usageTracking = new UsageTracking(_accountManager, this);
    connect(_accountManager, &AccountManager::accountCreated, this, &Application::slotAccountCreated);
    connect(_accountManager, &AccountManager::accountAdded, this, &Application::slotAccountStateAdded);
    connect(_accountManager, &AccountManager::accountRemoved, this, &Application::slotAccountStateRemoved);
}

void Application::setupAccountFromCommandLine()
{
    if (AccountSetupCommandLineManager::instance()->isCommandLineParsed()) {
        AccountSetupCommandLineManager::instance()->setupAccountFromCommandLine(_folderManager.get(), _accountManager);
        _options.quitRequested = true;
    }
    AccountSetupCommandLineManager::destroy();
}

void Application::createGui()
{
    setQuitOnLastWindowClosed(false);
    // The File Provider parts are made here, before the GUI whose settings use them, so that their
    // domain manager follows the accounts from the start.
    Mac::FileProvider::instance();
    _gui = new BrivelGui(_folderManager.get(), _accountManager, this);
    connect(_theme, &Theme::systrayUseMonoIconsChanged, _gui, &BrivelGui::slotComputeOverallSyncStatus);
    // The accounts restored so far were added before the GUI existed; later ones follow in
    // slotAccountStateAdded().
    for (const AccountStatePtr &accountState : _accountManager->accounts())
        followAccountInGui(accountState.data());
    if (_options.logWindowRequested)
        _gui->slotToggleLogBrowser();
    forceProxyOff();
    _proxy.setupQtProxyFromConfig();
}

void Application::connectGui()
{
    // The receivers below include the GUI and the folder manager, so this has to run after both
    // exist.
    const SocketApi *socketApi = _socketApi.get();
    connect(socketApi, &SocketApi::shareCommandReceived, _gui, &BrivelGui::slotShowShareDialog);
    connect(socketApi, &SocketApi::fileActivityCommandReceived, _gui, &BrivelGui::slotShowFileActivityDialog);
    connect(socketApi, &SocketApi::fileActionsCommandReceived, _gui, &BrivelGui::slotShowFileActionsDialog);

    const auto updaterScheduler = new UpdaterScheduler(this);
    connect(updaterScheduler, &UpdaterScheduler::updaterAnnouncement, _gui, &BrivelGui::slotShowTrayUpdateMessage);
    connect(
        updaterScheduler, &UpdaterScheduler::requestRestart, _folderManager.get(), &FolderMan::slotScheduleAppRestart);

    // Connected only on a full start. A run that stopped earlier leaves the teardown to the
    // destructor alone.
    connect(this, &QCoreApplication::aboutToQuit, this, &Application::slotCleanup);
    connect(_gui, &BrivelGui::isShowingSettingsDialog, this, &Application::slotGuiIsShowingSettings);
    // Passes on the signal that slotGuiIsShowingSettings() sends, so that the dialog class hears
    // of the settings window without knowing the GUI object.
    connect(this, &Application::isShowingSettingsDialog, this, &WebFlowCredentialsDialog::settingsWindowShown);
}

void Application::startConnectionChecks()
{
    connect(&_checkConnectionTimer, &QTimer::timeout, this, &Application::slotCheckConnection);
    _checkConnectionTimer.start(Timings::current().connectionCheckInterval);
    // The first check is queued, so it runs as soon as the event loop does and does not wait for a
    // whole timer interval.
    QMetaObject::invokeMethod(this, &Application::slotCheckConnection, Qt::QueuedConnection);
    // Only a loaded backend makes the object; the program loads none itself.
    if (const QNetworkInformation *networkInformation = QNetworkInformation::instance()) {
        connect(networkInformation, &QNetworkInformation::reachabilityChanged, this,
            &Application::slotSystemOnlineConfigurationChanged);
    }
}

void Application::handleLaunchRequests()
{
    if (_options.editLocallyUrl.isValid()) {
        EditLocallyManager::instance()->handleRequest(_options.editLocallyUrl);
        _options.editLocallyUrl.clear();
    }
    const Folder::Map &folders = _folderManager->map();
    if (std::any_of(folders.cbegin(), folders.cend(),
            [](const Folder *folder) { return folder->sandboxAccess()->needsSandboxBookmark(); }))
        _gui->slotShowSettingsForSandboxReapproval();
    openVirtualFilesFromOptions();
}

Application::~Application()
{
    // The windows go first, while the application is whole: the tray's QML engine stops its image
    // loading thread, which it cannot do once the application object is half destroyed.
    delete _gui;
    if (_folderManager)
        _folderManager->unloadAndDeleteAllFolders();
    // Quitting is no logout: the accounts that the shutdown removes are not reported as removed.
    delete _usageTracking;
    if (_accountManager)
        _accountManager->shutdown();
    _folderManager.reset();
    // Network access managers run a thread each, which serves connections and uses the application
    // object: the accounts' managers (deleted later, once no running job holds their account) and
    // the updater's go now, before that object.
    Account::abortRequestsOfEveryAccount();
    // The aborted replies report their end through queued calls; their jobs then delete themselves.
    sendPostedEvents();
    sendPostedEvents(nullptr, QEvent::DeferredDelete);
    Updater::destroy();
}

bool Application::isRunning() const
{
    return _singleInstance.isSecondaryInstance();
}

QString Application::messageForRunningInstance() const
{
    // The first argument is the program itself, so a size of one means a plain start, which only
    // asks the running program to show its window.
    if (_arguments.size() <= 1)
        return QString::fromLatin1(showMainDialogMessage);
    // A launch as "prog --userid ann" is sent as "MSG_PARSEOPTIONS:prog|--userid|ann". The program
    // name stays in the list, so the receiver parses the same layout as its own command line.
    return QString::fromLatin1(parseOptionsMessage) + _arguments.join(QLatin1Char('|'));
}

QString Application::forwardingHint() const
{
    return unforwardableArgumentsHint(_arguments, _secretArguments);
}

bool Application::sendMessage(const QString &message)
{
    // Latin-1 here matches the decoding in slotParseMessage(); changing one side alone would
    // garble the arguments.
    return _singleInstance.sendMessage(message.toLatin1(), sendMessageTimeout);
}

void Application::parseOptions(const QStringList &arguments)
{
    // A mistake in the program's own command line ends it through showHint(). The same mistake in
    // a forwarded one is only logged, in slotParseMessage().
    if (const QString hint = parseCommandLineOptions(arguments, _options, OptionSource::OwnCommandLine);
        !hint.isEmpty())
        showHint(hint.toStdString());
}

void Application::showHelp()
{
    setHelp();
    writeToStandardOutput(commandLineHelpText());
}

void Application::showVersion()
{
    writeToStandardOutput(_theme->versionSwitchOutput());
}

void Application::showHint(const std::string &errorHint)
{
    static const std::string programName = QFileInfo(QCoreApplication::applicationFilePath()).fileName().toStdString();
    std::fprintf(stderr, "%s\nTry '%s --help' for more information\n", errorHint.c_str(), programName.c_str());
    std::fflush(stderr);
    // Does not return, so callers need no error path after a hint. It also ends a program that is
    // already running, which is why slotParseMessage() logs its hints instead.
    std::exit(1);
}

std::unique_ptr<QMessageBox> Application::createConfigFileErrorBox()
{
    // Only builds the box; restoreLegacyAccount() shows it and waits for the answer. The path in
    // the text is the one in use now.
    return std::make_unique<QMessageBox>(QMessageBox::Critical, tr("Error accessing the configuration file"),
        tr("There was an error while accessing the configuration file at %1. Please make sure the file can be "
           "accessed by your system account.")
            .arg(ConfigFile().configFile()),
        QMessageBox::Ok);
}

void Application::showMainDialog()
{
    if (_gui)
        _gui->slotOpenMainDialog();
}

void Application::slotCrash()
{
    Utility::crash();
}

void Application::tryTrayAgain()
{
    qCInfo(lcApplication) << "Trying tray icon, tray available:" << TrayIcon::current().isSystemTrayAvailable();
    if (_gui)
        _gui->hideAndShowTray();
}

void Application::slotGuiIsShowingSettings()
{
    Q_EMIT isShowingSettingsDialog();
}

void Application::slotParseMessage(const QByteArray &message)
{
    const QString text = QString::fromLatin1(message);
    if (text.startsWith(QLatin1String(parseOptionsMessage))) {
        const QStringList arguments = text.mid(int(std::strlen(parseOptionsMessage))).split(QLatin1Char('|'));
        CommandLineOptions options = _options;
        options.logWindowRequested = false;
        options.secretArguments.clear();
        // A launch checks its own options before it forwards them, so only a message written straight
        // to the socket gets here with a usage error: the running program goes on and acts on none of
        // its options.
        if (const QString hint = parseCommandLineOptions(arguments, options, OptionSource::SecondLaunch);
            !hint.isEmpty()) {
            qCWarning(lcApplication) << "Ignoring the options of a second launch:" << hint.left(maxLoggedHintLength);
            AccountSetupCommandLineManager::destroy();
            return;
        }
        _options = std::move(options);
        qCInfo(lcApplication) << "Options of a second launch:"
                              << Utility::redactedArguments(arguments, _options.secretArguments);
        setupLogging();
        if (_options.logWindowRequested && _gui)
            _gui->slotToggleLogBrowser();
        if (_options.quitRequested)
            quit();
        if (_options.editLocallyUrl.isValid()) {
            EditLocallyManager::instance()->handleRequest(_options.editLocallyUrl);
            _options.editLocallyUrl.clear();
        }
        openVirtualFilesFromOptions();
        if (AccountSetupCommandLineManager::instance()->isCommandLineParsed())
            AccountSetupCommandLineManager::instance()->setupAccountFromCommandLine(
                _folderManager.get(), _accountManager);
        AccountSetupCommandLineManager::destroy();
    } else if (text.startsWith(QLatin1String(showMainDialogMessage))) {
        const qint64 uptime = _startedAt.elapsed();
        qCInfo(lcApplication) << "Running for" << uptime / 1000 << "sec";
        if (uptime < showMainDialogGracePeriod) {
            qCWarning(lcApplication) << "Ignoring MSG_SHOWMAINDIALOG, possibly double-invocation of client via session "
                                        "restore and auto start";
        } else if (_gui) {
            if (_accountManager->accounts().isEmpty())
                _gui->slotNewAccountWizard();
            else
                _gui->slotOpenMainDialog();
        }
    }
}

void Application::slotCleanup()
{
    _accountManager->save(true);
    if (_folderManager)
        _folderManager->unloadAndDeleteAllFolders();
    if (_gui) {
        _gui->slotShutdown();
        _gui->deleteLater();
    }
}

void Application::openVirtualFilesFromOptions()
{
    // The list is emptied as it is read, so a later launch, which starts from a copy of the
    // options, does not open the same files again. Each file is opened through a queued call,
    // after the current start-up or message handling is finished.
    for (const QString &path : std::exchange(_options.virtualFiles, {}))
        QMetaObject::invokeMethod(
            this, [this, path] { openVirtualFile(path); }, Qt::QueuedConnection);
}

bool Application::event(QEvent *event)
{
    if (event->type() == QEvent::ApplicationPaletteChange) {
        qCInfo(lcApplication) << "application palette changed";
        Q_EMIT systemPaletteChanged();
    } else if (event->type() == QEvent::FileOpen) {
        const auto openEvent = static_cast<QFileOpenEvent *>(event);
        qCDebug(lcApplication) << "macOS: Received a QFileOpenEvent";
        if (const QString file = openEvent->file(); !file.isEmpty()) {
            qCDebug(lcApplication) << "QFileOpenEvent" << file;
            // Queued, so that event handling returns before the folder lookup and the download
            // request begin. The file name is captured by value because the event is gone by then.
            QMetaObject::invokeMethod(
                this, [this, file] { openVirtualFile(file); }, Qt::QueuedConnection);
        } else if (const QUrl url = openEvent->url(); !url.isEmpty() && url.isValid()) {
            qCInfo(lcApplication) << "macOS: Opening local file for editing: "
                                  << HttpLogger::redactSecrets(url.toString());
            EditLocallyManager::instance()->handleRequest(url);
        } else {
            const QString message = QStringLiteral("The supplied url for local file editing '%1' is invalid!")
                                        .arg(HttpLogger::redactSecrets(url.toString()));
            qCInfo(lcApplication) << message;
            showHint(message.toStdString());
        }
    }
    return QApplication::event(event);
}

void Application::openVirtualFile(const QString &path)
{
    if (!path.endsWith(QLatin1String(virtualFileSuffix))) {
        qCWarning(lcApplication) << "Can only handle file ending in .brivel. Unable to open" << path;
        return;
    }
    Folder *folder = _folderManager ? _folderManager->folderForPath(path) : nullptr;
    if (!folder) {
        qCWarning(lcApplication) << "Can't find sync folder for" << path;
        return;
    }
    const QString relativePath = QDir::cleanPath(path).mid(folder->cleanPath().length() + 1);
    folder->vfsState()->implicitlyHydrateFile(relativePath);
    const QString realFile = path.chopped(int(std::strlen(virtualFileSuffix)));
    auto connection = std::make_shared<QMetaObject::Connection>();
    *connection = connect(folder, &Folder::syncFinished, this, [connection, realFile] {
        disconnect(*connection);
        if (QFileInfo::exists(realFile))
            QDesktopServices::openUrl(QUrl::fromLocalFile(realFile));
    });
}

void Application::slotCheckConnection()
{
    if (!_accountManager->accounts().isEmpty())
        return;
    if (_gui)
        _gui->slotOpenSettingsDialog();
    _checkConnectionTimer.stop();
}

void Application::slotSystemOnlineConfigurationChanged(QNetworkInformation::Reachability reachability)
{
    if (reachability != QNetworkInformation::Reachability::Site
        && reachability != QNetworkInformation::Reachability::Online)
        return;
    for (const AccountStatePtr &state : _accountManager->accounts())
        state->systemOnlineConfigurationChanged();
}

void Application::slotBrivelWizardDone(int result)
{
    // Synchronisation is switched on even when the wizard was cancelled; only the steps below need
    // an accepted result.
    if (_folderManager)
        _folderManager->setSyncEnabled(true);
    if (result != QDialog::Accepted)
        return;
    // slotCheckConnection() may have stopped the timer while there was no account, so it is
    // started again before the check that follows.
    _checkConnectionTimer.start(Timings::current().connectionCheckInterval);
    slotCheckConnection();
    Utility::setLaunchOnStartup(_theme->appName(), _theme->appNameGUI(), true);
    if (const auto tray = Systray::instance())
        tray->showWindow(Systray::WindowPosition::Default);
}

void Application::setupConfigFolder()
{
    ConfigMigration::moveConfigFolder(ConfigMigration::oldConfigFolder(), ConfigFile().configPath());
}

void Application::forceProxyOff()
{
    ConfigFile().setProxyType(QNetworkProxy::NoProxy);
    // Only the type: each account keeps its proxy's host, port and user in its settings.
    for (const AccountStatePtr &state : _accountManager->accounts())
        state->account()->setProxyType(QNetworkProxy::NoProxy);
}

void Application::setupLogging()
{
    const ConfigFile config;
    const auto logger = Logger::instance();
    logger->setLogFile(_options.logFile);
    // A log file named on the command line rules out a log folder. Without one, the folder from
    // the command line comes before the configured one.
    if (_options.logFile.isEmpty())
        logger->setLogDir(_options.logDir.isEmpty() ? config.logDir() : _options.logDir);
    // Only a positive number from the command line counts; zero or less falls back to the
    // configured value.
    logger->setLogExpire(_options.logExpire > 0 ? _options.logExpire : config.logExpire());
    // Either source can turn this on, as with the debug switch below. The command line cannot turn
    // off what the configuration has turned on.
    logger->setLogFlush(_options.logFlush || config.logFlush());
    logger->setLogDebug(_options.logDebug || config.logDebug());
    // The temporary folder is the last resort, used only when neither a file nor a folder was set
    // above and the configuration allows it.
    if (!logger->isLoggingToFile() && config.automaticLogDir())
        logger->setupTemporaryFolderLogDir();
    logger->enterNextLogFile(QStringLiteral("merrix.log"), Logger::LogType::Log);
    logger->enterNextLogFile(QStringLiteral("permanent_delete.log"), Logger::LogType::DeleteLog);

    qCInfo(lcApplication).noquote() << "##################" << _theme->appName()
                                    << "locale:" << QLocale::system().name()
                                    << "ui_lang:" << property("ui_lang").toString() << "version:" << _theme->version()
                                    << "os:" << Utility::platformName() << "platform:" << platformName();
    qCInfo(lcApplication) << "Arguments:" << Utility::redactedArguments(arguments(), _secretArguments);
}

bool Application::configVersionMigration()
{
    const auto result = ConfigMigration::configVersionMigration(ConfigMigration::askToContinueInWarningBox);
    // This runs inside the constructor, before the event loop, so the quit is queued. The false
    // result makes the caller log a warning, and start-up continues until the loop begins and ends
    // at once.
    if (result == ConfigMigration::VersionMigrationResult::Refused)
        QTimer::singleShot(0, this, &QCoreApplication::quit);
    return result == ConfigMigration::VersionMigrationResult::Migrated;
}

void Application::setupAccountsAndFolders()
{
    _folderManager.reset();
    _socketApi.reset();
    _folderManager = std::make_unique<FolderMan>();
    _accountManager->setLocalDataWiper(_folderManager.get());
    _socketApi = std::make_unique<SocketApi>(_folderManager.get());
    UserModel::showNoticesOf(_folderManager.get());
    ConfigFile config;
    config.setMigrationPhase(ConfigFile::RestoringAccounts);

    const auto result = AccountManager::AccountsRestoreResult(restoreLegacyAccount());
    const char *resultName = QMetaEnum::fromType<AccountManager::AccountsRestoreResult>().valueToKey(result);
    if (result == AccountManager::AccountsRestoreSuccess
        || result == AccountManager::AccountsRestoreSuccessFromLegacyVersion
        || result == AccountManager::AccountsRestoreSuccessWithSkipped) {
        config.setMigrationPhase(ConfigFile::AccountsRestored);
        const int folderCount = _folderManager->setupFolders();
        _folderManager->setSyncEnabled(true);
        const QList<AccountStatePtr> accounts = _accountManager->accounts();
        QStringList prettyNames;
        for (const AccountStatePtr &state : accounts)
            prettyNames.append(QStringLiteral("- ") + state->account()->prettyName());
        qCWarning(lcApplication) << "Account(s) setup result:" << resultName;
        qCWarning(lcApplication) << folderCount << "folder(s) migrated";
        qCWarning(lcApplication).noquote()
            << accounts.size() << "account(s) migrated:" << prettyNames.join(QLatin1Char('\n'));
    } else {
        qCWarning(lcApplication) << "Migration result: " << resultName;
        qCDebug(lcApplication) << "is migration disabled?" << true;
        qCWarning(lcApplication)
            << "No accounts were migrated, prompting user to set up accounts and folders from scratch.";
        config.setMigrationPhase(ConfigFile::Done);
    }
}

void Application::followAccountInGui(AccountState *accountState)
{
    connect(accountState, &AccountState::stateChanged, _gui, &BrivelGui::slotComputeOverallSyncStatus);
    connect(accountState->account().data(), &Account::serverVersionChanged, _gui,
        &BrivelGui::slotTrayMessageIfServerUnsupported);
    connect(accountState, &AccountState::termsOfServiceChanged, _gui, &BrivelGui::slotNeedToAcceptTermsOfService);
    // Asked once directly, since the account may have learned its server version before the signal
    // was connected.
    _gui->slotTrayMessageIfServerUnsupported(accountState->account());
}

void Application::slotAccountCreated(const AccountPtr &account)
{
    if (const auto tray = Systray::instance())
        connect(account.data(), &Account::lockFileError, tray, &Systray::showErrorMessageDialog);
}

void Application::slotAccountStateAdded(AccountState *accountState)
{
    // During the restore there is a folder manager but no GUI, so the two are checked separately.
    // createGui() connects the accounts that were added before it.
    if (_gui)
        followAccountInGui(accountState);
    if (_folderManager) {
        connect(accountState, &AccountState::stateChanged, _folderManager.get(), &FolderMan::slotAccountStateChanged);
        connect(accountState->account().data(), &Account::serverVersionChanged, _folderManager.get(),
            &FolderMan::slotServerVersionChanged);
    }
}

void Application::slotAccountStateRemoved(AccountState *accountState)
{
    if (_gui) {
        disconnect(accountState, &AccountState::stateChanged, _gui, &BrivelGui::slotComputeOverallSyncStatus);
        disconnect(accountState->account().data(), &Account::serverVersionChanged, _gui,
            &BrivelGui::slotTrayMessageIfServerUnsupported);
    }
    if (_folderManager) {
        disconnect(
            accountState, &AccountState::stateChanged, _folderManager.get(), &FolderMan::slotAccountStateChanged);
        disconnect(accountState->account().data(), &Account::serverVersionChanged, _folderManager.get(),
            &FolderMan::slotServerVersionChanged);
    }
    if (_gui && _accountManager->accounts().isEmpty())
        BrivelSetupWizard::runWizard(
            _folderManager.get(), _accountManager, this, [this](int result) { slotBrivelWizardDone(result); });
}

int Application::restoreLegacyAccount()
{
    const bool alsoRestoreLegacySettings = ConfigFile().overrideServerUrl().isEmpty();
    auto result = _accountManager->restore(alsoRestoreLegacySettings);
    if (result != AccountManager::AccountsRestoreFailure)
        return result;
    // The file may be busy for a moment (a backup, another program): one more try.
    QThread::sleep(5);
    result = _accountManager->restore(alsoRestoreLegacySettings);
    if (result != AccountManager::AccountsRestoreFailure)
        return result;

    qCCritical(lcApplication) << "Could not read the account settings, quitting";
    Utility::waitForAnswer(*createConfigFileErrorBox());
    QTimer::singleShot(0, this, &QCoreApplication::quit);
    return AccountManager::AccountsRestoreFailure;
}

} // namespace Qiv

#include "moc_application.cpp"
