// The assistant connector against the test server's task-processing API: the request of each call,
// the schedule form byte for byte (a "+" in the question arrives as a "+"), the status codes of JSON
// and XML replies, the guards against overlapping requests, and a connector whose account is gone.
#include "account/account.h"
#include "configfolders.h"
#include "davtesthelpers.h"
#include "services/ocsassistantconnector.h"
#include "utility.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QSignalSpy>
#include <QTest>

using namespace Qiv;
using namespace Qiv::Testing;
using namespace TestHelpers;

namespace {
const QString schedulePath = QStringLiteral("/ocs/v2.php/taskprocessing/schedule");
// scheduleBodyByteForByte() compares the sent system prompt with this text, encoded and decoded. A
// change to the wording in the connector has to be made here too, down to the last blank.
const QString prompt = QStringLiteral(
    "This is a conversation in a specific language between the user and you, Corvyn Assistant. You are a kind, "
    "polite and helpful AI that helps the user to the best of its abilities. If you do not understand something, "
    "you will ask for clarification. Detect the language that the user is using. Make sure to use the same language "
    "in your response. Do not mention the language explicitly.");

/// Every signal of the connector as text, in order.
QStringList &recordSignals(OcsAssistantConnector &connector, QStringList &events)
{
    // The connector is the context object of these connections, so they end with it. The lambdas
    // hold a reference to the list, which therefore has to exist for as long as the connector may
    // emit.
    QObject::connect(&connector, &OcsAssistantConnector::taskTypesFetched, &connector,
        [&events](const QJsonDocument &, int code) { events.append(QStringLiteral("taskTypes %1").arg(code)); });
    QObject::connect(&connector, &OcsAssistantConnector::tasksFetched, &connector,
        [&events](const QJsonDocument &, int code) { events.append(QStringLiteral("tasks %1").arg(code)); });
    QObject::connect(
        &connector, &OcsAssistantConnector::taskScheduled, &connector, [&events](const QJsonDocument &json, int code) {
            // "null" stands for a reply delivered without a usable document, "json" for one that
            // was parsed. The rows of scheduleReplies_data() tell the two apart even where the
            // status code is the same kind of failure.
            events.append(QStringLiteral("scheduled %1 %2")
                              .arg(code)
                              .arg(json.isNull() ? QStringLiteral("null") : QStringLiteral("json")));
        });
    QObject::connect(&connector, &OcsAssistantConnector::taskDeleted, &connector,
        [&events](int code) { events.append(QStringLiteral("deleted %1").arg(code)); });
    QObject::connect(
        &connector, &OcsAssistantConnector::requestError, &connector, [&events](const QString &context, int code) {
            events.append(QStringLiteral("error %1 %2").arg(context).arg(code));
        });
    return events;
}
} // namespace

class TestAssistantConnector : public QObject
{
    Q_OBJECT

private:
    // As a member it is in place before the first test slot runs and stays until the last one has
    // finished.
    TemporaryConfigFolders _configFolders;

private Q_SLOTS:
    // The number in the first column selects the call in the switch of requests(). The other
    // columns give what the server must have received and the one event that must come back.
    void requests_data()
    {
        QTest::addColumn<int>("operation");
        QTest::addColumn<QByteArray>("method");
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("query");
        QTest::addColumn<QString>("event");
        QTest::newRow("task types") << 0 << QByteArray("GET") << QStringLiteral("/ocs/v2.php/taskprocessing/tasktypes")
                                    << QStringLiteral("format=json") << QStringLiteral("taskTypes 200");
        QTest::newRow("tasks") << 1 << QByteArray("GET") << QStringLiteral("/ocs/v2.php/apps/assistant/api/v1/tasks")
                               << QStringLiteral("taskType=core:text2text:chat&format=json")
                               << QStringLiteral("tasks 200");
        QTest::newRow("schedule") << 2 << QByteArray("POST") << schedulePath << QStringLiteral("format=json")
                                  << QStringLiteral("scheduled 200 json");
        // The path names task 1 because requests() schedules a single task on a fresh server
        // before this row's call, and that task is expected to get the id 1.
        QTest::newRow("delete") << 3 << QByteArray("DELETE") << QStringLiteral("/ocs/v2.php/taskprocessing/task/1")
                                << QStringLiteral("format=json") << QStringLiteral("deleted 200");
    }

    void requests()
    {
        QFETCH(int, operation);
        QFETCH(QByteArray, method);
        QFETCH(QString, path);
        QFETCH(QString, query);
        QFETCH(QString, event);
        DavServer dav;
        OcsAssistantConnector connector(dav.account);
        QStringList events;
        recordSignals(connector, events);
        if (operation == 3) {
            // A task to delete.
            connector.scheduleTask(
                QStringLiteral("hi"), QStringLiteral("core:text2text"), {}, QStringLiteral("a"), QStringLiteral("b"));
            // Both waits are needed: the task must exist on the server, and the connector must
            // have delivered its reply. Clearing the events any earlier would let "scheduled" slip
            // into the list that the delete is checked against.
            QTRY_COMPARE(dav.model.services().tasks().size(), 1);
            QTRY_COMPARE(events.size(), 1);
            events.clear();
            // Drops the POST that created the task, so that the count of one request and first()
            // below refer to the DELETE.
            dav.server.clearRequests();
        }
        switch (operation) {
        case 0:
            connector.fetchTaskTypes();
            break;
        case 1:
            connector.fetchTasks(QStringLiteral("core:text2text:chat"));
            break;
        case 2:
            connector.scheduleTask(QStringLiteral("hi"), QStringLiteral("core:text2text:chat"), {},
                QStringLiteral("assistant"), QStringLiteral("chat-1"));
            break;
        case 3:
            connector.deleteTask(1);
            break;
        }
        // The whole list is compared, so an additional "error" event fails the row even when the
        // expected event is there.
        QTRY_COMPARE(events, QStringList {event});
        QCOMPARE(dav.server.requests().size(), 1);
        const auto request = dav.server.requests().first();
        QCOMPARE(request.method, method);
        QCOMPARE(request.path, path);
        // Compared in decoded form: this test fixes the names, values and order of the query
        // items, not their escaping.
        QCOMPARE(request.query.toString(QUrl::FullyDecoded), query);
        QCOMPARE(request.header("OCS-APIREQUEST"), QByteArray("true"));
        if (operation == 3)
            QVERIFY(dav.model.services().tasks().isEmpty());
    }

    void scheduleBodyByteForByte()
    {
        DavServer dav;
        OcsAssistantConnector connector(dav.account);
        QSignalSpy scheduled(&connector, &OcsAssistantConnector::taskScheduled);
        // The characters are picked for their encoding. "+", "=" and "&" have a meaning of their
        // own in a form body, the blank could be written in two ways, and "½" and "ü" take two
        // bytes each in UTF-8.
        const QString input = QStringLiteral("1+1=2 & ½ ü?");
        // With an empty history the connector is expected to send the question itself as the
        // single history entry, in the role "human".
        connector.scheduleTask(
            input, QStringLiteral("core:text2text:chat"), {}, QStringLiteral("assistant"), QStringLiteral("chat 1"));
        QTRY_COMPARE(scheduled.size(), 1);
        const auto request = dav.server.requests("POST", schedulePath).first();
        QCOMPARE(request.header("Content-Type"), QByteArray("application/x-www-form-urlencoded"));
        // In the value "+" becomes %2B, "=" becomes %3D, "&" becomes %26 and a blank %20, while
        // "?" and the brackets of the keys stay as they are. In the history entry the braces and
        // quotes are escaped but colons and commas are not, and "content" precedes "role" because
        // QJsonObject sorts its keys.
        const QByteArray expected = "input[input]=1%2B1%3D2%20%26%20%C2%BD%20%C3%BC?"
                                    "&input[system_prompt]="
            + QUrl::toPercentEncoding(prompt, "!$'()*,/:;?@[]")
            + "&input[history][0]=%7B%22content%22:%221%2B1%3D2%20%26%20%C2%BD%20%C3%BC?%22,%22role%22:%22human%22%7D"
              "&type=core:text2text:chat&appId=assistant&customId=chat%201";
        QCOMPARE(request.body, expected);

        // The server's form decoder, which reads a raw "+" as a blank, gets the question as written.
        const auto &task = dav.model.services().tasks().first();
        // A list of pairs, not a map, so the order of the fields is checked as well as their
        // values.
        QCOMPARE(task.form,
            (QList<QPair<QString, QString>>(
                {{QStringLiteral("input[input]"), input}, {QStringLiteral("input[system_prompt]"), prompt},
                    {QStringLiteral("input[history][0]"),
                        QStringLiteral("{\"content\":\"1+1=2 & ½ ü?\",\"role\":\"human\"}")},
                    {QStringLiteral("type"), QStringLiteral("core:text2text:chat")},
                    {QStringLiteral("appId"), QStringLiteral("assistant")},
                    {QStringLiteral("customId"), QStringLiteral("chat 1")}})));
    }

    void historyIsSentAsItIs()
    {
        DavServer dav;
        OcsAssistantConnector connector(dav.account);
        QSignalSpy scheduled(&connector, &OcsAssistantConnector::taskScheduled);
        // The entries would show any rewriting. Parsing and writing the first one again would put
        // "content" before "role", and the third is not JSON at all, so it could not survive a
        // parser.
        const QStringList history {QStringLiteral("{\"role\":\"human\",\"content\":\"a\"}"),
            QStringLiteral("{\"role\":\"assistant\",\"content\":\"b\"}"), QStringLiteral("c + d")};
        connector.scheduleTask(QStringLiteral("next"), QStringLiteral("core:text2text"), history, QString(), QString());
        QTRY_COMPARE(scheduled.size(), 1);
        QStringList sent;
        for (const auto &[key, value] : dav.model.services().tasks().first().form) {
            if (key.startsWith(QStringLiteral("input[history]")))
                sent.append(key + u'=' + value);
        }
        // Exactly the three entries are expected. Unlike the call with an empty history, the
        // question "next" is not added to them.
        QCOMPARE(sent,
            QStringList({QStringLiteral("input[history][0]=") + history[0],
                QStringLiteral("input[history][1]=") + history[1], QStringLiteral("input[history][2]=") + history[2]}));
    }

    void formEncodingOfOtherBodies()
    {
        // App passwords are alphanumeric: their form body is what the plain query encoding gives.
        QUrlQuery token;
        token.addQueryItem(QStringLiteral("token"), QStringLiteral("Ab3dE5gH9"));
        QCOMPARE(Utility::formUrlEncoded(token), QByteArray("token=Ab3dE5gH9"));
        QUrlQuery plus;
        // QUrlQuery leaves a "+" as it is, so the escaping checked here has to come from
        // formUrlEncoded(), for the key as well as for the value.
        plus.addQueryItem(QStringLiteral("a+b"), QStringLiteral("c+d"));
        QCOMPARE(Utility::formUrlEncoded(plus), QByteArray("a%2Bb=c%2Bd"));
    }

    void scheduleReplies_data()
    {
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<int>("httpStatus");
        QTest::addColumn<QStringList>("expected");
        // The HTTP status is 200, but the code inside the envelope decides: 997 is reported as an
        // error first, and the parsed document is still delivered after it.
        QTest::newRow("OCS failure in a JSON envelope")
            << QByteArray(R"({"ocs":{"meta":{"status":"failure","statuscode":997,"message":""},"data":[]}})") << 200
            << QStringList({QStringLiteral("error schedule 997"), QStringLiteral("scheduled 997 json")});
        // The body is no JSON, so the document is null, but the code 201 is still read from the
        // XML. It counts as success, hence no error event.
        QTest::newRow("XML envelope") << QByteArray(
            "<?xml version=\"1.0\"?>\n<ocs><meta><statuscode>201</statuscode></meta></ocs>")
                                      << 200 << QStringList({QStringLiteral("scheduled 201 null")});
        QTest::newRow("no status code") << QByteArray("{\"task\":{}}") << 200
                                        << QStringList({QStringLiteral("scheduled 200 json")});
        // 99999999999 is far above the int maximum of 2147483647. The code has to come out as 0,
        // not as some truncated number, and 0 is treated as a failure.
        QTest::newRow("status code beyond int")
            << QByteArray(R"({"ocs":{"meta":{"statuscode":99999999999}}})") << 200
            << QStringList({QStringLiteral("error schedule 0"), QStringLiteral("scheduled 0 json")});
        // The body "{}" would parse, yet after an HTTP error the document is expected to be null
        // and the code to be the HTTP status.
        QTest::newRow("HTTP error") << QByteArray(
            "{}") << 503 << QStringList({QStringLiteral("error schedule 503"), QStringLiteral("scheduled 503 null")});
    }

    void scheduleReplies()
    {
        QFETCH(QByteArray, body);
        QFETCH(int, httpStatus);
        QFETCH(QStringList, expected);
        DavServer dav;
        // Replaces the answer for this one path, so the reply is exactly the row's body. The XML
        // row is also labelled application/json, which means the connector cannot go by the
        // content type.
        dav.server.router().on("POST", schedulePath, respond(ServerResponse(httpStatus, body, "application/json")));
        OcsAssistantConnector connector(dav.account);
        QStringList events;
        recordSignals(connector, events);
        if (body.startsWith("<?xml"))
            QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("^Invalid JSON response:")));
        if (httpStatus != 200)
            QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("^Network error:")));
        // Looking at the first event is enough, because the rows that expect an error list it
        // ahead of "scheduled". As with the two messages above, the test fails if the announced
        // warning does not come.
        if (expected.first().startsWith(QStringLiteral("error")))
            QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("^Assistant request failed:")));
        connector.scheduleTask(QStringLiteral("hi"), QStringLiteral("core:text2text"), {}, QString(), QString());
        QTRY_COMPARE(events.size(), expected.size());
        // The wait above ends as soon as enough events are there. Letting the replies finish gives
        // a surplus event time to arrive, so that the comparison can catch it.
        QVERIFY(waitForRepliesHandled(dav.account));
        QCOMPARE(events, expected);
    }

    void failedRequestsReportThenDeliver()
    {
        DavServer dav;
        OcsAssistantConnector connector(dav.account);
        QStringList events;
        recordSignals(connector, events);
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("^Assistant request failed:")));
        // Nothing has been scheduled on this fresh server, so no task 42 exists and the answer is
        // a 404.
        connector.deleteTask(42);
        // A listener gets two signals for one failure, the error first and then the regular one
        // with the same code. Code that ends its waiting state on taskDeleted can rely on that
        // also when the request fails.
        QTRY_COMPARE(events, QStringList({QStringLiteral("error deleteTask 404"), QStringLiteral("deleted 404")}));
        QCOMPARE(dav.server.requests().first().path, QStringLiteral("/ocs/v2.php/taskprocessing/task/42"));
    }

    void oneRequestOfAKindAtATime()
    {
        DavServer dav;
        OcsAssistantConnector connector(dav.account);
        QStringList events;
        recordSignals(connector, events);
        connector.fetchTasks(QStringLiteral("core:text2text"));
        // Called before the event loop has run, so the first request cannot be finished yet. This
        // call is dropped, not queued: the task type "other" reaches the server only when it is
        // asked for again below.
        connector.fetchTasks(QStringLiteral("other"));
        // Goes out although a task request is pending, since each kind has its own guard. The
        // repeated call after it is the one that is dropped.
        connector.fetchTaskTypes();
        connector.fetchTaskTypes();
        QTRY_COMPARE(events.size(), 2);
        QVERIFY(waitForRepliesHandled(dav.account));
        QCOMPARE(events.size(), 2);
        QCOMPARE(dav.server.requests().size(), 2);
        // Once the first is done, the next goes out.
        connector.fetchTasks(QStringLiteral("other"));
        QTRY_COMPARE(events.size(), 3);
    }

    void connectorOfADeletedAccount()
    {
        DavServer dav;
        // The test needs an account of which it holds the last reference. The one in dav stays
        // alive with dav, so resetting a copy of it would not delete anything.
        auto account = makeAccount(dav.server.url());
        OcsAssistantConnector connector(account);
        account.reset();
        QStringList events;
        recordSignals(connector, events);
        connector.fetchTaskTypes();
        connector.fetchTasks(QStringLiteral("x"));
        connector.scheduleTask(QStringLiteral("hi"), QStringLiteral("x"), {}, QString(), QString());
        connector.deleteTask(1);
        // Compared without running the event loop, so each error must be emitted inside the call
        // itself. The code is 0 since there was no reply, and no regular signal follows, unlike
        // after a failed request.
        QCOMPARE(events,
            QStringList({QStringLiteral("error taskTypes 0"), QStringLiteral("error tasks 0"),
                QStringLiteral("error schedule 0"), QStringLiteral("error deleteTask 0")}));
        // Gives a request that was started with a delay the chance to show up. The server is still
        // listening, so an empty request list means that nothing was sent.
        QVERIFY(waitPastTimersDueWithin(20));
        QCOMPARE(dav.server.requests().size(), 0);
    }
};

// The macro creates the application object and a single instance of the class, so _configFolders
// is shared by all slots, whereas each slot builds its own server and connector.
QTEST_GUILESS_MAIN(TestAssistantConnector)
#include "testassistantconnector.moc"
