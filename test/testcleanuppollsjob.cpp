// Finishing the uploads that the server completed in the background before a run starts: each poll
// record is asked about once, in order; a success is recorded in the journal, a failed poll does not
// stop the others, and a fatal one, or a journal that cannot record the outcome, ends the cleanup.
#include "journaltestsupport.h"
#include "networkjobtesthelpers.h"
#include "propagation/cleanuppollsjob.h"
#include "testserver.h"
#include "vfsoff.h"

#include <QFile>
#include <QPointer>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTest>

using namespace Qiv;
using namespace Qiv::Testing;
using namespace TestHelpers;

namespace {

// The status defaults to success, so a test names it only to make the poll fail.
ServerResponse json(const QByteArray &body, int status = 200)
{
    return ServerResponse(status, body, "application/json");
}

/// A server, an account on it, a sync folder with its journal, and the cleanup of the journal's polls.
struct CleanupFixture
{
    // A constructor cannot end the test that creates it, so the outcome of listen() is kept in a
    // member that the tests verify first. The account is made after listening because it takes the
    // server's URL.
    CleanupFixture()
    {
        listening = server.listen();
        account = makeAccount(server.url(QStringLiteral("/")));
        // The trailing slash matters: addPoll() appends the relative path directly, and the
        // cleanup gets the same string as its local folder.
        localPath = temporaryJournal.dir.path() + QLatin1Char('/');
    }

    SyncJournalDb &journal() { return temporaryJournal.journal; }

    /// A local file with a poll record asking the server at /status/<name>.
    void addPoll(const QString &path)
    {
        // The path may contain a folder: for "A/f.bin" this creates "A" below the sync folder, for
        // "first.bin" the parent is the sync folder itself.
        QDir(localPath).mkpath(QFileInfo(path).path());
        QFile file(localPath + path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("content");
        file.close();
        // The last two values are the modification time and the size that the file record is later
        // expected to hold; 7 is the length of "content". The server's reply contains neither, so
        // they have to come from this record.
        QVERIFY(journal().setPollInfo({path, statusPath(path), 1700000000, 7}));
    }

    // Only the file name goes into the address: "A/f.bin" is asked about at /status/f.bin. Files
    // of the same name in different folders would share one address.
    static QString statusPath(const QString &path) { return QStringLiteral("/status/") + QFileInfo(path).fileName(); }

    QStringList polledPaths() const
    {
        QStringList paths;
        for (const auto &request : server.requests())
            paths.append(request.path);
        return paths;
    }

    // The spies are connected before the caller starts the job, because with no poll records it
    // finishes inside start(). The job is not owned by the fixture; it deletes itself after its
    // end.
    CleanupPollsJob *makeJob()
    {
        auto *job = new CleanupPollsJob(account, &journal(), localPath, QSharedPointer<VfsOff>::create());
        finished = std::make_unique<QSignalSpy>(job, &CleanupPollsJob::finished);
        aborted = std::make_unique<QSignalSpy>(job, &CleanupPollsJob::aborted);
        return job;
    }

    TestServer server;
    bool listening = false;
    AccountPtr account;
    TemporaryJournal temporaryJournal;
    QString localPath;
    std::unique_ptr<QSignalSpy> finished;
    std::unique_ptr<QSignalSpy> aborted;
};

// The ETag's value includes its own quotation marks, as servers send it. The JSON text decodes to
// "e42" with the quotes, while the journal is expected to store e42 without them.
const QByteArray finishedReply = "{\"status\":\"finished\",\"fileId\":\"00000042mxd\",\"ETag\":\"\\\"e42\\\"\"}";

} // namespace

class TestCleanupPollsJob : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase() { QStandardPaths::setTestModeEnabled(true); }

    void nothingToPoll()
    {
        CleanupFixture fixture;
        QVERIFY(fixture.listening);
        // The guarded pointer turns null once the job is deleted. finished() is already counted
        // directly after start(), whereas the deletion is waited for through the event loop.
        QPointer<CleanupPollsJob> job = fixture.makeJob();
        job->start();
        QCOMPARE(fixture.finished->count(), 1);
        QVERIFY(fixture.aborted->isEmpty());
        QTRY_VERIFY(job.isNull());
        QVERIFY(fixture.server.requests().isEmpty());
    }

    void finishedUploadIsRecorded()
    {
        CleanupFixture fixture;
        QVERIFY(fixture.listening);
        fixture.addPoll(QStringLiteral("A/f.bin"));
        // This stands for the leftover state of an upload in progress. Once the server reports the
        // upload as finished it must be gone, or a later run could try to resume it.
        SyncJournalDb::UploadInfo upload;
        upload._valid = true;
        upload._transferid = 77;
        QVERIFY(fixture.journal().setUploadInfo(QStringLiteral("A/f.bin"), upload));
        fixture.server.router().onAny(respond(json(finishedReply)));

        fixture.makeJob()->start();
        QTRY_COMPARE(fixture.finished->count(), 1);
        QVERIFY(fixture.aborted->isEmpty());

        SyncJournalFileRecord record;
        // The return value tells whether the query worked, not whether there is a record: for an
        // unknown path it is true as well and the record is invalid. Both checks are therefore
        // needed.
        QVERIFY(fixture.journal().getFileRecord(QByteArray("A/f.bin"), &record));
        QVERIFY(record.isValid());
        QCOMPARE(record._fileId, QByteArray("00000042mxd"));
        QCOMPARE(record._etag, QByteArray("e42"));
        QCOMPARE(record._type, TirvoEnums::ItemTypeFile);
        QCOMPARE(record._modtime, 1700000000);
        QCOMPARE(record._fileSize, 7);
        QVERIFY(!fixture.journal().getUploadInfo(QStringLiteral("A/f.bin"))._valid);
        QVERIFY(fixture.journal().getPollInfos().isEmpty());
    }

    void failedPollDoesNotStopTheOthers()
    {
        CleanupFixture fixture;
        QVERIFY(fixture.listening);
        fixture.addPoll(QStringLiteral("first.bin"));
        fixture.addPoll(QStringLiteral("second.bin"));
        // An error status for one record is not fatal: the job logs a warning, goes on to the
        // second record and still ends with finished().
        fixture.server.router().on("GET", QStringLiteral("/status/first.bin"), respond(json("{}", 500)));
        fixture.server.router().on("GET", QStringLiteral("/status/second.bin"), respond(json(finishedReply)));
        QTest::ignoreMessage(
            QtWarningMsg, QRegularExpression(QStringLiteral("^There was an error with file  \"first.bin\"")));

        fixture.makeJob()->start();
        QTRY_COMPARE(fixture.finished->count(), 1);
        QVERIFY(fixture.aborted->isEmpty());
        QCOMPARE(fixture.polledPaths(),
            QStringList({QStringLiteral("/status/first.bin"), QStringLiteral("/status/second.bin")}));
        SyncJournalFileRecord record;
        QVERIFY(fixture.journal().getFileRecord(QByteArray("first.bin"), &record));
        QVERIFY(!record.isValid());
        QVERIFY(fixture.journal().getFileRecord(QByteArray("second.bin"), &record));
        QVERIFY(record.isValid());
    }

    void fatalPollEndsTheCleanup()
    {
        // Without a connection to the server the remaining records are not asked about.
        CleanupFixture fixture;
        QVERIFY(fixture.listening);
        fixture.addPoll(QStringLiteral("first.bin"));
        fixture.addPoll(QStringLiteral("second.bin"));
        // The account keeps the address of a server that no longer listens, so the first request
        // fails to connect. That counts as fatal, unlike an error status that a running server
        // sends.
        fixture.server.close();

        fixture.makeJob()->start();
        QTRY_COMPARE(fixture.aborted->count(), 1);
        QVERIFY(fixture.finished->isEmpty());
        QVERIFY(!fixture.aborted->first().first().toString().isEmpty());
        QCOMPARE(fixture.aborted->first().at(1).value<ErrorCategory>(), ErrorCategory::GenericError);
        // Both records stay for the next run.
        QCOMPARE(fixture.journal().getPollInfos().size(), 2);
    }

    void unrecordableOutcomeEndsTheCleanup()
    {
        CleanupFixture fixture;
        QVERIFY(fixture.listening);
        fixture.addPoll(QStringLiteral("first.bin"));
        fixture.addPoll(QStringLiteral("second.bin"));
        fixture.server.router().onAny(respond(json(finishedReply)));
        // The trigger makes SQLite refuse each insert into the metadata table, so the poll itself
        // succeeds but the file record cannot be written.
        QVERIFY(JournalTestAccess::run(JournalTestAccess::database(fixture.journal()),
            "CREATE TRIGGER refuse BEFORE INSERT ON metadata BEGIN SELECT RAISE(ABORT, 'refused'); END"));
        // The SQL layer, the journal and the cleanup each say why.
        for (int i = 0; i < 3; ++i)
            QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("refused")));

        fixture.makeJob()->start();
        QTRY_COMPARE(fixture.aborted->count(), 1);
        QVERIFY(fixture.finished->isEmpty());
        QCOMPARE(fixture.aborted->first().first().toString(), QStringLiteral("Error writing metadata to the database"));
        QCOMPARE(fixture.aborted->first().at(1).value<ErrorCategory>(), ErrorCategory::GenericError);
        // The server would have answered for the second file too. That its address is missing here
        // shows that the job stopped at the journal error.
        QCOMPARE(fixture.polledPaths(), QStringList {QStringLiteral("/status/first.bin")});
    }
};

QTEST_GUILESS_MAIN(TestCleanupPollsJob)
#include "testcleanuppollsjob.moc"
