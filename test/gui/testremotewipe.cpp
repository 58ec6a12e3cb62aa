// The remote wipe against the test server's wipe endpoints: what the check sends, the order of a
// wipe (folders, account, success notice), the answers that ask the user to log in again instead,
// redirects, two accounts with one display name, and the account's end.
#include "accounts/accountmanager.h"
#include "accounts/remotewipe.h"
#include "configfolders.h"
#include "folders/folderman.h"
#include "guitestmain.h"
#include "inmemorykeychain.h"
#include "modelserver.h"
#include "networkjobtesthelpers.h"
#include "timingstesthelpers.h"

#include <QNetworkCookie>
#include <QNetworkCookieJar>
#include <QSignalSpy>
#include <QTest>

using namespace Qiv;
using namespace Qiv::Testing;
using namespace TestHelpers;
using namespace std::chrono_literals;

namespace {

const QString checkPath = QStringLiteral("/index.php/core/wipe/check");
const QString successPath = QStringLiteral("/index.php/core/wipe/success");
// The plus, space, ampersand and equals sign all have a meaning in a form body. Percent-encoded,
// the password reads s3cr%2Bt%20%26x%3Dy; sent raw, the ampersand would end the token early.
const QString appPassword = QStringLiteral("s3cr+t &x=y");

/// Test credentials that hold an app password, and load nothing from the keychain.
class AppPasswordCredentials : public TestCredentials
{
public:
    using TestCredentials::TestCredentials;
    // The wipe check takes its token from here, which makes the password of the test account also
    // the token that the server sees.
    QString appPassword() const override { return _password; }
    // Reports the credentials as fetched within the call itself, so connecting does not wait for a
    // keychain job.
    void fetchFromKeychain(const QString &) override
    {
        _wasFetched = true;
        Q_EMIT fetched();
    }
};

} // namespace

class TestRemoteWipe : public QObject
{
    Q_OBJECT

private:
    std::unique_ptr<TemporaryConfigFolders> _folders;
    std::unique_ptr<InMemoryKeychain> _keychain;
    /// Accounts check their connection only when a test asks them to.
    std::unique_ptr<Timings::Override> _rareChecks;
    std::unique_ptr<FolderMan> _folderMan;
    std::unique_ptr<ModelServer> _server;
    // One log for the signals of the client and the requests that reach the server, so that a
    // single comparison can prove the order across both. It is cleared in init().
    QStringList _events;

    /// Registers an account on the test server whose app password is its password.
    AccountState *addAccount(const QString &password = appPassword)
    {
        const auto account = makeAccount(
            _server->url(), new AppPasswordCredentials(QStringLiteral("alice"), password), QStringLiteral("alice"));
        return AccountManager::instance()->addAccount(account);
    }

    [[nodiscard]] QList<ServerRequest> requests(const QString &path) const
    {
        // Only POST requests count, so a GET on a wipe path would not satisfy a test that waits
        // for one.
        return _server->server.requests("POST", path);
    }

private Q_SLOTS:
    void initTestCase()
    {
        _folders = std::make_unique<TemporaryConfigFolders>();
        QVERIFY(_folders->isValid());
        _keychain = std::make_unique<InMemoryKeychain>();
        _folderMan = std::make_unique<FolderMan>();
        // As the application hands its folder manager over.
        AccountManager::instance()->setLocalDataWiper(_folderMan.get());
        _rareChecks = std::make_unique<Timings::Override>(withInterval(&Timings::connectionCheckInterval, 1h));
        // The folder manager and the account manager outlast the single tests, so these
        // connections are made once. Made in init(), they would add each event to the log once
        // more with every test.
        connect(
            _folderMan.get(), &FolderMan::wipeDone, this, [this] { _events.append(QStringLiteral("folders wiped")); });
        connect(AccountManager::instance(), &AccountManager::accountRemoved, this,
            [this] { _events.append(QStringLiteral("account removed")); });
    }

    void init()
    {
        _events.clear();
        // A new server for each test starts with no recorded requests and no ordered wipes. The
        // connection below belongs to this server and goes with it, so it has to be made anew each
        // time.
        _server = std::make_unique<ModelServer>();
        QVERIFY(_server->listening);
        _server->model.setPassword(appPassword);
        // Requests of the ordinary connection check also arrive here; the filter keeps them out of
        // the event order.
        connect(&_server->server, &TestServer::requestReceived, this, [this](const ServerRequest &request) {
            if (request.path == checkPath || request.path == successPath)
                _events.append(request.path);
        });
    }

    // Runs after failed tests too. The tests compare the number of registered accounts, so none
    // may be left over from the test before.
    void cleanup() { AccountManager::instance()->shutdown(); }

    void cleanupTestCase() { _folderMan.reset(); }

    // Holds the state, the account and the wipe handler only through weak pointers. A strong
    // AccountPtr kept here would keep the account alive, and the checks at the end that everything
    // goes would time out.
    void wipe()
    {
        _server->model.remoteWipe().orderedWipes.insert(appPassword);
        QPointer<AccountState> state = addAccount();
        QWeakPointer<Account> account = state->account().toWeakRef();
        QPointer<RemoteWipe> remoteWipe = state->remoteWipe();
        QTRY_COMPARE(state->state(), AccountState::Connected);
        // Gives the account a cookie for the server's address, so that the later checks for a
        // missing Cookie header mean something: a wipe request sent with the account's cookie jar
        // would carry it.
        state->account()->networkAccessManager()->cookieJar()->setCookiesFromUrl(
            {QNetworkCookie("session", "cookie-value")}, _server->url());
        QSignalSpy authorized(remoteWipe.data(), &RemoteWipe::authorized);

        // The keychain holds no app password: it comes from the credentials, before signing out.
        state->account()->handleInvalidCredentials();
        // The success notice is the last step of a wipe, so once it has arrived the whole order
        // can be compared.
        QTRY_COMPARE(requests(successPath).size(), 1);

        // The server may hear of success only after the folders are wiped and the account is
        // removed.
        QCOMPARE(_events,
            (QStringList {checkPath, QStringLiteral("folders wiped"), QStringLiteral("account removed"), successPath}));
        QCOMPARE(authorized.count(), 1);
        const ServerRequest check = requests(checkPath).first();
        QCOMPARE(check.body, "token=" + QUrl::toPercentEncoding(appPassword));
        QCOMPARE(check.header("Content-Type"), QByteArray("application/x-www-form-urlencoded"));
        QVERIFY(!check.hasHeader("Authorization"));
        QVERIFY(!check.hasHeader("Cookie"));
        const ServerRequest success = requests(successPath).first();
        QCOMPARE(success.body, check.body);
        QVERIFY(!success.hasHeader("Authorization"));
        QVERIFY(!success.hasHeader("Cookie"));
        QCOMPARE(_server->model.remoteWipe().succeededTokens, QStringList {appPassword});
        QVERIFY(AccountManager::instance()->accounts().isEmpty());

        // Everything of the account goes: the state, the account, the wipe handler.
        QTRY_VERIFY(state.isNull());
        QTRY_VERIFY(remoteWipe.isNull());
        QTRY_VERIFY(account.isNull());
        // Leaves time for a second success notice, which the count below would reveal.
        QTest::qWait(50);
        QCOMPARE(requests(successPath).size(), 1);
    }

    void noWipeAsksTheUser_data()
    {
        QTest::addColumn<ServerResponse>("answer");
        QTest::newRow("no wipe") << ServerResponse(200, R"({"wipe":false})", "application/json");
        QTest::newRow("no member") << ServerResponse(200, "{}", "application/json");
        // The text "true" is not the JSON value true and must not count as an order to wipe.
        QTest::newRow("wipe as text") << ServerResponse(200, R"({"wipe":"true"})", "application/json");
        QTest::newRow("not json") << ServerResponse(200, "<html>wipe</html>", "text/html");
        QTest::newRow("server error") << ServerResponse(500, R"({"error":"<b>down</b>"})", "application/json");
        // The foreign server gets its port only when the test runs, so the row holds a placeholder
        // that noWipeAsksTheUser() replaces with the real address.
        QTest::newRow("redirect") << ServerResponse::redirect(307, "{foreign}");
    }

    void noWipeAsksTheUser()
    {
        QFETCH(ServerResponse, answer);
        ModelServer foreign;
        // The foreign server would order the wipe. A followed 307 repeats the POST with its body,
        // so it would hand over the token and wipe the account.
        foreign.model.remoteWipe().orderedWipes.insert(appPassword);
        const QUrl foreignCheck = foreign.url(checkPath);
        // Only the redirect row has status 307; the other answers go out as they stand in the
        // table.
        if (answer.status() == 307)
            answer = ServerResponse::redirect(307, foreignCheck.toEncoded());
        _server->server.router().on("POST", checkPath, respond(answer));

        AccountState *state = addAccount();
        QTRY_COMPARE(state->state(), AccountState::Connected);
        // Created after the account is connected, so the list holds only the changes that the
        // invalid credentials cause.
        QSignalSpy changes(state, &AccountState::stateChanged);
        QSignalSpy asked(state->account().data(), &Account::credentialsAsked);
        QSignalSpy authorized(state->remoteWipe(), &RemoteWipe::authorized);
        state->account()->handleInvalidCredentials();
        QTRY_COMPARE(asked.count(), 1);

        QList<AccountState::State> seen;
        for (const auto &arguments : changes)
            seen.append(arguments.first().value<AccountState::State>());
        // indexOf() gives -1 for a state that never came. Without this check, AskingCredentials at
        // position 0 would pass the next comparison although SignedOut is missing.
        QVERIFY(seen.indexOf(AccountState::SignedOut) >= 0);
        QVERIFY(seen.indexOf(AccountState::AskingCredentials) > seen.indexOf(AccountState::SignedOut));
        QCOMPARE(authorized.count(), 0);
        QCOMPARE(AccountManager::instance()->accounts().size(), 1);
        QCOMPARE(requests(successPath).size(), 0);
        QVERIFY(foreign.server.requests().isEmpty());
    }

    // The account connects with an app password and then gets plain TestCredentials, which lack
    // the override above. With no token to send, it signs out and neither checks for a wipe nor
    // asks the user.
    void emptyAppPasswordChecksNothing()
    {
        AccountState *state = addAccount();
        QTRY_COMPARE(state->state(), AccountState::Connected);
        QSignalSpy asked(state->account().data(), &Account::credentialsAsked);
        // No app password in memory and none in the keychain.
        state->account()->setCredentials(new TestCredentials(QStringLiteral("alice"), appPassword));
        state->account()->handleInvalidCredentials();
        // Nothing is expected to happen, so there is no signal to wait for; a fixed wait gives a
        // wrong request time to show up.
        QTest::qWait(200);
        QVERIFY(requests(checkPath).isEmpty());
        QCOMPARE(state->state(), AccountState::SignedOut);
        QCOMPARE(asked.count(), 0);
    }

    void onlyTheOrderedAccountGoes()
    {
        // Two accounts with one display name; a lookup by name would find the first.
        AccountState *other = addAccount(QStringLiteral("other-app-password"));
        // Added second on purpose: the lookup by display name then returns the other account, as
        // is checked below, and a wipe that used the name would remove the wrong one.
        AccountState *ordered = addAccount();
        // Only this account is waited for: it has the password that init() set on the server, the
        // other one has not.
        QTRY_COMPARE(ordered->state(), AccountState::Connected);
        other->account()->setDavDisplayName(ordered->account()->davDisplayName());
        QCOMPARE(other->account()->displayName(), ordered->account()->displayName());
        QCOMPARE(AccountManager::instance()->account(ordered->account()->displayName()).data(), other);

        _server->model.remoteWipe().orderedWipes.insert(appPassword);
        const QWeakPointer<Account> orderedAccount = ordered->account().toWeakRef();
        ordered->account()->handleInvalidCredentials();
        QTRY_COMPARE(requests(successPath).size(), 1);
        // The account is removed before the notice is sent, so the count can be compared without
        // another wait.
        QCOMPARE(AccountManager::instance()->accounts().size(), 1);
        QCOMPARE(AccountManager::instance()->accounts().first().data(), other);
        QVERIFY(!other->account()->isRemoteWipeRequested());
        QCOMPARE(_server->model.remoteWipe().succeededTokens, QStringList {appPassword});
        QTRY_VERIFY(orderedAccount.isNull());
    }

    void dataNotWipedKeepsTheAccount()
    {
        _server->model.remoteWipe().orderedWipes.insert(appPassword);
        AccountState *state = addAccount();
        QTRY_COMPARE(state->state(), AccountState::Connected);
        // A folder manager that could not wipe the data.
        RemoteWipe *remoteWipe = state->remoteWipe();
        QVERIFY(
            disconnect(remoteWipe, &RemoteWipe::authorized, _folderMan.get(), &FolderMan::slotWipeFolderForAccount));
        // Queued, so wipeDone comes from the event loop after the emission of authorized has
        // returned, not from within it.
        connect(
            remoteWipe, &RemoteWipe::authorized, _folderMan.get(),
            [this](AccountState *wiped) { Q_EMIT _folderMan->wipeDone(wiped, false); }, Qt::QueuedConnection);

        // Has to be set before the warning is logged. The test also fails if the warning never
        // comes.
        QTest::ignoreMessage(
            QtWarningMsg, QRegularExpression(QStringLiteral("will not notify server about wipe success")));
        state->account()->handleInvalidCredentials();
        // The log entry is made for each wipeDone, whatever its result, so here it marks a wipe
        // that reported failure.
        QTRY_COMPARE(_events.count(QStringLiteral("folders wiped")), 1);
        // Time for a removal or a success notice that must not follow the failure.
        QTest::qWait(100);
        QCOMPARE(AccountManager::instance()->accounts().size(), 1);
        QVERIFY(requests(successPath).isEmpty());
        QCOMPARE(state->state(), AccountState::SignedOut);
    }

    // Removing an account by hand, with no wipe ordered, must free the handler and the account as
    // well. If the two kept each other alive, the waits below would time out.
    void removedAccountReleasesItsWipeHandler()
    {
        AccountState *state = addAccount();
        QPointer<RemoteWipe> remoteWipe = state->remoteWipe();
        const QWeakPointer<Account> account = state->account().toWeakRef();
        AccountManager::instance()->deleteAccount(state);
        QTRY_VERIFY(remoteWipe.isNull());
        QTRY_VERIFY(account.isNull());
        // An ordinary removal is not a wipe, so the server gets no success notice.
        QVERIFY(requests(successPath).isEmpty());
    }
};

MERRIXDESK_GUI_TEST_MAIN(TestRemoteWipe)
#include "testremotewipe.moc"
