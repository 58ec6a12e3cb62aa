#include "screenshotlist.h"

#include "accountstatetesthelpers.h"
#include "activitysamples.h"
#include "app/application.h"
#include "app/configmigration.h"
#include "app/proxyauthdialog.h"
#include "folders/folder.h"
#include "folders/folderman.h"
#include "stylegallery.h"
#include "stylequicktesthelpers.h"
#include "tray/brivelgui.h"
#include "tray/systray.h"
#include "tray/usermodel.h"

#include <QDir>
#include <QGuiApplication>
#include <QMessageBox>
#include <QPalette>
#include <QQuickView>
#include <QQuickWindow>
#include <QTemporaryDir>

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

// The activity list of alice's account with one row of each kind.
Sample activityList()
{
    Sample sample;
    auto model = std::make_unique<ActivityListModel>();
    ActivitySamples::addSampleRows(*model, QStringLiteral("alice"));
    auto userModel = std::make_unique<StyleTest::FakeUserModel>();
    auto view = std::make_unique<QQuickView>();
    BrivelGui::registerQmlTypes();
    StyleTest::setUpStyleEngine(*view->engine(), userModel.get());
    view->setInitialProperties({{QStringLiteral("model"), QVariant::fromValue(model.get())}});
    view->setResizeMode(QQuickView::SizeRootObjectToView);
    view->resize(400, 500);
    // The list has no background of its own: the tray window's is the palette's.
    view->setColor(QGuiApplication::palette().color(QPalette::Window));
    view->setSource(QUrl(QStringLiteral("qrc:/qml/src/gui/activity/ActivityList.qml")));
    sample.window = view.get();
    // Deleted in reverse order: the view before the models it shows.
    sample.owned.push_back(std::move(model));
    sample.owned.push_back(std::move(userModel));
    sample.owned.push_back(std::move(view));
    return sample;
}

// The question before alice's account is removed from the tray.
Sample accountRemoval()
{
    Sample sample;
    QExplicitlySharedDataPointer<AccountState> accountState(new RecordingAccountState(TestHelpers::makeAccount(
        QUrl(QStringLiteral("https://cloud.example.org")), new TestHelpers::TestCredentials, QStringLiteral("alice"))));
    sample.owned.push_back(std::make_unique<Kept<QExplicitlySharedDataPointer<AccountState>>>(accountState));
    UserModel *users = UserModel::instance();
    users->addUser(accountState);
    sample.owned.push_back(
        std::make_unique<AtEnd>([accountState] { UserModel::instance()->removeUserOf(accountState.data()); }));
    users->removeAccount(users->findUserIdForAccount(accountState.data()));
    sample.widget = users->removalBox();
    sample.owned.push_back(std::unique_ptr<QObject>(users->removalBox()));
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
    static const std::vector<Entry> list {
        {QStringLiteral("account-removal"), accountRemoval},
        {QStringLiteral("activity-list"), activityList},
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
        {QStringLiteral("style-widgets"),
            [] { return widgetSample(std::unique_ptr<QWidget>(StyleTest::buildWidgetGallery())); }},
        {QStringLiteral("style-qml"), qmlStyleGallery},
    };
    return list;
}

} // namespace Screenshots
