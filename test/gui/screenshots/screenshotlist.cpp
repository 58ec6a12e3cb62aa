#include "screenshotlist.h"

#include "accounts/accountmanager.h"
#include "accounts/proxyauthdialog.h"
#include "accounts/sslerrordialog.h"
#include "accountstatetesthelpers.h"
#include "activity/activity.h"
#include "activity/caseclashfilenamedialog.h"
#include "activity/invalidfilenamedialog.h"
#include "activitysamples.h"
#include "app/application.h"
#include "app/brivelgui.h"
#include "app/configmigration.h"
#include "creds/httpcredentialsgui.h"
#include "creds/webflowcredentials.h"
#include "creds/webflowcredentialsdialog.h"
#include "davtesthelpers.h"
#include "dialogs/addcertificatedialog.h"
#include "dialogs/conflictdialog.h"
#include "dialogs/conflictsolver.h"
#include "dialogs/sslbutton.h"
#include "dialogs/vfsdownloaderrordialog.h"
#include "e2eefoldertesthelpers.h"
#include "folders/folder.h"
#include "folders/folderman.h"
#include "folders/folderpaths.h"
#include "inmemorykeychain.h"
#include "integration/fileprovidersettingscontroller.h"
#include "modelserver.h"
#include "platformfakes.h"
#include "progress/progressinfo.h"
#include "quickitemhelpers.h"
#include "settings/accountsettings.h"
#include "settings/foldercreationdialog.h"
#include "settings/folderstatusview.h"
#include "settings/folderwizard.h"
#include "settings/folderwizardpathpages.h"
#include "settings/ignorelisteditor.h"
#include "settings/ignorelisttablewidget.h"
#include "settings/legalnotice.h"
#include "settings/logbrowser.h"
#include "settings/selectivesyncdialog.h"
#include "settings/settingsdialog.h"
#include "sharingsamples.h"
#include "stylegallery.h"
#include "stylequicktesthelpers.h"
#include "testcertificate.h"
#include "testtimeouts.h"
#include "timings.h"
#include "timingstesthelpers.h"
#include "tray/systray.h"
#include "tray/usermodel.h"
#include "traysamples.h"
#include "utility.h"
#include "wizard/briveladvancedsetuppage.h"
#include "wizard/brivelhttpcredspage.h"
#include "wizard/brivelsetuppage.h"
#include "wizard/brivelsetupwizard.h"
#include "wizard/brivelwizard.h"
#include "wizard/wizardcommon.h"

#include <QApplication>
#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QFontDatabase>
#include <QGuiApplication>
#include <QInputDialog>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QPainter>
#include <QPalette>
#include <QQmlApplicationEngine>
#include <QQmlComponent>
#include <QQuickItem>
#include <QQuickView>
#include <QQuickWidget>
#include <QQuickWindow>
#include <QTemporaryDir>
#include <QTest>
#include <QTreeWidget>
#include <QtMath>
#include <memory>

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
QExplicitlySharedDataPointer<RecordingAccountState> sampleAccountState(Sample &sample)
{
    QExplicitlySharedDataPointer<RecordingAccountState> accountState(new RecordingAccountState(TestHelpers::makeAccount(
        QUrl(QStringLiteral("https://cloud.example.org")), new TestHelpers::TestCredentials, QStringLiteral("alice"))));
    sample.owned.push_back(std::make_unique<Kept<QExplicitlySharedDataPointer<RecordingAccountState>>>(accountState));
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

/// What the tray window shows besides alice's account.
enum class TrayState { Idle, Syncing, Paused, AccountMenu, Assistant };

/// Another account of alice's on another server, connected, kept by the sample.
AccountState *sampleSecondAccount(Sample &sample, const QString &server, const QString &displayName)
{
    auto account = TestHelpers::makeAccount(QUrl(server), new TestHelpers::TestCredentials, QStringLiteral("alice"));
    account->setDavDisplayName(displayName);
    QExplicitlySharedDataPointer<RecordingAccountState> accountState(new RecordingAccountState(account));
    accountState->setConnected();
    sample.owned.push_back(std::make_unique<Kept<QExplicitlySharedDataPointer<RecordingAccountState>>>(accountState));
    return accountState.data();
}

/// The account in the tray's list of accounts while the sample lives; its user follows the folder
/// manager that exists now, as the program's users follow its one.
void addSampleUser(Sample &sample, AccountState *accountState)
{
    const AccountStatePtr state(accountState);
    UserModel::instance()->addUser(state);
    sample.owned.push_back(std::make_unique<AtEnd>([state] { UserModel::instance()->removeUserOf(state.data()); }));
}

/// The tray window's item with that object name, through the item tree.
QQuickItem *trayItem(QQuickWindow *window, const QString &name)
{
    QList<QQuickItem *> pending {window->contentItem()};
    while (!pending.isEmpty()) {
        QQuickItem *item = pending.takeFirst();
        if (item->objectName() == name)
            return item;
        pending.append(item->childItems());
    }
    return nullptr;
}

// The tray window of alice's account: idle, syncing, paused, with the account menu of three accounts
// open (the folder of one of them failed), or with the assistant panel open.
Sample trayWindow(TrayState state)
{
    Sample sample;
    // Deleted in reverse order: the window with the controller, the users, the folders, the accounts.
    const auto accountState = sampleAccountState(sample);
    accountState->setConnected();
    if (state == TrayState::Assistant) {
        accountState->account()->setCapabilities(QVariantMap {{QStringLiteral("assistant"),
            QVariantMap {{QStringLiteral("enabled"), true}, {QStringLiteral("version"), QStringLiteral("1.1.0")}}}});
    }
    QList<AccountState *> others;
    if (state == TrayState::AccountMenu) {
        others.append(
            sampleSecondAccount(sample, QStringLiteral("https://cloud.example.com"), QStringLiteral("Alice at work")));
        others.append(
            sampleSecondAccount(sample, QStringLiteral("https://files.example.net"), QStringLiteral("Alice's family")));
    }
    // One sync folder, so that the pause entry is there; the other account's folder fails.
    Folder *folder = sampleFolder(sample, accountState.data());
    if (!others.isEmpty()) {
        FolderDefinition definition;
        definition.alias = QStringLiteral("Work");
        definition.localPath = folder->path() + QStringLiteral("../Work");
        definition.targetPath = QStringLiteral("/");
        QDir().mkpath(definition.localPath);
        if (Folder *work = FolderMan::instance()->addFolder(others.constFirst(), definition))
            work->setSyncState(SyncResult::Error);
    }
    // The users come after the folder manager and the GUI controller that hands it to them, as in
    // the program.
    auto gui = std::make_unique<BrivelGui>(FolderMan::instance(), AccountManager::instance(), nullptr);
    addSampleUser(sample, accountState.data());
    const int aliceRow = UserModel::instance()->numUsers() - 1;
    for (AccountState *other : std::as_const(others))
        addSampleUser(sample, other);
    UserModel::instance()->setCurrentUserId(aliceRow);
    gui->createTray();
    sample.window = Systray::instance()->trayWindow();
    sample.owned.push_back(std::move(gui));
    if (!sample.window)
        return sample;

    // The window's status row follows the folders from when it is shown.
    sample.window->show();
    if (!QTest::qWaitForWindowExposed(sample.window))
        return sample;
    switch (state) {
    case TrayState::Idle:
    case TrayState::AccountMenu:
    case TrayState::Assistant:
        folder->setSyncState(SyncResult::Success);
        break;
    case TrayState::Paused:
        Systray::instance()->setSyncIsPaused(true);
        folder->setSyncState(SyncResult::Paused);
        break;
    case TrayState::Syncing:
        folder->setSyncState(SyncResult::SyncRunning);
        break;
    }
    Q_EMIT FolderMan::instance()->folderSyncStateChange(folder);
    UserModel::instance()->refreshSyncErrorUsers();
    if (state == TrayState::AccountMenu) {
        if (QQuickItem *button = trayItem(sample.window, QStringLiteral("accountMenu"))) {
            QMetaObject::invokeMethod(button, "clicked");
            // The menu fades in: it is opened once its entering transition ended.
            const QObject *menu = button->property("menu").value<QObject *>();
            QTest::qWaitFor([menu] { return menu && menu->property("opened").toBool(); }, TestTimeouts::wait);
        }
    }
    if (state == TrayState::Assistant) {
        if (QQuickItem *header = trayItem(sample.window, QStringLiteral("trayHeader")))
            QMetaObject::invokeMethod(header, "featuredAppButtonClicked");
    }
    if (state != TrayState::Syncing)
        return sample;
    // Twelve files of 2 MB, sent one after another at a steady 1.1 MB/s for ten seconds: five are
    // done and the sixth is half sent, with the remaining time the estimates give at that rate.
    ProgressInfo progress;
    progress._status = ProgressInfo::Propagating;
    constexpr qint64 fileSize = 2000000;
    QList<SyncFileItem> items;
    for (int i = 0; i < 12; ++i) {
        SyncFileItem item;
        item._file = QStringLiteral("report-%1.pdf").arg(i);
        item._size = fileSize;
        item._type = TirvoEnums::ItemTypeFile;
        item._instruction = TirvoEnums::TIRVO_INSTRUCTION_NEW;
        progress.adjustTotalsForFile(item);
        items.append(item);
    }
    qsizetype completedFiles = 0;
    for (qint64 sent = 1100000; sent <= 5 * fileSize + fileSize / 2; sent += 1100000) {
        while (completedFiles < items.size() && sent >= (completedFiles + 1) * fileSize)
            progress.setProgressComplete(items.at(completedFiles++));
        progress.setProgressItem(items.at(completedFiles), sent - completedFiles * fileSize);
        // One tick of the estimates, as their timer gives every second.
        QMetaObject::invokeMethod(&progress, "updateEstimates");
    }
    Q_EMIT folder->progressInfo(progress);
    return sample;
}

// The dialog of an incoming call from Bob, with its answer button, on the tray's engine.
Sample callDialog()
{
    Sample sample;
    const auto accountState = sampleAccountState(sample);
    auto gui = std::make_unique<BrivelGui>(FolderMan::instance(), AccountManager::instance(), nullptr);
    // Each call rings once per run: the light and the dark picture need two.
    static qint64 callId = 0;
    Activity call;
    call._id = ++callId;
    call._objectType = QStringLiteral("call");
    call._subject = QStringLiteral("Bob would like to talk with you");
    call._parloNotificationData._conversationToken = QStringLiteral("tok");
    ActivityLink answer;
    answer._label = QStringLiteral("Answer call");
    answer._link = QStringLiteral("https://cloud.example.org/call/tok");
    answer._verb = "WEB";
    answer._primary = true;
    call._links = {answer};
    Systray::instance()->createCallDialog(call, AccountStatePtr(accountState.data()));
    if (const QList<QQuickWindow *> windows = GuiTest::windowsNamed(QStringLiteral("callNotificationDialog"));
        !windows.isEmpty())
        sample.window = windows.last();
    // The dialog goes with the tray's engine.
    sample.owned.push_back(std::move(gui));
    return sample;
}

// The window shown while a file is prepared for local editing.
Sample editLocallyLoadingDialog()
{
    Sample sample;
    auto gui = std::make_unique<BrivelGui>(FolderMan::instance(), AccountManager::instance(), nullptr);
    Systray::instance()->createEditFileLocallyLoadingDialog(QStringLiteral("Quarterly report.odt"));
    if (const QList<QQuickWindow *> windows = GuiTest::windowsNamed(QStringLiteral("editFileLocallyLoadingDialog"));
        !windows.isEmpty())
        sample.window = windows.last();
    sample.owned.push_back(std::move(gui));
    sample.owned.push_back(std::make_unique<AtEnd>([] { Systray::instance()->destroyEditFileLocallyLoadingDialog(); }));
    // The busy indicator fades in once the window is on screen.
    if (sample.window && QTest::qWaitForWindowExposed(sample.window))
        QTest::qWait(500);
    return sample;
}

// The account page of alice's account with three folders: one preparing to sync (its progress bar),
// one paused, one whose access must be granted again; with `bigFolders`, the notice of folders
// that were left out or grew, whose names the server sent with characters of markup.
Sample accountPage(bool bigFolders)
{
    Sample sample;
    const auto accountState = sampleAccountState(sample);
    auto folders = std::make_unique<TemporaryFolder>();
    auto manager = std::make_unique<FolderMan>();
    const auto addFolder = [&](const QString &name) {
        FolderDefinition definition;
        definition.alias = name;
        definition.localPath = folders->dir.filePath(name);
        definition.targetPath = QLatin1Char('/') + name;
        QDir().mkpath(definition.localPath);
        return manager->addFolder(accountState.data(), definition);
    };
    Folder *documents = addFolder(QStringLiteral("Documents"));
    addFolder(QStringLiteral("Music"))->setSyncPaused(true);
    addFolder(QStringLiteral("Photos"))->sandboxAccess()->setNeedsSandboxBookmark(true);
    auto page = std::make_unique<AccountSettings>(
        accountState.data(), FolderMan::instance(), AccountManager::instance(), Systray::instance());
    accountState->setConnected();
    page->slotUpdateQuota(10LL * 1024 * 1024 * 1024, 3LL * 1024 * 1024 * 1024);
    documents->setSyncState(SyncResult::SyncPrepare);
    Q_EMIT manager->folderSyncStateChange(documents);
    if (bigFolders) {
        documents->journalDb().setSelectiveSyncList(
            SyncJournalDb::SelectiveSyncBlackList, {QStringLiteral("Scans <2019>/")});
        documents->journalDb().setSelectiveSyncList(SyncJournalDb::SelectiveSyncPendingBigFolderList,
            {QStringLiteral("Scans <2019>/"), QStringLiteral("R&D/"), QStringLiteral("Videos/")});
        page->refreshSelectiveSyncStatus();
    }
    page->resize(page->sizeHint().width(), 760);
    sample.widget = page.get();
    // Deleted in reverse order: the page, the folders, the account.
    sample.owned.push_back(std::move(folders));
    sample.owned.push_back(std::move(manager));
    sample.owned.push_back(std::move(page));
    return sample;
}

// The busy dialog shown while the certificates of a hardware encryption token are searched.
Sample encryptionTokenDiscoveryDialog()
{
    Sample sample;
    auto gui = std::make_unique<BrivelGui>(FolderMan::instance(), AccountManager::instance(), nullptr);
    QQmlComponent component(Systray::instance()->trayEngine(),
        QUrl(QStringLiteral("qrc:/qml/src/gui/tray/EncryptionTokenDiscoveryDialog.qml")));
    std::unique_ptr<QObject> window(component.create());
    sample.window = qobject_cast<QQuickWindow *>(window.get());
    sample.owned.push_back(std::move(gui));
    sample.owned.push_back(std::move(window));
    return sample;
}

// The dialog that makes a new folder, proposing a free name.
Sample folderCreationDialog()
{
    auto folder = std::make_unique<TemporaryFolder>();
    QDir(folder->dir.path()).mkdir(QStringLiteral("New folder"));
    Sample sample = widgetSample(std::make_unique<FolderCreationDialog>(folder->dir.path()));
    sample.owned.insert(sample.owned.begin(), std::move(folder));
    return sample;
}

struct Server : QObject
{
    TestHelpers::DavServer dav;
};

// The add-folder wizard of an account on the test server, on its local or its remote page.
Sample folderWizard(bool remote)
{
    auto server = std::make_unique<Server>();
    server->dav.tree.addFolder(QStringLiteral("Documents/Letters"));
    server->dav.tree.addFolder(QStringLiteral("Photos"));
    server->dav.tree.addFolder(QStringLiteral("Projects"));
    auto folders = std::make_unique<TemporaryFolder>();
    const QString local = folders->dir.filePath(QStringLiteral("Documents"));
    QDir().mkpath(local);
    auto wizard = std::make_unique<FolderWizard>(server->dav.account, FolderMan::instance());
    qobject_cast<FolderWizardLocalPath *>(wizard->page(FolderWizard::Page_Source))
        ->setDirectoryChooser(
            [local](QWidget *, const QString &, const QString &, const auto &chosen) { chosen(local); });
    wizard->show();
    QTest::qWaitFor([&wizard] { return !wizard->field(QStringLiteral("sourceFolder")).toString().isEmpty(); });
    if (remote) {
        wizard->next();
        auto page = qobject_cast<FolderWizardRemotePath *>(wizard->currentPage());
        QTest::qWaitFor([page] { return page->folderTree()->topLevelItemCount() == 1; });
        page->folderTree()->setCurrentItem(page->folderTree()->topLevelItem(0)->child(0));
    }
    Sample sample = widgetSample(std::move(wizard));
    sample.owned.insert(sample.owned.begin(), std::move(folders));
    sample.owned.insert(sample.owned.begin(), std::move(server));
    return sample;
}

/// A sync folder "Documents" of alice's account on the tray's engine, with the files, for the file
/// details and conflicts windows; the window is made from the QML file (below "qrc:/qml/src/gui/") with
/// the properties, which may name the folder's path as "{folder}".
Sample fileWindow(
    const QString &qmlFile, const QStringList &files, const std::function<QVariantMap(const QString &)> &properties)
{
    Sample sample;
    const auto accountState = sampleAccountState(sample);
    auto folders = std::make_unique<TemporaryFolder>();
    auto manager = std::make_unique<FolderMan>();
    FolderDefinition definition;
    definition.alias = QStringLiteral("Documents");
    definition.localPath = folders->dir.filePath(QStringLiteral("Documents"));
    definition.targetPath = QStringLiteral("/Documents");
    QDir().mkpath(definition.localPath);
    for (const QString &file : files) {
        QFile out(definition.localPath + QLatin1Char('/') + file);
        if (out.open(QIODevice::WriteOnly))
            out.write(QByteArray(1536 * (files.indexOf(file) + 1), 'x'));
    }
    const Folder *folder = manager->addFolder(accountState.data(), definition);
    const QString folderPath = folder ? folder->path() : definition.localPath + QLatin1Char('/');
    sample.owned.push_back(std::move(folders));
    sample.owned.push_back(std::move(manager));
    auto gui = std::make_unique<BrivelGui>(FolderMan::instance(), AccountManager::instance(), nullptr);
    QQmlComponent component(Systray::instance()->trayEngine(), QUrl(QStringLiteral("qrc:/qml/src/gui/") + qmlFile));
    std::unique_ptr<QObject> window(component.createWithInitialProperties(properties(folderPath)));
    sample.window = qobject_cast<QQuickWindow *>(window.get());
    sample.owned.push_back(std::move(gui));
    sample.owned.push_back(std::move(window));
    return sample;
}

Sample conflictsWindow()
{
    const QDateTime when(QDate(2024, 3, 1), QTime(12, 0));
    const QStringList names {QStringLiteral("Budget.ods"), QStringLiteral("Notes.md")};
    QStringList files = names;
    for (const QString &name : names)
        files.append(Utility::makeConflictFileName(name, when, QStringLiteral("alice")));
    return fileWindow(QStringLiteral("activity/ResolveConflictsDialog.qml"), files, [names, when](const QString &) {
        ActivityList conflicts;
        for (const QString &name : names) {
            Activity conflict;
            conflict._type = Activity::SyncFileItemType;
            conflict._id = conflicts.size() + 1;
            conflict._accountName = QStringLiteral("alice");
            conflict._folder = QStringLiteral("Documents");
            conflict._file = Utility::makeConflictFileName(name, when, QStringLiteral("alice"));
            conflicts.append(conflict);
        }
        return QVariantMap {{QStringLiteral("allConflicts"), QVariant::fromValue(conflicts)}};
    });
}

Sample fileDetailsWindow()
{
    return fileWindow(
        QStringLiteral("filedetails/FileDetailsWindow.qml"), {QStringLiteral("Report.pdf")}, [](const QString &folder) {
            return QVariantMap {{QStringLiteral("localPath"), QString(folder + QStringLiteral("Report.pdf"))}};
        });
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

// The question before the local version of a conflict is deleted, kept by the server's version;
// with `bulk`, while several conflicts are solved with the same choice.
Sample deletionQuestion(bool bulk)
{
    Sample sample;
    auto folder = std::make_unique<TemporaryFolder>();
    const QString local = folder->dir.filePath(QStringLiteral("plan (conflicted copy 2024-05-01 101010).txt"));
    writeSampleFile(local, QByteArray(1500, 'l'));
    writeSampleFile(folder->dir.filePath(QStringLiteral("plan.txt")), QByteArray(900, 'r'));
    ConflictSolver solver;
    solver.setLocalVersionFilename(local);
    solver.setIsBulkSolution(bulk);
    std::unique_ptr<QMessageBox> box = solver.deletionQuestion();
    sample.owned.push_back(std::move(folder));
    sample.widget = box.get();
    sample.owned.push_back(std::move(box));
    return sample;
}

// The activity list of alice's account with one row of each kind.
// The question about the certificate of alice's server, which no authority signed.
Sample sslErrorDialog()
{
    Sample sample;
    const auto accountState = sampleAccountState(sample);
    auto dialog = std::make_unique<SslErrorDialog>(accountState->account());
    dialog->checkFailingCertsKnown({QSslError(QSslError::SelfSignedCertificate,
        Testing::TestCertificate::generate(QStringLiteral("cloud.example.org"), {}).certificate)});
    sample.widget = dialog.get();
    sample.owned.push_back(std::move(dialog));
    return sample;
}

// The "Create Remote Folder" dialog of the folder wizard's remote page, below "Documents".
Sample createRemoteFolderDialog()
{
    Sample sample = folderWizard(true);
    auto *wizard = qobject_cast<FolderWizard *>(sample.widget);
    auto *page = wizard ? qobject_cast<FolderWizardRemotePath *>(wizard->currentPage()) : nullptr;
    if (!page)
        return sample;
    page->slotAddRemoteFolder();
    sample.widget = page->findChild<QInputDialog *>();
    return sample;
}

// The ignore list's dialog that asks for a new pattern, over its editor.
Sample ignoreListAddPattern()
{
    auto editor = std::make_unique<IgnoreListEditor>(FolderMan::instance());
    editor->ignoreTableWidget()->slotAddPattern();
    Sample sample;
    sample.widget = editor->findChild<QInputDialog *>();
    sample.owned.push_back(std::move(editor));
    return sample;
}

// The menu of the connection security button over a chain of three certificates.
Sample sslButtonMenu()
{
    Sample sample;
    const auto accountState = sampleAccountState(sample);
    accountState->setConnected();
    const AccountPtr account = accountState->account();
    account->setServerVersion(QStringLiteral("31.0.2"));
    account->_sessionCipher = QSslCipher(QStringLiteral("ECDHE-ECDSA-AES128-GCM-SHA256"));
    const auto root = Testing::TestCertificate::generateAuthority(QStringLiteral("Example Root"));
    const auto intermediate = Testing::TestCertificate::generate(QStringLiteral("Example Intermediate"), {}, &root);
    account->_peerCertificateChain
        = {Testing::TestCertificate::generate(QStringLiteral("cloud.example.org"), {}, &intermediate).certificate,
            intermediate.certificate, root.certificate};
    auto button = std::make_unique<SslButton>();
    button->updateAccountState(accountState.data());
    button->slotUpdateMenu();
    sample.widget = button->menu();
    sample.owned.push_back(std::move(button));
    return sample;
}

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
    const auto accountState = sampleAccountState(sample);
    UserModel *users = UserModel::instance();
    users->addUser(AccountStatePtr(accountState.data()));
    sample.owned.push_back(
        std::make_unique<AtEnd>([accountState] { UserModel::instance()->removeUserOf(accountState.data()); }));
    users->removeAccount(users->findUserIdForAccount(accountState.data()));
    sample.widget = users->removalBox();
    sample.owned.push_back(std::unique_ptr<QObject>(users->removalBox()));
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

/// Alice's avatar as a server makes one for a user without a picture of her own: her initial on a
/// coloured square of the size the program asks for, as PNG.
QByteArray sampleAvatarPng()
{
    QImage image(128, 128, QImage::Format_ARGB32);
    image.fill(QColor(0x8E, 0x5A, 0xB8));
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    QFont font = QApplication::font();
    font.setPixelSize(64);
    painter.setFont(font);
    painter.setPen(Qt::white);
    painter.drawText(image.rect(), Qt::AlignCenter, QStringLiteral("A"));
    painter.end();
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return png;
}

/// Alice's files and avatar on the test server and her account, registered and connected, for as
/// long as the sample.
struct AliceOnTheServer : QObject
{
    AliceOnTheServer()
    {
        dav.model.services().avatar() = sampleAvatarPng();
        dav.tree.addFolder(QStringLiteral("Documents/Letters"));
        dav.tree.addFile(QStringLiteral("Photos/a.jpg"), 5000);
        state->slotConnectionValidatorResult(ConnectionValidator::Connected, {});
        state->tagLastSuccessfullETagRequest(QDateTime::currentDateTimeUtc());
    }
    ~AliceOnTheServer() override { AccountManager::instance()->shutdown(); }

    const Timings::Override timings {quietTimings()};
    TestHelpers::DavServer dav;
    AccountState *const state = AccountManager::instance()->addAccount(dav.account);
};

/// Alice's sync folder "Documents" on the test server and on disk, its ignore list, and her account
/// page over it, shown, once the page listed the folder's subfolders; with `encryption`, her server
/// offers end-to-end encryption and her keys are set up.
struct AccountPageOnTheServer : QObject
{
    explicit AccountPageOnTheServer(bool encryption)
    {
        const QStringList subfolders {QStringLiteral("Invoices 2024"), QStringLiteral("Letters"),
            QStringLiteral("Projects"), QStringLiteral("Taxes")};
        alice.dav.tree.addFile(QStringLiteral("Documents/Invoices 2024/March.pdf"), 81000);
        alice.dav.tree.addFolder(QStringLiteral("Documents/Projects"));
        alice.dav.tree.addFile(QStringLiteral("Documents/Taxes/Return 2023.pdf"), 240000);
        if (encryption) {
            TestHelpers::setEncryptionApiVersion(alice.dav.account, QStringLiteral("2.0"));
            TestHelpers::useUserKeys(alice.dav.account, Testing::E2eeModel::makeUserKeys(QStringLiteral("alice")));
        }
        // On disk before the folder is added, as after its first sync.
        FolderDefinition definition;
        definition.alias = QStringLiteral("Documents");
        definition.localPath = local.filePath(QStringLiteral("Documents"));
        definition.targetPath = QStringLiteral("/Documents");
        for (const QString &subfolder : subfolders)
            QDir().mkpath(definition.localPath + QLatin1Char('/') + subfolder);
        writeSampleFile(definition.localPath + QStringLiteral("/.sync-exclude.lst"),
            "*.tmp\n~$*\n]Thumbs.db\n].DS_Store\nnode_modules/\n");
        folder = manager.addFolder(alice.state, definition);
        folder->setSyncState(SyncResult::Success);
        page = std::make_unique<AccountSettings>(
            alice.state, FolderMan::instance(), AccountManager::instance(), Systray::instance());
        page->resize(page->sizeHint().width(), 560);
        page->show();
        // A page of one folder opens its row; the subfolders come from the server.
        const QModelIndex root = page->model()->index(0, 0);
        QTest::qWaitFor(
            [this, root, &subfolders] { return page->model()->rowCount(root) == subfolders.size(); }, listingWait);
    }

    /// How long the server may take to answer, on a busy machine.
    static constexpr int listingWait = 30000;

    [[nodiscard]] QModelIndex row(const QString &path) const { return page->model()->indexForPath(folder, path); }

    /// Opens the context menu of the row, as a right click on it does, and returns it.
    [[nodiscard]] QMenu *menuOf(const QModelIndex &index) const
    {
        Q_EMIT page->folderList()->customContextMenuRequested(page->folderList()->visualRect(index).center());
        return page->folderList()->findChild<QMenu *>();
    }

    AliceOnTheServer alice;
    // The folder syncs only when the sample asks it to.
    const Timings::Override schedulerAtRest {
        TestHelpers::withInterval(&Timings::folderSchedulerTick, std::chrono::hours(1))};
    QTemporaryDir local;
    FolderMan manager;
    Folder *folder = nullptr;
    std::unique_ptr<AccountSettings> page;
};

/// What the account page shows besides its folder list: a context menu, a question, a dialog.
enum class AccountPageDetail {
    DisableVirtualFiles,
    EncryptFolder,
    EncryptNotSynced,
    EncryptWithoutKeys,
    EncryptWithContents,
    FolderMenu,
    IgnoredFiles,
    RemoveFolder,
    SubfolderMenu,
    SyncRunning,
    UncheckedFolder
};

/// The message box that the page opened and left open, kept by the sample.
void pictureOpenMessageBox(Sample &sample)
{
    if (auto box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget())) {
        box->setAttribute(Qt::WA_DeleteOnClose, false);
        sample.widget = box;
        sample.owned.push_back(std::unique_ptr<QWidget>(box));
    }
}

// Alice's account page over her folder "Documents" with the detail: the folder's or the subfolder
// "Projects"'s context menu, the page with "Invoices 2024" unchecked (the removal warning and its
// buttons), or one of the questions the page asks about the folder (removing its sync connection,
// pausing it while it syncs, leaving virtual files, encrypting "Projects" and the refusals to
// encrypt a subfolder not synced yet, without keys set up, or with files in it) with the folder's
// ignore list editor.
Sample accountPageDetail(AccountPageDetail detail)
{
    auto environment = std::make_unique<AccountPageOnTheServer>(detail == AccountPageDetail::SubfolderMenu
        || detail == AccountPageDetail::EncryptFolder || detail == AccountPageDetail::EncryptNotSynced
        || detail == AccountPageDetail::EncryptWithContents);
    AccountPageOnTheServer &on = *environment;
    AccountSettings *page = on.page.get();
    const QModelIndex root = page->model()->index(0, 0);
    Sample sample;
    sample.owned.push_back(std::move(environment));
    page->folderList()->setCurrentIndex(root);
    switch (detail) {
    case AccountPageDetail::FolderMenu:
        // Collapsed, the row offers to choose what to sync.
        page->folderList()->setExpanded(root, false);
        sample.widget = on.menuOf(root);
        break;
    case AccountPageDetail::SubfolderMenu:
        sample.widget = on.menuOf(on.row(QStringLiteral("Projects")));
        break;
    case AccountPageDetail::UncheckedFolder:
        page->model()->setData(on.row(QStringLiteral("Invoices 2024")), Qt::Unchecked, Qt::CheckStateRole);
        // The panel with the warning slides open: its height is free again once it is open.
        QTest::qWaitFor(
            [page] {
                const auto *panel = page->findChild<QWidget *>(QStringLiteral("selectiveSyncStatus"));
                return panel && panel->maximumHeight() == QWIDGETSIZE_MAX;
            },
            TestTimeouts::wait);
        sample.widget = page;
        break;
    case AccountPageDetail::RemoveFolder:
        page->slotRemoveCurrentFolder();
        sample.widget = page->findChild<QMessageBox *>();
        break;
    case AccountPageDetail::SyncRunning: {
        // A sync that stays busy on a download until the sample ends: the page asks its question
        // only while the folder syncs. A run counts as busy from its start, before it has listed
        // anything, and may end before any download; only the download held by the server keeps
        // it busy, so the question is asked once the server holds that request.
        const QString download = TestHelpers::DavServer::davPath(QStringLiteral("Documents/Taxes/Return 2023.pdf"));
        const auto held = std::make_shared<bool>(false);
        on.alice.dav.model.onRequest("GET", download, [held](const Testing::ServerRequest &) { *held = true; });
        on.alice.dav.model.addFault("GET", download, Testing::Fault::hang());
        on.manager.scheduleFolderForImmediateSync(on.folder);
        QTest::qWaitFor([&on, held] { return *held && on.folder->isBusy(); }, AccountPageOnTheServer::listingWait);
        page->slotEnableCurrentFolder();
        sample.widget = page->findChild<QMessageBox *>();
        break;
    }
    case AccountPageDetail::DisableVirtualFiles:
        page->slotDisableVfsCurrentFolder();
        sample.widget = page->findChild<QMessageBox *>();
        break;
    case AccountPageDetail::EncryptFolder:
    case AccountPageDetail::EncryptWithoutKeys:
        page->slotMarkSubfolderEncrypted(page->model()->infoForIndex(on.row(QStringLiteral("Projects"))));
        pictureOpenMessageBox(sample);
        break;
    case AccountPageDetail::EncryptNotSynced: {
        // A subfolder made here that the server does not know yet.
        QDir(on.folder->path()).mkdir(QStringLiteral("Drafts"));
        FolderStatusModel::SubFolderInfo drafts;
        drafts._folder = on.folder;
        drafts._path = QStringLiteral("Drafts/");
        page->slotMarkSubfolderEncrypted(&drafts);
        pictureOpenMessageBox(sample);
        break;
    }
    case AccountPageDetail::EncryptWithContents:
        writeSampleFile(on.folder->path() + QStringLiteral("Projects/Plan.odt"), QByteArray(3000, 'x'));
        page->slotMarkSubfolderEncrypted(page->model()->infoForIndex(on.row(QStringLiteral("Projects"))));
        pictureOpenMessageBox(sample);
        break;
    case AccountPageDetail::IgnoredFiles:
        page->slotEditCurrentIgnoredFiles();
        sample.widget = page->findChild<QDialog *>();
        break;
    }
    return sample;
}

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

/// A register of File Provider domains in place of the system's, for as long as the sample.
struct FileProviderRegister : QObject
{
    GuiTest::FakeFileProviderPlatform platform;
};

// The File Provider settings of alice's account as her account page embeds them: her files come
// through her domain in the register.
Sample fileProviderSettings()
{
    auto alice = std::make_unique<AliceOnTheServer>();
    auto fileProviders = std::make_unique<FileProviderRegister>();
    auto gui = std::make_unique<BrivelGui>(FolderMan::instance(), AccountManager::instance(), nullptr);
    // After the GUI controller, whose first start of the settings switches off every domain of a
    // system without File Provider.
    alice->dav.account->setDavUser(QStringLiteral("alice"));
    fileProviders->platform.registerDomainOf(*alice->dav.account);
    std::unique_ptr<QQuickWidget> view(Mac::FileProviderSettingsController::instance()->settingsViewWidget(
        Systray::instance()->trayEngine(), alice->dav.account->userIdAtHostWithPort()));
    // As the account page does: the page's width, and the height the text needs at that width, which
    // is known once the view was laid out (rendered) at its width.
    view->resize(560, 400);
    view->grab();
    if (const QQuickItem *root = view->rootObject())
        view->setFixedHeight(qCeil(root->implicitHeight()));
    // Shown, the view takes the vendor colours and its switch slides to where the setting puts it.
    view->show();
    QTest::qWaitForWindowExposed(view.get());
    QTest::qWait(500);
    Sample sample;
    sample.widget = view.get();
    // Deleted in reverse order: the view, the tray's engine, the register, the account.
    sample.owned.push_back(std::move(alice));
    sample.owned.push_back(std::move(fileProviders));
    sample.owned.push_back(std::move(gui));
    sample.owned.push_back(std::move(view));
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
    }

    /// Folders are not scheduled by time while the sample is taken.
    static Timings setupTimings()
    {
        Timings timings = quietTimings();
        timings.folderSchedulerTick = std::chrono::hours(1);
        return timings;
    }

    const Timings::Override timings {setupTimings()};
    InMemoryKeychain keychain;
    Testing::ModelServer server;
    QTemporaryDir local;
    FolderMan folderMan;
    AccountPtr account;
};

/// The setup wizard showing one page for an account at the server; with `localData`, the folder
/// options page after the user chose a local folder that holds files.
Sample wizardPage(int pageId, bool localData = false)
{
    using namespace WizardCommon;
    auto environment = std::make_unique<SetupEnvironment>();
    auto wizard = std::make_unique<BrivelWizard>(FolderMan::instance());
    const AccountPtr account = AccountManager::createAccount();
    account->setCredentials(new WebFlowCredentials(QStringLiteral("alice"), QStringLiteral("secret")));
    account->setUrl(environment->server.url());
    account->setDavUser(QStringLiteral("alice"));
    // A name longer than its column on the folder options page.
    account->setDavDisplayName(QStringLiteral("Alice Konstantinopoulou-Wolkenstein"));
    account->setServerVersion(QStringLiteral("28.0.3"));
    wizard->setAccount(account);
    wizard->setProperty("localFolder", environment->local.filePath(QStringLiteral("Merrixdesk")));
    // The consent pages follow a completed browser login, which no sample has: they are shown
    // as the first page. The others are reached from the address page, as a user reaches them, so
    // that the wizard's history, and with it the Back button, is the user's.
    const bool consent = pageId == PageIdDataProtection || pageId == PageIdDataProtectionSettings;
    wizard->setStartId(consent ? pageId : int(PageIdServer));
    wizard->restart();
    wizard->show();
    if (!consent) {
        wizard->serverPage()->urlEdit()->setText(QStringLiteral("https://cloud.example"));
        wizard->setNeedsToAcceptTermsOfService(pageId == PageIdTermsOfService);
        if (pageId != PageIdServer)
            wizard->setAuthType(
                pageId == PageIdBrowserLogin ? DetermineAuthTypeJob::LoginFlowV2 : DetermineAuthTypeJob::Basic);
        if (pageId == PageIdTermsOfService || pageId == PageIdFolderOptions) {
            wizard->passwordPage()->userEdit()->setText(QStringLiteral("alice"));
            wizard->successfulStep();
        }
    }
    if (localData) {
        const QString chosen = environment->local.filePath(QStringLiteral("Documents"));
        QDir().mkpath(chosen);
        QFile file(chosen + QStringLiteral("/notes.txt"));
        if (file.open(QIODevice::WriteOnly))
            file.write("notes");
        file.close();
        wizard->setProperty("localFolder", chosen);
        wizard->folderOptionsPage()->slotSyncEverythingClicked();
    }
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
        {QStringLiteral("account-removal"), accountRemoval},
        {QStringLiteral("activity-list"), activityList},
        {QStringLiteral("call-dialog"), callDialog},
        {QStringLiteral("tray-search-results"), [] { return searchSample(SearchState::Results); }},
        {QStringLiteral("tray-search-nothing-found"), [] { return searchSample(SearchState::NothingFound); }},
        {QStringLiteral("tray-search-placeholder"), [] { return searchSample(SearchState::Placeholder); }},
        {QStringLiteral("tray-search-loading"), [] { return searchSample(SearchState::Loading); }},
        {QStringLiteral("tray-search-error"), [] { return searchSample(SearchState::Error); }},
        {QStringLiteral("tray-user-status"), [] { return userStatusSample(QStringLiteral("setStatus")); }},
        {QStringLiteral("tray-user-status-message"), [] { return userStatusSample(QStringLiteral("statusMessage")); }},
        {QStringLiteral("tray-user-status-emoji-picker"),
            [] { return userStatusSample(QStringLiteral("statusMessage"), true); }},
        // As a desktop whose settings tool gives the program the desktop's font shows it: that font
        // has outlines of many emoji, which must not take the place of the colour ones.
        {QStringLiteral("tray-user-status-emoji-picker-desktop-font"),
            [] {
                QGuiApplication::setFont(QFontDatabase::systemFont(QFontDatabase::GeneralFont));
                return userStatusSample(QStringLiteral("statusMessage"), true);
            }},
        {QStringLiteral("tray-window-user-status-desktop-font"),
            [] {
                QGuiApplication::setFont(QFontDatabase::systemFont(QFontDatabase::GeneralFont));
                return trayViewSample(TrayView::UserStatus);
            }},
        {QStringLiteral("tray-window"), [] { return trayWindow(TrayState::Idle); }},
        {QStringLiteral("tray-window-account-menu"), [] { return trayWindow(TrayState::AccountMenu); }},
        {QStringLiteral("tray-window-assistant"), [] { return trayWindow(TrayState::Assistant); }},
        {QStringLiteral("tray-window-errors"), [] { return trayViewSample(TrayView::Errors); }},
        {QStringLiteral("tray-window-paused"), [] { return trayWindow(TrayState::Paused); }},
        {QStringLiteral("tray-window-syncing"), [] { return trayWindow(TrayState::Syncing); }},
        {QStringLiteral("tray-window-account-actions"), [] { return trayViewSample(TrayView::AccountActions); }},
        {QStringLiteral("tray-window-group-folders"), [] { return trayViewSample(TrayView::GroupFolders); }},
        {QStringLiteral("tray-window-assistant-conversation"),
            [] { return trayViewSample(TrayView::AssistantConversation); }},
        {QStringLiteral("tray-window-assistant-new-conversation"),
            [] { return trayViewSample(TrayView::NewConversationQuestion); }},
        {QStringLiteral("tray-window-new-activities"), [] { return trayViewSample(TrayView::NewActivities); }},
        {QStringLiteral("tray-window-file-details"), fileDetailsDrawerSample},
        {QStringLiteral("account-page"), [] { return accountPage(false); }},
        {QStringLiteral("account-page-big-folders"), [] { return accountPage(true); }},
        {QStringLiteral("account-page-disable-vfs"),
            [] { return accountPageDetail(AccountPageDetail::DisableVirtualFiles); }},
        {QStringLiteral("account-page-encrypt-folder"),
            [] { return accountPageDetail(AccountPageDetail::EncryptFolder); }},
        {QStringLiteral("account-page-encrypt-not-synced"),
            [] { return accountPageDetail(AccountPageDetail::EncryptNotSynced); }},
        {QStringLiteral("account-page-encrypt-with-contents"),
            [] { return accountPageDetail(AccountPageDetail::EncryptWithContents); }},
        {QStringLiteral("account-page-encrypt-without-keys"),
            [] { return accountPageDetail(AccountPageDetail::EncryptWithoutKeys); }},
        {QStringLiteral("account-page-folder-menu"), [] { return accountPageDetail(AccountPageDetail::FolderMenu); }},
        {QStringLiteral("account-page-ignored-files"),
            [] { return accountPageDetail(AccountPageDetail::IgnoredFiles); }},
        {QStringLiteral("account-page-mnemonic"),
            [] {
                return widgetSample(AccountSettings::makeMnemonicDialog(QStringLiteral(
                    "sample galaxy orbit velvet marble kitten ladder anchor humble cotton ripple fossil")));
            }},
        {QStringLiteral("account-page-remove-folder"),
            [] { return accountPageDetail(AccountPageDetail::RemoveFolder); }},
        {QStringLiteral("account-page-subfolder-menu"),
            [] { return accountPageDetail(AccountPageDetail::SubfolderMenu); }},
        {QStringLiteral("account-page-sync-running"), [] { return accountPageDetail(AccountPageDetail::SyncRunning); }},
        {QStringLiteral("account-page-unchecked-folder"),
            [] { return accountPageDetail(AccountPageDetail::UncheckedFolder); }},
        {QStringLiteral("encryption-token-discovery"), encryptionTokenDiscoveryDialog},
        {QStringLiteral("file-provider-settings"), fileProviderSettings},
        {QStringLiteral("folder-creation"), folderCreationDialog},
        {QStringLiteral("folder-wizard-local"), [] { return folderWizard(false); }},
        {QStringLiteral("folder-wizard-remote"), [] { return folderWizard(true); }},
        {QStringLiteral("folder-wizard-create-remote-folder"), createRemoteFolderDialog},
        {QStringLiteral("case-clash-dialog"),
            [] {
                return folderDialog([](const AccountPtr &account, Folder *folder) {
                    return std::make_unique<CaseClashFilenameDialog>(account, folder,
                        folder->path() + QStringLiteral("Docs/README.md"),
                        folder->path() + QStringLiteral("Docs/README (case clash from 2024-05-01 101010).md"));
                });
            }},
        {QStringLiteral("conflict-dialog"), conflictDialog},
        {QStringLiteral("conflict-solver-deletion"), [] { return deletionQuestion(false); }},
        {QStringLiteral("conflict-solver-deletion-bulk"), [] { return deletionQuestion(true); }},
        {QStringLiteral("edit-locally-loading"), editLocallyLoadingDialog},
        {QStringLiteral("invalid-filename-dialog"),
            [] {
                return folderDialog([](const AccountPtr &account, Folder *folder) {
                    return std::make_unique<InvalidFilenameDialog>(account, folder,
                        folder->path() + QStringLiteral("Reports/q1:draft.ods"), InvalidFilenameDialog::LocalFile,
                        InvalidFilenameDialog::NotAllowedOnSystem);
                });
            }},
        {QStringLiteral("ssl-error-dialog"), sslErrorDialog},
        {QStringLiteral("ssl-button-menu"), sslButtonMenu},
        {QStringLiteral("client-certificate-dialog"),
            [] {
                auto dialog = std::make_unique<AddCertificateDialog>();
                dialog->showErrorMessage(QStringLiteral("Could not load certificate. Maybe wrong password?"));
                return widgetSample(std::move(dialog));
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
        {QStringLiteral("folder-journal-gone"),
            [] {
                return widgetSample(
                    FolderPaths::journalGoneQuestion(QStringLiteral("/Users/alice/Documents/.sync_3a68fcbb44e1.db")));
            }},
        {QStringLiteral("wizard-folder-rename-failed"),
            [] { return widgetSample(BrivelSetupWizard::startFromScratchQuestion()); }},
        {QStringLiteral("remove-all"),
            [] {
                return widgetSample(std::unique_ptr<QWidget>(
                    FolderRemoval::createRemoveAllFilesBox(SyncFileItem::Down, QStringLiteral("Documents"))));
            }},
        {QStringLiteral("share-details"), [] { return shareViewSample(ShareViewState::Details); }},
        {QStringLiteral("share-password"), sharePasswordSample},
        {QStringLiteral("share-view"), [] { return shareViewSample(ShareViewState::List); }},
        {QStringLiteral("share-view-sharee-suggestions"),
            [] { return shareViewSample(ShareViewState::ShareeSuggestions); }},
        {QStringLiteral("share-view-password-dialog"), [] { return shareViewSample(ShareViewState::PasswordDialog); }},
        {QStringLiteral("style-widgets"),
            [] { return widgetSample(std::unique_ptr<QWidget>(StyleTest::buildWidgetGallery())); }},
        {QStringLiteral("style-qml"), qmlStyleGallery},
        {QStringLiteral("file-details"), fileDetailsWindow},
        {QStringLiteral("file-actions"), [] { return fileActionsSample(false); }},
        {QStringLiteral("file-actions-response"), [] { return fileActionsSample(true); }},
        {QStringLiteral("resolve-conflicts"), conflictsWindow},
        {QStringLiteral("vfs-download-error"),
            [] {
                return widgetSample(std::make_unique<VfsDownloadErrorDialog>(QStringLiteral("report.pdf"),
                    QStringLiteral("Virtual file download failed with code \"1\", status \"503\" and error message "
                                   "\"Service unavailable\"")));
            }},
        {QStringLiteral("relogin-browser"), reloginBrowser},
        {QStringLiteral("relogin-password"), reloginPassword},
        {QStringLiteral("settings-dialog"),
            [] {
                return settingsWindow([](const AccountPtr &) {
                    auto dialog
                        = new SettingsDialog(FolderMan::instance(), AccountManager::instance(), Systray::instance());
                    dialog->showFirstPage();
                    return dialog;
                });
            }},
        {QStringLiteral("settings-folderwizard"),
            [] {
                // The wizard on its first page; the directory chooser that opens on it answers with the home folder.
                return settingsWindow([](const AccountPtr &account) {
                    auto wizard = new FolderWizard(account, FolderMan::instance());
                    qobject_cast<FolderWizardLocalPath *>(wizard->page(FolderWizard::Page_Source))
                        ->setDirectoryChooser([](QWidget *, const QString &, const QString &, const auto &chosen) {
                            chosen(QDir::homePath());
                        });
                    return wizard;
                });
            }},
        {QStringLiteral("settings-folderwizard-selectivesync"),
            [] {
                // The wizard on its last page, the chooser listing the account's root.
                return settingsWindow([](const AccountPtr &account) {
                    auto wizard = new FolderWizard(account, FolderMan::instance());
                    wizard->setProperty("targetPath", QStringLiteral("/"));
                    wizard->setStartId(FolderWizard::Page_SelectiveSync);
                    return wizard;
                });
            }},
        {QStringLiteral("settings-ignorelist"),
            [] { return widgetSample(std::make_unique<IgnoreListEditor>(FolderMan::instance())); }},
        {QStringLiteral("settings-ignorelist-add-pattern"), ignoreListAddPattern},
        {QStringLiteral("settings-legalnotice"), [] { return widgetSample(std::make_unique<LegalNotice>()); }},
        {QStringLiteral("settings-logbrowser"), [] { return widgetSample(std::make_unique<LogBrowser>()); }},
        {QStringLiteral("settings-selectivesync"),
            [] {
                return settingsWindow([](const AccountPtr &account) {
                    return new SelectiveSyncDialog(account, QStringLiteral("/"), {}, FolderMan::instance());
                });
            }},
        {QStringLiteral("wizard-browser-login"), [] { return wizardPage(PageIdBrowserLogin); }},
        {QStringLiteral("wizard-data-protection"), [] { return wizardPage(PageIdDataProtection); }},
        {QStringLiteral("wizard-data-protection-settings"), [] { return wizardPage(PageIdDataProtectionSettings); }},
        {QStringLiteral("wizard-folder-options"), [] { return wizardPage(PageIdFolderOptions); }},
        {QStringLiteral("wizard-folder-options-local-data"), [] { return wizardPage(PageIdFolderOptions, true); }},
        {QStringLiteral("wizard-password-login"), [] { return wizardPage(PageIdPasswordLogin); }},
        {QStringLiteral("wizard-server"), [] { return wizardPage(PageIdServer); }},
        {QStringLiteral("wizard-terms-of-service"), [] { return wizardPage(PageIdTermsOfService); }},
    };
    return list;
}

} // namespace Screenshots
