// The account's side of its credentials: credential settings, the user id fetched before the
// credentials are reported, the app password in the keychain and its revocation on the server.
#include "config/theme.h"
#include "credentialstesthelpers.h"
#include "creds/dummycredentials.h"
#include "networkjobtesthelpers.h"
#include "ocsmodel.h"
#include "testserver.h"
#include "testtimeouts.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTest>

using namespace Qiv;
using namespace Qiv::Testing;
using namespace CredentialsTest;

namespace {

// The endpoint setup and the request counts share this constant, so a request sent to any other
// path shows up as a missing one.
const QString userPath = QStringLiteral("/ocs/v1.php/cloud/user");
const QString appPasswordPath = QStringLiteral("/ocs/v2.php/core/apppassword");
// Not representable in Latin-1: a second encoding would not give it back.
const QString appPassword = QStringLiteral("app-\u00e4\u20ac-\u4e2d-pass");

// The name is built on the login name, not on the server's user id. Tests pass a different user
// only to prove that no entry exists under that name.
QString appPasswordEntry(const AccountPtr &account, const QString &user = alice)
{
    return entryName(account, user + QStringLiteral("_app-password"));
}

/// An account on the test server whose server user id is still unknown.
} // namespace

// Each test builds its own account and, where secrets matter, its own TestKeychain, which is
// created before the account uses it. Most operations here finish asynchronously, so tests poll
// with QTRY macros for something to happen and call settle() before claiming that nothing more
// happens. Backend state is read directly through TestKeychain::read() or keychain.memory(), so
// the account's own answers are not the only evidence.
class TestAccountCredentials : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Test mode moves the standard paths to separate locations, so the settings written here do
    // not mix with those of the user running the tests.
    void initTestCase() { QStandardPaths::setTestModeEnabled(true); }

    // The same write is made twice, once without and once with credentials, and only the second
    // one can be read back. Code that sets up an account therefore has to set the credentials
    // before their settings.
    void credentialSettings()
    {
        auto account = Account::create();
        QVERIFY(!account->credentialSetting(QStringLiteral("user")).isValid());
        account->setCredentialSetting(QStringLiteral("user"), alice);
        // The credentials are put in place between the write and the read, so this read happens
        // under the same conditions as the successful one below and differs only in when the value
        // was written.
        account->setCredentials(new DummyCredentials);
        // Nothing was stored while the account had no credentials.
        QVERIFY(!account->credentialSetting(QStringLiteral("user")).isValid());

        account->setCredentialSetting(QStringLiteral("user"), alice);
        QCOMPARE(account->credentialSetting(QStringLiteral("user")).toString(), alice);
        account->removeCredentialSetting(QStringLiteral("user"));
        QVERIFY(!account->credentialSetting(QStringLiteral("user")).isValid());
    }

    // The value is stored through one kind of credentials and looked up through another. Replacing
    // the credentials of an account therefore hides its earlier settings, including the user name.
    void credentialSettingsBelongToTheAuthenticationType()
    {
        auto account = makeAccount(uniqueServerUrl(), new PasswordCredentials, alice, accountId);
        QCOMPARE(account->credentialSetting(QStringLiteral("user")).toString(), alice);
        // Other credentials do not see the settings of password credentials.
        account->setCredentials(new DummyCredentials);
        QVERIFY(!account->credentialSetting(QStringLiteral("user")).isValid());
    }

    // The expected id shows the order of preference: a known id is kept, otherwise the fetched one
    // is used, and if the fetch fails the login name "alice" stands in. A keychain failure does
    // not stop the fetch, so that row still ends with "uid-9".
    void credentialsFetchedOnce_data()
    {
        QTest::addColumn<QString>("knownUserId");
        QTest::addColumn<int>("ocsStatus"); // 0: the server closes the connection
        QTest::addColumn<bool>("keychainFails");
        QTest::addColumn<QString>("expectedUserId");

        QTest::newRow("user id known") << "uid-7" << 100 << false << "uid-7";
        QTest::newRow("user id fetched") << "" << 100 << false << "uid-9";
        QTest::newRow("user id refused") << "" << 997 << false << "alice";
        QTest::newRow("connection closed") << "" << 0 << false << "alice";
        QTest::newRow("keychain failure") << "" << 100 << true << "uid-9";
    }

    // Fetching the credentials leads to a request for the user id if it is unknown, and then to
    // exactly one credentialsFetched signal. For "user id refused" the server answers with OCS
    // status 997, a warning is logged, davUser() gives "alice" and the credentials are still
    // reported.
    void credentialsFetchedOnce()
    {
        QFETCH(QString, knownUserId);
        QFETCH(int, ocsStatus);
        QFETCH(bool, keychainFails);
        QFETCH(QString, expectedUserId);

        TestServer server;
        QVERIFY(server.listen());
        OcsModel ocs;
        ocs.install(server.router());
        // The endpoint offers "uid-9" in the "user id known" row too, so an id that was fetched
        // needlessly could be told from the known "uid-7".
        ocs.setEndpoint(userPath,
            {ocsStatus, QStringLiteral("msg"), QJsonObject {{QStringLiteral("id"), QStringLiteral("uid-9")}}, 200, {}});
        // This handler answers in place of the endpoint set above, so with status 0 the client
        // sees a broken connection and not an OCS reply.
        if (ocsStatus == 0)
            server.router().on("GET", userPath, respond(ServerResponse::closeConnection()));

        TestKeychain keychain(false);
        if (keychainFails)
            keychain.memory()->failWith = QKeychain::AccessDenied;
        // With a failing keychain the credentials start without a password and stay not ready, so
        // the user request carries no Authorization header. In the other rows they bring user and
        // password along.
        auto credentials
            = keychainFails ? new PasswordCredentials : new PasswordCredentials(alice, QStringLiteral("secret"));
        auto account = makeAccount(server.url(), credentials, QString(), accountId);
        // The account was made without a user, so the login name is stored by hand and the user id
        // stays open for the rows to decide.
        account->setCredentialSetting(QStringLiteral("user"), alice);
        if (!knownUserId.isEmpty())
            account->setDavUser(knownUserId);
        // ignoreMessage() also fails the test if the message never arrives, so this checks that
        // the warning is given for both 997 and 0. It must be set up before the fetch starts.
        if (ocsStatus != 100)
            QTest::ignoreMessage(QtWarningMsg, "Could not fetch user id. Login will probably not work.");

        // Keeping the emitted pointers lets the comparison below check which credentials were
        // reported as well as how often.
        QList<AbstractCredentials *> fetched;
        connect(account.data(), &Account::credentialsFetched, this,
            [&fetched](AbstractCredentials *c) { fetched.append(c); });
        credentials->fetchFromKeychain();
        QTRY_COMPARE(fetched.size(), 1);
        // QTRY_COMPARE returns at the first report. The two waits leave time for a second one, for
        // instance after a retry, which the comparison of the whole list would then catch.
        settle();
        QVERIFY(TestHelpers::waitForRepliesHandled(account));
        QCOMPARE(fetched, QList<AbstractCredentials *> {credentials});
        // Being reported does not mean being usable: after a keychain failure the signal still
        // comes, but ready() is false.
        QCOMPARE(credentials->ready(), !keychainFails);
        QCOMPARE(account->davUser(), expectedUserId);

        const auto userRequests = server.requests("GET", userPath);
        if (knownUserId.isEmpty()) {
            // A closed connection is tried again, by the network layer and by the job base.
            QVERIFY(ocsStatus == 0 ? userRequests.size() > 1 : userRequests.size() == 1);
            QCOMPARE(userRequests.first().header("OCS-APIREQUEST"), QByteArray("true"));
            QCOMPARE(userRequests.first().hasHeader("Authorization"), !keychainFails);
        } else {
            QVERIFY(userRequests.isEmpty());
        }
    }

    // The check follows the call without any wait, so the account has to pass the signal on before
    // askFromUser() returns.
    void credentialsAskedIsRelayed()
    {
        TestKeychain keychain(false);
        auto credentials = new PasswordCredentials;
        auto account = makeAccount(uniqueServerUrl(), credentials, alice, accountId);
        QList<AbstractCredentials *> asked;
        connect(
            account.data(), &Account::credentialsAsked, this, [&asked](AbstractCredentials *c) { asked.append(c); });
        credentials->askFromUser();
        QCOMPARE(asked, QList<AbstractCredentials *> {credentials});
    }

    void appPasswordUnderOneName_data() { addBackendRows(); }

    // Write, retrieve and delete must derive the same entry name. With login name "alice" and user
    // id "uid-42", an operation that used the user id would miss the entry the others work on.
    void appPasswordUnderOneName()
    {
        QFETCH(bool, systemKeychain);
        TestKeychain keychain(systemKeychain);
        auto account = makeAccount(uniqueServerUrl(), new PasswordCredentials(alice, QString()), alice, accountId);
        // The server's user id differs from the login name: all three operations still agree.
        account->setDavUser(QStringLiteral("uid-42"));

        account->writeAppPasswordOnce(appPassword);
        QTRY_COMPARE(TestKeychain::read(appPasswordEntry(account)), std::optional<QByteArray>(appPassword.toUtf8()));
        // This check is meaningful only after the wait above, when the write is known to have
        // reached the keychain.
        QVERIFY(!TestKeychain::read(appPasswordEntry(account, QStringLiteral("uid-42"))));

        QSignalSpy retrieved(account.data(), &Account::appPasswordRetrieved);
        account->retrieveAppPassword();
        // QSignalSpy::wait() counts only signals that arrive after it starts, so the password has
        // to be reported from the event loop and not from within retrieveAppPassword().
        QVERIFY(retrieved.wait(TestTimeouts::wait));
        QCOMPARE(retrieved.first().first().toString(), appPassword);

        account->deleteAppPassword();
        QTRY_VERIFY(!TestKeychain::read(appPasswordEntry(account)));

        // Without clearing, first() below would still return the earlier password. A missing entry
        // is answered as well, with an empty string, so whoever waits for the signal is not left
        // hanging.
        retrieved.clear();
        account->retrieveAppPassword();
        QVERIFY(retrieved.wait(TestTimeouts::wait));
        QCOMPARE(retrieved.first().first().toString(), QString());
    }

    void appPasswordIsWrittenOnce()
    {
        TestKeychain keychain(false);
        auto account = makeAccount(uniqueServerUrl(), new PasswordCredentials(alice, QString()), alice, accountId);
        // Write operations are counted, since the number of entries cannot show a second write
        // that replaces the first.
        const auto writes = [&keychain] { return keychain.memory()->keys(KeychainBackend::Operation::Write).size(); };

        account->writeAppPasswordOnce(appPassword);
        QTRY_COMPARE(keychain.memory()->entries.size(), 1);
        // The entry can be visible before the account has handled the result of the write, so the
        // account gets time to do so before the next call.
        settle();
        account->writeAppPasswordOnce(QStringLiteral("another"));
        settle();
        // The second call is dropped even though its password differs: what counts is that a write
        // succeeded, not what it contained.
        QCOMPARE(writes(), 1);

        // After a delete the next write goes ahead.
        account->deleteAppPassword();
        QTRY_VERIFY(keychain.memory()->entries.isEmpty());
        settle();
        account->writeAppPasswordOnce(QStringLiteral("another"));
        QTRY_COMPARE(writes(), 2);
        QTRY_COMPARE(TestKeychain::read(appPasswordEntry(account)), std::optional<QByteArray>("another"));
    }

    // The first call reaches the keychain but stores nothing. If the account took the attempt for
    // a success, the second call would be dropped and the final read would find no entry.
    void failedWriteIsNotCountedAsWritten()
    {
        TestKeychain keychain(false);
        auto account = makeAccount(uniqueServerUrl(), new PasswordCredentials(alice, QString()), alice, accountId);
        keychain.memory()->failOperation = KeychainBackend::Operation::Write;
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("^Error while writing")));
        QTest::ignoreMessage(
            QtWarningMsg, QRegularExpression(QStringLiteral("^Unable to store appPassword in keychain")));
        account->writeAppPasswordOnce(appPassword);
        // The list of requests shows that the write was tried, while the entries show what came of
        // it: one request, no entry.
        QTRY_COMPARE(keychain.memory()->requests.size(), 1);
        settle();
        QVERIFY(keychain.memory()->entries.isEmpty());

        keychain.memory()->failOperation.reset();
        account->writeAppPasswordOnce(appPassword);
        QTRY_COMPARE(TestKeychain::read(appPasswordEntry(account)), std::optional<QByteArray>(appPassword.toUtf8()));
    }

    // Each row leaves out exactly one of the three values, so each of them is shown to be required
    // by itself.
    void appPasswordNeedsPasswordIdAndUser_data()
    {
        QTest::addColumn<QString>("password");
        QTest::addColumn<QString>("id");
        QTest::addColumn<QString>("user");
        QTest::newRow("empty password") << ""
                                        << "3"
                                        << "alice";
        QTest::newRow("no account id") << "pw"
                                       << ""
                                       << "alice";
        QTest::newRow("no user") << "pw"
                                 << "3"
                                 << "";
    }

    void appPasswordNeedsPasswordIdAndUser()
    {
        QFETCH(QString, password);
        QFETCH(QString, id);
        QFETCH(QString, user);
        TestKeychain keychain(false);
        auto account = makeAccount(uniqueServerUrl(), new PasswordCredentials(user, QString()), QString(), id);
        // Only the missing user is reported with a warning. An empty password or account id ends
        // the call without this message, so expecting it there would fail the test.
        if (user.isEmpty() && !password.isEmpty() && !id.isEmpty())
            QTest::ignoreMessage(QtWarningMsg, "Error: User is empty!");
        account->writeAppPasswordOnce(password);
        settle();
        // All keychain operations count here, so the call has to give up before it starts any.
        QCOMPARE(keychain.memory()->requests.size(), 0);
    }

    // The account id is present and only the user is empty. Without a user there is no entry name
    // to delete, so the call must stop before the keychain is asked.
    void deleteWithoutUserStartsNothing()
    {
        TestKeychain keychain(false);
        auto account
            = makeAccount(uniqueServerUrl(), new PasswordCredentials(QString(), QString()), QString(), accountId);
        QTest::ignoreMessage(QtWarningMsg, "Error: User is empty!");
        account->deleteAppPassword();
        settle();
        QCOMPARE(keychain.memory()->requests.size(), 0);
    }

    void signingOutLeavesNoSecret_data() { addBackendRows(); }

    // Two entries exist for the account, the login password under "alice" and the app password
    // under "alice_app-password". Each has its own call to remove it, so signing out needs both.
    void signingOutLeavesNoSecret()
    {
        QFETCH(bool, systemKeychain);
        TestKeychain keychain(systemKeychain);
        auto credentials = new PasswordCredentials(alice, QStringLiteral("login password"));
        auto account = makeAccount(uniqueServerUrl(), credentials, alice, accountId);
        account->setDavUser(QStringLiteral("uid-42"));
        credentials->persist();
        account->writeAppPasswordOnce(appPassword);
        // Both writes must have landed before anything is deleted, or a late write could put a
        // secret back after its removal.
        QTRY_VERIFY(TestKeychain::read(entryName(account, alice)));
        QTRY_VERIFY(TestKeychain::read(appPasswordEntry(account)));

        // What signing out does with the secrets.
        credentials->forgetSensitiveData();
        account->deleteAppPassword();

        QTRY_VERIFY(!TestKeychain::read(entryName(account, alice)));
        QTRY_VERIFY(!TestKeychain::read(appPasswordEntry(account)));
        // memory() is null with the system keychain. With the memory backend the test can also
        // rule out leftovers under names it does not know.
        if (keychain.memory())
            QVERIFY(keychain.memory()->entries.isEmpty());
    }

    void appTokenIsRevokedOnTheServer_data()
    {
        QTest::addColumn<int>("httpStatus");
        QTest::newRow("revoked") << 200;
        QTest::newRow("refused") << 403;
    }

    // The account authenticates the DELETE request with the very app password that is to be
    // revoked. A refusal with 403 is only logged and must not be reported as invalid credentials.
    void appTokenIsRevokedOnTheServer()
    {
        QFETCH(int, httpStatus);
        TestServer server;
        QVERIFY(server.listen());
        OcsModel ocs;
        ocs.install(server.router());
        ocs.setEndpoint(
            appPasswordPath, {httpStatus == 200 ? 200 : 403, QStringLiteral("msg"), QJsonArray(), httpStatus, {}});
        auto account = makeAccount(server.url(), new PasswordCredentials(alice, appPassword), QString(), accountId);
        account->setDavUser(alice);
        QSignalSpy invalid(account.data(), &Account::invalidCredentials);
        if (httpStatus == 200)
            QTest::ignoreMessage(
                QtInfoMsg, QRegularExpression(QStringLiteral("^AppToken for user: .*alice.* has been removed\\.$")));
        else
            QTest::ignoreMessage(QtWarningMsg,
                QRegularExpression(QStringLiteral("^AppToken remove failed for user: .*alice.* with code: .*403$")));

        account->deleteAppToken();
        QTRY_COMPARE(server.requests("DELETE", appPasswordPath).size(), 1);
        const ServerRequest request = server.requests("DELETE", appPasswordPath).first();
        // The header holds "alice:" and the password as UTF-8 in Base64. The password has
        // characters outside Latin-1, so building the header in that encoding would give a
        // different value.
        QCOMPARE(request.header("Authorization"),
            "Basic " + QString(alice + QLatin1Char(':') + appPassword).toUtf8().toBase64());
        QCOMPARE(request.header("OCS-APIREQUEST"), QByteArray("true"));
        // The server counts the request before the client has seen the answer, so the spy may be
        // checked only after the reply was handled.
        QVERIFY(TestHelpers::waitForRepliesHandled(account));
        QCOMPARE(invalid.size(), 0);
    }
};

QTEST_GUILESS_MAIN(TestAccountCredentials)
#include "testaccountcredentials.moc"
