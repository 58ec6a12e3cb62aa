// The bandwidth manager of a propagation run: how it shares the run's limits among the registered
// uploads and downloads, when it takes over changed limits, and what that does to the transfers.
#include "network/uploaddevice.h"
#include "networkjobtesthelpers.h"
#include "propagation/transfer/getfilejob.h"
#include "propagatortesthelpers.h"
#include "testfiles.h"
#include "testserver.h"
#include "timingstesthelpers.h"

#include <QTemporaryDir>
#include <QTest>
#include <memory>
#include <vector>

using namespace Qiv;
using namespace Qiv::Testing;
using namespace TestHelpers;

namespace {
// Larger than any single quota used here, so a short read is due to the quota and not to the end
// of the file. The tightest case is one device at 100000, whose two full reads use up exactly
// these 200000 bytes.
constexpr qint64 fileSize = 200000;

/// A run's manager with upload devices over one local file.
struct UploadRun
{
    UploadRun() { path = writeTestFile(dir, QStringLiteral("f"), QByteArray(fileSize, 'x')); }

    // Creating and opening a device with the manager puts it on the manager's list, without a
    // separate register call. The devices vector keeps ownership, even when opening fails and null
    // is returned, so callers check the pointer before they use it.
    UploadDevice *addDevice()
    {
        devices.push_back(std::make_unique<UploadDevice>(path, 0, fileSize, &manager));
        UploadDevice *device = devices.back().get();
        return device->open(QIODevice::ReadOnly) ? device : nullptr;
    }

    /// The bytes one read lets through now.
    static qint64 readNow(UploadDevice *device)
    {
        // The buffer could take the whole file, so the result is what the manager allows at this
        // moment. Reading also spends that quota: a second call right after it returns zero on a
        // limited device.
        QByteArray buffer(fileSize, Qt::Uninitialized);
        return device->read(buffer.data(), buffer.size());
    }

    // The order of these members matters. The two references below are bound to parts of the run,
    // so it has to be constructed before them.
    PropagatorTest::BarePropagator run;
    BrivelPropagator &propagator = run.propagator;
    BandwidthManager &manager = propagator._bandwidthManager;
    QTemporaryDir dir;
    QString path;
    // Declared last and so destroyed first, while the manager that the devices point to still
    // exists.
    std::vector<std::unique_ptr<UploadDevice>> devices;
};
} // namespace

class TestBandwidthManager : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Each device gets the limit divided by the number of devices, as a whole number: 100000 / 3
    // gives 33333, and 10 / 4 gives 2. The remainder is not handed out.
    void quotaIsSharedEvenly_data()
    {
        QTest::addColumn<int>("limit");
        QTest::addColumn<int>("devices");
        QTest::addColumn<qint64>("quota");
        QTest::newRow("three devices") << 100000 << 3 << qint64(33333);
        QTest::newRow("one device") << 100000 << 1 << qint64(100000);
        QTest::newRow("rounded down") << 10 << 4 << qint64(2);
    }

    void quotaIsSharedEvenly()
    {
        QFETCH(int, limit);
        QFETCH(int, devices);
        QFETCH(qint64, quota);

        UploadRun upload;
        QList<UploadDevice *> registered;
        for (int i = 0; i < devices; ++i) {
            registered.append(upload.addDevice());
            QVERIFY(registered.last());
        }
        upload.propagator._uploadLimit = limit;
        // The manager's timer slots are called directly, so the test sets the order of switches
        // and quotas without waiting. Writing the propagator's field has no effect until this
        // switch.
        upload.manager.switchingTimerExpired();
        QCOMPARE(upload.manager.currentUploadLimit(), qint64(limit));
        for (UploadDevice *device : std::as_const(registered)) {
            QVERIFY(device->isBandwidthLimited());
            QVERIFY(!device->isChoked());
            // Nothing goes through before the first quota.
            QCOMPARE(UploadRun::readNow(device), qint64(0));
        }

        // A second quota replaces the unused rest of the first one: nothing carries over.
        upload.manager.absoluteLimitTimerExpired();
        upload.manager.absoluteLimitTimerExpired();
        for (UploadDevice *device : std::as_const(registered)) {
            QCOMPARE(UploadRun::readNow(device), quota);
            // The quota is spent in one read, and the device stays silent until the next tick.
            QCOMPARE(UploadRun::readNow(device), qint64(0));
        }
        upload.manager.absoluteLimitTimerExpired();
        for (UploadDevice *device : std::as_const(registered))
            QCOMPARE(UploadRun::readNow(device), quota);
    }

    // Zero and negative values both mean unlimited.
    void noLimit_data()
    {
        QTest::addColumn<int>("limit");
        QTest::newRow("zero") << 0;
        QTest::newRow("negative") << -50;
    }

    void noLimit()
    {
        QFETCH(int, limit);
        UploadRun upload;
        UploadDevice *device = upload.addDevice();
        QVERIFY(device);
        // A real limit comes first, because a new device starts out unlimited. Without this step
        // the checks below would pass even if the switch did nothing.
        upload.propagator._uploadLimit = 1000;
        upload.manager.switchingTimerExpired();
        QVERIFY(device->isBandwidthLimited());

        upload.propagator._uploadLimit = limit;
        upload.manager.switchingTimerExpired();
        QVERIFY(!device->isBandwidthLimited());
        QVERIFY(!device->isChoked());
        // A quota tick must not restrict an unlimited device: the following read gets all 200000
        // bytes at once.
        upload.manager.absoluteLimitTimerExpired();
        QCOMPARE(UploadRun::readNow(device), fileSize);
    }

    // A changed limit counts from the next switch on, for transfers registered before and after it.
    void limitsAreTakenOverAtTheSwitch()
    {
        UploadRun upload;
        UploadDevice *before = upload.addDevice();
        QVERIFY(before);
        // The job is never started, so nothing is sent to this address and the null output file is
        // never written to. It is here for its bandwidth flags alone.
        auto *download = new GETFileJob(
            makeAccount(QUrl(QStringLiteral("http://127.0.0.1:1/"))), QStringLiteral("f"), nullptr, {}, {}, 0);
        // Declared after the run, so the job is destroyed before the manager it is registered
        // with.
        const std::unique_ptr<GETFileJob> downloadOwner(download);
        upload.manager.registerDownloadJob(download);
        QVERIFY(!download->isBandwidthLimited());

        upload.propagator._uploadLimit = 1000;
        upload.propagator._downloadLimit = 2000;
        QVERIFY(!before->isBandwidthLimited());
        QCOMPARE(upload.manager.currentUploadLimit(), qint64(0));

        upload.manager.switchingTimerExpired();
        QCOMPARE(upload.manager.currentUploadLimit(), qint64(1000));
        QCOMPARE(upload.manager.currentDownloadLimit(), qint64(2000));
        QVERIFY(before->isBandwidthLimited());
        QVERIFY(download->isBandwidthLimited());
        QVERIFY(!download->isChoked());
        // A device that joins after the switch is limited from the moment it registers and need
        // not wait for the next switch.
        UploadDevice *after = upload.addDevice();
        QVERIFY(after);
        QVERIFY(after->isBandwidthLimited());

        // Only the direction whose limit changed is told again.
        before->setChoked(true);
        upload.propagator._downloadLimit = 0;
        upload.manager.switchingTimerExpired();
        QVERIFY(before->isChoked());
        QVERIFY(!download->isBandwidthLimited());
    }

    void transfersLeaveTheLists()
    {
        UploadRun upload;
        UploadDevice *kept = upload.addDevice();
        QVERIFY(kept);
        QVERIFY(upload.addDevice());
        upload.propagator._uploadLimit = 1000;
        upload.manager.switchingTimerExpired();

        // Destroyed without unregistering: gone from the list, and no quota reaches it.
        upload.devices.pop_back();
        QCOMPARE(upload.manager.uploadDevices(), QList<UploadDevice *> {kept});
        upload.manager.absoluteLimitTimerExpired();
        // The remaining device gets the full 1000. If the destroyed one still counted, the share
        // would be 500.
        QCOMPARE(UploadRun::readNow(kept), qint64(1000));

        // Objects that were never registered change nothing.
        QObject stranger;
        upload.manager.unregisterUploadDevice(&stranger);
        upload.manager.unregisterDownloadJob(&stranger);
        QCOMPARE(upload.manager.uploadDevices(), QList<UploadDevice *> {kept});
        QVERIFY(upload.manager.downloadJobs().isEmpty());
    }

    // The manager's own timers: the limits the engine sets right after making the propagator
    // apply at once, and quotas keep coming until a limited download is through.
    void timersPaceARun()
    {
        // Set before the run is created and kept alive until the end of the function, so quotas
        // arrive every 100 ms throughout.
        const Timings::Override shortTicks(
            withInterval(&Timings::bandwidthQuotaInterval, std::chrono::milliseconds(100)));
        TestServer server;
        QVERIFY(server.listen());
        const QByteArray data(100000, 'd');
        server.router().on("GET", QStringLiteral("/remote.php/dav/files/alice/f"),
            respond(ServerResponse(200, data, "application/octet-stream").withHeader("ETag", "\"e1\"")));

        UploadRun upload;
        // The limits are written after the manager already exists, with no event loop in between.
        // The manager's own timer has to pick them up, as no slot is called by hand here.
        upload.propagator._uploadLimit = 30000;
        upload.propagator._downloadLimit = 40000;
        UploadDevice *device = upload.addDevice();
        QVERIFY(device);
        QTRY_VERIFY(device->isBandwidthLimited());
        qint64 firstQuota = 0;
        // The read that finds a quota also consumes it, so its result is stored inside the
        // condition. The full 30000 is expected: a shorter interval does not shrink the quota.
        QVERIFY(QTest::qWaitFor([&] { return (firstQuota = UploadRun::readNow(device)) > 0; }));
        QCOMPARE(firstQuota, qint64(30000));

        QTemporaryDir dir;
        QFile file(dir.filePath(QStringLiteral("download")));
        QVERIFY(file.open(QIODevice::WriteOnly));
        auto *job = new GETFileJob(makeAccount(server.url()), QStringLiteral("f"), &file, {}, {}, 0);
        // The manager is passed in before the start. Right after start, and before any event is
        // processed, the job is already on the list and limited.
        job->setBandwidthManager(&upload.manager);
        bool finished = false;
        connect(job, &GETFileJob::finishedSignal, job, [&finished] { finished = true; });
        job->start();
        QCOMPARE(upload.manager.downloadJobs(), QList<GETFileJob *> {job});
        QVERIFY(job->isBandwidthLimited());
        // With 40000 bytes per quota, 100000 bytes need at least three: 40000, 40000 and 20000.
        // The download can finish only if the timer keeps granting more.
        QTRY_VERIFY_WITH_TIMEOUT(finished, 20000);
        QCOMPARE(file.size(), qint64(data.size()));
        QTRY_VERIFY(upload.manager.downloadJobs().isEmpty());
    }
};

QTEST_GUILESS_MAIN(TestBandwidthManager)
#include "testbandwidthmanager.moc"
