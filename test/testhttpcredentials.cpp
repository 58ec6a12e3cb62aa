// Password credentials: loading the secrets from the keychain (also from legacy entry names and
// from a client-certificate bundle that an older settings file holds), storing them, forgetting
// them, and judging refused logins. Keychain scenarios run against an in-memory keychain and
// against the system's secret service.
#include "config/theme.h"
#include "credentialstesthelpers.h"
#include "networkjobtesthelpers.h"
#include "testserver.h"
#include "testtimeouts.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTest>

using namespace Qiv;
using namespace Qiv::Testing;
using namespace CredentialsTest;

namespace {

const QString password = QStringLiteral("p\u00e4ssw\u00f6rd \u20ac");

QString certificateEntry(const AccountPtr &account, bool legacy = false)
{
    return entryName(account, alice + QStringLiteral("_clientCertificatePEM"), legacy);
}

QString keyEntry(const AccountPtr &account, bool legacy = false)
{
    return entryName(account, alice + QStringLiteral("_clientKeyPEM"), legacy);
}

QString bundlePasswordEntry(const AccountPtr &account)
{
    return entryName(account, alice + QStringLiteral("_clientCertPassword"));
}

/// A finished reply of the manager for a request to the URL.
std::unique_ptr<QNetworkReply> finishedReply(QNetworkAccessManager &manager, const QUrl &url, bool abort = false)
{
    std::unique_ptr<QNetworkReply> reply(manager.get(QNetworkRequest(url)));
    if (abort)
        reply->abort();
    if (!reply->isFinished()) {
        QSignalSpy finished(reply.get(), &QNetworkReply::finished);
        finished.wait(TestTimeouts::wait);
    }
    return reply;
}

} // namespace

class TestHttpCredentials : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase() { QStandardPaths::setTestModeEnabled(true); }

    void readyCredentialsFetchWithoutKeychain()
    {
        TestKeychain keychain(false);
        auto credentials = new PasswordCredentials(alice, QString());
        QVERIFY(credentials->ready());
        auto account = makeAccount(uniqueServerUrl(), credentials, alice, accountId);
        QCOMPARE(credentials->authType(), QStringLiteral("http"));

        QSignalSpy fetched(credentials, &AbstractCredentials::fetched);
        credentials->fetchFromKeychain();
        QCOMPARE(fetched.size(), 1);
        QVERIFY(credentials->ready());
        QVERIFY(credentials->fetchAttempted());
        settle();
        QCOMPARE(keychain.memory()->requests.size(), 0);
    }

    void invalidBundleIsReported()
    {
        QTest::ignoreMessage(QtCriticalMsg,
            QRegularExpression(QStringLiteral("pkcs12 client cert bundle passed to HttpCredentials must be valid")));
        PasswordCredentials credentials(alice, password, "not a bundle", "pw");
        QVERIFY(credentials.ready());
        QVERIFY(credentials.clientSslCertificate().isNull());
        QVERIFY(credentials.clientSslKey().isNull());
    }

    void fetchReadsCurrentEntries_data() { addBackendRows(); }

    void fetchReadsCurrentEntries()
    {
        QFETCH(bool, systemKeychain);
        TestKeychain keychain(systemKeychain);
        auto credentials = new PasswordCredentials;
        auto account = makeAccount(uniqueServerUrl(), credentials, alice, accountId);
        QVERIFY2(TestKeychain::write(entryName(account, alice), password.toUtf8()), "the keychain is not reachable");
        QVERIFY(TestKeychain::write(certificateEntry(account), clientCertPem()));
        QVERIFY(TestKeychain::write(keyEntry(account), clientKeyPem()));
        QVERIFY(!credentials->ready());

        QSignalSpy fetched(credentials, &AbstractCredentials::fetched);
        credentials->fetchFromKeychain();
        QVERIFY(fetched.wait(TestTimeouts::wait));
        settle();
        QCOMPARE(fetched.size(), 1);
        QVERIFY(credentials->ready());
        QCOMPARE(credentials->user(), alice);
        QCOMPARE(credentials->password(), password);
        QCOMPARE(credentials->clientSslCertificate(), QSslCertificate(clientCertPem()));
        QCOMPARE(credentials->clientSslKey().algorithm(), QSsl::Rsa);
        QVERIFY(credentials->fetchErrorString().isEmpty());
    }

    void privateKeyForms_data()
    {
        QTest::addColumn<QByteArray>("pem");
        QTest::addColumn<int>("algorithm"); // -1: no key
        QTest::newRow("rsa") << clientKeyPem() << int(QSsl::Rsa);
        QTest::newRow("ec") << TestCertificate::generate(QStringLiteral("ec client"), {}).key.toPem() << int(QSsl::Ec);
        QTest::newRow("garbage") << QByteArray("-----BEGIN PRIVATE KEY-----\nAAAA\n-----END PRIVATE KEY-----\n") << -1;
    }

    void privateKeyForms()
    {
        QFETCH(QByteArray, pem);
        QFETCH(int, algorithm);
        TestKeychain keychain(false);
        auto credentials = new PasswordCredentials;
        auto account = makeAccount(uniqueServerUrl(), credentials, alice, accountId);
        QVERIFY(TestKeychain::write(entryName(account, alice), "pw"));
        QVERIFY(TestKeychain::write(keyEntry(account), pem));
        if (algorithm < 0)
            QTest::ignoreMessage(QtWarningMsg, "Could not load SSL key into Qt!");

        QSignalSpy fetched(credentials, &AbstractCredentials::fetched);
        credentials->fetchFromKeychain();
        QVERIFY(fetched.wait(TestTimeouts::wait));
        QVERIFY(credentials->ready());
        if (algorithm < 0) {
            QVERIFY(credentials->clientSslKey().isNull());
        } else {
            QVERIFY(!credentials->clientSslKey().isNull());
            QCOMPARE(int(credentials->clientSslKey().algorithm()), algorithm);
        }
    }

    void legacyEntriesAreMigrated_data() { addBackendRows(); }

    void legacyEntriesAreMigrated()
    {
        QFETCH(bool, systemKeychain);
        TestKeychain keychain(systemKeychain);
        auto credentials = new PasswordCredentials;
        auto account = makeAccount(uniqueServerUrl(), credentials, alice, accountId);
        QVERIFY2(
            TestKeychain::write(entryName(account, alice, true), password.toUtf8()), "the keychain is not reachable");
        QVERIFY(TestKeychain::write(certificateEntry(account, true), clientCertPem()));
        QVERIFY(TestKeychain::write(keyEntry(account, true), clientKeyPem()));

        QTest::ignoreMessage(QtWarningMsg, "Could not find keychain entries, attempting to read from legacy locations");
        QTest::ignoreMessage(QtWarningMsg, "Migrated old keychain entries");
        QSignalSpy fetched(credentials, &AbstractCredentials::fetched);
        credentials->fetchFromKeychain();
        QVERIFY(fetched.wait(TestTimeouts::wait));
        QVERIFY(credentials->ready());
        QCOMPARE(credentials->password(), password);
        QCOMPARE(credentials->clientSslCertificate(), QSslCertificate(clientCertPem()));

        // Everything moves to the names with account id; the legacy names are emptied.
        QTRY_VERIFY(!TestKeychain::read(entryName(account, alice, true)));
        QTRY_VERIFY(!TestKeychain::read(certificateEntry(account, true)));
        QTRY_VERIFY(!TestKeychain::read(keyEntry(account, true)));
        QTRY_COMPARE(TestKeychain::read(entryName(account, alice)), std::optional<QByteArray>(password.toUtf8()));
        QCOMPARE(TestKeychain::read(certificateEntry(account)),
            std::optional<QByteArray>(QSslCertificate(clientCertPem()).toPem()));
        QVERIFY(TestKeychain::read(keyEntry(account)));
        QCOMPARE(fetched.size(), 1);

        // The next fetch finds everything under the current names.
        auto again = new PasswordCredentials;
        auto sameAccount = makeAccount(account->url(), again, alice, accountId);
        QSignalSpy fetchedAgain(again, &AbstractCredentials::fetched);
        QTest::failOnWarning(QRegularExpression(QStringLiteral("legacy locations")));
        again->fetchFromKeychain();
        QVERIFY(fetchedAgain.wait(TestTimeouts::wait));
        QVERIFY(again->ready());
        QCOMPARE(again->clientSslCertificate(), QSslCertificate(clientCertPem()));
        QVERIFY(!again->clientSslKey().isNull());
    }

    void missingPasswordEndsNotReady_data() { addBackendRows(); }

    void missingPasswordEndsNotReady()
    {
        QFETCH(bool, systemKeychain);
        TestKeychain keychain(systemKeychain);
        auto credentials = new PasswordCredentials;
        auto account = makeAccount(uniqueServerUrl(), credentials, alice, accountId);
        QSignalSpy fetched(credentials, &AbstractCredentials::fetched);
        credentials->fetchFromKeychain();
        QVERIFY(fetched.wait(TestTimeouts::wait));
        settle();
        QCOMPARE(fetched.size(), 1);
        QVERIFY(!credentials->ready());
        QVERIFY(credentials->password().isEmpty());
        QVERIFY(credentials->fetchErrorString().isEmpty());
        if (keychain.memory()) {
            // Certificate, key and password, under the current names and once under the legacy names.
            const QStringList expected {certificateEntry(account), keyEntry(account), entryName(account, alice),
                certificateEntry(account, true), keyEntry(account, true), entryName(account, alice, true)};
            QCOMPARE(keychain.memory()->keys(KeychainBackend::Operation::Read), expected);
            QCOMPARE(keychain.memory()->requests.size(), expected.size());
        }
    }

    void emptyPasswordEndsNotReady()
    {
        TestKeychain keychain(false);
        auto credentials = new PasswordCredentials;
        auto account = makeAccount(uniqueServerUrl(), credentials, alice, accountId);
        keychain.memory()->entries.insert({Theme::instance()->appName(), entryName(account, alice)}, QByteArray());
        QSignalSpy fetched(credentials, &AbstractCredentials::fetched);
        credentials->fetchFromKeychain();
        QVERIFY(fetched.wait(TestTimeouts::wait));
        settle();
        QCOMPARE(fetched.size(), 1);
        QVERIFY(!credentials->ready());
    }

    void keychainFailureEndsNotReadyOnce()
    {
        TestKeychain keychain(false);
        keychain.memory()->failWith = QKeychain::AccessDenied;
        auto credentials = new PasswordCredentials;
        auto account = makeAccount(uniqueServerUrl(), credentials, alice, accountId);
        QSignalSpy fetched(credentials, &AbstractCredentials::fetched);
        credentials->fetchFromKeychain();
        QVERIFY(fetched.wait(TestTimeouts::wait));
        settle();
        QCOMPARE(fetched.size(), 1);
        QVERIFY(!credentials->ready());
        QCOMPARE(credentials->fetchErrorString(), QStringLiteral("simulated keychain failure"));
        // A failure other than a missing entry does not look for legacy entries.
        QCOMPARE(keychain.memory()->requestCount, 3);
    }

    void persistWithoutUserStoresNothing()
    {
        TestKeychain keychain(false);
        auto credentials = new PasswordCredentials(QString(), password);
        auto account = makeAccount(uniqueServerUrl(), credentials, QString(), accountId);
        QSignalSpy saved(account.data(), &Account::wantsAccountSaved);
        credentials->persist();
        settle();
        QCOMPARE(saved.size(), 0);
        QVERIFY(!account->credentialSetting(QStringLiteral("user")).isValid());
        QCOMPARE(keychain.memory()->requests.size(), 0);
    }

    void persistStoresSecretsOnlyInTheKeychain_data() { addBackendRows(); }

    void persistStoresSecretsOnlyInTheKeychain()
    {
        QFETCH(bool, systemKeychain);
        TestKeychain keychain(systemKeychain);
        auto credentials = new PasswordCredentials(alice, password, clientBundle(), clientBundlePassword());
        QCOMPARE(credentials->clientSslCertificate(), QSslCertificate(clientCertPem()));
        auto account = makeAccount(uniqueServerUrl(), credentials, QString(), accountId);
        QSignalSpy saved(account.data(), &Account::wantsAccountSaved);

        credentials->persist();
        QCOMPARE(saved.size(), 1);
        QCOMPARE(account->credentialSetting(QStringLiteral("user")).toString(), alice);
        QVERIFY(!account->credentialSetting(QStringLiteral("clientCertPkcs12")).isValid());

        QTRY_COMPARE(TestKeychain::read(entryName(account, alice)), std::optional<QByteArray>(password.toUtf8()));
        QCOMPARE(TestKeychain::read(certificateEntry(account)),
            std::optional<QByteArray>(QSslCertificate(clientCertPem()).toPem()));
        const auto key = TestKeychain::read(keyEntry(account));
        QVERIFY(key);
        QCOMPARE(QSslKey(*key, QSsl::Rsa), QSslKey(clientKeyPem(), QSsl::Rsa));
        QVERIFY(!TestKeychain::read(bundlePasswordEntry(account)));
        if (keychain.memory()) {
            const QStringList expected {certificateEntry(account), keyEntry(account), entryName(account, alice)};
            QCOMPARE(keychain.memory()->keys(KeychainBackend::Operation::Write), expected);
        }
    }

    void settingsBundleMovesToTheKeychain_data() { addBackendRows(); }

    void settingsBundleMovesToTheKeychain()
    {
        QFETCH(bool, systemKeychain);
        TestKeychain keychain(systemKeychain);
        auto credentials = new PasswordCredentials;
        auto account = makeAccount(uniqueServerUrl(), credentials, alice, accountId);
        // What an older client left: the bundle in the settings, its password in the keychain.
        account->setCredentialSetting(QStringLiteral("clientCertPkcs12"), clientBundle());
        QVERIFY2(
            TestKeychain::write(bundlePasswordEntry(account), clientBundlePassword()), "the keychain is not reachable");
        QVERIFY(TestKeychain::write(entryName(account, alice), password.toUtf8()));
        QSignalSpy saved(account.data(), &Account::wantsAccountSaved);

        QSignalSpy fetched(credentials, &AbstractCredentials::fetched);
        credentials->fetchFromKeychain();
        QVERIFY(fetched.wait(TestTimeouts::wait));
        QVERIFY(credentials->ready());
        QCOMPARE(credentials->clientSslCertificate(), QSslCertificate(clientCertPem()));
        QVERIFY(!credentials->clientSslKey().isNull());

        QTRY_VERIFY(!account->credentialSetting(QStringLiteral("clientCertPkcs12")).isValid());
        QVERIFY(saved.size() >= 1);
        QTRY_VERIFY(!TestKeychain::read(bundlePasswordEntry(account)));
        QCOMPARE(TestKeychain::read(certificateEntry(account)),
            std::optional<QByteArray>(QSslCertificate(clientCertPem()).toPem()));
        QVERIFY(TestKeychain::read(keyEntry(account)));
        QCOMPARE(fetched.size(), 1);

        // Later fetches take the certificate from the keychain.
        auto again = new PasswordCredentials;
        auto sameAccount = makeAccount(account->url(), again, alice, accountId);
        QSignalSpy fetchedAgain(again, &AbstractCredentials::fetched);
        again->fetchFromKeychain();
        QVERIFY(fetchedAgain.wait(TestTimeouts::wait));
        QCOMPARE(again->clientSslCertificate(), QSslCertificate(clientCertPem()));
        QVERIFY(!again->clientSslKey().isNull());
    }

    void settingsBundleStaysUntilTheKeychainHoldsIt()
    {
        TestKeychain keychain(false);
        auto credentials = new PasswordCredentials;
        auto account = makeAccount(uniqueServerUrl(), credentials, alice, accountId);
        account->setCredentialSetting(QStringLiteral("clientCertPkcs12"), clientBundle());
        QVERIFY(TestKeychain::write(bundlePasswordEntry(account), clientBundlePassword()));
        keychain.memory()->failOperation = KeychainBackend::Operation::Write;
        QTest::ignoreMessage(
            QtWarningMsg, QRegularExpression(QStringLiteral("^Could not write client cert to credentials")));
        QTest::ignoreMessage(
            QtWarningMsg, QRegularExpression(QStringLiteral("^Could not write client key to credentials")));

        QSignalSpy fetched(credentials, &AbstractCredentials::fetched);
        credentials->fetchFromKeychain();
        QVERIFY(fetched.wait(TestTimeouts::wait));
        QTRY_COMPARE(keychain.memory()->keys(KeychainBackend::Operation::Write).size(), 2);
        settle();
        QCOMPARE(account->credentialSetting(QStringLiteral("clientCertPkcs12")).toByteArray(), clientBundle());
        QVERIFY(TestKeychain::read(bundlePasswordEntry(account)));
        QVERIFY(keychain.memory()->keys(KeychainBackend::Operation::Delete).isEmpty());
    }

    void invalidateTokenForgetsOnlyThePassword_data() { addBackendRows(); }

    void invalidateTokenForgetsOnlyThePassword()
    {
        QFETCH(bool, systemKeychain);
        TestKeychain keychain(systemKeychain);
        auto credentials = new PasswordCredentials(alice, password, clientBundle(), clientBundlePassword());
        auto account = makeAccount(uniqueServerUrl(), credentials, alice, accountId);
        credentials->persist();
        QTRY_VERIFY(TestKeychain::read(entryName(account, alice)));

        credentials->invalidateToken();
        QVERIFY(!credentials->ready());
        QVERIFY(credentials->password().isEmpty());
        QCOMPARE(credentials->previousPassword(), password);
        QTRY_VERIFY(!TestKeychain::read(entryName(account, alice)));
        QVERIFY(TestKeychain::read(certificateEntry(account)));
        QVERIFY(TestKeychain::read(keyEntry(account)));

        // A second invalidation keeps the password that was last known.
        credentials->invalidateToken();
        QCOMPARE(credentials->previousPassword(), password);
        credentials->forgetSensitiveData();
        QVERIFY(credentials->previousPassword().isEmpty());
        settle();
    }

    void invalidateTokenWithoutUserOnlyForgets()
    {
        TestKeychain keychain(false);
        auto credentials = new PasswordCredentials(QString(), password);
        auto account = makeAccount(uniqueServerUrl(), credentials, QString(), accountId);
        QTest::ignoreMessage(QtWarningMsg, "Error: User is empty!");
        QTest::ignoreMessage(QtWarningMsg, "InvalidateToken: User is empty, bailing out!");
        credentials->invalidateToken();
        QVERIFY(!credentials->ready());
        QCOMPARE(credentials->previousPassword(), password);
        settle();
        QCOMPARE(keychain.memory()->requests.size(), 0);
    }

    void askFromUserStoresTheAnswer()
    {
        TestKeychain keychain(false);
        auto credentials = new PasswordCredentials;
        auto account = makeAccount(uniqueServerUrl(), credentials, alice, accountId);
        QCOMPARE(credentials->fetchUser(), alice);
        QSignalSpy asked(account.data(), &Account::credentialsAsked);
        credentials->answer = password;
        credentials->askFromUser();
        QCOMPARE(asked.size(), 1);
        QVERIFY(credentials->ready());
        QTRY_COMPARE(TestKeychain::read(entryName(account, alice)), std::optional<QByteArray>(password.toUtf8()));
    }

    void stillValid()
    {
        TestServer server;
        QVERIFY(server.listen());
        server.router().on("GET", QStringLiteral("/refused"), respond(ServerResponse(401)));
        server.router().on("GET", QStringLiteral("/missing"), respond(ServerResponse(404)));
        server.router().on("GET", QStringLiteral("/slow"), respond(ServerResponse(200).withDelay(5000)));
        PasswordCredentials credentials(alice, password);
        std::unique_ptr<QNetworkAccessManager> manager(credentials.createQNAM());

        auto refused = finishedReply(*manager, server.url(QStringLiteral("/refused")));
        QCOMPARE(refused->error(), QNetworkReply::AuthenticationRequiredError);
        QVERIFY(!credentials.stillValid(refused.get()));

        auto missing = finishedReply(*manager, server.url(QStringLiteral("/missing")));
        QCOMPARE(missing->error(), QNetworkReply::ContentNotFoundError);
        QVERIFY(credentials.stillValid(missing.get()));

        auto cancelled = finishedReply(*manager, server.url(QStringLiteral("/slow")), true);
        QCOMPARE(cancelled->error(), QNetworkReply::OperationCanceledError);
        QVERIFY(credentials.stillValid(cancelled.get()));
        cancelled->setProperty("brivel-authentication-failed", true);
        QVERIFY(!credentials.stillValid(cancelled.get()));
    }

    void refusedLoginIsMarked_data()
    {
        QTest::addColumn<bool>("ready");
        QTest::newRow("ready") << true;
        QTest::newRow("not ready") << false;
    }

    void refusedLoginIsMarked()
    {
        QFETCH(bool, ready);
        TestServer server;
        QVERIFY(server.listen());
        server.router().onAny(requireBasicAuth(alice, QStringLiteral("right"), respond(ServerResponse(200))));
        const auto credentials = ready ? std::make_unique<PasswordCredentials>(alice, QStringLiteral("wrong"))
                                       : std::make_unique<PasswordCredentials>();
        std::unique_ptr<QNetworkAccessManager> manager(credentials->createQNAM());
        if (ready)
            QTest::ignoreMessage(
                QtWarningMsg, QRegularExpression(QStringLiteral("^Stop request: Authentication failed for")));

        auto reply = finishedReply(*manager, server.url(QStringLiteral("/file")));
        QCOMPARE(reply->error(), QNetworkReply::AuthenticationRequiredError);
        QCOMPARE(reply->property("brivel-authentication-failed").toBool(), ready);
        QVERIFY(!credentials->stillValid(reply.get()));
        if (ready)
            QCOMPARE(
                server.requests().first().header("Authorization"), "Basic " + QByteArray("alice:wrong").toBase64());
    }

    void retryIfNeeded()
    {
        TestServer server;
        QVERIFY(server.listen());
        server.router().on("GET", QStringLiteral("/flaky"), respond(ServerResponse(200, "second")));
        server.router().on("GET", QStringLiteral("/flaky"), respond(ServerResponse(500, "first")), 1);
        auto credentials = new PasswordCredentials(alice, password);
        auto account = makeAccount(server.url(), credentials, alice, accountId);

        // Without the reply's request for it, nothing is resent.
        auto plain = TestHelpers::startJob(account,
            [&server](TestHelpers::TestJob &job) { job.sendRequest("GET", server.url(QStringLiteral("/flaky"))); });
        QTRY_VERIFY(plain->done);
        QCOMPARE(plain->httpStatus, 500);
        QCOMPARE(server.requests().size(), 1);

        server.router().on("GET", QStringLiteral("/flaky"), respond(ServerResponse(500, "first")), 1);
        server.clearRequests();
        auto resent = TestHelpers::startJob(account, [&server](TestHelpers::TestJob &job) {
            job.sendRequest("GET", server.url(QStringLiteral("/flaky")))->setProperty("brivel-need-retry", true);
        });
        QTRY_VERIFY(resent->done);
        QCOMPARE(resent->httpStatus, 200);
        QCOMPARE(resent->body, QByteArray("second"));
        QCOMPARE(server.requests().size(), 2);
        QCOMPARE(resent->networkErrors, 0);
    }
};

QTEST_GUILESS_MAIN(TestHttpCredentials)
#include "testhttpcredentials.moc"
