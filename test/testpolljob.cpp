// Following an upload that the server completes in the background: the status requests, how their
// answers end up in the item, and when the journal's poll record goes.
#include "journaltestsupport.h"
#include "networkjobtesthelpers.h"
#include "propagation/transfer/polljob.h"
#include "testserver.h"
#include "timingstesthelpers.h"

#include <QStandardPaths>
#include <QTest>

using namespace Qiv;
using namespace Qiv::Testing;
using namespace TestHelpers;

namespace {
// Starts at the root of the host and does not contain the account's own folder, /cloud/ in the
// fixture.
const QString pollPath = QStringLiteral("/remote.php/dav/job-status/7");
const QString itemPath = QStringLiteral("A/f.bin");

ServerResponse json(const QByteArray &body, int status = 200)
{
    return ServerResponse(status, body, "application/json");
}

/// A server, an account on it, a journal holding the poll record of the item, and the item.
struct PollFixture
{
    // Prepares the state after an upload whose completion the server has deferred: the item is
    // known and the journal holds the path to ask.
    PollFixture()
    {
        listening = server.listen();
        account = makeAccount(server.url(QStringLiteral("/cloud/")));
        item->_file = itemPath;
        // A recognisable old value: a test that still finds it afterwards knows that the job did
        // not replace the etag.
        item->_etag = "before";
        // Nothing is stored if the server does not listen, so ready covers both steps. The record
        // is made here and not by startPoll(), so its absence later shows that the job removed it.
        ready = listening && journal().setPollInfo({itemPath, pollPath, 1700000000, 42});
    }

    SyncJournalDb &journal() { return temporaryJournal.journal; }
    // The fixture stores a single poll record, so any record left in the journal is that one.
    [[nodiscard]] bool recordKept() { return !journal().getPollInfos().isEmpty(); }

    /// Starts a poll job; the returned counter tells how often it finished.
    std::shared_ptr<int> startPoll(const QString &path = pollPath)
    {
        // Shared between the caller and the connected lambda, so it can be read whatever has
        // become of the job. A count rather than a flag lets the tests notice a job that finishes
        // twice.
        auto finishedCount = std::make_shared<int>(0);
        // The job works on the fixture's own item through the shared pointer, which is how the
        // tests see its result. The owner is its parent and deletes it if it is still there at the
        // end.
        auto job = new PollJob(account, path, item, &journal(), temporaryJournal.dir.path(), &owner);
        // Connected before start(), so that even a job finishing at once is counted.
        QObject::connect(job, &PollJob::finishedSignal, job, [finishedCount] { ++*finishedCount; });
        job->start();
        return finishedCount;
    }

    TestServer server;
    bool listening = false;
    /// The server listens and the poll record is stored.
    bool ready = false;
    AccountPtr account;
    TemporaryJournal temporaryJournal;
    SyncFileItemPtr item = SyncFileItemPtr::create();
    // Declared last and so destroyed first: jobs still running are deleted before the item,
    // journal, account and server they were given go away.
    QObject owner;
};
} // namespace

class TestPollJob : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Moves the standard paths to test locations, so that the run does not touch the user's real
    // settings and data.
    void initTestCase() { QStandardPaths::setTestModeEnabled(true); }

    void statusLocationIsOnTheAccountsHost_data()
    {
        QTest::addColumn<QString>("accountPath");
        QTest::addColumn<QString>("pollPath");

        QTest::newRow("server in a folder") << "/cloud/"
                                            << "/remote.php/dav/job-status/7";
        // Neither side supplies the slash at the joint, yet the path asked for must be the same as
        // in the other rows.
        QTest::newRow("without leading slash") << "/cloud"
                                               << "remote.php/dav/job-status/7";
        QTest::newRow("server at the root") << "/"
                                            << "/remote.php/dav/job-status/7";
    }

    void statusLocationIsOnTheAccountsHost()
    {
        QFETCH(QString, accountPath);
        QFETCH(QString, pollPath);

        PollFixture fixture;
        QVERIFY(fixture.ready);
        // Only the path of the account's URL changes; the host and port stay those of the running
        // test server.
        fixture.account->setUrl(fixture.server.url(accountPath));
        // The first answer already ends the upload, so exactly one request is made and can be
        // examined.
        fixture.server.router().onAny(respond(json(R"({"status":"finished","fileId":"1","ETag":"e"})")));
        const auto finished = fixture.startPoll(pollPath);
        QTRY_COMPARE(*finished, 1);
        QCOMPARE(fixture.server.requests().size(), 1);
        const auto &request = fixture.server.requests().first();
        QCOMPARE(request.method, QByteArray("GET"));
        // For an account under /cloud/ this shows that the folder is not put in front of the
        // status path.
        QCOMPARE(request.path, QStringLiteral("/remote.php/dav/job-status/7"));
        QVERIFY(request.body.isEmpty());
    }

    void outcomes_data()
    {
        QTest::addColumn<int>("httpStatus");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("errorString");
        QTest::addColumn<int>("httpErrorCode");
        QTest::addColumn<QByteArray>("fileId");
        QTest::addColumn<QByteArray>("etag");
        QTest::addColumn<bool>("recordKept");

        // Spaces around the JSON are tolerated. The etag arrives as W/"abc-gzip" and is stored as
        // abc, without the weak mark, the quotes and the gzip suffix.
        QTest::newRow("finished") << 200
                                  << QByteArray(R"(  {"status":"finished","fileId":"00000123mxd01",)"
                                                "\"ETag\":\"W/\\\"abc-gzip\\\"\"}  ")
                                  << int(SyncFileItem::Success) << QString() << 0 << QByteArray("00000123mxd01")
                                  << QByteArray("abc") << false;
        // The request itself succeeds with 200; the outcome of the upload is in the body. Its
        // errorCode 423 becomes the item's HTTP code and selects FileLocked, and the message is
        // passed on unchanged.
        QTest::newRow("locked") << 200
                                << QByteArray(R"({"status":"error","errorCode":423,"errorMessage":"It is locked"})")
                                << int(SyncFileItem::FileLocked) << "It is locked" << 423 << QByteArray()
                                << QByteArray("before") << false;
        QTest::newRow("precondition") << 200 << QByteArray(R"({"status":"error","errorCode":412})")
                                      << int(SyncFileItem::SoftError) << QString() << 412 << QByteArray()
                                      << QByteArray("before") << false;
        // Without an errorCode the item's code stays 0 and the error is an ordinary one. The
        // server has still given a verdict, so the record goes.
        QTest::newRow("bare error") << 200 << QByteArray(R"({"status":"error"})") << int(SyncFileItem::NormalError)
                                    << QString() << 0 << QByteArray() << QByteArray("before") << false;
        // Valid JSON that is no object has no status to read and ends like the bare error, record
        // included.
        QTest::newRow("array counts as empty object")
            << 200 << QByteArray("[1,2]") << int(SyncFileItem::NormalError) << QString() << 0 << QByteArray()
            << QByteArray("before") << false;
        // Unlike the array above, this answer says nothing about the upload, so the record is kept
        // and a later run can ask again.
        QTest::newRow("not JSON") << 200 << QByteArray("<html>oops</html>") << int(SyncFileItem::NormalError)
                                  << "Invalid JSON reply from the poll URL" << 0 << QByteArray() << QByteArray("before")
                                  << true;
        // 404 and 503 give the same item status but differ in the record: a job unknown to the
        // server is not worth asking for again, while an unavailable server may still answer
        // later.
        QTest::newRow("not found") << 404 << QByteArray() << int(SyncFileItem::NormalError) << QString() << 404
                                   << QByteArray() << QByteArray("before") << false;
        QTest::newRow("unavailable") << 503 << QByteArray() << int(SyncFileItem::NormalError) << QString() << 503
                                     << QByteArray() << QByteArray("before") << true;
        // The HTTP status 412 leads to the same soft error as errorCode 412 inside a successful
        // reply.
        QTest::newRow("precondition reply") << 412 << QByteArray() << int(SyncFileItem::SoftError) << QString() << 412
                                            << QByteArray() << QByteArray("before") << false;
    }

    void outcomes()
    {
        QFETCH(int, httpStatus);
        QFETCH(QByteArray, body);
        QFETCH(int, status);
        QFETCH(QString, errorString);
        QFETCH(int, httpErrorCode);
        QFETCH(QByteArray, fileId);
        QFETCH(QByteArray, etag);
        QFETCH(bool, recordKept);

        PollFixture fixture;
        QVERIFY(fixture.ready);
        // Every row sends the same Date, which the last check expects to find as the item's
        // response time.
        fixture.server.router().onAny(
            respond(json(body, httpStatus).withHeader("Date", "Tue, 05 Mar 2024 10:00:00 GMT")));
        const auto finished = fixture.startPoll();
        QTRY_COMPARE(*finished, 1);

        const auto &item = *fixture.item;
        QCOMPARE(int(item._status), status);
        // For HTTP errors the text is not fixed by the row, so it only has to be there. For a 200
        // reply it must match exactly, including being empty.
        if (httpStatus == 200)
            QCOMPARE(item.errorString(), errorString);
        else
            QVERIFY(!item.errorString().isEmpty());
        QCOMPARE(int(item._httpErrorCode), httpErrorCode);
        QCOMPARE(item._fileId, fileId);
        QCOMPARE(item._etag, etag);
        QCOMPARE(fixture.recordKept(), recordKept);
        // Holds for the 503 row as well: an error reply ends this job, and only a later run would
        // ask again.
        QCOMPARE(fixture.server.requests().size(), 1);
        // Leaves the rows finished, locked and precondition; the response time of the other
        // outcomes is not checked.
        if (httpStatus == 200 && status != int(SyncFileItem::NormalError))
            QCOMPARE(item.responseTimeStamp(), QByteArray("Tue, 05 Mar 2024 10:00:00 GMT"));
    }

    void exceptionOfAnErrorReply()
    {
        PollFixture fixture;
        QVERIFY(fixture.ready);
        // The body is a DAV error document; the exception name and its message must reach the item
        // separately.
        fixture.server.router().onAny(respond(ServerResponse(403,
            R"(<d:error xmlns:d="DAV:" xmlns:s="http://merrixdesk.org/ns"><s:exception>Forbidden</s:exception>)"
            R"(<s:message>Not yours</s:message></d:error>)",
            "application/xml")));
        const auto finished = fixture.startPoll();
        QTRY_COMPARE(*finished, 1);
        QCOMPARE(fixture.item->_status, SyncFileItem::NormalError);
        QCOMPARE(fixture.item->errorExceptionName(), QStringLiteral("Forbidden"));
        QCOMPARE(fixture.item->errorExceptionMessage(), QStringLiteral("Not yours"));
        // A 403 is final for the record, as 404 is and 503 is not.
        QVERIFY(!fixture.recordKept());
    }

    void startedThenFinished()
    {
        // Long enough for the test to look at the state between two requests.
        const Timings::Override shorterPolls(withInterval(&Timings::pollInterval, std::chrono::seconds(1)));
        PollFixture fixture;
        QVERIFY(fixture.ready);
        // The lasting answer, used once the two single-use answers added below are spent. Both of
        // those report an upload in progress, so the job needs three requests in all.
        fixture.server.router().onAny(
            respond(json("{\"status\":\"finished\",\"fileId\":\"9\",\"ETag\":\"\\\"new\\\"\"}")));
        fixture.server.router().onPrefix({}, QString(), respond(json(R"({"status":"started"})")), 1);
        fixture.server.router().onPrefix({}, QString(), respond(json(R"( {"status":"init"} )")), 1);
        const auto finished = fixture.startPoll();
        // Once the second request has arrived, the third is about a second away, which leaves time
        // for the checks that follow. The timeout is raised because the polls are spaced out.
        QTRY_VERIFY_WITH_TIMEOUT(fixture.server.requests().size() == 2, 15000);
        // Still working on the server: nothing is decided, the record stays.
        QCOMPARE(*finished, 0);
        QVERIFY(fixture.recordKept());
        QCOMPARE(fixture.item->_status, SyncFileItem::NoStatus);

        QTRY_COMPARE_WITH_TIMEOUT(*finished, 1, 15000);
        QCOMPARE(fixture.server.requests().size(), 3);
        QCOMPARE(fixture.item->_status, SyncFileItem::Success);
        // The etag was sent as "new" in quotes and is stored without them.
        QCOMPARE(fixture.item->_etag, QByteArray("new"));
        QVERIFY(!fixture.recordKept());
    }

    void closedConnectionIsAskedAgain()
    {
        // Shortens the pause after a failed request, which this test would otherwise have to sit
        // through.
        const Timings::Override quickRetry(withInterval(&Timings::pollRetryAfterError, std::chrono::milliseconds(50)));
        PollFixture fixture;
        QVERIFY(fixture.ready);
        fixture.server.router().onAny(respond(json(R"({"status":"finished","fileId":"9","ETag":"n"})")));
        // The base resends once after the first close; after the second the job asks again later.
        fixture.server.router().onPrefix({}, QString(), respond(ServerResponse::closeConnection()), 2);
        const auto finished = fixture.startPoll();
        QTRY_COMPARE_WITH_TIMEOUT(*finished, 1, 20000);
        // Request 1 is closed, request 2 is the resend and is closed too, and request 3 is the
        // job's own new attempt, which gets the finished answer.
        QCOMPARE(fixture.server.requests().size(), 3);
        QCOMPARE(fixture.item->_status, SyncFileItem::Success);
        QVERIFY(!fixture.recordKept());
    }

    void unreachableServerKeepsTheRecordForALaterRun()
    {
        PollFixture fixture;
        QVERIFY(fixture.ready);
        // Closed before the job starts, so no connection can be made at all. Unlike a connection
        // closed midway, this ends the job.
        fixture.server.close();
        const auto finished = fixture.startPoll();
        QTRY_COMPARE(*finished, 1);
        QCOMPARE(fixture.item->_status, SyncFileItem::FatalError);
        QVERIFY(fixture.recordKept());

        // The server is back (at another address): the next run's poll of the kept record ends it.
        TestServer restarted;
        QVERIFY(restarted.listen());
        restarted.router().onAny(respond(json(R"({"status":"finished","fileId":"9","ETag":"n"})")));
        // The stored poll path names no host, so the old record works with the account's new URL.
        fixture.account->setUrl(restarted.url(QStringLiteral("/cloud/")));
        const auto records = fixture.journal().getPollInfos();
        QCOMPARE(records.size(), 1);
        // Clears the FatalError of the first run, so that the status checked below can only come
        // from the second.
        fixture.item->_status = SyncFileItem::NoStatus;
        // Uses the path read back from the journal, as a later run has nothing else to go by.
        const auto finishedAgain = fixture.startPoll(records.first()._pollPath);
        QTRY_COMPARE(*finishedAgain, 1);
        QCOMPARE(fixture.item->_status, SyncFileItem::Success);
        QVERIFY(!fixture.recordKept());
    }

    void lockStateFollowsTheJournalWhenItsEtagDiffers_data()
    {
        QTest::addColumn<QByteArray>("itemEtag");
        QTest::addColumn<bool>("lockCopied");
        QTest::newRow("journal has another version") << QByteArray("before") << true;
        // The etag compared is the item's old one. Were it the new etag "n" from the reply, it
        // would differ from "recorded" here too and the lock would be copied.
        QTest::newRow("journal has this version") << QByteArray("recorded") << false;
    }

    void lockStateFollowsTheJournalWhenItsEtagDiffers()
    {
        QFETCH(QByteArray, itemEtag);
        QFETCH(bool, lockCopied);

        PollFixture fixture;
        QVERIFY(fixture.ready);
        // Stored under the item's own path, which is what connects the record with the item being
        // polled.
        auto record = makeRecord(itemPath.toUtf8());
        record._etag = "recorded";
        record._lockInfo.edit()._locked = true;
        record._lockInfo.edit()._lockOwnerId = QStringLiteral("bob");
        QVERIFY(fixture.journal().setFileRecord(record));
        fixture.item->_etag = itemEtag;

        fixture.server.router().onAny(respond(json(R"({"status":"finished","fileId":"9","ETag":"n"})")));
        const auto finished = fixture.startPoll();
        QTRY_COMPARE(*finished, 1);
        // Compares two booleans, so the row without a copy also fails if the item ends up locked.
        QCOMPARE(fixture.item->_locked == SyncFileItemEnums::LockStatus::LockedItem, lockCopied);
        QCOMPARE(fixture.item->lockOwnerId(), lockCopied ? QStringLiteral("bob") : QString());
        // The etag from the reply is taken over in both rows, whether or not the lock state was
        // copied.
        QCOMPARE(fixture.item->_etag, QByteArray("n"));
    }
};

QTEST_GUILESS_MAIN(TestPollJob)
#include "testpolljob.moc"
