// The tray's user and the server notifications of its account, against the test server on a real
// socket: which new notifications become desktop, chat and call notifications, the buttons'
// requests and the rows they remove, chat replies, the poll throttle and the push channel.
#include "activity/activitylistmodel.h"
#include "app/brivelgui.h"
#include "folderfixture.h"
#include "guitestmain.h"
#include "network/replysizelimit.h"
#include "platformfakes.h"
#include "pushserver.h"
#include "quickitemhelpers.h"
#include "services/pushnotifications.h"
#include "testtimeouts.h"
#include "timingstesthelpers.h"
#include "tray/systray.h"
#include "tray/user.h"
#include "tray/usermodel.h"

#include <QGuiApplication>
#include <QQmlApplicationEngine>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QTest>
#include <QWindow>

using namespace Qiv;
using namespace FolderTest;
using namespace std::chrono_literals;

namespace {

// Runs the program's own tray user against a test server and checks what its notification fetches
// show, list and send. A test fills the server's notification model, calls fetch(), which goes
// through the user and waits for the end, and then reads the recorders for desktop messages, chat
// notifications and opened links, and the rows of the activity model. Time comes from a manual
// clock, so throttles and intervals pass only when a test advances it. Counts of requests start
// from the log that the fixture clears when it is ready. The push tests replace polling with a
// local push server or emit the channel's signals directly.
constexpr auto listPath = "/ocs/v2.php/apps/notifications/api/v2/notifications";
constexpr auto activityPath = "/ocs/v2.php/apps/activity/api/v2/activity";

struct TrayNotificationsFixture : FolderFixture
{
    /// The account's user of the program's model, handed the context as the GUI controller does.
    static User &programUser(const TrayContext &context, AccountState *accountState)
    {
        UserModel::instance()->setContext(context);
        return *UserModel::instance()->findUserForAccount(accountState);
    }

    TrayNotificationsFixture()
        : user(programUser(trayContext(), accountState.data()))
    {
        BrivelGui::registerQmlTypes();
        Systray::instance()->setTrayEngine(&trayEngine);
        dav.model.setNotificationsEnabled(true);
        // The refresh that follows the connection runs its course first.
        QCoreApplication::processEvents();
        if (!QTest::qWaitFor([this] { return !user.notificationFetchInProgress(); }))
            qWarning("The first notification fetch did not finish");
        dav.server.clearRequests();
    }

    Testing::NotificationsModel &server() { return dav.model.notifications(); }
    // A reference to the model's live list, so its content changes with each fetch or removed row.
    [[nodiscard]] const ActivityList &rows() const { return user.getActivityModel()->activityList(); }

    /// A notification of the server with one button of the verb whose request the server answers
    /// with the OCS status.
    void addNotification(qint64 id, const QString &subject, const QByteArray &verb = "POST", int ocsStatus = 100)
    {
        // The id also serves as the object id, so that each notification is about an object of its
        // own.
        QJsonObject json = server().notification(
            id, QStringLiteral("announcement"), QString::number(id), subject, QDateTime::currentDateTimeUtc());
        // The status is part of the button's path, so the server's answer is settled when the
        // notification is made, not when the button is pressed.
        json.insert(QStringLiteral("actions"),
            QJsonArray {Testing::NotificationsModel::action(
                QStringLiteral("Answer"), QString::fromLatin1(verb), server().actionPath(ocsStatus), true)});
        server().notifications().append(json);
    }

    /// A notification that changes the list (and so its ETag) without asking to be shown.
    void addQuietNotification(qint64 id)
    {
        QJsonObject json = server().notification(
            id, QStringLiteral("announcement"), QString::number(id), QStringLiteral("Quiet"), {});
        json.insert(QStringLiteral("shouldNotify"), false);
        server().notifications().append(json);
    }

    /// The push channel of the server, telling about notifications and activities, ready and taken
    /// up by the user.
    bool pushNotificationsAndActivities(Testing::PushServer &push)
    {
        // The server has to listen before it is attached to the model, and the capabilities must
        // be complete before the account gets them, since they are what makes it open the channel.
        if (!push.listen())
            return false;
        push.attach(dav.model);
        dav.model.setCapability(QStringLiteral("notify_push/type"),
            QJsonArray {QStringLiteral("notifications"), QStringLiteral("activities")});
        const AccountPtr account = accountState->account();
        account->setCapabilities(dav.model.capabilities().toVariantMap());
        // Two separate waits: the channel first becomes ready, and only then can the user find it
        // so and take it up. False if either times out.
        return QTest::qWaitFor([&] { return account->pushNotifications() && account->pushNotifications()->isReady(); })
            && QTest::qWaitFor([this] { return user.checkPushNotificationsAreReady(); });
    }

    /// One fetch through the user, to its end.
    void fetch()
    {
        user.slotRefreshNotifications();
        // A failing QVERIFY leaves only this function: the test is marked as failed, but the
        // caller carries on with its next line.
        QVERIFY(QTest::qWaitFor([this] { return !user.notificationFetchInProgress(); }, TestTimeouts::wait));
    }

    /// The call dialogs open now, by subject.
    [[nodiscard]] static QStringList callDialogs()
    {
        QStringList subjects;
        for (const QQuickWindow *window : GuiTest::windowsNamed(QStringLiteral("callNotificationDialog")))
            subjects.append(window->property("subject").toString());
        return subjects;
    }

    // Counts finished and running list requests alike, as the server logs a request when it
    // arrives.
    [[nodiscard]] int listFetches() const { return int(dav.server.requests("GET", QLatin1String(listPath)).size()); }

    // Keeps the order of the list, so comparisons check the order of the rows as well as their
    // ids.
    [[nodiscard]] QList<qint64> rowIds() const
    {
        QList<qint64> ids;
        for (const auto &row : rows())
            ids.append(row._id);
        return ids;
    }

    // Declared before the override that uses it, so it also outlives that override.
    TestHelpers::ManualClock clock;
    /// Fetches asked for follow one another as soon as each ends, unless a test gives them an interval.
    const Timings::Override clockInForce {
        clock.timings(TestHelpers::withInterval(&Timings::notificationFetchInterval, 0ms))};
    // Receives ordinary desktop notifications, the message that accompanies a call included. Chat
    // notifications go to the sink instead.
    GuiLogRecorder desktop;
    GuiTest::RecordingNotificationSink sink;
    // Records the links the program would open, so no real browser starts.
    GuiTest::RecordingUrlOpener browser;
    /// The tray's engine, on which call dialogs open, as the controller sets it up.
    QQmlApplicationEngine trayEngine;
    /// The user the program made for the account.
    User &user;
};

} // namespace

class TestTrayNotifications : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // The count of titles follows the whole story: one for the first three together, a second for
    // the fourth, none for the quiet fifth, a third for the sixth and a fourth when the forgotten
    // ones return.
    void newNotificationsAreShownOnce()
    {
        TrayNotificationsFixture fixture;
        fixture.addNotification(1, QStringLiteral("First"));
        fixture.addNotification(2, QStringLiteral("Second"));
        fixture.addNotification(3, QStringLiteral("Third"));
        fixture.fetch();
        // Several at once: one message for all of them, and all of them in the list.
        QCOMPARE(fixture.desktop.titles, QStringList {User::tr("%n notification(s)", nullptr, 3)});
        QCOMPARE(fixture.rowIds(), (QList<qint64> {1, 2, 3}));

        fixture.addNotification(4, QStringLiteral("Fourth"));
        fixture.fetch();
        QCOMPARE(fixture.desktop.titles.size(), 2);
        QCOMPARE(fixture.desktop.titles.last(), QStringLiteral("Fourth"));
        // One account: the message names none.
        QCOMPARE(fixture.desktop.messages.last(), QString());
        QCOMPARE(fixture.rowIds(), (QList<qint64> {1, 2, 3, 4}));

        // Within the hour nothing is shown twice, and quiet ones are not shown at all.
        fixture.clock.advance(30min);
        // The quiet one changes the server's list, so this fetch brings a new answer and still
        // shows nothing.
        fixture.addQuietNotification(5);
        fixture.fetch();
        QCOMPARE(fixture.desktop.titles.size(), 2);

        // An hour after the last single one, the next one makes the others forgotten: they are
        // shown again at the following fetch.
        fixture.clock.advance(61min);
        // 91 minutes have passed since the fourth, the last one shown singly.
        fixture.addNotification(6, QStringLiteral("Sixth"));
        fixture.fetch();
        QCOMPARE(fixture.desktop.titles.last(), QStringLiteral("Sixth"));
        fixture.addQuietNotification(7);
        fixture.fetch();
        QCOMPARE(fixture.desktop.titles.size(), 4);
        // The four are 1, 2, 3 and 4: the sixth was shown only just now, and 5 and 7 are quiet.
        QCOMPARE(fixture.desktop.titles.last(), User::tr("%n notification(s)", nullptr, 4));
    }

    // The list follows the server: a fetch also removes the rows whose notifications are no longer
    // in the answer.
    void notificationsGoneFromTheServerLeaveTheList()
    {
        TrayNotificationsFixture fixture;
        fixture.addNotification(1, QStringLiteral("First"));
        fixture.addNotification(2, QStringLiteral("Second"));
        fixture.fetch();
        QCOMPARE(fixture.rowIds(), (QList<qint64> {1, 2}));
        fixture.server().notifications().removeFirst();
        fixture.fetch();
        QCOMPARE(fixture.rowIds(), (QList<qint64> {2}));
    }

    // The numbers of a row are desktop messages, chat notifications, call dialogs and list rows,
    // in that order. An empty switch name leaves everything on.
    void switchesOfTheUser_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("switchedOff");
        QTest::addColumn<int>("desktopNotifications");
        QTest::addColumn<int>("chatNotifications");
        QTest::addColumn<int>("callDialogs");
        QTest::addColumn<int>("rows");

        QTest::newRow("notification") << "announcement"
                                      << "" << 1 << 0 << 0 << 1;
        QTest::newRow("notification, optional ones off") << "announcement"
                                                         << "optional" << 0 << 0 << 0 << 1;
        // Switching off the account's desktop notifications silences the message only; the row
        // stays in the list.
        QTest::newRow("notification, account off") << "announcement"
                                                   << "account" << 0 << 0 << 0 << 1;
        QTest::newRow("chat") << "chat"
                              << "" << 0 << 1 << 0 << 1;
        // A chat notification that is switched off loses its row too, unlike the other kinds.
        QTest::newRow("chat, chat off") << "chat"
                                        << "chat" << 0 << 0 << 0 << 0;
        QTest::newRow("chat, optional ones off") << "chat"
                                                 << "optional" << 0 << 0 << 0 << 0;
        // A call makes both a desktop message and a dialog.
        QTest::newRow("call") << "call"
                              << "" << 1 << 0 << 1 << 1;
        // The switch for calls holds back the dialog alone; the desktop message still comes.
        QTest::newRow("call, calls off") << "call"
                                         << "calls" << 1 << 0 << 0 << 1;
        QTest::newRow("call, optional ones off") << "call"
                                                 << "optional" << 0 << 0 << 0 << 1;
        QTest::newRow("call, account off") << "call"
                                           << "account" << 0 << 0 << 0 << 1;
    }

    void switchesOfTheUser()
    {
        QFETCH(QString, kind);
        QFETCH(QString, switchedOff);
        QFETCH(int, desktopNotifications);
        QFETCH(int, chatNotifications);
        QFETCH(int, callDialogs);
        QFETCH(int, rows);
        TrayNotificationsFixture fixture;
        ConfigFile config;
        // At most one switch is off in a row, and all are set before the fetch whose result they
        // shape.
        config.setOptionalServerNotifications(switchedOff != QLatin1String("optional"));
        config.setShowChatNotifications(switchedOff != QLatin1String("chat"));
        config.setShowCallNotifications(switchedOff != QLatin1String("calls"));
        // This switch belongs to the account and not to the configuration file.
        fixture.accountState->setDesktopNotificationsAllowed(switchedOff != QLatin1String("account"));
        const QDateTime now = QDateTime::currentDateTimeUtc();
        if (kind == QLatin1String("chat"))
            fixture.server().notifications().append(
                fixture.server().chatNotification(1, QStringLiteral("token"), QStringLiteral("123"), now));
        else if (kind == QLatin1String("call"))
            fixture.server().notifications().append(fixture.server().callNotification(1, QStringLiteral("token"), now));
        else
            fixture.addNotification(1, QStringLiteral("Announced"));
        fixture.fetch();

        QCOMPARE(fixture.desktop.titles.size(), desktopNotifications);
        QCOMPARE(fixture.sink.shown.size(), chatNotifications);
        // The sink is empty in the other rows, where first() would have nothing to return.
        if (chatNotifications) {
            QCOMPARE(fixture.sink.shown.first().kind, DesktopNotification::Kind::Chat);
            QCOMPARE(fixture.sink.shown.first().title, QStringLiteral("Bob mentioned you"));
            QCOMPARE(fixture.sink.shown.first().body, QStringLiteral("Are you there?"));
        }
        QCOMPARE(fixture.callDialogs().size(), callDialogs);
        QCOMPARE(fixture.rows().size(), rows);
    }

    // In each row the test itself removes notification 1 and presses the button of notification 2.
    // A successful status leaves only 3, while 404 leaves 2 and 3.
    void buttonsRemoveTheirOwnRow_data()
    {
        QTest::addColumn<int>("ocsStatus");
        QTest::addColumn<QList<qint64>>("remaining");

        QTest::newRow("100") << 100 << QList<qint64> {3};
        QTest::newRow("200") << 200 << QList<qint64> {3};
        QTest::newRow("202") << 202 << QList<qint64> {3};
        QTest::newRow("404 keeps it") << 404 << QList<qint64> {2, 3};
    }

    // Shows that the answer is matched to the notification and not to the row number that was
    // pressed.
    void buttonsRemoveTheirOwnRow()
    {
        QFETCH(int, ocsStatus);
        QFETCH(QList<qint64>, remaining);
        TrayNotificationsFixture fixture;
        fixture.addNotification(1, QStringLiteral("First"), "POST", ocsStatus);
        fixture.addNotification(2, QStringLiteral("Second"), "POST", ocsStatus);
        fixture.addNotification(3, QStringLiteral("Third"), "POST", ocsStatus);
        fixture.fetch();
        QCOMPARE(fixture.rowIds(), (QList<qint64> {1, 2, 3}));
        // The list fetches so far; the refresh asked for while the button is busy must not add to
        // them.
        const int fetches = fixture.listFetches();

        // The second row's button; before its answer the first row goes, so that the pressed row
        // moves up and another one takes its place.
        fixture.user.getActivityModel()->slotTriggerAction(1, 0);
        // The request is counted as soon as the button is pressed, before any event is processed.
        QCOMPARE(fixture.user.pendingNotificationRequests(), 1);
        // The list is now 2, 3, so the pressed row 1 belongs to notification 3. Removing by the
        // old row number would take that one and leave 2.
        fixture.user.getActivityModel()->removeActivityFromActivityList(0);
        // No fetch while a button's request runs.
        fixture.user.slotRefreshNotifications();
        QVERIFY(!fixture.user.notificationFetchInProgress());

        QTRY_COMPARE(fixture.user.pendingNotificationRequests(), 0);
        // The server still lists all three, so it is the button's answer and not a fetch that
        // changed the rows.
        QCOMPARE(fixture.rowIds(), remaining);
        QCOMPARE(fixture.dav.server.requests("POST", fixture.server().actionPath(ocsStatus)).size(), 1);
        QCOMPARE(fixture.listFetches(), fetches);
    }

    // A verb that is not accepted ends at once, with nothing pending. A link that is not part of
    // the account's API counts as pending until it has been handed to the browser.
    void refusedButtonsEndTheirRequest_data()
    {
        QTest::addColumn<QByteArray>("verb");
        QTest::addColumn<QString>("link");
        QTest::addColumn<bool>("toBrowser");
        QTest::addColumn<int>("pendingWhilePressed");

        // Verbs are compared with their case, so post is not taken for POST.
        QTest::newRow("lower-case verb") << QByteArray("post") << "own" << false << 0;
        QTest::newRow("unknown verb") << QByteArray("PATCH") << "own" << false << 0;
        QTest::newRow("another host") << QByteArray("DELETE") << "foreign" << true << 1;
        // The host is the account's own, but the path is a WebDAV one, so no request with the
        // account's login is sent there.
        QTest::newRow("own host, outside the API") << QByteArray("DELETE") << "outside" << true << 1;
    }

    void refusedButtonsEndTheirRequest()
    {
        QFETCH(QByteArray, verb);
        QFETCH(QString, link);
        QFETCH(bool, toBrowser);
        QFETCH(int, pendingWhilePressed);
        TrayNotificationsFixture fixture;
        Testing::TestServer foreign;
        QVERIFY(foreign.listen());
        // The foreign server would answer anything, so its empty log means that nothing was sent.
        foreign.router().onAny([](const Testing::ServerRequest &) { return Testing::ServerResponse(200, "ok"); });
        QString url = fixture.dav.server.url(fixture.server().actionPath(100)).toString();
        if (link == QLatin1String("foreign"))
            url = foreign.url(fixture.server().actionPath(100)).toString();
        else if (link == QLatin1String("outside"))
            url = fixture.dav.davUrl(QStringLiteral("A")).toString();
        QJsonObject json = fixture.server().notification(
            1, QStringLiteral("announcement"), QStringLiteral("1"), QStringLiteral("Choose"), {});
        json.insert(QStringLiteral("actions"),
            QJsonArray {Testing::NotificationsModel::action(QStringLiteral("Do"), QString::fromLatin1(verb), url)});
        fixture.server().notifications().append(json);
        fixture.fetch();
        QCOMPARE(fixture.rows().size(), 1);
        // Drops the fetch above from the log, so that the check for no requests sees only what the
        // button caused.
        fixture.dav.server.clearRequests();

        fixture.user.getActivityModel()->slotTriggerAction(0, 0);
        QCOMPARE(fixture.user.pendingNotificationRequests(), pendingWhilePressed);
        // The count has to come back to zero, because a request still counted as running would
        // block every later fetch.
        QTRY_COMPARE(fixture.user.pendingNotificationRequests(), 0);
        QVERIFY(fixture.dav.server.requests().isEmpty());
        QVERIFY(foreign.requests().isEmpty());
        QCOMPARE(fixture.browser.opened, toBrowser ? QList<QUrl> {QUrl(url)} : QList<QUrl>());
        // The row stays, since no server confirmed the action.
        QCOMPARE(fixture.rows().size(), 1);
        // Fetching goes on.
        fixture.fetch();
        // The one fetch since the log was cleared.
        QCOMPARE(fixture.listFetches(), 1);
    }

    // Dismissing sends a DELETE for the notification's own address, the list's path with the id
    // added. Both the server's entry and the row must be gone afterwards, without another fetch.
    void dismissDeletesTheNotification()
    {
        TrayNotificationsFixture fixture;
        fixture.addNotification(42, QStringLiteral("Dismiss me"));
        fixture.fetch();
        QCOMPARE(fixture.rowIds(), QList<qint64> {42});
        fixture.user.getActivityModel()->slotTriggerDismiss(0);
        QTRY_COMPARE(fixture.user.pendingNotificationRequests(), 0);
        QCOMPARE(fixture.dav.server.requests("DELETE", QLatin1String(listPath) + QStringLiteral("/42")).size(), 1);
        QVERIFY(fixture.server().notifications().isEmpty());
        QVERIFY(fixture.rows().isEmpty());
    }

    void chatReplyIsSentAndShown()
    {
        TrayNotificationsFixture fixture;
        fixture.server().notifications().append(fixture.server().chatNotification(
            1, QStringLiteral("token"), QStringLiteral("123"), QDateTime::currentDateTimeUtc()));
        fixture.fetch();
        QCOMPARE(fixture.rows().size(), 1);
        // Emits the signal in place of the reply field: row, conversation token, text, and the id
        // of the message replied to.
        Q_EMIT fixture.user.sendReplyMessage(
            0, QStringLiteral("token"), QStringLiteral("On my way"), QStringLiteral("123"));
        // The row takes up the sent text only after the server has answered, hence the waiting
        // comparison.
        QTRY_COMPARE(fixture.rows().first()._parloNotificationData._messageSent, QStringLiteral("On my way"));
        const auto &posts = fixture.server().chatPosts();
        QCOMPARE(posts.size(), 1);
        QCOMPARE(posts.first().token, QStringLiteral("token"));
        QCOMPARE(posts.first().replyTo, QStringLiteral("123"));
    }

    // Refreshes made through slotRefresh() are at least 15 seconds apart. At 14 seconds the call
    // does nothing; one second later, at exactly 15, it fetches again. fetch() goes past this
    // limit, as it calls slotRefreshNotifications() itself.
    void refreshesAreThrottled()
    {
        TrayNotificationsFixture fixture;
        fixture.user.slotRefresh();
        QTRY_VERIFY(!fixture.user.notificationFetchInProgress());
        QCOMPARE(fixture.listFetches(), 1);
        fixture.clock.advance(14s);
        fixture.user.slotRefresh();
        QVERIFY(!fixture.user.notificationFetchInProgress());
        QCOMPARE(fixture.listFetches(), 1);
        fixture.clock.advance(1s);
        fixture.user.slotRefresh();
        QTRY_VERIFY(!fixture.user.notificationFetchInProgress());
        QCOMPARE(fixture.listFetches(), 2);
    }

    // An interval of 90 seconds is kept as it is, while a stored one below a minute is raised to
    // 60 seconds.
    void pollIntervalHasAFloor()
    {
        TrayNotificationsFixture fixture;
        fixture.user.setNotificationRefreshInterval(90s);
        QVERIFY(fixture.user.notificationPollTimer().isActive());
        QCOMPARE(fixture.user.notificationPollTimer().intervalAsDuration(), 90s);
        // The stored value is in milliseconds, so this asks for 10 seconds.
        ConfigFile().storeData(QString(), QStringLiteral("notificationRefreshInterval"), 10000);
        // Losing the push channel starts polling again with the interval read from the
        // configuration, which replaces the 90 seconds set above.
        fixture.user.slotDisconnectPushNotifications();
        QVERIFY(fixture.user.notificationPollTimer().isActive());
        QCOMPARE(fixture.user.notificationPollTimer().intervalAsDuration(), 60s);
    }

    void pushReplacesPolling_data()
    {
        QTest::addColumn<QStringList>("pushTypes");
        QTest::addColumn<bool>("pushed");

        QTest::newRow("notifications and activities")
            << QStringList {QStringLiteral("notifications"), QStringLiteral("activities")} << true;
        // One of the two types is not enough: the user gives up polling only when the channel
        // tells about both.
        QTest::newRow("notifications only") << QStringList {QStringLiteral("notifications")} << false;
    }

    void pushReplacesPolling()
    {
        QFETCH(QStringList, pushTypes);
        QFETCH(bool, pushed);
        TrayNotificationsFixture fixture;
        const AccountPtr account = fixture.accountState->account();
        // On the heap, so that the test can take the server away while the account is still
        // connected to it.
        auto push = std::make_unique<Testing::PushServer>();
        QVERIFY(push->listen());
        push->attach(fixture.dav.model);
        fixture.dav.model.setCapability(QStringLiteral("notify_push/type"), QJsonArray::fromStringList(pushTypes));
        fixture.user.setNotificationRefreshInterval(60s);
        // Polling has to run before the capabilities arrive, or its end would prove nothing.
        QVERIFY(fixture.user.notificationPollTimer().isActive());
        account->setCapabilities(fixture.dav.model.capabilities().toVariantMap());
        QTRY_VERIFY(account->pushNotifications() && account->pushNotifications()->isReady());
        if (!pushed) {
            // The channel is ready, but it does not tell about activities: polling goes on.
            QVERIFY(!fixture.user.checkPushNotificationsAreReady());
            QVERIFY(fixture.user.notificationPollTimer().isActive());
            return;
        }
        // The timer stops when the user takes up the channel, and the fetch that may go with it
        // must end before the requests are counted.
        QTRY_VERIFY(!fixture.user.notificationPollTimer().isActive());
        QTRY_VERIFY(!fixture.user.notificationFetchInProgress());

        // Refreshes no longer fetch notifications; pushed notices do.
        const int fetches = fixture.listFetches();
        fixture.user.slotRefresh();
        // Far more than the 15 seconds of the throttle, so it is the push channel that keeps the
        // second refresh from fetching.
        fixture.clock.advance(1h);
        fixture.user.slotRefresh();
        QVERIFY(!fixture.user.notificationFetchInProgress());
        QCOMPARE(fixture.listFetches(), fetches);
        QCOMPARE(push->notifyNotification(), 1);
        // The notice travels over a real socket, so the fetch comes a little later.
        QTRY_COMPARE(fixture.listFetches(), fetches + 1);

        // A notice about another account is not this user's.
        const auto other = TestHelpers::makeAccount(
            fixture.dav.server.url(), new TestHelpers::TestCredentials, QStringLiteral("bob"), QStringLiteral("other"));
        QTRY_VERIFY(!fixture.user.notificationFetchInProgress());
        // Calls the slot directly, so a fetch started by mistake would show at once in the next
        // line.
        fixture.user.slotReceivedPushNotification(other.data());
        QVERIFY(!fixture.user.notificationFetchInProgress());

        // Without push, polling comes back at the configured interval.
        // The push server goes away: the channel notices at its next ping, and cannot come back.
        account->pushNotifications()->setPingInterval(50);
        push.reset();
        QTRY_VERIFY(fixture.user.notificationPollTimer().isActive());
        QCOMPARE(fixture.user.notificationPollTimer().intervalAsDuration(), ConfigFile().notificationRefreshInterval());
        // The old channel object still exists, but the user no longer listens to it.
        Q_EMIT account->pushNotifications()->notificationsChanged(account.data());
        QVERIFY(!fixture.user.notificationFetchInProgress());
    }

    // A push about changed files of the account reaches its File Provider domain, whose extension
    // enumerates again (no XPC channel carries the ids on this system); another account's push
    // does not.
    void filePushesReachTheFileProviderDomain()
    {
        TrayNotificationsFixture fixture;
        GuiTest::FakeFileProviderPlatform platform;
        const AccountPtr account = fixture.accountState->account();
        const QString domain = platform.registerDomainOf(*account);
        const auto other = TestHelpers::makeAccount(
            fixture.dav.server.url(), new TestHelpers::TestCredentials, QStringLiteral("bob"), QStringLiteral("other"));
        // Both kinds of push are tried with the other account, the plain one and the one with file
        // ids, and neither may reach the platform.
        fixture.user.slotReceivedPushFilesChanges(other.data());
        fixture.user.slotReceivedPushFileIdsChanges(other.data(), {17});
        QVERIFY(platform.calls.isEmpty());

        fixture.user.slotReceivedPushFilesChanges(account.data());
        fixture.user.slotReceivedPushFileIdsChanges(account.data(), {17, 42});
        // One signal for each of the two pushes: the second has two ids but still signals the
        // domain once.
        QCOMPARE(
            platform.calls, (QStringList {QStringLiteral("signal ") + domain, QStringLiteral("signal ") + domain}));
        // The fake platform is declared after the fixture and so goes first; the account should
        // not keep naming its domain.
        account->setFileProviderDomainIdentifier(QString());
    }

    // A notifications reply larger than any real one is not read: the fetch ends as failed and the
    // list stays as it was.
    void oversizedReplyIsNotRead()
    {
        TrayNotificationsFixture fixture;
        fixture.addNotification(1, QStringLiteral("Kept"));
        fixture.fetch();
        QCOMPARE(fixture.rowIds(), QList<qint64> {1});
        // The subject alone has as many characters as the limit has bytes, so with the JSON around
        // it the reply is certain to exceed the limit.
        fixture.addNotification(2, QString(ReplySizeLimit::maxJsonReply, u'x'));
        fixture.fetch();
        // The oversized answer was asked for and counted, but its content did not reach the list.
        QCOMPARE(fixture.listFetches(), 2);
        QCOMPARE(fixture.rowIds(), QList<qint64> {1});
        // A reply of the usual size is read again.
        fixture.server().notifications().removeLast();
        fixture.addNotification(3, QStringLiteral("Next"));
        fixture.fetch();
        QCOMPARE(fixture.rowIds().size(), 2);
        QVERIFY(fixture.rowIds().contains(3));
    }

    // A burst of pushed notices makes one fetch, and one more after it for the notices that came
    // while it ran; notifications and activities alike.
    void pushedNoticesAreCoalesced()
    {
        TrayNotificationsFixture fixture;
        fixture.dav.model.setActivitiesEnabled(true);
        Systray::instance()->setIsOpen(true);
        // The tray object is shared by all tests, so it is closed again even when a failed check
        // leaves the function early.
        const auto closeTray = qScopeGuard([] { Systray::instance()->setIsOpen(false); });
        const AccountPtr account = fixture.accountState->account();
        Testing::PushServer push;
        QVERIFY(fixture.pushNotificationsAndActivities(push));
        ActivityListModel *activities = fixture.user.getActivityModel();
        // Taking up the channel may itself start fetches. They have to end first, or they would be
        // counted with the burst.
        QTRY_VERIFY(!fixture.user.notificationFetchInProgress() && !activities->currentlyFetching());

        const auto activityFetches
            = [&fixture] { return int(fixture.dav.server.requests("GET", QLatin1String(activityPath)).size()); };
        const int notificationsBefore = fixture.listFetches();
        const int activitiesBefore = activityFetches();
        // No event is processed inside the loop, so the first notice starts a fetch and the other
        // 49 arrive while it runs. Together they make one more, two in all for each kind.
        for (int i = 0; i < 50; ++i) {
            Q_EMIT account->pushNotifications()->notificationsChanged(account.data());
            Q_EMIT account->pushNotifications()->activitiesChanged(account.data());
        }
        QTRY_COMPARE(fixture.listFetches(), notificationsBefore + 2);
        QTRY_COMPARE(activityFetches(), activitiesBefore + 2);
        QTRY_VERIFY(!fixture.user.notificationFetchInProgress() && !activities->currentlyFetching());
        // Gives a wrongly queued third fetch the chance to start before the counts are compared
        // again.
        QCoreApplication::processEvents();
        QCOMPARE(fixture.listFetches(), notificationsBefore + 2);
        QCOMPARE(activityFetches(), activitiesBefore + 2);
    }

    // A flood of 1,000 pushed notices, arriving while fetches run and between them: one fetch per
    // interval of the clock (real time passing does not count), and one more once the interval
    // is over for the notices that came meanwhile; then nothing more.
    void noticeFloodFetchesOncePerInterval()
    {
        TrayNotificationsFixture fixture;
        constexpr auto interval = 100ms;
        // Takes the place of the fixture's interval of zero until the end of the test.
        const Timings::Override fetchInterval(TestHelpers::withInterval(&Timings::notificationFetchInterval, interval));
        const AccountPtr account = fixture.accountState->account();
        Testing::PushServer push;
        QVERIFY(fixture.pushNotificationsAndActivities(push));
        QTRY_VERIFY(!fixture.user.notificationFetchInProgress());
        // The fixture's own first fetch is an interval ago.
        fixture.clock.advance(interval);

        const int before = fixture.listFetches();
        // Ten bursts of 100 notices. Waiting for the fetch to end after each one makes later
        // bursts arrive while nothing runs, where only the interval can hold them back.
        for (int burst = 0; burst < 10; ++burst) {
            for (int notice = 0; notice < 100; ++notice)
                Q_EMIT account->pushNotifications()->notificationsChanged(account.data());
            QTRY_VERIFY(!fixture.user.notificationFetchInProgress());
        }
        // The very first notice fetched at once; the other 999 are remembered as a single fetch
        // still owed.
        QCOMPARE(fixture.listFetches(), before + 1);
        // Three intervals of real time, during which the manual clock stands still.
        QTest::qWait(3 * int(interval.count()));
        QCOMPARE(fixture.listFetches(), before + 1);

        fixture.clock.advance(interval);
        // The owed fetch comes without a new notice, as soon as the clock has passed the interval.
        QTRY_COMPARE(fixture.listFetches(), before + 2);
        QTRY_VERIFY(!fixture.user.notificationFetchInProgress());
        // Nothing is owed any more, so even an hour on the clock brings no further fetch.
        fixture.clock.advance(1h);
        QTest::qWait(3 * int(interval.count()));
        QCOMPARE(fixture.listFetches(), before + 2);
    }
};

MERRIXDESK_GUI_TEST_MAIN(TestTrayNotifications)
#include "testtraynotifications.moc"
