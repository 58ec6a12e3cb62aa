// The credentials interface: keychain entry names, the placeholder credentials, and the rule that
// credentials belong to one account only.
#include "account/account.h"
#include "childtestrun.h"
#include "creds/dummycredentials.h"
#include "network/accessmanager.h"
#include "testtimeouts.h"

#include <QNetworkReply>
#include <QProcess>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTest>

using namespace Qiv;

// The tests for names call a static function and need no account. The others work with the
// placeholder credentials, so no real keychain and no server are involved.
class TestCredentials : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Runs before the first test and sends the standard paths to test folders, so the user's own
    // settings are not touched.
    void initTestCase() { QStandardPaths::setTestModeEnabled(true); }

    // A key is the user, the address and the account id, joined by colons. The address gets a
    // slash at its end if it has none, so that both spellings lead to the same entry.
    void keychainKey_data()
    {
        QTest::addColumn<QString>("url");
        QTest::addColumn<QString>("user");
        QTest::addColumn<QString>("accountId");
        QTest::addColumn<QString>("key");

        QTest::newRow("slash added") << "https://example.org/cloud"
                                     << "alice"
                                     << "0"
                                     << "alice:https://example.org/cloud/:0";
        QTest::newRow("slash kept") << "https://example.org/"
                                    << "alice"
                                    << "0"
                                    << "alice:https://example.org/:0";
        // With an empty id the last colon is left out too: the key ends with the address.
        QTest::newRow("no account id") << "https://example.org"
                                       << "alice_app-password"
                                       << ""
                                       << "alice_app-password:https://example.org/";
        // Apart from the slash, the address is used letter by letter. Evening out the capitals
        // would change the key, and an entry stored under the old one would no longer be found.
        QTest::newRow("url unchanged") << "HTTPS://Example.org:8443/a"
                                       << "bob"
                                       << "7"
                                       << "bob:HTTPS://Example.org:8443/a/:7";
        // Without an address or a user there is no usable key, and the result is empty.
        QTest::newRow("empty url") << ""
                                   << "alice"
                                   << "0"
                                   << "";
        QTest::newRow("empty user") << "https://example.org"
                                    << ""
                                    << "0"
                                    << "";
    }

    void keychainKey()
    {
        QFETCH(QString, url);
        QFETCH(QString, user);
        QFETCH(QString, accountId);
        QFETCH(QString, key);
        // The address is looked at first, so the expected warning follows the same order.
        if (url.isEmpty())
            QTest::ignoreMessage(QtWarningMsg, "Empty url in keyChain, error!");
        else if (user.isEmpty())
            QTest::ignoreMessage(QtWarningMsg, "Error: User is empty!");
        QCOMPARE(AbstractCredentials::keychainKey(url, user, accountId), key);
        // The fourth argument has no influence on the key.
        QCOMPARE(AbstractCredentials::keychainKey(url, user, accountId, QStringLiteral("other app")), key);
    }

    // With both parts empty, the function stops at the address. The second line turns a warning
    // about the user into a failure of the test.
    void emptyUrlAndUserWarnOnlyAboutTheUrl()
    {
        QTest::ignoreMessage(QtWarningMsg, "Empty url in keyChain, error!");
        QTest::failOnWarning(QRegularExpression(QStringLiteral("User is empty")));
        QVERIFY(AbstractCredentials::keychainKey(QString(), QString(), QString()).isEmpty());
    }

    // The placeholder is ready from the start, even before a fetch. The fetch changes only whether
    // an attempt was made.
    void dummyCredentials()
    {
        DummyCredentials credentials;
        QCOMPARE(credentials.authType(), QStringLiteral("dummy"));
        QVERIFY(credentials.user().isEmpty());
        QVERIFY(credentials.ready());
        QVERIFY(!credentials.fetchAttempted());

        QSignalSpy fetched(&credentials, &AbstractCredentials::fetched);
        QSignalSpy asked(&credentials, &AbstractCredentials::asked);
        // The signal is counted without running the event loop, so it has to be sent during the
        // call itself.
        credentials.fetchFromKeychain();
        QCOMPARE(fetched.size(), 1);
        QVERIFY(credentials.fetchAttempted());
        QVERIFY(credentials.ready());
        credentials.askFromUser();
        QCOMPARE(asked.size(), 1);
        // The result is false even without a reply, since there is nothing that could be asked
        // again.
        QVERIFY(!credentials.retryIfNeeded(nullptr));

        // The caller owns the manager. It has no parent, which would otherwise delete it a second
        // time.
        std::unique_ptr<QNetworkAccessManager> manager(credentials.createQNAM());
        QVERIFY(qobject_cast<AccessManager *>(manager.get()));
        QVERIFY(!manager->parent());
    }

    // Placeholder credentials cannot become wrong, so a failed reply must not make them invalid.
    void dummyCredentialsStayValidOnAuthenticationFailures()
    {
        auto account = Account::create();
        account->setUrl(QUrl(QStringLiteral("http://127.0.0.1:1/")));
        auto credentials = new DummyCredentials;
        account->setCredentials(credentials);
        // An unreachable port: the reply fails without any answer.
        QNetworkReply *reply = account->sendRawRequest("GET", account->url());
        // The spy is attached after the request was sent. The end of the reply is reported through
        // the event loop, which does not run before the wait.
        QSignalSpy finished(reply, &QNetworkReply::finished);
        QVERIFY(finished.wait(TestTimeouts::wait));
        // Makes sure the reply really failed, or the next check would say nothing.
        QVERIFY(reply->error() != QNetworkReply::NoError);
        QVERIFY(credentials->stillValid(reply));
        delete reply;
    }

    // The second call ends the whole process, so it cannot run inside the test itself. The test
    // starts its own program again and looks at how that ends.
    void bindingTwiceStopsTheProcess()
    {
        // The child takes this branch. If the second setAccount returned, the child would end
        // normally with code 0, and the parent's check of the exit would fail.
        if (TestHelpers::isChildRun()) {
            DummyCredentials credentials;
            auto account = Account::create();
            credentials.setAccount(account.data());
            credentials.setAccount(account.data());
            return;
        }
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QString::fromLatin1(TestHelpers::childRunVariable), QStringLiteral("1"));
        // Read only by a build with AddressSanitizer: it leaves the abort alone and does not look
        // for leaks, so neither of them adds to the result.
        environment.insert(QStringLiteral("ASAN_OPTIONS"), QStringLiteral("handle_abort=0:detect_leaks=0"));
        QProcess child;
        child.setProcessEnvironment(environment);
        // The message about the second call goes to the error output, so both channels are read as
        // one.
        child.setProcessChannelMode(QProcess::MergedChannels);
        // Naming the function makes the child run this one test and no other.
        child.start(QCoreApplication::applicationFilePath(), {QStringLiteral("bindingTwiceStopsTheProcess")});
        QVERIFY(child.waitForFinished(60000));
        const QString output = QString::fromLocal8Bit(child.readAll());
        QVERIFY2(child.exitStatus() == QProcess::CrashExit || child.exitCode() != 0, qPrintable(output));
        // An exit for some other reason would pass the check above. The text shows that the
        // process stopped at the intended place.
        QVERIFY2(output.contains(QLatin1String("should only setAccount once")), qPrintable(output));
    }
};

QTEST_GUILESS_MAIN(TestCredentials)
#include "testcredentials.moc"
