// The File Provider settings over a fake register of domains: the start-up reconciliation (which on
// this system switches the File Provider off for every account) and the one-at-a-time switch.
#include "accounts/accountmanager.h"
#include "app/brivelgui.h"
#include "config/configfile.h"
#include "folders/folderman.h"
#include "guitestmain.h"
#include "integration/fileprovider.h"
#include "integration/fileprovidersettingscontroller.h"
#include "integration/fileproviderxpc.h"
#include "logrecorder.h"
#include "networkjobtesthelpers.h"
#include "platformfakes.h"
#include "quickitemhelpers.h"
#include "tray/systray.h"

#include <QMessageBox>
#include <QQuickItem>
#include <QSignalSpy>
#include <QTest>

using namespace Qiv;
using namespace Qiv::Mac;

namespace {

// `first` is the domain given to alice. `second` is given to bob but never put in the register,
// and `orphan` stands in the register without belonging to an account.
const QString first = QStringLiteral("0c3e8f5a-1b2c-4d5e-8f90-123456789012");
const QString second = QStringLiteral("1d4f9a6b-2c3d-4e5f-9a01-234567890123");
const QString orphan = QStringLiteral("2e5a0b7c-3d4e-4f60-8b12-345678901234");

// Gives the first visible message box of the program, or null. Hidden boxes are passed over,
// because a closed one may remain among the top-level widgets until it is deleted. Tests close the
// box they find so that a later search does not meet it again.
QMessageBox *openBox()
{
    for (QWidget *widget : QApplication::topLevelWidgets())
        if (auto box = qobject_cast<QMessageBox *>(widget); box && box->isVisible())
            return box;
    return nullptr;
}

} // namespace

// Both accounts live through all tests, and so do the domain identifiers set on them, so a test
// sets the identifiers it depends on. The register is new in each test, as every one makes its own
// fake platform.
class TestFileProviderSettings : public QObject
{
    Q_OBJECT

private:
    AccountPtr _alice;
    AccountPtr _bob;

    // The controller knows accounts by this text and not by pointer, so it is the key for each
    // request and query below.
    static QString userIdAtHost(const AccountPtr &account) { return account->userIdAtHostWithPort(); }

private Q_SLOTS:
    void initTestCase()
    {
        // The pairs hold pointers to the members, so that the assignment in the loop fills
        // `_alice` and `_bob` themselves and not copies of them.
        for (auto [account, user] : {std::pair {&_alice, "alice"}, std::pair {&_bob, "bob"}}) {
            *account = TestHelpers::makeAccount(
                QUrl(QStringLiteral("https://cloud.example.org")), nullptr, QString::fromLatin1(user));
            QVERIFY(AccountManager::instance()->addAccount(*account));
        }
    }

    // The first start migrates: the old mapping and every domain go. Then, as this system has no File
    // Provider, every account is switched off; a later start skips the migration but still removes
    // orphaned domains.
    void startUpReconciliation()
    {
        // The fake and its register are prepared before the controller, whose constructor already
        // removes domains.
        GuiTest::FakeFileProviderPlatform platform;
        platform.registered = {{first, QStringLiteral("alice"), true}, {orphan, QStringLiteral("old"), true}};
        _alice->setFileProviderDomainIdentifier(first);
        _bob->setFileProviderDomainIdentifier(second);
        {
            ConfigFile config;
            // With the flag cleared the next controller counts as the first start. The value
            // written after it is an entry of the old mapping, which must be gone afterwards.
            config.setFileProviderDomainsAppSandboxMigrationCompleted(false);
            config.setValue(QStringLiteral("FileProviderDomainUuids/x"), QStringLiteral("1"));
        }
        {
            TestHelpers::LogRecorder log;
            FileProviderSettingsController controller(AccountManager::instance());
            QVERIFY(controller.vfsEnabledAccounts().isEmpty());
            QVERIFY(log.lines().contains(
                QStringLiteral("macOS 13 Ventura: disabling file provider for all enabled accounts.")));
        }
        // The migration goes through the register in its order and spares nothing, not even the
        // domain alice still refers to. Bob's identifier has no domain in the register, so it
        // causes no removal and is only cleared.
        QCOMPARE(platform.calls, (QStringList {QStringLiteral("remove ") + first, QStringLiteral("remove ") + orphan}));
        QVERIFY(_alice->fileProviderDomainIdentifier().isEmpty());
        QVERIFY(_bob->fileProviderDomainIdentifier().isEmpty());
        ConfigFile config;
        QVERIFY(config.fileProviderDomainsAppSandboxMigrationCompleted());
        QVERIFY(!config.getValue(QStringLiteral("FileProviderDomainUuids/x")).isValid());

        // The same register again, now with the migration marked as completed, so that the
        // removals must come from the steps that run on every start.
        platform.calls.clear();
        platform.registered = {{first, QStringLiteral("alice"), true}, {orphan, QStringLiteral("old"), true}};
        _alice->setFileProviderDomainIdentifier(first);
        FileProviderSettingsController later(AccountManager::instance());
        // The order is the reverse of the first start: the orphan goes first, as no account claims
        // it, and alice's domain follows when her account is switched off.
        QCOMPARE(platform.calls, (QStringList {QStringLiteral("remove ") + orphan, QStringLiteral("remove ") + first}));
        QVERIFY(_alice->fileProviderDomainIdentifier().isEmpty());
    }

    void switchOneAtATime()
    {
        GuiTest::FakeFileProviderPlatform platform;
        FileProviderSettingsController controller(AccountManager::instance());
        QSignalSpy busy(&controller, &FileProviderSettingsController::operationInProgressChanged);
        QSignalSpy changed(&controller, &FileProviderSettingsController::vfsEnabledForAccountChanged);
        const QString alice = userIdAtHost(_alice);
        QVERIFY(!controller.vfsEnabledForAccount(alice));

        // The settings view's form tells the user; a second request meanwhile is refused.
        controller.setVfsEnabledForAccount(alice, true);
        // The request returns before its work is done, and no event loop runs until the
        // QTRY_VERIFY below, so the operation is certain to be open when bob's request arrives.
        QVERIFY(controller.isOperationInProgress());
        QCOMPARE(controller.operationMessage(), QStringLiteral("Setting up…"));
        QTest::ignoreMessage(QtWarningMsg, "Operation already in progress, ignoring request");
        controller.setVfsEnabledForAccount(userIdAtHost(_bob), true);
        QTRY_VERIFY(!controller.isOperationInProgress());
        QCOMPARE(controller.operationMessage(), QString());
        // One change for the start and one for the end of alice's operation. The refused request
        // adds none, and as it is not queued either, bob is still off when alice's is done.
        QCOMPARE(busy.size(), 2);
        QCOMPARE(changed.size(), 1);
        QCOMPARE(changed.at(0).at(0).toString(), alice);
        QVERIFY(controller.vfsEnabledForAccount(alice));
        QVERIFY(!controller.vfsEnabledForAccount(userIdAtHost(_bob)));
        QCOMPARE(controller.vfsEnabledAccounts(), QStringList {alice});
        QCOMPARE(platform.registered.size(), 1);
        // This box has to be found and closed here, or the check after switching off would take it
        // for a new one.
        QMessageBox *box = openBox();
        QVERIFY(box);
        QCOMPARE(box->windowTitle(), QStringLiteral("Virtual files enabled"));
        box->close();

        // Enabling again changes nothing.
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("^Cancelling because account already")));
        controller.setVfsEnabledForAccount(alice, true);
        QTRY_VERIFY(!controller.isOperationInProgress());
        // The request ran as an operation and ended, but the count stays at 1: the signal tells of
        // a changed state, not of a finished request.
        QCOMPARE(changed.size(), 1);

        // The wizard's form says nothing; switching off removes the domain.
        controller.setVfsEnabledForAccount(alice, false, false);
        // The message depends on the direction: "Setting up…" while enabling, "Cleaning up…" while
        // disabling. It is read before the event loop runs, since the end of the operation empties
        // it.
        QCOMPARE(controller.operationMessage(), QStringLiteral("Cleaning up…"));
        QTRY_COMPARE(changed.size(), 2);
        QVERIFY(!controller.vfsEnabledForAccount(alice));
        QVERIFY(platform.registered.isEmpty());
        QVERIFY(!openBox());

        // An unknown account: nothing changes, the operation still ends.
        QTest::ignoreMessage(QtWarningMsg, "Account not found for user \"carol@elsewhere.example.org\"");
        // Two warnings are expected, one from the search for the account and one from the switch
        // that needed it. Both must come for the test to pass.
        QTest::ignoreMessage(
            QtWarningMsg, "Unable to set file provider enablement, account not found! \"carol@elsewhere.example.org\"");
        controller.setVfsEnabledForAccount(QStringLiteral("carol@elsewhere.example.org"), true);
        QTRY_VERIFY(!controller.isOperationInProgress());
        QCOMPARE(changed.size(), 2);
    }
    // Switching off a domain whose extension holds changes not uploaded yet: the system keeps them,
    // the user is told, and then shown where they are.
    void dirtyDataIsShownWhereItWasKept()
    {
        GuiTest::FakeFileProviderPlatform platform;
        GuiTest::FakeXpcTransport transport;
        GuiTest::RecordingFileManager fileManager;
        // This has to be set before the controller is made. On an unsupported system its start
        // would switch alice off, and there would be no domain left to test.
        platform.supportedSystem = true;
        platform.transport = &transport;
        platform.registered = {{first, QStringLiteral("alice"), true}};
        platform.preserved = QStringLiteral("/tmp/preserved alice");
        // The domain needs a connection for the question about unsaved data to reach its
        // extension, and `dirty` is the answer it gets.
        transport.connected = {first};
        transport.dirty = true;
        _alice->setFileProviderDomainIdentifier(first);
        FileProviderSettingsController controller(AccountManager::instance());
        // Checked first because the question about dirty data goes over this channel.
        QVERIFY(FileProvider::instance()->xpc());
        QVERIFY(controller.vfsEnabledForAccount(userIdAtHost(_alice)));

        TestHelpers::LogRecorder log;
        controller.setVfsEnabledForAccount(userIdAtHost(_alice), false);
        QTRY_VERIFY(!controller.isOperationInProgress());
        QVERIFY(!controller.vfsEnabledForAccount(userIdAtHost(_alice)));
        QVERIFY(platform.registered.isEmpty());
        QVERIFY(log.lines().contains(QStringLiteral("File provider domain \"%1\" has dirty user data.").arg(first)));
        QMessageBox *box = openBox();
        QVERIFY(box);
        QCOMPARE(box->windowTitle(), QStringLiteral("Unsynchronized Content"));
        // The folder is not shown while the box is open; closing the box triggers it, once and
        // with the path exactly as the system gave it, space included.
        QVERIFY(fileManager.shown.isEmpty());
        box->close();
        QCOMPARE(fileManager.shown, QStringList {platform.preserved});

        // The channel goes with the system's File Provider.
        platform.supportedSystem = false;
        platform.transport = nullptr;
        FileProvider::instance()->configureXPC();
        // The transport is a local of this test while the File Provider instance lives on, so the
        // channel must not outlast the function. If there is none any more, deleting null does
        // nothing.
        delete FileProvider::instance()->xpc();
    }

    // The settings view of an account: its switch shows whether the account's files come through the
    // File Provider, and a click switches it.
    void settingsView()
    {
        GuiTest::FakeFileProviderPlatform platform;
        GuiTest::FakeTrayIcon trayIcon;
        BrivelGui gui(FolderMan::instance(), AccountManager::instance(), nullptr);
        FileProviderSettingsController *controller = FileProviderSettingsController::instance();
        // The identifiers are set only after the controller exists. Its start on this system
        // clears them, and alice's switch would then show as off.
        _alice->setFileProviderDomainIdentifier(first);
        _bob->setFileProviderDomainIdentifier(QString());
        for (const auto &[account, enabled] : {std::pair {&_alice, true}, std::pair {&_bob, false}}) {
            std::unique_ptr<QQuickWidget> view(
                controller->settingsViewWidget(Systray::instance()->trayEngine(), userIdAtHost(*account)));
            QQuickItem *root = view->rootObject();
            // The root is null when the QML could not be loaded; the view's first error is then
            // printed as the reason.
            QVERIFY2(root, qPrintable(view->errors().isEmpty() ? QString() : view->errors().first().toString()));
            QCOMPARE(root->property("title").toString(), QStringLiteral("Virtual files settings"));
            QCOMPARE(root->property("accountUserIdAtHost").toString(), userIdAtHost(*account));
            QVERIFY(root->implicitHeight() > 24);
            QCOMPARE(
                GuiTest::findItem(root, QStringLiteral("fileProviderSettingsSwitch"))->property("checked").toBool(),
                enabled);
            // Plain text keeps the description from being interpreted as markup.
            QCOMPARE(GuiTest::findItem(root, QStringLiteral("fileProviderSettingsDescription"))
                         ->property("textFormat")
                         .toInt(),
                int(Qt::PlainText));
        }

        // A click on bob's switch turns his File Provider on.
        std::unique_ptr<QQuickWidget> view(
            controller->settingsViewWidget(Systray::instance()->trayEngine(), userIdAtHost(_bob)));
        view->resize(560, 120);
        view->show();
        // The click is sent at a position in the window, so the view must have its size and be on
        // screen before the switch is located.
        QVERIFY(QTest::qWaitForWindowExposed(view.get()));
        QQuickItem *toggle = GuiTest::findItem(view->rootObject(), QStringLiteral("fileProviderSettingsSwitch"));
        // The click goes to the middle of the switch, mapped from its own coordinates to the
        // scene's. For a switch of 40 by 20 at (500, 10) that is (520, 20).
        QTest::mouseClick(view.get(), Qt::LeftButton, {},
            toggle->mapToScene(QPointF(toggle->width() / 2, toggle->height() / 2)).toPoint());
        // The switch shows its new position at once, before the operation it started has ended;
        // the account's state is read only after that end.
        QVERIFY(toggle->property("checked").toBool());
        QTRY_VERIFY(!controller->isOperationInProgress());
        QVERIFY(controller->vfsEnabledForAccount(userIdAtHost(_bob)));
        // A switch from the view tells the user, unlike a silent request, so a box has to appear.
        // It is closed so that no window is left behind.
        QTRY_VERIFY(openBox());
        openBox()->close();
    }
};

MERRIXDESK_GUI_TEST_MAIN(TestFileProviderSettings)
#include "testfileprovidersettings.moc"
