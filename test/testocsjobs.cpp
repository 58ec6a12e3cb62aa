// The OCS API jobs against the test server's OCS model: request building, the OCS status code of
// JSON, XML and empty replies, ETags, and the OCS delete job.
#include "davtesthelpers.h"
#include "jobs/ocs/deleteapijob.h"
#include "jobs/ocs/jsonapijob.h"
#include "logrecorder.h"
#include "network/httplogger.h"
#include "network/replysizelimit.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QTest>

using namespace Qiv;
using namespace Qiv::Testing;
using namespace TestHelpers;

namespace {
// A v1 path, which matters for the expected codes: the success rows below pair v1 with OCS code
// 100 and v2 with 200.
const QString userPath = QStringLiteral("/ocs/v1.php/cloud/user");

// What a JsonApiJob reported, kept apart from the job so that a test can still read it when the
// job no longer exists. The slots in startJsonJob fill it in.
struct JsonOutcome
{
    // Set last in the jsonReceived slot, so a test that waits for it finds the other fields
    // already filled.
    bool done = false;
    QJsonDocument json;
    // Starts at -1, a value no test expects, so an expected 0 must have come from the signal and
    // not from the initial state.
    int statusCode = -1;
    QByteArray etag;
    // Names of the signals in order of arrival. Comparing the whole list also catches a repeated
    // signal or one that should not have come.
    QStringList events;
};

// Connects before it starts the job, so no signal can be missed, and returns at once. The caller
// has to wait with QTRY_VERIFY(outcome->done), which runs the event loop. Anything that must be
// set on the job, such as verb, headers or body, has to be set before this call.
std::shared_ptr<JsonOutcome> startJsonJob(JsonApiJob *job)
{
    auto outcome = std::make_shared<JsonOutcome>();
    // The lambdas hold the shared pointer by value, so the outcome lives as long as the
    // connections do, even when the test function has already returned after a failed check.
    QObject::connect(job, &JsonApiJob::etagResponseHeaderReceived, [outcome](const QByteArray &etag, int) {
        outcome->etag = etag;
        outcome->events.append(QStringLiteral("etag"));
    });
    QObject::connect(job, &JsonApiJob::jsonReceived, [outcome](const QJsonDocument &json, int statusCode) {
        outcome->json = json;
        outcome->statusCode = statusCode;
        outcome->events.append(QStringLiteral("json"));
        outcome->done = true;
    });
    job->start();
    return outcome;
}

/// Fails when a warning that matches the pattern is logged while it lives.
class ForbiddenWarning
{
public:
    explicit ForbiddenWarning(const QString &pattern)
    {
        // The pattern has to be in place before the handler is installed, because a message can
        // reach handler() as soon as qInstallMessageHandler returns. Use one instance at a time: a
        // nested one would store handler() itself as _previous and the forwarding would then call
        // itself without end.
        _expression = QRegularExpression(pattern);
        _previous = qInstallMessageHandler(handler);
    }
    // Puts the handler of QTest back, so later test functions log as before.
    ~ForbiddenWarning() { qInstallMessageHandler(_previous); }
    [[nodiscard]] static bool seen() { return _seen; }

private:
    // Static because qInstallMessageHandler takes a plain function pointer without a context
    // argument; for the same reason the state below is static too.
    static void handler(QtMsgType type, const QMessageLogContext &context, const QString &message)
    {
        if (type == QtWarningMsg && _expression.match(message).hasMatch())
            _seen = true;
        // Each message is passed on, matching or not. QTest's own handler sits behind this one,
        // and QTest::ignoreMessage only works when that handler sees the message.
        _previous(type, context, message);
    }
    static inline QRegularExpression _expression;
    static inline QtMessageHandler _previous = nullptr;
    static inline bool _seen = false;
};
} // namespace

// Each slot that talks to a server builds its own DavServer, so requests().first() is the first
// request of that very test row and nothing carries over between rows. QTest::ignoreMessage is
// used as a check as well: the test fails when the announced warning does not appear.
class TestOcsJobs : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // QTest pairs a _data slot with the test of the same name and runs the test once for each row.
    // The column names and types must match the QFETCH lines exactly.
    void verbs_data()
    {
        // The enum travels as an int, which needs no metatype registration and lets the table hold
        // a value outside the enum.
        QTest::addColumn<int>("verb");
        QTest::addColumn<QByteArray>("text");
        QTest::newRow("get") << int(SimpleApiJob::Verb::Get) << QByteArray("GET");
        QTest::newRow("post") << int(SimpleApiJob::Verb::Post) << QByteArray("POST");
        QTest::newRow("put") << int(SimpleApiJob::Verb::Put) << QByteArray("PUT");
        QTest::newRow("delete") << int(SimpleApiJob::Verb::Delete) << QByteArray("DELETE");
        // A value that matches no verb falls back to GET, the verb that sends no change to a
        // server.
        QTest::newRow("out of range") << 7 << QByteArray("GET");
    }

    void verbs()
    {
        QFETCH(int, verb);
        QFETCH(QByteArray, text);
        // The job is never started, so an account without a URL and a job on the stack are enough
        // here.
        SimpleApiJob job(Account::create(), userPath);
        job.setVerb(SimpleApiJob::Verb(verb));
        QCOMPARE(job.verbToString(), text);
    }

    void verbNames()
    {
        SimpleApiJob job(Account::create(), userPath);
        QCOMPARE(job.stringToVerb(QStringLiteral("POST")), SimpleApiJob::Verb::Post);
        QCOMPARE(job.stringToVerb(QStringLiteral("PUT")), SimpleApiJob::Verb::Put);
        QCOMPARE(job.stringToVerb(QStringLiteral("DELETE")), SimpleApiJob::Verb::Delete);
        // The match is case sensitive: "post" is not recognised and yields Get, just as the
        // unsupported "PATCH" does.
        QCOMPARE(job.stringToVerb(QStringLiteral("post")), SimpleApiJob::Verb::Get);
        QCOMPARE(job.stringToVerb(QStringLiteral("PATCH")), SimpleApiJob::Verb::Get);
    }

    // The job path is joined to the server path with exactly one slash, whichever side brings it:
    // "/cloud" and "ocs/v2.php/x" give "/cloud/ocs/v2.php/x", and so do "/cloud/" and
    // "/ocs/v2.php/x".
    void simpleApiRequest_data()
    {
        QTest::addColumn<QString>("serverPath");
        QTest::addColumn<QString>("jobPath");
        QTest::addColumn<QString>("expectedPath");
        QTest::newRow("leading slash") << QStringLiteral("/") << QStringLiteral("/ocs/v2.php/x")
                                       << QStringLiteral("/ocs/v2.php/x");
        QTest::newRow("no leading slash")
            << QStringLiteral("/") << QStringLiteral("ocs/v2.php/x") << QStringLiteral("/ocs/v2.php/x");
        QTest::newRow("server in a folder")
            << QStringLiteral("/cloud/") << QStringLiteral("/ocs/v2.php/x") << QStringLiteral("/cloud/ocs/v2.php/x");
        QTest::newRow("server folder without slash")
            << QStringLiteral("/cloud") << QStringLiteral("ocs/v2.php/x") << QStringLiteral("/cloud/ocs/v2.php/x");
    }

    void simpleApiRequest()
    {
        QFETCH(QString, serverPath);
        QFETCH(QString, jobPath);
        QFETCH(QString, expectedPath);

        DavServer dav;
        QVERIFY(dav.listening);
        dav.server.router().onAny(respond(ServerResponse(200, "{}", "application/json")));
        QUrl serverUrl = dav.server.url(serverPath);
        // A query in the account URL must not leak into the request; the exact query comparison
        // below would show "dropped=1".
        serverUrl.setQuery(QStringLiteral("dropped=1"));
        dav.account->setUrl(serverUrl);

        auto job = new SimpleApiJob(dav.account, jobPath);
        job->setVerb(SimpleApiJob::Verb::Put);
        job->addQueryParams(QUrlQuery(QStringLiteral("first=1")));
        // A second call replaces the parameters of the first instead of adding to them, so only
        // "second=2" is expected in the request.
        job->addQueryParams(QUrlQuery(QStringLiteral("second=2")));
        job->addRawHeader("X-Extra", "a");
        // Setting the same header again overwrites it. The test checks both the count of 1 and the
        // value "b", since a joined "a, b" would also count as one header.
        job->addRawHeader("X-Extra", "b");
        job->setBody("payload");
        int status = 0;
        connect(job, &SimpleApiJob::resultReceived, this, [&status](int code) { status = code; });
        // Must be registered before the job starts, because the warning is logged while the reply
        // is handled.
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("^result: ")));
        job->start();
        QTRY_COMPARE(status, 200);

        const auto request = dav.server.requests().first();
        QCOMPARE(request.method, QByteArray("PUT"));
        QCOMPARE(request.path, expectedPath);
        QCOMPARE(request.query.toString(), QStringLiteral("second=2"));
        QCOMPARE(request.header("OCS-APIREQUEST"), QByteArray("true"));
        QCOMPARE(request.headerCount("X-Extra"), 1);
        QCOMPARE(request.header("X-Extra"), QByteArray("b"));
        QCOMPARE(request.body, QByteArray("payload"));
    }

    void simpleApiWithoutBody()
    {
        DavServer dav;
        QVERIFY(dav.listening);
        // The fields of an endpoint are the OCS code, its message, the data, the HTTP status and
        // the ETag. Here the defaults are enough.
        dav.ocs.setEndpoint(userPath, {});
        auto job = new SimpleApiJob(dav.account, userPath);
        job->setVerb(SimpleApiJob::Verb::Post);
        int status = 0;
        connect(job, &SimpleApiJob::resultReceived, this, [&status](int code) { status = code; });
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("^result: ")));
        job->start();
        QTRY_COMPARE(status, 200);
        QVERIFY(dav.server.requests().first().body.isEmpty());
        // Without "format=json" the OCS API answers in XML.
        QVERIFY(!dav.server.requests().first().query.hasQueryItem(QStringLiteral("format")));
    }

    // The HTTP status is 200 in each row, so the expected number can only come from the statuscode
    // inside the JSON envelope.
    void statusCodes_data()
    {
        QTest::addColumn<int>("layout");
        QTest::addColumn<QString>("path");
        QTest::addColumn<int>("ocsStatus");

        QTest::newRow("v1 success compact") << int(OcsModel::JsonLayout::Compact) << userPath << 100;
        // Spaces after the colons must not turn a success into a failure.
        QTest::newRow("v1 success indented") << int(OcsModel::JsonLayout::Indented) << userPath << 100;
        QTest::newRow("v2 success indented")
            << int(OcsModel::JsonLayout::Indented) << QStringLiteral("/ocs/v2.php/core/apppassword") << 200;
        QTest::newRow("failure code") << int(OcsModel::JsonLayout::Indented) << userPath << 997;
    }

    void statusCodes()
    {
        QFETCH(int, layout);
        QFETCH(QString, path);
        QFETCH(int, ocsStatus);

        DavServer dav;
        QVERIFY(dav.listening);
        dav.ocs.setJsonLayout(OcsModel::JsonLayout(layout));
        dav.ocs.setEndpoint(path,
            {ocsStatus, QStringLiteral("OK"), QJsonObject {{"id", "alice"}, {"quota", QJsonObject {{"used", 12}}}}, 200,
                {}});
        auto outcome = startJsonJob(new JsonApiJob(dav.account, path));
        QTRY_VERIFY(outcome->done);
        QCOMPARE(outcome->statusCode, ocsStatus);
        QCOMPARE(outcome->json.object().value("ocs").toObject().value("data").toObject().value("id").toString(),
            QStringLiteral("alice"));
        // The endpoint has no ETag, so the ETag signal must stay silent and "json" is the only
        // event.
        QCOMPARE(outcome->events, QStringList({"json"}));
        QCOMPARE(dav.server.requests().first().query.queryItemValue(QStringLiteral("format")), QStringLiteral("json"));
    }

    // Replies are sent as text/plain, so the code has to be found from the body itself. The last
    // column says whether a JSON document is handed over; an XML reply yields its code but a null
    // document.
    void statusCodesOfOtherReplies_data()
    {
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<int>("statusCode");
        QTest::addColumn<bool>("document");

        QTest::newRow("xml") << OcsModel::xmlEnvelope({997, QStringLiteral("Unauthorised"), QJsonArray(), 200, {}})
                             << 997 << false;
        QTest::newRow("xml with spaced declaration")
            << QByteArray("<?xml version=\"1.0\" ?>\n<ocs><meta><statuscode>997</statuscode></meta></ocs>") << 997
            << false;
        // White space around the number is tolerated: " 100 " is read as 100.
        QTest::newRow("xml without declaration")
            << QByteArray("<ocs><meta><statuscode> 100 </statuscode></meta></ocs>") << 100 << false;
        // 99999999999 does not fit an int and must give 0, not a truncated number that could pass
        // for a real code.
        QTest::newRow("code beyond 32 bits")
            << QByteArray("{\"ocs\":{\"meta\":{\"statuscode\":99999999999}}}") << 0 << true;
        QTest::newRow("xml code beyond 32 bits")
            << QByteArray("<?xml version=\"1.0\"?><ocs><meta><statuscode>99999999999</statuscode></meta></ocs>") << 0
            << false;
        // Only a JSON number counts: the text "100" gives 0, although its digits would be the v1
        // success code.
        QTest::newRow("code as text") << QByteArray("{\"ocs\":{\"meta\":{\"statuscode\":\"100\"}}}") << 0 << true;
        // The code is looked up under ocs/meta only. A plain search for "statuscode" would find
        // the 100 under data and report a success.
        QTest::newRow("code elsewhere") << QByteArray("{\"ocs\":{\"data\":{\"statuscode\":100},\"meta\":{}}}") << 0
                                        << true;
        QTest::newRow("html") << QByteArray("<!DOCTYPE html><html><body>Login<br></body></html>") << 0 << false;
        QTest::newRow("empty") << QByteArray() << 0 << false;
    }

    void statusCodesOfOtherReplies()
    {
        QFETCH(QByteArray, body);
        QFETCH(int, statusCode);
        QFETCH(bool, document);

        DavServer dav;
        QVERIFY(dav.listening);
        dav.server.router().on("GET", userPath, respond(ServerResponse(200, body, "text/plain")));
        // Each body that is not JSON is expected to log this warning, the empty one and the XML
        // ones included.
        if (!document)
            QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("^invalid JSON!")));
        auto outcome = startJsonJob(new JsonApiJob(dav.account, userPath));
        QTRY_VERIFY(outcome->done);
        QCOMPARE(outcome->statusCode, statusCode);
        QCOMPARE(!outcome->json.isNull(), document);
    }

    // A reply larger than any real one is not read: the job fails with its own error once the
    // length is announced, and the body stays unread.
    void oversizedReplyIsNotRead()
    {
        DavServer dav;
        QVERIFY(dav.listening);
        QTemporaryDir spool;
        QFile body(spool.filePath(QStringLiteral("body")));
        // Sparse: neither the server nor the test holds the bytes.
        QVERIFY(body.open(QIODevice::WriteOnly) && body.resize(4 * ReplySizeLimit::maxJsonReply));
        body.close();
        ServerResponse response(200, {}, "application/json");
        // The response refers to the file by name, so the file has to stay in the temporary
        // directory until the job is done.
        response.setBody(Payload::fromFile(body.fileName(), 0, body.size()));
        dav.server.router().on("GET", userPath, respond(response));
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("^Aborting the reply of")));
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("^Network error: ")));
        auto job = new JsonApiJob(dav.account, userPath);
        QCOMPARE(job->maxReplySize(), ReplySizeLimit::maxJsonReply);
        bool tooLarge = false;
        QString error;
        qint64 unread = -1;
        // Connected before startJsonJob adds its own slot. Qt calls slots in the order of
        // connection, so these values are stored before done becomes true. They are read inside
        // the slot because the job and its reply are sure to exist there.
        connect(job, &JsonApiJob::jsonReceived, this, [job, &tooLarge, &error, &unread] {
            tooLarge = job->replyTooLarge();
            error = job->errorString();
            unread = job->reply()->bytesAvailable();
        });
        auto outcome = startJsonJob(job);
        QTRY_VERIFY(outcome->done);
        QVERIFY(tooLarge);
        QCOMPARE(error, QStringLiteral("The server's reply is larger than 16 MB and was not read."));
        QCOMPARE(unread, 0);
        QCOMPARE(outcome->statusCode, 0);
        QVERIFY(outcome->json.isNull());
    }

    // A reply that is no JSON is logged with at most a few hundred bytes of its body.
    void invalidReplyIsQuotedShort()
    {
        DavServer dav;
        QVERIFY(dav.listening);
        // 12 + 100000 + 14 = 100026 bytes, far above the quoting limit, so the log line must end
        // its quote early and still name "100026 bytes in all".
        const QByteArray page = "<html><body>" + QByteArray(100000, 'p') + "</body></html>";
        dav.server.router().on("GET", userPath, respond(ServerResponse(200, page, "text/html")));
        LogRecorder log;
        auto outcome = startJsonJob(new JsonApiJob(dav.account, userPath));
        QTRY_VERIFY(outcome->done);
        const QStringList lines = log.lines().filter(QStringLiteral("invalid JSON!"));
        QCOMPARE(lines.size(), 1);
        // Twice the limit leaves room for the text around the quoted body. The failure message is
        // itself cut to 1000 characters.
        QVERIFY2(lines.first().size() < 2 * HttpLogger::maxQuotedBodyBytes, qPrintable(lines.first().left(1000)));
        QVERIFY(lines.first().contains(QStringLiteral("(%1 bytes in all)").arg(page.size())));
    }

    void unchangedResource()
    {
        DavServer dav;
        QVERIFY(dav.listening);
        // The model answers a request whose If-None-Match equals this ETag with 304, which the
        // second half of the test relies on.
        dav.ocs.setEndpoint(userPath, {100, QStringLiteral("OK"), QJsonObject {{"id", "alice"}}, 200, "\"v1\""});

        auto first = startJsonJob(new JsonApiJob(dav.account, userPath));
        QTRY_VERIFY(first->done);
        QCOMPARE(first->statusCode, 100);
        QCOMPARE(first->etag, QByteArray("\"v1\""));
        QCOMPARE(first->events, QStringList({"etag", "json"}));

        // Installed after the first job, so it watches the second request alone. A 304 has no
        // body, and that must not be taken for a broken JSON reply.
        ForbiddenWarning invalidJson(QStringLiteral("^invalid JSON!"));
        QTest::ignoreMessage(QtWarningMsg,
            QRegularExpression(QStringLiteral("^Nothing changed so nothing to retrieve - status code: +304")));
        auto job = new JsonApiJob(dav.account, userPath);
        job->addRawHeader("If-None-Match", first->etag);
        auto second = startJsonJob(job);
        QTRY_VERIFY(second->done);
        QCOMPARE(dav.server.requests().size(), 2);
        // With no envelope to read, the HTTP status 304 is passed on as the code, so a caller can
        // tell "unchanged" from the 0 of an unreadable reply.
        QCOMPARE(second->statusCode, 304);
        QVERIFY(second->json.isNull());
        QCOMPARE(second->etag, QByteArray("\"v1\""));
        QCOMPARE(second->events, QStringList({"etag", "json"}));
        QVERIFY(!ForbiddenWarning::seen());
    }

    // The first path has no endpoint in the model; the other two rows use one that carries an ETag
    // along with its error status.
    void httpErrors_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<int>("httpStatus");
        QTest::newRow("unknown endpoint") << QStringLiteral("/ocs/v2.php/nothing") << 404;
        QTest::newRow("not found with etag") << userPath << 404;
        QTest::newRow("server error with etag") << userPath << 500;
    }

    void httpErrors()
    {
        QFETCH(QString, path);
        QFETCH(int, httpStatus);

        DavServer dav;
        QVERIFY(dav.listening);
        // The envelope says 996 while HTTP says 404 or 500. The job must report the HTTP status
        // and a null document.
        dav.ocs.setEndpoint(userPath, {996, QStringLiteral("failed"), QJsonArray(), httpStatus, "\"e\""});
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("^Network error: ")));
        auto outcome = startJsonJob(new JsonApiJob(dav.account, path));
        QTRY_VERIFY(outcome->done);
        QCOMPARE(outcome->statusCode, httpStatus);
        QVERIFY(outcome->json.isNull());
        // No ETag signal after an error, even when the reply carries one.
        QCOMPARE(outcome->events, QStringList({"json"}));
    }

    void unreachableServer()
    {
        DavServer dav;
        QVERIFY(dav.listening);
        // The connection is closed without an answer, so there is no HTTP status either.
        // jsonReceived still arrives, with 0, and callers need not handle a separate failure
        // signal.
        dav.server.router().on("GET", userPath, respond(ServerResponse::closeConnection()));
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("^Network error: ")));
        auto outcome = startJsonJob(new JsonApiJob(dav.account, userPath));
        QTRY_VERIFY(outcome->done);
        QCOMPARE(outcome->statusCode, 0);
    }

    void jsonBody()
    {
        DavServer dav;
        QVERIFY(dav.listening);
        dav.ocs.setEndpoint(
            QStringLiteral("/ocs/v2.php/apps/status"), {200, QStringLiteral("OK"), QJsonArray(), 200, {}});
        auto job = new JsonApiJob(dav.account, QStringLiteral("ocs/v2.php/apps/status"));
        job->setVerb(SimpleApiJob::Verb::Post);
        // JsonApiJob adds format=json after the caller's own parameters, so the query becomes
        // "kept=yes&format=json" and nothing given by the caller is lost.
        job->addQueryParams(QUrlQuery(QStringLiteral("kept=yes")));
        const QJsonDocument body(QJsonObject {{"status", "away"}});
        job->setBody(body);
        auto outcome = startJsonJob(job);
        QTRY_VERIFY(outcome->done);
        QCOMPARE(outcome->statusCode, 200);
        const auto request = dav.server.requests().first();
        QCOMPARE(request.header("Content-Type"), QByteArray("application/json"));
        // The body is compared byte for byte with the indented form, so a change to compact output
        // would fail here.
        QCOMPARE(request.body, body.toJson(QJsonDocument::Indented));
        QCOMPARE(request.query.toString(), QStringLiteral("kept=yes&format=json"));
    }

    // A 404 still reports its code through result, but finishedSignal is kept for the successful
    // delete.
    void deleteApiJob_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<int>("status");
        QTest::addColumn<bool>("finishedSignal");
        QTest::newRow("deleted") << QStringLiteral("f") << 204 << true;
        QTest::newRow("missing") << QStringLiteral("gone") << 404 << false;
    }

    void deleteApiJob()
    {
        QFETCH(QString, path);
        QFETCH(int, status);
        QFETCH(bool, finishedSignal);

        DavServer dav;
        QVERIFY(dav.listening);
        dav.tree.addFile(QStringLiteral("f"), 1);
        auto job = new DeleteApiJob(dav.account, path);
        // Becomes null when the job is destroyed. The job is never deleted by the test, so this
        // also proves that it deletes itself after success and after an error.
        const QPointer<DeleteApiJob> alive(job);
        QStringList events;
        int result = 0;
        connect(job, &DeleteApiJob::result, this, [&](int code) {
            result = code;
            events.append(QStringLiteral("result"));
        });
        connect(
            job, &DeleteApiJob::finishedSignal, this, [&events] { events.append(QStringLiteral("finishedSignal")); });
        if (!finishedSignal)
            QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("^Network error: ")));
        job->start();
        // Once the job is gone nothing more can be reported.
        QTRY_VERIFY(!alive);
        QCOMPARE(result, status);
        // The order is part of the check: result has to come before finishedSignal.
        QCOMPARE(events, finishedSignal ? QStringList({"result", "finishedSignal"}) : QStringList({"result"}));
        const auto request = dav.server.requests().first();
        QCOMPARE(request.method, QByteArray("DELETE"));
        // Unlike the jobs above, the path given to this job is relative to the user's DAV folder,
        // so "f" is expected under the DAV path and not directly under the server root.
        QCOMPARE(request.path, DavServer::davPath(path));
        QCOMPARE(request.header("OCS-APIREQUEST"), QByteArray("true"));
    }
};

// Runs the tests with a QCoreApplication, which supplies the event loop for the network without
// needing a display. The moc include after it is required because the Q_OBJECT class is defined in
// a .cpp file.
QTEST_GUILESS_MAIN(TestOcsJobs)
#include "testocsjobs.moc"
