// The OCS jobs of sharing against the test server's share API on a real socket: what each call
// sends (queries and form bodies compared as sets, since parameters travel in hash order), which
// status codes count as success, how failures are reported, and that failing calls keep passwords
// and notes out of the log.
#include "accounts/ocsnavigationappsjob.h"
#include "davtesthelpers.h"
#include "guitestmain.h"
#include "sharing/ocsshareejob.h"
#include "sharing/ocssharejob.h"
#include "standaloneserver.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QSignalSpy>
#include <QTest>

using namespace Qiv;
using namespace Qiv::Testing;
using namespace TestHelpers;

namespace {
// The path as the server receives it, leading slash included; calls for a single share add "/" and
// its id.
const QString sharesPath = QStringLiteral("/ocs/v2.php/apps/files_sharing/api/v1/shares");

/// The parameter pieces of an encoded query or form body, as a set.
QSet<QByteArray> pieces(const QByteArray &encoded)
{
    // A set forgets order and repetition: "a=1&b=2" equals "b=2&a=1", but "a=1&a=1" also equals
    // "a=1". Where a repeated parameter matters, the raw bytes have to be compared.
    QSet<QByteArray> set;
    for (const QByteArray &piece : encoded.split('&')) {
        // Splitting empty input yields one empty piece. Skipping it makes an absent query or body
        // an empty set.
        if (!piece.isEmpty())
            set.insert(piece);
    }
    return set;
}

// Cuts the query out of the request target without decoding it, so the tests see the
// percent-encoding that was really sent. For "/x?format=json" the mark is at 2 and the text from 3
// on is returned; without a mark the result is empty.
QByteArray rawQuery(const ServerRequest &request)
{
    const auto question = request.target.indexOf('?');
    return question < 0 ? QByteArray() : request.target.mid(question + 1);
}

/// An OCS job whose start the test calls, for verbs and paths that no subclass uses.
class PlainOcsJob : public OcsJob
{
public:
    using OcsJob::OcsJob;
    using OcsJob::start;
};

/// What one job reported, in order.
struct Outcome
{
    // Names of the signals in the order they came: "etag", "finished" or "error". The order is
    // checked as well as the presence.
    QStringList events;
    QJsonDocument reply;
    // Filled from shareJobFinished only, so it stays invalid for jobs that are no share jobs and
    // for calls that fail.
    QVariant value;
    // Starts at -1 because 0 is a status that jobs do report, for instance when the connection is
    // lost.
    int statusCode = -1;
    QString message;
    QByteArray etag;
};

// Records what the job signals. Call it before the job is started. The jobs delete themselves
// after reporting, so the results live in a shared object that the connected lambdas and the test
// hold together, and can be read when the job is gone.
std::shared_ptr<Outcome> watch(OcsJob *job)
{
    auto outcome = std::make_shared<Outcome>();
    QObject::connect(job, &OcsJob::etagResponseHeaderReceived, [outcome](const QByteArray &etag, int) {
        outcome->etag = etag;
        outcome->events.append(QStringLiteral("etag"));
    });
    // Stores the code along with the reply, since "finished" does not imply 200: a 304, or a code
    // added as acceptable, ends here too.
    QObject::connect(job, &OcsJob::jobFinished, [outcome](const QJsonDocument &reply, int statusCode) {
        outcome->reply = reply;
        outcome->statusCode = statusCode;
        outcome->events.append(QStringLiteral("finished"));
    });
    QObject::connect(job, &OcsJob::ocsError, [outcome](int statusCode, const QString &message) {
        outcome->statusCode = statusCode;
        outcome->message = message;
        outcome->events.append(QStringLiteral("error"));
    });
    // The value that was set, such as a date or a label, travels only with the share job's own
    // signal, hence the cast; other jobs skip this.
    if (auto shareJob = qobject_cast<OcsShareJob *>(job)) {
        QObject::connect(shareJob, &OcsShareJob::shareJobFinished,
            [outcome](const QJsonDocument &, const QVariant &value) { outcome->value = value; });
    }
    return outcome;
}

// Returns as soon as the job has reported success or failure, and false on timeout. An ETag alone
// does not end the wait, since it comes before the result. An outcome already recorded returns at
// once, so several running jobs can be waited for one after the other.
bool waitForOutcome(const std::shared_ptr<Outcome> &outcome)
{
    return QTest::qWaitFor([&outcome] {
        return outcome->events.contains(QStringLiteral("finished"))
            || outcome->events.contains(QStringLiteral("error"));
    });
}

using Call = std::function<void(OcsShareJob &)>;

/// Collects every log line while it lives.
class LogCapture
{
public:
    // Empties the lines of an earlier capture before the handler goes in. The state is static
    // because Qt takes a plain function as handler. Only one capture may live at a time: a second
    // would store this same handler as its predecessor, and each message would then call itself
    // without end.
    LogCapture()
    {
        _lines.clear();
        _previous = qInstallMessageHandler(handler);
    }
    // Puts the earlier handler back but keeps the lines, which stay readable until the next
    // capture starts.
    ~LogCapture() { qInstallMessageHandler(_previous); }
    [[nodiscard]] static const QStringList &lines() { return _lines; }

private:
    static void handler(QtMsgType type, const QMessageLogContext &context, const QString &message)
    {
        _lines.append(message);
        // Passes the message on, so the test's normal output stays complete while lines are
        // collected.
        _previous(type, context, message);
    }
    static inline QStringList _lines;
    static inline QtMessageHandler _previous = nullptr;
};
} // namespace

// Lets the type be a column of test data. The macro has to stand at global scope, outside the
// namespaces above.
Q_DECLARE_METATYPE(Call)
Q_DECLARE_METATYPE(Qiv::Testing::ServerResponse)

class TestSharingJobs : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // One row for each kind of call, with its method, path, query, body and the value that
    // shareJobFinished should carry. Bodies are given as encoded bytes, so the rows fix the
    // encoding as well as the names.
    void shareCallWireForms_data()
    {
        QTest::addColumn<Call>("call");
        QTest::addColumn<QByteArray>("method");
        QTest::addColumn<QString>("path");
        QTest::addColumn<QByteArray>("query");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QVariant>("value");

        // Holds the characters that would break a query if sent bare: the space, "&", "+" and "=",
        // and a letter outside ASCII.
        const QString reserved = QStringLiteral("/A b&c+d=é");
        // The expected form has the space as %20 and not as "+", the slash as %2F, and the
        // accented letter as its two UTF-8 bytes C3 A9.
        const QByteArray reservedEncoded = "%2FA%20b%26c%2Bd%3D%C3%A9";
        // A GET carries its parameters in the query and has no body, unlike the PUT and POST rows.
        QTest::newRow("list") << Call([reserved](OcsShareJob &job) { job.getShares(reserved); }) << QByteArray("GET")
                              << sharesPath << QByteArray("path=" + reservedEncoded + "&reshares=true&format=json")
                              << QByteArray() << QVariant();
        QTest::newRow("shared with me") << Call([](OcsShareJob &job) { job.getSharedWithMe(QStringLiteral("/A")); })
                                        << QByteArray("GET") << sharesPath
                                        << QByteArray("path=%2FA&shared_with_me=true&format=json") << QByteArray()
                                        << QVariant();
        // The share is named by the path alone, so neither query nor body mentions the id.
        QTest::newRow("delete") << Call([](OcsShareJob &job) { job.deleteShare(QStringLiteral("7")); })
                                << QByteArray("DELETE") << sharesPath + QStringLiteral("/7")
                                << QByteArray("format=json") << QByteArray() << QVariant();
        // The date goes out in ISO form, year first with two digits for month and day, while the
        // value reported back is a QDate.
        QTest::newRow("expiry date") << Call([](OcsShareJob &job) {
            job.setExpireDate(QStringLiteral("7"), QDate(2027, 3, 9));
        }) << QByteArray("PUT") << sharesPath + QStringLiteral("/7")
                                     << QByteArray("format=json") << QByteArray("expireDate=2027-03-09")
                                     << QVariant(QDate(2027, 3, 9));
        // Clearing still sends the parameter, with nothing behind the "=". Were it left out, the
        // server would see a request that changes nothing.
        QTest::newRow("cleared expiry date")
            << Call([](OcsShareJob &job) { job.setExpireDate(QStringLiteral("7"), QDate()); }) << QByteArray("PUT")
            << sharesPath + QStringLiteral("/7") << QByteArray("format=json") << QByteArray("expireDate=")
            << QVariant(QDate());
        // Encoding applies to the transport only: the value reported is the password as it was
        // given.
        QTest::newRow("password") << Call(
            [reserved](OcsShareJob &job) { job.setPassword(QStringLiteral("7"), reserved); })
                                  << QByteArray("PUT") << sharesPath + QStringLiteral("/7") << QByteArray("format=json")
                                  << QByteArray("password=" + reservedEncoded) << QVariant(reserved);
        QTest::newRow("note") << Call([](OcsShareJob &job) { job.setNote(QStringLiteral("7"), QStringLiteral("a b")); })
                              << QByteArray("PUT") << sharesPath + QStringLiteral("/7") << QByteArray("format=json")
                              << QByteArray("note=a%20b") << QVariant(QStringLiteral("a b"));
        QTest::newRow("public upload") << Call([](OcsShareJob &job) { job.setPublicUpload(QStringLiteral("7"), true); })
                                       << QByteArray("PUT") << sharesPath + QStringLiteral("/7")
                                       << QByteArray("format=json") << QByteArray("publicUpload=true")
                                       << QVariant(true);
        QTest::newRow("name") << Call([](OcsShareJob &job) { job.setName(QStringLiteral("7"), QStringLiteral("n")); })
                              << QByteArray("PUT") << sharesPath + QStringLiteral("/7") << QByteArray("format=json")
                              << QByteArray("name=n") << QVariant(QStringLiteral("n"));
        // Read (1) and share (16) are combined to 17 and sent as one decimal number.
        QTest::newRow("permissions") << Call([](OcsShareJob &job) {
            job.setPermissions(QStringLiteral("7"), SharePermissionRead | SharePermissionShare);
        }) << QByteArray("PUT") << sharesPath + QStringLiteral("/7")
                                     << QByteArray("format=json") << QByteArray("permissions=17") << QVariant(17);
        QTest::newRow("label") << Call([](OcsShareJob &job) { job.setLabel(QStringLiteral("7"), QStringLiteral("l")); })
                               << QByteArray("PUT") << sharesPath + QStringLiteral("/7") << QByteArray("format=json")
                               << QByteArray("label=l") << QVariant(QStringLiteral("l"));
        // A boolean is written as the word, and false is sent explicitly instead of being left
        // out.
        QTest::newRow("hide download") << Call([](OcsShareJob &job) {
            job.setHideDownload(QStringLiteral("7"), false);
        }) << QByteArray("PUT") << sharesPath + QStringLiteral("/7")
                                       << QByteArray("format=json") << QByteArray("hideDownload=false")
                                       << QVariant(false);
        // Empty name and password add no parameters here, other than the setters above, which send
        // an empty value in order to clear a field.
        QTest::newRow("bare link") << Call([](OcsShareJob &job) { job.createLinkShare(QStringLiteral("/A"), {}, {}); })
                                   << QByteArray("POST") << sharesPath << QByteArray("format=json")
                                   << QByteArray("path=%2FA&shareType=3") << QVariant();
        // The ampersand inside the password becomes %26, or the server would read "p" as the
        // password and "w" as another parameter.
        QTest::newRow("link with name and password") << Call([](OcsShareJob &job) {
            job.createLinkShare(QStringLiteral("/A"), QStringLiteral("x y"), QStringLiteral("p&w"));
        }) << QByteArray("POST") << sharesPath << QByteArray("format=json")
                                                     << QByteArray("path=%2FA&shareType=3&name=x%20y&password=p%26w")
                                                     << QVariant();
        // Differs from the bare link by permissions=4, the create bit alone.
        QTest::newRow("secure file drop")
            << Call([](OcsShareJob &job) { job.createSecureFileDropLinkShare(QStringLiteral("/A"), {}, {}); })
            << QByteArray("POST") << sharesPath << QByteArray("format=json")
            << QByteArray("path=%2FA&shareType=3&permissions=4") << QVariant();
        // The group type travels as the number 1, and read with update as 3. The empty last
        // argument leaves no trace in the body.
        QTest::newRow("user share") << Call([](OcsShareJob &job) {
            job.createShare(QStringLiteral("/A"), Share::TypeGroup, QStringLiteral("team a"),
                SharePermissionRead | SharePermissionUpdate, {});
        }) << QByteArray("POST") << sharesPath
                                    << QByteArray("format=json")
                                    << QByteArray("path=%2FA&shareType=1&shareWith=team%20a&permissions=3")
                                    << QVariant();
    }

    void shareCallWireForms()
    {
        QFETCH(Call, call);
        QFETCH(QByteArray, method);
        QFETCH(QString, path);
        QFETCH(QByteArray, query);
        QFETCH(QByteArray, body);
        QFETCH(QVariant, value);

        // A fresh server for each row, so the ids and the request list always start from the
        // beginning.
        DavServer dav;
        QVERIFY(dav.listening);
        dav.tree.addFolder(QStringLiteral("A"));
        ShareModel::Share link;
        // The link is added first and takes the first id; the six user shares after it take 2 to
        // 7.
        link.shareType = 3;
        link.path = QStringLiteral("A");
        dav.model.shares().addShare(link);
        ShareModel::Share user;
        user.path = QStringLiteral("A");
        user.shareWith = QStringLiteral("bob");
        user.permissions = 31;
        // Fills the model up to id 7, the share that the rows address.
        for (int id = 2; id <= 7; ++id)
            dav.model.shares().addShare(user);
        auto job = new OcsShareJob(dav.account);
        // The outcome is watched before the call, because the call itself starts the job.
        const auto outcome = watch(job);
        call(*job);
        QVERIFY(waitForOutcome(outcome));

        // Filtered by method and path, so a wrong verb or address gives 0 and a request sent twice
        // gives 2.
        const auto requests = dav.server.requests(method, path);
        QCOMPARE(requests.size(), 1);
        const ServerRequest &request = requests.first();
        QCOMPARE(pieces(rawQuery(request)), pieces(query));
        // The format item comes after the parameters.
        QVERIFY(rawQuery(request).endsWith("format=json"));
        QCOMPARE(pieces(request.body), pieces(body));
        QCOMPARE(request.header("OCS-APIREQUEST"), QByteArray("true"));
        // Expected of every row, also of those that send no body.
        QCOMPARE(request.header("Content-Type"), QByteArray("application/x-www-form-urlencoded"));
        QVERIFY(request.hasHeader("Authorization"));
        // The row is about what is sent. If the server refuses the change, the wire form above has
        // been checked all the same, and there is no value to compare.
        if (outcome->events.contains(QStringLiteral("finished")))
            QCOMPARE(outcome->value, value);
    }

    void replaceParameter()
    {
        DavServer dav;
        QVERIFY(dav.listening);
        // Starts the base job directly with a path of its own choosing; what the server answers is
        // of no interest, only what it received.
        auto job = new PlainOcsJob(dav.account);
        job->setPath(QStringLiteral("ocs/v2.php/x"));
        job->setVerb("DELETE");
        job->addParam(QStringLiteral("a"), QStringLiteral("1"));
        // Adding a name again replaces its value. The second call must not leave "a" in the list
        // twice.
        job->addParam(QStringLiteral("a"), QStringLiteral("2"));
        QCOMPARE(job->getParamValue(QStringLiteral("a")), QStringLiteral("2"));
        // Asking for a parameter that was not added gives an empty string.
        QCOMPARE(job->getParamValue(QStringLiteral("b")), QString());
        const auto outcome = watch(job);
        job->start();
        QVERIFY(waitForOutcome(outcome));
        const ServerRequest request = dav.server.requests().constLast();
        // A deletion sends its parameters nowhere.
        QCOMPARE(rawQuery(request), QByteArray("format=json"));
        QCOMPARE(request.body, QByteArray());

        auto put = new PlainOcsJob(dav.account);
        put->setPath(QStringLiteral("ocs/v2.php/x"));
        // The same parameters under PUT do reach the body, which shows that the empty body above
        // is due to the verb.
        put->setVerb("PUT");
        put->addParam(QStringLiteral("a"), QStringLiteral("1"));
        put->addParam(QStringLiteral("a"), QStringLiteral("2"));
        const auto putOutcome = watch(put);
        put->start();
        QVERIFY(waitForOutcome(putOutcome));
        // Compared as raw bytes, so a leftover "a=1&a=2" would fail.
        QCOMPARE(dav.server.requests().constLast().body, QByteArray("a=2"));
    }

    void statusCodes_data()
    {
        QTest::addColumn<ServerResponse>("response");
        QTest::addColumn<QStringList>("events");
        QTest::addColumn<int>("statusCode");
        QTest::addColumn<QString>("message");

        // The code inside the envelope and the HTTP status are set separately, so a row can tell
        // which of them the job reports.
        const auto envelope = [](int code, const QString &message, int http) {
            const QJsonObject meta {{QStringLiteral("statuscode"), code}, {QStringLiteral("message"), message}};
            const QJsonObject ocs {{QStringLiteral("ocs"), QJsonObject {{QStringLiteral("meta"), meta}}}};
            return ServerResponse(http, QJsonDocument(ocs).toJson(), "application/json");
        };
        const QStringList finished {QStringLiteral("finished")};
        const QStringList error {QStringLiteral("error")};
        // The envelope says 100 and HTTP says 200; the job succeeds and reports the 100, so the
        // envelope's code is the one that counts.
        QTest::newRow("100") << envelope(100, QStringLiteral("OK"), 200) << finished << 100 << QString();
        QTest::newRow("200") << envelope(200, QStringLiteral("OK"), 200) << finished << 200 << QString();
        // Again the envelope leads: 997 is reported and not the 401, together with the envelope's
        // message.
        QTest::newRow("ocs failure") << envelope(997, QStringLiteral("Not logged in"), 401) << error << 997
                                     << QStringLiteral("Not logged in");
        QTest::newRow("404 refused by default")
            << envelope(404, QStringLiteral("gone"), 404) << error << 404 << QStringLiteral("gone");
        // Without JSON there is no envelope to ask, so the HTTP status decides: 500 is an error,
        // 200 in a later row a success. No message is taken from the page.
        QTest::newRow("not JSON, 500") << ServerResponse(500, "<html>oops</html>", "text/html") << error << 500
                                       << QString();
        QTest::newRow("not JSON, 200") << ServerResponse(200, "plain", "text/plain") << finished << 200 << QString();
        // Valid JSON is a different case from no JSON. The envelope's code is looked for, is not
        // there and counts as 0, which is an error in spite of HTTP 200.
        QTest::newRow("JSON without envelope")
            << ServerResponse(200, "{\"data\": 1}", "application/json") << error << 0 << QString();
        // An empty 304 is a result, which navigationApps() relies on for replies that have not
        // changed.
        QTest::newRow("304 without body") << ServerResponse(304) << finished << 304 << QString();
        // No HTTP status ever arrived, so the error carries 0.
        QTest::newRow("connection lost") << ServerResponse::closeConnection() << error << 0 << QString();
    }

    void statusCodes()
    {
        QFETCH(ServerResponse, response);
        QFETCH(QStringList, events);
        QFETCH(int, statusCode);
        QFETCH(QString, message);

        DavServer dav;
        QVERIFY(dav.listening);
        dav.server.router().on("GET", QStringLiteral("/ocs/v2.php/x"), respond(response));
        auto job = new PlainOcsJob(dav.account);
        job->setPath(QStringLiteral("ocs/v2.php/x"));
        job->setVerb("GET");
        // Becomes null when the job is destroyed, which is the only way to notice the deletion
        // without touching a dangling pointer.
        QPointer<OcsJob> guard(job);
        const auto outcome = watch(job);
        job->start();
        QVERIFY(waitForOutcome(outcome));
        QCOMPARE(outcome->events, events);
        QCOMPARE(outcome->statusCode, statusCode);
        QCOMPARE(outcome->message, message);
        // The job reports once and then goes.
        QTRY_VERIFY(guard.isNull());
        // Compared again once the job is gone: a second signal sent between the first report and
        // the deletion would show up here as an extra event.
        QCOMPARE(outcome->events, events);
    }

    void extraPassCode()
    {
        DavServer dav;
        QVERIFY(dav.listening);
        // The endpoint is given the envelope's code, its message, the data, the HTTP status and
        // the ETag, here left empty.
        dav.ocs.setEndpoint(QStringLiteral("/ocs/v2.php/x"), {404, QStringLiteral("none"), QJsonArray(), 404, {}});
        auto job = new PlainOcsJob(dav.account);
        job->setPath(QStringLiteral("ocs/v2.php/x"));
        job->setVerb("GET");
        // The same 404 is an error in the table above. The added code turns it into a result, and
        // has to be set before the start.
        job->addPassStatusCode(404);
        const auto outcome = watch(job);
        job->start();
        QVERIFY(waitForOutcome(outcome));
        QCOMPARE(outcome->events, QStringList {QStringLiteral("finished")});
        QCOMPARE(outcome->statusCode, 404);
    }

    // Walks one server through several calls in a row. The capabilities set on the way stay in
    // force, so later calls have to satisfy the earlier rules as well.
    void shareApiOutcomes()
    {
        DavServer dav;
        QVERIFY(dav.listening);
        dav.tree.addFolder(QStringLiteral("A"));

        // An empty listing is the server's 404, which counts as a listing.
        auto list = new OcsShareJob(dav.account);
        auto listed = watch(list);
        list->getShares(QStringLiteral("/A"));
        QVERIFY(waitForOutcome(listed));
        QCOMPARE(listed->events, QStringList {QStringLiteral("finished")});
        // The event is "finished", but the status stays 404 and is not turned into 200; receivers
        // see which it was.
        QCOMPARE(listed->statusCode, 404);

        // A link without the enforced password: the 403 reply is a result, no error.
        dav.model.setCapability(QStringLiteral("files_sharing/public/password/enforced"), true);
        auto link = new OcsShareJob(dav.account);
        auto linked = watch(link);
        // Callers of this function have to look at the status, because a finished job does not
        // mean that a link was made.
        link->createLinkShare(QStringLiteral("/A"), {}, {});
        QVERIFY(waitForOutcome(linked));
        QCOMPARE(linked->events, QStringList {QStringLiteral("finished")});
        QCOMPARE(linked->statusCode, 403);
        QVERIFY(dav.model.shares().shares().isEmpty());

        // A user share is refused with the same 403.
        auto user = new OcsShareJob(dav.account);
        auto userOutcome = watch(user);
        // Here 403 was not declared acceptable, so the same refusal arrives as ocsError. The
        // exception belongs to creating links and not to share jobs in general.
        user->createShare(
            QStringLiteral("/A"), Share::TypeEmail, QStringLiteral("b@example.org"), SharePermissionRead, {});
        QVERIFY(waitForOutcome(userOutcome));
        QCOMPARE(userOutcome->events, QStringList {QStringLiteral("error")});
        QCOMPARE(userOutcome->statusCode, 403);

        // With a password the link is made, and the server keeps the permissions sent.
        auto link2 = new OcsShareJob(dav.account);
        auto linked2 = watch(link2);
        link2->createSecureFileDropLinkShare(QStringLiteral("/A"), {}, QStringLiteral("pw"));
        QVERIFY(waitForOutcome(linked2));
        QCOMPARE(linked2->statusCode, 200);
        // Exactly one share in the model confirms that the two refused calls left nothing behind.
        QCOMPARE(dav.model.shares().shares().size(), 1);
        // 4 is the create bit alone, as the file drop asked for.
        QCOMPARE(dav.model.shares().shares().first().permissions, 4);

        // An expiry date beyond the server's limit is an OCS error with the server's message.
        dav.model.setCapability(QStringLiteral("files_sharing/public/expire_date"),
            QJsonObject {{QStringLiteral("enforced"), true}, {QStringLiteral("days"), 7}});
        auto expiry = new OcsShareJob(dav.account);
        auto expired = watch(expiry);
        // Eight days from today is one more than the limit of seven. The shares are keyed by id,
        // so the first key names the link just made.
        expiry->setExpireDate(QString::number(dav.model.shares().shares().firstKey()), QDate::currentDate().addDays(8));
        QVERIFY(waitForOutcome(expired));
        QCOMPARE(expired->events, QStringList {QStringLiteral("error")});
        QCOMPARE(expired->statusCode, 400);
        QVERIFY(expired->message.contains(QStringLiteral("7 days")));
    }

    // The two failures differ in whether the reply can be parsed as an OCS envelope, so neither
    // way of reporting an error may print the parameters in clear.
    void failingCallsKeepSecretsOutOfTheLog_data()
    {
        QTest::addColumn<ServerResponse>("response");
        QTest::newRow("OCS failure") << ServerResponse(
            400, "{\"ocs\":{\"meta\":{\"statuscode\":400,\"message\":\"no\"}}}", "application/json");
        QTest::newRow("not JSON") << ServerResponse(500, "<html>oops</html>", "text/html");
    }

    void failingCallsKeepSecretsOutOfTheLog()
    {
        QFETCH(ServerResponse, response);
        DavServer dav;
        QVERIFY(dav.listening);
        // One rule by prefix answers both the PUT calls on "/3" and the POST on the path itself.
        dav.server.router().onPrefix({}, sharesPath, respond(response));
        // Letters and hyphens only, which percent-encoding leaves as they are. A leak would
        // therefore be found by the same search whether the text was logged plain or in the
        // encoded body.
        const QString password = QStringLiteral("Very-Secret-Pass");
        const QString note = QStringLiteral("Private-Note-Text");

        // Installed before the first job is made, so that messages from building and starting the
        // requests are collected too.
        LogCapture capture;
        auto passwordJob = new OcsShareJob(dav.account);
        auto passwordOutcome = watch(passwordJob);
        passwordJob->setPassword(QStringLiteral("3"), password);
        auto noteJob = new OcsShareJob(dav.account);
        auto noteOutcome = watch(noteJob);
        noteJob->setNote(QStringLiteral("3"), note);
        auto linkJob = new OcsShareJob(dav.account);
        auto linkOutcome = watch(linkJob);
        linkJob->createLinkShare(QStringLiteral("/A"), QStringLiteral("n"), password);
        // All three jobs are under way at once; the lines may only be read when each has reported
        // its failure.
        QVERIFY(waitForOutcome(passwordOutcome));
        QVERIFY(waitForOutcome(noteOutcome));
        QVERIFY(waitForOutcome(linkOutcome));

        const QStringList lines = LogCapture::lines();
        // These checks give the later ones their meaning: the calls were logged, with stars in
        // place of the value. With an empty log the searches for the secrets would pass for
        // nothing.
        QVERIFY(!lines.filter(QStringLiteral("password=****")).isEmpty());
        QVERIFY(!lines.filter(QStringLiteral("note=****")).isEmpty());
        // An ordinary parameter remains readable, so only the secret values are masked and the log
        // stays useful.
        QVERIFY(!lines.filter(QStringLiteral("shareType=3")).isEmpty());
        QVERIFY(lines.filter(password).isEmpty());
        QVERIFY(lines.filter(note).isEmpty());
    }

    void shareeSearch()
    {
        DavServer dav;
        QVERIFY(dav.listening);
        // An empty result is enough, as only the passing on of the data is compared.
        const QJsonObject data {{QStringLiteral("users"), QJsonArray()}};
        dav.ocs.setEndpoint(QStringLiteral("/ocs/v2.php/apps/files_sharing/api/v1/sharees"),
            {200, QStringLiteral("OK"), data, 200, {}});
        auto job = new OcsShareeJob(dav.account);
        QSignalSpy found(job, &OcsShareeJob::shareeJobFinished);
        // The arguments map in this order to search, itemType, page, perPage and lookup, as the
        // query below shows: 2 is the page and 25 its size.
        job->getSharees(QStringLiteral("bo b"), QStringLiteral("folder"), 2, 25, true);
        QVERIFY(found.wait());
        // The signal hands over the whole document with its envelope, so receivers have to go
        // through "ocs" and "data" themselves.
        QCOMPARE(found.first().first().value<QJsonDocument>().object().value(u"ocs").toObject().value(u"data"), data);
        const ServerRequest request = dav.server.requests().constLast();
        QCOMPARE(request.path, QStringLiteral("/ocs/v2.php/apps/files_sharing/api/v1/sharees"));
        QCOMPARE(pieces(rawQuery(request)),
            pieces("search=bo%20b&itemType=folder&page=2&perPage=25&lookup=true&format=json"));
    }

    void navigationApps()
    {
        DavServer dav;
        QVERIFY(dav.listening);
        const QString path = QStringLiteral("/ocs/v2.php/core/navigation/apps");
        // The last value is the ETag that the server sends with the reply; its quotes are part of
        // it and have to be kept.
        dav.ocs.setEndpoint(
            path, {200, QStringLiteral("OK"), QJsonArray {QJsonObject {{QStringLiteral("id"), 1}}}, 200, "\"e1\""});

        auto first = new OcsNavigationAppsJob(dav.account);
        const auto firstOutcome = watch(first);
        QSignalSpy apps(first, &OcsNavigationAppsJob::appsJobFinished);
        first->getNavigationApps();
        QVERIFY(waitForOutcome(firstOutcome));
        // The ETag must come before the result, so a receiver already knows it when it takes over
        // the list.
        QCOMPARE(firstOutcome->events, (QStringList {QStringLiteral("etag"), QStringLiteral("finished")}));
        QCOMPARE(firstOutcome->etag, QByteArray("\"e1\""));
        QCOMPARE(apps.size(), 1);
        QCOMPARE(apps.first().at(1).toInt(), 200);
        QCOMPARE(pieces(rawQuery(dav.server.requests().constLast())), pieces("absolute=true&format=json"));

        // Unchanged since the ETag: an empty 304, which is a result.
        auto second = new OcsNavigationAppsJob(dav.account);
        // The header has to be added before the start, with the value exactly as received, quotes
        // included, or the server would see no match.
        second->addRawHeader("If-None-Match", "\"e1\"");
        const auto secondOutcome = watch(second);
        QSignalSpy unchanged(second, &OcsNavigationAppsJob::appsJobFinished);
        second->getNavigationApps();
        QVERIFY(waitForOutcome(secondOutcome));
        // The ETag is reported for the 304 as well, in the same order as for a full reply.
        QCOMPARE(secondOutcome->events, (QStringList {QStringLiteral("etag"), QStringLiteral("finished")}));
        QCOMPARE(unchanged.size(), 1);
        // The document is null, so the status 304 is what tells a receiver to keep the list it has
        // instead of reading an empty one.
        QVERIFY(unchanged.first().at(0).value<QJsonDocument>().isNull());
        QCOMPARE(unchanged.first().at(1).toInt(), 304);
        QCOMPARE(dav.server.requests().constLast().header("If-None-Match"), QByteArray("\"e1\""));
    }

    void standaloneServer()
    {
        // Declared before the server, so it is destroyed after it: the served folder exists for as
        // long as the program runs.
        QTemporaryDir folder;
        QVERIFY(QDir(folder.path()).mkdir(QStringLiteral("A")));
        // Runs the test server as a separate program, with the password rule given on the command
        // line instead of through the model. What follows checks that both ways behave alike.
        StandaloneServer server(QStringLiteral(MERRIXDESK_TESTSERVER_PROGRAM),
            {QStringLiteral("--password"), QStringLiteral("secret"), QStringLiteral("--capability"),
                QStringLiteral("files_sharing/public/password/enforced=true"), folder.path()});
        QVERIFY(server.isRunning());
        const AccountPtr account = makeAccount(server.url);

        auto refused = new OcsShareJob(account);
        const auto refusedOutcome = watch(refused);
        refused->createLinkShare(QStringLiteral("/A"), {}, {});
        QVERIFY(waitForOutcome(refusedOutcome));
        // The rule from the command line is in force: the same 403 as from the server inside the
        // test.
        QCOMPARE(refusedOutcome->statusCode, 403);

        auto created = new OcsShareJob(account);
        const auto createdOutcome = watch(created);
        created->createLinkShare(QStringLiteral("/A"), {}, QStringLiteral("pw"));
        QVERIFY(waitForOutcome(createdOutcome));
        QCOMPARE(createdOutcome->statusCode, 200);
        const QJsonObject data = createdOutcome->reply.object().value(u"ocs").toObject().value(u"data").toObject();
        // The path in the reply has its leading slash, as the client sent it.
        QCOMPARE(data.value(u"path").toString(), QStringLiteral("/A"));

        auto listing = new OcsShareJob(account);
        const auto listed = watch(listing);
        listing->getShares(QStringLiteral("/A"));
        QVERIFY(waitForOutcome(listed));
        // One entry: the link with the password. The refused one was not kept.
        QCOMPARE(listed->reply.object().value(u"ocs").toObject().value(u"data").toArray().size(), 1);

        QString error;
        // Control commands act on the running program. One that names an unknown path has to
        // return false, so a test cannot go on with a share that was not set up.
        QVERIFY(!server.control(QStringLiteral("received 17 missing"), &error));
        // Gives the folder a received share with permissions 17, read and share, which the listing
        // below has to return unchanged.
        QVERIFY(server.control(QStringLiteral("received 17 A"), &error));
        auto received = new OcsShareJob(account);
        const auto receivedOutcome = watch(received);
        received->getSharedWithMe(QStringLiteral("/A"));
        QVERIFY(waitForOutcome(receivedOutcome));
        const QJsonArray receivedShares
            = receivedOutcome->reply.object().value(u"ocs").toObject().value(u"data").toArray();
        QCOMPARE(receivedShares.size(), 1);
        QCOMPARE(receivedShares.first().toObject().value(u"permissions").toInt(), 17);
        QVERIFY(server.stop());
    }

    void credentialsStayOnTheAccountsOrigin()
    {
        DavServer dav;
        QVERIFY(dav.listening);
        // A second server listens on its own port, which makes it a different origin even on the
        // same host.
        TestServer other;
        QVERIFY(other.listen());
        // The body has no OCS envelope, so the job ends with an error. That does not matter, as
        // the wait accepts either end and only the request received here is checked.
        other.router().onAny(respond(ServerResponse(200, "{}", "application/json")));
        dav.server.router().on("GET", QStringLiteral("/ocs/v2.php/core/navigation/apps"),
            respond(ServerResponse::redirect(302, other.url(QStringLiteral("/elsewhere")).toEncoded())));
        auto job = new OcsNavigationAppsJob(dav.account);
        const auto outcome = watch(job);
        job->getNavigationApps();
        QVERIFY(waitForOutcome(outcome));
        // Shows that the redirect was followed. Without this request there would be no headers to
        // look at.
        QCOMPARE(other.requests().size(), 1);
        // Authorization belongs to the account's own server and must be dropped when a redirect
        // leads to another origin.
        QVERIFY(!other.requests().first().hasHeader("Authorization"));
    }
};

MERRIXDESK_GUI_TEST_MAIN(TestSharingJobs)
#include "testsharingjobs.moc"
