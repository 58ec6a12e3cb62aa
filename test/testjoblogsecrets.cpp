// What request jobs and the account write to the log never holds a secret: the share token that a
// public-link account carries as the user name of its URL, a password in a request body, or a
// lock or encrypted-folder token in a request header.
#include "jobs/dav/deletejob.h"
#include "jobs/dav/lscoljob.h"
#include "jobs/dav/mkcoljob.h"
#include "jobs/dav/movejob.h"
#include "jobs/dav/propfindjob.h"
#include "jobs/dav/proppatchjob.h"
#include "jobs/dav/requestetagjob.h"
#include "jobs/dav/simplefilejob.h"
#include "jobs/ocs/deleteapijob.h"
#include "jobs/ocs/jsonapijob.h"
#include "jobs/probes/checkredirectcostfreeurljob.h"
#include "jobs/probes/checkserverjob.h"
#include "networkjobtesthelpers.h"
#include "networkthreads.h"
#include "testserver.h"

#include <QJsonObject>
#include <QLoggingCategory>
#include <QPointer>
#include <QTest>
#include <functional>

using namespace Qiv;
using namespace Qiv::Testing;
using namespace TestHelpers;

namespace {

// Runs each kind of request job against a local server and searches everything logged meanwhile
// for three known secrets. The jobKinds table pairs a row name with a function that builds and
// starts one job, and each entry runs twice, over HTTP and over HTTPS with an untrusted
// certificate. The test sets up server and account, begins a LogCapture, starts the job and waits
// until it has deleted itself before it reads the messages. That order matters: lines logged while
// the job is built, started or finished all have to fall within the capture.
const QByteArray shareToken = "Sh4reT0ken";
const QByteArray password = "hunter2-password";
// Stands for the lock token as well as the encrypted-folder token, so a single search covers both.
const QByteArray lockToken = "L0ckT0ken";

/// Every message logged while it lives, debug lines included.
class LogCapture
{
public:
    // A Qt message handler is a plain function without an object, so the handler and its list are
    // static. Two captures alive at once would therefore share one list.
    LogCapture()
    {
        // A category that is switched off drops its messages before the handler sees them, and the
        // search would then pass over them unnoticed.
        QLoggingCategory::setFilterRules(QStringLiteral("corvyn.*=true\nsync.httplogger.info=true"));
        _previous = qInstallMessageHandler(handler);
    }
    ~LogCapture()
    {
        // The handler is put back first, so that nothing is appended any more when the list is
        // cleared below.
        qInstallMessageHandler(_previous);
        QLoggingCategory::setFilterRules(QString());
        // The list is static and outlives the object; without this the next row would search the
        // messages of this one as well.
        _messages.clear();
    }
    [[nodiscard]] static const QStringList &messages() { return _messages; }

private:
    // Keeps the bare text and passes nothing on to the previous handler, so captured lines do not
    // show up in the test output.
    static void handler(QtMsgType, const QMessageLogContext &, const QString &message) { _messages.append(message); }
    static inline QStringList _messages;
    QtMessageHandler _previous = nullptr;
};

using Starter = std::function<AbstractNetworkJob *(const AccountPtr &)>;

// One row of the test table. The function must return a job that is already started; the caller
// does not delete it but waits for it to go away by itself.
struct JobKind
{
    const char *name;
    Starter start;
};

// Starts a job and hands it back with its own type, so that an entry of the table can create,
// start and return it in one expression.
template<typename Job>
Job *started(Job *job)
{
    job->start();
    return job;
}

const JobKind jobKinds[] = {
    {"PROPFIND",
        [](const AccountPtr &account) {
            auto job = new PropfindJob(account, QStringLiteral("/a"));
            job->setProperties({"getetag"});
            return started(job);
        }},
    {"PROPPATCH",
        [](const AccountPtr &account) {
            auto job = new ProppatchJob(account, QStringLiteral("/a"));
            job->setProperties({{"http://merrixdesk.org/ns:note", "text"}});
            return started(job);
        }},
    {"ETag", [](const AccountPtr &account) { return started(new RequestEtagJob(account, QStringLiteral("/a"))); }},
    {"listing", [](const AccountPtr &account) { return started(new LsColJob(account, QStringLiteral("/a"))); }},
    {"MKCOL", [](const AccountPtr &account) { return started(new MkColJob(account, QStringLiteral("/a"))); }},
    {"plain file request",
        [](const AccountPtr &account) -> AbstractNetworkJob * {
            // This job is started by startRequest() with a verb, so it does not go through
            // started().
            auto job = new SimpleFileJob(account, QStringLiteral("/a"));
            job->startRequest("GET");
            return job;
        }},
    {"DELETE",
        [](const AccountPtr &account) {
            // Gives the job a whole URL instead of a path. resolved() keeps the authority of its
            // base, so a user name in the WebDAV URL is in the job's URL too.
            return started(new DeleteJob(account, account->davUrl().resolved(QUrl(QStringLiteral("a"))), {}));
        }},
    {"DELETE of a locked file in an encrypted folder",
        [](const AccountPtr &account) {
            auto job = new DeleteJob(account, QStringLiteral("/a"),
                {{"If", "<" + account->davUrl().toEncoded() + "/a> (<opaquelocktoken:" + lockToken + ">)"}});
            // The token now reaches the job by two ways, inside the If header given above and as
            // the folder token.
            job->setFolderToken(lockToken);
            return started(job);
        }},
    {"MKCOL in an encrypted folder",
        [](const AccountPtr &account) {
            // Here the folder token is passed as a ready-made header instead of through
            // setFolderToken().
            return started(new MkColJob(account, QStringLiteral("/a"), {{"e2e-token", lockToken}}));
        }},
    {"MOVE",
        [](const AccountPtr &account) {
            return started(new MoveJob(account, QStringLiteral("/a"), QStringLiteral("/b")));
        }},
    {"MOVE of a locked file",
        [](const AccountPtr &account) {
            return started(new MoveJob(account, account->davUrl().resolved(QUrl(QStringLiteral("a"))),
                QStringLiteral("/b"), {{"If", "(<opaquelocktoken:" + lockToken + ">)"}}));
        }},
    {"OCS delete",
        [](const AccountPtr &account) { return started(new DeleteApiJob(account, QStringLiteral("/ocs/v2.php/x"))); }},
    {"OCS JSON with a password",
        [](const AccountPtr &account) {
            auto job = new JsonApiJob(account, QStringLiteral("/ocs/v2.php/apps/files_sharing/api/v1/shares"));
            job->setVerb(SimpleApiJob::Verb::Post);
            // The password is a JSON value here and a form field in the next entry, so both
            // notations of a request body are covered.
            job->setBody(QJsonDocument(QJsonObject {{QStringLiteral("password"), QString::fromLatin1(password)}}));
            return started(job);
        }},
    {"OCS form with a password",
        [](const AccountPtr &account) {
            auto job = new SimpleApiJob(account, QStringLiteral("/ocs/v2.php/apps/files_sharing/api/v1/shares"));
            job->setVerb(SimpleApiJob::Verb::Post);
            job->setBody("shareType=3&password=" + password);
            return started(job);
        }},
    {"server status", [](const AccountPtr &account) { return started(new CheckServerJob(account)); }},
    {"redirect probe", [](const AccountPtr &account) { return started(new CheckRedirectCostFreeUrlJob(account)); }},
};

} // namespace

class TestJobLogSecrets : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // The last row's account leaves its access manager to a deferred deletion; its connection thread
    // must be gone before the program's TLS library is torn down.
    void cleanupTestCase() { QVERIFY(TestHelpers::endNetworkThreads(TestTimeouts::wait)); }

    void jobLogsHoldNoSecret_data()
    {
        QTest::addColumn<int>("kind");
        QTest::addColumn<bool>("secure");
        // A row carries only the index into jobKinds; the job itself is created in the test, once
        // its account exists.
        for (int i = 0; i < int(std::size(jobKinds)); ++i) {
            QTest::newRow(jobKinds[i].name) << i << false;
            QTest::newRow(qPrintable(QStringLiteral("%1, untrusted TLS").arg(QLatin1String(jobKinds[i].name))))
                << i << true;
        }
    }

    void jobLogsHoldNoSecret()
    {
        QFETCH(int, kind);
        QFETCH(bool, secure);
        TestServer server(secure ? TestServer::Scheme::Https : TestServer::Scheme::Http);
        QVERIFY(server.listen());
        // Each request is redirected once within the server, which then answers "not found".
        server.router().onAny(respond(ServerResponse::redirect(307, "/moved")));
        // The redirect above is a 307, which asks the client to repeat the request with the same
        // method and body, so a password in a body stays part of the redirected request.
        server.router().onPrefix(QByteArray(), QStringLiteral("/moved"), respond(ServerResponse(404)));
        // A public-link account: the share token is its WebDAV user. Without a TLS handler, the
        // untrusted certificate of the secure server fails each request.
        const auto account = makeAccount(server.url(QStringLiteral("/s/") + QString::fromLatin1(shareToken)));
        // If the account did not take the token from the URL as its user, the search for it below
        // would pass without having tested anything.
        QCOMPARE(account->davUser(), QString::fromLatin1(shareToken));

        // Has to stand before the next line, which constructs and starts the job in one call.
        LogCapture capture;
        // The QPointer turns null when the job is destroyed, which is how the test learns that it
        // has ended.
        QPointer<AbstractNetworkJob> job = jobKinds[kind].start(account);
        // The macro keeps the event loop running, which both the network traffic and a deferred
        // deletion need.
        QTRY_VERIFY_WITH_TIMEOUT(job.isNull(), 20000);

        // With an empty list the loop below would pass without a single check, so this proves that
        // the capture worked.
        QVERIFY(!capture.messages().isEmpty());
        for (const auto &message : capture.messages()) {
            // On failure the offending line itself is printed as the explanation.
            QVERIFY2(!message.contains(QLatin1String(shareToken)), qPrintable(message));
            QVERIFY2(!message.contains(QLatin1String(password)), qPrintable(message));
            QVERIFY2(!message.contains(QLatin1String(lockToken)), qPrintable(message));
        }
    }
};

QTEST_GUILESS_MAIN(TestJobLogSecrets)
#include "testjoblogsecrets.moc"
