// Proxy authentication: no dialog exists before a proxy asks; a proxy in front of the test server
// asks for credentials, the dialog is answered offscreen, and what the user entered is stored (user name in the
// settings, password in the keychain) and offered again; cancelling blocks the proxy; re-entrant requests share one
// dialog; explicitly configured proxies get nothing; and an account that goes during the wait.
#include "accounts/accountmanager.h"
#include "accounts/proxyauthdialog.h"
#include "accounts/proxyauthhandler.h"
#include "config/theme.h"
#include "configfolders.h"
#include "guitestmain.h"
#include "inmemorykeychain.h"
#include "jobs/http/simplenetworkjob.h"
#include "modelserver.h"
#include "networkjobtesthelpers.h"

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QNetworkAccessManager>
#include <QSettings>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>
#include <algorithm>
#include <memory>

using namespace Qiv;
using namespace Qiv::Testing;
using namespace TestHelpers;

namespace {

const QString proxyUser = QStringLiteral("proxy user");
const QString proxyPassword = QStringLiteral("proxy pass");

ProxyAuthDialog *openDialog()
{
    for (QWidget *widget : QApplication::topLevelWidgets()) {
        if (const auto dialog = qobject_cast<ProxyAuthDialog *>(widget); dialog && dialog->isVisible())
            return dialog;
    }
    return nullptr;
}

void fill(ProxyAuthDialog *dialog, const QString &user, const QString &password)
{
    dialog->findChild<QLineEdit *>(QStringLiteral("usernameEdit"))->setText(user);
    dialog->findChild<QLineEdit *>(QStringLiteral("passwordEdit"))->setText(password);
}

/// Answers the dialogs that open: fills each with the next of the passwords and accepts it, and
/// cancels it once none is left. Counts the dialogs.
class DialogAnswerer : public QObject
{
public:
    explicit DialogAnswerer(QStringList passwords)
    {
        connect(&_timer, &QTimer::timeout, this, [this, passwords]() mutable {
            ProxyAuthDialog *dialog = openDialog();
            if (!dialog)
                return;
            ++dialogs;
            shownProxy = dialog->findChild<QLabel *>(QStringLiteral("proxyAddress"))->text();
            if (!passwords.isEmpty()) {
                fill(dialog, proxyUser, passwords.takeFirst());
                dialog->accept();
            } else {
                dialog->reject();
            }
        });
        _timer.start(10);
    }
    explicit DialogAnswerer(bool accept)
        : DialogAnswerer(accept ? QStringList {proxyPassword} : QStringList())
    {
    }

    int dialogs = 0;
    QString shownProxy;

private:
    QTimer _timer;
};

struct RequestResult
{
    bool done = false;
    QNetworkReply::NetworkError error = QNetworkReply::NoError;
    int status = 0;
};

/// Sends a GET of the status document through the account and records the outcome.
std::shared_ptr<RequestResult> get(const AccountPtr &account)
{
    auto result = std::make_shared<RequestResult>();
    const auto job = account->sendRequest("GET", QUrl(QStringLiteral("http://merrixdesk.test/status.php")));
    QObject::connect(job, &SimpleNetworkJob::finishedSignal, [result](QNetworkReply *reply) {
        result->done = true;
        result->error = reply->error();
        result->status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    });
    return result;
}

} // namespace

class TestProxyAuth : public QObject
{
    Q_OBJECT

private:
    std::unique_ptr<TemporaryConfigFolders> _folders;
    std::unique_ptr<InMemoryKeychain> _keychain;

    /// An account of the registry's making, whose requests go through the proxy of the application.
    static AccountPtr makeProxiedAccount()
    {
        const auto account = AccountManager::createAccount();
        account->setUrl(QUrl(QStringLiteral("http://merrixdesk.test/")));
        account->setCredentials(new TestCredentials);
        account->setProxyType(QNetworkProxy::DefaultProxy);
        return account;
    }

    /// A proxy (the test server itself) that asks for the proxy credentials.
    static std::unique_ptr<ModelServer> makeProxy()
    {
        auto proxy = std::make_unique<ModelServer>();
        proxy->model.setProxyCredentials(proxyUser, proxyPassword);
        QNetworkProxy::setApplicationProxy(
            QNetworkProxy(QNetworkProxy::HttpProxy, QStringLiteral("127.0.0.1"), proxy->server.port()));
        return proxy;
    }

    static QString key(const ModelServer &proxy) { return QStringLiteral("127.0.0.1:%1").arg(proxy.server.port()); }

    static QString storedUser(const ModelServer &proxy)
    {
        QSettings settings(ConfigFile().configFile(), QSettings::IniFormat);
        return settings.value(QStringLiteral("Proxy/Credentials/%1/username").arg(key(proxy))).toString();
    }

    [[nodiscard]] QByteArray storedPassword(const ModelServer &proxy) const
    {
        return _keychain->entries.value({Theme::instance()->appName(), key(proxy) + QStringLiteral("/password")});
    }

private Q_SLOTS:
    void initTestCase()
    {
        _folders = std::make_unique<TemporaryConfigFolders>();
        QVERIFY(_folders->isValid());
        _keychain = std::make_unique<InMemoryKeychain>();
    }

    void cleanup() { QNetworkProxy::setApplicationProxy(QNetworkProxy()); }

    // First of all: the accounts made so far had no proxy asking.
    void noDialogBeforeAProxyAsks()
    {
        const auto account = makeProxiedAccount();
        QVERIFY(!ProxyAuthHandler::instance()->dialog());
        const QWidgetList windows = QApplication::topLevelWidgets();
        QVERIFY(std::none_of(windows.cbegin(), windows.cend(),
            [](const QWidget *window) { return qobject_cast<const ProxyAuthDialog *>(window); }));
    }

    void acceptedDialogStoresTheCredentials()
    {
        const auto proxy = makeProxy();
        const auto account = makeProxiedAccount();
        DialogAnswerer answerer(true);
        const auto result = get(account);
        QTRY_VERIFY(result->done);
        QCOMPARE(result->error, QNetworkReply::NoError);
        QCOMPARE(result->status, 200);
        QCOMPARE(answerer.dialogs, 1);
        QCOMPARE(answerer.shownProxy, key(*proxy));
        QCOMPARE(proxy->server.requests().last().header("Proxy-Authorization"),
            "Basic " + (proxyUser + QLatin1Char(':') + proxyPassword).toUtf8().toBase64());
        QCOMPARE(storedUser(*proxy), proxyUser);
        QCOMPARE(storedPassword(*proxy), proxyPassword.toUtf8());

        // Another account through the same proxy gets the credentials without a question.
        const auto second = get(makeProxiedAccount());
        QTRY_VERIFY(second->done);
        QCOMPARE(second->status, 200);
        QCOMPARE(answerer.dialogs, 1);
    }

    void cancelledDialogBlocksTheProxy()
    {
        const auto proxy = makeProxy();
        const auto account = makeProxiedAccount();
        DialogAnswerer answerer(false);
        const auto result = get(account);
        QTRY_VERIFY(result->done);
        QCOMPARE(result->error, QNetworkReply::ProxyAuthenticationRequiredError);
        QCOMPARE(answerer.dialogs, 1);

        const auto again = get(makeProxiedAccount());
        QTRY_VERIFY(again->done);
        QCOMPARE(again->error, QNetworkReply::ProxyAuthenticationRequiredError);
        QCOMPARE(answerer.dialogs, 1);
        QVERIFY(storedUser(*proxy).isEmpty());
    }

    void storedCredentialsAreOfferedAgain()
    {
        const auto first = makeProxy();
        {
            DialogAnswerer answerer(true);
            const auto result = get(makeProxiedAccount());
            QTRY_VERIFY(result->done);
            QCOMPARE(result->status, 200);
        }
        // Another proxy makes the handler forget what it held in memory.
        const auto other = makeProxy();
        {
            DialogAnswerer answerer(false);
            const auto result = get(makeProxiedAccount());
            QTRY_VERIFY(result->done);
            QCOMPARE(answerer.dialogs, 1);
        }
        // Back to the first proxy: the stored user name and password serve, no question.
        QNetworkProxy::setApplicationProxy(
            QNetworkProxy(QNetworkProxy::HttpProxy, QStringLiteral("127.0.0.1"), first->server.port()));
        DialogAnswerer answerer(false);
        const auto result = get(makeProxiedAccount());
        QTRY_VERIFY(result->done);
        QCOMPARE(result->status, 200);
        QCOMPARE(answerer.dialogs, 0);
    }

    void refusedCredentialsAskAgain()
    {
        const auto proxy = makeProxy();
        const auto account = makeProxiedAccount();
        {
            DialogAnswerer answerer({QStringLiteral("wrong"), proxyPassword});
            const auto result = get(account);
            QTRY_VERIFY(result->done);
            QCOMPARE(result->status, 200);
            QCOMPARE(answerer.dialogs, 2);
        }
        // The refused password was replaced by the one that worked.
        QCOMPARE(storedPassword(*proxy), proxyPassword.toUtf8());
    }

    void reentrantRequestsShareOneDialog()
    {
        const auto account = makeProxiedAccount();
        const QNetworkProxy proxy(QNetworkProxy::HttpProxy, QStringLiteral("proxy.test"), 3128);
        QAuthenticator first;
        QAuthenticator second;
        std::unique_ptr<QSignalSpy> finished;
        // While the first request waits for the dialog: the user types, a second request comes,
        // then the user accepts. A second dialog would have emptied the fields.
        QTimer::singleShot(20, this, [&finished] {
            ProxyAuthDialog *dialog = openDialog();
            finished = std::make_unique<QSignalSpy>(dialog, &QDialog::finished);
            fill(dialog, proxyUser, proxyPassword);
        });
        QTimer::singleShot(40, this, [&] { Q_EMIT account->proxyAuthenticationRequired(proxy, &second); });
        QTimer::singleShot(60, this, [] { openDialog()->accept(); });
        Q_EMIT account->proxyAuthenticationRequired(proxy, &first);

        QCOMPARE(first.user(), proxyUser);
        QCOMPARE(first.password(), proxyPassword);
        QCOMPARE(second.user(), proxyUser);
        QCOMPARE(second.password(), proxyPassword);
        QVERIFY(finished);
        QCOMPARE(finished->count(), 1);
    }

    void accountDeletedDuringTheWait()
    {
        AccountPtr account = makeProxiedAccount();
        const QWeakPointer<Account> weak = account.toWeakRef();
        const QNetworkProxy proxy(QNetworkProxy::HttpProxy, QStringLiteral("proxy.test"), 3129);
        QAuthenticator authenticator;
        QTimer::singleShot(20, this, [&] {
            account->resetNetworkAccessManager();
            account.reset();
        });
        QTimer::singleShot(40, this, [] {
            fill(openDialog(), proxyUser, proxyPassword);
            openDialog()->accept();
        });
        Account *raw = account.data();
        Q_EMIT raw->proxyAuthenticationRequired(proxy, &authenticator);
        // The account lived through the call and goes afterwards.
        QCOMPARE(authenticator.user(), proxyUser);
        QTRY_VERIFY(weak.isNull());
    }

    void explicitProxiesGetNothing_data()
    {
        QTest::addColumn<int>("accountType");
        QTest::addColumn<int>("globalType");
        QTest::addColumn<bool>("blocked");

        QTest::newRow("account http") << int(QNetworkProxy::HttpProxy) << int(QNetworkProxy::DefaultProxy) << true;
        QTest::newRow("account socks") << int(QNetworkProxy::Socks5Proxy) << int(QNetworkProxy::NoProxy) << true;
        QTest::newRow("global http") << int(QNetworkProxy::DefaultProxy) << int(QNetworkProxy::HttpProxy) << true;
        QTest::newRow("system default") << int(QNetworkProxy::DefaultProxy) << int(QNetworkProxy::DefaultProxy)
                                        << false;
        QTest::newRow("none") << int(QNetworkProxy::NoProxy) << int(QNetworkProxy::NoProxy) << false;
    }

    void explicitProxiesGetNothing()
    {
        QFETCH(int, accountType);
        QFETCH(int, globalType);
        QFETCH(bool, blocked);

        static quint16 port = 4000;
        const QNetworkProxy proxy(QNetworkProxy::HttpProxy, QStringLiteral("proxy.test"), ++port);
        ConfigFile().setProxyType(globalType);
        const auto account = makeProxiedAccount();
        account->setProxyType(QNetworkProxy::ProxyType(accountType));

        DialogAnswerer answerer(true);
        QAuthenticator authenticator;
        Q_EMIT account->proxyAuthenticationRequired(proxy, &authenticator);
        QCOMPARE(answerer.dialogs, blocked ? 0 : 1);
        QCOMPARE(authenticator.user().isEmpty(), blocked);
        ConfigFile().setProxyType(QNetworkProxy::DefaultProxy);
    }
};

MERRIXDESK_GUI_TEST_MAIN(TestProxyAuth)
#include "testproxyauth.moc"
