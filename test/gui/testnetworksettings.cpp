// The network page of an account: the bandwidth limits it shows and stores, and how a change
// reaches the account's running syncs and no other account's.
#include "accounts/accountmanager.h"
#include "folderfixture.h"
#include "guitestmain.h"
#include "inmemorykeychain.h"
#include "settings/networksettings.h"

#include <QLineEdit>
#include <QRadioButton>
#include <QSettings>
#include <QSpinBox>

using namespace Qiv;
using namespace FolderTest;
using Fault = Qiv::Testing::Fault;
using Limit = Account::AccountNetworkTransferLimitSetting;

namespace {

// Finds a button by its text among those not explicitly hidden within the page, so the buttons of
// a hidden group don't shift the count. Both directions carry the same texts, so index tells them
// apart: 0 is the download button, 1 the upload one. The tests rely on the page creating them in
// that order.
QRadioButton *radio(NetworkSettings &page, const QString &text, int index)
{
    QList<QRadioButton *> matching;
    for (QRadioButton *button : page.findChildren<QRadioButton *>()) {
        // isVisibleTo() asks whether the button would show if the page did, so this also works on
        // a page that was never shown; isVisible() would match nothing there.
        if (button->text() == text && button->isVisibleTo(&page))
            matching.append(button);
    }
    // value() gives a null pointer when there are too few matches, and the callers dereference the
    // result unchecked.
    return matching.value(index);
}

QSpinBox *spinBox(NetworkSettings &page, const char *name)
{
    return page.findChild<QSpinBox *>(QString::fromLatin1(name));
}

} // namespace

// Each test builds its own fixture and page and works the page's own widgets. Between them they
// check what the page shows, what the account and the settings file hold, and what a running sync
// engine uses.
class TestNetworkSettings : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void shownLimits_data()
    {
        QTest::addColumn<Limit>("downloadMode");
        QTest::addColumn<unsigned>("downloadLimit");
        QTest::addColumn<Limit>("uploadMode");
        QTest::addColumn<unsigned>("uploadLimit");
        QTest::addColumn<bool>("downloadLimited");
        QTest::addColumn<int>("downloadShown");
        QTest::addColumn<bool>("uploadLimited");
        QTest::addColumn<int>("uploadShown");
        QTest::newRow("manual") << Limit::ManualLimit << 300u << Limit::ManualLimit << 40u << true << 300 << true << 40;
        // Without a limit the amounts stay in the spin boxes, ready for switching the limit on
        // again.
        QTest::newRow("no limit keeps the value")
            << Limit::NoLimit << 300u << Limit::NoLimit << 40u << false << 300 << false << 40;
        // The account holds 0 for both directions. The unlimited download shows it as 0, while the
        // limited upload shows 1.
        QTest::newRow("upload of 0 shows 1")
            << Limit::NoLimit << 0u << Limit::ManualLimit << 0u << false << 0 << true << 1;
    }

    void shownLimits()
    {
        QFETCH(Limit, downloadMode);
        QFETCH(Limit, uploadMode);
        FolderFixture fixture;
        const AccountPtr account = fixture.dav.account;
        account->setDownloadLimitSetting(downloadMode);
        account->setUploadLimitSetting(uploadMode);
        QFETCH(unsigned, downloadLimit);
        QFETCH(unsigned, uploadLimit);
        account->setDownloadLimit(downloadLimit);
        account->setUploadLimit(uploadLimit);
        // Taken after the account's setters and before the page exists, so a difference found
        // later can only come from opening the page.
        const QByteArray settingsBefore = FolderFixture::readSettings();

        NetworkSettings page(account, AccountManager::instance(), fixture.manager.get());
        // Needed for the isVisible() check below, which is true only when the parents are shown
        // too.
        page.show();
        QTEST(radio(page, QStringLiteral("Limit to"), 0)->isChecked(), "downloadLimited");
        QTEST(spinBox(page, "downloadSpinBox")->value(), "downloadShown");
        QTEST(radio(page, QStringLiteral("Limit to"), 1)->isChecked(), "uploadLimited");
        QTEST(spinBox(page, "uploadSpinBox")->value(), "uploadShown");
        QCOMPARE(spinBox(page, "uploadSpinBox")->isVisible(), radio(page, QStringLiteral("Limit to"), 1)->isChecked());
        // Opening and showing the page stores nothing.
        QCOMPARE(FolderFixture::readSettings(), settingsBefore);
        // Checked for every row, so the preferred width must be the same whether the spin boxes
        // are visible or hidden.
        QCOMPARE(page.sizeHint().width(), 720);
    }

    void changesAreStored()
    {
        FolderFixture fixture;
        const AccountPtr account = fixture.dav.account;
        account->setUploadLimitSetting(Limit::ManualLimit);
        account->setUploadLimit(0);
        NetworkSettings page(account, AccountManager::instance(), fixture.manager.get());
        page.show();

        radio(page, QStringLiteral("Limit to"), 0)->click();
        QCOMPARE(account->downloadLimitSetting(), Limit::ManualLimit);
        // A change on the download side stores the upload side as well: the account's 0 becomes
        // the 1 that the page shows for it.
        QCOMPARE(account->uploadLimit(), 1u);
        spinBox(page, "downloadSpinBox")->setValue(250);
        QCOMPARE(account->downloadLimit(), 250u);
        radio(page, QStringLiteral("No limit"), 0)->click();
        QCOMPARE(account->downloadLimitSetting(), Limit::NoLimit);
        // Choosing no limit changes the mode alone; the 250 stays in the account and is back in
        // the spin box when the limit is chosen again.
        QCOMPARE(account->downloadLimit(), 250u);
        QVERIFY(!spinBox(page, "downloadSpinBox")->isVisible());
        radio(page, QStringLiteral("Limit to"), 0)->click();
        QCOMPARE(spinBox(page, "downloadSpinBox")->value(), 250);

        // Saved with the account (the manager gathers saves): a restart reads the same limits.
        AccountManager::instance()->savePendingAccounts();
        QSettings settings(ConfigFile().configFile(), QSettings::IniFormat);
        settings.beginGroup(QStringLiteral("Accounts"));
        bool found = false;
        // The account's group name isn't assumed, so every group is searched. A group without the
        // key reads as 0 and can't match 250.
        for (const QString &group : settings.childGroups()) {
            if (settings.value(group + QStringLiteral("/networkDownloadLimit")).toInt() == 250)
                found = true;
        }
        QVERIFY(found);
    }

    // The hidden proxy group stores a password in the keychain with the account, never in the
    // settings file.
    void proxyPasswordNotInSettings()
    {
        FolderFixture fixture;
        InMemoryKeychain keychain;
        NetworkSettings page(fixture.dav.account, AccountManager::instance(), fixture.manager.get());
        // Searches all buttons instead of using radio(), which skips hidden ones.
        for (QRadioButton *button : page.findChildren<QRadioButton *>()) {
            if (button->text() == QStringLiteral("Use system proxy"))
                button->setChecked(true);
        }
        // The echo mode picks out the password field; every other line edit gets the user name.
        for (QLineEdit *edit : page.findChildren<QLineEdit *>())
            edit->setText(edit->echoMode() == QLineEdit::Password ? QStringLiteral("proxy-secret-42")
                                                                  : QStringLiteral("proxyuser"));
        page.saveProxySettings();
        AccountManager::instance()->savePendingAccounts();
        QCOMPARE(fixture.dav.account->proxyPassword(), QStringLiteral("proxy-secret-42"));
        QVERIFY(!FolderFixture::readSettings().contains("proxy-secret-42"));
        // The account has the password at once, but the keychain entry may come later, so the
        // event loop runs until some entry contains it or the wait times out.
        QVERIFY(QTest::qWaitFor([&keychain] {
            const auto values = keychain.entries.values();
            return std::any_of(values.cbegin(), values.cend(),
                [](const QByteArray &value) { return value.contains("proxy-secret-42"); });
        }));
    }

    // A change reaches the running sync of the page's account at once, in bytes per second; a
    // running sync of another account keeps its limits.
    void limitsReachRunningSyncs()
    {
        FolderFixture fixture;
        fixture.dav.tree.addFile(QStringLiteral("big.bin"), 1000);
        // The download never gets its answer, which keeps the sync busy while the limits are
        // changed.
        fixture.dav.model.addFault("GET", fixture.dav.davPath(QStringLiteral("big.bin")), Fault::hang());
        Folder *folder = fixture.addFolder(QStringLiteral("mine"));

        TestHelpers::DavServer otherServer;
        otherServer.tree.addFile(QStringLiteral("other.bin"), 1000);
        otherServer.model.addFault("GET", otherServer.davPath(QStringLiteral("other.bin")), Fault::hang());
        AccountState *otherState = AccountManager::instance()->addAccount(otherServer.account);
        FolderFixture::connect(otherState);
        auto otherDefinition = fixture.definition(QStringLiteral("other"));
        Folder *other = fixture.manager->addFolder(otherState, otherDefinition);

        // Schedules the folder and waits for its sync to start and then to be busy. A timeout in
        // either wait gives false, which fails the QVERIFY around the call.
        const auto runUntilBusy = [](Folder *running) {
            QSignalSpy started(running, &Folder::syncStarted);
            FolderMan::instance()->scheduleFolderForImmediateSync(running);
            return started.wait() && QTest::qWaitFor([running] { return running->isBusy(); });
        };
        NetworkSettings page(fixture.dav.account, AccountManager::instance(), fixture.manager.get());

        // One sync runs at a time: first the other account's, which keeps its limits.
        QVERIFY(runUntilBusy(other));
        radio(page, QStringLiteral("Limit to"), 0)->click();
        spinBox(page, "downloadSpinBox")->setValue(120);
        QCOMPARE(other->syncEngine().downloadLimit(), 0);
        // The hanging download would keep this sync running, and the next folder's sync couldn't
        // start before it ends.
        other->slotTerminateSync();
        QVERIFY(fixture.settle(other));

        QVERIFY(runUntilBusy(folder));
        // The limit is already switched on, so only the value changes. It must differ from 120:
        // setting an equal value emits no signal, and 130 proves that the change arrived during
        // this run and not at its start.
        spinBox(page, "downloadSpinBox")->setValue(130);
        // The page's unit counts 1000 bytes, not 1024: 130 becomes 130000, where 1024 would give
        // 133120.
        QCOMPARE(folder->syncEngine().downloadLimit(), 130000);
        QCOMPARE(folder->syncEngine().uploadLimit(), 0);

        fixture.dav.model.clearFaults();
        otherServer.model.clearFaults();
        folder->slotTerminateSync();
        QVERIFY(fixture.settle(folder));
    }
};

MERRIXDESK_GUI_TEST_MAIN(TestNetworkSettings)
#include "testnetworksettings.moc"
