#include "screenshotlist.h"

#include "accountstatetesthelpers.h"
#include "app/accountmanager.h"
#include "app/application.h"
#include "app/configmigration.h"
#include "app/proxyauthdialog.h"
#include "creds/httpcredentialsgui.h"
#include "creds/webflowcredentials.h"
#include "creds/webflowcredentialsdialog.h"
#include "davtesthelpers.h"
#include "folders/folder.h"
#include "folders/folderman.h"
#include "inmemorykeychain.h"
#include "modelserver.h"
#include "settings/folderwizard.h"
#include "settings/ignorelisteditor.h"
#include "settings/legalnotice.h"
#include "settings/logbrowser.h"
#include "settings/selectivesyncdialog.h"
#include "settings/settingsdialog.h"
#include "stylegallery.h"
#include "timings.h"
#include "tray/brivelgui.h"
#include "tray/systray.h"
#include "tray/usermodel.h"
#include "wizard/brivelsetuppage.h"
#include "wizard/brivelwizard.h"
#include "wizard/wizardcommon.h"

#include <QApplication>
#include <QDir>
#include <QInputDialog>
#include <QLineEdit>
#include <QMessageBox>
#include <QQuickView>
#include <QQuickWindow>
#include <QTemporaryDir>
#include <QTest>

using namespace Qiv;

namespace Screenshots {

namespace {

/// Keeps a value that is no QObject for as long as the sample.
template<typename T>
struct Kept : QObject
{
    explicit Kept(T kept)
        : value(std::move(kept))
    {
    }
    T value;
};

struct TemporaryFolder : QObject
{
    QTemporaryDir dir;
};

/// Runs a function when the sample goes.
struct AtEnd : QObject
{
    explicit AtEnd(std::function<void()> function)
        : run(std::move(function))
    {
    }
    ~AtEnd() override { run(); }
    std::function<void()> run;
};

Sample widgetSample(std::unique_ptr<QWidget> widget)
{
    Sample sample;
    sample.widget = widget.get();
    sample.owned.push_back(std::move(widget));
    return sample;
}

// The tray window of alice's account.
Sample trayWindow()
{
    Sample sample;
    QExplicitlySharedDataPointer<AccountState> accountState(new RecordingAccountState(TestHelpers::makeAccount(
        QUrl(QStringLiteral("https://cloud.example.org")), new TestHelpers::TestCredentials, QStringLiteral("alice"))));
    // Deleted in reverse order: the window with the controller, the folders, the user, the account.
    sample.owned.push_back(std::make_unique<Kept<QExplicitlySharedDataPointer<AccountState>>>(accountState));
    UserModel::instance()->addUser(accountState);
    sample.owned.push_back(
        std::make_unique<AtEnd>([accountState] { UserModel::instance()->removeUserOf(accountState.data()); }));
    // One sync folder, so that the pause switch is on.
    auto folders = std::make_unique<TemporaryFolder>();
    auto manager = std::make_unique<FolderMan>();
    FolderDefinition definition;
    definition.alias = QStringLiteral("Documents");
    definition.localPath = folders->dir.filePath(QStringLiteral("Documents"));
    definition.targetPath = QStringLiteral("/Documents");
    QDir().mkpath(definition.localPath);
    manager->addFolder(accountState.data(), definition);
    sample.owned.push_back(std::move(folders));
    sample.owned.push_back(std::move(manager));
    auto gui = std::make_unique<BrivelGui>(nullptr);
    gui->createTray();
    sample.window = Systray::instance()->trayWindow();
    sample.owned.push_back(std::move(gui));
    return sample;
}

/// The accounts' periodic connection checks and the countdowns of the login pages never come by
/// themselves while a window is pictured.
Qiv::Timings quietTimings()
{
    Qiv::Timings timings = Qiv::Timings::current();
    timings.connectionCheckInterval = std::chrono::hours(1);
    timings.countdownTick = std::chrono::hours(24);
    return timings;
}

/// Alice's files on the test server and her account, registered and connected, for as long as the
/// sample.
struct AliceOnTheServer : QObject
{
    AliceOnTheServer()
    {
        dav.tree.addFolder(QStringLiteral("Documents/Letters"));
        dav.tree.addFile(QStringLiteral("Photos/a.jpg"), 5000);
        AccountState *state = AccountManager::instance()->addAccount(dav.account);
        state->slotConnectionValidatorResult(ConnectionValidator::Connected, {});
        state->tagLastSuccessfullETagRequest(QDateTime::currentDateTimeUtc());
    }
    ~AliceOnTheServer() override { AccountManager::instance()->shutdown(); }

    const Timings::Override timings {quietTimings()};
    TestHelpers::DavServer dav;
};

/// A window of the settings for alice's account, after its listing had time to arrive.
Sample settingsWindow(const std::function<QWidget *(const AccountPtr &)> &build)
{
    auto alice = std::make_unique<AliceOnTheServer>();
    std::unique_ptr<QWidget> widget(build(alice->dav.account));
    widget->show();
    QTest::qWait(300);
    Sample sample;
    sample.owned.push_back(std::move(alice));
    sample.widget = widget.get();
    sample.owned.push_back(std::move(widget));
    return sample;
}

/// A server with a browser login and unsigned terms of service, a keychain in memory, a folder
/// manager and a local folder for the set-up windows.
struct SetupEnvironment : QObject
{
    SetupEnvironment()
    {
        server.model.probes().rootChallenge.clear();
        server.model.setTermsOfServiceSigned(false);
        FolderMan::Timing timing;
        timing.schedulerTick = std::chrono::hours(1);
        folderMan.setTiming(timing);
    }

    const Timings::Override timings {quietTimings()};
    InMemoryKeychain keychain;
    Testing::ModelServer server;
    QTemporaryDir local;
    FolderMan folderMan;
    AccountPtr account;
};

/// The setup wizard showing one page for an account at the server.
Sample wizardPage(int pageId)
{
    auto environment = std::make_unique<SetupEnvironment>();
    auto wizard = std::make_unique<BrivelWizard>();
    const AccountPtr account = AccountManager::createAccount();
    account->setCredentials(new WebFlowCredentials(QStringLiteral("alice"), QStringLiteral("secret")));
    account->setUrl(environment->server.url());
    account->setDavUser(QStringLiteral("alice"));
    account->setDavDisplayName(QStringLiteral("Alice"));
    account->setServerVersion(QStringLiteral("28.0.3"));
    wizard->setAccount(account);
    wizard->setProperty("localFolder", environment->local.filePath(QStringLiteral("Merrixdesk")));
    wizard->setStartId(pageId);
    wizard->restart();
    wizard->show();
    if (pageId == WizardCommon::PageIdServer)
        wizard->serverPage()->urlEdit()->setText(QStringLiteral("https://cloud.example"));
    QTest::qWait(300);
    Sample sample;
    sample.owned.push_back(std::move(environment));
    sample.widget = wizard.get();
    sample.owned.push_back(std::move(wizard));
    return sample;
}

/// The browser re-login of an account whose app password the server refused.
Sample reloginBrowser()
{
    auto environment = std::make_unique<SetupEnvironment>();
    environment->account = TestHelpers::makeAccount(
        environment->server.url(), new WebFlowCredentials(QStringLiteral("alice"), QString()));
    auto dialog = std::make_unique<WebFlowCredentialsDialog>(environment->account.data(), true);
    dialog->setInfo(QStringLiteral("<b>You have been logged out of your account Alice at %1. Please login again.</b>")
                        .arg(environment->server.url().toDisplayString()));
    dialog->show();
    QTest::qWait(300);
    dialog->loginWidget()->resetAuth();
    Sample sample;
    sample.owned.push_back(std::move(environment));
    sample.widget = dialog.get();
    sample.owned.push_back(std::move(dialog));
    return sample;
}

/// The password question of password credentials whose server refused them.
Sample reloginPassword()
{
    auto environment = std::make_unique<SetupEnvironment>();
    environment->account = TestHelpers::makeAccount(
        environment->server.url(), new HttpCredentialsGui(QStringLiteral("alice"), QString()), QStringLiteral("alice"));
    environment->account->setServerVersion(QStringLiteral("28.0.3"));
    QMetaObject::invokeMethod(environment->account->credentials(), "showDialog");
    QInputDialog *dialog = nullptr;
    const bool shown = QTest::qWaitFor([&dialog] {
        for (QWidget *widget : QApplication::topLevelWidgets())
            if ((dialog = qobject_cast<QInputDialog *>(widget)) && dialog->isVisible())
                return true;
        return false;
    });
    Sample sample;
    sample.owned.push_back(std::move(environment));
    if (shown) {
        dialog->setAttribute(Qt::WA_DeleteOnClose, false);
        sample.widget = dialog;
        sample.owned.push_back(std::unique_ptr<QWidget>(dialog));
    }
    return sample;
}

Sample qmlStyleGallery()
{
    std::unique_ptr<QQuickView> view = StyleTest::buildQmlGallery();
    Sample sample;
    sample.window = view.get();
    sample.owned.push_back(std::move(view));
    return sample;
}

} // namespace

const std::vector<Entry> &screenshotList()
{
    using namespace WizardCommon;
    static const std::vector<Entry> list {
        {QStringLiteral("tray-window"), trayWindow},
        {QStringLiteral("startup-error"), [] { return widgetSample(Application::createConfigFileErrorBox()); }},
        {QStringLiteral("config-migration"),
            [] {
                return widgetSample(ConfigMigration::createWarningBox(
                    QStringLiteral("Some settings were configured in newer versions of this client and use features "
                                   "that are not available in this version.<br><br>Continuing will mean <b>ignoring "
                                   "these settings</b>.<br><br>The current configuration file was already backed up "
                                   "to <i>merrixdesk.cfg.backup</i>.")));
            }},
        {QStringLiteral("proxy-login"),
            [] {
                auto dialog = std::make_unique<ProxyAuthDialog>();
                dialog->setProxyAddress(QStringLiteral("proxy.example.org:3128"));
                return widgetSample(std::move(dialog));
            }},
        {QStringLiteral("remove-all"),
            [] {
                return widgetSample(std::unique_ptr<QWidget>(
                    Folder::createRemoveAllFilesBox(SyncFileItem::Down, QStringLiteral("Documents"))));
            }},
        {QStringLiteral("relogin-browser"), reloginBrowser},
        {QStringLiteral("relogin-password"), reloginPassword},
        {QStringLiteral("settings-dialog"),
            [] {
                return settingsWindow([](const AccountPtr &) {
                    auto dialog = new SettingsDialog(nullptr);
                    dialog->showFirstPage();
                    return dialog;
                });
            }},
        {QStringLiteral("settings-folderwizard"),
            [] { return settingsWindow([](const AccountPtr &account) { return new FolderWizard(account); }); }},
        {QStringLiteral("settings-folderwizard-selectivesync"),
            [] {
                // The wizard on its last page, the chooser listing the account's root.
                return settingsWindow([](const AccountPtr &account) {
                    auto wizard = new FolderWizard(account);
                    wizard->setProperty("targetPath", QStringLiteral("/"));
                    wizard->setStartId(FolderWizard::Page_SelectiveSync);
                    return wizard;
                });
            }},
        {QStringLiteral("settings-ignorelist"), [] { return widgetSample(std::make_unique<IgnoreListEditor>()); }},
        {QStringLiteral("settings-legalnotice"), [] { return widgetSample(std::make_unique<LegalNotice>()); }},
        {QStringLiteral("settings-logbrowser"), [] { return widgetSample(std::make_unique<LogBrowser>()); }},
        {QStringLiteral("settings-selectivesync"),
            [] {
                return settingsWindow([](const AccountPtr &account) {
                    return new SelectiveSyncDialog(account, QStringLiteral("/"), {});
                });
            }},
        {QStringLiteral("style-widgets"),
            [] { return widgetSample(std::unique_ptr<QWidget>(StyleTest::buildWidgetGallery())); }},
        {QStringLiteral("style-qml"), qmlStyleGallery},
        {QStringLiteral("wizard-browser-login"), [] { return wizardPage(PageIdBrowserLogin); }},
        {QStringLiteral("wizard-folder-options"), [] { return wizardPage(PageIdFolderOptions); }},
        {QStringLiteral("wizard-password-login"), [] { return wizardPage(PageIdPasswordLogin); }},
        {QStringLiteral("wizard-server"), [] { return wizardPage(PageIdServer); }},
        {QStringLiteral("wizard-terms-of-service"), [] { return wizardPage(PageIdTermsOfService); }},
    };
    return list;
}

} // namespace Screenshots
