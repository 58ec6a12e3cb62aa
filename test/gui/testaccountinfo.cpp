// What an account learns from its server besides the connection: whether the user has signed the
// terms of service, the navigation apps (kept by ETag), and the user's record with the quota.
#include "accounts/accountapp.h"
#include "accounts/termsofservicechecker.h"
#include "accounts/userinfo.h"
#include "accountstatetesthelpers.h"
#include "configfolders.h"
#include "guitestmain.h"
#include "inmemorykeychain.h"
#include "modelserver.h"
#include "networkjobtesthelpers.h"
#include "timingstesthelpers.h"

#include <QJsonArray>
#include <QSignalSpy>
#include <QTest>

using namespace Qiv;
using namespace Qiv::Testing;
using namespace TestHelpers;
using namespace std::chrono_literals;

namespace {

using StatePtr = QExplicitlySharedDataPointer<RecordingAccountState>;

// The same paths set up the replies and pick requests out of the server's log. Terms and
// navigation apps go through the v2 API and the user record through v1, which has another success
// code, as userRecord() shows.
const QString termsPath = QStringLiteral("/ocs/v2.php/apps/terms_of_service/terms");
const QString navigationAppsPath = QStringLiteral("/ocs/v2.php/core/navigation/apps");
const QString userPath = QStringLiteral("/ocs/v1.php/cloud/user");

// Builds one entry of the navigation list and derives both links from the id: for "talk" the href
// ends in /apps/talk/ and the icon in /apps/talk/app.svg. navigationApps() compares these results
// literally, so the pattern must not change on its own.
QJsonObject app(const QString &id, const QString &name)
{
    return {{QStringLiteral("id"), id}, {QStringLiteral("name"), name},
        {QStringLiteral("href"), QStringLiteral("https://example.org/apps/%1/").arg(id)},
        {QStringLiteral("icon"), QStringLiteral("https://example.org/apps/%1/app.svg").arg(id)}};
}

/// A user record reply of the v1 API.
OcsModel::Endpoint userRecord(const QString &id, const QJsonValue &used, const QJsonValue &total)
{
    // OCS v1 reports success with code 100, while the v2 endpoints set up in this file use 200.
    // The quota numbers are JSON values, so a test row can send fractions or negative numbers.
    return {100, QStringLiteral("OK"),
        QJsonObject {{QStringLiteral("id"), id}, {QStringLiteral("display-name"), QStringLiteral("Alice A.")},
            {QStringLiteral("quota"), QJsonObject {{QStringLiteral("used"), used}, {QStringLiteral("quota"), total}}}},
        200, {}};
}

} // namespace

// The config folders, the keychain and the long check interval are shared by the whole run, while
// init() replaces the server before each test and each data row. Request counts therefore start at
// zero, and a test may count the requests of its own accounts exactly.
class TestAccountInfo : public QObject
{
    Q_OBJECT

private:
    // Members are destroyed in reverse order, so the server and the keychain go first and the
    // folders last.
    std::unique_ptr<TemporaryConfigFolders> _folders;
    std::unique_ptr<InMemoryKeychain> _keychain;
    /// Accounts check their connection only when a test asks them to.
    std::unique_ptr<Timings::Override> _rareChecks;
    std::unique_ptr<ModelServer> _server;

    // Makes a new account on the current server, so it works only after init() has run. The state
    // does not start out connected: tests that need that pass in a Connected result themselves.
    [[nodiscard]] StatePtr makeState() const { return makeRecordingState(_server->url()); }

private Q_SLOTS:
    void initTestCase()
    {
        _folders = std::make_unique<TemporaryConfigFolders>();
        QVERIFY(_folders->isValid());
        _keychain = std::make_unique<InMemoryKeychain>();
        // An hour is longer than the run, so no periodic check adds requests to the counts or
        // changes a state between two assertions.
        _rareChecks = std::make_unique<Timings::Override>(withInterval(&Timings::connectionCheckInterval, 1h));
    }

    void init()
    {
        _server = std::make_unique<ModelServer>();
        // A failure in init() makes Qt Test skip the test function, so no test runs against a
        // server that does not listen.
        QVERIFY(_server->listening);
    }

    void termsOfService_data()
    {
        QTest::addColumn<bool>("signedBefore");
        QTest::addColumn<QString>("reply");
        QTest::addColumn<bool>("answered");
        QTest::addColumn<bool>("needToSign");

        // Each reply after an answer that the user has or has not signed: only an OCS answer of
        // the terms app changes what is known.
        for (const bool signedBefore : {false, true}) {
            // Streams the first column and returns the row, so that each call below adds just the
            // other three. The tag joins both parts, as in "500, signed before"; nine replies for
            // two starting states make 18 rows.
            const auto row = [signedBefore](const char *name) -> QTestData & {
                return QTest::addRow("%s, %s before", name, signedBefore ? "signed" : "unsigned") << signedBefore;
            };
            row("signed") << "signed" << true << false;
            row("not signed") << "not signed" << true << true;
            // A proper OCS answer that lacks the field still counts as an answer, and as not
            // signed: the user is asked to sign rather than let through.
            row("no signature stated") << "ocs without hasSigned" << true << true;
            // Keeps what the first check found: unsigned before means a signature is still needed,
            // signed before means it is not. Only answered() drops to false.
            row("500") << "500" << false << !signedBefore;
            row("no terms app") << "404" << false << !signedBefore;
            row("connection closed") << "closed" << false << !signedBefore;
            // Status 200 and valid JSON are not enough: without the OCS envelope the reply must
            // not count as an answer.
            row("empty object") << "{}" << false << !signedBefore;
            row("other object") << "{\"foo\":1}" << false << !signedBefore;
            row("not JSON") << "portal" << false << !signedBefore;
        }
    }

    void termsOfService()
    {
        QFETCH(bool, signedBefore);
        QFETCH(QString, reply);
        QFETCH(bool, answered);
        QFETCH(bool, needToSign);

        _server->model.setTermsOfServiceSigned(signedBefore);
        TermsOfServiceChecker checker(makeAccount(_server->url(), new TestCredentials, QStringLiteral("alice")));
        QSignalSpy done(&checker, &TermsOfServiceChecker::done);
        // The first run gives the checker something to remember. The second run, on the same
        // object, then shows whether the reply replaces that knowledge or leaves it alone.
        checker.start();
        QTRY_COMPARE(done.count(), 1);
        QVERIFY(checker.answered());
        QCOMPARE(checker.needToSign(), !signedBefore);

        const QHash<QString, QJsonValue> answers {
            {QStringLiteral("signed"), QJsonObject {{QStringLiteral("hasSigned"), true}}},
            {QStringLiteral("not signed"), QJsonObject {{QStringLiteral("hasSigned"), false}}},
            {QStringLiteral("ocs without hasSigned"), QJsonObject()},
        };
        const QHash<QString, Fault> failures {
            {QStringLiteral("500"), Fault::status(500)},
            {QStringLiteral("404"), Fault::status(404)},
            {QStringLiteral("closed"), Fault::dropConnection()},
            {QStringLiteral("{}"), Fault::reply(ServerResponse(200, "{}", "application/json"))},
            {QStringLiteral("{\"foo\":1}"), Fault::reply(ServerResponse(200, "{\"foo\":1}", "application/json"))},
            {QStringLiteral("portal"),
                Fault::reply(ServerResponse(200, "<html>Sign in to the network</html>", "text/html"))},
        };
        // A name from the reply column must be a key of one of the two tables: the lookup in
        // failures is dereferenced without a test for a missing key.
        if (answers.contains(reply))
            _server->model.ocs().setEndpoint(termsPath, {200, QStringLiteral("OK"), answers.value(reply), 200, {}});
        else
            _server->model.addFault("GET", termsPath, *failures.constFind(reply), -1);
        // Created after the first run, so it counts only the changes made by the second.
        QSignalSpy changed(&checker, &TermsOfServiceChecker::needToSignChanged);
        checker.start();
        // The done signal is expected for failed requests too, so this wait is the same for all
        // rows.
        QTRY_COMPARE(done.count(), 2);
        QCOMPARE(checker.answered(), answered);
        QCOMPARE(checker.needToSign(), needToSign);
        // The signal marks a real change only. Unsigned before and now "signed" turns needToSign
        // from true to false, one signal; unsigned before and now "500" leaves it true, no signal.
        QCOMPARE(changed.count(), needToSign == !signedBefore ? 0 : 1);
    }

    void termsWithoutAccount()
    {
        TermsOfServiceChecker checker;
        QSignalSpy done(&checker, &TermsOfServiceChecker::done);
        checker.start();
        // Compared without waiting: with no account there is nothing to request, and done must be
        // emitted before start() returns.
        QCOMPARE(done.count(), 1);
        QVERIFY(!checker.needToSign());
    }

    void accountChecksTheTermsWhenAsked()
    {
        _server->model.setTermsOfServiceSigned(false);
        const auto state = makeState();
        // Hands the state a validation result directly, so it is connected without a validation
        // having run against the server.
        state->slotConnectionValidatorResult(ConnectionValidator::Connected, {});
        QSignalSpy terms(state.data(), &AccountState::termsOfServiceChanged);
        Q_EMIT state->account()->termsOfServiceNeedToBeChecked();
        QTRY_COMPARE(state->state(), AccountState::NeedToSignTermsOfService);
        QCOMPARE(terms.count(), 1);

        // Signed: the account's own check reports nothing; the next validation connects.
        _server->model.setTermsOfServiceSigned(true);
        Q_EMIT state->account()->termsOfServiceNeedToBeChecked();
        // The second request is the one caused by the signal above. Its arrival does not mean that
        // the reply was handled, so the short wait below gives a wrong state change time to show.
        QTRY_COMPARE(_server->server.requests("GET", termsPath).size(), 2);
        QTest::qWait(50);
        QCOMPARE(state->state(), AccountState::NeedToSignTermsOfService);
    }

    void navigationApps()
    {
        // Two entries share the id "files". The list must keep both, which makes three entries,
        // and findApp() must return the first of them.
        _server->model.setNavigationApps(QJsonArray {app(QStringLiteral("files"), QStringLiteral("Files")),
            app(QStringLiteral("talk"), QStringLiteral("Talk")),
            app(QStringLiteral("files"), QStringLiteral("Second"))});
        const auto state = makeState();
        QSignalSpy fetched(state.data(), &AccountState::hasFetchedNavigationApps);

        state->fetchNavigationApps();
        QTRY_COMPARE(fetched.count(), 1);
        const QList<AccountApp *> apps = state->appList();
        QCOMPARE(apps.size(), 3);
        QCOMPARE(apps.at(1)->name(), QStringLiteral("Talk"));
        QCOMPARE(apps.at(1)->url(), QUrl(QStringLiteral("https://example.org/apps/talk/")));
        QCOMPARE(apps.at(1)->iconUrl(), QUrl(QStringLiteral("https://example.org/apps/talk/app.svg")));
        QCOMPARE(state->findApp(QStringLiteral("files")), apps.at(0));
        // "Files" is the name of the first entry, not its id: the lookup goes by id and respects
        // case.
        QCOMPARE(state->findApp(QStringLiteral("Files")), nullptr);
        QCOMPARE(state->findApp(QString()), nullptr);
        const QByteArray etag = state->navigationAppsEtagResponseHeader();
        QVERIFY(!etag.isEmpty());
        QCOMPARE(_server->server.requests("GET", navigationAppsPath)
                     .first()
                     .query.queryItemValue(QStringLiteral("absolute")),
            QStringLiteral("true"));

        // Unchanged: the server answers 304, the list and its entries stay.
        state->fetchNavigationApps();
        QTRY_COMPARE(_server->server.requests("GET", navigationAppsPath).size(), 2);
        // The ETag of the first reply must come back unchanged in If-None-Match, since that is
        // what lets the server answer 304.
        QCOMPARE(_server->server.requests("GET", navigationAppsPath).last().header("If-None-Match"), etag);
        QTRY_COMPARE(_server->server.requests("GET", navigationAppsPath).last().responseStatus, 304);
        QTest::qWait(50);
        QCOMPARE(fetched.count(), 1);
        // Compares pointers, so the entries must be the same objects and not equal new ones. Code
        // that holds an AccountApp pointer stays valid across an unchanged fetch.
        QCOMPARE(state->appList(), apps);

        // Changed: a new list replaces the old one, whose entries go once the signal was handled.
        const QPointer<AccountApp> old = apps.first();
        QList<AccountApp *> seenInSignal;
        // Runs while the signal is being emitted: the list is already the new one, but the old
        // entry must still exist for slots that hold it. A failed QVERIFY leaves only the lambda,
        // yet still fails the test.
        connect(state.data(), &AccountState::hasFetchedNavigationApps, this, [&] {
            QVERIFY(old);
            seenInSignal = state->appList();
        });
        // An empty array is a valid new list and clears the old one, unlike a failed request,
        // which keeps it.
        _server->model.setNavigationApps(QJsonArray {});
        state->fetchNavigationApps();
        QTRY_COMPARE(fetched.count(), 2);
        QVERIFY(seenInSignal.isEmpty());
        QVERIFY(state->appList().isEmpty());
        // Waits, because the old entries are destroyed only after control has returned to the
        // event loop.
        QTRY_VERIFY(old.isNull());
        QVERIFY(state->navigationAppsEtagResponseHeader() != etag);
    }

    void navigationAppsError()
    {
        const auto state = makeState();
        state->fetchNavigationApps();
        // Attaching the spy after the fetch has started loses nothing, since the reply can arrive
        // only once the event loop runs in the wait below.
        QSignalSpy fetched(state.data(), &AccountState::hasFetchedNavigationApps);
        QTRY_COMPARE(fetched.count(), 1);
        _server->model.addFault("GET", navigationAppsPath, Fault::status(500));
        // Registered before the fetch that triggers it. Qt Test also fails the test when an
        // expected message never comes, so this proves that the failure is logged.
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("while fetching new navigation apps")));
        state->fetchNavigationApps();
        QTRY_COMPARE(_server->server.requests("GET", navigationAppsPath).size(), 2);
        QTest::qWait(50);
        QCOMPARE(fetched.count(), 1);
        // The model's default list has one entry, and the failed fetch must leave it in place.
        QCOMPARE(state->appList().size(), 1);
    }

    void userInfoQuota_data()
    {
        QTest::addColumn<QJsonValue>("used");
        QTest::addColumn<QJsonValue>("total");
        QTest::addColumn<qint64>("usedBytes");
        QTest::addColumn<qint64>("totalBytes");

        // A quota of zero used and zero total must still be reported once, so "nothing known yet"
        // has to differ from 0 and 0.
        QTest::newRow("zero") << QJsonValue(0) << QJsonValue(0) << qint64(0) << qint64(0);
        // Fractions are cut off, not rounded: 1234.9 becomes 1234 and not 1235. The total is above
        // the 32-bit range, so the values must stay 64 bits wide on the whole way.
        QTest::newRow("fractions") << QJsonValue(1234.9) << QJsonValue(5000000000.7) << qint64(1234)
                                   << qint64(5000000000);
        // A negative total passes through as it is and is not clamped to zero.
        QTest::newRow("unlimited") << QJsonValue(17) << QJsonValue(-3) << qint64(17) << qint64(-3);
    }

    void userInfoQuota()
    {
        QFETCH(QJsonValue, used);
        QFETCH(QJsonValue, total);
        QFETCH(qint64, usedBytes);
        QFETCH(qint64, totalBytes);

        _server->model.ocs().setEndpoint(userPath, userRecord(QStringLiteral("alice"), used, total));
        const auto state = makeState();
        state->slotConnectionValidatorResult(ConnectionValidator::Connected, {});
        // The first flag allows fetching while not connected, the second asks for the avatar. With
        // both off, the state has to be connected before setActive() leads to a request.
        UserInfo info(state.data(), false, false);
        QSignalSpy quota(&info, &UserInfo::quotaUpdated);
        QSignalSpy fetched(&info, &UserInfo::fetchedLastInfo);
        info.setActive(true);
        QTRY_COMPARE(fetched.count(), 1);
        QCOMPARE(quota.count(), 1);
        // The signal carries the total first and the used bytes second, the reverse of the column
        // order in the data function.
        QCOMPARE(quota.first().at(0).toLongLong(), totalBytes);
        QCOMPARE(quota.first().at(1).toLongLong(), usedBytes);
        QCOMPARE(state->account()->davDisplayName(), QStringLiteral("Alice A."));
    }

    void userInfoPolls()
    {
        // Starts from the current timings, so the hour between connection checks set in
        // initTestCase() stays in force and only the two user info intervals shrink.
        Timings quickPolls = Timings::current();
        quickPolls.userInfoFetchInterval = 20ms;
        quickPolls.userInfoRetryInterval = 20ms;
        const Timings::Override polls(quickPolls);
        const auto state = makeState();
        UserInfo info(state.data(), false, false);
        QSignalSpy quota(&info, &UserInfo::quotaUpdated);
        QSignalSpy fetched(&info, &UserInfo::fetchedLastInfo);

        // Not connected and not allowed to fetch while disconnected: nothing goes out.
        info.setActive(true);
        QTest::qWait(100);
        QCOMPARE(_server->server.requests("GET", userPath).size(), 0);

        state->slotConnectionValidatorResult(ConnectionValidator::Connected, {});
        QTRY_VERIFY(fetched.count() >= 3);
        // The same quota again is not reported again.
        QCOMPARE(quota.count(), 1);

        // Leaving the connected state stops the polling.
        state->slotConnectionValidatorResult(ConnectionValidator::Timeout, {});
        // Lets a request that was already under way reach the server before the count is taken.
        // The next wait covers five poll intervals of 20 ms, in which the count must not grow.
        QTest::qWait(50);
        const qsizetype requests = _server->server.requests("GET", userPath).size();
        QTest::qWait(100);
        QCOMPARE(_server->server.requests("GET", userPath).size(), requests);
    }

    void userInfoFailureZeroesTheQuota()
    {
        Timings rarePolls = Timings::current();
        // With an hour between polls and retries, only setActive() and the explicit
        // slotFetchInfo() calls send requests, so it is known which of them meets the fault.
        rarePolls.userInfoFetchInterval = 1h;
        rarePolls.userInfoRetryInterval = 1h;
        const Timings::Override polls(rarePolls);
        _server->model.ocs().setEndpoint(userPath, userRecord(QStringLiteral("alice"), 10, 100));
        const auto state = makeState();
        UserInfo info(state.data(), true, false);
        QSignalSpy quota(&info, &UserInfo::quotaUpdated);
        info.setActive(true);
        QTRY_COMPARE(quota.count(), 1);
        // A failed request forgets the quota (its empty reply reports nothing), so that the next
        // good reply reports the quota again.
        _server->model.addFault("GET", userPath, Fault::status(500));
        info.slotFetchInfo();
        QTRY_COMPARE(_server->server.requests("GET", userPath).last().responseStatus, 500);
        QTest::qWait(50);
        QCOMPARE(quota.count(), 1);
        // The fault was used up by one request, so this one gets the good reply. The numbers are
        // the same 100 and 10 as before; a second signal proves that the failure erased the
        // remembered quota, because an unchanged quota is not reported.
        info.slotFetchInfo();
        QTRY_COMPARE(quota.count(), 2);
        QCOMPARE(quota.last().at(0).toLongLong(), 100);
        QCOMPARE(quota.last().at(1).toLongLong(), 10);
    }

    void userInfoOfAnotherUser()
    {
        // The server says the login belongs to someone other than the account's user. The record
        // must then be dropped whole, with no quota and no finished fetch, and new credentials
        // asked for.
        _server->model.ocs().setEndpoint(userPath, userRecord(QStringLiteral("mallory"), 1, 2));
        const auto state = makeState();
        UserInfo info(state.data(), true, false);
        QSignalSpy quota(&info, &UserInfo::quotaUpdated);
        QSignalSpy fetched(&info, &UserInfo::fetchedLastInfo);
        QSignalSpy asked(state->account().data(), &Account::credentialsAsked);
        info.setActive(true);
        QTRY_COMPARE(asked.count(), 1);
        QCOMPARE(quota.count(), 0);
        QCOMPARE(fetched.count(), 0);
        // The account keeps its own user id and does not take over the one from the reply.
        QCOMPARE(state->account()->davUser(), QStringLiteral("alice"));
    }

    void userInfoFetchesTheAvatar()
    {
        const auto state = makeState();
        UserInfo info(state.data(), true, true);
        QSignalSpy fetched(&info, &UserInfo::fetchedLastInfo);
        info.setActive(true);
        // The avatar request is counted right after this without waiting, so the signal must come
        // no earlier than that request.
        QTRY_COMPARE(fetched.count(), 1);
        // Without a known server version the avatar comes from the older path.
        QCOMPARE(_server->server.requests("GET", QStringLiteral("/index.php/avatar/alice/128")).size(), 1);
    }
};

// The generated moc file is included below because the Q_OBJECT class is defined in a source file
// and not in a header.
MERRIXDESK_GUI_TEST_MAIN(TestAccountInfo)
#include "testaccountinfo.moc"
