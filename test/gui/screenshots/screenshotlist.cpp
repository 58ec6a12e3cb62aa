#include "screenshotlist.h"

#include "accountstatetesthelpers.h"
#include "app/application.h"
#include "app/configmigration.h"
#include "app/proxyauthdialog.h"
#include "dialogs/caseclashfilenamedialog.h"
#include "dialogs/conflictdialog.h"
#include "dialogs/invalidfilenamedialog.h"
#include "dialogs/vfsdownloaderrordialog.h"
#include "folders/folder.h"
#include "folders/folderman.h"
#include "stylegallery.h"
#include "tray/brivelgui.h"
#include "tray/systray.h"
#include "tray/usermodel.h"

#include <QDir>
#include <QMessageBox>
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

// Alice's account state, kept by the sample.
QExplicitlySharedDataPointer<AccountState> sampleAccountState(Sample &sample)
{
    QExplicitlySharedDataPointer<AccountState> accountState(new RecordingAccountState(TestHelpers::makeAccount(
        QUrl(QStringLiteral("https://cloud.example.org")), new TestHelpers::TestCredentials, QStringLiteral("alice"))));
    sample.owned.push_back(std::make_unique<Kept<QExplicitlySharedDataPointer<AccountState>>>(accountState));
    return accountState;
}

// The sync folder "Documents" of the account, in a temporary folder kept by the sample.
Folder *sampleFolder(Sample &sample, AccountState *accountState)
{
    auto folders = std::make_unique<TemporaryFolder>();
    auto manager = std::make_unique<FolderMan>();
    FolderDefinition definition;
    definition.alias = QStringLiteral("Documents");
    definition.localPath = folders->dir.filePath(QStringLiteral("Documents"));
    definition.targetPath = QStringLiteral("/Documents");
    QDir().mkpath(definition.localPath);
    Folder *folder = manager->addFolder(accountState, definition);
    sample.owned.push_back(std::move(folders));
    sample.owned.push_back(std::move(manager));
    return folder;
}

// The tray window of alice's account.
Sample trayWindow()
{
    Sample sample;
    // Deleted in reverse order: the window with the controller, the folders, the user, the account.
    const auto accountState = sampleAccountState(sample);
    UserModel::instance()->addUser(accountState);
    sample.owned.push_back(
        std::make_unique<AtEnd>([accountState] { UserModel::instance()->removeUserOf(accountState.data()); }));
    // One sync folder, so that the pause switch is on.
    sampleFolder(sample, accountState.data());
    auto gui = std::make_unique<BrivelGui>(nullptr);
    gui->createTray();
    sample.window = Systray::instance()->trayWindow();
    sample.owned.push_back(std::move(gui));
    return sample;
}

void writeSampleFile(const QString &path, const QByteArray &content)
{
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    if (file.open(QIODevice::WriteOnly))
        file.write(content);
}

// A dialog about files of the sample folder, which holds Reports/q1:draft.ods, Docs/Readme.md and a
// case-clash copy of the server's Docs/README.md.
Sample folderDialog(const std::function<std::unique_ptr<QWidget>(const AccountPtr &, Folder *)> &makeDialog)
{
    Sample sample;
    const auto accountState = sampleAccountState(sample);
    Folder *folder = sampleFolder(sample, accountState.data());
    writeSampleFile(folder->path() + QStringLiteral("Reports/q1:draft.ods"), QByteArray(2048, 'x'));
    writeSampleFile(folder->path() + QStringLiteral("Docs/Readme.md"), QByteArray(1300, 'x'));
    writeSampleFile(
        folder->path() + QStringLiteral("Docs/README (case clash from 2024-05-01 101010).md"), QByteArray(2600, 'x'));
    sample.widget = makeDialog(accountState->account(), folder).release();
    sample.owned.push_back(std::unique_ptr<QWidget>(sample.widget));
    return sample;
}

// The conflict dialog for two versions of a file in a temporary folder.
Sample conflictDialog()
{
    Sample sample;
    auto folder = std::make_unique<TemporaryFolder>();
    const QString local = folder->dir.filePath(QStringLiteral("plan (conflicted copy 2024-05-01 101010).txt"));
    const QString remote = folder->dir.filePath(QStringLiteral("plan.txt"));
    writeSampleFile(local, QByteArray(1500, 'l'));
    writeSampleFile(remote, QByteArray(900, 'r'));
    auto dialog = std::make_unique<ConflictDialog>();
    dialog->setBaseFilename(QStringLiteral("plan.txt"));
    dialog->setLocalVersionFilename(local);
    dialog->setRemoteVersionFilename(remote);
    sample.owned.push_back(std::move(folder));
    sample.widget = dialog.get();
    sample.owned.push_back(std::move(dialog));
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
        {QStringLiteral("tray-window"), trayWindow},
        {QStringLiteral("case-clash-dialog"),
            [] {
                return folderDialog([](const AccountPtr &account, Folder *folder) {
                    return std::make_unique<CaseClashFilenameDialog>(account, folder,
                        folder->path() + QStringLiteral("Docs/README.md"),
                        folder->path() + QStringLiteral("Docs/README (case clash from 2024-05-01 101010).md"));
                });
            }},
        {QStringLiteral("conflict-dialog"), conflictDialog},
        {QStringLiteral("invalid-filename-dialog"),
            [] {
                return folderDialog([](const AccountPtr &account, Folder *folder) {
                    return std::make_unique<InvalidFilenameDialog>(account, folder,
                        folder->path() + QStringLiteral("Reports/q1:draft.ods"), InvalidFilenameDialog::LocalFile,
                        InvalidFilenameDialog::NotAllowedOnSystem);
                });
            }},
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
        {QStringLiteral("vfs-download-error"),
            [] {
                return widgetSample(std::make_unique<VfsDownloadErrorDialog>(QStringLiteral("report.pdf"),
                    QStringLiteral("Virtual file download failed with code \"1\", status \"503\" and error message "
                                   "\"Service unavailable\"")));
            }},
    };
    return list;
}

} // namespace Screenshots
