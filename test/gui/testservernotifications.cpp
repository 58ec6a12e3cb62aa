// The server notifications of one account against the test server on a real socket: the
// conditional fetch and what it makes of each kind of notification, the request of a notification's
// button (and the links it refuses to send), and the chat reply, which never reaches the log.
#include "activity/notificationconfirmjob.h"
#include "activity/parloreply.h"
#include "activity/servernotificationhandler.h"
#include "folderfixture.h"
#include "guitestmain.h"
#include "platformfakes.h"

#include <QSignalSpy>
#include <QTest>
#include <algorithm>

using namespace Qiv;
using namespace FolderTest;

namespace {

// Both the request filter of listRequests() and the injected fault of
// etagIsStoredFromSuccessOnly() match on this path. It has to equal the path the handler asks for,
// or the filter finds nothing and the fault never applies.
constexpr auto listPath = "/ocs/v2.php/apps/notifications/api/v2/notifications";

/// One fetch of the handler, recorded.
struct Fetch
{
    // Holds what startFetchNotifications() returned. A refused fetch leaves this and finished at
    // false, because fetch() does not wait for an end in that case.
    bool started = false;
    bool finished = false;
    // Optional, so that "the signal never came" differs from "it came with an empty list". After a
    // 304 both lists stay unset; after a list without a ringing call, calls is set and empty.
    std::optional<ActivityList> notifications;
    std::optional<ActivityList> calls;
};

// A test fills the list behind notifications() with JSON objects, calls fetch() to let a new
// handler read them over the socket, and then compares the recorded signals with the server's
// recorded requests. Several fetches in one fixture share the account state, so the ETag of one
// reaches the next.
struct NotificationsFixture : FolderFixture
{
    NotificationsFixture() { dav.model.setNotificationsEnabled(true); }

    Testing::NotificationsModel &notifications() { return dav.model.notifications(); }

    std::shared_ptr<Fetch> fetch()
    {
        // The lambdas below hold this pointer by value. If the wait ends early and the handler
        // signals later, it still writes into a live object, even after the test has dropped its
        // own copy.
        auto fetch = std::make_shared<Fetch>();
        const auto handler = new ServerNotificationHandler(accountState.data());
        QObject::connect(handler, &ServerNotificationHandler::newNotificationList,
            [fetch](const ActivityList &list) { fetch->notifications = list; });
        QObject::connect(handler, &ServerNotificationHandler::newIncomingCallsList,
            [fetch](const ActivityList &list) { fetch->calls = list; });
        QObject::connect(handler, &ServerNotificationHandler::jobFinished, [fetch] { fetch->finished = true; });
        // All three signals are connected before this call, so none can be missed, however early
        // the handler emits it.
        fetch->started = handler->startFetchNotifications();
        // A refused fetch skips the wait, since no jobFinished is expected from it. A timeout only
        // warns here; the tests notice it through the finished flag or the unset lists.
        if (fetch->started && !QTest::qWaitFor([fetch] { return fetch->finished; }))
            qWarning("The notification fetch did not finish");
        return fetch;
    }

    // The server keeps its requests over the whole life of the fixture, so the number grows with
    // each fetch: 1 after the first, 2 after the second.
    [[nodiscard]] QList<Testing::ServerRequest> listRequests() const
    {
        return dav.server.requests("GET", QLatin1String(listPath));
    }

    /// The account's own URL of a server path.
    [[nodiscard]] QString ownUrl(const QString &path) const { return dav.server.url(path).toString(); }
};

/// The end of one action request.
struct ActionOutcome
{
    // Counters instead of flags: a signal that is emitted twice makes the comparison with 1 fail.
    int finishedCount = 0;
    int networkErrors = 0;
    QString replyText;
    // Starts at -1 because 0 is a real outcome: links that are refused finish with code 0. A -1
    // left over means that jobFinished never came.
    int replyCode = -1;
};

// Runs one request of a notification's button to its end and returns what the job signalled. The
// job is not deleted here: the function relies on it deleting itself once it is done.
std::shared_ptr<ActionOutcome> runAction(const AccountPtr &account, const QUrl &link, const QByteArray &verb)
{
    auto outcome = std::make_shared<ActionOutcome>();
    const auto job = new NotificationConfirmJob(account);
    job->setLinkAndVerb(link, verb);
    QObject::connect(job, &AbstractNetworkJob::networkError, [outcome] { ++outcome->networkErrors; });
    QObject::connect(job, &NotificationConfirmJob::jobFinished, [outcome](const QString &text, int code) {
        ++outcome->finishedCount;
        outcome->replyText = text;
        outcome->replyCode = code;
    });
    // Taken before start(), while the job surely exists. The guard turns null when the job is
    // destroyed, which makes it usable as the end condition.
    QPointer<NotificationConfirmJob> guard(job);
    job->start();
    // Waits for the job's destruction rather than for jobFinished, so that a second jobFinished or
    // a late networkError is counted before the caller compares the numbers.
    if (!QTest::qWaitFor([&guard] { return guard.isNull(); }))
        qWarning("The notification action did not end");
    return outcome;
}

// Keeps the order of the links, so comparing the result also checks the order of the buttons: a
// chat has to give REPLY before WEB.
QByteArrayList verbsOf(const Activity &activity)
{
    QByteArrayList verbs;
    for (const auto &link : activity._links)
        verbs.append(link._verb);
    return verbs;
}

} // namespace

class TestServerNotifications : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Three fetches with three separate handlers. Only the account state outlives them, so the
    // If-None-Match of the second fetch shows that the ETag is kept there and not in the handler.
    void fetchIsConditional()
    {
        NotificationsFixture fixture;
        const QDateTime now = QDateTime::currentDateTimeUtc();
        fixture.notifications().notifications().append(
            fixture.notifications().chatNotification(1, QStringLiteral("token"), QStringLiteral("123"), now));

        const auto first = fixture.fetch();
        QVERIFY(first->started);
        QVERIFY(first->notifications);
        QCOMPARE(first->notifications->size(), 1);
        QCOMPARE(fixture.listRequests().size(), 1);
        const auto request = fixture.listRequests().first();
        QCOMPARE(request.header("OCS-APIREQUEST"), QByteArray("true"));
        QCOMPARE(request.query.queryItemValue(QStringLiteral("format")), QStringLiteral("json"));
        // Nothing has been stored for this account yet, so the first request has to be
        // unconditional.
        QVERIFY(request.header("If-None-Match").isEmpty());
        const QByteArray etag = fixture.accountState->notificationsEtagResponseHeader();
        QVERIFY(!etag.isEmpty());

        // Unchanged: an empty 304, and nothing but the end.
        const auto second = fixture.fetch();
        QCOMPARE(fixture.listRequests().size(), 2);
        QCOMPARE(fixture.listRequests().last().header("If-None-Match"), etag);
        QCOMPARE(fixture.listRequests().last().responseStatus, 304);
        QVERIFY(second->finished);
        QVERIFY(!second->notifications);
        QVERIFY(!second->calls);
        QCOMPARE(fixture.accountState->notificationsEtagResponseHeader(), etag);

        // Changed: the new list and its ETag.
        fixture.notifications().notifications().append(fixture.notifications().remoteShareNotification(2, now));
        // The appended share changes the server's list, so the stored ETag no longer matches: the
        // reply is a full list of 2 again, and its new ETag replaces the old one.
        const auto third = fixture.fetch();
        QVERIFY(third->notifications);
        QCOMPARE(third->notifications->size(), 2);
        QVERIFY(fixture.accountState->notificationsEtagResponseHeader() != etag);
    }

    void etagIsStoredFromSuccessOnly_data()
    {
        QTest::addColumn<int>("httpStatus");
        QTest::addColumn<bool>("sendsEtag");
        QTest::addColumn<bool>("stored");
        QTest::addColumn<bool>("listed");

        QTest::newRow("200 with ETag") << 200 << true << true << true;
        // A server without ETags: every list reads as "the same as before".
        QTest::newRow("200 without ETag") << 200 << false << false << false;
        QTest::newRow("server error with ETag") << 500 << true << false << false;
    }

    void etagIsStoredFromSuccessOnly()
    {
        QFETCH(int, httpStatus);
        QFETCH(bool, sendsEtag);
        QFETCH(bool, stored);
        QFETCH(bool, listed);
        NotificationsFixture fixture;
        fixture.notifications().notifications().append(
            fixture.notifications().callNotification(1, QStringLiteral("token"), QDateTime::currentDateTimeUtc()));
        // The fault edits the model's normal response instead of replacing it. In the row with 200
        // and an ETag neither condition holds, so the response passes unchanged and serves as the
        // control.
        fixture.dav.model.addFault("GET", QLatin1String(listPath),
            Testing::Fault::changed([httpStatus, sendsEtag](Testing::ServerResponse &response) {
                if (!sendsEtag)
                    response.setHeader("ETag", {});
                if (httpStatus != 200)
                    response.setStatus(httpStatus);
            }));
        const auto fetch = fixture.fetch();
        // The end has to be reported in each row, also for the 500 and for the list that is taken
        // as unchanged.
        QVERIFY(fetch->finished);
        QCOMPARE(!fixture.accountState->notificationsEtagResponseHeader().isEmpty(), stored);
        QCOMPARE(bool(fetch->notifications), listed);
    }

    void refusedWithoutConnectionOrServerSupport()
    {
        NotificationsFixture fixture;
        fixture.dav.model.setNotificationsEnabled(false);
        // Changing the model does not reach the account by itself; the capabilities have to be
        // handed over again after each switch.
        fixture.accountState->account()->setCapabilities(fixture.dav.model.capabilities().toVariantMap());
        QVERIFY(!fixture.fetch()->started);
        // Support is restored before the disconnect, so that the second refusal can only come from
        // the missing connection.
        fixture.dav.model.setNotificationsEnabled(true);
        fixture.accountState->account()->setCapabilities(fixture.dav.model.capabilities().toVariantMap());
        fixture.disconnect();
        QVERIFY(!fixture.fetch()->started);
        QVERIFY(fixture.listRequests().isEmpty());
    }

    void notificationsAsActivities_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QByteArrayList>("verbs");
        QTest::addColumn<bool>("replyPrimary");
        QTest::addColumn<QString>("token");
        QTest::addColumn<QString>("messageId");
        QTest::addColumn<bool>("ringing");

        QTest::newRow("chat") << "chat" << QByteArrayList {"REPLY", "WEB"} << true << "token"
                              << "123" << false;
        QTest::newRow("room without message") << "room" << QByteArrayList {"REPLY"} << true << "token"
                                              << "" << false;
        // The call rows bracket the ringing time: a call 60 seconds old still rings, one 300
        // seconds old no longer does. The call without a date counts as ringing too.
        QTest::newRow("call a minute ago") << "call" << QByteArrayList {"REPLY"} << false << "token"
                                           << "" << true;
        QTest::newRow("call five minutes ago") << "old call" << QByteArrayList {"REPLY"} << false << "token"
                                               << "" << false;
        QTest::newRow("undated call") << "undated call" << QByteArrayList {"REPLY"} << false << "token"
                                      << "" << true;
        // The last two rows differ in what is added to a notification without actions: the
        // announcement gets a DELETE link to dismiss it, the remote share gets none.
        QTest::newRow("remote share without actions") << "remote_share" << QByteArrayList() << false << ""
                                                      << "" << false;
        QTest::newRow("announcement without actions") << "announcement" << QByteArrayList {"DELETE"} << false << ""
                                                      << "" << false;
    }

    void notificationsAsActivities()
    {
        QFETCH(QString, kind);
        QFETCH(QByteArrayList, verbs);
        QFETCH(bool, replyPrimary);
        QFETCH(QString, token);
        QFETCH(QString, messageId);
        QFETCH(bool, ringing);
        NotificationsFixture fixture;
        Testing::NotificationsModel &model = fixture.notifications();
        const QDateTime now = QDateTime::currentDateTimeUtc();
        // Each branch builds a single notification with id 7. The kinds "old call" and "undated
        // call" exist only in this test and choose the date of a call; remote_share and
        // announcement fall through to the last branch, which passes the kind on as it is.
        QJsonObject json;
        if (kind == QLatin1String("chat"))
            json = model.chatNotification(7, QStringLiteral("token"), QStringLiteral("123"), now);
        else if (kind == QLatin1String("room"))
            json = model.notification(7, kind, QStringLiteral("token"), QStringLiteral("Join"), now);
        else if (kind == QLatin1String("call"))
            json = model.callNotification(7, QStringLiteral("token"), now.addSecs(-60));
        else if (kind == QLatin1String("old call"))
            json = model.callNotification(7, QStringLiteral("token"), now.addSecs(-300));
        else if (kind == QLatin1String("undated call"))
            json = model.callNotification(7, QStringLiteral("token"), {});
        else
            json = model.notification(7, kind, QStringLiteral("7"), QStringLiteral("Something"), now);
        // A link without host is a page of the account's server.
        json.insert(QStringLiteral("link"), QStringLiteral("/apps/files/?dir=/x"));
        model.notifications().append(json);

        const auto fetch = fixture.fetch();
        QVERIFY(fetch->notifications);
        QCOMPARE(fetch->notifications->size(), 1);
        const Activity activity = fetch->notifications->first();
        QCOMPARE(activity._type, Activity::NotificationType);
        QCOMPARE(activity._id, 7);
        QCOMPARE(verbsOf(activity), verbs);
        QCOMPARE(activity._parloNotificationData._conversationToken, token);
        QCOMPARE(activity._parloNotificationData._messageId, messageId);
        if (verbs.contains("REPLY")) {
            // Looked up by verb, since the reply button need not be the first link. It is primary
            // for chat and room, but not for a call.
            const qsizetype reply = verbs.indexOf("REPLY");
            QCOMPARE(activity._links.at(reply)._primary, replyPrimary);
            QCOMPARE(activity._links.at(reply)._label, ServerNotificationHandler::tr("Reply"));
            QCOMPARE(activity._parloNotificationData._userAvatar,
                fixture.dav.server.url(QStringLiteral("/index.php/avatar/bob/128")).toString());
        }
        if (verbs == QByteArrayList {"DELETE"})
            QCOMPARE(activity._links.first()._label, ServerNotificationHandler::tr("Dismiss"));
        // If the parameter "user" were missing, value() would give a default object with an empty
        // name, so the comparison fails cleanly.
        QCOMPARE(
            activity._subjectRichParameters.value(QStringLiteral("user")).value<Activity::RichSubjectParameter>()._name,
            QStringLiteral("Bob"));
        // Host, port and path are compared one by one, because the actual link also carries the
        // query "dir=/x", which this expected URL does not have.
        const QUrl expectedLink = fixture.dav.server.url(QStringLiteral("/apps/files/"));
        QCOMPARE(activity._link.host(), expectedLink.host());
        QCOMPARE(activity._link.port(), expectedLink.port());
        QCOMPARE(activity._link.path(), QStringLiteral("/apps/files/"));

        // The list of calls has to be signalled even when nothing rings: it is then present with
        // size 0, not unset.
        QVERIFY(fetch->calls);
        QCOMPARE(fetch->calls->size(), ringing ? 1 : 0);
        if (ringing) {
            QCOMPARE(fetch->calls->first()._id, 7);
            // The call as it was before it got its reply button.
            QVERIFY(fetch->calls->first()._links.isEmpty());
        }
    }

    void shouldNotifyFlag()
    {
        NotificationsFixture fixture;
        QJsonObject quiet = fixture.notifications().notification(
            1, QStringLiteral("announcement"), QStringLiteral("1"), QStringLiteral("Quiet"), {});
        quiet.insert(QStringLiteral("shouldNotify"), false);
        // A copy of the quiet notification that differs in two points only, the id and the missing
        // flag. The expected result shows that a missing shouldNotify counts as true.
        QJsonObject loud = quiet;
        loud.insert(QStringLiteral("notification_id"), 2);
        loud.remove(QStringLiteral("shouldNotify"));
        fixture.notifications().notifications() = {quiet, loud};
        const auto fetch = fixture.fetch();
        QVERIFY(fetch->notifications);
        QCOMPARE(fetch->notifications->size(), 2);
        QVERIFY(!fetch->notifications->at(0)._shouldNotify);
        QVERIFY(fetch->notifications->at(1)._shouldNotify);
    }

    void actionRequests_data()
    {
        QTest::addColumn<QByteArray>("verb");
        QTest::addColumn<int>("ocsStatus");
        QTest::addColumn<bool>("networkError");

        QTest::newRow("GET, 100") << QByteArray("GET") << 100 << false;
        QTest::newRow("PUT, 200") << QByteArray("PUT") << 200 << false;
        QTest::newRow("POST, 202") << QByteArray("POST") << 202 << false;
        // A failed action signals networkError and still finishes exactly once, with 404 as its
        // code, so a caller can wait for jobFinished alone.
        QTest::newRow("DELETE, 404") << QByteArray("DELETE") << 404 << true;
    }

    void actionRequests()
    {
        QFETCH(QByteArray, verb);
        QFETCH(int, ocsStatus);
        QFETCH(bool, networkError);
        NotificationsFixture fixture;
        const QString path = fixture.notifications().actionPath(ocsStatus);
        const auto outcome = runAction(fixture.accountState->account(), fixture.dav.server.url(path), verb);
        QCOMPARE(outcome->finishedCount, 1);
        QCOMPARE(outcome->replyCode, ocsStatus);
        QCOMPARE(outcome->networkErrors, networkError ? 1 : 0);
        // Filtered by verb and path together: a size of 1 shows that the verb was used as given
        // and that the request was not repeated.
        const auto requests = fixture.dav.server.requests(verb, path);
        QCOMPARE(requests.size(), 1);
        QCOMPARE(requests.first().header("Ocs-APIREQUEST"), QByteArray("true"));
        QCOMPARE(requests.first().header("Content-Type"), QByteArray("application/x-www-form-urlencoded"));
        // The content type is set although no body is sent, and that holds for each of the verbs,
        // GET included.
        QCOMPARE(requests.first().bodySize, 0);
        // The account's own API is asked as the account.
        QVERIFY(requests.first().header("Authorization").startsWith("Basic "));
    }

    void statusCodeOfReplies_data()
    {
        QTest::addColumn<QString>("reply");
        QTest::addColumn<int>("code");

        const QString envelope
            = QStringLiteral("<ocs><meta><status>ok</status><statuscode>%1</statuscode></meta><data/></ocs>");
        const QString declaration = QStringLiteral("<?xml version=\"1.0\"?>\n");
        QTest::newRow("declared XML, 200") << declaration + envelope.arg(200) << 200;
        QTest::newRow("declared XML, 100") << declaration + envelope.arg(100) << 100;
        QTest::newRow("XML without the declaration") << envelope.arg(200) << 0;
        // 4294967296 is 2 to the power of 32, one more than the largest unsigned 32-bit number.
        // Such a code reads as 0, the same as a reply without a readable code.
        QTest::newRow("code beyond 32 bits") << declaration + envelope.arg(QStringLiteral("4294967296")) << 0;
        QTest::newRow("JSON") << QStringLiteral(R"({"ocs":{"meta":{"statuscode":200}}})") << 0;
        QTest::newRow("empty") << QString() << 0;
    }

    void statusCodeOfReplies()
    {
        QFETCH(QString, reply);
        QFETCH(int, code);
        QCOMPARE(NotificationConfirmJob::statusCodeOf(reply), code);
    }

    void linksOutsideTheAccountApiAreNotSent_data()
    {
        QTest::addColumn<QString>("link");
        QTest::addColumn<bool>("toBrowser");

        // %1: the account's host and port, %2: the foreign server's.
        QTest::newRow("another host") << "http://%2/ocs/v2.php/apps/actions/api/v1/answer/100" << true;
        // The host begins with the digits of the local address but is a different name, so
        // comparing only the beginning of the host would let it through.
        QTest::newRow("look-alike host") << "http://127.0.0.1.evil.test:1/ocs/v2.php/apps/x" << true;
        // All that stands before the @ is user information. The account's host and port appear
        // there, but the request would go to evil.test.
        QTest::newRow("user information before another host") << "http://%1@evil.test/ocs/v2.php/apps/x" << true;
        QTest::newRow("own host, outside the API") << "http://%1/remote.php/dav/files/alice/A" << true;
        // The path begins with /ocs/ as written, but resolves to /remote.php/dav/files/alice/A, so
        // the check has to look at the resolved path.
        QTest::newRow("own host, out of the API by dot-dot") << "http://%1/ocs/../remote.php/dav/files/alice/A" << true;
        QTest::newRow("local file") << "file:///etc/passwd" << false;
        QTest::newRow("program scheme") << "javascript:alert(1)" << false;
        QTest::newRow("invalid") << "http://[::1" << false;
    }

    void linksOutsideTheAccountApiAreNotSent()
    {
        QFETCH(QString, link);
        QFETCH(bool, toBrowser);
        NotificationsFixture fixture;
        GuiTest::RecordingUrlOpener browser;
        Testing::TestServer foreign;
        QVERIFY(foreign.listen());
        // The foreign server answers whatever it is asked, so a request that got out would be
        // recorded there and fail the check below instead of dying unnoticed.
        foreign.router().onAny([](const Testing::ServerRequest &) { return Testing::ServerResponse(200, "ok"); });
        const auto hostAndPort
            = [](const QUrl &url) -> QString { return url.host() + QLatin1Char(':') + QString::number(url.port()); };
        // Uses replace() and not arg(), because arg() fills the lowest marker present: in a row
        // with only %2 it would insert the account's host there. The copy leaves the fetched row
        // data as it is.
        const QUrl url(QString(link)
                           .replace(QLatin1String("%1"), hostAndPort(fixture.dav.server.url()))
                           .replace(QLatin1String("%2"), hostAndPort(foreign.url())));
        // Building the fixture has already caused requests. They are dropped, so that the later
        // check for no requests speaks of the action alone.
        fixture.dav.server.clearRequests();

        const auto outcome = runAction(fixture.accountState->account(), url, "DELETE");
        QCOMPARE(outcome->finishedCount, 1);
        QCOMPARE(outcome->replyCode, 0);
        QCOMPARE(outcome->networkErrors, 0);
        QVERIFY(fixture.dav.server.requests().isEmpty());
        QVERIFY(foreign.requests().isEmpty());
        // The browser gets the link exactly as it was given, the dot-dot row included; a file, a
        // script or an invalid link is not opened at all.
        QCOMPARE(browser.opened, toBrowser ? QList<QUrl> {url} : QList<QUrl>());
    }

    void chatReply_data()
    {
        QTest::addColumn<QString>("token");
        QTest::addColumn<QString>("message");
        QTest::addColumn<QString>("replyTo");

        // The characters &, +, %, # and ? all have a meaning in a URL. Sent unencoded, the message
        // would be cut at "Yes " and the rest read as other parameters.
        QTest::newRow("answer") << "token"
                                << "Yes & no + 100% #1 ?x=y"
                                << "123";
        QTest::newRow("without replyTo") << "token"
                                         << "Plain words of mine"
                                         << "";
        QTest::newRow("token to encode") << "a b"
                                         << "Under a strange token"
                                         << "7";
    }

    void chatReply()
    {
        QFETCH(QString, token);
        QFETCH(QString, message);
        QFETCH(QString, replyTo);
        NotificationsFixture fixture;
        QTemporaryDir logDir;
        const QString logFile = logDir.filePath(QStringLiteral("run.log"));
        Logger *logger = Logger::instance();
        logger->setLogFile(logFile);
        // All categories are switched on before the reply is sent, so that the search of the log
        // covers the most talkative setting.
        logger->setLogRules({QStringLiteral("*=true")});

        const auto reply = new ParloReply(fixture.accountState.data(), nullptr);
        QPointer<ParloReply> guard(reply);
        QSignalSpy sent(reply, &ParloReply::replyMessageSent);
        reply->sendReplyMessage(token, message, replyTo);
        // wait() counts only emissions after its own start, so the signal has to come from the
        // event loop and not from within sendReplyMessage().
        QVERIFY(sent.wait());
        // The reply was created without a parent, so it has to delete itself after signalling.
        QTRY_VERIFY(guard.isNull());
        logger->setLogFile(QString());
        QCOMPARE(sent.first().first().toString(), message);
        logger->setLogRules({});

        const auto &posts = fixture.notifications().chatPosts();
        QCOMPARE(posts.size(), 1);
        QCOMPARE(posts.first().token, token);
        QCOMPARE(posts.first().message, message);
        QCOMPARE(posts.first().replyTo, replyTo);
        // The message travels in the query and not in the body. That puts it into the request's
        // URL, which is why the log has to be searched for it.
        QVERIFY(posts.first().body.isEmpty());
        // The connected account asks for its navigation apps meanwhile: the chat post is the one POST.
        const auto requests = fixture.dav.server.requests();
        const auto isPost = [](const auto &request) { return request.method == "POST"; };
        QCOMPARE(std::count_if(requests.cbegin(), requests.cend(), isPost), 1);
        const auto request = *std::find_if(requests.cbegin(), requests.cend(), isPost);
        // The parameter is sent even when there is nothing to refer to; the row "without replyTo"
        // expects it present with an empty value.
        QVERIFY(request.query.hasQueryItem(QStringLiteral("replyTo")));
        const auto items = request.query.queryItems();
        QCOMPARE(items.last().first, QStringLiteral("format"));

        QFile log(logFile);
        QVERIFY(log.open(QIODevice::ReadOnly));
        const QByteArray written = log.readAll();
        // Proves that the request was logged. Without this, an empty log would pass the two checks
        // that follow.
        QVERIFY(written.contains("apps/chirra/api/v1/chat/"));
        QVERIFY2(!written.contains(message.toUtf8()), "the reply reached the log");
        // A logged URL would hold the encoded form, for example "Yes%20%26%20no", which the search
        // for the plain text above does not find.
        QVERIFY(!written.contains(QUrl::toPercentEncoding(message)));
    }

    void chatReplyAfterNetworkFailure()
    {
        NotificationsFixture fixture;
        fixture.dav.model.addFault(
            "POST", QStringLiteral("/ocs/v2.php/apps/chirra/api/v1/chat/*"), Testing::Fault::dropConnection(), -1);
        const auto reply = new ParloReply(fixture.accountState.data(), nullptr);
        QPointer<ParloReply> guard(reply);
        QSignalSpy sent(reply, &ParloReply::replyMessageSent);
        reply->sendReplyMessage(QStringLiteral("token"), QStringLiteral("lost words"), QString());
        // The signal also comes after a failure, then with an empty text instead of the message.
        // The receiver tells the two cases apart by that.
        QVERIFY(sent.wait());
        QCOMPARE(sent.size(), 1);
        QVERIFY(sent.first().first().toString().isEmpty());
        QTRY_VERIFY(guard.isNull());
    }
};

MERRIXDESK_GUI_TEST_MAIN(TestServerNotifications)
#include "testservernotifications.moc"
