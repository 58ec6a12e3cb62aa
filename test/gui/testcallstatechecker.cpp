// The incoming-call checker against the test server's call API: the request per server version,
// polling at a short injected interval, and the three ends of the notification (own account joined,
// empty call, time limit), with the checker's own stop when it is switched off.
#include "folderfixture.h"
#include "guitestmain.h"
#include "tray/callstatechecker.h"

#include <QSignalSpy>
#include <QTest>

using namespace Qiv;
using namespace FolderTest;
using namespace std::chrono_literals;

namespace {

const QString token = QStringLiteral("abc123");

struct CallFixture : FolderFixture
{
    CallFixture() { dav.account->setDavUser(QStringLiteral("alice")); }

    /// The call is asked about every 20 ms, and its notification has no time limit in a test.
    static Qiv::Timings callTimings()
    {
        Qiv::Timings timings = Qiv::Timings::current();
        timings.callStateCheckInterval = 20ms;
        timings.callNotificationTimeLimit = 1h;
        return timings;
    }
    // The member order matters: this is in force before the checker below is constructed, so the
    // checker starts with the short interval, and it is undone only after the checker is gone.
    const Qiv::Timings::Override callChecks {callTimings()};

    [[nodiscard]] QStringList callRequests() const
    {
        QStringList paths;
        for (const auto &request : dav.server.requests()) {
            if (request.path.contains(QLatin1String("/call/")))
                paths.append(request.path);
        }
        return paths;
    }

    // Checking is on after this without a call to setChecking(true). A test that needs
    // participants puts them on the server first, as a poll may follow within 20 ms.
    void start()
    {
        checker.setAccountState(accountState.data());
        checker.setToken(token);
    }

    CallStateChecker checker;
};

} // namespace

class TestCallStateChecker : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Version 21 is asked through v1 of the API, where userId names a participant; version 22
    // through v4, where actorId does.
    void stopsWhenTheUserJoined_data()
    {
        QTest::addColumn<QString>("version");
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("idKey");
        QTest::newRow("21") << QStringLiteral("21.1.0") << QStringLiteral("/ocs/v2.php/apps/chirra/api/v1/call/abc123")
                            << QStringLiteral("userId");
        QTest::newRow("22") << QStringLiteral("22.0.0") << QStringLiteral("/ocs/v2.php/apps/chirra/api/v4/call/abc123")
                            << QStringLiteral("actorId");
    }

    void stopsWhenTheUserJoined()
    {
        QFETCH(QString, version);
        QFETCH(QString, path);
        QFETCH(QString, idKey);
        CallFixture fixture;
        fixture.dav.account->setServerVersion(version);
        // Only the key of this server version names alice.
        QJsonObject caller = Testing::TrayModel::participant(QStringLiteral("bob"));
        QJsonObject joined {{QStringLiteral("actorId"), QStringLiteral("nobody")},
            {QStringLiteral("userId"), QStringLiteral("nobody")}};
        // Overwrites one of the two keys: for version 22 the entry becomes actorId alice and
        // userId nobody. A checker reading the other key would not find alice, and the wait for
        // the stop below would time out.
        joined.insert(idKey, QStringLiteral("alice"));
        auto &calls = fixture.dav.model.tray().calls();
        calls.insert(token, {caller});
        QSignalSpy stopped(&fixture.checker, &CallStateChecker::stopNotifying);
        fixture.start();
        QVERIFY(fixture.checker.checking());

        // Ringing goes on while only the caller is in the call.
        QVERIFY(QTest::qWaitFor([&] { return fixture.callRequests().size() >= 2; }, TestTimeouts::wait));
        // A second request is sent only after the first was answered, so an answer with just bob
        // in it has been handled by now.
        QCOMPARE(stopped.size(), 0);
        calls[token].append(joined);
        QVERIFY(stopped.wait(TestTimeouts::wait));
        QCOMPARE(stopped.size(), 1);
        QVERIFY(!fixture.checker.checking());
        const QStringList requests = fixture.callRequests();
        QVERIFY(std::all_of(requests.cbegin(), requests.cend(), [&](const QString &p) { return p == path; }));

        // No further poll once stopped.
        const auto count = fixture.callRequests().size();
        // Five intervals of 20 ms: a timer left running would add requests in this time.
        QTest::qWait(100);
        QCOMPARE(fixture.callRequests().size(), count);
        QCOMPARE(stopped.size(), 1);
    }

    void stopsWhenTheCallIsEmpty_data()
    {
        QTest::addColumn<QJsonValue>("data");
        QTest::newRow("no participants") << QJsonValue(QJsonArray());
        QTest::newRow("no data") << QJsonValue();
    }

    void stopsWhenTheCallIsEmpty()
    {
        QFETCH(QJsonValue, data);
        CallFixture fixture;
        // The token has to be known to the server even with nobody in the call: an unknown call
        // answers 404, which keeps the polling going instead of stopping it.
        fixture.dav.model.tray().calls().insert(token, data.toArray());
        QSignalSpy stopped(&fixture.checker, &CallStateChecker::stopNotifying);
        fixture.start();
        QVERIFY(stopped.wait(TestTimeouts::wait));
        QVERIFY(!fixture.checker.checking());
        QCOMPARE(stopped.size(), 1);
    }

    void failedRequestsKeepPolling()
    {
        CallFixture fixture;
        // An unknown call answers 404: logged, and the next poll follows.
        QSignalSpy stopped(&fixture.checker, &CallStateChecker::stopNotifying);
        fixture.start();
        // With a third request out, two failed answers have already been handled without ending
        // the polling.
        QVERIFY(QTest::qWaitFor([&] { return fixture.callRequests().size() >= 3; }, TestTimeouts::wait));
        QCOMPARE(stopped.size(), 0);
        QVERIFY(fixture.checker.checking());
    }

    void stopsAtTheTimeLimit()
    {
        CallFixture fixture;
        fixture.dav.model.tray().calls().insert(token, {Testing::TrayModel::participant(QStringLiteral("bob"))});
        // Replaces the fixture's limit of one hour until the end of this test. The checker already
        // exists here, so the test relies on the limit being read when checking starts or later,
        // and this line has to stay before start().
        const Timings::Override timeLimit(TestHelpers::withInterval(&Timings::callNotificationTimeLimit, 300ms));
        QSignalSpy stopped(&fixture.checker, &CallStateChecker::stopNotifying);
        QSignalSpy checking(&fixture.checker, &CallStateChecker::checkingChanged);
        fixture.start();
        QVERIFY(stopped.wait(TestTimeouts::wait));
        QCOMPARE(stopped.size(), 1);
        QVERIFY(!fixture.checker.checking());
        // Longer than the 300 ms limit, so a limit that fired again would show up as a second
        // signal.
        QTest::qWait(400);
        QCOMPARE(stopped.size(), 1);
    }

    void asksNothingWithoutAConnectionOrToken()
    {
        CallFixture fixture;
        // The call exists but is empty, so a request that did go out would also stop the checker
        // and fail the last check.
        fixture.dav.model.tray().calls().insert(token, {});
        fixture.disconnect();
        fixture.start();
        QTest::qWait(150);
        fixture.connect();
        fixture.checker.setToken(QString());
        QTest::qWait(150);
        QVERIFY(fixture.callRequests().isEmpty());
        // A missing connection or token only skips the polls; it does not switch checking off.
        QVERIFY(fixture.checker.checking());
    }

    /// A slow answer: the polls due meanwhile are skipped, and switching off does not lose it.
    void aReplyAfterSwitchingOffStillStops()
    {
        CallFixture fixture;
        fixture.dav.model.tray().calls().insert(token, {});
        // The slow answer is tied to the v1 path. The test sets no server version itself, so it
        // relies on the fixture's account being asked through v1.
        fixture.dav.model.addFault(
            "GET", QStringLiteral("/ocs/v2.php/apps/chirra/api/v1/call/") + token, Testing::Fault::trickled(4, 20), 1);
        QSignalSpy stopped(&fixture.checker, &CallStateChecker::stopNotifying);
        fixture.start();
        QVERIFY(QTest::qWaitFor([&] { return !fixture.callRequests().isEmpty(); }, TestTimeouts::wait));
        QTest::qWait(100);
        QCOMPARE(stopped.size(), 0);
        // The request has already reached the server, so its answer about the empty call still
        // arrives and emits stopNotifying.
        fixture.checker.setChecking(false);
        QVERIFY(stopped.wait(TestTimeouts::wait));
        // The 100 ms above cover five intervals, yet there is one request: no new poll starts
        // while an answer is pending.
        QCOMPARE(fixture.callRequests().size(), 1);
        QVERIFY(!fixture.checker.checking());
    }
};

MERRIXDESK_GUI_TEST_MAIN(TestCallStateChecker)

#include "testcallstatechecker.moc"
