// The download request: what reaches the device (only a checked reply's body) and the checksum
// computed on the way, resuming by Range, ETags, bandwidth pacing, failures, and the name of the
// temporary download file.
#include "config/configfile.h"
#include "excludedfiles.h"
#include "network/transferreply.h"
#include "networkjobtesthelpers.h"
#include "propagation/transfer/getfilejob.h"
#include "propagatortesthelpers.h"
#include "testserver.h"

#include <QCryptographicHash>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

using namespace Qiv;
using namespace Qiv::Testing;
using namespace TestHelpers;

namespace {
const QString filePath = QStringLiteral("/remote.php/dav/files/alice/f");
/// Larger than the reply's read buffer, so that a drop may come before or after it filled.
constexpr qint64 droppedFileSize = 1536 * 1024;

QByteArray numberedBytes(int size)
{
    QByteArray data(size, Qt::Uninitialized);
    for (int i = 0; i < size; ++i)
        data[i] = char('a' + (i * 7) % 26);
    return data;
}

/// The checksum header of the whole file that the job computes while it stores the body.
QByteArray sha1Header(const QByteArray &data)
{
    return "SHA1:" + QCryptographicHash::hash(data, QCryptographicHash::Sha1).toHex();
}

ServerResponse fileResponse(const QByteArray &body, const QByteArray &etag = "\"e1\"")
{
    ServerResponse response(200, body, "application/octet-stream");
    if (!etag.isEmpty())
        response.withHeader("ETag", etag);
    return response;
}

/// When the caller of a download prepares its device.
enum class Preparation { AtOnce, AfterTheReplyEnded, AbortedMeanwhile };

struct GetOutcome
{
    int finishedCount = 0;
    int httpStatus = 0;
    QNetworkReply::NetworkError error = QNetworkReply::NoError;
    QString errorString;
    SyncFileItem::Status errorStatus = SyncFileItem::NoStatus;
    QByteArray etag;
    qint64 resumeOffset = -1;
    qint64 lastModified = 0;
    QByteArray replyBody;
    QByteArray fileChecksumHeader;
};

/// A reply that ends without an error after a part of the body it announced, as the network layer
/// may hand over a connection that the server closed mid-body.
class QuietlyCutReply : public QNetworkReply
{
public:
    QuietlyCutReply(const QNetworkRequest &request, const ServerResponse &response, qint64 sent, QObject *parent)
        : QNetworkReply(parent)
        , _body(response.body().left(sent))
    {
        setRequest(request);
        setUrl(request.url());
        setOperation(QNetworkAccessManager::GetOperation);
        setAttribute(QNetworkRequest::HttpStatusCodeAttribute, response.status());
        for (const auto &header : response.headers())
            setRawHeader(header.first, header.second);
        setRawHeader("Content-Length", QByteArray::number(response.body().size()));
        open(QIODevice::ReadOnly);
        QMetaObject::invokeMethod(
            this,
            [this] {
                Q_EMIT metaDataChanged();
                Q_EMIT readyRead();
                setFinished(true);
                Q_EMIT finished();
            },
            Qt::QueuedConnection);
    }

    void abort() override { }
    bool isSequential() const override { return true; }
    qint64 bytesAvailable() const override { return _body.size() - _read + QIODevice::bytesAvailable(); }

protected:
    qint64 readData(char *data, qint64 maxSize) override
    {
        const qint64 count = qMin(maxSize, _body.size() - _read);
        memcpy(data, _body.constData() + _read, count);
        _read += count;
        return count;
    }

private:
    QByteArray _body;
    qint64 _read = 0;
};

/// Hands the first `cuts` GET requests a QuietlyCutReply instead of sending them, and counts the GET
/// requests the job made. The server may see more: the network layer sends a GET once more by
/// itself when its connection closes before any of the response arrived.
class CuttingCredentials : public TestCredentials
{
public:
    CuttingCredentials(const ServerResponse &response, qint64 sent, int cuts)
        : _response(response)
        , _sent(sent)
        , _cuts(cuts)
    {
    }
    QNetworkAccessManager *createQNAM() const override { return new Manager(this); }
    [[nodiscard]] int getsMade() const { return _gets; }

private:
    class Manager : public TestCredentialsAccessManager
    {
    public:
        explicit Manager(const CuttingCredentials *credentials)
            : TestCredentialsAccessManager(credentials)
            , _credentials(credentials)
        {
        }

    protected:
        QNetworkReply *createRequest(Operation op, const QNetworkRequest &request, QIODevice *outgoingData) override
        {
            if (op == GetOperation)
                ++_credentials->_gets;
            if (op == GetOperation && _credentials->_cuts > 0) {
                --_credentials->_cuts;
                return new QuietlyCutReply(request, _credentials->_response, _credentials->_sent, this);
            }
            return TestCredentialsAccessManager::createRequest(op, request, outgoingData);
        }

    private:
        const CuttingCredentials *_credentials;
    };

    ServerResponse _response;
    qint64 _sent;
    mutable int _cuts;
    mutable int _gets = 0;
};

/// A server, an account on it and the temporary download file, open for appending.
struct DownloadFixture
{
    explicit DownloadFixture(const QByteArray &partialContent = {})
    {
        listening = server.listen();
        account = makeAccount(server.url());
        file.setFileName(dir.filePath(QStringLiteral(".f.~1a")));
        if (file.open(QIODevice::WriteOnly))
            file.write(partialContent);
        file.close();
        opened = file.open(QIODevice::Append | QIODevice::Unbuffered);
    }

    GETFileJob *makeJob(const QByteArray &expectedEtag = {}, qint64 resumeOffset = 0)
    {
        auto job = new GETFileJob(account, QStringLiteral("f"), &file, {}, expectedEtag, resumeOffset);
        job->setBodyChecksumType("SHA1");
        return job;
    }

    std::shared_ptr<GetOutcome> start(GETFileJob *job)
    {
        auto outcome = std::make_shared<GetOutcome>();
        QObject::connect(job, &GETFileJob::finishedSignal, job, [outcome, job] {
            auto &o = *outcome;
            ++o.finishedCount;
            o.httpStatus = job->reply()->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
            o.error = job->reply()->error();
            if (o.error != QNetworkReply::NoError || job->errorStatus() != SyncFileItem::NoStatus)
                o.errorString = job->errorString();
            o.errorStatus = job->errorStatus();
            o.etag = job->etag();
            o.resumeOffset = job->resumeOffset();
            o.lastModified = job->lastModified();
            o.replyBody = job->reply()->readAll();
            o.fileChecksumHeader = job->fileChecksumHeader();
        });
        job->start();
        return outcome;
    }

    QByteArray content()
    {
        QFile reader(file.fileName());
        return reader.open(QIODevice::ReadOnly) ? reader.readAll() : QByteArray();
    }

    TestServer server;
    bool listening = false;
    AccountPtr account;
    QTemporaryDir dir;
    QFile file;
    bool opened = false;
};
} // namespace

Q_DECLARE_METATYPE(Preparation)

class TestGetFileJob : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void bodyOfAPlainReply()
    {
        DownloadFixture fixture;
        QVERIFY(fixture.listening && fixture.opened);
        const QByteArray data = numberedBytes(3 * 1024 * 1024 + 17);
        fixture.server.router().on(
            "GET", filePath, respond(fileResponse(data).withHeader("Last-Modified", "Tue, 05 Mar 2024 10:00:00 GMT")));
        // The run's manager, as the transfer jobs find it.
        PropagatorTest::BarePropagator run;
        BandwidthManager &manager = run.propagator._bandwidthManager;
        auto job = fixture.makeJob();
        job->setBandwidthManager(&manager);
        const auto outcome = fixture.start(job);
        QCOMPARE(manager.downloadJobs(), (QList<GETFileJob *> {job}));
        QTRY_COMPARE(outcome->finishedCount, 1);
        QCOMPARE(outcome->httpStatus, 200);
        QCOMPARE(outcome->errorStatus, SyncFileItem::NoStatus);
        QCOMPARE(outcome->etag, QByteArray("e1"));
        QCOMPARE(outcome->lastModified, qint64(1709632800));
        QVERIFY(manager.downloadJobs().isEmpty());
        QCOMPARE(fixture.content(), data);
        QCOMPARE(outcome->fileChecksumHeader, sha1Header(data));
        const auto request = fixture.server.requests().first();
        QVERIFY(!request.hasHeader("Range"));
        QVERIFY(request.header("Authorization").startsWith("Basic "));
    }

    void smallFilesComeThroughTheTransferThread_data()
    {
        QTest::addColumn<int>("size");
        QTest::addColumn<int>("expectedSize");
        QTest::addColumn<bool>("transferThread");

        QTest::newRow("small file") << 1024 << 1024 << true;
        QTest::newRow("empty file") << 0 << 0 << true;
        QTest::newRow("large file") << 3 * 1024 * 1024 << 3 * 1024 * 1024 << false;
        // The server's version grew since the listing: it comes whole all the same.
        QTest::newRow("listed small, larger now") << 3 * 1024 * 1024 + 1 << 1024 << true;
    }

    void smallFilesComeThroughTheTransferThread()
    {
        QFETCH(int, size);
        QFETCH(int, expectedSize);
        QFETCH(bool, transferThread);

        DownloadFixture fixture;
        QVERIFY(fixture.listening && fixture.opened);
        const QByteArray data = numberedBytes(size);
        fixture.server.router().on("GET", filePath, respond(fileResponse(data)));
        auto job = fixture.makeJob();
        job->setExpectedFileSize(expectedSize);
        const auto outcome = fixture.start(job);
        QCOMPARE(qobject_cast<TransferReply *>(job->reply()) != nullptr, transferThread);
        QTRY_COMPARE(outcome->finishedCount, 1);
        QCOMPARE(outcome->error, QNetworkReply::NoError);
        QCOMPARE(outcome->etag, QByteArray("e1"));
        QCOMPARE(fixture.content(), data);
        QCOMPARE(outcome->fileChecksumHeader, sha1Header(data));
        QVERIFY(fixture.server.requests().first().header("Authorization").startsWith("Basic "));
    }

    // Large enough for the file to be hashed behind the writing, in pieces that never line up with
    // the blocks read back.
    void bodyInManySmallPieces()
    {
        DownloadFixture fixture;
        QVERIFY(fixture.listening && fixture.opened);
        const QByteArray data = numberedBytes(9 * 1024 * 1024 + 77);
        fixture.server.router().on("GET", filePath, respond(fileResponse(data).trickled(16411, 0)));
        auto job = fixture.makeJob();
        job->setExpectedFileSize(data.size());
        const auto outcome = fixture.start(job);
        QTRY_COMPARE(outcome->finishedCount, 1);
        QCOMPARE(outcome->error, QNetworkReply::NoError);
        QCOMPARE(fixture.content(), data);
        QCOMPARE(outcome->fileChecksumHeader, sha1Header(data));
    }

    // The body of a small file is hashed on its way into the file, which is not opened again for
    // it: its checksum is known even when the file's name no longer leads to it. A larger body is
    // read back behind the writing, through the name: without the file there, no checksum.
    void checksumOfTheBytesWritten_data()
    {
        QTest::addColumn<int>("size");
        QTest::addColumn<bool>("known");

        QTest::newRow("small file") << 1024 << true;
        QTest::newRow("file of the largest small size") << 1024 * 1024 << true;
        QTest::newRow("large file") << 1024 * 1024 + 1 << false;
    }

    void checksumOfTheBytesWritten()
    {
        QFETCH(int, size);
        QFETCH(bool, known);

        DownloadFixture fixture;
        QVERIFY(fixture.listening && fixture.opened);
        const QByteArray data = numberedBytes(size);
        fixture.server.router().on("GET", filePath, respond(fileResponse(data)));
        const QString movedName = fixture.dir.filePath(QStringLiteral("moved"));
        auto job = fixture.makeJob();
        job->setExpectedFileSize(size);
        // Once the answer is accepted, the file is moved away before its body arrives.
        job->setDevicePreparation([&](GETFileJob::DevicePrepared prepared) {
            QVERIFY(QFile::rename(fixture.file.fileName(), movedName));
            prepared(QString());
        });
        if (!known)
            QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("^Could not open .* to hash it")));
        const auto outcome = fixture.start(job);
        QTRY_COMPARE(outcome->finishedCount, 1);
        QCOMPARE(outcome->error, QNetworkReply::NoError);
        QFile moved(movedName);
        QVERIFY(moved.open(QIODevice::ReadOnly));
        QCOMPARE(moved.readAll(), data);
        QCOMPARE(outcome->fileChecksumHeader, known ? sha1Header(data) : QByteArray());
    }

    void cancelMidBody()
    {
        DownloadFixture fixture;
        QVERIFY(fixture.listening && fixture.opened);
        constexpr qint64 size = 32 * 1024 * 1024;
        fixture.server.router().on("GET", filePath, respond(fileResponse(numberedBytes(size)).trickled(65536, 0)));
        auto job = fixture.makeJob();
        const auto outcome = fixture.start(job);
        QTRY_VERIFY(fixture.file.size() >= 8 * 1024 * 1024);
        job->cancel();
        QTRY_COMPARE(outcome->finishedCount, 1);
        QCOMPARE(outcome->error, QNetworkReply::OperationCanceledError);
        QVERIFY(outcome->fileChecksumHeader.isEmpty());
        QVERIFY(!fixture.file.isOpen());
        QVERIFY(QFileInfo(fixture.file.fileName()).size() < size);
    }

    void redirectIsNotStored()
    {
        DownloadFixture fixture;
        QVERIFY(fixture.listening && fixture.opened);
        fixture.server.router().on("GET", filePath,
            respond(ServerResponse(302, "<html>moved away</html>", "text/html").withHeader("Location", "/moved/f")));
        fixture.server.router().on("GET", QStringLiteral("/moved/f"), respond(fileResponse("the content")));
        const auto outcome = fixture.start(fixture.makeJob());
        QTRY_COMPARE(outcome->finishedCount, 1);
        QCOMPARE(outcome->httpStatus, 200);
        QCOMPARE(fixture.content(), QByteArray("the content"));
        QCOMPARE(outcome->fileChecksumHeader, sha1Header("the content"));
    }

    void errorPageStaysInTheReply()
    {
        DownloadFixture fixture;
        QVERIFY(fixture.listening && fixture.opened);
        const QByteArray page = "<d:error><s:message>gone</s:message></d:error>";
        fixture.server.router().on("GET", filePath, respond(ServerResponse(404, page, "application/xml")));
        const auto outcome = fixture.start(fixture.makeJob());
        QTRY_COMPARE(outcome->finishedCount, 1);
        QCOMPARE(outcome->httpStatus, 404);
        QCOMPARE(outcome->errorStatus, SyncFileItem::NoStatus);
        QCOMPARE(outcome->replyBody, page);
        QVERIFY(fixture.content().isEmpty());
        QVERIFY(outcome->fileChecksumHeader.isEmpty());
    }

    void resume_data()
    {
        QTest::addColumn<QByteArray>("contentRange");
        QTest::addColumn<bool>("wholeBody");
        QTest::addColumn<QByteArray>("replyEtag");
        QTest::addColumn<QString>("error");
        QTest::addColumn<qint64>("resumeOffset");

        QTest::newRow("range honoured") << QByteArray("bytes 1000-1999/2000") << false << QByteArray("\"e1\"")
                                        << QString() << qint64(1000);
        QTest::newRow("range ignored") << QByteArray() << true << QByteArray("\"e1\"") << QString() << qint64(0);
        QTest::newRow("wrong range") << QByteArray("bytes 0-1999/2000") << true << QByteArray("\"e1\"")
                                     << "Server returned wrong content-range" << qint64(1000);
        QTest::newRow("other version") << QByteArray("bytes 1000-1999/2000") << false << QByteArray("\"e2\"")
                                       << "We received a different E-Tag for resuming. Retrying next time."
                                       << qint64(1000);
    }

    void resume()
    {
        QFETCH(QByteArray, contentRange);
        QFETCH(bool, wholeBody);
        QFETCH(QByteArray, replyEtag);
        QFETCH(QString, error);
        QFETCH(qint64, resumeOffset);

        const QByteArray data = numberedBytes(2000);
        DownloadFixture fixture(data.left(1000));
        QVERIFY(fixture.listening && fixture.opened);
        ServerResponse response(wholeBody ? 200 : 206, wholeBody ? data : data.mid(1000));
        response.withHeader("ETag", replyEtag);
        if (!contentRange.isEmpty())
            response.withHeader("Content-Range", contentRange);
        fixture.server.router().on("GET", filePath, respond(response));

        const auto outcome = fixture.start(fixture.makeJob("e1", 1000));
        QTRY_COMPARE(outcome->finishedCount, 1);
        const auto request = fixture.server.requests().first();
        QCOMPARE(request.header("Range"), QByteArray("bytes=1000-"));
        QCOMPARE(request.header("Accept-Ranges"), QByteArray("bytes"));
        QCOMPARE(outcome->resumeOffset, resumeOffset);
        if (error.isEmpty()) {
            QCOMPARE(outcome->error, QNetworkReply::NoError);
            QCOMPARE(fixture.content(), data);
            // Only a body that fills the file from its start gives the file's checksum.
            QCOMPARE(outcome->fileChecksumHeader, wholeBody ? sha1Header(data) : QByteArray());
        } else {
            QCOMPARE(outcome->error, QNetworkReply::OperationCanceledError);
            QCOMPARE(outcome->errorString, error);
            QCOMPARE(outcome->errorStatus, SyncFileItem::NormalError);
            // The partial file is as it was.
            QCOMPARE(fixture.content(), data.left(1000));
        }
    }

    void etags_data()
    {
        QTest::addColumn<QList<QByteArray>>("headers");
        QTest::addColumn<bool>("direct");
        QTest::addColumn<QByteArray>("etag");
        QTest::addColumn<QString>("error");

        const QString noEtag = QStringLiteral("No E-Tag received from server, check Proxy/Gateway");
        QTest::newRow("server ETag wins") << QList<QByteArray> {"VU-ETag", "\"abc\"", "ETag", "W/\"abc-gzip\""} << false
                                          << QByteArray("abc") << QString();
        QTest::newRow("plain ETag") << QList<QByteArray> {"ETag", "\"xyz\""} << false << QByteArray("xyz") << QString();
        QTest::newRow("no ETag") << QList<QByteArray> {} << false << QByteArray() << noEtag;
        QTest::newRow("direct download ignores the ETag")
            << QList<QByteArray> {"ETag", "\"xyz\""} << true << QByteArray() << QString();
        QTest::newRow("direct download without ETag") << QList<QByteArray> {} << true << QByteArray() << QString();
    }

    void etags()
    {
        QFETCH(QList<QByteArray>, headers);
        QFETCH(bool, direct);
        QFETCH(QByteArray, etag);
        QFETCH(QString, error);

        DownloadFixture fixture;
        QVERIFY(fixture.listening && fixture.opened);
        ServerResponse response(200, "body");
        for (int i = 0; i + 1 < headers.size(); i += 2)
            response.withHeader(headers.at(i), headers.at(i + 1));
        const QString directPath = QStringLiteral("/direct/abc123");
        fixture.server.router().on("GET", direct ? directPath : filePath, respond(response));
        auto job = direct ? new GETFileJob(fixture.account, fixture.server.url(directPath), &fixture.file, {}, {}, 0)
                          : fixture.makeJob();
        const auto outcome = fixture.start(job);
        QTRY_COMPARE(outcome->finishedCount, 1);
        QCOMPARE(outcome->etag, etag);
        QCOMPARE(outcome->errorString, error);
        QCOMPARE(fixture.content(), error.isEmpty() ? QByteArray("body") : QByteArray());
        // A URL of the server's choosing gets no credentials.
        QCOMPARE(fixture.server.requests().first().hasHeader("Authorization"), !direct);
    }

    void devicePreparedOnceTheAnswerIsAccepted_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("etag");
        QTest::addColumn<bool>("prepared");
        QTest::addColumn<bool>("preparationFails");
        QTest::addColumn<Preparation>("preparation");

        const QByteArray etag("\"e1\"");
        QTest::newRow("accepted answer") << 200 << etag << true << false << Preparation::AtOnce;
        QTest::newRow("preparation fails") << 200 << etag << true << true << Preparation::AtOnce;
        // The body waits in the reply, which may have ended meanwhile.
        QTest::newRow("prepared after the reply ended")
            << 200 << etag << true << false << Preparation::AfterTheReplyEnded;
        QTest::newRow("failing after the reply ended")
            << 200 << etag << true << true << Preparation::AfterTheReplyEnded;
        // An abort while the device is prepared ends the job once, storing nothing.
        QTest::newRow("aborted meanwhile") << 200 << etag << true << false << Preparation::AbortedMeanwhile;
        // Nothing of an answer that is not taken reaches the device: it is never prepared.
        QTest::newRow("error page") << 404 << etag << false << false << Preparation::AtOnce;
        QTest::newRow("answer without ETag") << 200 << QByteArray() << false << false << Preparation::AtOnce;
    }

    // The caller may leave the device closed until an answer is to be stored: it is prepared once,
    // after the checks of the answer's status and ETag, at once or later, and a failed preparation
    // fails the job.
    void devicePreparedOnceTheAnswerIsAccepted()
    {
        QFETCH(int, status);
        QFETCH(QByteArray, etag);
        QFETCH(bool, prepared);
        QFETCH(bool, preparationFails);
        QFETCH(Preparation, preparation);

        DownloadFixture fixture;
        QVERIFY(fixture.listening && fixture.opened);
        fixture.file.close();
        ServerResponse response(status, "body");
        if (!etag.isEmpty())
            response.withHeader("ETag", etag);
        fixture.server.router().on("GET", filePath, respond(response));
        QPointer<GETFileJob> job = fixture.makeJob();
        int preparations = 0;
        GETFileJob::DevicePrepared answer;
        const auto prepare = [&] {
            if (preparationFails)
                return QStringLiteral("cannot open");
            return fixture.file.open(QIODevice::Append | QIODevice::Unbuffered) ? QString()
                                                                                : fixture.file.errorString();
        };
        job->setDevicePreparation([&](GETFileJob::DevicePrepared later) {
            ++preparations;
            if (preparation == Preparation::AtOnce)
                later(prepare());
            else
                answer = std::move(later);
        });
        const auto outcome = fixture.start(job);
        if (preparation == Preparation::AfterTheReplyEnded) {
            QTRY_VERIFY(answer && job->reply()->isFinished());
            QCOMPARE(outcome->finishedCount, 0);
            answer(prepare());
        } else if (preparation == Preparation::AbortedMeanwhile) {
            QTRY_VERIFY(answer);
            // The reply may have ended before: the abort then leaves it as it is, and the job
            // ends with the caller's error.
            job->reply()->abort();
            answer(QStringLiteral("aborted"));
        }
        QTRY_COMPARE(outcome->finishedCount, 1);
        QCOMPARE(preparations, prepared ? 1 : 0);
        const bool stored = prepared && !preparationFails && preparation != Preparation::AbortedMeanwhile;
        QCOMPARE(outcome->errorStatus == SyncFileItem::NoStatus && outcome->error == QNetworkReply::NoError, stored);
        if (preparationFails)
            QCOMPARE(outcome->errorString, QStringLiteral("cannot open"));
        QCOMPARE(fixture.content(), stored ? QByteArray("body") : QByteArray());
        QCOMPARE(outcome->fileChecksumHeader, stored ? sha1Header("body") : QByteArray());
        QTRY_VERIFY(!job);
        QCOMPARE(outcome->finishedCount, 1);
    }

    void quotaPacesReading()
    {
        DownloadFixture fixture;
        QVERIFY(fixture.listening && fixture.opened);
        const QByteArray data = numberedBytes(100000);
        fixture.server.router().on("GET", filePath, respond(fileResponse(data)));
        auto job = fixture.makeJob();
        job->setBandwidthLimited(true);
        bool bodyArrived = false;
        connect(job, &GETFileJob::downloadProgress, job, [&](qint64 received) { bodyArrived = received > 0; });
        const auto outcome = fixture.start(job);
        QTRY_VERIFY(bodyArrived);
        QCOMPARE(fixture.file.size(), qint64(0));

        job->giveBandwidthQuota(5000);
        QTRY_COMPARE(fixture.file.size(), qint64(5000));
        job->giveBandwidthQuota(0);
        job->setChoked(true);
        job->giveBandwidthQuota(100000);
        // Choked, the quota does not count either; the queued reads have run once the marker has.
        bool marker = false;
        QMetaObject::invokeMethod(
            job, [&marker] { marker = true; }, Qt::QueuedConnection);
        QTRY_VERIFY(marker);
        QCOMPARE(fixture.file.size(), qint64(5000));
        QCOMPARE(outcome->finishedCount, 0);

        job->setChoked(false);
        QTRY_COMPARE(outcome->finishedCount, 1);
        QCOMPARE(fixture.content(), data);
    }

    // The connection drops after `sent` bytes of the body: around the pieces the job reads and the
    // reply's read buffer, and before the first and the last byte. The server closes it (the network
    // layer reports an error), or the reply ends quietly, short of the Content-Length it announced.
    // Either way the request goes out once more from the resume offset and the file holds exactly
    // the server's bytes; a second drop fails the job, never a success for a partial body.
    void droppedConnectionStartsAgainAtTheResumeOffset_data()
    {
        QTest::addColumn<qint64>("resumeOffset");
        QTest::addColumn<qint64>("sent");
        QTest::addColumn<bool>("dropsAgain");
        QTest::addColumn<bool>("quietEnd");

        const qint64 size = droppedFileSize;
        for (const qint64 resumeOffset : {qint64(0), qint64(1000)}) {
            const QByteArray kind = resumeOffset ? "resumed download" : "fresh download";
            const qint64 body = size - resumeOffset;
            for (const bool quietEnd : {false, true}) {
                const char *end = quietEnd ? "ends quietly" : "closed";
                for (const qint64 sent : {qint64(0), qint64(1), qint64(150000), qint64(256 * 1024 - 1),
                         qint64(256 * 1024), qint64(256 * 1024 + 1), qint64(1024 * 1024 - 1), qint64(1024 * 1024),
                         qint64(1024 * 1024 + 1), body - 1}) {
                    QTest::addRow("%s, %s after %lld bytes", kind.constData(), end, sent)
                        << resumeOffset << sent << false << quietEnd;
                }
                QTest::addRow("%s, %s twice", kind.constData(), end)
                    << resumeOffset << qint64(150000) << true << quietEnd;
            }
        }
    }

    void droppedConnectionStartsAgainAtTheResumeOffset()
    {
        QFETCH(qint64, resumeOffset);
        QFETCH(qint64, sent);
        QFETCH(bool, dropsAgain);
        QFETCH(bool, quietEnd);
        const QByteArray data = numberedBytes(droppedFileSize);
        DownloadFixture fixture(data.left(resumeOffset));
        QVERIFY(fixture.listening && fixture.opened);
        const QByteArray body = data.mid(resumeOffset);
        ServerResponse response(resumeOffset ? 206 : 200, body);
        response.withHeader("ETag", "\"e1\"");
        if (resumeOffset) {
            response.withHeader("Content-Range",
                "bytes " + QByteArray::number(resumeOffset) + '-' + QByteArray::number(data.size() - 1) + '/'
                    + QByteArray::number(data.size()));
        }
        ServerResponse dropped = response;
        dropped.truncated(sent);
        auto credentials = new CuttingCredentials(response, sent, quietEnd ? (dropsAgain ? 2 : 1) : 0);
        fixture.account->setCredentials(credentials);
        if (quietEnd) {
            fixture.server.router().on("GET", filePath, respond(response));
        } else {
            fixture.server.router().on("GET", filePath, respond(dropsAgain ? dropped : response));
            fixture.server.router().on("GET", filePath, respond(dropped), 1);
        }

        const auto outcome = fixture.start(fixture.makeJob(resumeOffset ? "e1" : "", resumeOffset));
        QTRY_COMPARE(outcome->finishedCount, 1);
        const auto requests = fixture.server.requests();
        if (!quietEnd)
            QVERIFY(requests.size() >= 2);
        for (const auto &request : requests)
            QCOMPARE(request.header("Range"),
                resumeOffset ? "bytes=" + QByteArray::number(resumeOffset) + '-' : QByteArray());
        // The request went out once more, no more often.
        QCOMPARE(credentials->getsMade(), 2);
        if (dropsAgain) {
            // Never a success for a body the server did not send whole.
            QVERIFY(outcome->error != QNetworkReply::NoError || outcome->errorStatus != SyncFileItem::NoStatus);
            QVERIFY(!outcome->errorString.isEmpty());
            QVERIFY(outcome->fileChecksumHeader.isEmpty());
            return;
        }
        QCOMPARE(outcome->error, QNetworkReply::NoError);
        QCOMPARE(outcome->errorStatus, SyncFileItem::NoStatus);
        QCOMPARE(fixture.content(), data);
        // The checksum starts over with the body sent again.
        QCOMPARE(outcome->fileChecksumHeader, resumeOffset ? QByteArray() : sha1Header(data));
    }

    void fullDiskFailsTheJob()
    {
        DownloadFixture fixture;
        QVERIFY(fixture.listening);
        QFile full(QStringLiteral("/dev/full"));
        if (!full.open(QIODevice::WriteOnly | QIODevice::Unbuffered))
            QSKIP("/dev/full is not available");
        fixture.server.router().on("GET", filePath, respond(fileResponse(numberedBytes(10000))));
        const auto outcome
            = fixture.start(new GETFileJob(fixture.account, QStringLiteral("f"), &full, {}, QByteArray(), 0));
        QTRY_COMPARE(outcome->finishedCount, 1);
        QCOMPARE(outcome->errorStatus, SyncFileItem::NormalError);
        QCOMPARE(outcome->errorString, full.errorString());
        QVERIFY(!outcome->errorString.isEmpty());
    }

    void timeOut()
    {
        DownloadFixture fixture;
        QVERIFY(fixture.listening && fixture.opened);
        fixture.server.router().on("GET", filePath, respond(ServerResponse::hang()));
        auto job = fixture.makeJob();
        const auto outcome = fixture.start(job);
        job->setTimeout(200);
        QTRY_COMPARE(outcome->finishedCount, 1);
        QCOMPARE(outcome->errorString, QStringLiteral("Connection Timeout"));
        QCOMPARE(outcome->errorStatus, SyncFileItem::FatalError);
    }

    void temporaryFileName_data()
    {
        QTest::addColumn<QString>("target");
        QTest::addColumn<QString>("expectedPrefix");

        QTest::newRow("in folders") << "dir/sub/file.txt"
                                    << "dir/sub/.file.txt.~";
        QTest::newRow("in the root") << "file.txt"
                                     << ".file.txt.~";
        QTest::newRow("long ASCII name") << QString(300, QLatin1Char('a'))
                                         << QLatin1Char('.') + QString(242, QLatin1Char('a')) + QLatin1String(".~");
        // Two bytes each in UTF-8: 121 characters fill 242 bytes.
        QTest::newRow("long accented name")
            << "d/" + QString(200, QChar(0xe9)) << "d/." + QString(121, QChar(0xe9)) + ".~";
        // A four-byte character that would cross the limit is left out whole.
        QTest::newRow("no character is split") << QString(240, QLatin1Char('x')) + QString::fromUtf8("\xF0\x9F\x98\x80")
                + "tail" << QLatin1Char('.') + QString(240, QLatin1Char('x')) + ".~";
    }

    void temporaryFileName()
    {
        QFETCH(QString, target);
        QFETCH(QString, expectedPrefix);

        const QString name = createDownloadTmpFileName(target);
        QVERIFY2(name.startsWith(expectedPrefix), qPrintable(name));
        static const QRegularExpression randomPart(QStringLiteral("^[0-9a-f]{1,8}$"));
        QVERIFY(randomPart.match(name.mid(expectedPrefix.size())).hasMatch());
        QVERIFY(name.section(QLatin1Char('/'), -1).toUtf8().size() <= 253);

        // The name is one the file system takes.
        QTemporaryDir dir;
        const QString fileName = name.section(QLatin1Char('/'), -1);
        QFile file(dir.filePath(fileName));
        QVERIFY2(file.open(QIODevice::WriteOnly), qPrintable(file.errorString()));

        // The shipped system exclude list keeps the temporary file out of every sync (and lets a
        // sync remove it with its folder), but not the target itself.
        ExcludedFiles excludes(dir.path() + QLatin1Char('/'));
        const QString systemList = ConfigFile::excludeFileFromSystem();
        QVERIFY2(QFileInfo::exists(systemList), qPrintable(systemList));
        excludes.addExcludeFilePath(systemList);
        QVERIFY(excludes.reloadExcludeFiles());
        QCOMPARE(excludes.fullPatternMatch(name, TirvoEnums::ItemTypeFile), TIRVO_EXCLUDE_AND_DELETE);
        // (A name too long for the server is excluded on its own.)
        QVERIFY(excludes.fullPatternMatch(target, TirvoEnums::ItemTypeFile) != TIRVO_EXCLUDE_AND_DELETE);
    }

    // Names that merely look alike sync as usual.
    void systemExcludeListSparesOtherNames_data()
    {
        QTest::addColumn<QString>("name");
        QTest::newRow("hidden file") << ".profile";
        QTest::newRow("not hidden") << "notes.txt.~1f";
        QTest::newRow("no number") << ".notes.txt.~";
        QTest::newRow("not a number") << ".notes.txt.~xyz";
    }

    void systemExcludeListSparesOtherNames()
    {
        QFETCH(QString, name);
        QTemporaryDir dir;
        ExcludedFiles excludes(dir.path() + QLatin1Char('/'));
        excludes.addExcludeFilePath(ConfigFile::excludeFileFromSystem());
        QVERIFY(excludes.reloadExcludeFiles());
        QVERIFY(!excludes.activeExcludePatterns().isEmpty());
        QCOMPARE(excludes.fullPatternMatch(name, TirvoEnums::ItemTypeFile), TIRVO_EXCLUDE_NONE);
    }
};

QTEST_GUILESS_MAIN(TestGetFileJob)
#include "testgetfilejob.moc"
