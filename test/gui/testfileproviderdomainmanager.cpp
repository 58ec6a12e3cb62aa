// The File Provider domain manager over a fake register of domains: adding, matching and removing an
// account's domain, the folders wiped with it, and the domain following its account's state.
#include "accounts/accountmanager.h"
#include "accountstatetesthelpers.h"
#include "guitestmain.h"
#include "integration/fileproviderdomainmanager.h"
#include "integration/fileproviderutils.h"
#include "logrecorder.h"
#include "platformfakes.h"

#include <QTemporaryDir>
#include <QTest>

using namespace Qiv;
using namespace Qiv::Mac;

// The account and the temporary folder are shared by the whole run, while the fake platform and
// the manager are made anew in the tests that use them. The fake is declared before the manager,
// so it is there when the manager is made and outlives it. Its calls list records, in order, what
// the manager asked of the system.
class TestFileProviderDomainManager : public QObject
{
    Q_OBJECT

private:
    // It must live as long as the test object, since TMPDIR points into it from initTestCase on
    // and the domains' folders are made and wiped there.
    QTemporaryDir _temp;
    // Set once in initTestCase from the account manager and not deleted here.
    AccountState *_accountState = nullptr;

    /// Makes the support folder of a domain, with its log folder and a file in each.
    static void makeDomainFolders(const QString &identifier)
    {
        // mkpath makes the missing parents too, so the domain's support folder comes with its log
        // folder. A failed QVERIFY in here leaves this helper alone; the calling test is marked as
        // failed but runs on.
        const QDir logs = FileProviderUtils::fileProviderDomainLogDirectory(identifier);
        QVERIFY(QDir().mkpath(logs.path()));
        // The file makes the folder non-empty, so the wipe has to remove content as well.
        QFile log(logs.filePath(QStringLiteral("extension.log")));
        QVERIFY(log.open(QIODevice::WriteOnly));
    }

private Q_SLOTS:
    void initTestCase()
    {
        // The domains' folders lie in the temporary folder on this system.
        QVERIFY(_temp.isValid());
        // On Unix Qt takes its temporary path from TMPDIR, so this must happen before the first
        // folder is asked for. The comparisons below prove that it took effect; if one fails, Qt
        // Test skips the tests, which would otherwise make and wipe folders elsewhere.
        qputenv("TMPDIR", QFile::encodeName(_temp.path()));
        QCOMPARE(FileProviderUtils::fileProviderDomainsSupportDirectory().path(),
            _temp.path() + QStringLiteral("/File Provider Domains"));
        QCOMPARE(FileProviderUtils::fileProviderDomainLogDirectory(QStringLiteral("d")).path(),
            _temp.path() + QStringLiteral("/File Provider Domains/d/Logs"));
        _accountState = AccountManager::instance()->addAccount(TestHelpers::makeAccount(
            QUrl(QStringLiteral("https://cloud.example.org")), nullptr, QStringLiteral("alice")));
        QVERIFY(_accountState);
    }

    // Runs before each test function and each data row. It clears the identifier an earlier test
    // stored for the shared account, so the tests do not depend on their order.
    void init() { AccountManager::instance()->setFileProviderDomainIdentifier(userIdAtHost(), QString()); }

    // The key must match the user and host of the account made above. Qt Test runs only slots that
    // return void, so this one is not taken for a test although it stands among them.
    static QString userIdAtHost() { return QStringLiteral("alice@cloud.example.org"); }

    void addMatchAndRemove()
    {
        GuiTest::FakeFileProviderPlatform platform;
        // The fake hands this path out on a removal, and removeDomainByAccount has to pass it on
        // to its caller.
        platform.preserved = _temp.filePath(QStringLiteral("preserved"));
        FileProviderDomainManager manager(AccountManager::instance());
        const AccountPtr account = _accountState->account();

        const QString identifier = manager.addDomainForAccount(_accountState);
        QVERIFY2(FileProviderUtils::isDomainIdentifier(identifier), qPrintable(identifier));
        QCOMPARE(account->fileProviderDomainIdentifier(), identifier);
        QCOMPARE(platform.calls, QStringList {QStringLiteral("add ") + identifier});
        QCOMPARE(platform.registered.size(), 1);
        QString expectedName = account->displayName();
        // The domain's name carries U+2024, a character that looks like a dot, in place of each
        // full stop: "cloud.example.org" gets two of them and no longer equals the plain text. The
        // replacement works in place, hence the copy.
        expectedName.replace(u'.', QChar(0x2024));
        QCOMPARE(platform.registered.at(0).displayName, expectedName);
        QVERIFY(platform.registered.at(0).supportsSyncingTrash);

        // The domain exists: nothing is added, the identifier stays.
        QCOMPARE(manager.addDomainForAccount(_accountState), identifier);
        QCOMPARE(platform.calls.size(), 1);
        QCOMPARE(manager.domainForAccount(account.data()), platform.registered.at(0));

        makeDomainFolders(identifier);
        // The removal wipes the folder of this domain and leaves the common parent, where the
        // folders of other domains lie.
        QCOMPARE(manager.removeDomainByAccount(_accountState), platform.preserved);
        QCOMPARE(platform.calls.last(), QStringLiteral("remove ") + identifier);
        QVERIFY(!FileProviderUtils::fileProviderDomainSupportDirectory(identifier).exists());
        QVERIFY(FileProviderUtils::fileProviderDomainsSupportDirectory().exists());
        // Clearing the identifier is the settings' business.
        QCOMPARE(account->fileProviderDomainIdentifier(), identifier);
        // The account still has its identifier, but the register no longer holds such a domain, so
        // the second removal gives an empty path.
        QCOMPARE(manager.removeDomainByAccount(_accountState), QString());

        // An identifier that names no domain is replaced by a fresh one.
        const QString next = manager.addDomainForAccount(_accountState);
        // The stored identifier counts only while the register knows it. In the second call above
        // it was found and kept; here it is gone, so a new domain is added.
        QVERIFY(next != identifier);
        QCOMPARE(account->fileProviderDomainIdentifier(), next);
        QCOMPARE(platform.calls.last(), QStringLiteral("add ") + next);
    }

    // This system has no domains: the add is refused, yet the identifier is stored, as it would be
    // after a failed add elsewhere; a removal finds nothing to remove.
    void withoutFileProvider()
    {
        FileProviderDomainManager manager(AccountManager::instance());
        // The expected warning must be announced before the call that causes it. The text has to
        // match exactly, with the quotes that Qt's debug output puts around a string, and the test
        // fails if the warning does not come.
        QTest::ignoreMessage(
            QtWarningMsg, "Error adding domain: \"File Provider domains are not available on this system\"");
        const QString identifier = manager.addDomainForAccount(_accountState);
        QCOMPARE(_accountState->account()->fileProviderDomainIdentifier(), identifier);
        QTest::ignoreMessage(
            QtWarningMsg, QRegularExpression(QStringLiteral("^No file provider domain found for account")));
        QCOMPARE(manager.removeDomainByAccount(_accountState), QString());
    }

    // A domain of the register whose identifier could name a folder outside is removed, but no
    // folder is wiped for it.
    void foreignIdentifiersWipeNothing_data()
    {
        QTest::addColumn<QString>("identifier");
        // Below the domains' folder this leads to "File Provider Domains/../victim", which is
        // "victim" right in the temporary folder.
        QTest::newRow("parent folder") << QStringLiteral("../victim");
        QTest::newRow("absolute path") << _temp.filePath(QStringLiteral("victim"));
        // It has the form of a UUID, but its upper-case letters must be enough to refuse the wipe.
        QTest::newRow("upper-case UUID") << QStringLiteral("0C3E8F5A-1B2C-4D5E-8F90-123456789ABC");
    }

    void foreignIdentifiersWipeNothing()
    {
        QFETCH(QString, identifier);
        GuiTest::FakeFileProviderPlatform platform;
        platform.registered.append({identifier, QStringLiteral("odd"), true});
        // The path comes from the same function that gives a domain's folder elsewhere, so the
        // file lies where a wipe without the check would hit it.
        const QString victim = FileProviderUtils::fileProviderDomainSupportDirectory(identifier).path();
        QVERIFY(QDir().mkpath(victim));
        QFile kept(victim + QStringLiteral("/keep.txt"));
        QVERIFY(kept.open(QIODevice::WriteOnly));
        kept.close();

        FileProviderDomainManager manager(AccountManager::instance());
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("^Not wiping the folders of domain")));
        manager.removeAllDomains();
        // Refusing the wipe does not stop the removal: the domain itself still leaves the
        // register.
        QCOMPARE(platform.calls, QStringList {QStringLiteral("remove ") + identifier});
        QVERIFY(platform.registered.isEmpty());
        QVERIFY(kept.exists());
        // The first two rows lead to the same folder, so it is cleared away before the next row
        // starts.
        QVERIFY(QDir(victim).removeRecursively());
    }

    void domainFollowsTheAccountState()
    {
        GuiTest::FakeFileProviderPlatform platform;
        const QString identifier = QStringLiteral("0c3e8f5a-1b2c-4d5e-8f90-123456789012");
        platform.registered.append({identifier, QStringLiteral("alice"), true});
        // The test uses an account state of its own, so the state changes below do not touch the
        // shared account.
        auto state = makeRecordingState(QUrl(QStringLiteral("https://cloud.example.org")));
        state->account()->setFileProviderDomainIdentifier(identifier);
        FileProviderDomainManager manager(AccountManager::instance());
        // The register already holds the account's identifier, so the manager takes that domain
        // and asks nothing of the platform. The list of calls thus starts empty for the steps.
        QCOMPARE(manager.addDomainForAccount(state.data()), identifier);
        QVERIFY(platform.calls.isEmpty());

        const QString disconnect
            = QStringLiteral("disconnect %1: %2").arg(identifier, FileProviderDomainManager::notAuthenticatedReason());
        QVERIFY(disconnect.contains(QLatin1String("Palvor Merrix")));
        // Each step pairs a state with the calls it must cause, and the steps run in this order on
        // one account state. States in which the server just cannot be used cause no call. The
        // last three each disconnect again, although the domain is disconnected already after the
        // first of them.
        const QList<std::pair<AccountState::State, QStringList>> steps {
            {AccountState::SignedOut, {disconnect}},
            {AccountState::NetworkError, {}},
            {AccountState::MaintenanceMode, {}},
            {AccountState::Disconnected, {}},
            {AccountState::ServiceUnavailable, {}},
            {AccountState::ConfigurationError, {}},
            {AccountState::Connected,
                {QStringLiteral("reconnect ") + identifier, QStringLiteral("signal ") + identifier}},
            {AccountState::RedirectDetected, {disconnect}},
            {AccountState::AskingCredentials, {disconnect}},
            {AccountState::NeedToSignTermsOfService, {disconnect}},
        };
        QStringList expected;
        for (const auto &[step, calls] : steps) {
            state->setState(step);
            // The calls are gathered and compared once at the end, so their order across the steps
            // counts too: one disconnect, then reconnect and signal, then three disconnects, six
            // in all.
            expected += calls;
        }
        QCOMPARE(platform.calls, expected);

        // Changed files on the server: the extension enumerates again, as no id reaches it here.
        platform.calls.clear();
        QTest::ignoreMessage(
            QtWarningMsg, QRegularExpression(QStringLiteral("^Could not forward file ID changes to domain")));
        // Two ids are passed, yet one signal for the domain must come out.
        manager.slotHandleFileIdsChanged(state->account().data(), {17, 42});
        QCOMPARE(platform.calls, QStringList {QStringLiteral("signal ") + identifier});
    }

    void failedListingFindsNothing()
    {
        GuiTest::FakeFileProviderPlatform platform;
        // A domain is registered on purpose: the empty result below must then come from the failed
        // listing and not from an empty register.
        platform.registered.append({QStringLiteral("0c3e8f5a-1b2c-4d5e-8f90-123456789012"), QStringLiteral("a"), true});
        platform.listError = QStringLiteral("denied");
        FileProviderDomainManager manager(AccountManager::instance());
        QTest::ignoreMessage(QtWarningMsg, "Could not get existing domains because of error: \"denied\"");
        QVERIFY(manager.getDomains().isEmpty());
    }
};

MERRIXDESK_GUI_TEST_MAIN(TestFileProviderDomainManager)
#include "testfileproviderdomainmanager.moc"
