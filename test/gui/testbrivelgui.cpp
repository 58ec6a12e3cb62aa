// The GUI controller's messages and requests: log messages and server warnings as desktop
// notifications, the terms of service, message boxes, opening a folder or a path, the settings
// window, the log browser and the setup wizard, and signing accounts in and out. Alice's account on
// the test server; recording fakes of the desktop.

#include "app/brivelgui.h"
#include "folderfixture.h"
#include "guitestmain.h"
#include "platformfakes.h"
#include "settings/logbrowser.h"
#include "settings/settingsdialog.h"
#include "tray/systray.h"
#include "wizard/brivelsetupwizard.h"
#include "wizard/brivelwizard.h"

#include <QApplication>
#include <QMessageBox>
#include <QSignalSpy>
#include <QTest>

using namespace Qiv;

namespace {

/// Stands for a menu entry of an account: the slot it triggers reads the account from its property.
class AccountAction : public QObject
{
    Q_OBJECT
public:
    using QObject::QObject;

Q_SIGNALS:
    // Has no arguments, so the slots can learn the account only from the object that sends it.
    void triggered();
};

} // namespace

// Each test makes its own controller as a local variable, so it is gone before cleanup() frees the
// account and server it works with. Slots are called directly except where the route to them is
// what is tested, as with the logger's messages and the menu entries.
class TestBrivelGui : public QObject
{
    Q_OBJECT

    std::unique_ptr<FolderTest::FolderFixture> _fixture;
    // Lives as long as the test object, unlike the notification sinks that the tests make for
    // themselves, so its list has to be emptied between tests.
    GuiTest::RecordingUrlOpener _opener;

private Q_SLOTS:
    // Qt Test calls this before every test function and again before every data row, so each row
    // starts with a new account.
    void init() { _fixture = std::make_unique<FolderTest::FolderFixture>(); }

    // Also runs after a failed test. The fixture may already be gone, as in
    // withoutAccountsTheWizardStarts(), and resetting an empty pointer does nothing.
    void cleanup()
    {
        _fixture.reset();
        _opener.opened.clear();
    }

    // What the program posts for the user becomes a desktop notification, shown as plain text.
    void guiLogIsNotified()
    {
        GuiTest::RecordingNotificationSink sink;
        BrivelGui gui(FolderMan::instance(), AccountManager::instance(), nullptr);
        // The controller is not called here: constructing it is enough for it to receive what the
        // logger posts. The markup in the text must come through unchanged.
        Logger::instance()->postGuiLog(QStringLiteral("Title"), QStringLiteral("<i>text</i>"));
        QCOMPARE(sink.shown.size(), 1);
        QCOMPARE(sink.shown[0].kind, DesktopNotification::Kind::General);
        QCOMPARE(sink.shown[0].title, QStringLiteral("Title"));
        QCOMPARE(sink.shown[0].body, QStringLiteral("<i>text</i>"));
    }

    void guiMessageOpensABox()
    {
        BrivelGui gui(FolderMan::instance(), AccountManager::instance(), nullptr);
        Logger::instance()->postGuiMessage(QStringLiteral("Title"), QStringLiteral("The message"));
        // The controller does not hand out the box, so it is searched for among the visible
        // top-level widgets.
        QMessageBox *box = nullptr;
        for (QWidget *widget : QApplication::topLevelWidgets())
            if (auto candidate = qobject_cast<QMessageBox *>(widget); candidate && candidate->isVisible())
                box = candidate;
        QVERIFY(box);
        QCOMPARE(box->windowTitle(), QStringLiteral("Title"));
        QCOMPARE(box->text(), QStringLiteral("The message"));
        QVERIFY(box->windowFlags().testFlag(Qt::WindowStaysOnTopHint));
        QVERIFY(box->testAttribute(Qt::WA_DeleteOnClose));
        QSignalSpy gone(box, &QObject::destroyed);
        box->close();
        // Closing only schedules the deletion. No event loop runs here, so the deferred delete is
        // delivered by hand; after it the box must not be touched, and the spy tells that it is
        // gone.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QCOMPARE(gone.size(), 1);
    }

    // Of these three states only the first leads to a notification and an opened page; the others
    // must cause neither.
    void termsOfService_data()
    {
        QTest::addColumn<AccountState::State>("state");
        QTest::addColumn<bool>("asked");
        QTest::newRow("needs to sign") << AccountState::NeedToSignTermsOfService << true;
        QTest::newRow("connected") << AccountState::Connected << false;
        QTest::newRow("signed out") << AccountState::SignedOut << false;
    }

    void termsOfService()
    {
        QFETCH(AccountState::State, state);
        QFETCH(bool, asked);
        GuiTest::RecordingNotificationSink sink;
        BrivelGui gui(FolderMan::instance(), AccountManager::instance(), nullptr);
        const AccountPtr account = _fixture->accountState->account();
        // The state is an argument, so the fixture's account need not really be in it.
        gui.slotNeedToAcceptTermsOfService(account, state);
        QCOMPARE(sink.shown.size(), asked ? 1 : 0);
        // The page opened is the account's own URL, exactly once. The comparison of the whole list
        // relies on cleanup() having emptied it after the previous row.
        QCOMPARE(_opener.opened, asked ? QList<QUrl> {account->url()} : QList<QUrl>());
        if (asked) {
            QCOMPARE(sink.shown[0].title, QStringLiteral("Terms of service"));
            QVERIFY(sink.shown[0].body.contains(account->displayName()));
            QVERIFY(sink.shown[0].body.contains(account->url().toString()));
        }
    }

    void unsupportedServer_data()
    {
        QTest::addColumn<QString>("version");
        QTest::addColumn<bool>("warned");
        QTest::newRow("old") << QStringLiteral("19.0.3") << true;
        QTest::newRow("supported") << QStringLiteral("28.0.1") << false;
        // An empty version means that the server's version is not known, which must not be taken
        // for an old one.
        QTest::newRow("unknown") << QString() << false;
    }

    void unsupportedServer()
    {
        QFETCH(QString, version);
        QFETCH(bool, warned);
        GuiTest::RecordingNotificationSink sink;
        BrivelGui gui(FolderMan::instance(), AccountManager::instance(), nullptr);
        const AccountPtr account = _fixture->accountState->account();
        // The slot receives only the account, so the version has to be set on it beforehand.
        account->setServerVersion(version);
        gui.slotTrayMessageIfServerUnsupported(account);
        QCOMPARE(sink.shown.size(), warned ? 1 : 0);
        if (warned) {
            QCOMPARE(sink.shown[0].title, QStringLiteral("Unsupported Server Version"));
            QVERIFY(sink.shown[0].body.contains(version));
        }
    }

    void folderOpenAction()
    {
        Folder *folder = _fixture->addFolder(QStringLiteral("f0"));
        QVERIFY(folder);
        BrivelGui gui(FolderMan::instance(), AccountManager::instance(), nullptr);
        // An unknown alias opens nothing. The exact comparison after the second call then shows
        // that only the known folder was opened.
        gui.slotFolderOpenAction(QStringLiteral("nofolder"));
        QVERIFY(_opener.opened.isEmpty());
        gui.slotFolderOpenAction(QStringLiteral("f0"));
        QCOMPARE(_opener.opened, QList<QUrl> {QUrl::fromLocalFile(folder->path())});
    }

    void openPathShowsItInTheFileManager()
    {
        GuiTest::RecordingFileManager fileManager;
        BrivelGui gui(FolderMan::instance(), AccountManager::instance(), nullptr);
        // The path does not exist and is still handed to the file manager unchanged.
        gui.slotOpenPath(QStringLiteral("/no/such/file.txt"));
        QCOMPARE(fileManager.shown, QStringList {QStringLiteral("/no/such/file.txt")});
    }

    // With accounts, the request shows the settings window, or closes it when it is the active
    // window; the tray's request to hide it and the shutdown close it too. A closed window is
    // deleted and the next request makes a new one.
    void settingsWindow()
    {
        BrivelGui gui(FolderMan::instance(), AccountManager::instance(), nullptr);
        gui.slotOpenSettingsDialog();
        // A QPointer becomes null when its object is deleted, so the later checks can tell a
        // deleted window from a hidden one.
        const QPointer<SettingsDialog> dialog = gui.settingsDialog();
        QVERIFY(dialog);
        QVERIFY(dialog->isVisible());
        QVERIFY(dialog->testAttribute(Qt::WA_DeleteOnClose));

        // Takes the activation away from the settings window. The next request must then keep the
        // same window open instead of closing it.
        QWidget other;
        other.show();
        QApplication::setActiveWindow(&other);
        gui.slotOpenSettingsDialog();
        QCOMPARE(gui.settingsDialog(), dialog.data());
        QVERIFY(dialog->isVisible());

        QApplication::setActiveWindow(dialog);
        // Makes sure that the activation took effect, because the following call closes the window
        // only if it is the active one.
        QCOMPARE(QApplication::activeWindow(), dialog.data());
        gui.slotOpenSettingsDialog();
        // The deletion is deferred to the event loop, which QTRY_VERIFY keeps running while it
        // waits.
        QTRY_VERIFY(!dialog);
        QVERIFY(!gui.settingsDialog());

        gui.slotShowSettings();
        const QPointer<SettingsDialog> second = gui.settingsDialog();
        QVERIFY(second && second->isVisible());
        // Emitted by the test in place of the tray, so this covers the controller's connection to
        // the signal as well as the closing.
        Q_EMIT Systray::instance()->hideSettingsDialog();
        QTRY_VERIFY(!second);

        // Another way to the settings window: with none open, this request makes one too.
        gui.slotShowSyncProtocol();
        const QPointer<SettingsDialog> third = gui.settingsDialog();
        QVERIFY(third);
        gui.slotShutdown();
        QTRY_VERIFY(!third);
    }

    // The log browser is made once and then hidden and shown in turn until the shutdown deletes it.
    void logBrowserToggles()
    {
        BrivelGui gui(FolderMan::instance(), AccountManager::instance(), nullptr);
        gui.slotToggleLogBrowser();
        const QPointer<LogBrowser> browser = gui.logBrowser();
        QVERIFY(browser);
        QVERIFY(browser->isVisible());
        // Without a parent no other object deletes the browser, so the shutdown at the end has to.
        QVERIFY(!browser->parent());
        gui.slotToggleLogBrowser();
        // The same object as before, now hidden; a second browser would fail here.
        QCOMPARE(gui.logBrowser(), browser.data());
        QVERIFY(!browser->isVisible());
        gui.slotToggleLogBrowser();
        QVERIFY(browser->isVisible());
        gui.slotShutdown();
        QTRY_VERIFY(!browser);
    }

    // Without accounts the settings request starts the setup wizard; a second request raises the
    // running one.
    void withoutAccountsTheWizardStarts()
    {
        // Removes the only account early. The next line checks this, since with an account left
        // the request would show the settings instead.
        _fixture.reset();
        QVERIFY(AccountManager::instance()->accounts().isEmpty());
        BrivelGui gui(FolderMan::instance(), AccountManager::instance(), nullptr);
        gui.slotOpenSettingsDialog();
        const QPointer<BrivelSetupWizard> wizard = BrivelSetupWizard::current();
        QVERIFY(wizard);
        QVERIFY(!gui.settingsDialog());
        gui.slotNewAccountWizard();
        // The second request must not replace the running wizard, so the object is compared and
        // not just its presence.
        QCOMPARE(BrivelSetupWizard::current(), wizard.data());
        wizard->wizard()->close();
        // The wizard goes only after its window has closed and events have run, hence the waiting
        // check.
        QTRY_VERIFY(!BrivelSetupWizard::current());
    }

    // The account of the menu entry, or every account when the entry names none.
    void signOutAndIn()
    {
        // A second account on the same server, needed to tell "this account" from "every account"
        // below.
        const AccountStatePtr other(AccountManager::instance()->addAccount(TestHelpers::makeAccount(
            _fixture->dav.server.url(), new TestHelpers::TestCredentials, QStringLiteral("bob"))));
        // The fixture's helper that takes an account state, not QObject::connect().
        FolderTest::FolderFixture::connect(other.data());
        BrivelGui gui(FolderMan::instance(), AccountManager::instance(), nullptr);
        AccountAction action;
        action.setProperty("vu_account", QVariant::fromValue(_fixture->accountState));
        // The signal and slot are matched by name at run time, so a misspelt one would still
        // compile; the result of connect() is checked for that reason.
        QVERIFY(QObject::connect(&action, SIGNAL(triggered()), &gui, SLOT(slotLogout())));
        Q_EMIT action.triggered();
        QVERIFY(_fixture->accountState->isSignedOut());
        QVERIFY(!other->isSignedOut());

        // Carries no "vu_account" property. Alice's account is already signed out, so the effect
        // shows on bob's.
        AccountAction everyAccount;
        QVERIFY(QObject::connect(&everyAccount, SIGNAL(triggered()), &gui, SLOT(slotLogout())));
        Q_EMIT everyAccount.triggered();
        QVERIFY(other->isSignedOut());

        AccountAction signIn;
        signIn.setProperty("vu_account", QVariant::fromValue(_fixture->accountState));
        QVERIFY(QObject::connect(&signIn, SIGNAL(triggered()), &gui, SLOT(slotLogin())));
        Q_EMIT signIn.triggered();
        QVERIFY(!_fixture->accountState->isSignedOut());
        // Signing in follows the property too: bob's account stays signed out because the entry
        // names only alice's.
        QVERIFY(other->isSignedOut());
    }
};

// The .moc include that follows is needed because classes with Q_OBJECT are defined in this source
// file and not in a header.
MERRIXDESK_GUI_TEST_MAIN(TestBrivelGui)
#include "testbrivelgui.moc"
