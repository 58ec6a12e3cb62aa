// The credentials of a browser login: which requests carry the app password, that challenges are
// never answered, what removing the account deletes from the keychain, and the re-login window with
// a new browser login.
#include "common/timings.h"
#include "configfolders.h"
#include "creds/flow2authwidget.h"
#include "creds/webflowcredentials.h"
#include "creds/webflowcredentialsdialog.h"
#include "guitestmain.h"
#include "inmemorykeychain.h"
#include "keychain/keychainchunk.h"
#include "logintesthelpers.h"
#include "modelserver.h"
#include "network/accessmanager.h"
#include "networkjobtesthelpers.h"
#include "platformfakes.h"
#include "style/yubsnackbar.h"

#include <QNetworkReply>
#include <QPointer>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QTest>
#include <QWindow>

using namespace Qiv;
using namespace Qiv::Testing;
using namespace std::chrono_literals;

namespace {

const QByteArray aliceHeader = "Basic " + QByteArray("alice:app-secret").toBase64();

/// The Authorization header a request to the server's path carried.
QByteArray sentAuthorization(const TestServer &server, const QString &path)
{
    const auto requests = server.requests("GET", path);
    return requests.isEmpty() ? QByteArray("<none>") : requests.last().header("Authorization");
}

bool waitForReply(QNetworkReply *reply)
{
    return QTest::qWaitFor([reply] { return reply->isFinished(); });
}

/// An account of a browser-login server whose app password the server no longer takes.
struct Relogin
{
    Relogin() { server.model.probes().rootChallenge.clear(); }

    /// Asks the user to log in again: true once the re-login window's browser login has its link.
    bool start()
    {
        credentials->askFromUser();
        if (!QTest::qWaitFor([this] { return credentials->reloginDialog() != nullptr; }))
            return false;
        dialog = credentials->reloginDialog();
        return server.listening && QTest::qWaitFor([this] {
            return !dialog->loginWidget()->flow()->authorisationLink().isEmpty() && !browser.opened.isEmpty();
        });
    }

    ModelServer server;
    GuiTest::RecordingUrlOpener browser;
    const AccountPtr account = TestHelpers::makeAccount(server.url(),
        new WebFlowCredentials(QStringLiteral("alice"), QStringLiteral("revoked")), QStringLiteral("alice"));
    WebFlowCredentials *const credentials = qobject_cast<WebFlowCredentials *>(account->credentials());
    QSignalSpy asked {credentials, &AbstractCredentials::asked};
    WebFlowCredentialsDialog *dialog = nullptr;
};

} // namespace

class TestWebFlowCredentials : public QObject
{
    Q_OBJECT

private:
    std::unique_ptr<LoginTestEnvironment> _environment;

private Q_SLOTS:
    void initTestCase()
    {
        _environment = std::make_unique<LoginTestEnvironment>();
        QVERIFY(_environment->isValid());
    }

    void authorization_data()
    {
        QTest::addColumn<QString>("password");
        QTest::addColumn<bool>("otherOrigin");
        QTest::addColumn<bool>("markedCrossOrigin");
        QTest::addColumn<bool>("withoutCredentials");
        QTest::addColumn<QByteArray>("header");

        QTest::newRow("own origin") << "app-secret" << false << false << false << aliceHeader;
        QTest::newRow("other origin") << "app-secret" << true << false << false << QByteArray();
        QTest::newRow("marked cross-origin, straight to the manager")
            << "app-secret" << false << true << false << QByteArray();
        QTest::newRow("QNetworkRequest::User") << "app-secret" << false << false << true << QByteArray();
        QTest::newRow("empty password") << "" << false << false << false << QByteArray();
    }

    // The app password goes only to the account's own origin, and only with a password.
    void authorization()
    {
        QFETCH(QString, password);
        QFETCH(bool, otherOrigin);
        QFETCH(bool, markedCrossOrigin);
        QFETCH(bool, withoutCredentials);
        QFETCH(QByteArray, header);

        TestServer own;
        TestServer other;
        for (TestServer *server : {&own, &other}) {
            server->router().onAny([](const ServerRequest &) { return std::optional(ServerResponse(200, "ok")); });
            QVERIFY(server->listen());
        }
        const AccountPtr account
            = TestHelpers::makeAccount(own.url(), new WebFlowCredentials(QStringLiteral("alice"), password));
        TestServer &target = otherOrigin ? other : own;

        QNetworkReply *reply = nullptr;
        if (markedCrossOrigin) {
            // Past the account's request preparation: the web-flow manager itself must strip it.
            QNetworkRequest request(target.url(QStringLiteral("/probe")));
            request.setAttribute(AccessManager::CrossOriginAttribute, true);
            reply = account->networkAccessManager()->get(request);
        } else {
            QNetworkRequest request;
            request.setAttribute(QNetworkRequest::User, withoutCredentials);
            reply = account->sendRawRequest("GET", target.url(QStringLiteral("/probe")), request);
        }
        QVERIFY(waitForReply(reply));
        reply->deleteLater();
        QCOMPARE(sentAuthorization(target, QStringLiteral("/probe")), header);
    }

    // A refused app password is not sent again in answer to the challenge.
    void challengeNotAnswered()
    {
        ModelServer server;
        QVERIFY(server.listening);
        const AccountPtr account = TestHelpers::makeAccount(
            server.url(), new WebFlowCredentials(QStringLiteral("alice"), QStringLiteral("wrong")));
        const QString path = server.model.davPath(QStringLiteral("/"));
        for (int attempt = 0; attempt < 2; ++attempt) {
            QNetworkReply *reply = account->sendRawRequest("PROPFIND", server.url(path));
            QVERIFY(waitForReply(reply));
            QCOMPARE(reply->error(), QNetworkReply::AuthenticationRequiredError);
            QVERIFY(!account->credentials()->stillValid(reply));
            reply->deleteLater();
        }
        // The access manager's own reply to a challenge carries a throw-away user and no password:
        // the app password went out once per attempt, never in answer to the challenge.
        int withAppPassword = 0;
        for (const ServerRequest &request : server.server.requests("PROPFIND", path)) {
            const QByteArray login = QByteArray::fromBase64(request.header("Authorization").mid(6));
            if (login.endsWith(":wrong"))
                ++withAppPassword;
            else
                QVERIFY(login.endsWith(':'));
        }
        QCOMPARE(withAppPassword, 2);
    }

    void keychainOnRemoval_data()
    {
        QTest::addColumn<bool>("removal");
        QTest::newRow("sign-out keeps the certificate") << false;
        QTest::newRow("removal deletes everything") << true;
    }

    // Signing out forgets the app password; removing the account forgets the client certificate and key too.
    void keychainOnRemoval()
    {
        QFETCH(bool, removal);
        _environment->keychain->entries.clear();
        const AccountPtr account = TestHelpers::makeAccount(QUrl(QStringLiteral("https://cloud.example/")),
            new WebFlowCredentials(QStringLiteral("alice"), QStringLiteral("app-secret")), QStringLiteral("alice"),
            QStringLiteral("7"));
        QSignalSpy persisted(account->credentials(), &AbstractCredentials::credentialsPersisted);
        account->credentials()->persist();
        QTRY_COMPARE(persisted.size(), 1);
        int written = 0;
        for (const char *suffix : {"_clientKeyPEM", "_clientCertificatePEM"}) {
            const auto job
                = new KeychainChunk::WriteJob(account.data(), QStringLiteral("alice") + QLatin1String(suffix), "PEM");
            connect(job, &KeychainChunk::WriteJob::finished, this, [&written] { ++written; });
            job->start();
        }
        QTRY_COMPARE(written, 2);
        QCOMPARE(_environment->keychain->entries.size(), 3);

        if (removal)
            account->credentials()->forgetAllSecrets();
        else
            account->credentials()->forgetSensitiveData();
        QTRY_COMPARE(_environment->keychain->entries.size(), removal ? 0 : 2);
        QTest::qWait(20);
        QCOMPARE(_environment->keychain->entries.size(), removal ? 0 : 2);
    }

    // The app password through the system's secret service and back (only in a session with one, as
    // tools/test provides).
    void systemKeychain()
    {
        if (qEnvironmentVariableIsEmpty("DBUS_SESSION_BUS_ADDRESS"))
            QSKIP("no session bus with a secret service");
        _environment->keychain.reset();
        const auto inMemoryAgain
            = qScopeGuard([this] { _environment->keychain = std::make_unique<InMemoryKeychain>(); });
        const QUrl url(QStringLiteral("https://cloud.example/"));
        const QString id = QString::number(QCoreApplication::applicationPid());

        const AccountPtr writer = TestHelpers::makeAccount(url,
            new WebFlowCredentials(QStringLiteral("alice"), QStringLiteral("app-secret")), QStringLiteral("alice"), id);
        QSignalSpy persisted(writer->credentials(), &AbstractCredentials::credentialsPersisted);
        writer->credentials()->persist();
        QVERIFY(persisted.wait(10000));

        const AccountPtr reader = TestHelpers::makeAccount(url, new WebFlowCredentials, QStringLiteral("alice"), id);
        QSignalSpy fetched(reader->credentials(), &AbstractCredentials::fetched);
        reader->credentials()->fetchFromKeychain();
        QVERIFY(fetched.size() == 1 || fetched.wait(10000));
        QCOMPARE(reader->credentials()->password(), QStringLiteral("app-secret"));
        writer->credentials()->forgetAllSecrets();
    }

    // The re-login window, 646 wide, starts a browser login at once; a granted login stores the new
    // app password and reports asked() once.
    void relogin()
    {
        Relogin r;
        QVERIFY(r.start());
        QVERIFY(r.dialog->infoLabel()->text().contains(QStringLiteral("Please login again")));
        QCOMPARE(r.dialog->width(), 646);
        QCOMPARE(r.browser.opened.size(), 1);

        r.server.model.loginFlow().grant();
        // Back from the browser: the window's activation polls at once.
        Q_EMIT r.dialog->onActivate();
        QTRY_COMPARE(r.asked.size(), 1);
        QCOMPARE(r.credentials->password(), r.server.model.loginFlow().appPassword());
        QVERIFY(r.credentials->ready());
        QTRY_VERIFY(!r.credentials->reloginDialog());
        QTest::qWait(20);
        QCOMPARE(r.asked.size(), 1);
    }

    void reloginCancelled_data()
    {
        QTest::addColumn<QString>("how");
        QTest::newRow("escape") << "escape";
        QTest::newRow("close button") << "close";
        QTest::newRow("window manager") << "window";
    }

    // However the re-login window is closed, the cancellation is reported once and the login stops
    // asking the server.
    void reloginCancelled()
    {
        QFETCH(QString, how);
        Relogin r;
        QVERIFY(r.start());
        const QPointer<Flow2Auth> flow = r.dialog->loginWidget()->flow();

        if (how == QLatin1String("escape"))
            QTest::keyClick(r.dialog, Qt::Key_Escape);
        else if (how == QLatin1String("close"))
            r.dialog->close();
        else
            r.dialog->windowHandle()->close();
        QCOMPARE(r.asked.size(), 1);
        QTRY_VERIFY(flow.isNull());
        QTRY_VERIFY(!r.credentials->reloginDialog());
        QCOMPARE(r.credentials->password(), QStringLiteral("revoked"));
        QTest::qWait(20);
        QCOMPARE(r.asked.size(), 1);
    }

    // A re-login whose reply names another server keeps the account's, and the window, still 646
    // wide, grows to show the whole error; closing the window cancels.
    void reloginRefusesOtherServer()
    {
        Relogin r;
        QUrl other = r.server.url();
        other.setPort(r.server.server.port() == 65535 ? 1 : r.server.server.port() + 1);
        r.server.model.loginFlow().serverOverride = other.toString();
        QVERIFY(r.start());
        r.server.model.loginFlow().grant();
        Q_EMIT r.dialog->onActivate();
        QTRY_VERIFY(!r.dialog->loginWidget()->errorSnackbar()->isHidden());
        QVERIFY(r.dialog->loginWidget()->errorSnackbar()->message().contains(other.toDisplayString()));
        const yubSnackBar *snackbar = r.dialog->loginWidget()->errorSnackbar();
        QTRY_VERIFY2(r.dialog->rect().contains(QRect(snackbar->mapTo(r.dialog, QPoint()), snackbar->size())),
            qPrintable(QDebug::toString(QRect(snackbar->mapTo(r.dialog, QPoint()), snackbar->size()))));
        QCOMPARE(r.dialog->width(), 646);
        QCOMPARE(r.account->url(), r.server.url());
        QCOMPARE(r.credentials->password(), QStringLiteral("revoked"));
        QVERIFY(r.asked.isEmpty());

        r.dialog->close();
        QCOMPARE(r.asked.size(), 1);
        QTRY_VERIFY(!r.credentials->reloginDialog());
    }
};

MERRIXDESK_GUI_TEST_MAIN(TestWebFlowCredentials)
#include "testwebflowcredentials.moc"
