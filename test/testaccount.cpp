// The account: server URL and WebDAV paths, names, network access manager and cookie jar, raw
// requests on the wire and TLS decisions.
#include "config/theme.h"
#include "inmemorykeychain.h"
#include "jobs/http/simplenetworkjob.h"
#include "keychain/keychainchunk.h"
#include "network/cookiejar.h"
#include "networkjobtesthelpers.h"
#include "testserver.h"
#include "testtimeouts.h"

#include <QAuthenticator>
#include <QHttpMultiPart>
#include <QNetworkCookieJar>
#include <QPointer>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

using namespace Qiv;
using namespace Qiv::Testing;
using namespace TestHelpers;

namespace {
/// Credentials whose destruction can be observed.
class TrackedCredentials : public TestCredentials
{
public:
    explicit TrackedCredentials(bool *destroyed)
        : _destroyed(destroyed)
    {
    }
    ~TrackedCredentials() override { *_destroyed = true; }

private:
    bool *_destroyed;
};

class TrackedHandler : public TestSslErrorHandler
{
public:
    explicit TrackedHandler(bool *destroyed)
        : TestSslErrorHandler([](const auto &, auto *) { return false; })
        , _destroyed(destroyed)
    {
    }
    ~TrackedHandler() override { *_destroyed = true; }

private:
    bool *_destroyed;
};

QNetworkReply *waitFor(QNetworkReply *reply)
{
    if (!reply->isFinished())
        QSignalSpy(reply, &QNetworkReply::finished).wait(TestTimeouts::wait);
    return reply;
}
} // namespace

class TestAccount : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase() { QStandardPaths::setTestModeEnabled(true); }

    void serverUrls_data()
    {
        QTest::addColumn<QString>("input");
        QTest::addColumn<bool>("publicLink");
        QTest::addColumn<QString>("url");
        QTest::addColumn<QString>("davUser");
        QTest::addColumn<QString>("davPathRoot");

        QTest::newRow("server") << "https://example.org/cloud" << false << "https://example.org/cloud"
                                << ""
                                << "/remote.php/dav/files/";
        QTest::newRow("public link") << "https://example.org/s/AbC123" << true << "https://example.org"
                                     << "AbC123"
                                     << "/public.php/webdav";
        QTest::newRow("public link below index.php")
            << "http://example.org:8080/index.php/s/tok" << true << "http://example.org:8080"
            << "tok"
            << "/public.php/webdav";
        QTest::newRow("trailing slash is no public link")
            << "https://example.org/s/AbC123/" << false << "https://example.org/s/AbC123/"
            << ""
            << "/remote.php/dav/files/";
        QTest::newRow("empty token") << "https://example.org/s/" << true << "https://example.org"
                                     << ""
                                     << "/public.php/webdav";
        // User name and password never stay in the account's URL.
        QTest::newRow("user information")
            << "https://bob:secret@example.org/cloud" << false << "https://example.org/cloud"
            << ""
            << "/remote.php/dav/files/";
        QTest::newRow("public link with user information")
            << "https://bob:secret@example.org/s/tok" << true << "https://example.org"
            << "tok"
            << "/public.php/webdav";
    }

    void serverUrls()
    {
        QFETCH(QString, input);
        QFETCH(bool, publicLink);
        QFETCH(QString, url);
        QFETCH(QString, davUser);
        QFETCH(QString, davPathRoot);

        auto account = Account::create();
        account->setUrl(QUrl(input));
        QCOMPARE(account->isPublicShareLink(), publicLink);
        QCOMPARE(account->url(), QUrl(url));
        QCOMPARE(account->davUser(), davUser);
        QCOMPARE(account->davPathRoot(), davPathRoot);
        QCOMPARE(account->davPath(), davPathRoot + QLatin1Char('/'));
        QCOMPARE(account->publicShareLinkUrl(), publicLink ? QUrl(input).adjusted(QUrl::RemoveUserInfo) : QUrl());
        QVERIFY(account->davUrl().userInfo().isEmpty());
        if (publicLink)
            QCOMPARE(account->prettyName(), QStringLiteral("Public Share Link"));
    }

    void publicLinkStaysPublic()
    {
        auto account = Account::create();
        account->setUrl(QUrl(QStringLiteral("https://example.org/s/tok")));
        account->setUrl(QUrl(QStringLiteral("https://example.org/cloud")));
        QVERIFY(account->isPublicShareLink());
        QCOMPARE(account->url(), QUrl(QStringLiteral("https://example.org/cloud")));
        QCOMPARE(account->davPathRoot(), QStringLiteral("/public.php/webdav"));
    }

    void davUrlsAndLinks()
    {
        auto account = Account::create();
        account->setUrl(QUrl(QStringLiteral("https://example.org/cloud/")));
        account->setDavUser(QStringLiteral("bob"));
        QCOMPARE(Account::davPathBase(), QStringLiteral("/remote.php/dav/files"));
        QCOMPARE(account->davUrl(), QUrl(QStringLiteral("https://example.org/cloud/remote.php/dav/files/bob/")));
        account->setUserVisibleHost(QStringLiteral("files.example.org"));
        QCOMPARE(account->url().host(), QStringLiteral("example.org"));
        QCOMPARE(account->deprecatedPrivateLinkUrl("42"),
            QUrl(QStringLiteral("https://files.example.org/cloud/index.php/f/42")));
    }

    void namesWithPorts_data()
    {
        QTest::addColumn<QString>("url");
        QTest::addColumn<QString>("displayName");
        QTest::addColumn<QString>("shortcutName");
        QTest::addColumn<QString>("userIdAtHost");
        QTest::newRow("8443") << "https://example.org:8443"
                              << "Bob B:8443"
                              << "example.org:8443 - Bob B"
                              << "bob@example.org:8443";
        QTest::newRow("80 on https") << "https://example.org:80"
                                     << "Bob B"
                                     << "example.org - Bob B"
                                     << "bob@example.org";
        QTest::newRow("443 on http") << "http://example.org:443"
                                     << "Bob B"
                                     << "example.org - Bob B"
                                     << "bob@example.org";
        QTest::newRow("no port") << "https://example.org"
                                 << "Bob B"
                                 << "example.org - Bob B"
                                 << "bob@example.org";
    }

    void namesWithPorts()
    {
        QFETCH(QString, url);
        QFETCH(QString, displayName);
        QFETCH(QString, shortcutName);
        QFETCH(QString, userIdAtHost);
        auto account = Account::create();
        account->setUrl(QUrl(url));
        account->setDavUser(QStringLiteral("bob"));
        account->setDavDisplayName(QStringLiteral("Bob B"));
        QCOMPARE(account->displayName(), displayName);
        QCOMPARE(account->shortcutName(), shortcutName);
        QCOMPARE(account->userIdAtHostWithPort(), userIdAtHost);
    }

    void userNames()
    {
        auto account = Account::create();
        account->setUrl(QUrl(QStringLiteral("https://example.org")));
        QVERIFY(account->davUser().isEmpty());
        QCOMPARE(account->davPath(), QStringLiteral("/remote.php/dav/files//"));
        account->setCredentials(new TestCredentials(QStringLiteral("carol")));
        QCOMPARE(account->davUser(), QStringLiteral("carol"));
        QCOMPARE(account->userFromCredentials(), QStringLiteral("carol"));
        QCOMPARE(account->userIdAtHostWithPort(), QStringLiteral("@example.org"));
        QCOMPARE(account->prettyName(), QStringLiteral("carol"));

        QSignalSpy saved(account.data(), &Account::wantsAccountSaved);
        QSignalSpy pretty(account.data(), &Account::prettyNameChanged);
        QList<QByteArray> order;
        connect(account.data(), &Account::wantsAccountSaved, this, [&order] { order.append("saved"); });
        connect(account.data(), &Account::prettyNameChanged, this, [&order] { order.append("pretty"); });
        account->setDavUser(QStringLiteral("carol-id"));
        account->setDavUser(QStringLiteral("carol-id"));
        QCOMPARE(order, QList<QByteArray>({"saved", "pretty"}));
        QCOMPARE(saved.first().first().value<AccountPtr>(), account);

        QSignalSpy displayChanged(account.data(), &Account::accountChangedDisplayName);
        account->setDavDisplayName(QStringLiteral("Carol"));
        account->setDavDisplayName(QStringLiteral("Carol"));
        QCOMPARE(displayChanged.size(), 2);
        QCOMPARE(account->prettyName(), QStringLiteral("Carol"));
        QVERIFY(account->eliedName(1000) == QStringLiteral("Carol"));
        QVERIFY(account->eliedName(5).size() < 5);
    }

    void identityAndDisplay()
    {
        auto account = Account::create();
        QCOMPARE(account->sharedFromThis(), account);
        QVERIFY(account->e2e());
        QVERIFY(QMetaType::fromName("AccountPtr").isValid());
        QVERIFY(QMetaType::fromName("Account*").isValid());
        QCOMPARE(account->serverColor(), QColor(QStringLiteral("#718095")));
        QCOMPARE(account->headerColor(), account->serverColor());
        QCOMPARE(account->accentColor(), account->serverColor());
        QCOMPARE(account->headerTextColor(), QColor(Qt::black));
        QSignalSpy avatar(account.data(), &Account::accountChangedAvatar);
        QImage image(2, 2, QImage::Format_ARGB32);
        account->setAvatar(image);
        QCOMPARE(avatar.size(), 1);
        QCOMPARE(account->avatar(), image);
        QVERIFY(!account->capabilities().isValid());
        QVERIFY(account->capabilities().shareAPI());

        QWeakPointer<Account> weak = account;
        Account *raw = account.data();
        account.reset();
        QVERIFY(weak.isNull());
        Q_UNUSED(raw);
    }

    void properties_data()
    {
        QTest::addColumn<QByteArray>("name");
        QTest::addColumn<QByteArray>("type");
        QTest::addColumn<bool>("writable");
        QTest::addColumn<QByteArray>("notify");
        const auto row = [](const char *name, const char *type, bool writable, const char *notify) {
            QTest::newRow(name) << QByteArray(name) << QByteArray(type) << writable << QByteArray(notify);
        };
        row("id", "QString", true, "");
        row("davUser", "QString", true, "");
        row("davDisplayName", "QString", true, "");
        row("prettyName", "QString", false, "prettyNameChanged");
        row("url", "QUrl", true, "");
        row("e2eEncryptionKeysGenerationAllowed", "bool", true, "");
        row("askUserForMnemonic", "bool", true, "askUserForMnemonicChanged");
        row("proxyType", "QNetworkProxy::ProxyType", true, "proxyTypeChanged");
        row("proxyHostName", "QString", true, "proxyHostNameChanged");
        row("proxyPort", "int", true, "proxyPortChanged");
        row("proxyNeedsAuth", "bool", true, "proxyNeedsAuthChanged");
        row("proxyUser", "QString", true, "proxyUserChanged");
        row("proxyPassword", "QString", true, "proxyPasswordChanged");
        row("uploadLimitSetting", "Qiv::Account::AccountNetworkTransferLimitSetting", true,
            "uploadLimitSettingChanged");
        row("downloadLimitSetting", "Qiv::Account::AccountNetworkTransferLimitSetting", true,
            "downloadLimitSettingChanged");
        row("uploadLimit", "uint", true, "uploadLimitChanged");
        row("downloadLimit", "uint", true, "downloadLimitChanged");
        row("encryptionCertificateFingerprint", "QByteArray", true, "encryptionCertificateFingerprintChanged");
        row("fileProviderDomainIdentifier", "QString", true, "");
    }

    void properties()
    {
        QFETCH(QByteArray, name);
        QFETCH(QByteArray, type);
        QFETCH(bool, writable);
        QFETCH(QByteArray, notify);
        const QMetaObject &meta = Account::staticMetaObject;
        QCOMPARE(meta.propertyCount() - meta.propertyOffset(), 19);
        const int index = meta.indexOfProperty(name.constData());
        QVERIFY(index >= meta.propertyOffset());
        const QMetaProperty property = meta.property(index);
        QCOMPARE(QByteArray(property.typeName()), type);
        QVERIFY(property.isReadable());
        QCOMPARE(property.isWritable(), writable);
        QCOMPARE(property.hasNotifySignal() ? property.notifySignal().name() : QByteArray(), notify);
    }

    void writingThroughProperties_data()
    {
        QTest::addColumn<QByteArray>("name");
        QTest::addColumn<QVariant>("value");
        QTest::newRow("askUserForMnemonic") << QByteArray("askUserForMnemonic") << QVariant(true);
        QTest::newRow("proxyType") << QByteArray("proxyType") << QVariant::fromValue(QNetworkProxy::HttpProxy);
        QTest::newRow("proxyHostName") << QByteArray("proxyHostName") << QVariant(QStringLiteral("proxy.example.org"));
        QTest::newRow("proxyPort") << QByteArray("proxyPort") << QVariant(3128);
        QTest::newRow("proxyNeedsAuth") << QByteArray("proxyNeedsAuth") << QVariant(true);
        QTest::newRow("proxyUser") << QByteArray("proxyUser") << QVariant(QStringLiteral("carol"));
        QTest::newRow("proxyPassword") << QByteArray("proxyPassword") << QVariant(QStringLiteral("pw"));
        QTest::newRow("uploadLimitSetting") << QByteArray(
            "uploadLimitSetting") << QVariant::fromValue(Account::AccountNetworkTransferLimitSetting::ManualLimit);
        QTest::newRow("downloadLimitSetting") << QByteArray(
            "downloadLimitSetting") << QVariant::fromValue(Account::AccountNetworkTransferLimitSetting::ManualLimit);
        QTest::newRow("uploadLimit") << QByteArray("uploadLimit") << QVariant(500u);
        QTest::newRow("downloadLimit") << QByteArray("downloadLimit") << QVariant(700u);
        QTest::newRow("encryptionCertificateFingerprint")
            << QByteArray("encryptionCertificateFingerprint") << QVariant(QByteArray("ab:cd"));
        QTest::newRow("fileProviderDomainIdentifier")
            << QByteArray("fileProviderDomainIdentifier") << QVariant(QStringLiteral("domain-1"));
    }

    void writingThroughProperties()
    {
        QFETCH(QByteArray, name);
        QFETCH(QVariant, value);
        auto account = makeAccount(QUrl(QStringLiteral("https://example.org")));
        const QMetaProperty property
            = Account::staticMetaObject.property(Account::staticMetaObject.indexOfProperty(name.constData()));
        QVERIFY(property.isValid());
        std::unique_ptr<QSignalSpy> notified;
        if (property.hasNotifySignal())
            notified = std::make_unique<QSignalSpy>(account.data(), property.notifySignal());
        QVERIFY(account->setProperty(name.constData(), value));
        QCOMPARE(account->property(name.constData()), value);
        if (notified)
            QCOMPARE(notified->size(), 1);
    }

    void replacingTheManagerKeepsCookiesAndProxy_data()
    {
        QTest::addColumn<bool>("newCredentials");
        QTest::newRow("new credentials") << true;
        QTest::newRow("reset") << false;
    }

    void replacingTheManagerKeepsCookiesAndProxy()
    {
        QFETCH(bool, newCredentials);
        // Outlives the account, whose credentials (kept in the "reset" row) set it when they go.
        bool firstDestroyed = false;
        auto account = Account::create();
        account->setUrl(QUrl(QStringLiteral("https://example.org")));
        account->setCredentials(new TrackedCredentials(&firstDestroyed));
        QPointer<QNetworkAccessManager> firstManager = account->networkAccessManager();
        QVERIFY(firstManager);
        QPointer<CookieJar> jar = qobject_cast<CookieJar *>(firstManager->cookieJar());
        QVERIFY(jar);
        jar->setAllCookies({QNetworkCookie("session", "value")});
        const QNetworkProxy proxy(QNetworkProxy::HttpProxy, QStringLiteral("proxy.example.org"), 3128);
        firstManager->setProxy(proxy);
        // Another holder keeps the old manager for a while.
        auto held = account->sharedNetworkAccessManager();

        if (newCredentials)
            account->setCredentials(new TestCredentials(QStringLiteral("dave")));
        else
            account->resetNetworkAccessManager();
        QCOMPARE(firstDestroyed, newCredentials);
        QCOMPARE(account->credentials()->user(), newCredentials ? QStringLiteral("dave") : QStringLiteral("alice"));

        QNetworkAccessManager *manager = account->networkAccessManager();
        QVERIFY(manager != firstManager.data());
        QCOMPARE(manager->cookieJar(), jar.data());
        QCOMPARE(jar->parent(), manager);
        QCOMPARE(manager->proxy(), proxy);
        QSignalSpy relayed(account.data(), &Account::proxyAuthenticationRequired);
        QAuthenticator authenticator;
        Q_EMIT manager->proxyAuthenticationRequired(proxy, &authenticator);
        QCOMPARE(relayed.size(), 1);

        // The old manager goes with the event loop once its last holder lets go; the jar stays.
        held.reset();
        QTRY_VERIFY(firstManager.isNull());
        QVERIFY(jar);
        QCOMPARE(jar->allCookies().size(), 1);
    }

    void requestBodyOwnership_data()
    {
        QTest::addColumn<bool>("handedOver");
        QTest::newRow("the caller keeps the body") << false;
        QTest::newRow("the job takes the body") << true;
    }

    void requestBodyOwnership()
    {
        QFETCH(bool, handedOver);
        TestServer server;
        QVERIFY(server.listen());
        // A redirect makes the job send the body a second time.
        server.router().on("PUT", QStringLiteral("/start"), respond(ServerResponse::redirect(307, "/upload")));
        server.router().on("PUT", QStringLiteral("/upload"), respond(ServerResponse(201)));
        auto account = makeAccount(server.url());

        // An upload's file, as a transfer job holds it.
        QTemporaryDir dir;
        auto file = std::make_unique<QFile>(dir.filePath(QStringLiteral("upload.bin")));
        QVERIFY(file->open(QIODevice::ReadWrite));
        file->write("file contents");
        QVERIFY(file->seek(0));
        QPointer<QFile> watched = file.get();

        QNetworkRequest request;
        request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/octet-stream"));
        QPointer<SimpleNetworkJob> job = handedOver
            ? account->sendRequest("PUT", server.url(QStringLiteral("/start")), request, std::move(file))
            : account->sendRequest("PUT", server.url(QStringLiteral("/start")), request, file.get());
        QTRY_VERIFY(job.isNull());

        const auto sent = server.requests();
        QCOMPARE(sent.size(), 2);
        for (const auto &received : sent)
            QCOMPARE(received.body, QByteArray("file contents"));
        if (handedOver) {
            // Gone with the job.
            QVERIFY(watched.isNull());
        } else {
            // Still the caller's, open and usable.
            QVERIFY(watched);
            QVERIFY(file->isOpen());
            QVERIFY(file->seek(0));
            QCOMPARE(file->readAll(), QByteArray("file contents"));
        }
    }

    void defaultProxyIsNotCarriedOver()
    {
        auto account = makeAccount(QUrl(QStringLiteral("https://example.org")));
        account->setCredentials(new TestCredentials);
        QCOMPARE(account->networkAccessManager()->proxy().type(), QNetworkProxy::DefaultProxy);
    }

    void tlsConfiguration()
    {
        auto account = Account::create();
        const QSslConfiguration config = account->getOrCreateSslConfig();
        QVERIFY(!config.testSslOption(QSsl::SslOptionDisableSessionTickets));
        QVERIFY(!config.testSslOption(QSsl::SslOptionDisableSessionSharing));
        QVERIFY(!config.testSslOption(QSsl::SslOptionDisableSessionPersistence));
        QCOMPARE(config.ocspStaplingEnabled(), Theme::instance()->enableStaplingOCSP());

        QSslConfiguration own = QSslConfiguration::defaultConfiguration();
        own.setSslOption(QSsl::SslOptionDisableSessionTickets, true);
        own.setPeerVerifyDepth(3);
        account->setSslConfiguration(own);
        QCOMPARE(account->getOrCreateSslConfig(), own);
    }

    void trustSettings()
    {
        auto account = Account::create();
        bool firstDestroyed = false;
        auto first = new TrackedHandler(&firstDestroyed);
        account->setSslErrorHandler(first);
        account->setSslErrorHandler(first);
        QVERIFY(!firstDestroyed);
        bool secondDestroyed = false;
        account->setSslErrorHandler(new TrackedHandler(&secondDestroyed));
        QVERIFY(firstDestroyed);

        const QSslCertificate cert = TestCertificate::loopback().certificate;
        account->setApprovedCerts({cert});
        account->addApprovedCerts({cert});
        QCOMPARE(account->approvedCerts().size(), 2);
        account->setTrustCertificates(true);
        QVERIFY(account->trustCertificates());
        account.reset();
        QVERIFY(secondDestroyed);
    }

    // The end of one aborted request may delete other replies at once (a job's receiver ends
    // further jobs): aborting passes over the ones gone and ends the rest.
    void abortingPassesOverRepliesDeletedMeanwhile()
    {
        TestServer server;
        QVERIFY(server.listen());
        server.router().onAny(respond(ServerResponse::hang()));
        auto account = makeAccount(server.url());
        QNetworkReply *first = account->sendRawRequest("GET", server.url(QStringLiteral("/first")));
        QPointer<QNetworkReply> second = account->sendRawRequest("GET", server.url(QStringLiteral("/second")));
        std::unique_ptr<QNetworkReply> third(account->sendRawRequest("GET", server.url(QStringLiteral("/third"))));
        std::unique_ptr<QNetworkReply> owned(first);
        QTRY_COMPARE(server.requests().size(), 3);
        QObject::connect(first, &QNetworkReply::finished, [&second] { delete second.data(); });

        account->abortRequests();
        QVERIFY(second.isNull());
        QCOMPARE(first->error(), QNetworkReply::OperationCanceledError);
        QCOMPARE(third->error(), QNetworkReply::OperationCanceledError);
    }

    void tlsDecisionsWithoutTheWire()
    {
        TestServer server;
        QVERIFY(server.listen());
        server.router().onAny(respond(ServerResponse(200)));
        auto account = makeAccount(server.url());
        std::unique_ptr<QNetworkReply> reply(waitFor(account->sendRawRequest("GET", server.url())));

        QTest::ignoreMessage(
            QtWarningMsg, QRegularExpression(QStringLiteral("called without valid SSL error handler for account")));
        const QSslCertificate certA = TestCertificate::loopback().certificate;
        const QSslCertificate certB = TestCertificate::generate(QStringLiteral("b"), {}).certificate;
        account->slotHandleSslErrors(reply.get(), {QSslError(QSslError::SelfSignedCertificate, certA)});

        auto handler = new TestSslErrorHandler([](const auto &, auto *) { return false; });
        account->setSslErrorHandler(handler);
        // Nothing to decide about.
        account->slotHandleSslErrors(reply.get(), {});
        QCOMPARE(handler->calls, 0);
        // Two errors about one certificate: refused once, then never asked about again.
        account->slotHandleSslErrors(reply.get(),
            {QSslError(QSslError::SelfSignedCertificate, certA), QSslError(QSslError::CertificateExpired, certA)});
        QCOMPARE(handler->calls, 1);
        account->slotHandleSslErrors(reply.get(), {QSslError(QSslError::CertificateExpired, certA)});
        QCOMPARE(handler->calls, 1);
        // One certificate not refused yet brings the question back.
        account->slotHandleSslErrors(reply.get(),
            {QSslError(QSslError::SelfSignedCertificate, certA), QSslError(QSslError::SelfSignedCertificate, certB)});
        QCOMPARE(handler->calls, 2);
    }

    void timeoutPauserStopsAndRestartsTheJobTimer()
    {
        QTimer timer;
        timer.setInterval(60000);
        timer.start();
        QNetworkAccessManager manager;
        std::unique_ptr<QNetworkReply> reply(manager.get(QNetworkRequest(QUrl(QStringLiteral("http://127.0.0.1:1/")))));
        reply->setProperty("timer", QVariant::fromValue(&timer));
        {
            NetworkJobTimeoutPauser pauser(reply.get());
            QVERIFY(!timer.isActive());
        }
        QVERIFY(timer.isActive());
        QCOMPARE(timer.interval(), 60000);
    }

    void cookies()
    {
        auto account = makeAccount(QUrl(QStringLiteral("https://example.org")));
        account->setProperty("id", QStringLiteral("3"));
        QCOMPARE(account->cookieJarPath(),
            QStandardPaths::writableLocation(QStandardPaths::AppConfigLocation) + QStringLiteral("/cookies3.db"));

        auto jar = qobject_cast<CookieJar *>(account->networkAccessManager()->cookieJar());
        QVERIFY(jar->setCookiesFromUrl({QNetworkCookie("a", "1")}, QUrl(QStringLiteral("https://example.org/"))));

        QNetworkAccessManager guest;
        account->lendCookieJarTo(&guest);
        QCOMPARE(guest.cookieJar(), jar);
        QCOMPARE(jar->parent(), account->networkAccessManager());
        QCOMPARE(guest.cookieJar()->cookiesForUrl(QUrl(QStringLiteral("https://example.org/"))).size(), 1);

        account->clearCookieJar();
        QVERIFY(jar->allCookies().isEmpty());
    }

    void clearingAForeignJarOnlyComplains()
    {
        auto account = makeAccount(QUrl(QStringLiteral("https://example.org")));
        auto foreign = new QNetworkCookieJar;
        foreign->setCookiesFromUrl({QNetworkCookie("a", "1")}, QUrl(QStringLiteral("https://example.org/")));
        account->networkAccessManager()->setCookieJar(foreign);
        QTest::ignoreMessage(QtCriticalMsg, QRegularExpression(QStringLiteral("ASSERT: \"jar\"")));
        account->clearCookieJar();
        QCOMPARE(foreign->cookiesForUrl(QUrl(QStringLiteral("https://example.org/"))).size(), 1);
    }

    void rawRequestsByVerbAndBody()
    {
        TestServer server;
        QVERIFY(server.listen());
        server.router().onAny(respond(ServerResponse(200, "ok")));
        auto account = makeAccount(server.url());
        const QUrl url = server.url(QStringLiteral("/v"));

        std::unique_ptr<QNetworkReply>(
            waitFor(account->sendRawRequest("GET", url, QNetworkRequest(), QByteArray("get body"))));
        std::unique_ptr<QNetworkReply>(
            waitFor(account->sendRawRequest("POST", url, QNetworkRequest(), static_cast<QIODevice *>(nullptr))));
        std::unique_ptr<QNetworkReply>(waitFor(account->sendRawRequest("DELETE", url)));
        std::unique_ptr<QNetworkReply>(waitFor(account->sendRawRequest("MKCOL", url)));
        std::unique_ptr<QHttpMultiPart> parts(makeMultipart("multipart body"));
        std::unique_ptr<QNetworkReply>(waitFor(account->sendRawRequest("PUT", url, QNetworkRequest(), parts.get())));
        std::unique_ptr<QNetworkReply> head(waitFor(account->sendRawRequest("HEAD", url)));

        const auto &requests = server.requests();
        QCOMPARE(requests.size(), 6);
        QCOMPARE(requests.at(0).method, QByteArray("GET"));
        QCOMPARE(requests.at(0).body, QByteArray("get body"));
        QCOMPARE(requests.at(1).method, QByteArray("POST"));
        QVERIFY(requests.at(1).body.isEmpty());
        QCOMPARE(requests.at(2).method, QByteArray("DELETE"));
        QCOMPARE(requests.at(3).method, QByteArray("MKCOL"));
        QCOMPARE(requests.at(4).method, QByteArray("PUT"));
        QVERIFY(requests.at(4).body.contains("multipart body"));
        QCOMPARE(requests.at(5).method, QByteArray("HEAD"));
        QCOMPARE(head->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(), 200);
    }

    void invalidCredentialsLookUpTheAppPassword()
    {
        InMemoryKeychain keychain;
        auto account = makeAccount(QUrl(QStringLiteral("https://example.org")));
        QSignalSpy invalid(account.data(), &Account::invalidCredentials);
        QSignalSpy retrieved(account.data(), &Account::appPasswordRetrieved);
        account->handleInvalidCredentials();
        QCOMPARE(invalid.size(), 1);
        QTRY_COMPARE(retrieved.size(), 1);

        // The account may be gone before the keychain answers: the answer to a later request comes
        // after the one to the account's.
        account->handleInvalidCredentials();
        account.reset();
        KeychainChunk::ReadJob later(QStringLiteral("later"));
        later.setAutoDelete(false);
        QSignalSpy laterDone(&later, &KeychainChunk::ReadJob::finished);
        later.start();
        QVERIFY(laterDone.wait(TestTimeouts::wait));
    }
};

QTEST_MAIN(TestAccount)
#include "testaccount.moc"
