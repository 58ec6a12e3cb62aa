// The account's own proxy settings, applied to its network access manager, and its transfer limits.
#include "account/account.h"
#include "networkjobtesthelpers.h"
#include "testserver.h"

#include <QNetworkAccessManager>
#include <QSignalSpy>
#include <QTest>

using namespace Qiv;
using namespace Qiv::Testing;
using namespace TestHelpers;

using Limit = Account::AccountNetworkTransferLimitSetting;

// QTest keeps the cells of a data table by metatype. limitSettings_data() uses the limit enum as a
// column type, so it is declared here at global scope, before any column refers to it.
Q_DECLARE_METATYPE(QNetworkProxy::ProxyType)
Q_DECLARE_METATYPE(Account::AccountNetworkTransferLimitSetting)

namespace {

// The .invalid domain is reserved and never resolves, so a request to this host can get an answer
// only through a proxy. requestsTakeTheAccountsProxy() builds on that; the other tests send
// nothing.
AccountPtr accountWithManager()
{
    return makeAccount(QUrl(QStringLiteral("http://server.invalid/")));
}

// QNetworkAccessManager::proxy() returns by value: the result is a snapshot, and a test has to ask
// again after a setter to see its effect.
QNetworkProxy managerProxy(const AccountPtr &account)
{
    return account->networkAccessManager()->proxy();
}

/// Records the account's proxy and limit signals in the order they come.
struct SignalLog
{
    // The slots capture this and are connected without a context object, so the end of the log
    // does not disconnect them. The account must not emit any of these signals once the log is
    // gone, and the log must stay where it was built.
    explicit SignalLog(Account *account)
    {
        // A slot may take fewer arguments than its signal passes, so one factory without
        // parameters fits every signal here. It keeps the bare pointer to the name, which has to
        // be a string literal or something else that outlives the connection.
        const auto record
            = [this](const char *name) { return [this, name] { names.append(QString::fromLatin1(name)); }; };
        QObject::connect(account, &Account::proxyTypeChanged, record("type"));
        QObject::connect(account, &Account::proxyHostNameChanged, record("host"));
        QObject::connect(account, &Account::proxyPortChanged, record("port"));
        QObject::connect(account, &Account::proxyNeedsAuthChanged, record("needsAuth"));
        QObject::connect(account, &Account::proxyUserChanged, record("user"));
        QObject::connect(account, &Account::proxyPasswordChanged, record("password"));
        QObject::connect(account, &Account::uploadLimitSettingChanged, record("uploadSetting"));
        QObject::connect(account, &Account::downloadLimitSettingChanged, record("downloadSetting"));
        QObject::connect(account, &Account::uploadLimitChanged, record("uploadLimit"));
        QObject::connect(account, &Account::downloadLimitChanged, record("downloadLimit"));
    }
    QStringList names;
};

} // namespace

class TestAccountProxy : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Later tests build on these defaults. sameTypeLeavesTheManagerAlone() needs NoProxy as the
    // starting type, and the rows of limitSettings_data() that begin with NoLimit start from what
    // is already stored.
    void freshAccount()
    {
        auto account = accountWithManager();
        QCOMPARE(account->proxyType(), QNetworkProxy::NoProxy);
        QCOMPARE(account->proxyHostName(), QString());
        QCOMPARE(account->proxyPort(), 0);
        QVERIFY(!account->proxyNeedsAuth());
        QCOMPARE(account->uploadLimitSetting(), Limit::NoLimit);
        QCOMPARE(account->downloadLimitSetting(), Limit::NoLimit);
        QCOMPARE(account->uploadLimit(), 0u);
        QCOMPARE(account->downloadLimit(), 0u);
    }

    void proxySettingsOneByOne()
    {
        auto account = accountWithManager();
        SignalLog log(account.data());

        account->setProxyHostName(QStringLiteral("proxy.example"));
        account->setProxyPort(3128);
        account->setProxyUser(QStringLiteral("someone"));
        account->setProxyPassword(QStringLiteral("secret"));
        account->setProxyNeedsAuth(true);
        // Each setter may emit its own signal and no other, so the list mirrors the order of the
        // calls above. "type" is missing because the type was never set.
        QCOMPARE(log.names,
            (QStringList {QStringLiteral("host"), QStringLiteral("port"), QStringLiteral("user"),
                QStringLiteral("password"), QStringLiteral("needsAuth")}));
        // The account's type is still NoProxy at this point, yet host, port and credentials have
        // to be present on the manager's proxy.
        QNetworkProxy proxy = managerProxy(account);
        QCOMPARE(proxy.hostName(), QStringLiteral("proxy.example"));
        QCOMPARE(proxy.port(), quint16(3128));
        QCOMPARE(proxy.user(), QStringLiteral("someone"));
        QCOMPARE(proxy.password(), QStringLiteral("secret"));

        // Setting the same values again changes nothing and says nothing.
        log.names.clear();
        account->setProxySettings(QNetworkProxy::NoProxy, QStringLiteral("proxy.example"), 3128, true,
            QStringLiteral("someone"), QStringLiteral("secret"));
        QVERIFY(log.names.isEmpty());
    }

    void sameTypeLeavesTheManagerAlone()
    {
        auto account = accountWithManager();
        // This proxy is a marker put on the manager behind the account's back. If the setter wrote
        // to the manager at all, the marker would be replaced and the final comparison would fail.
        const QNetworkProxy other(QNetworkProxy::Socks5Proxy, QStringLiteral("elsewhere.example"), 1080);
        account->networkAccessManager()->setProxy(other);
        QSignalSpy changed(account.data(), &Account::proxyTypeChanged);
        // NoProxy is what the account already stores, even though the manager now holds a Socks5
        // proxy. The comparison that counts is with the account's own value, not the manager's.
        account->setProxyType(QNetworkProxy::NoProxy);
        QVERIFY(changed.isEmpty());
        QCOMPARE(managerProxy(account), other);
    }

    void typeChangeReappliesEverything()
    {
        auto account = accountWithManager();
        account->setProxyHostName(QStringLiteral("proxy.example"));
        account->setProxyPort(8080);
        account->setProxyUser(QStringLiteral("someone"));
        account->setProxyPassword(QStringLiteral("secret"));
        // Wiping the manager's proxy removes what the setters above put there. Host, port and
        // credentials found after the type change can then come only from the values the account
        // has stored.
        account->networkAccessManager()->setProxy(QNetworkProxy(QNetworkProxy::NoProxy));

        QSignalSpy changed(account.data(), &Account::proxyTypeChanged);
        account->setProxyType(QNetworkProxy::HttpProxy);
        QCOMPARE(changed.size(), 1);
        QCOMPARE(managerProxy(account),
            QNetworkProxy(QNetworkProxy::HttpProxy, QStringLiteral("proxy.example"), 8080, QStringLiteral("someone"),
                QStringLiteral("secret")));
    }

    void needsAuthNeverTouchesTheManager()
    {
        auto account = accountWithManager();
        // Taken before the change, so the test compares the manager with its own earlier state and
        // needs no assumption about its default proxy.
        const QNetworkProxy before = managerProxy(account);
        QSignalSpy changed(account.data(), &Account::proxyNeedsAuthChanged);
        account->setProxyNeedsAuth(true);
        QCOMPARE(changed.size(), 1);
        QVERIFY(account->proxyNeedsAuth());
        QCOMPARE(managerProxy(account), before);
    }

    // The rows sit at both ends of the range 1 to 65535 and just outside it. Cut down to 16 bits,
    // 65536 would turn into 0, 70000 into 4464 and -1 into 65535, so a refusal has to happen
    // before the value is narrowed.
    void ports_data()
    {
        QTest::addColumn<int>("port");
        QTest::addColumn<bool>("accepted");
        QTest::newRow("1") << 1 << true;
        QTest::newRow("3128") << 3128 << true;
        QTest::newRow("65535") << 65535 << true;
        QTest::newRow("0") << 0 << false;
        QTest::newRow("negative") << -1 << false;
        QTest::newRow("65536") << 65536 << false;
        QTest::newRow("70000") << 70000 << false;
    }

    void ports()
    {
        QFETCH(int, port);
        QFETCH(bool, accepted);
        auto account = accountWithManager();
        // A valid port stored before the spy exists, so its signal is not counted. It differs from
        // every row, which makes an accepted port a real change and lets a refused one be
        // recognised by 8080 staying in place.
        account->setProxyPort(8080);
        QSignalSpy changed(account.data(), &Account::proxyPortChanged);

        // ignoreMessage() also fails the test when the message never arrives, so this requires the
        // warning as well as hiding it.
        if (!accepted)
            QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("Refusing proxy port")));
        account->setProxyPort(port);
        QCOMPARE(changed.size(), accepted ? 1 : 0);
        QCOMPARE(account->proxyPort(), accepted ? port : 8080);
        QCOMPARE(int(managerProxy(account).port()), accepted ? port : 8080);
    }

    void settingsAtOnce()
    {
        auto account = accountWithManager();
        SignalLog log(account.data());
        account->setProxySettings(QNetworkProxy::Socks5Proxy, QStringLiteral("socks.example"), 1080, true,
            QStringLiteral("u"), QStringLiteral("p"));
        // The signals are expected in the order of the parameters, with needsAuth before user and
        // password. Moving an emission inside setProxySettings() breaks this list even if the
        // stored values are right.
        QCOMPARE(log.names,
            (QStringList {QStringLiteral("type"), QStringLiteral("host"), QStringLiteral("port"),
                QStringLiteral("needsAuth"), QStringLiteral("user"), QStringLiteral("password")}));
        QCOMPARE(managerProxy(account),
            QNetworkProxy(QNetworkProxy::Socks5Proxy, QStringLiteral("socks.example"), 1080, QStringLiteral("u"),
                QStringLiteral("p")));
    }

    void requestsTakeTheAccountsProxy()
    {
        // The test server plays the HTTP proxy: it gets the request for the account's server in
        // absolute form.
        TestServer proxy;
        // The port is known only after listen() has succeeded, and the proxy settings below are
        // made from it.
        QVERIFY(proxy.listen());
        proxy.router().onAny(respond(ServerResponse(200, "via proxy")));
        auto account = accountWithManager();
        account->setProxySettings(
            QNetworkProxy::HttpProxy, QStringLiteral("127.0.0.1"), proxy.port(), false, QString(), QString());
        // A port that does not fit must not move the traffic to another port.
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("Refusing proxy port")));
        // The sum has the listening port in its low 16 bits: 40000 would give 105536, which
        // narrows back to 40000. It is therefore the expected warning that shows the refusal,
        // while the request below shows that the earlier settings still work.
        account->setProxyPort(proxy.port() + 65536);

        auto result = startJob(account,
            [](TestJob &job) { job.sendRequest("GET", QUrl(QStringLiteral("http://server.invalid/status.php"))); });
        QTRY_VERIFY(result->done);
        QCOMPARE(result->body, QByteArray("via proxy"));
        QCOMPARE(proxy.requests().size(), 1);
        // A server addressed directly would see just "/status.php" in the request line. The full
        // URL shows that the client treated this server as its proxy.
        QCOMPARE(proxy.requests().first().target, QByteArray("http://server.invalid/status.php"));
    }

    void limitSettings_data()
    {
        QTest::addColumn<Limit>("initial");
        QTest::addColumn<Limit>("requested");
        QTest::addColumn<Limit>("stored");
        QTest::addColumn<bool>("signalled");
        QTest::addColumn<QString>("logged");

        QTest::newRow("manual") << Limit::NoLimit << Limit::ManualLimit << Limit::ManualLimit << true << QString();
        QTest::newRow("same") << Limit::ManualLimit << Limit::ManualLimit << Limit::ManualLimit << false << QString();
        // The stored value is NoLimit before and after, and a signal is expected all the same.
        // Whoever asked for AutoLimit thus learns that the setting is not the requested one.
        QTest::newRow("auto becomes none")
            << Limit::NoLimit << Limit::AutoLimit << Limit::NoLimit << true << QStringLiteral("deprecated auto limit");
        QTest::newRow("legacy becomes none") << Limit::ManualLimit << Limit::LegacyGlobalLimit << Limit::NoLimit << true
                                             << QStringLiteral("legacy global limit");
    }

    void limitSettings()
    {
        QFETCH(Limit, initial);
        QFETCH(Limit, requested);
        QFETCH(Limit, stored);
        QFETCH(bool, signalled);
        QFETCH(QString, logged);

        // Each row runs once per direction on a fresh account, so upload and download have to
        // follow the same rules and neither run sees the other's state.
        for (const bool upload : {true, false}) {
            auto account = accountWithManager();
            const auto set = [&](Limit value) {
                upload ? account->setUploadLimitSetting(value) : account->setDownloadLimitSetting(value);
            };
            const auto get = [&] { return upload ? account->uploadLimitSetting() : account->downloadLimitSetting(); };
            set(initial);
            // Created after set(initial), whose own signal must not be counted. In the row "same"
            // the expected count is 0 for that reason.
            QSignalSpy changed(
                account.data(), upload ? &Account::uploadLimitSettingChanged : &Account::downloadLimitSettingChanged);
            // An empty text means that the row requires no message. Otherwise the whole line is
            // matched literally, direction included, so a setter that reports the wrong direction
            // fails here.
            if (!logged.isEmpty()) {
                const QString direction = upload ? QStringLiteral("Upload") : QStringLiteral("Download");
                QTest::ignoreMessage(QtInfoMsg,
                    qPrintable(direction + QStringLiteral(" limit setting was requested to be set to the ") + logged
                        + QStringLiteral(", falling back to unlimited")));
            }
            set(requested);
            QCOMPARE(get(), stored);
            QCOMPARE(changed.size(), signalled ? 1 : 0);
        }
    }

    void limits()
    {
        auto account = accountWithManager();
        SignalLog log(account.data());
        account->setUploadLimit(250);
        account->setDownloadLimit(1000);
        account->setUploadLimit(250);
        account->setDownloadLimit(1000);
        QCOMPARE(account->uploadLimit(), 250u);
        QCOMPARE(account->downloadLimit(), 1000u);
        // Four calls, two names: repeating a limit that is already stored must stay silent. The
        // list also shows that neither limit announces the other.
        QCOMPARE(log.names, (QStringList {QStringLiteral("uploadLimit"), QStringLiteral("downloadLimit")}));
    }
};

// A QCoreApplication is enough, since the requests need an event loop but no display.
QTEST_GUILESS_MAIN(TestAccountProxy)
#include "testaccountproxy.moc"
