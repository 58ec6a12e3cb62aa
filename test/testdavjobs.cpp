// The single-request WebDAV jobs on the wire: ETag requests, folder creation, property queries and
// changes, deletion, existence checks and the plain request jobs.
#include "davtesthelpers.h"
#include "jobs/dav/deletejob.h"
#include "jobs/dav/entityexistsjob.h"
#include "jobs/dav/mkcoljob.h"
#include "jobs/dav/propfindjob.h"
#include "jobs/dav/proppatchjob.h"
#include "jobs/dav/requestetagjob.h"
#include "jobs/http/simplenetworkjob.h"

#include <QBuffer>
#include <QTest>

using namespace Qiv;
using namespace Qiv::Testing;
using namespace TestHelpers;

namespace {
// Ends in a slash, unlike davRoot. Jobs given an empty path or an invalid URL are expected to send
// their request here, as proppatchWithoutProperties and deleteTargets check.
const QString davRootPath = DavServer::davRoot + QLatin1Char('/');

// Filled in by the handlers that requestEtag connects. The handlers and the test share it through
// a shared_ptr, so it outlives whichever side lets go first.
struct EtagOutcome
{
    // Set as the last step of the finishedWithResult handler; once it reads true, the other fields
    // hold their final values.
    bool done = false;
    bool ok = false;
    QByteArray etag;
    HttpError error;
    // Names of the received signals in order of arrival, so a test can check both the order and
    // that a signal did not come.
    QStringList events;
    // Stays invalid if etagRetrieved never comes, or if it comes without a usable time.
    QDateTime time;
    bool isCollection = false;
    QByteArray fileId;
};

// Returns as soon as the job is started, with an outcome that is still empty. The caller has to
// run the event loop, normally with QTRY_VERIFY on done, before reading anything else.
std::shared_ptr<EtagOutcome> requestEtag(const AccountPtr &account, const QString &path)
{
    auto outcome = std::make_shared<EtagOutcome>();
    auto job = new RequestEtagJob(account, path);
    // The ETag argument is left out here on purpose: the tests compare the one from
    // finishedWithResult and take just the time from this signal.
    QObject::connect(job, &RequestEtagJob::etagRetrieved, [outcome](const QByteArray &, const QDateTime &time) {
        outcome->events.append(QStringLiteral("etagRetrieved"));
        outcome->time = time;
    });
    // The collection flag and the file id are not part of the result, so they are copied from the
    // job while its own signal is being delivered. Tests then never need the job pointer
    // afterwards.
    QObject::connect(job, &RequestEtagJob::finishedWithResult, [outcome, job](const HttpResult<QByteArray> &result) {
        outcome->events.append(QStringLiteral("finishedWithResult"));
        outcome->ok = bool(result);
        outcome->isCollection = job->isCollection();
        outcome->fileId = job->fileId();
        // The result holds either a value or an error. It may be dereferenced only when it
        // converts to true, and error() belongs to the other branch.
        if (result)
            outcome->etag = *result;
        else
            outcome->error = result.error();
        outcome->done = true;
    });
    // Started after both connections are made, so no signal can be missed.
    job->start();
    return outcome;
}

// Wraps raw property XML in one response with one propstat of status 200. The text is inserted
// unescaped, and only the d prefix is declared, so other prefixes must be declared inside it. The
// href names f even when a test serves the reply at another path, as etagTimeFromDateHeader does.
QByteArray multistatusWith(const QByteArray &properties)
{
    return "<?xml version=\"1.0\"?><d:multistatus "
           "xmlns:d=\"DAV:\"><d:response><d:href>/remote.php/dav/files/alice/f</d:href>"
           "<d:propstat><d:prop>"
        + properties + "</d:prop><d:status>HTTP/1.1 200 OK</d:status></d:propstat></d:response></d:multistatus>";
}

// Status 207 is part of what makes such a reply count: propfindFailures sends a well-formed body
// with status 200 and expects an error.
ServerResponse multistatusResponse(const QByteArray &body)
{
    return ServerResponse(207, body, "application/xml; charset=utf-8");
}

// Result of one PropfindJob. Either values and isCollection are filled by the result signal, or
// failed and errorStatus by finishedWithError; done is set last in both cases.
struct PropfindOutcome
{
    bool done = false;
    bool failed = false;
    // The HTTP status of a failed reply. It can be 207, because a reply with a good status still
    // fails when its body cannot be parsed.
    int errorStatus = 0;
    QVariantMap values;
    bool isCollection = false;
};

// Starts the query and returns at once, like requestEtag. An empty property list is passed on as
// it is, which propfindWithoutProperties relies on.
std::shared_ptr<PropfindOutcome> propfind(
    const AccountPtr &account, const QString &path, const QList<QByteArray> &properties)
{
    auto outcome = std::make_shared<PropfindOutcome>();
    auto job = new PropfindJob(account, path);
    job->setProperties(properties);
    QObject::connect(job, &PropfindJob::result, [outcome, job](const QVariantMap &values) {
        outcome->values = values;
        outcome->isCollection = job->isCollection();
        outcome->done = true;
    });
    // The status is read inside the handler, so the outcome keeps a plain number and no pointer to
    // the reply.
    QObject::connect(job, &PropfindJob::finishedWithError, [outcome](QNetworkReply *reply) {
        outcome->failed = true;
        outcome->errorStatus = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        outcome->done = true;
    });
    job->start();
    return outcome;
}

/// Runs a job with success and failure signals; true for success.
template<typename Job, typename SuccessSignal, typename FailureSignal>
std::shared_ptr<std::optional<bool>> run(Job *job, SuccessSignal success, FailureSignal failure)
{
    // Three states: empty while the job is running, then true or false. Tests wait for has_value()
    // first, because value() on an empty optional throws.
    auto outcome = std::make_shared<std::optional<bool>>();
    // The lambdas take no arguments. Qt lets a functor accept fewer arguments than the signal
    // carries, which is why one template serves jobs whose signals differ.
    QObject::connect(job, success, [outcome] { *outcome = true; });
    QObject::connect(job, failure, [outcome] { *outcome = false; });
    job->start();
    return outcome;
}

/// Runs a job whose one signal hands over the reply; returns the reply's HTTP status (0 until then).
template<typename Job, typename ReplySignal>
std::shared_ptr<int> runForStatus(Job *job, ReplySignal signal, const std::function<void(Job *)> &start)
{
    // 0 is no HTTP status, so waiting with QTRY_COMPARE for the expected code cannot succeed
    // before the reply is in.
    auto status = std::make_shared<int>(0);
    QObject::connect(job, signal, [status](QNetworkReply *reply) {
        *status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    });
    // The caller supplies the start call, made once the signal is connected. Callers name Job
    // explicitly, since a template argument cannot be deduced from a lambda that still has to be
    // converted to std::function.
    start(job);
    return status;
}
} // namespace

// Qt Test runs a slot ending in _data first to build the rows, then the slot of the same name once
// per row. Tests that send requests create their own DavServer, so tree, routes and request log
// start fresh. Replies come from dav.tree, or from a fixed route set with router().on() where the
// exact bytes or status matter.
class TestDavJobs : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // ETag requests

    void etagRequestBody()
    {
        DavServer dav;
        // Checked before anything else, so a server that could not open its port is reported as
        // such and not as a timeout further down.
        QVERIFY(dav.listening);
        dav.tree.addFolder(QStringLiteral("dir"));
        auto outcome = requestEtag(dav.account, QStringLiteral("dir"));
        QTRY_VERIFY(outcome->done);
        const auto requests = dav.server.requests("PROPFIND", DavServer::davPath(QStringLiteral("dir")));
        // Shows that one request is enough for the job, and guards the first() calls below, which
        // must not be made on an empty list.
        QCOMPARE(requests.size(), 1);
        // Depth 0 asks about the item itself and not its children.
        QCOMPARE(requests.first().header("Depth"), QByteArray("0"));
        QCOMPARE(requests.first().header("Content-Type"), QByteArray("text/xml; charset=utf-8"));
        const auto body = parseDavRequestBody(requests.first().body);
        QCOMPARE(body.root, QStringLiteral("{DAV:}propfind"));
        // Names are compared as {namespace}name, so the prefixes chosen in the body do not matter,
        // but the order of the properties does.
        QCOMPARE(body.properties,
            QStringList({QStringLiteral("{DAV:}getetag"), QStringLiteral("{DAV:}resourcetype"),
                QStringLiteral("{http://merrixdesk.org/ns}fileid")}));
    }

    // What the path names: a folder moved here goes up as a MOVE only while the server's item at
    // its old path is still the recorded folder.
    void etagRequestTellsWhatThePathIs_data()
    {
        QTest::addColumn<bool>("folder");
        QTest::newRow("folder") << true;
        QTest::newRow("file") << false;
    }

    void etagRequestTellsWhatThePathIs()
    {
        QFETCH(bool, folder);
        DavServer dav;
        QVERIFY(dav.listening);
        // Both kinds of item use the same name p, so the job can learn the kind only from the
        // reply and not from the path.
        const qint64 fileId
            = (folder ? dav.tree.addFolder(QStringLiteral("p")) : dav.tree.addFile(QStringLiteral("p"), 3)).fileId;
        auto outcome = requestEtag(dav.account, QStringLiteral("p"));
        QTRY_VERIFY(outcome->done);
        QVERIFY(outcome->ok);
        QCOMPARE(outcome->isCollection, folder);
        QCOMPARE(outcome->fileId, QByteArray::number(fileId));
    }

    // The server may report the same property twice, once found and once not found. The empty
    // element in the 404 propstat comes second here, so a reader that simply kept the last value
    // would lose the 7.
    void etagRequestKeepsAFileIdBesideAnEmptyOne()
    {
        DavServer dav;
        QVERIFY(dav.listening);
        const QByteArray reply = "<d:multistatus xmlns:d=\"DAV:\" xmlns:vu=\"http://merrixdesk.org/ns\"><d:response>"
                                 "<d:propstat><d:prop><d:getetag>\"e\"</d:getetag><vu:fileid>7</vu:fileid></d:prop>"
                                 "<d:status>HTTP/1.1 200 OK</d:status></d:propstat><d:propstat><d:prop><vu:fileid/>"
                                 "</d:prop><d:status>HTTP/1.1 404 Not Found</d:status></d:propstat></d:response>"
                                 "</d:multistatus>";
        // Nothing named f is added to the tree; the fixed route alone answers the request.
        dav.server.router().on(
            "PROPFIND", DavServer::davPath(QStringLiteral("f")), respond(multistatusResponse(reply)));
        auto outcome = requestEtag(dav.account, QStringLiteral("f"));
        QTRY_VERIFY(outcome->done);
        QVERIFY(outcome->ok);
        QCOMPARE(outcome->fileId, QByteArray("7"));
        // The reply has no resourcetype at all, which counts as not being a folder.
        QVERIFY(!outcome->isCollection);
    }

    // The style travels as an int, so the enum needs no metatype declaration to be used as a
    // column; the test casts it back.
    void etagOfTreeEntries_data()
    {
        QTest::addColumn<int>("style");
        QTest::newRow("strong") << int(DavTree::EtagStyle::Strong);
        QTest::newRow("weak") << int(DavTree::EtagStyle::Weak);
        QTest::newRow("gzip") << int(DavTree::EtagStyle::Gzip);
    }

    void etagOfTreeEntries()
    {
        QFETCH(int, style);
        DavServer dav;
        QVERIFY(dav.listening);
        dav.tree.setEtagStyle(DavTree::EtagStyle(style));
        const auto &file = dav.tree.addFile(QStringLiteral("f.txt"), 3);
        auto outcome = requestEtag(dav.account, QStringLiteral("f.txt"));
        QTRY_VERIFY(outcome->done);
        QVERIFY(outcome->ok);
        // The expected value is the tree's own ETag for every style, so whatever a style adds on
        // the wire must be gone from the job's result.
        QCOMPARE(outcome->etag, file.etag);
        // etagRetrieved has to come before finishedWithResult, and each exactly once.
        QCOMPARE(outcome->events, QStringList({"etagRetrieved", "finishedWithResult"}));
    }

    // Replies that the tree would not produce, with the ETag expected from them. Where ok is false
    // the etag column is unused.
    void etagReplies_data()
    {
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<bool>("ok");
        QTest::addColumn<QByteArray>("etag");

        // Each ETag is cleaned by itself and the results are joined: the first gives a, the second
        // loses its W/, quotes and -gzip ending and gives b, together ab.
        QTest::newRow("two etags run together")
            << multistatusWith("<d:getetag>\"a\"</d:getetag><d:getetag>W/\"b-gzip\"</d:getetag>") << true
            << QByteArray("ab");
        // Removing the quotes would leave nothing, which would look like a missing ETag. The two
        // quote characters are kept instead and the request succeeds.
        QTest::newRow("empty quotes keep the raw text")
            << multistatusWith("<d:getetag>\"\"</d:getetag>") << true << QByteArray("\"\"");
        // The d prefix is bound to no namespace and there is no response or propstat around the
        // element, yet the ETag is still found.
        QTest::newRow("undeclared prefix")
            << QByteArray("<d:multistatus><d:getetag>\"u\"</d:getetag></d:multistatus>") << true << QByteArray("u");
        // Without an ETag the caller could not tell whether anything changed.
        QTest::newRow("empty etag") << multistatusWith("<d:getetag></d:getetag>") << false << QByteArray();
        QTest::newRow("no etag") << multistatusWith("<d:resourcetype/>") << false << QByteArray();
        // A web page sent with status 207. It has no ETag, and the unclosed br also makes it
        // invalid XML.
        QTest::newRow("not xml") << QByteArray("<html><body>maintenance<br></body></html>") << false << QByteArray();
    }

    void etagReplies()
    {
        QFETCH(QByteArray, body);
        QFETCH(bool, ok);
        QFETCH(QByteArray, etag);

        DavServer dav;
        QVERIFY(dav.listening);
        dav.server.router().on("PROPFIND", DavServer::davPath(QStringLiteral("f")), respond(multistatusResponse(body)));
        // Must be registered before the request is sent. It also works as a check: Qt Test fails a
        // test whose announced message never appears, so the warning is required in the failing
        // rows.
        if (!ok)
            QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("^No ETag in the reply")));
        auto outcome = requestEtag(dav.account, QStringLiteral("f"));
        QTRY_VERIFY(outcome->done);
        QCOMPARE(outcome->ok, ok);
        if (ok) {
            QCOMPARE(outcome->etag, etag);
            QCOMPARE(outcome->events, QStringList({"etagRetrieved", "finishedWithResult"}));
        } else {
            // The code is the HTTP status of the reply, so a failure caused by the body carries
            // 207. Callers cannot take a 2xx code in an error as success.
            QCOMPARE(outcome->error.code, 207);
            QVERIFY(!outcome->error.message.isEmpty());
            // On failure etagRetrieved is not sent, so code listening to that signal alone hears
            // nothing.
            QCOMPARE(outcome->events, QStringList({"finishedWithResult"}));
        }
    }

    // Unlike the failing rows of etagReplies, the HTTP status itself is the error here, and no
    // warning is announced.
    void etagOfMissingItem()
    {
        DavServer dav;
        QVERIFY(dav.listening);
        auto outcome = requestEtag(dav.account, QStringLiteral("gone"));
        QTRY_VERIFY(outcome->done);
        QVERIFY(!outcome->ok);
        QCOMPARE(outcome->error.code, 404);
        QVERIFY(!outcome->error.message.isEmpty());
        QCOMPARE(outcome->events, QStringList({"finishedWithResult"}));
    }

    void etagTimeFromDateHeader()
    {
        DavServer dav;
        QVERIFY(dav.listening);
        // The time comes from the Date header of the reply, not from a property of the item.
        dav.server.router().on("PROPFIND", DavServer::davPath(QStringLiteral("dated")),
            respond(multistatusResponse(multistatusWith("<d:getetag>\"d\"</d:getetag>"))
                        .withHeader("Date", "Fri, 01 Mar 2024 12:30:00 GMT")));
        dav.server.router().on("PROPFIND", DavServer::davPath(QStringLiteral("undated")),
            respond(multistatusResponse(multistatusWith("<d:getetag>\"d\"</d:getetag>"))));

        // Both jobs run at the same time on one account. Each has its own outcome, so the order in
        // which they finish does not matter.
        auto dated = requestEtag(dav.account, QStringLiteral("dated"));
        auto undated = requestEtag(dav.account, QStringLiteral("undated"));
        QTRY_VERIFY(dated->done && undated->done);
        QCOMPARE(dated->time, QDateTime(QDate(2024, 3, 1), QTime(12, 30), Qt::UTC));
        // Without a Date header the time is an invalid QDateTime and not the current time, and the
        // request still succeeds.
        QVERIFY(!undated->time.isValid());
        QVERIFY(undated->ok);
    }

    // Folder creation

    void mkcolHeaders()
    {
        DavServer dav;
        QVERIFY(dav.listening);
        auto outcome = run(new MkColJob(dav.account, QStringLiteral("new"), {{"X-Extra", "1"}, {"e2e-token", "tok"}}),
            &MkColJob::finishedWithoutError, &MkColJob::finishedWithError);
        QTRY_VERIFY(outcome->has_value());
        QVERIFY(outcome->value());
        // value(0) gives a default-made request if none was logged, so a missing request shows up
        // as a failed comparison below instead of an assertion in first().
        const auto request = dav.server.requests("MKCOL", DavServer::davPath(QStringLiteral("new"))).value(0);
        // Counted as well as compared, because a header sent twice could still return the right
        // value.
        QCOMPARE(request.headerCount("Content-Length"), 1);
        QCOMPARE(request.header("Content-Length"), QByteArray("0"));
        QCOMPARE(request.headerCount("X-Extra"), 1);
        QCOMPARE(request.header("e2e-token"), QByteArray("tok"));
        QVERIFY(dav.tree.contains(QStringLiteral("new")));
    }

    // Whether a folder was created is the only thing compared; the status codes behind the two
    // refusals are not.
    void mkcolOutcomes_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<bool>("created");
        QTest::newRow("new folder") << QStringLiteral("fresh") << true;
        QTest::newRow("existing folder") << QStringLiteral("dir") << false;
        // MKCOL does not create parents: nowhere is not in the tree, so nowhere/fresh is refused.
        QTest::newRow("missing parent") << QStringLiteral("nowhere/fresh") << false;
    }

    void mkcolOutcomes()
    {
        QFETCH(QString, path);
        QFETCH(bool, created);
        DavServer dav;
        QVERIFY(dav.listening);
        dav.tree.addFolder(QStringLiteral("dir"));
        auto outcome
            = run(new MkColJob(dav.account, path), &MkColJob::finishedWithoutError, &MkColJob::finishedWithError);
        QTRY_VERIFY(outcome->has_value());
        QCOMPARE(outcome->value(), created);
    }

    // The constructor taking a QUrl uses the address as given, so the test builds the full WebDAV
    // path itself. The folder must land at the same place in the tree as one made by relative
    // path.
    void mkcolAtUrl()
    {
        DavServer dav;
        QVERIFY(dav.listening);
        const QUrl url = dav.server.url(DavServer::davPath(QStringLiteral("byurl")));
        auto outcome
            = run(new MkColJob(dav.account, url, {}), &MkColJob::finishedWithoutError, &MkColJob::finishedWithError);
        QTRY_VERIFY(outcome->has_value());
        QVERIFY(outcome->value());
        QVERIFY(dav.tree.contains(QStringLiteral("byurl")));
    }

    // Property queries

    void propfindBody()
    {
        DavServer dav;
        QVERIFY(dav.listening);
        dav.tree.addFile(QStringLiteral("f"), 1);
        // A bare name such as getlastmodified goes out in the DAV: namespace; vuProperty supplies
        // the other namespace. The request keeps the order of this list.
        auto outcome = propfind(dav.account, QStringLiteral("f"), {vuProperty("fileid"), "getlastmodified"});
        QTRY_VERIFY(outcome->done);
        const auto request = dav.server.requests("PROPFIND", DavServer::davPath(QStringLiteral("f"))).value(0);
        const auto body = parseDavRequestBody(request.body);
        QCOMPARE(body.root, QStringLiteral("{DAV:}propfind"));
        QCOMPARE(body.properties,
            QStringList({QStringLiteral("{http://merrixdesk.org/ns}fileid"), QStringLiteral("{DAV:}getlastmodified")}));
        QCOMPARE(request.header("Depth"), QByteArray("0"));
        // Values are keyed by local name without the namespace, so two properties that differ only
        // in namespace would share one key.
        QCOMPARE(outcome->values.value("fileid").toString(), QStringLiteral("2"));
    }

    // An empty list gives a warning but does not stop the job: the request is still sent, with a
    // propfind root and no properties. The null path addresses the WebDAV root.
    void propfindWithoutProperties()
    {
        DavServer dav;
        QVERIFY(dav.listening);
        QTest::ignoreMessage(QtWarningMsg, "Propfind with no properties!");
        auto outcome = propfind(dav.account, QString(), {});
        QTRY_VERIFY(outcome->done);
        const auto body = parseDavRequestBody(dav.server.requests().first().body);
        QCOMPARE(body.root, QStringLiteral("{DAV:}propfind"));
        QVERIFY(body.properties.isEmpty());
    }

    void propfindSkipsFailedPropstats()
    {
        DavServer dav;
        QVERIFY(dav.listening);
        dav.tree.addFolder(QStringLiteral("dir"));
        // Makes the server report this property with status 403, while the properties around it
        // are answered normally.
        dav.tree.setProperty(QStringLiteral("dir"), kuvProperty("secret"), "hidden", 403);
        auto outcome = propfind(dav.account, QStringLiteral("dir"),
            {"resourcetype", vuProperty("size"), vuProperty("missing"), kuvProperty("secret"),
                vuProperty("permissions")});
        QTRY_VERIFY(outcome->done);
        // Refused or unknown single properties do not fail the job. Their keys are left out of the
        // map, so a caller can tell missing from empty.
        QVERIFY(!outcome->failed);
        // The folder's resource type is an element without text; the job tells it is a folder.
        QCOMPARE(outcome->values, QVariantMap({{"resourcetype", ""}, {"size", "0"}, {"permissions", "RGDNVCK"}}));
        QVERIFY(outcome->isCollection);
    }

    // A folder is a collection element in the DAV: namespace directly under resourcetype. The rows
    // vary one part of that at a time: prefix, element name, place, and text instead of an
    // element.
    void propfindTellsAFolderFromAFile_data()
    {
        QTest::addColumn<QByteArray>("prop");
        QTest::addColumn<QString>("resourceType");
        QTest::addColumn<bool>("isCollection");
        QTest::newRow("folder") << QByteArray("<d:resourcetype><d:collection/></d:resourcetype>") << QString() << true;
        QTest::newRow("folder, other prefix")
            << QByteArray("<d:resourcetype><c:collection xmlns:c=\"DAV:\"></c:collection></d:resourcetype>")
            << QString() << true;
        QTest::newRow("file") << QByteArray("<d:resourcetype/>") << QString() << false;
        QTest::newRow("other resource type")
            << QByteArray("<d:resourcetype><x:calendar xmlns:x=\"urn:x\"/></d:resourcetype>") << QString() << false;
        // The collection element stands inside another property, so it says nothing about the
        // item.
        QTest::newRow("collection elsewhere")
            << QByteArray("<d:resourcetype/><x:note xmlns:x=\"urn:x\"><d:collection/></x:note>") << QString() << false;
        // The word collection as text becomes the property's value but does not make the item a
        // folder.
        QTest::newRow("resource type with text")
            << QByteArray("<d:resourcetype>collection</d:resourcetype>") << QStringLiteral("collection") << false;
    }

    void propfindTellsAFolderFromAFile()
    {
        QFETCH(QByteArray, prop);
        QFETCH(QString, resourceType);
        QFETCH(bool, isCollection);
        const QByteArray reply = "<d:multistatus xmlns:d=\"DAV:\"><d:response><d:propstat><d:prop>" + prop
            + "</d:prop><d:status>HTTP/1.1 200 OK</d:status></d:propstat></d:response></d:multistatus>";
        // Starts as the opposite of the expected answer, so the comparison holds only if the
        // reader writes the flag in both cases, false included.
        bool collection = !isCollection;
        const auto values = PropfindJob::processPropfindReply(reply, &collection);
        QVERIFY(values);
        QCOMPARE(values->value(QStringLiteral("resourcetype")).toString(), resourceType);
        QCOMPARE(collection, isCollection);
    }

    void propfindTags()
    {
        DavServer dav;
        QVERIFY(dav.listening);
        dav.tree.addFile(QStringLiteral("f"), 1);
        // The value is put into the reply as XML, so the tag elements reach the reader as children
        // and not as escaped text.
        dav.tree.setProperty(QStringLiteral("f"), kuvProperty("tags"),
            "<kuv:tag>red</kuv:tag><kuv:tag>green</kuv:tag><kuv:tag>blue</kuv:tag>");
        dav.tree.setProperty(QStringLiteral("f"), kuvProperty("system-tags"),
            "<kuv:system-tag kuv:can-assign=\"true\" kuv:id=\"1\">alpha</kuv:system-tag><kuv:system-tag "
            "checked=\"no\">beta</kuv:system-tag>");
        auto outcome = propfind(dav.account, QStringLiteral("f"), {kuvProperty("tags"), kuvProperty("system-tags")});
        QTRY_VERIFY(outcome->done);
        // tags is turned into a string list, one entry per tag element, in document order.
        QCOMPARE(outcome->values.value("tags").toStringList(), QStringList({"red", "green", "blue"}));
        const QVariantList systemTags = outcome->values.value("system-tags").toList();
        QCOMPARE(systemTags.size(), 2);
        // Each system tag becomes a map: its text under the key tag, its attributes under their
        // local names. kuv:can-assign is stored as can-assign, and an attribute without a prefix,
        // like checked, is kept the same way.
        QCOMPARE(systemTags.at(0).toMap(), QVariantMap({{"tag", "alpha"}, {"can-assign", "true"}, {"id", "1"}}));
        QCOMPARE(systemTags.at(1).toMap(), QVariantMap({{"tag", "beta"}, {"checked", "no"}}));
    }

    // Two kinds of failure end in the same signal: a status other than 207, whatever the body
    // holds, and a 207 whose body the reader refuses.
    void propfindFailures_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QString>("warning");

        // The body is well formed and would give a value, so the status alone causes the failure.
        QTest::newRow("status 200") << 200 << multistatusWith("<d:getetag>e</d:getetag>")
                                    << QStringLiteral("*not* successful, http result code is 200");
        QTest::newRow("malformed") << 207 << QByteArray("<d:multistatus xmlns:d=\"DAV:\"><d:response>")
                                   << QStringLiteral("XML parser error: ");
        QTest::newRow("nested thirty thousand levels deep")
            << 207 << multistatusWith(QByteArray("<a>").repeated(30000) + QByteArray("</a>").repeated(30000))
            << QStringLiteral("XML parser error: ");
        QTest::newRow("server error") << 500 << QByteArray()
                                      << QStringLiteral("*not* successful, http result code is 500");
    }

    void propfindFailures()
    {
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        QFETCH(QString, warning);

        DavServer dav;
        QVERIFY(dav.listening);
        dav.server.router().on("PROPFIND", DavServer::davPath(QStringLiteral("f")),
            respond(ServerResponse(status, body, "application/xml; charset=utf-8")));
        // The warning text contains asterisks, so it is escaped before use as a pattern. It is
        // anchored at the start only, because the rest of the message varies.
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression('^' + QRegularExpression::escape(warning)));
        auto outcome = propfind(dav.account, QStringLiteral("f"), {"getetag"});
        QTRY_VERIFY(outcome->done);
        QVERIFY(outcome->failed);
        // For the malformed and the nested row this is 207, the status that came over the wire.
        QCOMPARE(outcome->errorStatus, status);
    }

    void propfindRedirectThatIsNotFollowed()
    {
        DavServer dav;
        QVERIFY(dav.listening);
        const QString path = DavServer::davPath(QStringLiteral("loop"));
        // The target is the requested path itself, so following it would lead straight back here.
        // The job ends with the 302 as an error instead.
        dav.server.router().on("PROPFIND", path, respond(ServerResponse::redirect(302, path.toUtf8())));
        QTest::ignoreMessage(QtWarningMsg,
            QRegularExpression(
                QStringLiteral("^\\*not\\* successful, http result code is 302 \"/remote.php/dav/files/alice/loop\"")));
        auto outcome = propfind(dav.account, QStringLiteral("loop"), {"getetag"});
        QTRY_VERIFY(outcome->done);
        QVERIFY(outcome->failed);
        QCOMPARE(outcome->errorStatus, 302);
    }

    void replyReader()
    {
        // Empty input is an error, while a multistatus without any response is a valid reply with
        // no values.
        QVERIFY(!PropfindJob::processPropfindReply(QByteArray()));
        QCOMPARE(*PropfindJob::processPropfindReply("<d:multistatus xmlns:d=\"DAV:\"/>"), QVariantMap());
        // A prop outside a propstat is read as it is; a later value of the same name wins.
        const auto values = PropfindJob::processPropfindReply(
            "<d:multistatus xmlns:d=\"DAV:\" xmlns:x=\"urn:x\"><d:response><d:prop><x:a>1</x:a><x:a>2</x:a>"
            "<x:b>t<x:i>ex</x:i>t</x:b></d:prop></d:response></d:multistatus>");
        QVERIFY(values);
        // The text of b is collected through its child element: t, ex and t give text. For a the
        // second value replaces the first.
        QCOMPARE(*values, QVariantMap({{"a", "2"}, {"b", "text"}}));
    }

    void replyReaderKeepsSuccessfulPropstats()
    {
        // The status may follow the prop it judges; a propstat without a status holds no values.
        const auto values = PropfindJob::processPropfindReply(
            "<d:multistatus xmlns:d=\"DAV:\" xmlns:x=\"urn:x\"><d:response>"
            "<d:propstat><d:prop><x:a>ok</x:a><x:tags><x:tag>t1</x:tag></x:tags></d:prop>"
            "<d:status>HTTP/1.1 200 OK</d:status></d:propstat>"
            "<d:propstat><d:status>HTTP/1.1 404 Not Found</d:status><d:prop><x:b/><x:a>lost</x:a></d:prop></d:propstat>"
            "<d:propstat><d:prop><x:c>no status</x:c></d:prop></d:propstat>"
            "</d:response></d:multistatus>");
        QVERIFY(values);
        // The value lost belongs to a 404 propstat and must not replace ok, although it comes
        // later and its status is read before its prop. b and c leave no key. tags is recognised
        // by local name even in the urn:x namespace and becomes a list.
        QCOMPARE(*values, QVariantMap({{"a", "ok"}, {"tags", QStringList {"t1"}}}));
    }

    void replyReaderRefusesDeepNesting_data()
    {
        QTest::addColumn<int>("depth");
        QTest::addColumn<bool>("accepted");
        // Four levels of multistatus, response, propstat and prop hold the nested property.
        QTest::newRow("at the limit") << 60 << true;
        // 4 + 61 = 65 levels, one more than the 64 allowed; the row above reaches exactly 4 + 60 =
        // 64.
        QTest::newRow("beyond the limit") << 61 << false;
        // Far past the limit: the reader has to give up with an ordinary error instead of
        // following the nesting down.
        QTest::newRow("thirty thousand levels") << 30000 << false;
    }

    void replyReaderRefusesDeepNesting()
    {
        QFETCH(int, depth);
        QFETCH(bool, accepted);
        const QByteArray reply = "<d:multistatus xmlns:d=\"DAV:\"><d:response><d:propstat><d:prop>"
            + QByteArray("<a>").repeated(depth) + "x" + QByteArray("</a>").repeated(depth)
            + "</d:prop><d:status>HTTP/1.1 200 OK</d:status></d:propstat></d:response></d:multistatus>";
        const auto values = PropfindJob::processPropfindReply(reply);
        QCOMPARE(bool(values), accepted);
        // The text of the innermost element is credited to the outermost a, the actual property,
        // so the map has a single entry.
        if (accepted)
            QCOMPARE(*values, QVariantMap({{"a", "x"}}));
        else
            QVERIFY(values.error().contains(QLatin1String("deeper than 64 levels")));
    }

    // Property changes

    void proppatchBody_data()
    {
        // The property column is written as {namespace}name=value, the form parseDavRequestBody
        // gives back after parsing the XML.
        QTest::addColumn<QByteArray>("key");
        QTest::addColumn<QByteArray>("value");
        QTest::addColumn<QString>("property");

        QTest::newRow("favorite") << vuProperty("favorite") << QByteArray("1")
                                  << QStringLiteral("{http://merrixdesk.org/ns}favorite=1");
        // A key without a namespace ends up in no namespace, shown by the empty braces.
        // PropfindJob differs: a bare name there means DAV:.
        QTest::newRow("no namespace") << QByteArray("plain") << QByteArray("v") << QStringLiteral("{}plain=v");
        QTest::newRow("plain text stays as it is")
            << vuProperty("note") << QByteArray("It's \"fine\" = ok; 100% é")
            << QStringLiteral("{http://merrixdesk.org/ns}note=It's \"fine\" = ok; 100% é");
        // The server reads back exactly the text that was set: markup and entities are escaped.
        QTest::newRow("markup is escaped") << vuProperty("note") << QByteArray("<b>Tom & Jerry</b>")
                                           << QStringLiteral("{http://merrixdesk.org/ns}note=<b>Tom & Jerry</b>");
        QTest::newRow("entities are escaped again")
            << vuProperty("note") << QByteArray("&amp;") << QStringLiteral("{http://merrixdesk.org/ns}note=&amp;");
    }

    void proppatchBody()
    {
        QFETCH(QByteArray, key);
        QFETCH(QByteArray, value);
        QFETCH(QString, property);

        DavServer dav;
        QVERIFY(dav.listening);
        dav.tree.addFile(QStringLiteral("f"), 1);
        auto job = new ProppatchJob(dav.account, QStringLiteral("f"));
        // The properties have to be set before run(), which starts the job.
        job->setProperties({{key, value}});
        auto outcome = run(job, &ProppatchJob::success, &ProppatchJob::finishedWithError);
        QTRY_VERIFY(outcome->has_value());
        QVERIFY(outcome->value());
        const auto request = dav.server.requests("PROPPATCH", DavServer::davPath(QStringLiteral("f"))).value(0);
        const auto body = parseDavRequestBody(request.body);
        QCOMPARE(body.root, QStringLiteral("{DAV:}propertyupdate"));
        QCOMPARE(body.properties, QStringList {property});
    }

    // As with PropfindJob, an empty list is warned about but still sent. Whether the server
    // accepts it is left open: the test waits for an end and then looks at the body alone.
    void proppatchWithoutProperties()
    {
        DavServer dav;
        QVERIFY(dav.listening);
        QTest::ignoreMessage(QtWarningMsg, "Proppatch with no properties!");
        auto outcome
            = run(new ProppatchJob(dav.account, QString()), &ProppatchJob::success, &ProppatchJob::finishedWithError);
        QTRY_VERIFY(outcome->has_value());
        const auto body = parseDavRequestBody(dav.server.requests("PROPPATCH", davRootPath).value(0).body);
        QCOMPARE(body.root, QStringLiteral("{DAV:}propertyupdate"));
        QVERIFY(body.properties.isEmpty());
    }

    // Writes a value through one job and reads it back through another, so escaping on the way out
    // and parsing on the way in must cancel out for ampersands, angle brackets and quotes.
    void proppatchValueReadBack()
    {
        DavServer dav;
        QVERIFY(dav.listening);
        dav.tree.addFile(QStringLiteral("f"), 1);
        const QByteArray note = "Tom & Jerry <3 \"quoted\"";
        auto job = new ProppatchJob(dav.account, QStringLiteral("f"));
        job->setProperties({{vuProperty("note"), note}});
        auto patched = run(job, &ProppatchJob::success, &ProppatchJob::finishedWithError);
        // The query starts after the change is confirmed; sent together, the two requests could be
        // answered in either order.
        QTRY_VERIFY(patched->has_value());
        QVERIFY(patched->value());

        auto read = propfind(dav.account, QStringLiteral("f"), {vuProperty("note")});
        QTRY_VERIFY(read->done);
        QCOMPARE(read->values.value("note").toString(), QString::fromUtf8(note));
    }

    // A plain 200 counts as failure although HTTP calls it a success, because PROPPATCH reports
    // its results in a 207 body.
    void proppatchNeeds207()
    {
        DavServer dav;
        QVERIFY(dav.listening);
        dav.server.router().on(
            "PROPPATCH", DavServer::davPath(QStringLiteral("f")), respond(ServerResponse(200, "ok")));
        QTest::ignoreMessage(
            QtWarningMsg, QRegularExpression(QStringLiteral("^\\*not\\* successful, http result code is 200")));
        auto job = new ProppatchJob(dav.account, QStringLiteral("f"));
        job->setProperties({{vuProperty("favorite"), "1"}});
        auto outcome = run(job, &ProppatchJob::success, &ProppatchJob::finishedWithError);
        QTRY_VERIFY(outcome->has_value());
        QVERIFY(!outcome->value());
    }

    // Deletion, existence and plain requests

    void deleteHeaders()
    {
        DavServer dav;
        QVERIFY(dav.listening);
        dav.tree.addFolder(QStringLiteral("dir"));
        dav.tree.addFile(QStringLiteral("dir/f"), 1);
        // The token is given twice, as a header here and through setFolderToken below. The
        // explicit header wins, and the request carries it once.
        auto job = new DeleteJob(dav.account, QStringLiteral("dir"), {{"e2e-token", "from-header"}, {"X-Extra", "x"}});
        job->setFolderToken("from-token");
        job->setSkipTrashbin(true);
        QVERIFY(job->skipTrashbin());
        // The setter's value stays readable on the job even though the request sends the one from
        // the header.
        QCOMPARE(job->folderToken(), QByteArray("from-token"));
        auto status = runForStatus<DeleteJob>(job, &DeleteJob::finishedSignal, [](DeleteJob *j) { j->start(); });
        QTRY_COMPARE(*status, 204);
        const auto request = dav.server.requests("DELETE", DavServer::davPath(QStringLiteral("dir"))).value(0);
        QCOMPARE(request.headerCount("e2e-token"), 1);
        QCOMPARE(request.header("e2e-token"), QByteArray("from-header"));
        QCOMPARE(request.header("X-Extra"), QByteArray("x"));
        QCOMPARE(request.header("X-KUV-Skip-Trashbin"), QByteArray("true"));
        // Deleting the folder takes its contents along, so the child is the stricter thing to look
        // for.
        QVERIFY(!dav.tree.contains(QStringLiteral("dir/f")));
    }

    // For url rows the path column holds a full server path, for the others a path relative to the
    // WebDAV root. expectedPath is what must arrive at the server.
    void deleteTargets_data()
    {
        QTest::addColumn<bool>("useUrl");
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("expectedPath");
        QTest::addColumn<int>("status");

        QTest::newRow("path") << false << QStringLiteral("f") << DavServer::davPath(QStringLiteral("f")) << 204;
        QTest::newRow("url") << true << DavServer::davPath(QStringLiteral("f"))
                             << DavServer::davPath(QStringLiteral("f")) << 204;
        // A 404 arrives through the same finishedSignal as a success, so callers have to look at
        // the status.
        QTest::newRow("missing") << false << QStringLiteral("gone") << DavServer::davPath(QStringLiteral("gone"))
                                 << 404;
        // An invalid URL and an empty path address the WebDAV root itself.
        QTest::newRow("invalid url") << true << QString() << davRootPath << 403;
    }

    void deleteTargets()
    {
        QFETCH(bool, useUrl);
        QFETCH(QString, path);
        QFETCH(QString, expectedPath);
        QFETCH(int, status);

        DavServer dav;
        QVERIFY(dav.listening);
        dav.tree.addFile(QStringLiteral("f"), 1);
        // An empty path in a url row stands for a default-made, invalid QUrl. Going through
        // server.url() would give a valid address and miss the case.
        auto job = useUrl ? new DeleteJob(dav.account, path.isEmpty() ? QUrl() : dav.server.url(path), {})
                          : new DeleteJob(dav.account, path, {});
        auto received = runForStatus<DeleteJob>(job, &DeleteJob::finishedSignal, [](DeleteJob *j) { j->start(); });
        QTRY_COMPARE(*received, status);
        QCOMPARE(dav.server.requests().last().path, expectedPath);
        // The optional headers must be absent when not asked for, not sent with an empty or false
        // value.
        QVERIFY(!dav.server.requests().last().hasHeader("X-KUV-Skip-Trashbin"));
        QVERIFY(!dav.server.requests().last().hasHeader("e2e-token"));
    }

    void entityExists_data()
    {
        QTest::addColumn<int>("status");
        QTest::newRow("exists") << 200;
        QTest::newRow("missing") << 404;
    }

    // The exists signal comes for a missing item too. It hands over the reply, and the status
    // tells 200 from 404.
    void entityExists()
    {
        QFETCH(int, status);
        DavServer dav;
        QVERIFY(dav.listening);
        dav.server.router().on("HEAD", QStringLiteral("/remote.php/webdav/folder"), respond(ServerResponse(status)));
        // The path is relative to the server address and not to the WebDAV root, which is why it
        // spells out remote.php/webdav.
        auto received = runForStatus<EntityExistsJob>(
            new EntityExistsJob(dav.account, QStringLiteral("remote.php/webdav/folder")), &EntityExistsJob::exists,
            [](EntityExistsJob *j) { j->start(); });
        QTRY_COMPARE(*received, status);
        QCOMPARE(dav.server.requests().first().method, QByteArray("HEAD"));
    }

    void simpleFileJob()
    {
        DavServer dav;
        QVERIFY(dav.listening);
        dav.server.router().on("GET", DavServer::davPath(QStringLiteral("f")), respond(ServerResponse(200, "content")));
        QByteArray body;
        auto job = new SimpleFileJob(dav.account, QStringLiteral("f"));
        // The body is read inside the handler while the reply is there. The local is captured by
        // reference, which works because the function stays in QTRY_COMPARE until the answer is
        // in.
        QObject::connect(
            job, &SimpleFileJob::finishedSignal, [&body](QNetworkReply *reply) { body = reply->readAll(); });
        job->startRequest("GET");
        QTRY_COMPARE(body, QByteArray("content"));
    }

    void simpleNetworkJob()
    {
        DavServer dav;
        QVERIFY(dav.listening);
        // Echoes the request body back with a prefix, so the answer proves both that the body was
        // sent and that the reply was read.
        dav.server.router().on("POST", QStringLiteral("/anything"),
            [](const ServerRequest &request) { return std::optional(ServerResponse(200, "echo:" + request.body)); });
        QByteArray answer;
        auto job = new SimpleNetworkJob(dav.account);
        QObject::connect(
            job, &SimpleNetworkJob::finishedSignal, [&answer](QNetworkReply *reply) { answer = reply->readAll(); });
        // The job takes the body over.
        auto body = std::make_unique<QBuffer>();
        // setData has an effect only on a closed buffer, so the content is set before the job gets
        // it, and the test does not open it.
        body->setData("ping");
        QNetworkRequest request;
        request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("text/plain"));
        // After the move the local pointer is null and must not be used again. The returned value
        // is checked so that a request that was never started fails here and not by timeout.
        QVERIFY(job->startRequest("POST", dav.server.url(QStringLiteral("/anything")), request, std::move(body)));
        QTRY_COMPARE(answer, QByteArray("echo:ping"));
    }
};

// Runs with a QCoreApplication and no GUI, which still gives the event loop that QTRY_VERIFY and
// the network code need. The moc include below is required because the Q_OBJECT class is defined
// in a source file.
QTEST_GUILESS_MAIN(TestDavJobs)
#include "testdavjobs.moc"
