// The account page: its status line per account state and quota, the folder actions from the context
// menu and the keyboard, the confirmations, the selective-sync and big-folder notices, and the
// geometry of the painted folder rows. Real folders and journals, the test server on a real socket.
#include "app/brivelgui.h"
#include "e2eefoldertesthelpers.h"
#include "folderfixture.h"
#include "guitestmain.h"
#include "messageboxanswer.h"
#include "platformfakes.h"
#include "quickitemhelpers.h"
#include "settings/accountsettings.h"
#include "settings/folderstatusdelegate.h"
#include "settings/folderstatusmodel.h"
#include "settings/folderstatusview.h"
#include "settings/folderwizard.h"
#include "settings/folderwizardpathpages.h"
#include "style/basetheme.h"
#include "styletesthelpers.h"
#include "syncjournalfilerecord.h"
#include "tray/systray.h"
#include "urlrecorder.h"

#include <QAbstractItemModelTester>
#include <QApplication>
#include <QContextMenuEvent>
#include <QLabel>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QQuickItem>
#include <QQuickWidget>
#include <QScopeGuard>
#include <QTextCursor>
#include <QTextDocument>

using namespace Qiv;
using namespace FolderTest;

namespace {

void addTree(TestHelpers::DavServer &dav)
{
    dav.tree.addFile(QStringLiteral("Photos/2019/a.jpg"), 3000);
    dav.tree.addFile(QStringLiteral("Docs/letter.txt"), 2048);
}

/// alice's folder of her whole tree, after its first sync.
Folder *syncedFolder(FolderFixture &fixture)
{
    addTree(fixture.dav);
    Folder *folder = fixture.addFolder(QStringLiteral("all"));
    return fixture.sync(folder) && fixture.settle(folder) ? folder : nullptr;
}

/// alice's synced folder on a server with end-to-end encryption and her keys, the tree holding an
/// empty folder "Secret" besides.
Folder *syncedFolderWithEncryption(FolderFixture &fixture)
{
    TestHelpers::setEncryptionApiVersion(fixture.dav.account, QStringLiteral("2.0"));
    TestHelpers::useUserKeys(fixture.dav.account, Qiv::Testing::E2eeModel::makeUserKeys(QStringLiteral("alice")));
    fixture.dav.tree.addFolder(QStringLiteral("Secret"));
    return syncedFolder(fixture);
}

/// The page of alice's account, shown, with its model under the model tester.
struct Page
{
    explicit Page(FolderFixture &fixture)
        : page(fixture.accountState.data(), fixture.manager.get(), AccountManager::instance(), Systray::instance())
        , tester(page.model(), QAbstractItemModelTester::FailureReportingMode::QtTest)
    {
        page.resize(720, 700);
        page.show();
    }

    [[nodiscard]] QLabel *label(const char *name) const { return page.findChild<QLabel *>(QLatin1String(name)); }
    [[nodiscard]] QWidget *widget(const char *name) const { return page.findChild<QWidget *>(QLatin1String(name)); }

    /// The menu the page opened last, with its entry texts.
    static QMenu *openMenu()
    {
        for (QWidget *widget : QApplication::topLevelWidgets()) {
            if (auto menu = qobject_cast<QMenu *>(widget); menu && menu->isVisible())
                return menu;
        }
        return nullptr;
    }
    static QStringList entries(QMenu *menu)
    {
        QStringList texts;
        for (QAction *action : menu->actions())
            texts.append(action->text() + (action->isEnabled() ? QString() : QStringLiteral(" [disabled]")));
        return texts;
    }

    /// Opens the context menu of the row and returns it (null when none opened).
    QMenu *openMenuOf(const QModelIndex &index)
    {
        page.folderList()->scrollTo(index);
        Q_EMIT page.folderList()->customContextMenuRequested(page.folderList()->visualRect(index).center());
        return openMenu();
    }
    /// Opens the context menu of the row and returns its entries; the menu is closed again.
    QStringList menuOf(const QModelIndex &index)
    {
        QMenu *menu = openMenuOf(index);
        if (!menu)
            return {};
        const QStringList result = entries(menu);
        menu->close();
        QCoreApplication::processEvents();
        return result;
    }

    /// The row of the folder's path once the model lists it; invalid when it does not come.
    [[nodiscard]] QModelIndex rowOnceListed(Folder *folder, const QString &path) const
    {
        const auto model = page.model();
        QTest::qWaitFor([&] { return model->indexForPath(folder, path).isValid(); });
        return model->indexForPath(folder, path);
    }

    AccountSettings page;
    QAbstractItemModelTester tester;
};

/// Closes the message box that the page opened, as Escape does; its title and text land in `seen`.
void closeOpenMessageBox(QStringList *seen)
{
    if (QMessageBox *box = GuiTest::openMessageBox()) {
        seen->append(box->windowTitle());
        seen->append(box->text());
        box->reject();
    }
}

/// The wizard that slotAddFolder opened, filled with a choice and accepted.
void acceptWizard(AccountSettings &page, const QString &local, const QString &target, const QStringList &blackList)
{
    auto wizard = page.findChild<FolderWizard *>();
    QVERIFY(wizard);
    qobject_cast<FolderWizardLocalPath *>(wizard->page(FolderWizard::Page_Source))
        ->setDirectoryChooser(
            [local](QWidget *, const QString &, const QString &, const auto &chosen) { chosen(local); });
    QVERIFY(QTest::qWaitFor([wizard] { return !wizard->field(QStringLiteral("sourceFolder")).toString().isEmpty(); }));
    wizard->setProperty("targetPath", target);
    wizard->setProperty("selectiveSyncBlackList", blackList);
    wizard->setProperty("useVirtualFiles", false);
    wizard->accept();
}

} // namespace

class TestAccountSettings : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase() { QCoreApplication::addLibraryPath(QStringLiteral(VFS_SUFFIX_PLUGIN_DIR)); }

    void statusLine()
    {
        FolderFixture fixture;
        Page p(fixture);
        QLabel *status = p.label("connectLabel");
        const QString server = fixture.dav.account->url().toString();
        QVERIFY2(status->text().startsWith(QStringLiteral("Connected to <a ")), qPrintable(status->text()));
        QVERIFY(status->text().endsWith(QStringLiteral(" as alice.")));
        QVERIFY(status->text().contains(server.toHtmlEscaped()));
        QVERIFY(!status->styleSheet().contains(QStringLiteral("background-color")));

        // The quota joins the connected text; a total of 0 or -1 removes it, -2 shows the used size.
        p.page.slotUpdateQuota(4096, 1024);
        QVERIFY(status->text().endsWith(QStringLiteral(" (1 KB of 4 KB in use).")));
        p.page.slotUpdateQuota(-1, 1024);
        QVERIFY(!status->text().contains(QStringLiteral("in use")));
        p.page.slotUpdateQuota(-2, 2048);
        QVERIFY(status->text().endsWith(QStringLiteral(" (2 KB in use).")));

        // Errors from the connection are shown one per line in the red box, as text: a link in an
        // error must not become a live link.
        fixture.accountState->slotConnectionValidatorResult(ConnectionValidator::Timeout,
            {QStringLiteral("<a href=\"file:///etc/passwd\">click</a>"), QStringLiteral("second")});
        QCOMPARE(fixture.accountState->state(), AccountState::NetworkError);
        QVERIFY(status->text().startsWith(QStringLiteral("Unable to connect to ")));
        QVERIFY(status->text().contains(
            QStringLiteral("<br>&lt;a href=&quot;file:///etc/passwd&quot;&gt;click&lt;/a&gt;<br>second")));
        QVERIFY(!status->text().contains(QStringLiteral("<a href=\"file")));
        QVERIFY(status->styleSheet().contains(QStringLiteral("background-color:#bb4d4d")));
        // Restyling keeps the red box.
        p.page.slotStyleChanged();
        QVERIFY(status->styleSheet().contains(QStringLiteral("background-color:#bb4d4d")));

        // A link in the status line opens only through the browser, and only http and https.
        UrlRecorder recorder;
        Q_EMIT status->linkActivated(QStringLiteral("file:///etc/passwd"));
        Q_EMIT status->linkActivated(server);
        QCOMPARE(recorder.opened, QList<QUrl>({QUrl(server)}));

        fixture.accountState->slotConnectionValidatorResult(ConnectionValidator::MaintenanceMode, {});
        QVERIFY(status->text().startsWith(QStringLiteral("Server <a ")));
        QVERIFY(status->text().endsWith(QStringLiteral(" is currently in maintenance mode.")));
        QVERIFY(p.widget("accountStatus")->isVisible());
    }

    // The server's link in the status line is one of the page's Tab stops.
    void statusLinkByKeyboard()
    {
        FolderFixture fixture;
        Page p(fixture);
        QLabel *status = p.label("connectLabel");
        p.page.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&p.page));
        p.page.folderList()->setFocus(Qt::TabFocusReason);
        for (int press = 0; press < 8 && QApplication::focusWidget() != status; ++press)
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        QCOMPARE(QApplication::focusWidget(), status);
    }

    void disconnectedCollapses()
    {
        FolderFixture fixture;
        addTree(fixture.dav);
        fixture.addFolder(QStringLiteral("all"));
        Page p(fixture);
        // One folder: its row is expanded when the page is shown.
        const QModelIndex root = p.page.model()->index(0, 0);
        QVERIFY(p.page.folderList()->isExpanded(root));
        fixture.disconnect();
        QCOMPARE(fixture.accountState->state(), AccountState::Disconnected);
        QVERIFY(p.label("connectLabel")->text().startsWith(QStringLiteral("No ")));
        QVERIFY(p.label("connectLabel")->text().endsWith(QStringLiteral(" connection configured.")));
        QVERIFY(!p.page.folderList()->isExpanded(p.page.model()->index(0, 0)));
        QVERIFY(!p.page.folderList()->itemsExpandable());
    }

    // The "Classic sync" title and the notices below the folder list start where the status texts
    // above them do; the notices and their buttons end where those texts end.
    void folderPanelTitleAligned()
    {
        FolderFixture fixture;
        Page p(fixture);
        for (const char *notice : {"selectiveSyncStatus", "selectiveSyncLabel", "selectiveSyncButtons", "bigFolderUi"})
            p.widget(notice)->show();
        p.page.show();
        QVERIFY(QTest::qWaitForWindowExposed(&p.page));
        const auto area = [&p](const char *name) {
            const QWidget *widget = p.widget(name);
            return QRect(widget->mapTo(&p.page, widget->contentsRect().topLeft()), widget->contentsRect().size());
        };
        const QRect status = area("connectLabel");
        QCOMPARE(area("syncFoldersPanelTitle").left(), status.left());
        for (const char *notice : {"selectiveSyncLabel", "selectiveSyncNotification"}) {
            QCOMPARE(area(notice).left(), status.left());
            QCOMPARE(area(notice).right(), status.right());
        }
        QCOMPARE(area("selectiveSyncApply").right(), status.right());
        QCOMPARE(area("bigFolderApply").right(), status.right());
    }

    void contextMenus()
    {
        FolderFixture fixture;
        Folder *folder = syncedFolder(fixture);
        QVERIFY(folder);
        Page p(fixture);
        FolderStatusModel *model = p.page.model();
        const QModelIndex root = model->index(0, 0);
        QVERIFY(QTest::qWaitFor([&] { return model->rowCount(root) == 2; }));
        p.page.folderList()->setExpanded(root, false);

        QCOMPARE(p.menuOf(root),
            QStringList({QStringLiteral("Open folder"), QStringLiteral("Edit Ignored Files"),
                QStringLiteral("Create new folder"), QStringLiteral("Choose what to sync"),
                QStringLiteral("Force sync now"), QStringLiteral("Pause sync"),
                QStringLiteral("Remove folder sync connection")}));
        // Subfolders have their own menu; the add-folder row none.
        p.page.folderList()->setExpanded(root, true);
        QCOMPARE(p.menuOf(model->index(0, 0, root)),
            QStringList({QStringLiteral("Open folder"), QStringLiteral("Edit Ignored Files"),
                QStringLiteral("Create new folder")}));
        QCOMPARE(p.menuOf(model->index(1, 0)), QStringList());

        // Pause from the menu: a paused folder offers "Resume sync" and no forced sync.
        p.page.folderList()->setCurrentIndex(root);
        p.page.slotEnableCurrentFolder();
        QVERIFY(folder->syncPaused());
        p.page.folderList()->setExpanded(root, false);
        const QStringList paused = p.menuOf(root);
        QVERIFY(paused.contains(QStringLiteral("Resume sync")));
        QVERIFY(!paused.contains(QStringLiteral("Force sync now")));
        p.page.slotEnableCurrentFolder();
        QVERIFY(!folder->syncPaused());

        // Disconnected: forced sync and choosing what to sync are disabled.
        fixture.disconnect();
        const QStringList offline = p.menuOf(root);
        QVERIFY(offline.contains(QStringLiteral("Force sync now [disabled]")));
        QVERIFY(offline.contains(QStringLiteral("Choose what to sync [disabled]")));
    }

    // By keyboard alone: the arrows move between the rows, the menu key opens the current row's menu
    // and Enter or Space does what the row's button does: a folder's opens its menu, the add-folder
    // row's the wizard.
    void rowsByKeyboard_data()
    {
        QTest::addColumn<int>("key");
        QTest::newRow("menu key") << int(Qt::Key_Menu);
        QTest::newRow("enter") << int(Qt::Key_Return);
        QTest::newRow("space") << int(Qt::Key_Space);
    }

    void rowsByKeyboard()
    {
        QFETCH(int, key);
        FolderFixture fixture;
        QVERIFY(syncedFolder(fixture));
        Page p(fixture);
        FolderStatusView *list = p.page.folderList();
        const QModelIndex root = p.page.model()->index(0, 0);
        list->setExpanded(root, false);
        list->setCurrentIndex(p.page.model()->index(1, 0));
        p.page.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&p.page));
        list->setFocus(Qt::TabFocusReason);
        QTest::keyClick(list, Qt::Key_Up);
        QCOMPARE(list->currentIndex(), root);
        QTest::keyClick(list, Qt::Key_Down);
        QCOMPARE(list->currentIndex(), p.page.model()->index(1, 0));
        QTest::keyClick(list, Qt::Key_Up);
        QCOMPARE(list->currentIndex(), root);

        if (key == Qt::Key_Menu) {
            // The platform turns the menu key into a context menu event at the current row.
            const QPoint at = list->inputMethodQuery(Qt::ImCursorRectangle).toRect().center();
            QContextMenuEvent event(QContextMenuEvent::Keyboard, at, list->mapToGlobal(at));
            QCoreApplication::sendEvent(list, &event);
        } else {
            QTest::keyClick(list, Qt::Key(key));
        }
        QMenu *menu = Page::openMenu();
        QVERIFY(menu);
        QVERIFY(Page::entries(menu).contains(QStringLiteral("Pause sync")));
        menu->close();
        if (key == Qt::Key_Menu)
            return;

        // The add-folder row's button opens the wizard.
        list->setFocus(Qt::TabFocusReason);
        QTest::keyClick(list, Qt::Key_Down);
        QTest::keyClick(list, Qt::Key(key));
        auto wizard = p.page.findChild<FolderWizard *>();
        QVERIFY(wizard);
        wizard->reject();
    }

    void keyboardSync_data()
    {
        QTest::addColumn<bool>("control");
        QTest::newRow("F6") << false;
        QTest::newRow("Ctrl+F6") << true;
    }

    void keyboardSync()
    {
        QFETCH(bool, control);
        FolderFixture fixture;
        Folder *folder = syncedFolder(fixture);
        QVERIFY(folder);
        Page p(fixture);
        p.page.folderList()->setCurrentIndex(p.page.model()->index(0, 0));
        p.page.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&p.page));
        QSignalSpy started(folder, &Folder::syncStarted);
        QTest::keyClick(&p.page, Qt::Key_F6, control ? Qt::ControlModifier : Qt::NoModifier);
        QVERIFY(fixture.manager->syncQueue()->items().contains(folder) || started.size() == 1 || folder->isBusy());
        SyncJournalFileRecord record;
        QVERIFY(folder->journalDb().getFileRecord("Docs", &record));
        QCOMPARE(record._etag == QByteArray("_invalid_"), control);
        QVERIFY(fixture.settle(folder));
    }

    // Removing asks first; the folder's path is shown as text; Cancel changes nothing.
    void removeFolder_data()
    {
        QTest::addColumn<bool>("confirm");
        QTest::newRow("cancel") << false;
        QTest::newRow("remove") << true;
    }

    void removeFolder()
    {
        QFETCH(bool, confirm);
        FolderFixture fixture;
        fixture.addFolder(QStringLiteral("<b>bold</b>"));
        Page p(fixture);
        QSignalSpy changed(&p.page, &AccountSettings::folderChanged);
        p.page.folderList()->setCurrentIndex(p.page.model()->index(0, 0));
        p.page.slotRemoveCurrentFolder();
        auto box = p.page.findChild<QMessageBox *>();
        QVERIFY(box);
        QCOMPARE(box->windowTitle(), QStringLiteral("Confirm Folder Sync Connection Removal"));
        QVERIFY(box->text().contains(QStringLiteral("&lt;b&gt;bold&lt;/b&gt;")));
        QVERIFY(!box->text().contains(QStringLiteral("<b>bold</b>")));
        const auto buttons = box->buttons();
        QCOMPARE(buttons.size(), 2);
        QAbstractButton *remove = box->button(QMessageBox::NoButton);
        for (QAbstractButton *button : buttons) {
            if (button->text()
                == (confirm ? QStringLiteral("Remove Folder Sync Connection") : QStringLiteral("Cancel")))
                remove = button;
        }
        QVERIFY(remove);
        remove->click();
        QCOMPARE(changed.size(), confirm ? 1 : 0);
        QCOMPARE(fixture.manager->map().size(), confirm ? 0 : 1);
        QCOMPARE(p.page.model()->rowCount(), confirm ? 1 : 2);
    }

    void pauseWhileSyncing_data()
    {
        QTest::addColumn<bool>("dark");
        QTest::addColumn<bool>("terminate");
        QTest::newRow("light, terminate") << false << true;
        QTest::newRow("light, keep syncing") << false << false;
        QTest::newRow("dark, terminate") << true << true;
    }

    // Pausing a folder while it syncs asks first, in a box filled with the dialogs' background as the
    // page's other questions are; Yes ends the run and pauses the folder, No leaves both as they are.
    void pauseWhileSyncing()
    {
        QFETCH(bool, dark);
        QFETCH(bool, terminate);
        StyleTest::setDarkMode(dark);
        const auto lightAgain = qScopeGuard([] { StyleTest::setDarkMode(false); });
        FolderFixture fixture;
        Folder *folder = syncedFolder(fixture);
        QVERIFY(folder);
        Page p(fixture);
        p.page.folderList()->setCurrentIndex(p.page.model()->index(0, 0));
        QVERIFY(fixture.startHangingSync(folder, QStringLiteral("Photos/new.jpg")));

        p.page.slotEnableCurrentFolder();
        auto box = p.page.findChild<QMessageBox *>();
        QVERIFY(box);
        QCOMPARE(box->windowTitle(), QStringLiteral("Sync Running"));
        QVERIFY(!folder->syncPaused());
        QCOMPARE(box->grab().toImage().pixelColor(0, 0).name(),
            QColor(BaseTheme::instance()->dialogBackgroundColor()).name());
        box->button(terminate ? QMessageBox::Yes : QMessageBox::No)->click();
        QCOMPARE(folder->syncPaused(), terminate);
        // A run aborted while its transfers are out ends once they have stopped.
        QTRY_COMPARE(folder->isSyncRunning(), !terminate);
        QTRY_VERIFY(!p.page.findChild<QMessageBox *>());
        fixture.dav.model.clearFaults();
        folder->slotTerminateSync();
        QVERIFY(fixture.settle(folder));
    }

    void selectiveSyncPanel()
    {
        FolderFixture fixture;
        Folder *folder = syncedFolder(fixture);
        QVERIFY(folder);
        Page p(fixture);
        FolderStatusModel *model = p.page.model();
        const QModelIndex root = model->index(0, 0);
        QVERIFY(QTest::qWaitFor([&] { return model->rowCount(root) == 2; }));
        QVERIFY(p.widget("selectiveSyncStatus")->isHidden());
        QVERIFY(model->setData(model->index(0, 0, root), Qt::Unchecked, Qt::CheckStateRole));
        QVERIFY(p.widget("selectiveSyncStatus")->isVisible());
        QVERIFY(p.widget("selectiveSyncLabel")->isVisible());
        auto apply = p.page.findChild<QPushButton *>(QStringLiteral("selectiveSyncApply"));
        QVERIFY(apply->isEnabled());
        apply->click();
        QVERIFY(p.widget("selectiveSyncStatus")->isHidden());
        bool ok = false;
        QCOMPARE(folder->journalDb().getSelectiveSyncList(SyncJournalDb::SelectiveSyncBlackList, &ok),
            QStringList({QStringLiteral("Docs/")}));
    }

    void bigFolderNotice()
    {
        FolderFixture fixture;
        Folder *folder = syncedFolder(fixture);
        QVERIFY(folder);
        QVERIFY(
            folder->journalDb().setSelectiveSyncList(SyncJournalDb::SelectiveSyncBlackList, {QStringLiteral("Docs/")}));
        QVERIFY(folder->journalDb().setSelectiveSyncList(SyncJournalDb::SelectiveSyncPendingBigFolderList,
            {QStringLiteral("Docs/"), QStringLiteral("Photos/"), QStringLiteral("R&D <i>/")}));
        Page p(fixture);
        // Before the first listing arrives no name is a row: each shows as text, escaped.
        p.page.refreshSelectiveSyncStatus();
        QCOMPARE(p.label("selectiveSyncNotification")->textFormat(), Qt::RichText);
        QVERIFY2(p.label("selectiveSyncNotification")->text().endsWith(QStringLiteral("MB: Photos, R&amp;D &lt;i&gt;")),
            qPrintable(p.label("selectiveSyncNotification")->text()));

        // Listed, the names become links; the one the server does not have leaves the list.
        FolderStatusModel *model = p.page.model();
        QVERIFY(QTest::qWaitFor([&] { return model->rowCount(model->index(0, 0)) == 2; }));
        p.page.refreshSelectiveSyncStatus();
        QVERIFY(p.widget("bigFolderUi")->isVisible());
        const QString text = p.label("selectiveSyncNotification")->text();
        QVERIFY(text.contains(QStringLiteral("<a href=\"Docs?folder=all\">Docs</a>")));
        QVERIFY(text.contains(QStringLiteral("<br>There are folders that have grown in size beyond ")));
        QVERIFY2(text.endsWith(QStringLiteral("MB: <a href=\"Photos?folder=all\">Photos</a>")), qPrintable(text));

        // The link reveals and selects the row.
        p.page.slotLinkActivated(QStringLiteral("Photos/?folder=all"));
        QCOMPARE(p.page.folderList()->currentIndex(), model->indexForPath(folder, QStringLiteral("Photos")));

        p.page.findChild<QPushButton *>(QStringLiteral("bigFolderSyncNone"))->click();
        QVERIFY(QTest::qWaitFor([&] { return p.widget("bigFolderUi")->isHidden(); }));
    }

    // A folder chosen in the wizard becomes a sync folder: its local folder is made with missing
    // parents, its journal holds the wizard's black list and "/" as white list; syncing is off
    // while the wizard is open and on again afterwards.
    void addFolder()
    {
        FolderFixture fixture;
        addTree(fixture.dav);
        Page p(fixture);
        QSignalSpy changed(&p.page, &AccountSettings::folderChanged);
        p.page.slotAddFolder();
        QVERIFY(!fixture.manager->syncQueue()->isEnabled());
        acceptWizard(p.page, fixture.localFolder(QStringLiteral("photos")), QStringLiteral("Photos/"),
            {QStringLiteral("2019/")});
        QVERIFY(fixture.manager->syncQueue()->isEnabled());
        QCOMPARE(changed.size(), 1);
        QCOMPARE(fixture.manager->map().size(), 1);
        Folder *folder = fixture.manager->map().first();
        QCOMPARE(folder->remotePath(), QStringLiteral("/Photos"));
        bool ok = false;
        QCOMPARE(folder->journalDb().getSelectiveSyncList(SyncJournalDb::SelectiveSyncBlackList, &ok),
            QStringList({QStringLiteral("2019/")}));
        QCOMPARE(folder->journalDb().getSelectiveSyncList(SyncJournalDb::SelectiveSyncWhiteList, &ok),
            QStringList({QStringLiteral("/")}));
        QCOMPARE(p.page.model()->rowCount(), 2);
    }

    void addFolderMakesLocalFolder()
    {
        FolderFixture fixture;
        Page p(fixture);
        p.page.slotAddFolder();
        auto wizard = p.page.findChild<FolderWizard *>();
        QVERIFY(wizard);
        qobject_cast<FolderWizardLocalPath *>(wizard->page(FolderWizard::Page_Source))
            ->setDirectoryChooser([&fixture](QWidget *, const QString &, const QString &, const auto &chosen) {
                chosen(fixture.dir.path());
            });
        QVERIFY(
            QTest::qWaitFor([wizard] { return !wizard->field(QStringLiteral("sourceFolder")).toString().isEmpty(); }));
        const QString local = fixture.dir.path() + QStringLiteral("/deep/new");
        wizard->setField(QStringLiteral("sourceFolder"), local);
        wizard->setProperty("targetPath", QStringLiteral("/"));
        wizard->accept();
        QVERIFY(QFileInfo(local).isDir());
        QCOMPARE(fixture.manager->map().size(), 1);
        QCOMPARE(fixture.manager->map().first()->path(), local + QLatin1Char('/'));
    }

    // When the local folder cannot be made, the user is told, nothing is added, and syncing is on
    // again.
    void addFolderFails()
    {
        FolderFixture fixture;
        Page p(fixture);
        const QString file = fixture.dir.path() + QStringLiteral("/plain");
        QVERIFY(FolderFixture::writeFile(file, "x"));
        p.page.slotAddFolder();
        auto wizard = p.page.findChild<FolderWizard *>();
        qobject_cast<FolderWizardLocalPath *>(wizard->page(FolderWizard::Page_Source))
            ->setDirectoryChooser([&fixture](QWidget *, const QString &, const QString &, const auto &chosen) {
                chosen(fixture.dir.path());
            });
        QVERIFY(
            QTest::qWaitFor([wizard] { return !wizard->field(QStringLiteral("sourceFolder")).toString().isEmpty(); }));
        wizard->setField(QStringLiteral("sourceFolder"), QString(file + QStringLiteral("/below")));
        wizard->setProperty("targetPath", QStringLiteral("/"));
        QStringList seen;
        wizard->accept();
        closeOpenMessageBox(&seen);
        QCOMPARE(seen.value(0), QStringLiteral("Folder creation failed"));
        QVERIFY(seen.value(1).startsWith(QStringLiteral("<p>Could not create local folder <i>")));
        QVERIFY(fixture.manager->map().isEmpty());
        QVERIFY(fixture.manager->syncQueue()->isEnabled());
    }

    void wizardCancelled()
    {
        FolderFixture fixture;
        Page p(fixture);
        p.page.slotAddFolder();
        QVERIFY(!fixture.manager->syncQueue()->isEnabled());
        p.page.findChild<FolderWizard *>()->reject();
        QVERIFY(fixture.manager->syncQueue()->isEnabled());
    }

    void restoreAccess_data()
    {
        QTest::addColumn<QString>("choice");
        QTest::addColumn<QString>("warning");
        QTest::newRow("cancelled") << QString() << QString();
        QTest::newRow("parent folder") << QStringLiteral("..") << QStringLiteral("Wrong Folder");
        QTest::newRow("the folder") << QStringLiteral(".") << QString();
        QTest::newRow("the folder with a trailing slash") << QStringLiteral("./") << QString();
    }

    void restoreAccess()
    {
        QFETCH(QString, choice);
        QFETCH(QString, warning);
        FolderFixture fixture;
        Folder *folder = fixture.addFolder(QStringLiteral("all"));
        folder->sandboxAccess()->setNeedsSandboxBookmark(true);
        Page p(fixture);
        QString caption;
        p.page.setFolderUrlChooser([&](QWidget *, const QString &title, const QUrl &, const auto &chosen) {
            caption = title;
            if (choice.isEmpty()) {
                chosen(QUrl());
                return;
            }
            QString path = QDir::cleanPath(QDir(folder->path()).filePath(choice));
            if (choice.endsWith(QLatin1Char('/')))
                path.append(QLatin1Char('/'));
            chosen(QUrl::fromLocalFile(path));
        });
        QStringList seen;
        p.page.slotFixSandboxBookmark(folder);
        closeOpenMessageBox(&seen);
        QCOMPARE(caption, QStringLiteral("Grant access to sync folder"));
        QCOMPARE(seen.value(0), warning);
        const bool restored = !choice.isEmpty() && warning.isEmpty();
        QCOMPARE(folder->sandboxAccess()->needsSandboxBookmark(), !restored);
        QCoreApplication::processEvents();
    }

    // Virtual files on: the black list is emptied and its folders are listed from the server again;
    // off again after the confirmation, with everything pinned local. A running sync is ended first.
    void virtualFilesSwitch()
    {
        FolderFixture fixture;
        Folder *folder = syncedFolder(fixture);
        QVERIFY(folder);
        QVERIFY(
            folder->journalDb().setSelectiveSyncList(SyncJournalDb::SelectiveSyncBlackList, {QStringLiteral("Docs/")}));
        Page p(fixture);
        p.page.folderList()->setCurrentIndex(p.page.model()->index(0, 0));

        // Switched while a sync runs: only once that sync ended.
        QVERIFY(fixture.startHangingSync(folder, QStringLiteral("Photos/new.jpg")));
        QVERIFY(folder->isSyncRunning());
        // The sync the switch asks for stays queued, so that the marks it leaves can be read.
        fixture.manager->setSyncEnabled(false);
        bool enabledWhenSyncEnded = true;
        connect(
            folder, &Folder::syncFinished, &p.page,
            [&enabledWhenSyncEnded, folder] { enabledWhenSyncEnded = folder->vfs()->mode() != Vfs::Off; },
            Qt::SingleShotConnection);
        p.page.slotEnableVfsCurrentFolder();
        QVERIFY(folder->vfsState()->isVfsOnOffSwitchPending());
        QVERIFY(QTest::qWaitFor([folder] { return folder->vfsState()->virtualFilesEnabled(); }));
        QVERIFY(!enabledWhenSyncEnded);
        fixture.dav.model.clearFaults();
        bool ok = false;
        QCOMPARE(folder->journalDb().getSelectiveSyncList(SyncJournalDb::SelectiveSyncBlackList, &ok), QStringList());
        SyncJournalFileRecord record;
        QVERIFY(folder->journalDb().getFileRecord("Docs", &record));
        QCOMPARE(record._etag, QByteArray("_invalid_"));
        fixture.manager->setSyncEnabled(true);
        QVERIFY(fixture.settle(folder));

        // The menu offers availability and switching off.
        p.page.folderList()->setExpanded(p.page.model()->index(0, 0), false);
        const QStringList entries = p.menuOf(p.page.model()->index(0, 0));
        QVERIFY(entries.contains(QStringLiteral("Availability")));
        QVERIFY(entries.contains(QStringLiteral("Disable virtual file support …")));
        p.page.folderList()->setExpanded(p.page.model()->index(0, 0), true);
        QVERIFY(QTest::qWaitFor([&] { return p.page.model()->rowCount(p.page.model()->index(0, 0)) > 0; }));
        QVERIFY(p.menuOf(p.page.model()->index(0, 0, p.page.model()->index(0, 0)))
                    .contains(QStringLiteral("Availability")));

        // Cancel keeps virtual files; confirming switches them off.
        for (const bool confirm : {false, true}) {
            p.page.slotDisableVfsCurrentFolder();
            auto box = p.page.findChild<QMessageBox *>();
            QVERIFY(box);
            QCOMPARE(box->windowTitle(), QStringLiteral("Disable virtual file support?"));
            // The text has the box's background, not a block of its own.
            const auto text = box->findChild<QLabel *>(QStringLiteral("qt_msgbox_label"));
            QVERIFY(text);
            const QImage shown = box->grab().toImage();
            QCOMPARE(shown.pixelColor(text->mapTo(box, QPoint(text->width() - 1, text->height() - 1))),
                shown.pixelColor(0, 0));
            for (QAbstractButton *button : box->buttons()) {
                if (button->text() == (confirm ? QStringLiteral("Disable support") : QStringLiteral("Cancel")))
                    button->click();
            }
            QCOMPARE(folder->vfsState()->virtualFilesEnabled(), !confirm);
            QTRY_VERIFY(!p.page.findChild<QMessageBox *>());
        }
        QCOMPARE(folder->journalDb().getSelectiveSyncList(SyncJournalDb::SelectiveSyncBlackList, &ok), QStringList());
        QVERIFY(fixture.settle(folder));
    }

    // Refusals before a subfolder is encrypted, each in a box that the page opens without waiting:
    // not on the server yet (with the text of the last sync's outcome), keys not set up, contents
    // (hidden files count).
    void encryptRefusals_data()
    {
        QTest::addColumn<QString>("fileId");
        QTest::addColumn<int>("syncState");
        QTest::addColumn<bool>("keys");
        QTest::addColumn<QString>("hiddenFile");
        QTest::addColumn<QString>("textStart");
        QTest::newRow("not synced yet") << QString() << int(SyncResult::Success) << true << QString()
                                        << QStringLiteral("Please wait for the folder to sync");
        QTest::newRow("sync error") << QString() << int(SyncResult::Error) << true << QString()
                                    << QStringLiteral("The folder has a sync error.");
        QTest::newRow("no keys") << QStringLiteral("1") << int(SyncResult::Success) << false << QString()
                                 << QStringLiteral("You cannot encrypt this folder because");
        QTest::newRow("hidden file only")
            << QStringLiteral("1") << int(SyncResult::Success) << true << QStringLiteral(".hidden")
            << QStringLiteral("You cannot encrypt a folder with contents");
        QTest::newRow("empty") << QStringLiteral("1") << int(SyncResult::Success) << true << QString() << QString();
    }

    void encryptRefusals()
    {
        QFETCH(QString, fileId);
        QFETCH(int, syncState);
        QFETCH(bool, keys);
        QFETCH(QString, hiddenFile);
        QFETCH(QString, textStart);
        FolderFixture fixture;
        fixture.disconnect();
        if (keys)
            TestHelpers::useUserKeys(
                fixture.dav.account, Qiv::Testing::E2eeModel::makeUserKeys(QStringLiteral("alice")));
        Folder *folder = fixture.addFolder(QStringLiteral("all"));
        folder->setSyncState(SyncResult::Status(syncState));
        QDir(folder->path()).mkpath(QStringLiteral("Secret"));
        if (!hiddenFile.isEmpty())
            QVERIFY(FolderFixture::writeFile(folder->path() + QStringLiteral("Secret/") + hiddenFile, "plain"));
        Page p(fixture);
        FolderStatusModel::SubFolderInfo info;
        info._folder = folder;
        info._path = QStringLiteral("Secret/");
        info._fileId = fileId.toUtf8();
        QStringList seen;
        p.page.slotMarkSubfolderEncrypted(&info);
        if (textStart.isEmpty()) {
            // Allowed: the confirmation opens, without blocking.
            auto box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
            QVERIFY(box);
            QCOMPARE(box->text(), QStringLiteral("End-to-end Encryption"));
            // The warning is bold on a line of its own, not markup in the text.
            const auto informative = box->findChild<QLabel *>(QStringLiteral("qt_msgbox_informativelabel"));
            QVERIFY(informative);
            QCOMPARE(informative->textFormat(), Qt::AutoText);
            QVERIFY(Qt::mightBeRichText(informative->text()));
            QTextDocument shown;
            shown.setHtml(informative->text());
            QVERIFY2(shown.toPlainText().contains(QStringLiteral("\nThis process is not reversible.")),
                qPrintable(shown.toPlainText()));
            QVERIFY(
                shown.find(QStringLiteral("This process is not reversible")).charFormat().fontWeight() >= QFont::Bold);
            box->reject();
            return;
        }
        // The refusal is open, the page goes on meanwhile; closing it starts nothing.
        closeOpenMessageBox(&seen);
        QVERIFY2(seen.value(1).startsWith(textStart), qPrintable(seen.value(1)));
        QVERIFY(!GuiTest::openMessageBox());
        QVERIFY(!fixture.dav.account->e2eEncryptionKeysGenerationAllowed());
    }

    // Without keys the refusal asks whether to set them up now: OK starts the set-up (keys may be
    // made), Cancel nothing; the folder is not encrypted either way.
    void encryptAsksToSetUpTheKeys_data()
    {
        QTest::addColumn<QMessageBox::StandardButton>("answer");
        QTest::newRow("OK") << QMessageBox::Ok;
        QTest::newRow("Cancel") << QMessageBox::Cancel;
    }

    void encryptAsksToSetUpTheKeys()
    {
        QFETCH(QMessageBox::StandardButton, answer);
        FolderFixture fixture;
        fixture.disconnect();
        Folder *folder = fixture.addFolder(QStringLiteral("all"));
        QDir(folder->path()).mkpath(QStringLiteral("Secret"));
        Page p(fixture);
        FolderStatusModel::SubFolderInfo info;
        info._folder = folder;
        info._path = QStringLiteral("Secret/");
        info._fileId = "1";
        p.page.slotMarkSubfolderEncrypted(&info);
        QMessageBox *box = GuiTest::openMessageBox();
        QVERIFY(box);
        QCOMPARE(box->defaultButton(), box->button(QMessageBox::Ok));
        QCOMPARE(box->text(),
            QStringLiteral("You cannot encrypt this folder because the end-to-end encryption is not set-up yet on "
                           "this device.\nWould you like to do this now?"));
        QVERIFY(GuiTest::answerMessageBox(answer).answered);
        const bool setUp = answer == QMessageBox::Ok;
        QCOMPARE(fixture.dav.account->e2eEncryptionKeysGenerationAllowed(), setUp);
        // No confirmation to encrypt follows.
        QVERIFY(!GuiTest::openMessageBox());
    }

    // An empty first-level subfolder becomes an encrypted folder on the server; its parent row is
    // listed again.
    void encryptSubfolder()
    {
        FolderFixture fixture;
        Folder *folder = syncedFolderWithEncryption(fixture);
        QVERIFY(folder);
        Page p(fixture);
        FolderStatusModel *model = p.page.model();
        const QModelIndex root = model->index(0, 0);
        const QModelIndex secret = p.rowOnceListed(folder, QStringLiteral("Secret"));
        QVERIFY(secret.isValid());
        const QByteArray fileId = model->infoForIndex(secret)->_fileId;
        QVERIFY(!fileId.isEmpty());

        QSignalSpy reset(model, &QAbstractItemModel::rowsRemoved);
        p.page.slotMarkSubfolderEncrypted(model->infoForIndex(secret));
        auto box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
        QVERIFY(box);
        for (QAbstractButton *button : box->buttons()) {
            if (button->text() == QLatin1String("Encrypt folder"))
                button->click();
        }
        QVERIFY(QTest::qWaitFor([&] { return fixture.dav.model.e2ee().folders().value(fileId).encrypted; }));
        QVERIFY(QTest::qWaitFor([&] { return !reset.isEmpty(); }));
        QVERIFY(QTest::qWaitFor([&] { return model->infoForIndex(root)->_fetched; }));
    }

    // The subfolder menu does not block: when the rows are listed again before "Encrypt" is
    // chosen, the choice concerns no other folder that took the row's place.
    void encryptFromAMenuOfARowListedAgain()
    {
        FolderFixture fixture;
        Folder *folder = syncedFolderWithEncryption(fixture);
        QVERIFY(folder);
        Page p(fixture);
        FolderStatusModel *model = p.page.model();
        const QModelIndex root = model->index(0, 0);
        const QModelIndex secret = p.rowOnceListed(folder, QStringLiteral("Secret"));
        QVERIFY(secret.isValid());
        QMenu *menu = p.openMenuOf(secret);
        QVERIFY(menu);
        QAction *encrypt = nullptr;
        for (QAction *action : menu->actions()) {
            if (action->text() == QLatin1String("Encrypt"))
                encrypt = action;
        }
        QVERIFY(encrypt);

        // A folder listed before it moves "Secret" down one row.
        fixture.dav.tree.addFolder(QStringLiteral("Albums"));
        model->resetAndFetch(root);
        QVERIFY(QTest::qWaitFor([&] { return model->rowCount(root) == 4; }));
        const int secretRow = model->indexForPath(folder, QStringLiteral("Secret")).row();
        QCOMPARE(secretRow, secret.row() + 1);

        // Neither a refusal nor the confirmation opens.
        encrypt->trigger();
        menu->close();
        QCoreApplication::processEvents();
        QVERIFY(!QApplication::activeModalWidget());
    }

    void rowGeometry_data()
    {
        QTest::addColumn<Qt::LayoutDirection>("direction");
        QTest::newRow("left to right") << Qt::LeftToRight;
        QTest::newRow("right to left") << Qt::RightToLeft;
    }

    void rowGeometry()
    {
        QFETCH(Qt::LayoutDirection, direction);
        const QRect row(10, 20, 600, 300);
        const QRect options = FolderStatusDelegate::optionsButtonRect(row, direction);
        QVERIFY(row.contains(options));
        QVERIFY(!options.isEmpty());
        const QRect errors = FolderStatusDelegate::errorsListRect(row);
        QCOMPARE(errors.bottom(), row.bottom());
        QVERIFY(errors.top() > row.top());
        // The button sits in the header, at the trailing side.
        QVERIFY(options.bottom() < errors.top());
        if (direction == Qt::LeftToRight)
            QVERIFY(options.left() > row.center().x());
        else
            QVERIFY(options.right() < row.center().x());
        QCOMPARE(FolderStatusDelegate::optionsButtonRect(row, Qt::RightToLeft).width(), options.width());
    }

    void paintedRows()
    {
        FolderFixture fixture;
        addTree(fixture.dav);
        Folder *folder = fixture.addFolder(QStringLiteral("all"));
        folder->setSyncPaused(true);
        Page p(fixture);
        FolderStatusModel *model = p.page.model();
        QStyleOptionViewItem option;
        option.rect = QRect(0, 0, 600, 100);
        option.widget = p.page.folderList();
        FolderStatusDelegate delegate;
        const int plain = delegate.sizeHint(option, model->index(0, 0)).height();
        QVERIFY(plain > 0);
        // A message list makes the row taller.
        folder->sandboxAccess()->setNeedsSandboxBookmark(true);
        QVERIFY(delegate.sizeHint(option, model->index(0, 0)).height() > plain);
        // The add-folder row answers clicks inside itself only.
        FolderStatusView *view = p.page.folderList();
        const QRect addRow = view->visualRect(model->index(1, 0));
        QCOMPARE(view->indexAt(addRow.center()), model->index(1, 0));
        // The pointing hand over the card's more-options button, the arrow over the add-folder row.
        const auto cursorAt = [view](const QPoint &point) {
            QHoverEvent hover(QEvent::HoverMove, point, view->mapToGlobal(point), point);
            QCoreApplication::sendEvent(view->viewport(), &hover);
            return view->cursor().shape();
        };
        const QRect rootRow = view->visualRect(model->index(0, 0));
        QCOMPARE(cursorAt(FolderStatusDelegate::optionsButtonRect(rootRow, view->layoutDirection()).center()),
            Qt::PointingHandCursor);
        QCOMPARE(cursorAt(addRow.center()), Qt::ArrowCursor);
        QVERIFY(!p.page.grab().isNull());
    }

    // The expand arrow and the more-options button of a card sit beside its title, also when a message
    // below makes the card tall.
    void cardControlsBesideTitle()
    {
        FolderFixture fixture;
        addTree(fixture.dav);
        Folder *folder = fixture.addFolder(QStringLiteral("all"));
        folder->sandboxAccess()->setNeedsSandboxBookmark(true);
        Page p(fixture);
        FolderStatusView *view = p.page.folderList();
        QVERIFY(QTest::qWaitForWindowExposed(&p.page));
        const QRect row = view->visualRect(p.page.model()->index(0, 0));
        // The title, at the card's top margin of half its own height.
        QFont titleFont(QStringLiteral("Open Sans"));
        titleFont.setWeight(QFont::DemiBold);
        titleFont.setPixelSize(24);
        const int titleHeight = QFontMetrics(titleFont).height();
        const int titleMiddle = row.top() + titleHeight / 2 + titleHeight / 2;

        // The arrow: what is drawn in the branch column beside the card's header.
        const QImage image = view->viewport()->grab().toImage();
        const int headerBottom = FolderStatusDelegate::errorsListRect(row).top() - 1;
        const QColor background = image.pixelColor(0, headerBottom);
        int top = -1;
        int bottom = -1;
        for (int y = row.top(); y < headerBottom; ++y) {
            for (int x = 0; x < view->indentation(); ++x) {
                if (StyleTest::contrastRatio(image.pixelColor(x, y), background) > 1.5) {
                    top = top < 0 ? y : top;
                    bottom = y;
                }
            }
        }
        QVERIFY(top >= 0);
        QVERIFY2(std::abs((top + bottom) / 2 - titleMiddle) <= 2, qPrintable(QString::number(top)));
        // The button is painted, and answers clicks, in this rectangle.
        const int options = FolderStatusDelegate::optionsButtonRect(row, view->layoutDirection()).center().y();
        QVERIFY2(std::abs(options - titleMiddle) <= 2, qPrintable(QString::number(options)));
    }

    // Where the system offers the File Provider, the page embeds the account's File Provider
    // settings, as high as they need; elsewhere the panel is not shown.
    void fileProviderPanel()
    {
        FolderFixture fixture;
        GuiTest::FakeFileProviderPlatform platform;
        GuiTest::FakeTrayIcon trayIcon;
        BrivelGui gui(FolderMan::instance(), AccountManager::instance(), nullptr);
        {
            Page p(fixture);
            QVERIFY(!p.widget("fileProviderPanel")->isVisible());
            QVERIFY(!p.widget("fileProviderPanel")->findChild<QQuickWidget *>());
        }
        platform.supportedSystem = true;
        Page p(fixture);
        QVERIFY(p.widget("fileProviderPanel")->isVisible());
        auto view = p.widget("fileProviderPanelContents")->findChild<QQuickWidget *>();
        QVERIFY(view);
        QQuickItem *root = view->rootObject();
        QVERIFY(root);
        QCOMPARE(
            root->property("accountUserIdAtHost").toString(), fixture.accountState->account()->userIdAtHostWithPort());
        QTRY_COMPARE(view->height(), qCeil(root->implicitHeight()));
        QVERIFY(view->height() > 24);
    }
};

MERRIXDESK_GUI_TEST_MAIN(TestAccountSettings)
#include "testaccountsettings.moc"
