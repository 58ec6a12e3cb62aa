// The running program's own handlers, on a real application object in this process: the start-up
// connection check without accounts, the end of the setup wizard, the last account going, palette
// changes, the settings window raising the re-login windows, and files handed over by the system
// (placeholders downloaded and then opened). Alice's files on the test server; the desktop's URL
// opener records.

#include "accounts/accountmanager.h"
#include "accounts/remotewipe.h"
#include "app/application.h"
#include "common/utility.h"
#include "config/theme.h"
#include "creds/webflowcredentialsdialog.h"
#include "davtesthelpers.h"
#include "folders/folder.h"
#include "folders/folderman.h"
#include "folders/foldersyncqueue.h"
#include "guitestmain.h"
#include "settings/accountsettings.h"
#include "settings/folderstatusmodel.h"
#include "settings/folderstatusview.h"
#include "settings/settingsdialog.h"
#include "testtimeouts.h"
#include "tray/systray.h"
#include "wizard/brivelsetupwizard.h"
#include "wizard/brivelwizard.h"

#include <QDesktopServices>
#include <QFileOpenEvent>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

using namespace Qiv;

namespace {

/// Records the local files the program asks the desktop to open.
class FileOpener : public QObject
{
    Q_OBJECT
public:
    FileOpener() { QDesktopServices::setUrlHandler(QStringLiteral("file"), this, "open"); }
    ~FileOpener() override { QDesktopServices::unsetUrlHandler(QStringLiteral("file")); }
    QList<QUrl> opened;

public Q_SLOTS:
    void open(const QUrl &url) { opened.append(url); }
};

Application *application()
{
    return static_cast<Application *>(QCoreApplication::instance());
}

/// Closes the running setup wizard and waits until it is deleted, which reports Rejected.
bool closeWizard()
{
    const QPointer<BrivelSetupWizard> wizard = BrivelSetupWizard::current();
    if (!wizard)
        return true;
    wizard->wizard()->close();
    return QTest::qWaitFor([&wizard] { return !wizard; }, TestTimeouts::wait);
}

const QString suffix = QString::fromLatin1(virtualFileSuffix);

} // namespace

class TestApplicationEvents : public QObject
{
    Q_OBJECT

    /// Alice's account, registered while a test needs one.
    std::unique_ptr<TestHelpers::DavServer> _dav;
    AccountStatePtr _accountState;

    void addAccount()
    {
        _dav = std::make_unique<TestHelpers::DavServer>();
        _accountState = AccountManager::instance()->addAccount(_dav->account);
        _accountState->slotConnectionValidatorResult(ConnectionValidator::Connected, {});
    }

private Q_SLOTS:
    // Started without accounts, the first connection check starts the setup wizard and ends the
    // checks.
    void initTestCase()
    {
        QVERIFY(AccountManager::instance()->accounts().isEmpty());
        QVERIFY(application()->isCheckingConnection());
        QTRY_VERIFY_WITH_TIMEOUT(BrivelSetupWizard::current(), TestTimeouts::wait);
        QVERIFY(!application()->isCheckingConnection());
        QVERIFY(closeWizard());
        QVERIFY(application()->folderManager()->syncQueue()->isEnabled());
    }

    void cleanup()
    {
        QVERIFY(closeWizard());
        if (_accountState) {
            const auto removing = std::exchange(_accountState, {});
            if (const auto folders = application()->folderManager()->map(); !folders.isEmpty())
                application()->folderManager()->unloadAndDeleteAllFolders();
            AccountManager::instance()->deleteAccount(removing.data(), AccountManager::AppToken::Keep);
        }
        QVERIFY(closeWizard());
        _dav.reset();
    }

    void wizardDone_data()
    {
        QTest::addColumn<int>("result");
        QTest::newRow("rejected") << int(QDialog::Rejected);
        QTest::newRow("accepted") << int(QDialog::Accepted);
    }

    // Syncing runs again whatever the result; only an accepted wizard re-arms the connection check,
    // registers the program to start at login and shows the tray window: at once when it is made, else
    // as soon as start-up has made it.
    void wizardDone()
    {
        QFETCH(int, result);
        addAccount();
        const QString autostart
            = QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) + QStringLiteral("/autostart");
        QDir(autostart).removeRecursively();
        Systray::instance()->hideWindow();
        application()->folderManager()->setSyncEnabled(false);

        application()->slotBrivelWizardDone(result);

        QVERIFY(application()->folderManager()->syncQueue()->isEnabled());
        const bool accepted = result == QDialog::Accepted;
        QCOMPARE(application()->isCheckingConnection(), accepted);
        QCOMPARE(!QDir(autostart).isEmpty(QDir::Files), accepted);
        QVERIFY(!BrivelSetupWizard::current());
        QTRY_VERIFY_WITH_TIMEOUT(!Systray::instance()->isLoadingTrayWindow(), TestTimeouts::wait);
        QVERIFY(Systray::instance()->trayWindow());
        QCOMPARE(Systray::instance()->isOpen(), accepted);
    }

    // The desktop entry that the build installs and the autostart entry that the program writes name
    // the icon that the build installs, and the entry names the class of the program's windows (on
    // X11 the application's name), so that task bars tie the windows to it.
    void desktopEntriesMatchTheProgram()
    {
        const QString share = QStringLiteral(MERRIXDESK_SHARE_DIR);
        const auto value = [](const QString &entry, const QString &key) {
            QFile file(entry);
            if (!file.open(QIODevice::ReadOnly))
                return QStringLiteral("(unreadable %1)").arg(entry);
            const QStringList lines = QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'));
            const QStringList found = lines.filter(QRegularExpression(QLatin1Char('^') + key + QLatin1Char('=')));
            return found.isEmpty() ? QString() : found.first().mid(key.size() + 1);
        };
        const QString desktopEntry
            = share + QStringLiteral("/applications/") + QStringLiteral(MERRIXDESK_DESKTOP_ENTRY);
        QCOMPARE(value(desktopEntry, QStringLiteral("StartupWMClass")), QCoreApplication::applicationName());
        const QString icon = value(desktopEntry, QStringLiteral("Icon"));
        QVERIFY(
            QFileInfo::exists(share + QStringLiteral("/icons/hicolor/48x48/apps/") + icon + QStringLiteral(".png")));

        const Theme *theme = Theme::instance();
        Utility::setLaunchOnStartup(theme->appName(), theme->appNameGUI(), true);
        const QString autostart = QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation)
            + QStringLiteral("/autostart/") + theme->appName() + QStringLiteral(".desktop");
        QCOMPARE(value(autostart, QStringLiteral("Icon")), icon);
        Utility::setLaunchOnStartup(theme->appName(), theme->appNameGUI(), false);
    }

    // Removing the last account starts the setup wizard.
    void lastAccountRemovedStartsTheWizard()
    {
        addAccount();
        QVERIFY(!BrivelSetupWizard::current());
        AccountManager::instance()->deleteAccount(
            std::exchange(_accountState, {}).data(), AccountManager::AppToken::Keep);
        QVERIFY(BrivelSetupWizard::current());
    }

    // A remote wipe the server ordered for an account goes to the program's folder manager, which
    // removes the account's folders before the account goes.
    void remoteWipeGoesThroughTheFolderManager()
    {
        addAccount();
        QSignalSpy wiped(application()->folderManager(), &FolderMan::wipeDone);
        Q_EMIT _accountState->remoteWipe()->authorized(_accountState.data());
        QTRY_COMPARE_WITH_TIMEOUT(wiped.size(), 1, TestTimeouts::wait);
        QCOMPARE(wiped.first().first().value<AccountState *>(), _accountState.data());
    }

    void paletteChangeIsAnnounced()
    {
        QSignalSpy announced(application(), &Application::systemPaletteChanged);
        QEvent event(QEvent::ApplicationPaletteChange);
        QCoreApplication::sendEvent(application(), &event);
        QCOMPARE(announced.size(), 1);
    }

    // The settings window coming to the front raises a re-login window, so that it is not hidden
    // behind the settings.
    void settingsWindowRaisesReloginWindow()
    {
        WebFlowCredentialsDialog relogin(nullptr, false);
        QVERIFY(!relogin.isVisible());
        Q_EMIT application()->isShowingSettingsDialog();
        QTRY_VERIFY_WITH_TIMEOUT(relogin.isVisible(), TestTimeouts::wait);
    }

    void fileOpenOutsideFolders_data()
    {
        QTest::addColumn<QString>("name");
        QTest::newRow("placeholder outside every folder") << QStringLiteral("doc.txt") + suffix;
        QTest::newRow("not a placeholder") << QStringLiteral("doc.txt");
    }

    // Files that are no placeholder of a sync folder are only logged.
    void fileOpenOutsideFolders()
    {
        QFETCH(QString, name);
        FileOpener opener;
        QTemporaryDir dir;
        const QString path = dir.filePath(name);
        QVERIFY(QFile(path).open(QIODevice::WriteOnly));
        QFileOpenEvent event(path);
        QCoreApplication::sendEvent(application(), &event);
        QTest::qWait(100);
        QVERIFY(opener.opened.isEmpty());
        QVERIFY(QFileInfo::exists(path));
    }

    // A placeholder handed over by the system is downloaded with the folder's next sync and then
    // opened as the real file.
    void placeholderIsDownloadedAndOpened()
    {
        QCoreApplication::addLibraryPath(QStringLiteral(VFS_SUFFIX_PLUGIN_DIR));
        addAccount();
        FileOpener opener;
        _dav->tree.addFile(QStringLiteral("docs/report.txt"), QByteArray("the report"));
        QTemporaryDir dir;
        FolderDefinition definition;
        definition.alias = QStringLiteral("virtual");
        definition.localPath = dir.path() + QStringLiteral("/");
        definition.targetPath = QStringLiteral("/");
        definition.virtualFilesMode = Vfs::WithSuffix;
        Folder *folder = application()->folderManager()->addFolder(_accountState.data(), definition);
        QVERIFY(folder);
        folder->vfsState()->setRootPinState(PinState::OnlineOnly);
        QSignalSpy finished(folder, &Folder::syncFinished);
        application()->folderManager()->scheduleFolderForImmediateSync(folder);
        QVERIFY(finished.wait(TestTimeouts::wait));
        const QString placeholder = dir.filePath(QStringLiteral("docs/report.txt") + suffix);
        QVERIFY(QFileInfo::exists(placeholder));

        QFileOpenEvent event(placeholder);
        QCoreApplication::sendEvent(application(), &event);

        const QString real = dir.filePath(QStringLiteral("docs/report.txt"));
        QTRY_COMPARE_WITH_TIMEOUT(opener.opened, QList<QUrl> {QUrl::fromLocalFile(real)}, TestTimeouts::wait);
        QFile file(real);
        QVERIFY(file.open(QIODevice::ReadOnly));
        QCOMPARE(file.readAll(), QByteArray("the report"));
    }

    // The settings window that the program opens acts on the application's folder manager, though
    // another manager exists: pausing a folder from its account page pauses the application's
    // folder. Last, as the other manager takes the process's global one with it when it goes.
    void settingsActOnTheApplicationsFolderManager()
    {
        addAccount();
        FolderMan *manager = application()->folderManager();
        manager->setSyncEnabled(false);
        QTemporaryDir dir;
        FolderDefinition definition;
        definition.alias = QStringLiteral("paused");
        definition.localPath = dir.path() + QStringLiteral("/");
        definition.targetPath = QStringLiteral("/");
        Folder *folder = manager->addFolder(_accountState.data(), definition);
        QVERIFY(folder);
        QTest::ignoreMessage(QtCriticalMsg, QRegularExpression(QStringLiteral("ASSERT: .*!_instance")));
        auto other = std::make_unique<FolderMan>();

        application()->gui()->slotShowSettings();
        const QPointer<SettingsDialog> dialog = application()->gui()->settingsDialog();
        QVERIFY(dialog);
        auto page = dialog->findChild<AccountSettings *>();
        QVERIFY(page);
        const QModelIndex row = page->model()->index(0, 0);
        QCOMPARE(page->model()->data(row, FolderStatusModel::AliasRole).toString(), definition.alias);
        page->folderList()->setCurrentIndex(row);
        page->slotEnableCurrentFolder();
        QVERIFY(folder->syncPaused());

        dialog->close();
        QTRY_VERIFY_WITH_TIMEOUT(!dialog, TestTimeouts::wait);
        manager->setSyncEnabled(true);
        // The account goes while the other manager still stands, as the program's accounts go
        // before its manager.
        cleanup();
        other.reset();
    }
};

// The application object needs its own home, settings and runtime folders: its single-instance
// socket and its socket API live there, and another test program must not answer as the running
// instance. Its command line is the program name alone; the test arguments go to QTest.
int main(int argc, char **argv)
{
    GuiTest::prepareHeadlessEnvironment();
    QTemporaryDir home;
    QTemporaryDir runtime;
    if (!home.isValid() || !runtime.isValid())
        return 1;
    qputenv("HOME", QFile::encodeName(home.path()));
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(home.filePath(QStringLiteral(".config"))));
    qputenv("XDG_RUNTIME_DIR", QFile::encodeName(runtime.path()));
    // No update check leaves the process.
    qputenv("BRIVEL_UPDATE_URL", "http://127.0.0.1:1/client/");
    int applicationArgc = 1;
    char *applicationArgv[] = {argv[0], nullptr};
    Application app(applicationArgc, applicationArgv);
    app.setAttribute(Qt::AA_Use96Dpi, true);
    int result = 0;
    {
        TestApplicationEvents test;
        QTEST_SET_MAIN_SOURCE_PATH
        result = QTest::qExec(&test, argc, argv);
    }
    // As when the program ends: the windows go first, with the users they show and their accounts.
    delete app.gui();
    return GuiTest::finishTestProgram() ? result : 1;
}

#include "testapplicationevents.moc"
