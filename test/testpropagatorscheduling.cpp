// The propagator's job model and scheduler: the limits on jobs in flight, the order in which jobs
// start, jobs that must finish before later ones start, composite results, aborts, and that a
// wide tree of running jobs is not walked again on every step.
#include "propagation/propagatorcompositejob.h"
#include "propagatortesthelpers.h"
#include "timingstesthelpers.h"

#include <QSignalSpy>
#include <QTest>

using namespace Qiv;
using namespace PropagatorTest;
using namespace TestHelpers;
using namespace TirvoEnums;

namespace {

// The two sizes fall on either side of what the scheduler treats as a short transfer: with six
// parallel jobs, ten files of 1000 bytes fill all six places, while ten files of 10,000,000 bytes
// stop at three.
constexpr qint64 small = 1000;
constexpr qint64 large = 10 * 1000 * 1000;

// Builds uploads named f00, f01 and so on. The index is padded to two digits, so up to f99 the
// order by name equals the list order, and a test can compare the start order with the list
// itself.
SyncFileItemVector newFiles(const QList<qint64> &sizes)
{
    SyncFileItemVector items;
    for (int i = 0; i < sizes.size(); ++i)
        items.append(makeItem(QStringLiteral("f%1").arg(i, 2, 10, QLatin1Char('0')), TIRVO_INSTRUCTION_NEW,
            SyncFileItem::Up, ItemTypeFile, sizes.at(i)));
    return items;
}

// Uses destination() because the job log names its jobs that way. For items that are not renamed
// this is the plain path.
QStringList names(const SyncFileItemVector &items)
{
    QStringList result;
    for (const auto &item : items)
        result.append(item->destination());
    return result;
}

// Meant for checks that something did not happen. A QTRY macro returns as soon as its condition
// holds, so a surplus start or a second signal could still be queued; sending the posted events
// first lets it show up before the comparison. It does not wait for timers with a delay.
void flushPostedEvents()
{
    // The scheduler runs from posted events only: once none are left, it starts nothing more.
    for (int i = 0; i < 10; ++i)
        QCoreApplication::sendPostedEvents();
}

} // namespace

// Qt Test calls the private slots one by one and pairs a slot with the "_data" slot of the same
// name. Tests that need a propagator build their own Fixture, so limits, journal and job log do
// not carry over from one test or row to the next.
class TestPropagatorScheduling : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // maxActive is the exact peak of jobs in flight. Large files get a base number of places, and
    // small files among the first ones running open further places, up to the number of parallel
    // jobs.
    void limits_data()
    {
        QTest::addColumn<int>("parallelJobs");
        QTest::addColumn<int>("uploadLimit");
        QTest::addColumn<int>("downloadLimit");
        QTest::addColumn<QList<qint64>>("sizes");
        QTest::addColumn<int>("maxActive");

        const QList<qint64> tenLarge(10, large);
        const QList<qint64> tenSmall(10, small);
        QTest::newRow("six jobs, large files") << 6 << 0 << 0 << tenLarge << 3;
        // Three places are the base for six jobs. The first three files include two small ones,
        // and these open two more places: 3 + 2 = 5.
        QTest::newRow("six jobs, two small among the first three")
            << 6 << 0 << 0 << QList<qint64> {small, large, small, large, large, large, large, large} << 5;
        // Three small files in the base places open three more, 3 + 3 = 6, which is also the
        // configured number of jobs.
        QTest::newRow("six jobs, small files") << 6 << 0 << 0 << tenSmall << 6;
        // An odd job count gives the same base as six: three large transfers, not two.
        QTest::newRow("five jobs") << 5 << 0 << 0 << tenLarge << 3;
        // Small files cannot push the peak past the configured number of jobs, however many are
        // waiting.
        QTest::newRow("two jobs, small files") << 2 << 0 << 0 << tenSmall << 2;
        QTest::newRow("one job") << 1 << 0 << 0 << tenSmall << 1;
        // Zero parallel jobs must still let one job run at a time, or the run would not end.
        QTest::newRow("no parallelism set") << 0 << 0 << 0 << tenSmall << 1;
        QTest::newRow("upload limit") << 6 << 1000 << 0 << tenLarge << 1;
        // newFiles() makes uploads, so this row shows that a download limit also holds uploads to
        // a single large transfer.
        QTest::newRow("download limit") << 6 << 0 << 1000 << tenLarge << 1;
        // A bandwidth limit lowers the base to one place but keeps the rule for small files: f00
        // is small and opens one more, 1 + 1 = 2.
        QTest::newRow("upload limit, small file first") << 6 << 1000 << 0 << QList<qint64> {small, large, large} << 2;
    }

    void limits()
    {
        QFETCH(int, parallelJobs);
        QFETCH(int, uploadLimit);
        QFETCH(int, downloadLimit);
        QFETCH(QList<qint64>, sizes);
        QFETCH(int, maxActive);

        Fixture fixture;
        SyncOptions options;
        options._parallelNetworkJobs = parallelJobs;
        // Options and bandwidth limits are in place before the run starts, so that they hold from
        // the first job on.
        fixture.propagator->setSyncOptions(options);
        fixture.propagator->_uploadLimit = uploadLimit;
        fixture.propagator->_downloadLimit = downloadLimit;

        const SyncFileItemVector items = newFiles(sizes);
        QCOMPARE(fixture.run(items), SyncFileItem::Success);
        // Whatever the limits are, jobs start in list order; a small file further down must not
        // overtake a large one that waits for a place.
        QCOMPARE(fixture.log.started, names(items));
        // Compared for equality, so the test fails when too few jobs run side by side as well as
        // when too many do.
        QCOMPARE(fixture.log.maxActive, maxActive);
    }

    // Keeps the default options and ends the jobs by hand, which makes the moment when a place
    // becomes free visible. In limits() a place that was refilled too late, or twice, could go
    // unnoticed behind the right peak.
    void limitsHoldWhileJobsFinish()
    {
        // Jobs finish one at a time: each end makes room for exactly one more large transfer.
        Fixture fixture;
        fixture.log.finish = JobLog::Finish::Manual;
        QSignalSpy finished(fixture.propagator.get(), &BrivelPropagator::finished);
        fixture.propagator->start(newFiles(QList<qint64>(6, large)));

        QTRY_COMPARE(fixture.log.started.size(), 3);
        // For next = 4, three jobs have started and three are running. The flush shows that no
        // fourth starts by itself; then one job ends and the count must rise to four. The same
        // step repeats for the fifth and sixth.
        for (int next = 4; next <= 6; ++next) {
            flushPostedEvents();
            QCOMPARE(fixture.log.started.size(), next - 1);
            fixture.log.finishOldest();
            QTRY_COMPARE(fixture.log.started.size(), next);
        }
        // The loop above ended three of the six jobs, so the last three are still running and have
        // to be ended before the run can finish.
        while (!fixture.log.running.isEmpty())
            fixture.log.finishOldest();
        QTRY_COMPARE(finished.count(), 1);
        QCOMPARE(fixture.log.maxActive, 3);
    }

    // A only has its metadata updated, so it holds back nothing and its files start at once. B
    // must first be created, so B/z waits; the scheduler meanwhile moves on to c, which is why c
    // starts ahead of B/z.
    void foldersBeforeTheirContent()
    {
        Fixture fixture;
        const SyncFileItemVector items {
            makeFolder(QStringLiteral("A"), TIRVO_INSTRUCTION_UPDATE_METADATA, SyncFileItem::None),
            makeItem(QStringLiteral("A/x"), TIRVO_INSTRUCTION_NEW, SyncFileItem::Down),
            makeItem(QStringLiteral("A/y"), TIRVO_INSTRUCTION_NEW, SyncFileItem::Down),
            makeFolder(QStringLiteral("B"), TIRVO_INSTRUCTION_NEW, SyncFileItem::Up),
            makeItem(QStringLiteral("B/z"), TIRVO_INSTRUCTION_NEW, SyncFileItem::Up),
            makeItem(QStringLiteral("c"), TIRVO_INSTRUCTION_NEW, SyncFileItem::Up)};
        QCOMPARE(fixture.run(items), SyncFileItem::Success);

        // B's own job runs before anything inside B; everything else starts in list order.
        QCOMPARE(fixture.log.started,
            QStringList({QStringLiteral("A/x"), QStringLiteral("A/y"), QStringLiteral("B"), QStringLiteral("c"),
                QStringLiteral("B/z")}));
        QVERIFY(
            fixture.log.completed.indexOf(QStringLiteral("B")) < fixture.log.started.indexOf(QStringLiteral("B/z")));
    }

    // Marking f01 as encrypted makes its job one that later jobs must wait for. The limits would
    // leave room for more, since f02 and f03 are small, so the waiting seen here comes from the
    // job and not from a full scheduler.
    void waitingJobBlocksLaterJobs()
    {
        Fixture fixture;
        SyncFileItemVector items = newFiles({large, large, small, small});
        items[1]->_e2eEncryptionStatus = EncryptionStatusEnums::ItemEncryptionStatus::Encrypted;
        QCOMPARE(fixture.run(items), SyncFileItem::Success);

        // Waiting must not reorder the list: f02 and f03 are held back, not moved in front of f01.
        QCOMPARE(fixture.log.started, names(items));
        // The encrypted item starts beside the earlier job, but nothing after it starts until it ended.
        QCOMPARE(fixture.log.runningAtStart.value(QStringLiteral("f01")), QStringList {QStringLiteral("f00")});
        // runningAtStart holds the names of the jobs in flight when the given job started. f00 may
        // still be among them, as it does not have to end first, so the check looks for f01 alone.
        QVERIFY(!fixture.log.runningAtStart.value(QStringLiteral("f02")).contains(QStringLiteral("f01")));
        QVERIFY(!fixture.log.runningAtStart.value(QStringLiteral("f03")).contains(QStringLiteral("f01")));
    }

    // Checks the job property behind the waiting: the item itself carries no encryption status
    // here, and the job learns of it from the journal record of a folder above.
    void itemsBelowEncryptedFoldersWait()
    {
        Fixture fixture;
        SyncJournalFileRecord encrypted;
        encrypted._path = "secret";
        encrypted._type = ItemTypeDirectory;
        encrypted._modtime = 1712345678;
        encrypted._encryptionStatus = EncryptionStatusEnums::JournalDbEncryptionStatus::EncryptedMigratedV2_0;
        QVERIFY(fixture.journal.setFileRecord(encrypted));

        // The encrypted folder is two levels up, and "secret/deeper" has no record of its own, so
        // looking at the direct parent would not be enough.
        const auto inside = makeItem(QStringLiteral("secret/deeper/f"), TIRVO_INSTRUCTION_NEW, SyncFileItem::Up);
        const auto outside = makeItem(QStringLiteral("plain/f"), TIRVO_INSTRUCTION_NEW, SyncFileItem::Up);
        // createJob() hands over a job that no tree owns, so the test holds it in a unique_ptr.
        // The jobs are asked for their properties without being started.
        std::unique_ptr<PropagateItemJob> insideJob(fixture.propagator->createJob(inside));
        std::unique_ptr<PropagateItemJob> outsideJob(fixture.propagator->createJob(outside));
        QCOMPARE(insideJob->parallelism(), PropagatorJob::WaitForFinished);
        QVERIFY(insideJob->hasEncryptedAncestor());
        QCOMPARE(outsideJob->parallelism(), PropagatorJob::FullParallelism);
        QVERIFY(!outsideJob->hasEncryptedAncestor());
    }

    // The last error decides, not the worst: soft then normal gives normal, normal then soft gives
    // soft. A later success does not clear an earlier error, and statuses that are not errors
    // leave the result at Success.
    void compositeResult_data()
    {
        QTest::addColumn<QList<int>>("statuses");
        QTest::addColumn<int>("result");

        QTest::newRow("all fine") << QList<int> {SyncFileItem::Success, SyncFileItem::Success}
                                  << int(SyncFileItem::Success);
        QTest::newRow("soft error, then success")
            << QList<int> {SyncFileItem::SoftError, SyncFileItem::Success} << int(SyncFileItem::SoftError);
        QTest::newRow("soft error, then normal error")
            << QList<int> {SyncFileItem::SoftError, SyncFileItem::NormalError} << int(SyncFileItem::NormalError);
        QTest::newRow("normal error, then soft error")
            << QList<int> {SyncFileItem::NormalError, SyncFileItem::SoftError} << int(SyncFileItem::SoftError);
        QTest::newRow("conflict and ignored do not count")
            << QList<int> {SyncFileItem::Conflict, SyncFileItem::FileIgnored} << int(SyncFileItem::Success);
        QTest::newRow("blacklisted") << QList<int> {SyncFileItem::Success, SyncFileItem::BlacklistedError}
                                     << int(SyncFileItem::BlacklistedError);
    }

    void compositeResult()
    {
        QFETCH(QList<int>, statuses);
        QFETCH(int, result);

        Fixture fixture;
        // Several rows depend on which file ends last, so the jobs are not left to overlap while
        // they run.
        fixture.log.finish = JobLog::Finish::AtOnce;
        // The files sit in a folder, so their statuses first form the folder's result and then
        // pass through it to the result of the run.
        SyncFileItemVector items {
            makeFolder(QStringLiteral("d"), TIRVO_INSTRUCTION_UPDATE_METADATA, SyncFileItem::None)};
        for (int i = 0; i < statuses.size(); ++i) {
            const QString name = QStringLiteral("d/f%1").arg(i);
            items.append(makeItem(name, TIRVO_INSTRUCTION_NEW, SyncFileItem::Up));
            fixture.log.outcomes.insert(name, SyncFileItem::Status(statuses.at(i)));
        }
        fixture.makeLocalFolders(items);
        QCOMPARE(int(fixture.run(items)), result);
    }

    // A run without items must still report its end, and not from inside start(): the spy is empty
    // right after the call, so a caller may connect or store state after starting. The flush at
    // the end would reveal a second finished signal.
    void emptyRunFinishesOnce()
    {
        Fixture fixture;
        QSignalSpy finished(fixture.propagator.get(), &BrivelPropagator::finished);
        fixture.propagator->start({});
        QVERIFY(finished.isEmpty());
        QTRY_COMPARE(finished.count(), 1);
        QCOMPARE(finished.first().first().value<SyncFileItem::Status>(), SyncFileItem::Success);
        flushPostedEvents();
        QCOMPARE(finished.count(), 1);
    }

    // The two instructions differ: NONE yields no job, just a warning and no itemCompleted, while
    // IGNORE completes its item with FileIgnored. Neither spoils the result of the run.
    void itemsWithoutJobAreSkipped()
    {
        Fixture fixture;
        QSignalSpy completed(fixture.propagator.get(), &BrivelPropagator::itemCompleted);
        const auto nothingToDo = makeItem(QStringLiteral("a"), TIRVO_INSTRUCTION_NONE, SyncFileItem::None);
        const auto ignored = makeItem(QStringLiteral("b"), TIRVO_INSTRUCTION_IGNORE, SyncFileItem::None);
        // Qt Test fails the test if this message does not arrive, so the line is also the check
        // that the warning is written.
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("^Useless task found for file \"a\"")));
        QCOMPARE(fixture.run({nothingToDo, ignored}), SyncFileItem::Success);
        QCOMPARE(completed.count(), 1);
        QCOMPARE(completed.first().first().value<SyncFileItemPtr>(), ignored);
        QCOMPARE(ignored->_status, SyncFileItem::FileIgnored);
    }

    void abortStopsTheRun()
    {
        Fixture fixture;
        fixture.log.finish = JobLog::Finish::Manual;
        QSignalSpy finished(fixture.propagator.get(), &BrivelPropagator::finished);
        QSignalSpy completed(fixture.propagator.get(), &BrivelPropagator::itemCompleted);
        fixture.propagator->start(newFiles(QList<qint64>(6, large)));
        QTRY_COMPARE(fixture.log.started.size(), 3);

        // Called twice on purpose: the second call comes while the first abort is under way and
        // must neither reach the jobs again nor cause a second finished signal.
        fixture.propagator->abort();
        fixture.propagator->abort();
        QTRY_COMPARE(finished.count(), 1);
        // The run as a whole reports NormalError although the items it interrupted end with
        // SoftError, as checked below.
        QCOMPARE(finished.first().first().value<SyncFileItem::Status>(), SyncFileItem::NormalError);
        flushPostedEvents();
        QCOMPARE(finished.count(), 1);

        // Each running job was aborted once; nothing started after the abort.
        QCOMPARE(fixture.log.aborts, 3);
        QCOMPARE(fixture.log.started.size(), 3);
        // Six files were listed but three had started; the others produce no itemCompleted signal.
        QCOMPARE(completed.count(), 3);
        for (const auto &arguments : std::as_const(completed)) {
            // Errors caused by the abort are soft and not blacklisted.
            const auto item = arguments.first().value<SyncFileItemPtr>();
            QCOMPARE(item->_status, SyncFileItem::SoftError);
            QVERIFY(!fixture.journal.errorBlacklistEntry(item->_file).isValid());
        }
    }

    // With no run started there is no job to wait for, so abort() reports the end before it
    // returns. The count is therefore compared directly, without an event loop.
    void abortWithoutTree()
    {
        Fixture fixture;
        QSignalSpy finished(fixture.propagator.get(), &BrivelPropagator::finished);
        fixture.propagator->abort();
        QCOMPARE(finished.count(), 1);
        QCOMPARE(finished.first().first().value<SyncFileItem::Status>(), SyncFileItem::NormalError);
    }

    void abortThatNeverFinishes()
    {
        // A job that never confirms its abort: the run still ends, once, and a late finish of the tree
        // reports nothing more.
        const Timings::Override shortGrace(
            withInterval(&Timings::propagatorAbortGrace, std::chrono::milliseconds(100)));
        Fixture fixture;
        fixture.log.finish = JobLog::Finish::Manual;
        fixture.log.confirmsAborts = false;
        QSignalSpy finished(fixture.propagator.get(), &BrivelPropagator::finished);
        fixture.propagator->start(newFiles({large}));
        QTRY_COMPARE(fixture.log.started.size(), 1);

        fixture.propagator->abort();
        // The grace time is set to 100 ms above; the long time-out leaves room for a slow machine
        // and does not slow down a passing test.
        QTRY_COMPARE_WITH_TIMEOUT(finished.count(), 1, 15000);
        QCOMPARE(finished.first().first().value<SyncFileItem::Status>(), SyncFileItem::NormalError);
        // The synchronous abort after the time-out reached the job too.
        QCOMPARE(fixture.log.aborts, 2);

        // The job ends after the run has already been reported as finished, which lets the tree
        // complete late.
        fixture.log.finishOldest();
        flushPostedEvents();
        QCOMPARE(finished.count(), 1);
    }

    void fatalErrorAbortsTheRun()
    {
        Fixture fixture;
        SyncOptions options;
        // With one job at a time, f00 is alone when it fails, so the log shows clearly that f01 to
        // f03 were not started afterwards.
        options._parallelNetworkJobs = 1;
        fixture.propagator->setSyncOptions(options);
        fixture.log.outcomes.insert(QStringLiteral("f00"), SyncFileItem::FatalError);
        const SyncFileItemVector items = newFiles(QList<qint64>(4, large));

        // Just asks for something other than Success; the exact status is checked on the item that
        // failed.
        QVERIFY(fixture.run(items) != SyncFileItem::Success);
        QCOMPARE(items.first()->_status, SyncFileItem::FatalError);
        flushPostedEvents();
        QCOMPARE(fixture.log.started, QStringList {QStringLiteral("f00")});
    }

    // The count of asks stands for the cost of scheduling. If the ends of other jobs led to
    // running ones being asked again, the early jobs of this tree would collect hundreds of asks.
    void runningJobsAreNotAskedAgain()
    {
        // Many jobs that run without counting against the limits (as local work does): the scheduler
        // starts them all, and the ends of the others do not make it ask the running ones again.
        Fixture fixture;
        fixture.log.finish = JobLog::Finish::Manual;
        // Without this the limits would hold back most of the jobs, and the wide tree of running
        // jobs would not come about.
        fixture.log.countsAsNetworkWork = false;
        SyncFileItemVector items;
        for (int folder = 0; folder < 20; ++folder) {
            const QString folderName = QStringLiteral("d%1").arg(folder, 2, 10, QLatin1Char('0'));
            items.append(makeFolder(folderName, TIRVO_INSTRUCTION_UPDATE_METADATA, SyncFileItem::None));
            for (int file = 0; file < 50; ++file)
                items.append(makeItem(folderName + QStringLiteral("/f%1").arg(file, 2, 10, QLatin1Char('0')),
                    TIRVO_INSTRUCTION_NEW, SyncFileItem::Down));
        }
        fixture.makeLocalFolders(items);
        QSignalSpy finished(fixture.propagator.get(), &BrivelPropagator::finished);
        fixture.propagator->start(std::move(items));
        // 20 folders with 50 files make 1000 jobs. The folders do not add to the number, since a
        // metadata update does not appear among the started jobs.
        QTRY_COMPARE(fixture.log.started.size(), 1000);

        while (!fixture.log.running.isEmpty()) {
            fixture.log.finishOldest();
            // Sending the posted events after each end gives the scheduler its chance to walk the
            // tree up to 1000 times, which is what could raise the counts.
            QCoreApplication::sendPostedEvents();
        }
        QTRY_COMPARE(finished.count(), 1);
        QCOMPARE(finished.first().first().value<SyncFileItem::Status>(), SyncFileItem::Success);
        // Asked once to start, and once more to learn that it has nothing more to start.
        for (auto ask = fixture.log.asks.cbegin(); ask != fixture.log.asks.cend(); ++ask)
            QVERIFY2(ask.value() <= 2, qPrintable(QStringLiteral("%1 asked %2 times").arg(ask.key()).arg(ask.value())));
    }

    // Two errors of a dropped connection or network count as NetworkError. Others, even a refused
    // connection or a time-out, are GenericError. A number that is no NetworkError value, such as
    // 500, gives NoError.
    void errorCategories_data()
    {
        QTest::addColumn<QNetworkReply::NetworkError>("error");
        QTest::addColumn<ErrorCategory>("category");

        QTest::newRow("no error") << QNetworkReply::NoError << ErrorCategory::NoError;
        QTest::newRow("remote host closed") << QNetworkReply::RemoteHostClosedError << ErrorCategory::NetworkError;
        QTest::newRow("temporary network failure")
            << QNetworkReply::TemporaryNetworkFailureError << ErrorCategory::NetworkError;
        QTest::newRow("connection refused") << QNetworkReply::ConnectionRefusedError << ErrorCategory::GenericError;
        QTest::newRow("timeout") << QNetworkReply::TimeoutError << ErrorCategory::GenericError;
        QTest::newRow("proxy") << QNetworkReply::ProxyAuthenticationRequiredError << ErrorCategory::GenericError;
        QTest::newRow("content gone") << QNetworkReply::ContentGoneError << ErrorCategory::GenericError;
        QTest::newRow("unknown server error") << QNetworkReply::UnknownServerError << ErrorCategory::GenericError;
        QTest::newRow("value outside the table") << QNetworkReply::NetworkError(500) << ErrorCategory::NoError;
    }

    void errorCategories()
    {
        QFETCH(QNetworkReply::NetworkError, error);
        QFETCH(ErrorCategory, category);
        QCOMPARE(PropagatorJob::errorCategoryFromNetworkError(error), category);
    }
};

// The main function creates a QCoreApplication, enough for posted events and timers without a
// display. The moc file is included because the Q_OBJECT class is defined in this source file.
QTEST_GUILESS_MAIN(TestPropagatorScheduling)
#include "testpropagatorscheduling.moc"
