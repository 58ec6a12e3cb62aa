// What the account derives from the server's capabilities and version: version gates, the cached
// subscription, update channel and integration flags, the services the capabilities switch on
// (push notifications, user status, client status reporting) and the per-account values.
#include "account/account.h"
#include "configfolders.h"
#include "e2ee/clientsideencryption.h"
#include "jobs/http/simplenetworkjob.h"
#include "networkjobtesthelpers.h"
#include "services/clientstatusreportingdatabase.h"
#include "services/ocsuserstatusconnector.h"
#include "services/pushnotifications.h"
#include "testserver.h"

#include <QNetworkReply>
#include <QPointer>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTest>

using namespace Qiv;
using namespace Qiv::Testing;

namespace {
// Wraps the given entries under the "support" key, the level at which the subscription and
// enterprise channel tests hand them to setCapabilities(). Passing {{"hasValidSubscription",
// true}} gives {"support": {"hasValidSubscription": true}}.
QVariantMap supportCapabilities(const QVariantMap &support)
{
    return {{"support", support}};
}

// Names the push types but no websocket endpoint. That is enough for the account to create its
// push client and log one setup, so tests that need no real connection attempt use this map.
const QVariantMap pushCapabilities {{"notify_push", QVariantMap {{"type", QStringList {"files", "activities"}}}}};
const QVariantMap diagnosticsCapabilities {{"security_guard", QVariantMap {{"diagnostics", true}}}};

/// Collects the log messages of the process while it lives, so that a test can also tell that a
/// message was not logged.
class LogCapture
{
public:
    // A message handler is a plain function pointer and cannot carry an object, so the list and
    // the former handler live in function statics shared by all instances. The list is therefore
    // emptied here, or messages of an earlier test would be counted. Only one capture may live at
    // a time: a second would store handler() itself as the previous handler, and handler() would
    // then call itself without end.
    LogCapture()
    {
        clear();
        previous() = qInstallMessageHandler(&LogCapture::handler);
    }
    // Puts back the handler found at construction. Tests declare the capture before the account,
    // so it is destroyed after it and still sees what the account logs while going away.
    ~LogCapture() { qInstallMessageHandler(previous()); }
    LogCapture(const LogCapture &) = delete;
    LogCapture &operator=(const LogCapture &) = delete;

    // Compares whole messages, case included. A longer message that merely contains the text does
    // not count, so the expected strings must match the logged ones exactly.
    [[nodiscard]] qsizetype count(const QString &message) const { return messages().count(message); }
    void clear() { messages().clear(); }

private:
    static QStringList &messages()
    {
        static QStringList list;
        return list;
    }
    // Records the text and then passes the message on, so the test output still shows it. The null
    // check covers the case where no earlier handler was stored.
    static void handler(QtMsgType type, const QMessageLogContext &context, const QString &message)
    {
        messages().append(message);
        if (previous())
            previous()(type, context, message);
    }
    static QtMessageHandler &previous()
    {
        static QtMessageHandler handler = nullptr;
        return handler;
    }
};

// The push notifications' retry interval in these tests, in milliseconds.
constexpr int retryInterval = 20;

const QString trySetupMessage = QStringLiteral("Try to setup push notifications");
const QString setupMessage = QStringLiteral("Setup push notifications");
} // namespace

// Qt Test runs the private slots as tests and feeds a slot from the _data slot of the same name,
// if there is one. Tests create their own accounts; the configuration folder is the only member,
// and it is renewed around each test and each data row.
class TestAccountCapabilities : public QObject
{
    Q_OBJECT

    std::unique_ptr<TemporaryConfigFolders> _folders;

private Q_SLOTS:
    // Gives each run fresh configuration folders, so values that an account writes through
    // ConfigFile, such as the recorded subscription, cannot reach the next test. A failed QVERIFY
    // here makes Qt Test skip the test function.
    void init()
    {
        _folders = std::make_unique<TemporaryConfigFolders>();
        QVERIFY(_folders->isValid());
    }

    // Runs after the test function has returned, when its local accounts have already let go, and
    // also after a failed check.
    void cleanup() { _folders.reset(); }

    void versionNumber_data()
    {
        QTest::addColumn<QString>("version");
        QTest::addColumn<int>("number");
        QTest::newRow("empty") << QString() << 0;
        QTest::newRow("full") << QStringLiteral("28.0.3") << (28 << 16) + 3;
        QTest::newRow("fourth part ignored") << QStringLiteral("27.1.2.4") << (27 << 16) + (1 << 8) + 2;
        QTest::newRow("major only") << QStringLiteral("27") << (27 << 16);
        // A part that does not parse counts as 0 without spoiling the parts after it: 27.x.1 gives
        // the same number as 27.0.1. The next two rows show the same for a part too large for int
        // and for empty parts.
        QTest::newRow("middle no number") << QStringLiteral("27.x.1") << (27 << 16) + 1;
        QTest::newRow("part beyond int") << QStringLiteral("27.0.99999999999") << (27 << 16);
        QTest::newRow("empty parts") << QStringLiteral("..5") << 5;
        // Each part fits its own int, but the sum does not: 32767 << 16 is 2147418112, and adding
        // 32767 << 8 passes the int maximum of 2147483647. The result is held at the limit instead
        // of wrapping to a negative version, which would fail minimum-version checks.
        QTest::newRow("beyond the packing") << QStringLiteral("32767.32767.32767") << std::numeric_limits<int>::max();
        QTest::newRow("major beyond the packing") << QStringLiteral("40000") << std::numeric_limits<int>::max();
        QTest::newRow("negative beyond the packing") << QStringLiteral("-40000") << std::numeric_limits<int>::min();
    }

    void versionNumber()
    {
        QFETCH(QString, version);
        QFETCH(int, number);
        const auto account = Account::create();
        account->setServerVersion(version);
        QCOMPARE(account->serverVersionInt(), number);
    }

    // The rows sit on both sides of each threshold, so a gate that is off by one version fails:
    // 19.0.9 and 20.0.0 for support, 23.9.9 and 24.0.0 for prefill and checksum recalculation,
    // 25.9.9 and 26.0.0 for file drop, 31.9.9 and 32.0.0 for the legacy header.
    void versionGates_data()
    {
        QTest::addColumn<QString>("version");
        QTest::addColumn<bool>("unsupported");
        QTest::addColumn<bool>("secureFileDrop");
        QTest::addColumn<bool>("usernamePrefill");
        QTest::addColumn<bool>("checksumRecalculate");
        QTest::addColumn<bool>("legacyBulkChecksum");
        QTest::addColumn<bool>("mountRoot");

        // An unknown version is not simply an old one. Its number is 0, yet it is not reported as
        // unsupported and secure file drop stays on, while the other gates answer as they do for
        // an old server.
        QTest::newRow("no version") << QString() << false << true << false << false << true << false;
        QTest::newRow("19.0.9") << QStringLiteral("19.0.9") << true << false << false << false << true << false;
        QTest::newRow("20.0.0") << QStringLiteral("20.0.0") << false << false << false << false << true << false;
        QTest::newRow("23.9.9") << QStringLiteral("23.9.9") << false << false << false << false << true << false;
        QTest::newRow("24.0.0") << QStringLiteral("24.0.0") << false << false << true << true << true << false;
        QTest::newRow("25.9.9") << QStringLiteral("25.9.9") << false << false << true << true << true << false;
        QTest::newRow("26.0.0") << QStringLiteral("26.0.0") << false << true << true << true << true << false;
        // This row and the next differ only in the third part, so the mount root gate has to
        // compare the full packed number and not just the major version.
        QTest::newRow("28.0.2") << QStringLiteral("28.0.2") << false << true << true << true << true << false;
        QTest::newRow("28.0.3") << QStringLiteral("28.0.3") << false << true << true << true << true << true;
        QTest::newRow("31.9.9") << QStringLiteral("31.9.9") << false << true << true << true << true << true;
        QTest::newRow("32.0.0") << QStringLiteral("32.0.0") << false << true << true << true << false << true;
    }

    void versionGates()
    {
        QFETCH(QString, version);
        QFETCH(bool, unsupported);
        QFETCH(bool, secureFileDrop);
        QFETCH(bool, usernamePrefill);
        QFETCH(bool, checksumRecalculate);
        QFETCH(bool, legacyBulkChecksum);
        QFETCH(bool, mountRoot);

        const auto account = Account::create();
        account->setServerVersion(version);
        QCOMPARE(account->serverVersionUnsupported(), unsupported);
        QCOMPARE(account->secureFileDropSupported(), secureFileDrop);
        QCOMPARE(account->isUsernamePrefillSupported(), usernamePrefill);
        QCOMPARE(account->isChecksumRecalculateRequestSupported(), checksumRecalculate);
        QCOMPARE(account->bulkUploadNeedsLegacyChecksumHeader(), legacyBulkChecksum);
        QCOMPARE(account->serverHasMountRootProperty(), mountRoot);
        QCOMPARE(Account::checksumRecalculateServerVersionMinSupportedMajor(), 24);
    }

    // Setting the same version twice notifies once, which gives two signals for three calls. The
    // arguments are the account, the new version and the old one, in that order.
    void serverVersionSignal()
    {
        const auto account = Account::create();
        QSignalSpy spy(account.data(), &Account::serverVersionChanged);
        account->setServerVersion(QStringLiteral("27.0.0"));
        account->setServerVersion(QStringLiteral("27.0.0"));
        account->setServerVersion(QStringLiteral("28.0.0"));
        QCOMPARE(spy.size(), 2);
        QCOMPARE(spy.at(1).at(0).value<AccountPtr>(), account);
        QCOMPARE(spy.at(1).at(1).toString(), QStringLiteral("28.0.0"));
        QCOMPARE(spy.at(1).at(2).toString(), QStringLiteral("27.0.0"));
        QCOMPARE(account->serverVersion(), QStringLiteral("28.0.0"));
    }

    // The account follows the latest capabilities, while the configuration file keeps a
    // subscription once it has been seen. Both calls announce a capabilities change.
    void subscriptionIsRecordedForGood()
    {
        const auto account = Account::create();
        QSignalSpy changed(account.data(), &Account::capabilitiesChanged);
        account->setCapabilities(supportCapabilities({{"hasValidSubscription", true}}));
        QVERIFY(account->serverHasValidSubscription());
        QVERIFY(ConfigFile().serverHasValidSubscription());

        account->setCapabilities(supportCapabilities({{"hasValidSubscription", false}}));
        QVERIFY(!account->serverHasValidSubscription());
        QVERIFY(ConfigFile().serverHasValidSubscription());
        QCOMPARE(changed.size(), 2);
    }

    void enterpriseChannel_data()
    {
        QTest::addColumn<QString>("stored");
        QTest::addColumn<QString>("server");
        QTest::addColumn<QString>("afterwards");
        QTest::newRow("higher rank is written")
            << QStringLiteral("beta") << QStringLiteral("enterprise") << QStringLiteral("enterprise");
        QTest::newRow("equal rank leaves the file")
            << QStringLiteral("stable") << QStringLiteral("stable") << QStringLiteral("stable");
        QTest::newRow("lower rank leaves the file")
            << QStringLiteral("stable") << QStringLiteral("daily") << QStringLiteral("stable");
        // A name that is not a known channel must not replace a stored one, so "beta" survives
        // "nightly".
        QTest::newRow("unknown name leaves the file")
            << QStringLiteral("beta") << QStringLiteral("nightly") << QStringLiteral("beta");
    }

    // The stored channel has to be written before the capabilities arrive, because
    // setCapabilities() is where the two are compared. The account reports the server's channel
    // even if the file keeps its own: with "stable" stored and "daily" sent, the account says
    // daily and the file stays at stable.
    void enterpriseChannel()
    {
        QFETCH(QString, stored);
        QFETCH(QString, server);
        QFETCH(QString, afterwards);

        ConfigFile().setDesktopEnterpriseChannel(stored);
        const auto account = Account::create();
        account->setCapabilities(supportCapabilities({{"desktopEnterpriseChannel", server}}));
        QCOMPARE(account->enterpriseUpdateChannel(), UpdateChannel::fromString(server));
        QCOMPARE(ConfigFile().desktopEnterpriseChannel(), afterwards);
    }

    void clientIntegration()
    {
        const auto account = Account::create();
        account->setCapabilities({{"client_integration", QVariantMap {{"files", QVariantMap {{"version", "0.1"}}}}}});
        QVERIFY(account->serverHasIntegration());
        // Empty capabilities replace the earlier ones instead of being merged with them, so the
        // flag has to fall back.
        account->setCapabilities({});
        QVERIFY(!account->serverHasIntegration());
    }

    // Checks the log as well as the missing client: without the capability not even an attempt may
    // be made.
    void noPushNotificationsWithoutCapability()
    {
        LogCapture log;
        const auto account = accountWithRetryInterval(retryInterval);
        account->setCapabilities({});
        QVERIFY(!account->pushNotifications());
        QCOMPARE(log.count(trySetupMessage), 0);
    }

    // Drives the client by emitting its signals by hand and counts setups in the log. The
    // capabilities give setup 1, two failures share one timer and give setup 2, and a failure
    // followed by ready() gives none.
    void pushNotificationsRetryOncePerInterval()
    {
        LogCapture log;
        // An endpoint that accepts the connection and never answers: the channel stays connecting
        // until the test reports its end.
        QTcpServer silentEndpoint;
        // No port is given, so the system picks a free one. Listening must come before the
        // capabilities are built, since serverPort() is put into the websocket address.
        QVERIFY(silentEndpoint.listen(QHostAddress::LocalHost));
        const auto account = accountWithRetryInterval(retryInterval);
        account->setUrl(QUrl(QStringLiteral("http://127.0.0.1/")));
        QSignalSpy disabled(account.data(), &Account::pushNotificationsDisabled);
        QSignalSpy ready(account.data(), &Account::pushNotificationsReady);
        account->setCapabilities({{"notify_push",
            QVariantMap {{"type", QStringList {"files", "activities"}},
                {"endpoints",
                    QVariantMap {
                        {"websocket", QStringLiteral("ws://127.0.0.1:%1/ws").arg(silentEndpoint.serverPort())}}}}}});
        // A QPointer turns null if the client is deleted, so the later comparison with the
        // account's client also shows that the retry reused the same object.
        QPointer<PushNotifications> push = account->pushNotifications();
        QVERIFY(push);
        QCOMPARE(push->parent(), account.data());
        QCOMPARE(log.count(setupMessage), 1);
        Q_EMIT push->connectionLost();
        QCOMPARE(disabled.size(), 1);
        QCOMPARE(disabled.at(0).at(0).value<AccountPtr>(), account);
        // A refused login while the timer already runs does not restart it.
        Q_EMIT push->authenticationFailed();
        QCOMPARE(disabled.size(), 2);
        // The timer needs the event loop, which this macro runs while it waits. Two failures were
        // reported, yet the count must reach 2 and not 3.
        QTRY_COMPARE(log.count(setupMessage), 2);
        // The retry stopped the timer: no further attempt without a new failure.
        QVERIFY(TestHelpers::waitPastTimersDueWithin(retryInterval));
        QCOMPARE(log.count(setupMessage), 2);
        QCOMPARE(account->pushNotifications(), push.data());

        // The lost connection starts the timer again and ready() stops it. No event loop runs
        // between the two lines, so the timer cannot fire in the gap. The count staying at 2 after
        // the wait proves that it was stopped.
        Q_EMIT push->connectionLost();
        Q_EMIT push->ready();
        QCOMPARE(ready.size(), 1);
        QCOMPARE(ready.at(0).at(0).value<AccountPtr>(), account);
        QVERIFY(TestHelpers::waitPastTimersDueWithin(retryInterval));
        QCOMPARE(log.count(setupMessage), 2);
    }

    void pushClientStaysWhenCapabilityGoes()
    {
        LogCapture log;
        const auto account = accountWithRetryInterval(retryInterval);
        account->setCapabilities(pushCapabilities);
        QPointer<PushNotifications> push = account->pushNotifications();
        // Arms the retry timer, so that the following change of capabilities has a pending attempt
        // to cancel.
        Q_EMIT push->connectionLost();
        account->setCapabilities({});
        QVERIFY(push);
        QCOMPARE(account->pushNotifications(), push.data());
        // The new capabilities stopped the retry timer and set nothing up.
        QVERIFY(TestHelpers::waitPastTimersDueWithin(retryInterval));
        QCOMPARE(log.count(setupMessage), 1);
    }

    void newCredentialsSetUpPushNotifications()
    {
        LogCapture log;
        const auto account = Account::create();
        account->setCapabilities(pushCapabilities);
        // Drops the setup logged by setCapabilities(), so the count of 1 below belongs to the new
        // credentials alone.
        log.clear();
        account->setCredentials(new TestHelpers::TestCredentials);
        QCOMPARE(log.count(setupMessage), 1);
    }

    // Reports are stored only while the diagnostics capability is on. The first report must not
    // even create the database file, and the one made after the capability goes is dropped. The
    // existing count outlives the switch: it reads 1 after turning reporting back on and 2 after
    // the next report.
    void clientStatusReportingFollowsCapabilities()
    {
        const auto account = Account::create();
        account->setUrl(QUrl(QStringLiteral("http://127.0.0.1/")));
        account->setDavUser(QStringLiteral("alice"));
        const QString store = ClientStatusReportingDatabase::makeDbPath(account.data());
        account->reportClientStatus(ClientStatusReportingStatus::UploadResultVirusDetected);
        QVERIFY(!QFile::exists(store));

        account->setCapabilities(diagnosticsCapabilities);
        account->reportClientStatus(ClientStatusReportingStatus::UploadResultVirusDetected);
        QCOMPARE(reportedCount(account.data()), 1);

        account->setCapabilities({});
        account->reportClientStatus(ClientStatusReportingStatus::UploadResultVirusDetected);
        account->setCapabilities(diagnosticsCapabilities);
        QCOMPARE(reportedCount(account.data()), 1);
        account->reportClientStatus(ClientStatusReportingStatus::UploadResultVirusDetected);
        QCOMPARE(reportedCount(account.data()), 2);
    }

    void userStatusConnectorIsReplacedWithCapabilities()
    {
        // The status request goes nowhere: port 1 refuses connections.
        const auto account = TestHelpers::makeAccount(QUrl(QStringLiteral("http://127.0.0.1:1/")));
        // Holds the connector weakly, so the test does not keep it alive. It is expired below only
        // if the account has really let go of it when the capabilities changed.
        const std::weak_ptr<UserStatusConnector> first = account->userStatusConnector();
        QVERIFY(!first.expired());

        account->setCapabilities({{"user_status", QVariantMap {{"enabled", true}}}});
        const auto second = account->userStatusConnector();
        QVERIFY(second);
        QVERIFY(first.expired());

        QSignalSpy statusChanged(account.data(), &Account::userStatusChanged);
        QSignalSpy serverStatusChanged(account.data(), &Account::serverUserStatusChanged);
        // Emitting on the new connector shows that the account has connected the replacement too.
        // One signal each means that neither is forwarded twice.
        Q_EMIT second->messageCleared();
        Q_EMIT second->serverUserStatusChanged();
        QCOMPARE(statusChanged.size(), 1);
        QCOMPARE(serverStatusChanged.size(), 1);
    }

    void userStatusWithoutCapabilityIsNotSupported()
    {
        const auto account = Account::create();
        OcsUserStatusConnector connector(account);
        // The spy must exist before the fetch: the error is emitted inside fetchUserStatus(), and
        // the check follows without running an event loop.
        QSignalSpy error(&connector, &UserStatusConnector::error);
        connector.fetchUserStatus();
        QCOMPARE(error.size(), 1);
        QCOMPARE(
            error.at(0).at(0).value<UserStatusConnector::Error>(), UserStatusConnector::Error::UserStatusNotSupported);
    }

    // Dropping the sole reference held by the test must end the account. A service that kept a
    // strong pointer back to it would form a cycle, and the weak pointer would not become null.
    // The push capabilities make sure that a push client exists at that moment.
    void accountIsReleasedWithItsServices()
    {
        auto account = Account::create();
        account->setCapabilities(pushCapabilities);
        const QWeakPointer<Account> weak = account;
        account.reset();
        QVERIFY(weak.isNull());
    }

    // Setting an equal fingerprint again neither notifies nor asks for a save. The value is also
    // handed on to the USB token information of the encryption object, so the two must stay equal.
    void encryptionCertificateFingerprint()
    {
        const auto account = Account::create();
        QSignalSpy changed(account.data(), &Account::encryptionCertificateFingerprintChanged);
        QSignalSpy saved(account.data(), &Account::wantsAccountSaved);
        account->setEncryptionCertificateFingerprint("fingerprint");
        account->setEncryptionCertificateFingerprint("fingerprint");
        QCOMPARE(changed.size(), 1);
        QCOMPARE(saved.size(), 1);
        QCOMPARE(account->encryptionCertificateFingerprint(), QByteArray("fingerprint"));
        QCOMPARE(account->e2e()->usbTokenInformation()->sha256Fingerprint(), QByteArray("fingerprint"));
    }

    // The setters differ on repeated values: the mnemonic flag signals on each call, even with the
    // same value, while the file provider identifier asks for a save only when it changes. Hence 2
    // signals for the first and 1 for the second.
    void perAccountValues()
    {
        const auto account = Account::create();
        QSignalSpy mnemonic(account.data(), &Account::askUserForMnemonicChanged);
        account->setAskUserForMnemonic(true);
        account->setAskUserForMnemonic(true);
        QCOMPARE(mnemonic.size(), 2);
        QVERIFY(account->askUserForMnemonic());

        QSignalSpy saved(account.data(), &Account::wantsAccountSaved);
        account->setFileProviderDomainIdentifier(QStringLiteral("domain-1"));
        account->setFileProviderDomainIdentifier(QStringLiteral("domain-1"));
        QCOMPARE(saved.size(), 1);
        QCOMPARE(account->fileProviderDomainIdentifier(), QStringLiteral("domain-1"));

        account->setLastRootETag("root-etag");
        QCOMPARE(account->lastRootETag(), QByteArray("root-etag"));
        account->setE2eEncryptionKeysGenerationAllowed(true);
        QVERIFY(account->e2eEncryptionKeysGenerationAllowed());
    }

    void sendRequestRunsASelfDeletingJob()
    {
        TestServer server;
        QVERIFY(server.listen());
        server.router().on(
            "GET", QStringLiteral("/ping"), [](const ServerRequest &) { return ServerResponse(200, "pong"); });
        const auto account = TestHelpers::makeAccount(server.url());
        // The job is watched through a QPointer because it deletes itself. The spy can be attached
        // after sending, since the reply arrives only once the event loop runs.
        QPointer<SimpleNetworkJob> job = account->sendRequest("GET", server.url(QStringLiteral("/ping")));
        QVERIFY(job);
        QSignalSpy finished(job.data(), &SimpleNetworkJob::finishedSignal);
        QTRY_COMPARE(finished.size(), 1);
        // Deletion may come later than the finished signal, so this waits for it instead of
        // checking at once.
        QTRY_VERIFY(!job);
        QCOMPARE(server.requests("GET", QStringLiteral("/ping")).size(), 1);
    }

private:
    /// The count of virus findings in the account's status-report store.
    static quint64 reportedCount(const Account *account)
    {
        const ClientStatusReportingDatabase store(account);
        const auto records = store.getClientStatusReportingRecords();
        return records.isEmpty() ? 0 : records.first()._count;
    }

    // Sets the interval before any capabilities are given, because setCapabilities() is what first
    // creates the push client.
    static AccountPtr accountWithRetryInterval(int interval)
    {
        auto account = Account::create();
        account->setPushNotificationsReconnectInterval(interval);
        return account;
    }
};

// Runs the tests with a QCoreApplication: no display is needed, but the timers and sockets used
// above have an event loop.
QTEST_GUILESS_MAIN(TestAccountCapabilities)
#include "testaccountcapabilities.moc"
