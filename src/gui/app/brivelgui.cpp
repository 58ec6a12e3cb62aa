#include "app/brivelgui.h"

#include "accounts/accountmanager.h"
#include "activity/activity.h"
#include "activity/activitylistmodel.h"
#include "activity/syncconflictsmodel.h"
#include "app/application.h"
#include "config/logger.h"
#include "config/theme.h"
#include "e2ee/clientsideencryptiontokenselector.h"
#include "editlocally/editlocallymanager.h"
#include "emoji/emojimodel.h"
#include "engine/syncengine.h"
#include "filedetails/datefieldbackend.h"
#include "filedetails/fileactionsmodel.h"
#include "filedetails/fileactivitylistmodel.h"
#include "filedetails/filedetails.h"
#include "folders/folderman.h"
#include "folders/foldertraysummary.h"
#include "helpers/guiutility.h"
#include "integration/fileprovider.h"
#include "integration/fileproviderservice.h"
#include "integration/fileprovidersettingscontroller.h"
#include "platform/filemanager.h"
#include "platform/urlopener.h"
#include "progress/progressdispatcher.h"
#include "progress/progressinfo.h"
#include "services/userstatusconnector.h"
#include "settings/logbrowser.h"
#include "settings/settingsdialog.h"
#include "sharing/share.h"
#include "sharing/sharee.h"
#include "sharing/shareemodel.h"
#include "sharing/sharemodel.h"
#include "sharing/sortedsharemodel.h"
#include "style/basetheme.h"
#include "timings.h"
#include "tray/callstatechecker.h"
#include "tray/ringtone.h"
#include "tray/sortedactivitylistmodel.h"
#include "tray/syncstatussummary.h"
#include "tray/systray.h"
#include "tray/unifiedsearchresultslistmodel.h"
#include "tray/userappsmodel.h"
#include "tray/usermodel.h"
#include "tray/userstatusselectormodel.h"
#include "tray/wheelhandler.h"
#include "wizard/brivelsetupwizard.h"

#include <QAbstractItemModel>
#include <QApplication>
#include <QLoggingCategory>
#include <QMessageBox>
#include <QQmlApplicationEngine>
#include <QWidget>

namespace Qiv {

// The threshold is info, so the debug text in slotShowTrayMessage() stays out of the log until a
// logging rule enables it.
Q_LOGGING_CATEGORY(lcBrivelGui, "corvyn.gui.controller", QtInfoMsg)
namespace {

template<typename T>
void registerSingleton(const char *name, T *object)
{
    // The lambda runs when an engine first needs the singleton and returns the pointer captured
    // here. The object must therefore exist at registration, and different engines share the one
    // instance.
    qmlRegisterSingletonType<T>(qmlModuleUri, 1, 0, name, [object](QQmlEngine *, QJSEngine *) -> QObject * {
        // Published, not handed over: the object outlives every engine.
        QJSEngine::setObjectOwnership(object, QJSEngine::CppOwnership);
        return object;
    });
}

// Callers name the icon by a pointer to the theme's member function, which keeps the "tray"
// argument in one place.
QString trayIcon(QString (BaseTheme::*icon)(const QString &) const)
{
    return (BaseTheme::instance()->*icon)(QStringLiteral("tray"));
}

/// The names of the accounts synced through the File Provider, by the state of their domain.
struct FileProviderDomains
{
    QStringList syncing;
    QStringList succeeded;
    QStringList problem;
    // A domain that has not synced yet is in none of the lists and gets no tooltip line. The flag
    // still lets it raise the overall status to Success.
    bool anyNotStarted = false;
};

/// Sorts the File Provider domains of the accounts by their latest sync status; any such account
/// means that not everything is paused.
FileProviderDomains collectFileProviderDomains(const QList<AccountStatePtr> &accounts, bool *allPaused)
{
    // `allPaused` arrives holding the answer for the folders and can only be cleared here, so the
    // caller has to set it first.
    FileProviderDomains domains;
    const Mac::FileProviderService *fileProvider = Mac::FileProvider::instance()->service();
    for (const AccountStatePtr &accountState : accounts) {
        const AccountPtr account = accountState->account();
        if (!fileProvider->vfsEnabledForAccount(account->userIdAtHostWithPort()))
            continue;
        *allPaused = false;
        // The fallback keeps a tooltip line from naming nobody when the account has no display
        // name.
        const QString name
            = account->displayName().isEmpty() ? account->userIdAtHostWithPort() : account->displayName();
        // An unreachable domain counts as a problem whatever its last reported status was, since
        // that status may be out of date. The `continue` keeps the name out of a second list.
        if (!fileProvider->fileProviderDomainReachable(account->fileProviderDomainIdentifier())) {
            domains.problem.append(name);
            continue;
        }
        // There is no default branch, so that the compiler can point out a status added to the
        // enumeration later.
        switch (fileProvider->latestReceivedSyncStatusForAccount(account)) {
        case SyncResult::Undefined:
        case SyncResult::NotYetStarted:
            domains.anyNotStarted = true;
            break;
        case SyncResult::SyncPrepare:
        case SyncResult::SyncRunning:
        case SyncResult::SyncAbortRequested:
            domains.syncing.append(name);
            break;
        case SyncResult::Success:
            domains.succeeded.append(name);
            break;
        case SyncResult::Problem:
        case SyncResult::Error:
        case SyncResult::SetupError:
            domains.problem.append(name);
            break;
        // A paused domain adds no tooltip line and leaves the overall status to the folders and
        // the other domains.
        case SyncResult::Paused:
            break;
        }
    }
    return domains;
}

/// Names each disconnected account with its state and connection errors.
QString disconnectedAccountsToolTip(const QList<AccountStatePtr> &problemAccounts)
{
    // The heading and the accounts are separated by empty lines, while an account's errors follow
    // it on lines of their own. One account with two errors thus gives the heading, an empty line,
    // the account line and two error lines.
    QStringList lines {BrivelGui::tr("Disconnected from accounts:")};
    for (const AccountStatePtr &accountState : std::as_const(problemAccounts)) {
        // The two-argument form of arg() fills both places in one pass, so a display name that
        // contains "%2" is not itself replaced.
        QString line
            = BrivelGui::tr("Account %1: %2")
                  .arg(accountState->account()->displayName(), AccountState::stateString(accountState->state()));
        if (const QStringList errors = accountState->connectionErrors(); !errors.isEmpty())
            line += u'\n' + errors.join(u'\n');
        lines.append(line);
    }
    return lines.join(QStringLiteral("\n\n"));
}

/// The folders' overall status, overridden by the File Provider domains.
SyncResult::Status overallSyncStatus(const Folder::Map &folderMap, const FileProviderDomains &domains)
{
    SyncResult::Status status = SyncResult::Undefined;
    bool unresolvedConflicts = false;
    const ProgressInfo *progress = nullptr;
    FolderTraySummary::overallStatus(folderMap.values(), &status, &unresolvedConflicts, &progress);

    const auto keepsOwnStatus = [](SyncResult::Status value) {
        return value == SyncResult::SyncRunning || value == SyncResult::Problem || value == SyncResult::Error
            || value == SyncResult::SetupError;
    };
    if (!domains.problem.isEmpty())
        status = SyncResult::Problem;
    else if (!domains.syncing.isEmpty())
        status = keepsOwnStatus(status) ? status : SyncResult::SyncRunning;
    else if (!domains.succeeded.isEmpty() || domains.anyNotStarted)
        status = keepsOwnStatus(status) ? status : SyncResult::Success;
    if ((status == SyncResult::Success && unresolvedConflicts) || status == SyncResult::Undefined)
        status = SyncResult::Problem;
    return status;
}

QString trayIconForStatus(SyncResult::Status status)
{
    // Stays empty only for a value outside the enumeration, as the switch covers the listed states
    // without a default branch.
    QString iconPath;
    switch (status) {
    case SyncResult::NotYetStarted:
    case SyncResult::SyncPrepare:
    case SyncResult::SyncRunning:
        iconPath = trayIcon(&BaseTheme::syncingIcon);
        break;
    case SyncResult::SyncAbortRequested:
    case SyncResult::Paused:
        iconPath = trayIcon(&BaseTheme::syncPausedIcon);
        break;
    case SyncResult::Success:
        iconPath = trayIcon(&BaseTheme::syncSuccessIcon);
        break;
    // overallSyncStatus() has already turned Undefined into Problem; both share the warning icon,
    // so the result is the same for a caller that passes Undefined directly.
    case SyncResult::Undefined:
    case SyncResult::Problem:
        iconPath = trayIcon(&BaseTheme::syncWarningIcon);
        break;
    case SyncResult::Error:
    case SyncResult::SetupError:
        iconPath = trayIcon(&BaseTheme::syncErrorIcon);
        break;
    }
    return iconPath;
}

/// One line per folder and per File Provider domain, or the hint that nothing is configured.
QString syncStatusToolTip(const Folder::Map &folderMap, const FileProviderDomains &domains)
{
    if (folderMap.isEmpty() && domains.syncing.isEmpty() && domains.succeeded.isEmpty() && domains.problem.isEmpty())
        return BrivelGui::tr("There are no sync folders configured.");

    QStringList lines;
    for (const Folder *folder : folderMap) {
        const SyncResult result = folder->syncResult();
        lines.append(BrivelGui::tr("%1: %2").arg(folder->shortGuiLocalPath(),
            FolderTraySummary::tooltipStatusString(result.status(),
                result.numNewConflictItems() + result.numOldConflictItems() > 0, folder->syncPaused(),
                &folder->syncEngine().progressInfo())));
    }
    for (const QString &name : std::as_const(domains.syncing))
        lines.append(BrivelGui::tr("macOS VFS for %1: Sync is running.").arg(name));
    for (const QString &name : std::as_const(domains.succeeded))
        lines.append(BrivelGui::tr("macOS VFS for %1: Last sync was successful.").arg(name));
    for (const QString &name : std::as_const(domains.problem))
        lines.append(BrivelGui::tr("macOS VFS for %1: A problem was encountered.").arg(name));
    return lines.join(u'\n');
}

} // namespace

void showInFileManager(const QString &localPath)
{
    FileManager::current().showInFileManager(localPath);
}

BrivelGui::BrivelGui(FolderMan *folderManager, AccountManager *accountManager, Application *parent)
    : QObject(parent)
    , _folderManager(folderManager)
    , _accountManager(accountManager)
    , _tray(Systray::instance())
    , _engine(new QQmlApplicationEngine(this))
{
    // The engine's image providers find their accounts in the registry the tray knows by then.
    _tray->setAccountManager(accountManager);
    _tray->setTrayEngine(_engine);
    _tray->setFolderManager(folderManager);
    UserModel::instance()->setContext({accountManager, folderManager, _tray});
    EditLocallyManager::instance()->setContext({accountManager, folderManager, _tray});
    _tray->setIcon(trayIcon(&BaseTheme::syncOfflineIcon));
    _tray->setVisible(true);

    connect(_tray, &Systray::activated, this, &BrivelGui::slotTrayClicked);
    connect(_tray, &Systray::openHelp, this, &BrivelGui::slotHelp);
    connect(_tray, &Systray::openAccountWizard, this, &BrivelGui::slotNewAccountWizard);
    connect(_tray, &Systray::openSettings, this, &BrivelGui::slotShowSettings);
    connect(_tray, &Systray::openSettingsForSandboxReapproval, this, &BrivelGui::slotShowSettingsForSandboxReapproval);
    connect(_tray, &Systray::shutdown, this, &QCoreApplication::quit);
    connect(ProgressDispatcher::instance(), &ProgressDispatcher::progressInfo, this, &BrivelGui::slotUpdateProgress);
    if (FolderMan *manager = _folderManager) {
        connect(manager, &FolderMan::folderSyncStateChange, this, &BrivelGui::slotSyncStateChange);
        connect(manager, &FolderMan::folderSyncStateChange, this, &BrivelGui::slotComputeOverallSyncStatus);
        // A folder that goes takes its state out of the summary at once.
        connect(manager, &FolderMan::folderListChanged, this, &BrivelGui::slotComputeOverallSyncStatus);
    }
    if (AccountManager *accounts = _accountManager) {
        connect(accounts, &AccountManager::accountRemoved, this, &BrivelGui::slotComputeOverallSyncStatus);
        connect(accounts, &AccountManager::accountAdded, this, &BrivelGui::slotComputeOverallSyncStatus);
    }
    connect(Mac::FileProvider::instance()->service(), &Mac::FileProviderService::syncStateChanged, this,
        &BrivelGui::slotComputeOverallSyncStatus);
    connect(Logger::instance(), &Logger::guiLog, this, &BrivelGui::slotShowTrayMessage);
    connect(Logger::instance(), &Logger::guiMessage, this, &BrivelGui::slotShowGuiMessage);

    _progressCoalescing.setSingleShot(true);
    connect(&_progressCoalescing, &QTimer::timeout, this, &BrivelGui::slotComputeOverallSyncStatus);

    registerQmlTypes();
}

BrivelGui::~BrivelGui()
{
    // Both windows have no parent: they go with the controller they call.
    delete _settingsDialog;
    // Either window may not exist at this point, as both are made on first use; deleting a null
    // pointer does nothing.
    delete _logBrowser;
}

SettingsDialog *BrivelGui::settingsDialog() const
{
    return _settingsDialog;
}

LogBrowser *BrivelGui::logBrowser() const
{
    return _logBrowser;
}

void BrivelGui::registerQmlTypes()
{
    // The QML type registry belongs to the process, not to an engine or a controller, so a second
    // controller must not register again. The flag is not guarded against threads: the function
    // belongs on the GUI thread.
    static bool registered = false;
    if (registered)
        return;
    registered = true;

    qmlRegisterType<SyncStatusSummary>(qmlModuleUri, 1, 0, "SyncStatusSummary");
    qmlRegisterType<EmojiModel>(qmlModuleUri, 1, 0, "EmojiModel");
    qmlRegisterType<UserStatusSelectorModel>(qmlModuleUri, 1, 0, "UserStatusSelectorModel");
    qmlRegisterType<ActivityListModel>(qmlModuleUri, 1, 0, "ActivityListModel");
    qmlRegisterType<FileActivityListModel>(qmlModuleUri, 1, 0, "FileActivityListModel");
    qmlRegisterType<SortedActivityListModel>(qmlModuleUri, 1, 0, "SortedActivityListModel");
    qmlRegisterType<WheelHandler>(qmlModuleUri, 1, 0, "WheelHandler");
    qmlRegisterType<CallStateChecker>(qmlModuleUri, 1, 0, "CallStateChecker");
    qmlRegisterType<Ringtone>(qmlModuleUri, 1, 0, "Ringtone");
    qmlRegisterType<Quick::DateFieldBackend>(qmlModuleUri, 1, 0, "DateFieldBackend");
    qmlRegisterType<FileDetails>(qmlModuleUri, 1, 0, "FileDetails");
    qmlRegisterType<ShareModel>(qmlModuleUri, 1, 0, "ShareModel");
    qmlRegisterType<ShareeModel>(qmlModuleUri, 1, 0, "ShareeModel");
    qmlRegisterType<SortedShareModel>(qmlModuleUri, 1, 0, "SortedShareModel");
    qmlRegisterType<SyncConflictsModel>(qmlModuleUri, 1, 0, "SyncConflictsModel");
    qmlRegisterType<FileActionsModel>(qmlModuleUri, 1, 0, "FileActionsModel");

    // QML may name these types, for properties and enumerations, but not create them. The last
    // argument is the message QML reports when a document tries.
    qmlRegisterUncreatableType<QAbstractItemModel>(
        qmlModuleUri, 1, 0, "QAbstractItemModel", QStringLiteral("QAbstractItemModel"));
    qmlRegisterUncreatableType<Activity>(qmlModuleUri, 1, 0, "activity", QStringLiteral("Activity"));
    qmlRegisterUncreatableType<ParloNotificationData>(
        qmlModuleUri, 1, 0, "parloNotificationData", QStringLiteral("ParloNotificationData"));
    qmlRegisterUncreatableType<UnifiedSearchResultsListModel>(
        qmlModuleUri, 1, 0, "UnifiedSearchResultsListModel", QStringLiteral("UnifiedSearchResultsListModel"));
    qmlRegisterUncreatableType<UserStatus>(qmlModuleUri, 1, 0, "userStatus", QStringLiteral("Access to Status enum"));
    qmlRegisterUncreatableType<Sharee>(qmlModuleUri, 1, 0, "sharee", QStringLiteral("Access to Type enum"));
    qmlRegisterUncreatableType<ClientSideEncryptionTokenSelector>(
        qmlModuleUri, 1, 0, "ClientSideEncryptionTokenSelector", QStringLiteral("Access to the certificate selector"));

    // The names are given without the namespace, so that a lookup by the short name finds the
    // type. Changing one breaks the code that refers to it as text.
    qRegisterMetaType<ActivityListModel *>("ActivityListModel*");
    qRegisterMetaType<UnifiedSearchResultsListModel *>("UnifiedSearchResultsListModel*");
    qRegisterMetaType<UserStatus>("UserStatus");
    qRegisterMetaType<SharePtr>("SharePtr");
    qRegisterMetaType<ShareePtr>("ShareePtr");
    qRegisterMetaType<Sharee>("Sharee");
    qRegisterMetaType<Activity>();
    qRegisterMetaType<ActivityLink>();
    qRegisterMetaType<ActivityList>("ActivityList");

    // The instance() calls run now, not when QML first asks, so these objects exist from here on.
    registerSingleton("UserModel", UserModel::instance());
    registerSingleton("UserAppsModel", UserAppsModel::instance());
    registerSingleton("Theme", Theme::instance());
    registerSingleton("Systray", Systray::instance());
    registerSingleton("WLTheme", BaseTheme::instance());
    registerSingleton("FileProviderSettingsController", Mac::FileProviderSettingsController::instance());
}

void BrivelGui::createTray()
{
    _tray->create();
}

void BrivelGui::createTrayInBackground()
{
    _tray->createInBackground();
}

void BrivelGui::hideAndShowTray()
{
    // Hiding first makes the second call a real change. Asking a tray icon that already counts as
    // visible to show itself would not register it again.
    _tray->setVisible(false);
    _tray->setVisible(true);
}

// The tray icon and its tooltip

void BrivelGui::slotComputeOverallSyncStatus()
{
    const QList<AccountStatePtr> accounts = _accountManager->accounts();
    QList<AccountStatePtr> problemAccounts;
    // Without accounts the loop leaves this true and `problemAccounts` empty, so the tray asks the
    // user to sign in.
    bool allSignedOut = true;
    for (const AccountStatePtr &accountState : accounts) {
        if (!accountState->isConnected())
            problemAccounts.append(accountState);
        if (!accountState->isSignedOut())
            allSignedOut = false;
    }

    const FolderMan *manager = _folderManager;
    const Folder::Map folderMap = manager ? manager->map() : Folder::Map();
    // std::all_of is true for an empty map, so without folders it is the File Provider domains
    // that decide whether everything counts as paused.
    bool allPaused
        = std::all_of(folderMap.cbegin(), folderMap.cend(), [](const Folder *folder) { return folder->syncPaused(); });
    // Has to follow the folders' result, because the call may clear `allPaused`.
    const FileProviderDomains domains = collectFileProviderDomains(accounts, &allPaused);

    QString iconPath;
    QString toolTip;
    // The first matching case wins. With three accounts, one of them disconnected, the tray shows
    // the offline icon and names that account, even while the other two sync; folder details
    // appear only in the last case.
    if (!problemAccounts.isEmpty()) {
        iconPath = trayIcon(&BaseTheme::syncOfflineIcon);
        toolTip = disconnectedAccountsToolTip(problemAccounts);
    } else if (allSignedOut) {
        iconPath = trayIcon(&BaseTheme::syncOfflineIcon);
        toolTip = tr("Please sign in");
    } else if (allPaused) {
        iconPath = trayIcon(&BaseTheme::syncPausedIcon);
        toolTip = tr("Account synchronization is disabled");
    } else {
        iconPath = trayIconForStatus(overallSyncStatus(folderMap, domains));
        toolTip = syncStatusToolTip(folderMap, domains);
    }

    _tray->setIcon(iconPath);
    _tray->setToolTip(toolTip);
    // Emitted last, so that a receiver finds the icon and the tooltip already set.
    Q_EMIT trayStatusComputed();
}

void BrivelGui::slotUpdateProgress(const QString &folder, const ProgressInfo &progress)
{
    // The folder does not matter, since the status is computed for all of them. Finished schedules
    // its own delayed computation. Propagating starts the shared timer only when it is idle: with
    // an interval of 1000 ms, events at 0, 200 and 900 give one update at 1000. Restarting it on
    // each event would postpone the update for as long as progress kept coming. Other states are
    // ignored.
    Q_UNUSED(folder)
    if (progress.status() == ProgressInfo::Finished)
        QTimer::singleShot(
            Timings::current().trayStatusAfterPropagation, this, &BrivelGui::slotComputeOverallSyncStatus);
    else if (progress.status() == ProgressInfo::Propagating && !_progressCoalescing.isActive())
        _progressCoalescing.start(Timings::current().trayStatusProgressCoalescing);
}

void BrivelGui::slotSyncStateChange(Folder *folder)
{
    // Only the log entry is skipped for a null folder; the overall status has its own connection
    // to the same signal.
    if (!folder)
        return;
    const SyncResult result = folder->syncResult();
    qCInfo(lcApplication).noquote() << QStringLiteral("Sync state changed for folder ") + folder->remoteUrl().toString()
            + QStringLiteral(": ") + result.statusString();
    // The listed states mark a run that is over or being aborted, and ask the logger for its next
    // file. The others, such as SyncRunning, do not, so a run is not split between files as it
    // starts.
    switch (result.status()) {
    case SyncResult::Success:
    case SyncResult::Problem:
    case SyncResult::SyncAbortRequested:
    case SyncResult::Error:
        Logger::instance()->enterNextLogFile(QStringLiteral("merrix.log"), Logger::LogType::Log);
        break;
    default:
        break;
    }
}

// Messages

void BrivelGui::slotShowTrayMessage(const QString &title, const QString &msg)
{
    qCDebug(lcBrivelGui).noquote() << QStringLiteral("Going to show notification with title: '") + title
            + QStringLiteral("' and message: '") + msg + u'\'';
    // Without a tray the message goes to the log as a warning, so its text is not lost.
    if (_tray)
        _tray->showMessage(title, msg);
    else
        qCWarning(lcApplication).noquote() << QStringLiteral("Tray not ready: ") + msg;
}

void BrivelGui::slotShowTrayUpdateMessage(const QString &title, const QString &msg, const QUrl &webUrl)
{
    if (_tray)
        _tray->showUpdateMessage(title, msg, webUrl);
    else
        qCWarning(lcApplication).noquote() << QStringLiteral("Tray not ready: ") + msg;
}

void BrivelGui::slotShowGuiMessage(const QString &title, const QString &message)
{
    // open() returns at once, where exec() would hold up the code that sent the log message. With
    // no parent and no pointer kept, the box is freed by WA_DeleteOnClose.
    auto *box = new QMessageBox;
    box->setWindowFlags(box->windowFlags() | Qt::WindowStaysOnTopHint);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setText(message);
    box->setWindowTitle(title);
    box->setIcon(QMessageBox::Information);
    box->open();
}

void BrivelGui::slotTrayMessageIfServerUnsupported(const AccountPtr &account)
{
    // Callers may pass any account, as the check is made here; a supported server produces no
    // message.
    if (!account->serverVersionUnsupported())
        return;
    slotShowTrayMessage(tr("Unsupported Server Version"),
        tr("The server on account %1 runs an unsupported version %2. Using this client with unsupported server "
           "versions is untested and potentially dangerous. Proceed at your own risk.")
            .arg(account->displayName(), account->serverVersion()));
}

void BrivelGui::slotNeedToAcceptTermsOfService(const AccountPtr &account, AccountState::State state)
{
    // The slot takes any state and filters here, so it can be connected to a state change
    // directly. Each call with the matching state shows the message and opens the browser again.
    if (state != AccountState::NeedToSignTermsOfService)
        return;
    slotShowTrayMessage(tr("Terms of service"),
        tr("Your account %1 requires you to accept the terms of service of your server. You will be redirected to %2 "
           "to acknowledge that you have read it and agrees with it.")
            .arg(account->displayName(), account->url().toString()));
    Utility::openBrowser(account->url());
}

// The tray icon's clicks and the windows

void BrivelGui::slotTrayClicked(QSystemTrayIcon::ActivationReason reason)
{
    // A single click toggles the tray window and a double click opens the local folder; other
    // reasons, such as the context menu, do nothing here.
    if (reason == QSystemTrayIcon::Trigger) {
        // A running set-up wizard, then open file details windows come first; the click does nothing
        // else then.
        if (BrivelSetupWizard::bringWizardToFrontIfVisible() || _tray->raiseDialogs())
            return;
        // Without accounts there is nothing to show in the tray window, so the click goes to
        // slotOpenSettingsDialog(), which starts the setup wizard in that case.
        if (_tray->isOpen())
            _tray->hideWindow();
        else if (!_accountManager->accounts().isEmpty())
            _tray->showWindow();
        else
            slotOpenSettingsDialog();
    } else if (reason == QSystemTrayIcon::DoubleClick) {
        // There may be no current user, or one without a local folder; the double click then has
        // no effect.
        if (const User *user = UserModel::instance()->currentUser(); user && user->hasLocalFolder())
            UserModel::instance()->openCurrentAccountLocalFolder();
    }
}

void BrivelGui::slotOpenMainDialog()
{
    _tray->showWindow();
}

void BrivelGui::slotOpenSettingsDialog()
{
    if (!_accountManager->accounts().isEmpty()) {
        // Closes the dialog only when it is the active window. One that is open behind another
        // window is brought forward instead, as the user probably cannot see it.
        if (_settingsDialog && QApplication::activeWindow() == _settingsDialog)
            _settingsDialog->close();
        else
            slotShowSettings();
        return;
    }
    qCInfo(lcApplication) << "No configured folders yet, starting setup wizard";
    slotNewAccountWizard();
}

void BrivelGui::slotShowSettings()
{
    // The connections are made only with a new dialog; making them on each call would run the
    // slots several times per signal.
    if (!_settingsDialog) {
        _settingsDialog = new SettingsDialog(_folderManager, _accountManager, _tray);
        // Closing deletes the dialog, so `_settingsDialog` has to read as null afterwards for the
        // next call to build a new one.
        _settingsDialog->setAttribute(Qt::WA_DeleteOnClose);
        connect(_settingsDialog, &SettingsDialog::logBrowserRequested, this, &BrivelGui::slotToggleLogBrowser);
        connect(_settingsDialog, &SettingsDialog::onActivate, this, &BrivelGui::isShowingSettingsDialog);
        connect(_settingsDialog, &SettingsDialog::folderChanged, this, &BrivelGui::slotComputeOverallSyncStatus);
        connect(_settingsDialog, &SettingsDialog::openFolderAlias, this, &BrivelGui::slotFolderOpenAction);
        // The dialog is the receiver, so this connection to the longer-lived tray disappears when
        // the dialog is deleted.
        connect(_tray, &Systray::hideSettingsDialog, _settingsDialog, &QWidget::close);
        _settingsDialog->show();
    }
    Utility::raiseDialog(_settingsDialog);
}

void BrivelGui::slotShowSyncProtocol()
{
    slotShowSettings();
}

void BrivelGui::slotShowSettingsForSandboxReapproval()
{
    AccountState *accountState = nullptr;
    if (const FolderMan *manager = _folderManager) {
        for (const Folder *folder : manager->map()) {
            if (folder->sandboxAccess()->needsSandboxBookmark()) {
                accountState = folder->accountState();
                break;
            }
        }
    }
    const bool existed = _settingsDialog;
    slotShowSettings();
    if (!accountState)
        return;
    if (existed)
        _settingsDialog->showAccount(accountState);
    else
        _settingsDialog->setInitialAccount(accountState);
}

void BrivelGui::slotSettingsDialogActivated()
{
    Q_EMIT isShowingSettingsDialog();
}

void BrivelGui::slotNewAccountWizard()
{
    auto *application = qobject_cast<Application *>(parent());
    BrivelSetupWizard::runWizard(_folderManager, _accountManager, application,
        [application](int result) { application->slotBrivelWizardDone(result); });
}

void BrivelGui::slotToggleLogBrowser()
{
    // Made on first use and then hidden rather than deleted, so toggling again brings back the
    // same window.
    if (!_logBrowser)
        _logBrowser = new LogBrowser;
    if (_logBrowser->isVisible())
        _logBrowser->hide();
    else
        Utility::raiseDialog(_logBrowser);
}

void BrivelGui::slotShutdown()
{
    // Closing also deletes the dialog, through WA_DeleteOnClose. The log browser goes when the
    // event loop next handles deferred deletions; whatever is left by then falls to the
    // destructor.
    if (_settingsDialog)
        _settingsDialog->close();
    if (_logBrowser)
        _logBrowser->deleteLater();
}

void BrivelGui::slotHelp()
{
    // "Help-Link" is a key in the translation catalogues, which lets a language have its own help
    // page. The context and the key must stay as written to match them.
    Utility::openBrowser(QUrl(QCoreApplication::translate("Qiv::Theme", "Help-Link")));
}

void BrivelGui::slotFolderOpenAction(const QString &alias)
{
    // An unknown alias, or no folder manager, ends in a null folder and nothing is opened.
    const FolderMan *manager = _folderManager;
    const Folder *folder = manager ? manager->folder(alias) : nullptr;
    if (!folder)
        return;
    qCInfo(lcApplication).noquote() << QStringLiteral("opening local url ") + folder->path();
    // fromLocalFile() escapes characters that have a meaning in a URL: a folder named "a#b" stays
    // one path instead of being cut at the "#".
    UrlOpener::current().openUrl(QUrl::fromLocalFile(folder->path()));
}

void BrivelGui::slotOpenPath(const QString &path)
{
    showInFileManager(path);
}

void BrivelGui::slotShowShareDialog(const QString &localPath) const
{
    _tray->createShareDialog(localPath);
}

void BrivelGui::slotShowFileActivityDialog(const QString &localPath) const
{
    _tray->createFileActivityDialog(localPath);
}

void BrivelGui::slotShowFileActionsDialog(const QString &localPath) const
{
    _tray->showFileActionsDialog(localPath);
}

void BrivelGui::slotOpenBrivel()
{
    // The account travels as a property of the object that sent the signal. This slot expects an
    // AccountPtr there, while slotLogin() and slotLogout() expect an AccountStatePtr under the
    // same name; a value of another type reads as null. A direct call has no sender and does
    // nothing.
    const auto account = sender() ? sender()->property("vu_account").value<AccountPtr>() : AccountPtr();
    if (account)
        Utility::openBrowser(account->url());
}

void BrivelGui::slotLogin()
{
    const auto accountState = sender() ? sender()->property("vu_account").value<AccountStatePtr>() : AccountStatePtr();
    if (accountState) {
        // Earlier rejections are dropped before signIn(), so that the new attempt does not begin
        // with them in place. The loop over all accounts below leaves them as they are.
        accountState->account()->resetRejectedCertificates();
        accountState->signIn();
        return;
    }
    // A sender without an account state, or a direct call, means all accounts.
    for (const AccountStatePtr &state : _accountManager->accounts())
        state->signIn();
}

void BrivelGui::slotLogout()
{
    // Follows the same rule as slotLogin(): the sender's account if it carries one, otherwise all
    // of them.
    const auto accountState = sender() ? sender()->property("vu_account").value<AccountStatePtr>() : AccountStatePtr();
    if (accountState) {
        accountState->signOutByUi();
        return;
    }
    for (const AccountStatePtr &state : _accountManager->accounts())
        state->signOutByUi();
}

} // namespace Qiv

#include "moc_brivelgui.cpp"
