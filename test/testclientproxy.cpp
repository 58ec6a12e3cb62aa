// The process-wide proxy: reading it from the settings file into Qt's application proxy, the system
// lookup off the GUI thread, and moving or removing the legacy global proxy keys.
#include "config/configfile.h"
#include "config/theme.h"
#include "configfolders.h"
#include "inmemorykeychain.h"
#include "network/clientproxy.h"

#include <QNetworkProxyFactory>
#include <QSettings>
#include <QSignalSpy>
#include <QTest>
#include <QThread>
#include <QThreadPool>
#include <optional>

using namespace Qiv;

Q_DECLARE_METATYPE(QNetworkProxy::ProxyType)

namespace {

/// Sets or clears an environment variable for as long as it lives.
class EnvironmentValue
{
public:
    // The flag is kept besides the saved value because qgetenv() gives an empty array both for an
    // unset and for an empty variable. The name is stored as a pointer and has to outlive the
    // object, which string literals do.
    EnvironmentValue(const char *name, const QByteArray &value)
        : _name(name)
        , _saved(qgetenv(name))
        , _wasSet(qEnvironmentVariableIsSet(name))
    {
        // Null means unset, while an empty but non-null value sets the variable to nothing.
        if (value.isNull())
            qunsetenv(name);
        else
            qputenv(name, value);
    }
    // Objects for the same variable may be nested, since they are destroyed in reverse order: an
    // inner http_proxy value first returns to the unset state made by NoSystemProxy, which then
    // brings back the value of the test run.
    ~EnvironmentValue()
    {
        if (_wasSet)
            qputenv(_name, _saved);
        else
            qunsetenv(_name);
    }
    // A copy would restore the variable a second time, possibly over a value set in between.
    EnvironmentValue(const EnvironmentValue &) = delete;
    EnvironmentValue &operator=(const EnvironmentValue &) = delete;

private:
    const char *_name;
    QByteArray _saved;
    bool _wasSet;
};

/// No system proxy, whatever the environment of the test run says.
struct NoSystemProxy
{
    EnvironmentValue http {"http_proxy", QByteArray()};
    EnvironmentValue httpUpper {"HTTP_PROXY", QByteArray()};
    EnvironmentValue https {"https_proxy", QByteArray()};
    EnvironmentValue all {"all_proxy", QByteArray()};
    // The list of exceptions is cleared as well, because a host named there could bypass the proxy
    // that a test sets.
    EnvironmentValue noProxy {"no_proxy", QByteArray()};
};

// ConfigFile is asked for the path on each call, so the settings belong to the temporary folders
// of the running test.
QSettings userSettings()
{
    return QSettings(ConfigFile().configFile(), QSettings::IniFormat);
}

class ProxyReceiver : public QObject
{
    Q_OBJECT
public:
    QList<QNetworkProxy> received;
    QList<QThread *> threads;

public Q_SLOTS:
    void slotProxy(const QNetworkProxy &proxy)
    {
        received.append(proxy);
        // The thread is recorded along with the proxy so that a test can check where the callback
        // ran, not just what it received.
        threads.append(QThread::currentThread());
    }
};

// Installed before each test, this proxy makes "left alone" visible: if its host is still there
// afterwards, nothing was set. A default proxy could not be told apart from one that was installed
// on purpose.
const QNetworkProxy sentinel(QNetworkProxy::HttpCachingProxy, QStringLiteral("sentinel.example"), 9999);

} // namespace

class TestClientProxy : public QObject
{
    Q_OBJECT

    std::optional<TemporaryConfigFolders> _dir;
    std::optional<InMemoryKeychain> _keychain;

private Q_SLOTS:
    void init()
    {
        // The folders come first so that the configuration used by the test lies in a fresh place;
        // the keychain starts empty for each test, and cleanup() removes the two in reverse order.
        _dir.emplace();
        QVERIFY(_dir->isValid());
        _keychain.emplace();
        QNetworkProxy::setApplicationProxy(sentinel);
    }

    void cleanup()
    {
        _keychain.reset();
        _dir.reset();
        // The application proxy belongs to the whole process, so the sentinel or a test's proxy
        // would otherwise stay installed after the test.
        QNetworkProxy::setApplicationProxy(QNetworkProxy());
    }

    void typeNames_data()
    {
        QTest::addColumn<int>("type");
        QTest::addColumn<QByteArray>("name");
        QTest::newRow("0") << 0 << QByteArray("DefaultProxy");
        QTest::newRow("1") << 1 << QByteArray("Socks5Proxy");
        QTest::newRow("2") << 2 << QByteArray("NoProxy");
        QTest::newRow("3") << 3 << QByteArray("HttpProxy");
        QTest::newRow("4") << 4 << QByteArray("HttpCachingProxy");
        QTest::newRow("5") << 5 << QByteArray("FtpCachingProxy");
        // The largest value the type can hold (its named values need three bits) names no proxy type.
        QTest::newRow("unknown") << 7 << QByteArray("NoProxy");
    }

    void typeNames()
    {
        QFETCH(int, type);
        QFETCH(QByteArray, name);
        QCOMPARE(QByteArray(ClientProxy::proxyTypeToCStr(QNetworkProxy::ProxyType(type))), name);
        QNetworkProxy proxy(QNetworkProxy::HttpProxy, QStringLiteral("h"), 3128);
        proxy.setType(QNetworkProxy::ProxyType(type));
        QCOMPARE(ClientProxy::printQNetworkProxy(proxy), QString::fromLatin1(name) + QStringLiteral("://h:3128"));
    }

    void usingSystemDefault_data()
    {
        // An empty optional means that no type is written, so no settings file comes into being.
        // That is a different case from a file holding type 0, though both lead to the system's
        // proxy.
        QTest::addColumn<std::optional<int>>("configuredType");
        QTest::addColumn<bool>("expected");
        QTest::newRow("no settings file") << std::optional<int>() << true;
        QTest::newRow("system proxy") << std::optional<int>(0) << true;
        QTest::newRow("no proxy") << std::optional<int>(2) << false;
        QTest::newRow("http") << std::optional<int>(3) << false;
    }

    void usingSystemDefault()
    {
        QFETCH(std::optional<int>, configuredType);
        QFETCH(bool, expected);
        if (configuredType)
            ConfigFile().setProxyType(*configuredType);
        // This checks the precondition of the row: storing a type creates the file, and merely
        // constructing ConfigFile does not.
        QCOMPARE(ConfigFile().exists(), configuredType.has_value());
        QCOMPARE(ClientProxy::isUsingSystemDefault(), expected);
    }

    void setupFromConfig_data()
    {
        QTest::addColumn<int>("type");
        QTest::addColumn<QString>("host");
        QTest::addColumn<bool>("needsAuth");
        QTest::addColumn<QNetworkProxy>("expected");
        QTest::addColumn<bool>("reportsError");

        const QString host = QStringLiteral("proxy.example");
        QNetworkProxy httpWithAuth(
            QNetworkProxy::HttpProxy, host, 8080, QStringLiteral("someone"), QStringLiteral("p\u00e4ss"));
        QTest::newRow("http with auth") << 3 << host << true << httpWithAuth << false;
        QTest::newRow("http without auth")
            << 3 << host << false << QNetworkProxy(QNetworkProxy::HttpProxy, host, 8080) << false;
        QTest::newRow("socks5") << 1 << host << false << QNetworkProxy(QNetworkProxy::Socks5Proxy, host, 8080) << false;
        QTest::newRow("no proxy despite host") << 2 << host << true << QNetworkProxy(QNetworkProxy::NoProxy) << false;
        // Types 4 and 5 are valid proxy types of Qt but are not installed from the settings, and
        // 12 names no type at all. In these three rows the sentinel has to survive, without an
        // error.
        QTest::newRow("http caching untouched") << 4 << host << false << sentinel << false;
        QTest::newRow("ftp caching untouched") << 5 << host << false << sentinel << false;
        QTest::newRow("unknown untouched") << 12 << host << false << sentinel << false;
        // Without a host the configured type is still installed, but with an empty host and port 0
        // instead of 8080, and the error signal tells about it.
        QTest::newRow("http without host")
            << 3 << QString() << false << QNetworkProxy(QNetworkProxy::HttpProxy, QString(), 0) << true;
        QTest::newRow("socks5 without host")
            << 1 << QString() << false << QNetworkProxy(QNetworkProxy::Socks5Proxy, QString(), 0) << true;
    }

    void setupFromConfig()
    {
        QFETCH(int, type);
        QFETCH(QString, host);
        QFETCH(bool, needsAuth);
        QFETCH(QNetworkProxy, expected);
        QFETCH(bool, reportsError);

        // The settings file stores host, port and credentials only with the types that use them:
        // other types get them from an HTTP proxy configured before.
        const bool typeWithHost = type == QNetworkProxy::HttpProxy || type == QNetworkProxy::Socks5Proxy;
        // For type 2, say, the first call stores an HTTP proxy with host, port and credentials and
        // the second changes the type alone. The setup then meets a host in the file that it has
        // to ignore.
        ConfigFile().setProxyType(
            typeWithHost ? type : 3, host, 8080, needsAuth, QStringLiteral("someone"), QStringLiteral("p\u00e4ss"));
        if (!typeWithHost)
            ConfigFile().setProxyType(type);

        ClientProxy proxy;
        QSignalSpy errors(&proxy, &ClientProxy::proxyConfigurationError);
        proxy.setupQtProxyFromConfig();

        const QNetworkProxy installed = QNetworkProxy::applicationProxy();
        QCOMPARE(installed.type(), expected.type());
        QCOMPARE(installed.hostName(), expected.hostName());
        QCOMPARE(installed.port(), expected.port());
        QCOMPARE(installed.user(), expected.user());
        QCOMPARE(installed.password(), expected.password());
        QCOMPARE(errors.count(), reportsError ? 1 : 0);
        if (reportsError)
            QVERIFY(!errors.first().first().toString().isEmpty());
    }

    void setupFromSystem_data()
    {
        QTest::addColumn<bool>("withSettingsFile");
        QTest::newRow("no settings file") << false;
        QTest::newRow("type 0") << true;
    }

    void setupFromSystem()
    {
        QFETCH(bool, withSettingsFile);
        NoSystemProxy clean;
        // This has to follow the clearing above, which would otherwise unset the variable again.
        // It leaves http_proxy as the one proxy setting in the environment.
        EnvironmentValue httpProxy("http_proxy", "http://system-proxy.example:3128");
        if (withSettingsFile)
            ConfigFile().setProxyType(0);

        // The temporary object is gone after this statement; its effect remains because the proxy
        // is installed process-wide.
        ClientProxy().setupQtProxyFromConfig();
        QCOMPARE(QNetworkProxy::applicationProxy().type(), QNetworkProxy::HttpProxy);
        QCOMPARE(QNetworkProxy::applicationProxy().hostName(), QStringLiteral("system-proxy.example"));
        QCOMPARE(QNetworkProxy::applicationProxy().port(), quint16(3128));
        // The proxy found in the environment is installed as a fixed application proxy. Qt's own
        // switch to the system configuration stays off.
        QVERIFY(!QNetworkProxyFactory::usesSystemConfiguration());
    }

    void systemProxyAgainAfterAnotherProxy()
    {
        // Switching back to the system's proxy must not keep the proxy installed before.
        NoSystemProxy clean;
        ConfigFile().setProxyType(3, QStringLiteral("proxy.example"), 8080);
        ClientProxy proxy;
        proxy.setupQtProxyFromConfig();
        QCOMPARE(QNetworkProxy::applicationProxy().hostName(), QStringLiteral("proxy.example"));

        ConfigFile().setProxyType(0);
        proxy.setupQtProxyFromConfig();
        // The environment names no proxy, so the lookup must end in NoProxy. If proxy.example
        // still influenced it, the earlier HTTP proxy would show up here.
        QCOMPARE(QNetworkProxy::applicationProxy().type(), QNetworkProxy::NoProxy);
    }

    void saveFromSettings()
    {
        const QString password = QStringLiteral("p\u00e4ss w\u00f6rd");
        // The old keys live in a separate file, so what ConfigFile returns later must have been
        // moved there and cannot be a leftover of the setup.
        QSettings legacy(_dir->filePath(QStringLiteral("legacy.ini")), QSettings::IniFormat);
        legacy.setValue(ClientProxy::proxyTypeC, 3);
        legacy.setValue(ClientProxy::proxyHostC, QStringLiteral("legacy.example"));
        legacy.setValue(ClientProxy::proxyPortC, 3129);
        legacy.setValue(ClientProxy::proxyNeedsAuthC, true);
        legacy.setValue(ClientProxy::proxyUserC, QStringLiteral("old"));
        // The legacy format is Base64 over the UTF-8 bytes. The umlauts in the password reveal a
        // wrong text encoding on the way back, which plain ASCII would not.
        legacy.setValue(ClientProxy::proxyPassC, QString::fromLatin1(password.toUtf8().toBase64()));

        ClientProxy().saveProxyConfigurationFromSettings(legacy);

        const ConfigFile cfg;
        QCOMPARE(cfg.proxyType(), 3);
        QCOMPARE(cfg.proxyHostName(), QStringLiteral("legacy.example"));
        QCOMPARE(cfg.proxyPort(), 3129);
        QVERIFY(cfg.proxyNeedsAuth());
        QCOMPARE(cfg.proxyUser(), QStringLiteral("old"));
        // The keychain holds the password itself, not its stored Base64 form.
        QCOMPARE(_keychain->entries.value({Theme::instance()->appName(), cfg.keychainProxyPasswordKey()}),
            password.toUtf8());
        QCOMPARE(cfg.proxyPassword(), password);
        // The password must not reach the settings file in either form; the keychain is its sole
        // place after the move.
        QVERIFY(!userSettings().contains(ClientProxy::proxyPassC));
    }

    void saveFromSettingsWithoutType()
    {
        QSettings legacy(_dir->filePath(QStringLiteral("legacy.ini")), QSettings::IniFormat);
        legacy.setValue(ClientProxy::proxyHostC, QStringLiteral("legacy.example"));
        legacy.setValue(ClientProxy::proxyPortC, 3129);

        // The type decides whether there is a legacy proxy to move. Host and port alone cause
        // nothing to be saved: no settings file appears and the keychain gets no request.
        ClientProxy().saveProxyConfigurationFromSettings(legacy);
        QVERIFY(!ConfigFile().exists());
        QCOMPARE(_keychain->requestCount, 0);
    }

    void cleanupGlobalConfiguration()
    {
        {
            // The inner scope ends this QSettings object before the cleanup runs, and its
            // destructor writes the pending changes to the file.
            auto settings = userSettings();
            for (const QString &key : {ClientProxy::proxyTypeC, ClientProxy::proxyHostC, ClientProxy::proxyPortC,
                     ClientProxy::proxyNeedsAuthC, ClientProxy::proxyUserC, ClientProxy::proxyPassC})
                settings.setValue(key, QStringLiteral("x"));
            // These two keys must survive: one shares the Proxy group with no legacy meaning, the
            // other lies outside it. The cleanup therefore has to remove the six keys by name and
            // not the group as a whole.
            settings.setValue(QStringLiteral("Proxy/other"), QStringLiteral("kept"));
            settings.setValue(QStringLiteral("timeout"), 42);
        }

        ClientProxy().cleanupGlobalNetworkConfiguration();
        auto settings = userSettings();
        QCOMPARE(settings.allKeys(), (QStringList {QStringLiteral("Proxy/other"), QStringLiteral("timeout")}));
    }

    void lookupSystemProxy_data()
    {
        QTest::addColumn<QByteArray>("environmentProxy");
        QTest::addColumn<int>("type");
        QTest::addColumn<QString>("host");
        // The null value makes EnvironmentValue unset http_proxy, so the lookup finds nothing and
        // answers with NoProxy and an empty host instead of staying silent.
        QTest::newRow("none") << QByteArray() << int(QNetworkProxy::NoProxy) << QString();
        QTest::newRow("http") << QByteArray("http://system-proxy.example:3128") << int(QNetworkProxy::HttpProxy)
                              << QStringLiteral("system-proxy.example");
    }

    void lookupSystemProxy()
    {
        QFETCH(QByteArray, environmentProxy);
        QFETCH(int, type);
        QFETCH(QString, host);
        NoSystemProxy clean;
        EnvironmentValue httpProxy("http_proxy", environmentProxy);

        ProxyReceiver receiver;
        ClientProxy::lookupSystemProxyAsync(QUrl(QStringLiteral("http://server.example/")), &receiver,
            [&receiver](const QNetworkProxy &proxy) { receiver.slotProxy(proxy); });
        // The callback must not run inside the call. It comes later through the event loop, in the
        // receiver's thread, although the lookup itself runs elsewhere.
        QVERIFY(receiver.received.isEmpty());
        QTRY_COMPARE(receiver.received.count(), 1);
        QCOMPARE(int(receiver.received.first().type()), type);
        QCOMPARE(receiver.received.first().hostName(), host);
        QCOMPARE(receiver.threads.first(), QThread::currentThread());
        // The pool is drained first and the pending events are delivered second, so a repeated
        // callback would have arrived before the final count confirms exactly one.
        QThreadPool::globalInstance()->waitForDone();
        QCoreApplication::processEvents();
        QCOMPARE(receiver.received.count(), 1);
    }
};

QTEST_GUILESS_MAIN(TestClientProxy)
#include "testclientproxy.moc"
