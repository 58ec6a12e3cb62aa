// The body device of uploads: a byte range of a local file, paced by the bandwidth manager, and the
// PUT request that sends it.
#include "network/uploaddevice.h"
#include "networkjobtesthelpers.h"
#include "propagation/transfer/putfilejob.h"
#include "propagatortesthelpers.h"
#include "testfiles.h"
#include "testserver.h"
#include "timings.h"
#include "timingstesthelpers.h"

#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

using namespace Qiv;
using namespace Qiv::Testing;
using namespace TestHelpers;

namespace {
// The letters a to z repeat every 26 bytes, so a range read from a wrong offset shows up unless it
// is off by a multiple of 26. Byte 10 is 'k', for example, and byte 26 is 'a' again.
QByteArray numberedBytes(int size)
{
    QByteArray data(size, Qt::Uninitialized);
    for (int i = 0; i < size; ++i)
        data[i] = char('a' + i % 26);
    return data;
}

/// Runs the queued calls that are pending now, and nothing queued after them.
void runQueuedCalls()
{
    // Calls queued to this thread are delivered in the order they were posted, so once this one
    // has run, those posted earlier have run too.
    bool reached = false;
    QMetaObject::invokeMethod(
        QCoreApplication::instance(), [&reached] { reached = true; }, Qt::QueuedConnection);
    QTRY_VERIFY(reached);
}

/// An upload device, open, of a file "f" in dir that holds data; null when it cannot be opened.
std::unique_ptr<UploadDevice> openDevice(QTemporaryDir &dir, const QByteArray &data)
{
    const QString path = writeTestFile(dir, QStringLiteral("f"), data);
    auto device = std::make_unique<UploadDevice>(path, 0, data.size(), nullptr);
    // The device covers the whole file and has no bandwidth manager, so a limit applies only where
    // the test sets one.
    return device->open(QIODevice::ReadOnly) ? std::move(device) : nullptr;
}

// What is left of a finished PUT. The values are copied while the job reports its end, so the
// tests need not touch the job or its reply afterwards.
struct PutOutcome
{
    bool finished = false;
    int httpStatus = 0;
    QNetworkReply::NetworkError error = QNetworkReply::NoError;
    QString errorString;
};

std::shared_ptr<PutOutcome> startPut(PUTFileJob *job)
{
    // Shared between the caller and the lambda, so it stays valid whichever of them goes first.
    auto outcome = std::make_shared<PutOutcome>();
    QObject::connect(job, &PUTFileJob::finishedSignal, job, [outcome, job] {
        outcome->finished = true;
        // Without an HTTP answer the attribute is an invalid QVariant, and the status becomes 0.
        outcome->httpStatus = job->reply()->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        outcome->error = job->reply()->error();
        if (outcome->error != QNetworkReply::NoError)
            outcome->errorString = job->errorString();
    });
    job->start();
    return outcome;
}
} // namespace

// The first half drives the device directly, mostly without a manager, and fixes what a read may
// return: a byte count, 0 when nothing may be read at the moment, or -1 at the end or on failure.
// The second half hands the device to a PUTFileJob and checks what a local server receives.
class TestUploadDevice : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void rangeIsCutToTheFile_data()
    {
        QTest::addColumn<qint64>("start");
        QTest::addColumn<qint64>("size");
        QTest::addColumn<QByteArray>("expected");

        const QByteArray file = numberedBytes(105);
        QTest::newRow("inside") << qint64(10) << qint64(20) << file.mid(10, 20);
        // The range asks for bytes 100 to 109 of a file of 105, which leaves 5.
        QTest::newRow("past the end") << qint64(100) << qint64(10) << file.mid(100, 5);
        // A start behind the end of the file is no error: the device opens and is empty.
        QTest::newRow("beyond the file") << qint64(200) << qint64(10) << QByteArray();
        QTest::newRow("whole file") << qint64(0) << qint64(105) << file;
    }

    void rangeIsCutToTheFile()
    {
        QFETCH(qint64, start);
        QFETCH(qint64, size);
        QFETCH(QByteArray, expected);

        QTemporaryDir dir;
        const QString path = writeTestFile(dir, QStringLiteral("f"), numberedBytes(105));
        UploadDevice device(path, start, size, nullptr);
        QVERIFY(device.open(QIODevice::ReadOnly));
        // The size is that of the cut range and not the requested one, 5 instead of 10 in the
        // "past the end" row.
        QCOMPARE(device.size(), expected.size());
        QCOMPARE(device.readAll(), expected);
        QVERIFY(device.atEnd());
        char byte = 0;
        // At the end of the range a read gives -1. A choked device, or one without quota, gives 0
        // instead, which means that more may follow.
        QCOMPARE(device.read(&byte, 1), qint64(-1));
    }

    void openFailures()
    {
        QTemporaryDir dir;
        const QString path = writeTestFile(dir, QStringLiteral("f"), "data");
        UploadDevice writable(path, 0, 4, nullptr);
        // The device only reads; a mode that includes writing is refused even though the file
        // exists.
        QVERIFY(!writable.open(QIODevice::ReadWrite));
        QVERIFY(!writable.open(QIODevice::WriteOnly));

        // Constructing a device for a missing file succeeds. The failure appears in open(),
        // together with an error text.
        UploadDevice missing(dir.filePath(QStringLiteral("missing")), 0, 4, nullptr);
        QVERIFY(!missing.open(QIODevice::ReadOnly));
        QVERIFY(!missing.errorString().isEmpty());
    }

    void seekRestartsTheRange()
    {
        QTemporaryDir dir;
        const QByteArray data = numberedBytes(100);
        const QString path = writeTestFile(dir, QStringLiteral("f"), data);
        UploadDevice device(path, 20, 40, nullptr);
        QVERIFY(device.open(QIODevice::ReadOnly));
        QCOMPARE(device.read(20), data.mid(20, 20));
        // Positions count from the start of the range, so seek(0) goes back to byte 20 of the
        // file.
        QVERIFY(device.seek(0));
        QCOMPARE(device.readAll(), data.mid(20, 40));
        // The position just behind the last byte, 40, is still allowed, while 41 lies outside the
        // range.
        QVERIFY(device.seek(40));
        QVERIFY(!device.seek(41));
    }

    void quotaLimitsReads()
    {
        QTemporaryDir dir;
        const QByteArray data = numberedBytes(20000);
        const QString path = writeTestFile(dir, QStringLiteral("f"), data);
        UploadDevice device(path, 0, data.size(), nullptr);
        // Unbuffered, so that a read reaches the device with the size asked for. QIODevice's own
        // buffer would otherwise read ahead and hide how the quota is spent.
        QVERIFY(device.open(QIODevice::ReadOnly | QIODevice::Unbuffered));
        QByteArray buffer(16384, Qt::Uninitialized);

        device.setBandwidthLimited(true);
        device.giveBandwidthQuota(1000);
        // The buffer has room for 16384 bytes, but the quota ends the read at 1000.
        QCOMPARE(device.read(buffer.data(), buffer.size()), qint64(1000));
        QCOMPARE(buffer.left(1000), data.left(1000));
        // With the quota used up the result is 0 and not -1; a sender that saw -1 would take the
        // upload for finished.
        QCOMPARE(device.read(buffer.data(), buffer.size()), qint64(0));

        device.giveBandwidthQuota(500);
        QCOMPARE(device.read(buffer.data(), buffer.size()), qint64(500));

        // Without the limit the quota does not count.
        device.setBandwidthLimited(false);
        // 1500 of the 20000 bytes have been read, so 18500 remain, enough to fill the buffer of
        // 16384 in one read.
        QCOMPARE(device.read(buffer.data(), buffer.size()), qint64(buffer.size()));
    }

    void chokeStopsReadsAndItsReleaseResumes()
    {
        QTemporaryDir dir;
        const QString path = writeTestFile(dir, QStringLiteral("f"), numberedBytes(100));
        UploadDevice device(path, 0, 100, nullptr);
        QVERIFY(device.open(QIODevice::ReadOnly | QIODevice::Unbuffered));
        // Lets calls that are already queued run before the spy is attached, so that a readyRead
        // from opening the device is not counted below.
        runQueuedCalls();
        QSignalSpy readyRead(&device, &QIODevice::readyRead);

        device.setChoked(true);
        char byte = 0;
        QCOMPARE(device.read(&byte, 1), qint64(0));
        // Gives a wrongly queued readyRead the chance to arrive; without this the count would be 0
        // whatever the device does.
        runQueuedCalls();
        QCOMPARE(readyRead.size(), 0);

        device.setChoked(false);
        // A sender that got 0 waits for readyRead before it reads again, so the release has to
        // announce data, or the upload would stand still.
        QTRY_COMPARE(readyRead.size(), 1);
        QCOMPARE(device.read(&byte, 1), qint64(1));
    }

    void fileShortenedWhileSendingFails()
    {
        QTemporaryDir dir;
        const QString path = writeTestFile(dir, QStringLiteral("f"), numberedBytes(100));
        UploadDevice device(path, 0, 100, nullptr);
        QVERIFY(device.open(QIODevice::ReadOnly | QIODevice::Unbuffered));
        // The file shrinks after open() has fixed the range at 100 bytes, so the device still owes
        // bytes that no longer exist.
        QVERIFY(QFile::resize(path, 50));
        QByteArray buffer(100, Qt::Uninitialized);
        QCOMPARE(device.read(buffer.data(), 100), qint64(50));
        // The read returns -1 as at a regular end. readFailed() is what tells the two apart.
        QCOMPARE(device.read(buffer.data(), 50), qint64(-1));
        QVERIFY(device.readFailed());
        QVERIFY(!device.errorString().isEmpty());
    }

    void bandwidthManagerRegistration()
    {
        QTemporaryDir dir;
        const QString path = writeTestFile(dir, QStringLiteral("f"), numberedBytes(10));
        // The run's manager, as the transfer jobs find it.
        PropagatorTest::BarePropagator run;
        BandwidthManager &manager = run.propagator._bandwidthManager;
        // Held by pointer so that it can be destroyed in the middle of the test, while the manager
        // is still in use.
        auto first = std::make_unique<UploadDevice>(path, 0, 10, &manager);
        UploadDevice second(path, 0, 10, &manager);
        // Constructing a device registers it, before it is opened, and the list keeps the order of
        // construction.
        QCOMPARE(manager.uploadDevices(), (QList<UploadDevice *> {first.get(), &second}));
        QVERIFY(!second.isBandwidthLimited());
        QVERIFY(!second.isChoked());

        // A device that has delivered its range leaves; so does one that is destroyed.
        QVERIFY(second.open(QIODevice::ReadOnly));
        QCOMPARE(second.readAll().size(), 10);
        char byte = 0;
        QCOMPARE(second.read(&byte, 1), qint64(-1));
        QCOMPARE(manager.uploadDevices(), (QList<UploadDevice *> {first.get()}));
        // This device was never opened or read, so only its destruction can take it off the list.
        first.reset();
        QVERIFY(manager.uploadDevices().isEmpty());
    }

    // The PUT request

    void putSendsTheRangeWithItsHeaders_data()
    {
        QTest::addColumn<bool>("byUrl");
        QTest::newRow("server path") << false;
        QTest::newRow("full URL") << true;
    }

    void putSendsTheRangeWithItsHeaders()
    {
        QFETCH(bool, byUrl);
        TestServer server;
        QVERIFY(server.listen());
        // The prefix "/" matches whatever path is sent, so a wrong target does not fail in the
        // server but in the comparison of request.path below.
        server.router().onPrefix("PUT", QStringLiteral("/"), respond(ServerResponse(201).withHeader("ETag", "\"e1\"")));
        auto account = makeAccount(server.url(QStringLiteral("/cloud")));

        QTemporaryDir dir;
        const QByteArray data = numberedBytes(5000);
        const QString path = writeTestFile(dir, QStringLiteral("f"), data);
        auto device = std::make_unique<UploadDevice>(path, 1000, 2000, nullptr);
        QVERIFY(device->open(QIODevice::ReadOnly));
        const QMap<QByteArray, QByteArray> headers {
            {"Content-Type", "application/octet-stream"}, {"If-Match", "\"abc\""}, {"X-VU-Mtime", "1700000000"}};
        const QString target = QStringLiteral("/elsewhere/chunk-7");
        // A full URL is used as it stands, while a relative path is placed below the user's WebDAV
        // files folder. The row chooses between the two constructors; the other arguments are the
        // same.
        auto job = byUrl ? new PUTFileJob(account, server.url(target), std::move(device), headers, 7)
                         : new PUTFileJob(account, QStringLiteral("A/f.bin"), std::move(device), headers, 7);
        QCOMPARE(job->chunk(), 7);
        QSignalSpy progress(job, &PUTFileJob::uploadProgress);
        const auto outcome = startPut(job);
        QTRY_VERIFY(outcome->finished);
        QCOMPARE(outcome->httpStatus, 201);
        QVERIFY(!progress.isEmpty());

        QCOMPARE(server.requests().size(), 1);
        const auto &request = server.requests().first();
        QCOMPARE(request.path, byUrl ? target : QStringLiteral("/cloud/remote.php/dav/files/alice/A/f.bin"));
        // The body is bytes 1000 to 2999 of the file, so the job sends the device's range and not
        // the whole file.
        QCOMPARE(request.body, data.mid(1000, 2000));
        for (auto it = headers.cbegin(); it != headers.cend(); ++it)
            QCOMPARE(request.header(it.key()), it.value());
    }

    void putIsSentAgainWholeAfterTheConnectionClosed()
    {
        TestServer server;
        QVERIFY(server.listen());
        server.router().onPrefix("PUT", QStringLiteral("/"), respond(ServerResponse(201).withHeader("ETag", "\"e\"")));
        // Registered after the general answer and limited to one use: the first PUT has its
        // connection closed, and the next one gets the 201.
        server.router().onPrefix("PUT", QStringLiteral("/"), respond(ServerResponse::closeConnection()), 1);
        auto account = makeAccount(server.url());

        QTemporaryDir dir;
        const QByteArray data = numberedBytes(300000);
        auto device = openDevice(dir, data);
        QVERIFY(device);
        const auto outcome = startPut(new PUTFileJob(account, QStringLiteral("f"), std::move(device), {}, 0));
        QTRY_VERIFY(outcome->finished);
        QCOMPARE(outcome->httpStatus, 201);
        // The test starts one job, yet the server sees two requests. For the second body to be
        // complete, the device must have been read again from its beginning.
        QCOMPARE(server.requests().size(), 2);
        QCOMPARE(server.requests().last().body, data);
    }

    // An upload that a bandwidth limit holds to a pace below the minimum is not stopped as too
    // slow: it is held to half its share of the limit instead. Here the share is 1,000 bytes every
    // 100 ms, where the pace check asks for 100 KiB per second; the body moves 2,000 bytes in each
    // window of 200 ms, and at least 1,000 are asked of it.
    void bandwidthLimitLowersTheMinimumPace()
    {
        // At 100 KiB per second a window of 200 ms would have to move 20480 bytes. The quota below
        // lets through about 2000, so the unadjusted check would stop this upload.
        Timings timings = withTransferPace(std::chrono::milliseconds(200), 100 * 1024);
        timings.bandwidthQuotaInterval = std::chrono::milliseconds(100);
        const Timings::Override pace(timings);
        TestServer server;
        QVERIFY(server.listen());
        server.router().onPrefix("PUT", QStringLiteral("/"), respond(ServerResponse(201).withHeader("ETag", "\"e\"")));
        auto account = makeAccount(server.url());

        QTemporaryDir dir;
        const QByteArray data = numberedBytes(300000);
        auto device = openDevice(dir, data);
        QVERIFY(device);
        // The device moves into the job below, so a plain pointer is kept to give it quota and to
        // watch its position.
        UploadDevice *body = device.get();
        body->setBandwidthLimited(true);
        QTimer quota;
        // The device is the context object, so the connection ends with it and no quota goes to a
        // destroyed device.
        connect(&quota, &QTimer::timeout, body, [body] { body->giveBandwidthQuota(1000); });
        quota.start(timings.bandwidthQuotaInterval);
        auto job = new PUTFileJob(account, QStringLiteral("f"), std::move(device), {}, 0);
        const auto outcome = startPut(job);
        // Ten windows at the limit's pace.
        QTRY_VERIFY(body->pos() > 0);
        QVERIFY(waitPastTimersDueWithin(2000));
        // At 1000 bytes per 100 ms the 300000 bytes would take about 30 seconds, so after some two
        // seconds the job can be finished only if it was stopped. This check also shows that the
        // device is still in use before it is touched again below.
        QVERIFY(!outcome->finished);

        quota.stop();
        // Lifting the limit lets the rest go out at full speed instead of over the remaining half
        // minute.
        body->setBandwidthLimited(false);
        QTRY_VERIFY_WITH_TIMEOUT(outcome->finished, TestTimeouts::wait);
        QCOMPARE(outcome->httpStatus, 201);
        QCOMPARE(server.requests().last().body, data);
    }

    void putOfAShortenedFileFailsWithTheReadError()
    {
        TestServer server;
        QVERIFY(server.listen());
        server.router().onPrefix("PUT", QStringLiteral("/"), respond(ServerResponse(201).withHeader("ETag", "\"e\"")));
        auto account = makeAccount(server.url());

        QTemporaryDir dir;
        const QString path = writeTestFile(dir, QStringLiteral("f"), numberedBytes(200000));
        // Built by hand instead of with openDevice, because the path is needed afterwards to
        // shorten the file.
        auto device = std::make_unique<UploadDevice>(path, 0, 200000, nullptr);
        QVERIFY(device->open(QIODevice::ReadOnly));
        // 1000 of the announced 200000 bytes remain, so the request body cannot be completed.
        QVERIFY(QFile::resize(path, 1000));
        const auto outcome = startPut(new PUTFileJob(account, QStringLiteral("f"), std::move(device), {}, 0));
        QTRY_VERIFY(outcome->finished);
        QVERIFY(outcome->error != QNetworkReply::NoError);
        // The job reports the read error of its device and not the general network error that the
        // aborted request leaves behind.
        QCOMPARE(outcome->errorString, QStringLiteral("The file was changed while it was being uploaded."));
    }
};

QTEST_GUILESS_MAIN(TestUploadDevice)
#include "testuploaddevice.moc"
