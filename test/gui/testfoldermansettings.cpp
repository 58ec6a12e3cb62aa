// Setting changes the folder manager hands on to its folders: the proxy of the accounts that have
// folders, new bandwidth limits for running syncs only (all, or one account's), and taking the local
// copies of end-to-end encrypted folders off the device (one account's folders). Real folders and
// journals; alice's and bob's accounts on the test server.
#include "folderfixture.h"
#include "guitestmain.h"
#include "networkjobtesthelpers.h"

#include <QNetworkProxy>

using namespace Qiv;
using namespace FolderTest;

namespace {

/// Bob's account on the same server, registered and connected.
AccountStatePtr addBob(FolderFixture &fixture)
{
    const AccountStatePtr bob(AccountManager::instance()->addAccount(TestHelpers::makeAccount(
        fixture.dav.server.url(), new TestHelpers::TestCredentials(QStringLiteral("bob")), QStringLiteral("bob"))));
    FolderFixture::connect(bob.data());
    return bob;
}

void setManualLimits(const AccountPtr &account, unsigned int uploadKBytes, unsigned int downloadKBytes)
{
    account->setUploadLimitSetting(Account::AccountNetworkTransferLimitSetting::ManualLimit);
    account->setUploadLimit(uploadKBytes);
    account->setDownloadLimitSetting(Account::AccountNetworkTransferLimitSetting::ManualLimit);
    account->setDownloadLimit(downloadKBytes);
}

/// A journal record of a directory, encrypted or not.
SyncJournalFileRecord directoryRecord(const QString &path, bool encrypted)
{
    SyncJournalFileRecord record;
    record._path = path.toUtf8();
    record._type = TirvoEnums::ItemTypeDirectory;
    record._etag = "etag";
    record._fileId = path.toUtf8() + "-id";
    record._modtime = FolderFixture::modificationTime;
    record._remotePerm = RemotePermissions::fromDbValue("RDNVCK");
    if (encrypted)
        record._encryptionStatus = EncryptionStatusEnums::JournalDbEncryptionStatus::EncryptedMigratedV2_0;
    return record;
}

} // namespace

class TestFolderManSettings : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // The proxy of every account that has a folder goes back to the process's default proxy; an
    // account without folders keeps its own.
    void dirtyProxy()
    {
        FolderFixture fixture;
        const AccountStatePtr bob = addBob(fixture);
        QVERIFY(fixture.addFolder(QStringLiteral("alice")));
        fixture.dav.account->setProxyType(QNetworkProxy::NoProxy);
        bob->account()->setProxyType(QNetworkProxy::NoProxy);

        fixture.manager->setDirtyProxy();

        QCOMPARE(fixture.dav.account->proxyType(), QNetworkProxy::DefaultProxy);
        QCOMPARE(bob->account()->proxyType(), QNetworkProxy::NoProxy);
    }

    void dirtyNetworkLimits_data()
    {
        QTest::addColumn<bool>("ofAlice");
        QTest::addColumn<bool>("ofBob");
        QTest::addColumn<bool>("reachesTheRunningSync");
        QTest::newRow("every account") << false << false << true;
        QTest::newRow("the running sync's account") << true << false << true;
        QTest::newRow("another account") << false << true << false;
    }

    // New limits reach the engine of a running sync, in bytes per second; an idle folder takes them
    // when its next sync starts.
    void dirtyNetworkLimits()
    {
        QFETCH(bool, ofAlice);
        QFETCH(bool, ofBob);
        QFETCH(bool, reachesTheRunningSync);
        FolderFixture fixture;
        const AccountStatePtr bob = addBob(fixture);
        fixture.dav.tree.addFile(QStringLiteral("a.txt"), QByteArray("a"));
        Folder *running = fixture.addFolder(QStringLiteral("running"));
        Folder *idle = fixture.addFolder(QStringLiteral("idle"));
        QVERIFY(running && idle);

        // While the sync propagates, the limits change; the engines' limits are read right away (a
        // sync that starts later takes its account's limits anyway).
        bool wasBusy = false;
        QList<int> runningLimits;
        QList<int> idleLimits;
        connect(&running->syncEngine(), &SyncEngine::started, this, [&] {
            wasBusy = running->isBusy();
            setManualLimits(fixture.dav.account, 20, 30);
            if (ofAlice)
                fixture.manager->setDirtyNetworkLimits(fixture.dav.account);
            else if (ofBob)
                fixture.manager->setDirtyNetworkLimits(bob->account());
            else
                fixture.manager->setDirtyNetworkLimits();
            runningLimits = {running->syncEngine().uploadLimit(), running->syncEngine().downloadLimit()};
            idleLimits = {idle->syncEngine().uploadLimit(), idle->syncEngine().downloadLimit()};
        });
        QVERIFY(FolderFixture::sync(running));

        QVERIFY(wasBusy);
        QCOMPARE(runningLimits, reachesTheRunningSync ? (QList<int> {20000, 30000}) : (QList<int> {0, 0}));
        QCOMPARE(idleLimits, (QList<int> {0, 0}));
    }

    // The topmost encrypted folders of the account's folders are excluded from syncing, which
    // removes their local copies with the next sync, and remembered for being included again; other
    // accounts' folders are left alone.
    void removeE2eFiles()
    {
        FolderFixture fixture;
        const AccountStatePtr bob = addBob(fixture);
        Folder *alices = fixture.addFolder(QStringLiteral("alice"));
        Folder *bobs = fixture.manager->addFolder(bob.data(), fixture.definition(QStringLiteral("bob")));
        QVERIFY(alices && bobs);
        for (Folder *folder : {alices, bobs}) {
            SyncJournalDb &journal = folder->journalDb();
            QVERIFY(journal.setFileRecord(directoryRecord(QStringLiteral("secret"), true)));
            QVERIFY(journal.setFileRecord(directoryRecord(QStringLiteral("secret/inner"), true)));
            QVERIFY(journal.setFileRecord(directoryRecord(QStringLiteral("plain"), false)));
            QVERIFY(journal.setSelectiveSyncList(SyncJournalDb::SelectiveSyncBlackList, {QStringLiteral("old/")}));
        }
        fixture.manager->setSyncEnabled(false);

        fixture.manager->removeE2eFiles(fixture.dav.account);

        bool ok = false;
        QCOMPARE(alices->journalDb().getSelectiveSyncList(SyncJournalDb::SelectiveSyncBlackList, &ok),
            (QStringList {QStringLiteral("old/"), QStringLiteral("secret/")}));
        QVERIFY(ok);
        QCOMPARE(
            alices->journalDb().getSelectiveSyncList(SyncJournalDb::SelectiveSyncE2EeFoldersToRemoveFromBlackList, &ok),
            QStringList {QStringLiteral("secret/")});
        QVERIFY(fixture.manager->syncQueue()->items().contains(alices));

        QCOMPARE(bobs->journalDb().getSelectiveSyncList(SyncJournalDb::SelectiveSyncBlackList, &ok),
            QStringList {QStringLiteral("old/")});
        QVERIFY(bobs->journalDb()
                    .getSelectiveSyncList(SyncJournalDb::SelectiveSyncE2EeFoldersToRemoveFromBlackList, &ok)
                    .isEmpty());
        QVERIFY(!fixture.manager->syncQueue()->items().contains(bobs));
    }
};

MERRIXDESK_GUI_TEST_MAIN(TestFolderManSettings)
#include "testfoldermansettings.moc"
