// The account registry on hand-written settings files: what restore reads and repairs, what saving
// writes (once per turn of the event loop), the proxy password in the keychain, the lookups, and
// what deleting an account removes, on the keychain in memory and on the system's secret service, and
// that an account leaving the registry or replacing its access manager is freed with requests in flight.
#include "accounts/accountmanager.h"
#include "childtestrun.h"
#include "config/configfile.h"
#include "configfolders.h"
#include "credentialstesthelpers.h"
#include "creds/webflowcredentials.h"
#include "e2ee/clientsideencryption.h"
#include "guitestmain.h"
#include "jobs/http/simplenetworkjob.h"
#include "keychain/keychainchunk.h"
#include "networkjobtesthelpers.h"
#include "ocsmodel.h"
#include "testcertificate.h"
#include "testserver.h"
#include "timingstesthelpers.h"

#include <QFile>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QPointer>
#include <QSettings>
#include <QSignalSpy>
#include <QTest>

using namespace Qiv;
using namespace Qiv::Testing;
using namespace std::chrono_literals;
using CredentialsTest::TestKeychain;

namespace {

using LimitSetting = Account::AccountNetworkTransferLimitSetting;

// Keeps the registry's order, so comparing with an expected list also checks the order of the
// accounts.
QStringList ids(const QList<AccountStatePtr> &accounts)
{
    QStringList result;
    for (const AccountStatePtr &state : accounts)
        result.append(state->account()->id());
    return result;
}

/// Test credentials whose secrets count as loaded: the account state validates at once.
class LoadedCredentials : public TestHelpers::TestCredentials
{
public:
    LoadedCredentials() { _wasFetched = true; }
};

/// The replies that the account's current network access manager runs.
int runningReplies(const AccountPtr &account)
{
    // Qt makes each reply a child of the manager that created it, so the children are the
    // manager's requests. A reply that was aborted but not yet deleted is still a child, hence the
    // isRunning() filter.
    const auto replies = account->networkAccessManager()->findChildren<QNetworkReply *>();
    return int(
        std::count_if(replies.cbegin(), replies.cend(), [](QNetworkReply *reply) { return reply->isRunning(); }));
}

// The name under which the proxy password is stored: for a URL without a port it has the form
// alice@host_proxy_password. Host and user are part of it, so it can be built only once both are
// set on the account.
QString proxyPasswordEntry(const AccountPtr &account)
{
    return account->userIdAtHostWithPort() + QStringLiteral("_proxy_password");
}

} // namespace

// The tests share one process-wide registry and one settings file. A typical test writes the file,
// restores the registry from it, acts, and reads the file again with a QSettings of its own;
// cleanup() then empties the registry for the next row.
class TestAccountManager : public QObject
{
    Q_OBJECT

private:
    // Created before the first test asks ConfigFile for a path, so the settings files are written
    // below the temporary folders.
    std::unique_ptr<TemporaryConfigFolders> _folders;

    [[nodiscard]] static QString settingsFile() { return ConfigFile().configFile(); }

    /// Replaces the settings file with the INI text and empties the registry.
    void writeSettings(const QByteArray &ini)
    {
        // Must come before the file is opened: shutting down writes a save that is still pending,
        // which would otherwise land on top of the new text.
        AccountManager::instance()->shutdown();
        QFile file(settingsFile());
        // A failure returns only from this helper and the calling test goes on, though it is
        // already marked as failed. The file is flushed and closed when the function ends, before
        // a caller restores from it.
        QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(ini);
    }

    static AccountManager::AccountsRestoreResult restore() { return AccountManager::instance()->restore(true); }

    // Returns null both for an empty registry and for more than one account, so callers check the
    // pointer before using it.
    static AccountPtr onlyAccount()
    {
        const auto accounts = AccountManager::instance()->accounts();
        return accounts.size() == 1 ? accounts.first()->account() : AccountPtr();
    }

private Q_SLOTS:
    void initTestCase()
    {
        _folders = std::make_unique<TemporaryConfigFolders>();
        QVERIFY(_folders->isValid());
    }

    // Runs after each test and each data row, also after a failed one, so no account of one row is
    // still registered in the next.
    void cleanup() { AccountManager::instance()->shutdown(); }

    void restoreResults_data()
    {
        QTest::addColumn<QByteArray>("ini");
        QTest::addColumn<int>("result");
        QTest::addColumn<QStringList>("registered");
        QTest::newRow("no accounts group") << QByteArray("[General]\nclientVersion=33.0.7stable\n")
                                           << int(AccountManager::AccountsNotFound) << QStringList();
        // A version alone, with no account below it, counts as no accounts at all.
        QTest::newRow("empty accounts group")
            << QByteArray("[Accounts]\nversion=13\n") << int(AccountManager::AccountsNotFound) << QStringList();
        // QSettings reads a backslash in an INI key as a group separator, so 0\dav_user under
        // [Accounts] is the key Accounts/0/dav_user. Account 0 has no URL and is dropped with a
        // warning; this is still plain success, not success with skipped accounts.
        QTest::newRow("a group without URL")
            << QByteArray("[Accounts]\nversion=13\n0\\version=13\n0\\dav_user=bob\n"
                          "1\\version=13\n1\\url=https://cloud.example.org\n"
                          "1\\authType=dummy\n")
            << int(AccountManager::AccountsRestoreSuccess) << QStringList {QStringLiteral("1")};
        // Version 14 is one above the 13 that saving writes. As it stands on the whole structure
        // and not on one account, nothing below it is loaded.
        QTest::newRow("structure too new") << QByteArray("[Accounts]\nversion=14\n0\\url=https://cloud.example.org\n")
                                           << int(AccountManager::AccountsRestoreSuccessWithSkipped) << QStringList();
        // A missing version does not block loading. The id comes from the group name, so the
        // account is "7" and not the first free number.
        QTest::newRow("no version counts as 1")
            << QByteArray("[Accounts]\n7\\url=https://cloud.example.org\n7\\authType=dummy\n")
            << int(AccountManager::AccountsRestoreSuccess) << QStringList {QStringLiteral("7")};
    }

    void restoreResults()
    {
        QFETCH(QByteArray, ini);
        QFETCH(int, result);
        QFETCH(QStringList, registered);
        writeSettings(ini);
        // Both spies have to exist before restore(), which emits its signals before it returns.
        QSignalSpy initialized(AccountManager::instance(), &AccountManager::accountListInitialized);
        QSignalSpy added(AccountManager::instance(), &AccountManager::accountAdded);
        // A plain string must match the whole message, including the two spaces and the quotes
        // around the group name.
        if (QTest::currentDataTag() == QByteArray("a group without URL"))
            QTest::ignoreMessage(QtWarningMsg, "No URL for account  \"Accounts/0\"");
        if (result == AccountManager::AccountsRestoreSuccessWithSkipped)
            QTest::ignoreMessage(QtWarningMsg, "Accounts structure is too new, ignoring");
        QCOMPARE(int(restore()), result);
        // The signal comes exactly once for each outcome, also when no account was found or some
        // were skipped, so listeners can rely on it as the end of loading.
        QCOMPARE(initialized.size(), 1);
        QCOMPARE(added.size(), registered.size());
        QCOMPARE(ids(AccountManager::instance()->accounts()), registered);
        // Groups that were not loaded stay in the file.
        const QSettings settings(settingsFile(), QSettings::IniFormat);
        if (result == AccountManager::AccountsRestoreSuccessWithSkipped)
            QCOMPARE(settings.value(QStringLiteral("Accounts/0/url")).toString(),
                QStringLiteral("https://cloud.example.org"));
    }

    // An account too new for this version is skipped, and its id is never handed out again in this
    // process (the registry is process-wide: the test runs in a process of its own).
    void skippedAccountsKeepTheirIds()
    {
        MERRIXDESK_RUN_IN_CHILD_PROCESS(QStringLiteral("MERRIXDESK_TEST_SKIPPED_IDS"), "1");
        writeSettings("[Accounts]\nversion=13\n0\\version=14\n0\\url=https://new.example.org\n"
                      "1\\version=13\n1\\url=https://cloud.example.org\n1\\authType=dummy\n");
        // Here the structure is readable and only account 0 is too new, so account 1 loads and the
        // result still reports the skip.
        QCOMPARE(restore(), AccountManager::AccountsRestoreSuccessWithSkipped);
        QCOMPARE(ids(AccountManager::instance()->accounts()), QStringList {QStringLiteral("1")});
        QVERIFY(!AccountManager::instance()->isAccountIdAvailable(QStringLiteral("0")));
        // Id 0 is reserved by the skipped account and 1 is in use, so 2 is the first free one.
        // Handing out 0 would make the new account overwrite the skipped group on the next save.
        QCOMPARE(AccountManager::instance()->generateFreeAccountId(), QStringLiteral("2"));

        const AccountPtr account = AccountManager::createAccount();
        account->setUrl(QUrl(QStringLiteral("https://other.example.org")));
        AccountManager::instance()->addAccount(account);
        QCOMPARE(account->id(), QStringLiteral("2"));
        AccountManager::instance()->save(false);
        const QSettings settings(settingsFile(), QSettings::IniFormat);
        QCOMPARE(
            settings.value(QStringLiteral("Accounts/0/url")).toString(), QStringLiteral("https://new.example.org"));
        // Saving leaves the skipped group as it was, with its version 14. Writing 13 here would
        // make later loads read it by the wrong rules.
        QCOMPARE(settings.value(QStringLiteral("Accounts/0/version")).toInt(), 14);
    }

    void addingAccountsGivesIdsAndSignals()
    {
        writeSettings("");
        QCOMPARE(restore(), AccountManager::AccountsNotFound);
        // Created after restore(), so the signal that restoring itself emits is not counted. What
        // it sees is the one emitted when the first account is added to the empty registry.
        QSignalSpy initialized(AccountManager::instance(), &AccountManager::accountListInitialized);
        QSignalSpy added(AccountManager::instance(), &AccountManager::accountAdded);

        const AccountPtr first = AccountManager::createAccount();
        first->setUrl(QUrl(QStringLiteral("https://cloud.example.org")));
        AccountManager::instance()->addAccount(first);
        QCOMPARE(first->id(), QStringLiteral("0"));
        QCOMPARE(added.size(), 1);
        QCOMPARE(initialized.size(), 1);

        // A taken id is replaced by the first free one; a free id stays.
        const AccountPtr second = AccountManager::createAccount();
        second->setUrl(QUrl(QStringLiteral("https://cloud.example.org")));
        second->setProperty("id", QStringLiteral("0"));
        AccountManager::instance()->addAccount(second);
        QCOMPARE(second->id(), QStringLiteral("1"));
        const AccountPtr third = AccountManager::createAccount();
        third->setUrl(QUrl(QStringLiteral("https://cloud.example.org")));
        third->setProperty("id", QStringLiteral("17"));
        AccountManager::instance()->addAccount(third);
        QCOMPARE(third->id(), QStringLiteral("17"));
        QCOMPARE(added.size(), 3);
        // Still one: only the first added account announces the list, the later ones just emit
        // accountAdded.
        QCOMPARE(initialized.size(), 1);

        QSignalSpy removed(AccountManager::instance(), &AccountManager::accountRemoved);
        QSignalSpy removeFolders(AccountManager::instance(), &AccountManager::removeAccountFolders);
        // The shared pointers keep the three states alive after the registry has let go of them,
        // so the raw pointers recorded by the spies can still be compared.
        const QList<AccountStatePtr> before = AccountManager::instance()->accounts();
        // Shutting down emits both signals once per account and in registry order, which the loop
        // below checks position by position.
        AccountManager::instance()->shutdown();
        QVERIFY(AccountManager::instance()->accounts().isEmpty());
        QCOMPARE(removed.size(), 3);
        QCOMPARE(removeFolders.size(), 3);
        for (int i = 0; i < 3; ++i) {
            QCOMPARE(removed.at(i).at(0).value<AccountState *>(), before.at(i).data());
            QCOMPARE(removeFolders.at(i).at(0).value<AccountState *>(), before.at(i).data());
        }
    }

    void authTypeRepair_data()
    {
        QTest::addColumn<QByteArray>("keys");
        QTest::addColumn<QString>("authType");
        QTest::addColumn<QString>("user");
        // The stored type says dummy, but a browser login user is present: the user name decides
        // and the type is repaired.
        QTest::newRow("dummy with a web-flow user") << QByteArray("authType=dummy\nwebflow_user=alice\n")
                                                    << QStringLiteral("webflow") << QStringLiteral("alice");
        QTest::newRow("missing with a password user") << QByteArray("http_user=alice\nhttp_oauth=false\n")
                                                      << QStringLiteral("webflow") << QStringLiteral("alice");
        // The password login no longer has a type of its own here: its accounts load as browser
        // login accounts and keep the user name.
        QTest::newRow("password login") << QByteArray("authType=http\nhttp_user=alice\n") << QStringLiteral("webflow")
                                        << QStringLiteral("alice");
        QTest::newRow("web flow") << QByteArray("authType=webflow\nwebflow_user=alice\n") << QStringLiteral("webflow")
                                  << QStringLiteral("alice");
        QTest::newRow("dummy") << QByteArray("authType=dummy\n") << QStringLiteral("dummy") << QString();
        // An unknown type does not drop the account. It loads with dummy credentials and a
        // warning, and the user stored under the foreign prefix is not taken over.
        QTest::newRow("unknown type") << QByteArray("authType=shibboleth\nshibboleth_shib_user=alice\n")
                                      << QStringLiteral("dummy") << QString();
    }

    void authTypeRepair()
    {
        QFETCH(QByteArray, keys);
        QFETCH(QString, authType);
        QFETCH(QString, user);
        // Puts the account prefix before each key. "authType=dummy\n" first becomes
        // "0\authType=dummy\n0\"; chopped(3) then removes the last newline, zero and backslash,
        // and one newline is added back. This works only if the row's text ends with a newline.
        writeSettings("[Accounts]\nversion=13\n0\\version=13\n0\\url=https://cloud.example.org\n"
            + keys.replace("\n", "\n0\\").prepend("0\\").chopped(3) + '\n');
        if (QTest::currentDataTag() == QByteArray("unknown type"))
            QTest::ignoreMessage(QtWarningMsg, "Unknown credentials type: shibboleth");
        QCOMPARE(restore(), AccountManager::AccountsRestoreSuccess);
        const AccountPtr account = onlyAccount();
        QVERIFY(account);
        QCOMPARE(account->credentials()->authType(), authType);
        // The setting is asked for without the type prefix, while the file stores it as
        // webflow_user.
        QCOMPARE(account->credentialSetting(QStringLiteral("user")).toString(), user);
        if (QTest::currentDataTag() == QByteArray("missing with a password user")) {
            // The password login's settings moved to the browser login's names.
            QCOMPARE(account->credentialSetting(QStringLiteral("oauth")).toString(), QStringLiteral("false"));
            // Restoring moved the settings in memory; saving must then write them under the new
            // names, with the repaired type.
            AccountManager::instance()->save(false);
            const QSettings settings(settingsFile(), QSettings::IniFormat);
            QCOMPARE(settings.value(QStringLiteral("Accounts/0/authType")).toString(), QStringLiteral("webflow"));
            QCOMPARE(settings.value(QStringLiteral("Accounts/0/webflow_user")).toString(), QStringLiteral("alice"));
            QCOMPARE(settings.value(QStringLiteral("Accounts/0/webflow_oauth")).toString(), QStringLiteral("false"));
        }
    }

    void bandwidthModes_data()
    {
        QTest::addColumn<QByteArray>("keys");
        QTest::addColumn<QByteArray>("global");
        QTest::addColumn<int>("uploadSetting");
        QTest::addColumn<uint>("uploadLimit");
        QTest::addColumn<int>("downloadSetting");
        QTest::addColumn<uint>("downloadLimit");
        // The old automatic mode, -1, turns into no limit, but the stored number 50 is kept beside
        // it.
        QTest::newRow("automatic becomes none")
            << QByteArray("0\\networkUploadLimitSetting=-1\n0\\networkUploadLimit=50\n") << QByteArray()
            << int(LimitSetting::NoLimit) << 50u << int(LimitSetting::NoLimit) << 0u;
        // Mode -2 refers to the global settings, so the account takes over both parts from there:
        // the limit is switched on, which gives a manual limit, with the value 120.
        QTest::newRow("global manual download")
            << QByteArray("0\\networkDownloadLimitSetting=-2\n")
            << QByteArray("[BWLimit]\nuseDownloadLimit=1\ndownloadLimit=120\n") << int(LimitSetting::NoLimit) << 0u
            << int(LimitSetting::ManualLimit) << 120u;
        // The global limit is switched off, so the account gets no limit and keeps its own number
        // 7; the global 120 is not copied.
        QTest::newRow("global without limit")
            << QByteArray("0\\networkDownloadLimitSetting=-2\n0\\networkDownloadLimit=7\n")
            << QByteArray("[BWLimit]\nuseDownloadLimit=0\ndownloadLimit=120\n") << int(LimitSetting::NoLimit) << 0u
            << int(LimitSetting::NoLimit) << 7u;
        // An account with a mode of its own ignores the global section: 33 stays and 999 is not
        // used.
        QTest::newRow("own manual upload") << QByteArray("0\\networkUploadLimitSetting=1\n0\\networkUploadLimit=33\n")
                                           << QByteArray("[BWLimit]\nuseUploadLimit=1\nuploadLimit=999\n")
                                           << int(LimitSetting::ManualLimit) << 33u << int(LimitSetting::NoLimit) << 0u;
    }

    void bandwidthModes()
    {
        QFETCH(QByteArray, keys);
        QFETCH(QByteArray, global);
        QFETCH(int, uploadSetting);
        QFETCH(uint, uploadLimit);
        QFETCH(int, downloadSetting);
        QFETCH(uint, downloadLimit);
        // The order matters in an INI file: the account keys have to follow the [Accounts] header
        // directly. If the global section came between them, the keys would belong to it.
        writeSettings(global + "[Accounts]\nversion=13\n0\\url=https://cloud.example.org\n0\\authType=dummy\n" + keys);
        QCOMPARE(restore(), AccountManager::AccountsRestoreSuccess);
        const AccountPtr account = onlyAccount();
        QVERIFY(account);
        QCOMPARE(int(account->uploadLimitSetting()), uploadSetting);
        QCOMPARE(account->uploadLimit(), uploadLimit);
        QCOMPARE(int(account->downloadLimitSetting()), downloadSetting);
        QCOMPARE(account->downloadLimit(), downloadLimit);

        const QSettings settings(settingsFile(), QSettings::IniFormat);
        // The deprecated mode is rewritten in the file at once; the global keys are gone.
        if (keys.contains("=-1"))
            QCOMPARE(settings.value(QStringLiteral("Accounts/0/networkUploadLimitSetting")).toInt(), 0);
        // Checked without a save() call in between: restoring alone removes the global section.
        // For rows that never wrote one, this holds from the start.
        QVERIFY(settings.childGroups().indexOf(QStringLiteral("BWLimit")) < 0);
    }

    // A stored proxy type that names no type of the network library falls back to the default proxy
    // (the application-wide setting), as an absent or unreadable one does.
    void proxyTypes_data()
    {
        QTest::addColumn<QByteArray>("keys");
        QTest::addColumn<int>("proxyType");
        QTest::addColumn<bool>("warns");
        QTest::newRow("absent") << QByteArray() << int(QNetworkProxy::DefaultProxy) << false;
        // Text that is no number is treated like a missing key, without a warning; the warning is
        // kept for numbers outside the known types.
        QTest::newRow("not a number") << QByteArray("0\\networkProxyType=http\n") << int(QNetworkProxy::DefaultProxy)
                                      << false;
        QTest::newRow("socks") << QByteArray("0\\networkProxyType=1\n") << int(QNetworkProxy::Socks5Proxy) << false;
        QTest::newRow("none") << QByteArray("0\\networkProxyType=2\n") << int(QNetworkProxy::NoProxy) << false;
        // The types of QNetworkProxy run from 0 for the default proxy to 5 for the FTP caching
        // proxy, so 5 is the last valid number and 6 the first invalid one.
        QTest::newRow("last known") << QByteArray("0\\networkProxyType=5\n") << int(QNetworkProxy::FtpCachingProxy)
                                    << false;
        QTest::newRow("past the last") << QByteArray("0\\networkProxyType=6\n") << int(QNetworkProxy::DefaultProxy)
                                       << true;
        // Guards the lower bound: a check against the highest type alone would let -1 through.
        QTest::newRow("negative") << QByteArray("0\\networkProxyType=-1\n") << int(QNetworkProxy::DefaultProxy) << true;
        // The largest 32-bit int still converts to a number, so this row reaches the range check
        // and does not count as unreadable.
        QTest::newRow("huge") << QByteArray("0\\networkProxyType=2147483647\n") << int(QNetworkProxy::DefaultProxy)
                              << true;
    }

    void proxyTypes()
    {
        QFETCH(QByteArray, keys);
        QFETCH(int, proxyType);
        QFETCH(bool, warns);
        writeSettings("[Accounts]\nversion=13\n0\\url=https://cloud.example.org\n0\\authType=dummy\n" + keys);
        // The message must be announced before restore() and only for the rows that warn, because
        // an announced message that never comes fails the test. The optional minus sign in the
        // pattern covers the negative row.
        if (warns)
            QTest::ignoreMessage(
                QtWarningMsg, QRegularExpression(QStringLiteral("^Unknown proxy type -?\\d+ in the account settings")));
        QCOMPARE(restore(), AccountManager::AccountsRestoreSuccess);
        const AccountPtr account = onlyAccount();
        QVERIFY(account);
        QCOMPARE(int(account->proxyType()), proxyType);
    }

    void accountKeysRoundTrip()
    {
        const QByteArray pem = TestCertificate::loopback().certificate.toPem();
        writeSettings("");
        {
            // Written through QSettings and not as text, because the colour and the byte arrays
            // need its own encoding. The inner block destroys the object, which writes the file
            // before restore() reads it.
            QSettings settings(settingsFile(), QSettings::IniFormat);
            settings.beginGroup(QStringLiteral("Accounts/3"));
            settings.setValue(QStringLiteral("version"), 13);
            settings.setValue(QStringLiteral("url"), QStringLiteral("https://cloud.example.org:8443/sub"));
            settings.setValue(QStringLiteral("authType"), QStringLiteral("webflow"));
            settings.setValue(QStringLiteral("webflow_user"), QStringLiteral("alice"));
            settings.setValue(QStringLiteral("dav_user"), QStringLiteral("alice-id"));
            settings.setValue(QStringLiteral("displayName"), QStringLiteral("Alice A."));
            settings.setValue(QStringLiteral("serverVersion"), QStringLiteral("31.0.2"));
            settings.setValue(QStringLiteral("serverColor"), QColor(QStringLiteral("#123456")));
            settings.setValue(QStringLiteral("serverHasValidSubscription"), true);
            settings.setValue(QStringLiteral("desktopEnterpriseChannel"), QStringLiteral("enterprise"));
            settings.setValue(QStringLiteral("skipE2eeMetadataChecksumValidation"), true);
            settings.setValue(QStringLiteral("encryptionCertificateSha256Fingerprint"), QByteArray("\x01\x02", 2));
            settings.setValue(QStringLiteral("fileProviderDomainIdentifier"), QStringLiteral("domain-3"));
            settings.setValue(QStringLiteral("networkProxyType"), 3);
            settings.setValue(QStringLiteral("networkProxyHostName"), QStringLiteral("proxy.example.org"));
            settings.setValue(QStringLiteral("networkProxyPort"), 3128);
            settings.setValue(QStringLiteral("networkProxyNeedsAuth"), true);
            settings.setValue(QStringLiteral("networkProxyUser"), QStringLiteral("bob"));
            // The extra newline after the PEM text is the form that saving produces as well, so
            // the comparison after the save can be byte for byte.
            settings.setValue(QStringLiteral("General/CaCertificates"), QByteArray(pem + '\n'));
        }
        // False selects the keychain in memory, so restoring this account does not touch the
        // system's keychain. The object has to live as long as the account may use it.
        CredentialsTest::TestKeychain keychain(false);
        QCOMPARE(restore(), AccountManager::AccountsRestoreSuccess);
        const AccountPtr account = onlyAccount();
        QVERIFY(account);
        QCOMPARE(account->id(), QStringLiteral("3"));
        QCOMPARE(account->davUser(), QStringLiteral("alice-id"));
        QCOMPARE(account->davDisplayName(), QStringLiteral("Alice A."));
        QCOMPARE(account->serverVersion(), QStringLiteral("31.0.2"));
        QVERIFY(account->serverHasValidSubscription());
        QCOMPARE(account->enterpriseUpdateChannel(), UpdateChannel::Enterprise);
        QCOMPARE(account->fileProviderDomainIdentifier(), QStringLiteral("domain-3"));
        // The stored number 3 is QNetworkProxy's HTTP proxy.
        QCOMPARE(account->proxyType(), QNetworkProxy::HttpProxy);
        QCOMPARE(account->proxyHostName(), QStringLiteral("proxy.example.org"));
        QCOMPARE(account->proxyPort(), 3128);
        QCOMPARE(account->approvedCerts(), QList<QSslCertificate> {TestCertificate::loopback().certificate});
        QVERIFY(qobject_cast<WebFlowCredentials *>(account->credentials()));
        // Derived from the only account with a subscription.
        QVERIFY(ConfigFile().serverHasValidSubscription());
        QCOMPARE(ConfigFile().desktopEnterpriseChannel(), QStringLiteral("enterprise"));
        QCOMPARE(
            AccountManager::instance()->accountFromFileProviderDomainIdentifier(QStringLiteral("domain-3"))->account(),
            account);
        // An empty identifier must find nothing, so accounts without a domain can never be picked
        // by accident.
        QVERIFY(!AccountManager::instance()->accountFromFileProviderDomainIdentifier(QString()));

        AccountManager::instance()->save(false);
        {
            const QSettings settings(settingsFile(), QSettings::IniFormat);
            // The file had no version for the whole structure, only one for the account; saving
            // adds it.
            QCOMPARE(settings.value(QStringLiteral("Accounts/version")).toInt(), 13);
            QCOMPARE(settings.value(QStringLiteral("Accounts/3/url")).toString(),
                QStringLiteral("https://cloud.example.org:8443/sub"));
            QCOMPARE(settings.value(QStringLiteral("Accounts/3/serverColor")).value<QColor>(),
                QColor(QStringLiteral("#123456")));
            // No text colour was stored, so the saved value must still read back as an invalid
            // colour and not as some default such as black.
            QVERIFY(!settings.value(QStringLiteral("Accounts/3/serverTextColor")).value<QColor>().isValid());
            QCOMPARE(settings.value(QStringLiteral("Accounts/3/skipE2eeMetadataChecksumValidation")).toBool(), true);
            QCOMPARE(settings.value(QStringLiteral("Accounts/3/encryptionCertificateSha256Fingerprint")).toByteArray(),
                QByteArray("\x01\x02", 2));
            QCOMPARE(settings.value(QStringLiteral("Accounts/3/webflow_user")).toString(), QStringLiteral("alice"));
            QCOMPARE(settings.value(QStringLiteral("Accounts/3/General/CaCertificates")).toByteArray(), pem + '\n');
        }

        // A withdrawn approval is not kept: the key goes, and a later start trusts nothing extra.
        account->setApprovedCerts({});
        AccountManager::instance()->save(false);
        QVERIFY(!QSettings(settingsFile(), QSettings::IniFormat)
                     .contains(QStringLiteral("Accounts/3/General/CaCertificates")));
        // A restart in small: the registry is emptied and loaded again from what was saved, so the
        // check below sees the file's content and not leftovers in memory.
        AccountManager::instance()->shutdown();
        QCOMPARE(restore(), AccountManager::AccountsRestoreSuccess);
        QVERIFY(onlyAccount()->approvedCerts().isEmpty());
        CredentialsTest::settle();
    }

    void accountFromUserId_data()
    {
        QTest::addColumn<QString>("userId");
        QTest::addColumn<QString>("accountId");
        // Two accounts have this user on this host. The id without a port must find account 0,
        // whose URL has none, and not account 1 on port 8443.
        QTest::newRow("user and host") << QStringLiteral("alice@cloud.example.org") << QStringLiteral("0");
        QTest::newRow("with the account's port")
            << QStringLiteral("alice@cloud.example.org:8443") << QStringLiteral("1");
        // A port in the id is compared with the port written in the account's URL, and account 0
        // has none there, so :443 does not match it. Account 2 does have :443 but belongs to
        // carol, which shows that host and port alone are not enough.
        QTest::newRow("with a standard port") << QStringLiteral("alice@cloud.example.org:443") << QString();
        QTest::newRow("with another port") << QStringLiteral("alice@cloud.example.org:9000") << QString();
        QTest::newRow("another user") << QStringLiteral("bob@cloud.example.org") << QString();
    }

    void accountFromUserId()
    {
        QFETCH(QString, userId);
        QFETCH(QString, accountId);
        writeSettings("[Accounts]\nversion=13\n"
                      "0\\url=https://cloud.example.org\n0\\dav_user=alice\n0\\authType=dummy\n"
                      "1\\url=https://cloud.example.org:8443\n1\\dav_user=alice\n1\\authType=dummy\n"
                      "2\\url=https://cloud.example.org:443\n2\\dav_user=carol\n2\\authType=dummy\n");
        QCOMPARE(restore(), AccountManager::AccountsRestoreSuccess);
        const AccountStatePtr found = AccountManager::instance()->accountFromUserId(userId);
        // A lookup without result gives a null pointer, which is turned into the empty string that
        // the rows use for "none".
        QCOMPARE(found ? found->account()->id() : QString(), accountId);
    }

    // The keychain answers after the account was registered: a save before that must not take the
    // password for cleared and delete it.
    void proxyPasswordSurvivesAnEarlySave_data() { CredentialsTest::addBackendRows(); }

    void proxyPasswordSurvivesAnEarlySave()
    {
        QFETCH(bool, systemKeychain);
        TestKeychain keychain(systemKeychain);
        // A host name of its own keeps this test's entry apart from others when the row runs on
        // the system's keychain, which outlives the process.
        const QString host = CredentialsTest::uniqueServerUrl().host();
        writeSettings(QByteArray("[Accounts]\nversion=13\n0\\authType=dummy\n0\\dav_user=alice\n0\\url=https://")
            + host.toUtf8() + '\n');
        // Built by hand because the entry has to exist before the account does; the comparison
        // after restore() confirms that the account uses the same name.
        const QString entry = QStringLiteral("alice@") + host + QStringLiteral("_proxy_password");
        QVERIFY(TestKeychain::write(entry, "proxy-secret"));

        QCOMPARE(restore(), AccountManager::AccountsRestoreSuccess);
        const AccountPtr account = onlyAccount();
        QCOMPARE(proxyPasswordEntry(account), entry);
        // The registry hands out the account before its password has been read. Empty therefore
        // means "not known yet" here, while further down, after setProxyPassword(), it means
        // "cleared".
        QVERIFY(account->proxyPassword().isEmpty());
        AccountManager::instance()->save(false); // before the keychain answered
        QTRY_COMPARE(account->proxyPassword(), QStringLiteral("proxy-secret"));
        // Leaves time for a deletion that the early save might have started; reading the entry at
        // once could miss it.
        CredentialsTest::settle();
        QCOMPARE(TestKeychain::read(entry), std::optional<QByteArray>("proxy-secret"));

        // Now the user clears it: the entry goes.
        account->setProxyPassword(QString());
        Q_EMIT account->wantsAccountSaved(account);
        // Polls, because both the save asked for by the signal and the removal from the keychain
        // happen later in the event loop. An empty optional means that the entry is gone, which
        // differs from an entry with an empty value.
        QTRY_VERIFY(!TestKeychain::read(entry));
    }

    void unreadableProxyPasswordIsNotDeleted()
    {
        TestKeychain keychain(false);
        writeSettings(
            "[Accounts]\nversion=13\n0\\authType=dummy\n0\\dav_user=alice\n0\\url=https://cloud.example.org\n");
        const QString entry = QStringLiteral("alice@cloud.example.org_proxy_password");
        keychain.memory()->entries.insert({QStringLiteral("Palvor Merrix"), entry}, "proxy-secret");
        // Only reading fails from here on: the entry exists, but the account never learns the
        // password and stays with an empty one.
        keychain.memory()->failOperation = KeychainBackend::Operation::Read;
        QTest::ignoreMessage(
            QtWarningMsg, QRegularExpression(QStringLiteral("^Failed to read proxy password to keychain")));
        QCOMPARE(restore(), AccountManager::AccountsRestoreSuccess);
        CredentialsTest::settle();
        // Saves with the empty password. After a failed read, empty must count as unknown and not
        // as cleared, or one keychain error would cost the user the stored password.
        AccountManager::instance()->save(false);
        CredentialsTest::settle();
        // Checks the log of operations as well as the entry itself, so even an attempted deletion
        // would be noticed.
        QVERIFY(keychain.memory()->keys(KeychainBackend::Operation::Delete).isEmpty());
        QCOMPARE(
            keychain.memory()->entries.value({QStringLiteral("Palvor Merrix"), entry}), QByteArray("proxy-secret"));
    }

    // Every account asking to be saved in one turn of the event loop: one write of the file, on the
    // next turn; an account deleted meanwhile is not written back.
    void savesOfOneTurnAreWrittenTogether()
    {
        writeSettings("[Accounts]\nversion=13\n"
                      "0\\url=https://a.example.org\n0\\authType=dummy\n"
                      "1\\url=https://b.example.org\n1\\authType=dummy\n"
                      "2\\url=https://c.example.org\n2\\authType=dummy\n");
        QCOMPARE(restore(), AccountManager::AccountsRestoreSuccess);
        const QList<AccountStatePtr> accounts = AccountManager::instance()->accounts();
        // Nine changes in one turn, three for each account. Only the values of the last round may
        // end up in the file, such as user0-2 for account 0.
        for (int round = 0; round < 3; ++round) {
            for (const AccountStatePtr &state : accounts)
                state->account()->setDavUser(QStringLiteral("user%1-%2").arg(state->account()->id()).arg(round));
        }
        // Deleted while its save is still pending: the delayed write must look at the registry as
        // it is then, or it would bring the group of account 1 back.
        AccountManager::instance()->deleteAccount(accounts.at(1).data());
        {
            // No event loop has run since the changes, so the file must not have the new key yet.
            // The block ends this QSettings before the polling below opens new ones.
            const QSettings settings(settingsFile(), QSettings::IniFormat);
            QVERIFY(!settings.contains(QStringLiteral("Accounts/0/dav_user")));
        }
        // Creates a new QSettings on each try, so that the file's present content is looked at.
        QTRY_VERIFY(QSettings(settingsFile(), QSettings::IniFormat).contains(QStringLiteral("Accounts/0/dav_user")));
        const QSettings settings(settingsFile(), QSettings::IniFormat);
        QCOMPARE(settings.value(QStringLiteral("Accounts/0/dav_user")).toString(), QStringLiteral("user0-2"));
        QCOMPARE(settings.value(QStringLiteral("Accounts/2/dav_user")).toString(), QStringLiteral("user2-2"));
        QVERIFY(!settings.contains(QStringLiteral("Accounts/1/url")));
        QVERIFY(!settings.contains(QStringLiteral("Accounts/1/dav_user")));

        // A save still pending when the registry shuts down is written.
        accounts.at(0)->account()->setDavUser(QStringLiteral("last"));
        // No event loop runs between the change and the check, so the shutdown itself must write
        // the pending save before it drops the accounts.
        AccountManager::instance()->shutdown();
        QCOMPARE(
            QSettings(settingsFile(), QSettings::IniFormat).value(QStringLiteral("Accounts/0/dav_user")).toString(),
            QStringLiteral("last"));
    }

    // Deleting revokes the app password on the server with the account's login, and only then
    // forgets the secrets: the app password, the end-to-end keys and the proxy password go from the
    // keychain, the group from the settings, the cookies from the disk.
    void deletingAnAccountRemovesItsTraces()
    {
        TestKeychain keychain(false);
        TestServer server;
        QVERIFY(server.listen());
        OcsModel ocs;
        ocs.install(server.router());
        const QString appPasswordPath = QStringLiteral("/ocs/v2.php/core/apppassword");
        // The endpoint that accepts the revocation. The DELETE request sent to it is what the test
        // later looks for.
        ocs.setEndpoint(appPasswordPath, {200, QStringLiteral("OK"), QJsonValue(), 200, {}});
        // A second account, which has to survive: after the deletion the registry must still list
        // id 0, and the new account gets id 1.
        writeSettings("[Accounts]\nversion=13\n0\\url=https://other.example.org\n0\\authType=dummy\n");
        QCOMPARE(restore(), AccountManager::AccountsRestoreSuccess);

        const AccountPtr account = AccountManager::createAccount();
        account->setUrl(server.url());
        account->setCredentials(new WebFlowCredentials(CredentialsTest::alice, QStringLiteral("app-password")));
        account->setDavUser(CredentialsTest::alice);
        account->setServerHasValidSubscription(true);
        account->setProxyPassword(QStringLiteral("proxy-secret"));
        // The registry owns the state, so this raw pointer must not be used after deleteAccount().
        // The checks after that go through the shared account pointer instead.
        AccountState *state = AccountManager::instance()->addAccount(account);
        QCOMPARE(account->id(), QStringLiteral("1"));
        QVERIFY(ConfigFile().serverHasValidSubscription());
        // Puts the secrets and the cookie file in place. The checks that follow confirm them,
        // since otherwise the later ones that they are gone would prove nothing.
        AccountManager::instance()->save(true);
        CredentialsTest::settle();
        const QString appPasswordEntry = CredentialsTest::entryName(account, CredentialsTest::alice);
        const QString proxyEntry = proxyPasswordEntry(account);
        QCOMPARE(TestKeychain::read(appPasswordEntry), std::optional<QByteArray>("app-password"));
        QCOMPARE(TestKeychain::read(proxyEntry), std::optional<QByteArray>("proxy-secret"));
        QVERIFY(QFile::exists(account->cookieJarPath()));
        // The end-to-end entries are written by hand under the names the account would use, each
        // made of the user and a suffix; their content does not matter, only that they disappear.
        for (const auto suffix : {"_e2e-private", "_e2e-certificate", "_e2e-mnemonic"})
            QVERIFY(TestKeychain::write(
                CredentialsTest::entryName(account, CredentialsTest::alice + QLatin1String(suffix)), "key"));
        account->e2e()->setPrivateKey("loaded private key");

        // The secrets are still there when the revocation reaches the server.
        bool secretsAtRevocation = false;
        // Looks into the keychain at the moment the DELETE request arrives. The flag stays false
        // if no such request comes, so checking it later also proves that the handler ran.
        connect(&server, &TestServer::requestReceived, this, [&](const ServerRequest &request) {
            if (request.method == "DELETE")
                secretsAtRevocation
                    = keychain.memory()->entries.contains({QStringLiteral("Palvor Merrix"), appPasswordEntry});
        });
        QSignalSpy connectionRemoved(AccountManager::instance(), &AccountManager::accountSyncConnectionRemoved);
        QSignalSpy removed(AccountManager::instance(), &AccountManager::accountRemoved);
        QTest::ignoreMessage(
            QtInfoMsg, QRegularExpression(QStringLiteral("^AppToken for user: .* has been removed\\.$")));
        // Two stages follow. The registry, the signals, the settings and the cookie file are done
        // when this call returns and are compared at once; the revocation and the keychain need
        // the event loop and are polled.
        AccountManager::instance()->deleteAccount(state);
        QCOMPARE(connectionRemoved.size(), 1);
        QCOMPARE(removed.size(), 1);
        QCOMPARE(ids(AccountManager::instance()->accounts()), QStringList {QStringLiteral("0")});
        QVERIFY(!QFile::exists(account->cookieJarPath()));
        QVERIFY(!QSettings(settingsFile(), QSettings::IniFormat).contains(QStringLiteral("Accounts/1/url")));
        // Both global values are derived from the accounts that remain: the only one with a
        // subscription is gone, so the flag falls back to false and the channel to "invalid".
        QVERIFY(!ConfigFile().serverHasValidSubscription());
        QCOMPARE(ConfigFile().desktopEnterpriseChannel(), QStringLiteral("invalid"));

        QTRY_COMPARE(server.requests("DELETE", appPasswordPath).size(), 1);
        const ServerRequest revocation = server.requests("DELETE", appPasswordPath).first();
        // The revocation logs in with the very app password that it revokes. If the keychain entry
        // or the credentials were dropped first, this request could not be authenticated.
        QCOMPARE(revocation.header("Authorization"), "Basic " + QByteArray("alice:app-password").toBase64());
        QVERIFY(secretsAtRevocation);
        // Only now, after the server has been asked, may the secrets go; the wait allows for the
        // reply and the keychain jobs.
        QTRY_VERIFY(!TestKeychain::read(appPasswordEntry));
        QTRY_VERIFY(!TestKeychain::read(proxyEntry));
        for (const auto suffix : {"_e2e-private", "_e2e-certificate", "_e2e-mnemonic"})
            QTRY_VERIFY(!TestKeychain::read(
                CredentialsTest::entryName(account, CredentialsTest::alice + QLatin1String(suffix))));
        CredentialsTest::settle();
    }

    void replacedManagerEndsItsRequests_data()
    {
        QTest::addColumn<bool>("newCredentials");
        QTest::newRow("new credentials") << true;
        QTest::newRow("reset") << false;
    }

    // A request in flight on a replaced manager ends with its manager: its job finishes and lets go
    // of the account, which goes with its current manager.
    void replacedManagerEndsItsRequests()
    {
        QFETCH(bool, newCredentials);
        TestServer server;
        QVERIFY(server.listen());
        // The server never answers, so the request can end only by being cancelled, not by a reply
        // that happens to come in time.
        server.router().onAny([](const ServerRequest &) { return ServerResponse::hang(); });
        QWeakPointer<Account> weakAccount;
        QPointer<QNetworkAccessManager> replaced;
        QPointer<QNetworkAccessManager> current;
        // Declared outside the block because the job may finish after the block has ended, and its
        // lambda writes here by reference.
        QList<QNetworkReply::NetworkError> errors;
        {
            const AccountPtr account = TestHelpers::makeAccount(server.url(), new TestHelpers::TestCredentials);
            weakAccount = account;
            const auto job = account->sendRequest("GET", server.url(QStringLiteral("/slow")));
            connect(job, &SimpleNetworkJob::finishedSignal, this,
                [&errors](QNetworkReply *reply) { errors.append(reply->error()); });
            // The request must have reached the server before the manager is replaced; otherwise
            // it might not yet be in flight on the old one.
            QTRY_COMPARE(server.requests("GET", QStringLiteral("/slow")).size(), 1);
            replaced = account->networkAccessManager();
            if (newCredentials)
                account->setCredentials(new TestHelpers::TestCredentials);
            else
                account->resetNetworkAccessManager();
            current = account->networkAccessManager();
            QVERIFY(current != replaced);
        }
        // Exactly one entry: the cancelled job reports its end once, and with the error of an
        // aborted request. A job that never finished would keep the account alive and fail the
        // next wait.
        QTRY_COMPARE(errors, QList {QNetworkReply::OperationCanceledError});
        QTRY_VERIFY(weakAccount.isNull());
        QTRY_VERIFY(replaced.isNull());
        QTRY_VERIFY(current.isNull());
    }

    void leavingAccountIsFreedWithRequestsInFlight_data()
    {
        QTest::addColumn<bool>("deleted");
        // Deleting and shutting down both take the account out of the registry, and the same rules
        // must hold for each way.
        QTest::newRow("deleted") << true;
        QTest::newRow("shut down") << false;
    }

    // An account that leaves the registry while its validation hangs is freed with its manager; a
    // late holder of its state can check and fetch, but nothing is sent.
    void leavingAccountIsFreedWithRequestsInFlight()
    {
        QFETCH(bool, deleted);
        // The checks' timers fire only when the test says so.
        const Timings::Override rareChecks(TestHelpers::withInterval(&Timings::connectionCheckInterval, 1h));
        TestServer server;
        QVERIFY(server.listen());
        // Makes the validation hang on its first request, so the account is sure to leave with one
        // request open.
        server.router().onAny([](const ServerRequest &) { return ServerResponse::hang(); });
        writeSettings({});
        QWeakPointer<Account> weakAccount;
        QPointer<QNetworkAccessManager> manager;
        QPointer<AccountState> weakState;
        {
            // The local shared pointer plays the late holder: it keeps the state alive after the
            // registry has let go of it, until the block ends.
            AccountStatePtr state(AccountManager::instance()->addAccount(
                TestHelpers::makeAccount(server.url(), new LoadedCredentials, QStringLiteral("alice"))));
            weakState = state.data();
            weakAccount = state->account();
            // Adding the account is enough to start the validation, because the credentials count
            // as loaded. This one request is also the total that the last line of the test
            // expects.
            QTRY_COMPARE(server.requests().size(), 1);
            manager = state->account()->networkAccessManager();
            QCOMPARE(runningReplies(state->account()), 1);

            // Keep leaves out the revocation of the app password, which would be a second request
            // and upset the final count.
            if (deleted)
                AccountManager::instance()->deleteAccount(state.data(), AccountManager::AppToken::Keep);
            else
                AccountManager::instance()->shutdown();
            QVERIFY(state->isRetired());
            // Compared without waiting: the open request has to be ended inside the call that
            // removes the account, not on a later turn of the event loop.
            QCOMPARE(runningReplies(state->account()), 0);
            // The checks' timers fire late.
            QVERIFY(QMetaObject::invokeMethod(state.data(), "slotCheckConnection"));
            // Called by name, so the spelling here must match the slot exactly. The compiler does
            // not check it; with a wrong name invokeMethod() returns false and the test fails at
            // run time.
            QVERIFY(QMetaObject::invokeMethod(state.data(), "slotCheckServerAvailibility"));
            state->checkConnectivity();
            state->fetchNavigationApps();
            state->freshConnectionAttempt();
            // None of the five calls above may start a request. One that did would hold on to the
            // account and keep it from being freed.
            QCOMPARE(runningReplies(state->account()), 0);
        }
        // The block has dropped the last reference of the test. Freeing may take a few turns of
        // the event loop, so state, account and manager are each polled.
        QTRY_VERIFY(weakState.isNull());
        QTRY_VERIFY(weakAccount.isNull());
        QTRY_VERIFY(manager.isNull());
        // Still only the validation's first request: nothing reached the server after the account
        // had left, not even while the objects were being freed.
        QCOMPARE(server.requests().size(), 1);
    }
};

MERRIXDESK_GUI_TEST_MAIN(TestAccountManager)
#include "testaccountmanager.moc"
