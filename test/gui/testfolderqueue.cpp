// The folder manager's sync queue with its clock driven by the test: the failure delays and the pause
// after a run, the 5 s tick, one entry per folder, forced syncs, syncing switched off, deferred
// enqueues, and folders that were removed or unloaded leaving no trace. The local-discovery policy,
// which reads its interval once per process, runs in child processes.
#include "childtestrun.h"
#include "folderfixture.h"
#include "folders/folderwatcher.h"
#include "guitestmain.h"

using namespace Qiv;
using namespace FolderTest;
using namespace Qiv::Testing;

namespace {

/// Makes the folder's next n runs fail at the server's root listing.
void failNextRuns(FolderFixture &fixture, int n)
{
    // The number counts requests, not runs. The two agree because a run ends at its failed listing
    // and uses up one fault; tickSchedulesDueFolders() checks this through
    // consecutiveFailingSyncs(). With n = 0 the next run succeeds.
    fixture.dav.model.addFault("PROPFIND", TestHelpers::DavServer::davRoot + QLatin1Char('*'), Fault::status(500), n);
}

} // namespace

// Most queue checks follow one pattern: setSyncEnabled(false) first, then schedule, then read
// items() or startTimer(). With syncing off the queue still takes entries and arms its timer but
// starts no run, so the entries stay to be looked at.
class TestFolderQueue : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void failureDelays_data()
    {
        QTest::addColumn<int>("failures");
        QTest::addColumn<int>("seconds");
        // The rows sit on both sides of the steps: nothing up to 2 failures, 10 s from 3, 30 s
        // from 5 and 60 s from 7. The row with 20 shows that the delay grows no further.
        QTest::newRow("none") << 0 << 0;
        QTest::newRow("2") << 2 << 0;
        QTest::newRow("3") << 3 << 10;
        QTest::newRow("4") << 4 << 10;
        QTest::newRow("5") << 5 << 30;
        QTest::newRow("6") << 6 << 30;
        QTest::newRow("7") << 7 << 60;
        QTest::newRow("20") << 20 << 60;
    }

    void failureDelays()
    {
        QFETCH(int, failures);
        QFETCH(int, seconds);
        QCOMPARE(FolderSyncQueue::failureDelaySeconds(failures), seconds);
    }

    void pauseAfterRun_data()
    {
        QTest::addColumn<qint64>("duration");
        QTest::addColumn<qint64>("pause");
        // The values fit 50 times the square root of the duration in milliseconds, cut to a whole
        // number: 400 ms gives 50 * 20 = 1000, and 1000 ms gives 1581. One hour would give 94868
        // and is capped at 60000.
        QTest::newRow("4 ms") << qint64(4) << qint64(100);
        QTest::newRow("400 ms") << qint64(400) << qint64(1000);
        QTest::newRow("1 s") << qint64(1000) << qint64(1581);
        QTest::newRow("10 s") << qint64(10000) << qint64(5000);
        QTest::newRow("1 min") << qint64(60000) << qint64(12247);
        QTest::newRow("1 h") << qint64(3600000) << qint64(60000);
    }

    void pauseAfterRun()
    {
        QFETCH(qint64, duration);
        QFETCH(qint64, pause);
        QCOMPARE(FolderSyncQueue::pauseAfterRun(duration), pause);
    }

    void delayBeforeTheNextStart_data()
    {
        QTest::addColumn<int>("duration");
        QTest::addColumn<int>("since");
        QTest::addColumn<bool>("immediate");
        QTest::addColumn<int>("delay");
        // The delay is the pause after the last run minus the time gone since: 1000 - 50 = 950 for
        // the first row and 60000 - 10000 = 50000 for the second. In the third, 100 - 500 is below
        // zero and the timer gets 1 ms.
        QTest::newRow("400 ms, 50 ms ago") << 400 << 50 << false << 950;
        QTest::newRow("1 h, 10 s ago") << 3600000 << 10000 << false << 50000;
        QTest::newRow("4 ms, 500 ms ago") << 4 << 500 << false << 1;
        // An immediate request skips the pause altogether; after a run of an hour a normal one
        // would wait 60 s.
        QTest::newRow("immediate after a long run") << 3600000 << 0 << true << 0;
    }

    void delayBeforeTheNextStart()
    {
        QFETCH(int, duration);
        QFETCH(int, since);
        QFETCH(bool, immediate);
        QFETCH(int, delay);
        FolderFixture fixture;
        ManualClock clock;
        const Timings::Override movableClock(clock.timings());
        Folder *folder = fixture.addFolder(QStringLiteral("f"));
        // Declared after the clock, so it is destroyed before it. That cuts the connection, and
        // the lambda can't touch a clock that is gone while the fixture is still being taken down.
        QObject context;
        // The clock stands still unless the test moves it. Moving it as the run starts makes the
        // measured duration exactly the row's value, however long the real sync takes.
        connect(folder, &Folder::syncStarted, &context, [&] { clock.now += std::chrono::milliseconds(duration); });
        QVERIFY(FolderFixture::sync(folder));
        QCOMPARE(folder->msecLastSyncDuration(), duration);
        clock.now += std::chrono::milliseconds(since);

        // Syncing goes off before the folder is scheduled, so the timer is armed but its firing
        // can't start a run that would change the last duration.
        fixture.manager->setSyncEnabled(false);
        if (immediate)
            fixture.manager->scheduleFolderForImmediateSync(folder);
        else
            fixture.manager->scheduleFolder(folder);
        QVERIFY(fixture.manager->syncQueue()->startTimer().isActive());
        QCOMPARE(fixture.manager->syncQueue()->startTimer().intervalAsDuration(), std::chrono::milliseconds(delay));
        if (immediate) {
            // The request is used up: the next arming has the normal delay again.
            QTRY_VERIFY(!fixture.manager->syncQueue()->startTimer().isActive());
            // The run of an hour ended 0 ms ago on the test's clock, so the full, capped pause of
            // 60000 ms is due again. A request that stayed in force would give 0.
            fixture.manager->syncQueue()->startSoon();
            QCOMPARE(fixture.manager->syncQueue()->startTimer().intervalAsDuration(), 60000ms);
        }
    }

    // Before its first run the manager has no run to pause after: the first start waits for nothing.
    // Later starts pause at least a little, also when the folder of the last run went.
    void firstRunStartsAtOnce()
    {
        FolderFixture fixture;
        Folder *first = fixture.addFolder(QStringLiteral("first"));
        Folder *second = fixture.addFolder(QStringLiteral("second"));
        // The enqueue alone arms the timer, also with syncing off, so its interval can be read
        // before a run takes place.
        fixture.manager->setSyncEnabled(false);
        fixture.manager->scheduleFolder(first);
        QVERIFY(fixture.manager->syncQueue()->startTimer().isActive());
        QCOMPARE(fixture.manager->syncQueue()->startTimer().intervalAsDuration(), 0ms);
        // The run itself, started by the queue (a request for an immediate start would hide the pause).
        QSignalSpy finished(first, &Folder::syncFinished);
        // Switching syncing on arms the timer for the waiting entry, so the run comes from the
        // queue and counts as its last run.
        fixture.manager->setSyncEnabled(true);
        QVERIFY(finished.wait(TestTimeouts::wait));

        // The folder need not be deleted before removeFolder() returns, so the test waits until
        // the QPointer is null. Only then is the duration of the last run really out of reach.
        const QPointer<Folder> gone(first);
        fixture.manager->removeFolder(first);
        QTRY_VERIFY(!gone);
        fixture.manager->setSyncEnabled(false);
        fixture.manager->scheduleFolder(second);
        QVERIFY(fixture.manager->syncQueue()->startTimer().isActive());
        // The last run can't be asked for its duration any more, and the delay falls back to the
        // smallest pause, 100 ms, rather than to the 0 of a manager that has not run anything.
        QCOMPARE(fixture.manager->syncQueue()->startTimer().intervalAsDuration(), 100ms);
    }

    void tickSchedulesDueFolders_data()
    {
        QTest::addColumn<int>("failures");
        QTest::addColumn<qint64>("since");
        QTest::addColumn<bool>("scheduled");
        // Three limits are tested, mostly 1 ms past the mark: 10 s after one failure, 60 s after
        // two, and the forced interval of two hours (7200000 ms) with no failure or with three.
        QTest::newRow("fine, recent") << 0 << qint64(60001) << false;
        QTest::newRow("fine, forced interval passed") << 0 << qint64(7200001) << true;
        QTest::newRow("one failure, 9 s") << 1 << qint64(9000) << false;
        QTest::newRow("one failure, 10 s") << 1 << qint64(10001) << true;
        QTest::newRow("two failures, 10 s") << 2 << qint64(10001) << false;
        QTest::newRow("two failures, 60 s") << 2 << qint64(60001) << true;
        // From the third failure on the quick retries end: 60 s is no longer enough and the folder
        // waits for the forced interval.
        QTest::newRow("three failures, 60 s") << 3 << qint64(60001) << false;
        QTest::newRow("three failures, forced interval passed") << 3 << qint64(7200001) << true;
    }

    void tickSchedulesDueFolders()
    {
        QFETCH(int, failures);
        QFETCH(qint64, since);
        QFETCH(bool, scheduled);
        FolderFixture fixture;
        ManualClock clock;
        const Timings::Override movableClock(clock.timings());
        Folder *folder = fixture.addFolder(QStringLiteral("f"));
        failNextRuns(fixture, failures);
        // With no failures wanted, one run still takes place, so that there is a last sync from
        // which the time can be counted.
        for (int run = 0; run < std::max(failures, 1); ++run)
            QVERIFY(FolderFixture::sync(folder));
        QCOMPARE(folder->consecutiveFailingSyncs(), failures);
        // A tick passes over a folder with an etag request under way, so a request left from the
        // runs would make a due folder look as if it were not due.
        QTRY_VERIFY(!folder->etagJob());

        fixture.manager->setSyncEnabled(false);
        clock.now += std::chrono::milliseconds(since);
        // The tick's slot is called by name instead of waiting for its timer. Both objects live in
        // this thread, so it has run by the time the call returns.
        QMetaObject::invokeMethod(fixture.manager.get(), "slotScheduleFolderByTime");
        if (scheduled) {
            // After failures the enqueue can be deferred, so the folder may show up a little later
            // than the tick.
            QTRY_VERIFY(fixture.manager->syncQueue()->items().contains(folder));
        } else {
            // Longer than any failure delay of these rows.
            QTest::qWait(FolderSyncQueue::failureDelaySeconds(failures) * 10 + 50);
            // An enqueue that was wrongly deferred would not be visible at once, so an empty queue
            // proves something only after the wait: 50 ms for up to two failures, 10 * 10 + 50 =
            // 150 ms for three.
            QVERIFY(fixture.manager->syncQueue()->items().isEmpty());
        }
    }

    void tickSkipsFoldersWithAnEtagRequest()
    {
        FolderFixture fixture;
        ManualClock clock;
        const Timings::Override movableClock(clock.timings());
        Folder *folder = fixture.addFolder(QStringLiteral("f"));
        fixture.manager->setSyncEnabled(false);
        QMetaObject::invokeMethod(folder, "slotRunEtagJob");
        // The test doesn't return to the event loop before the tick below, so the request can't
        // finish in between.
        QVERIFY(folder->etagJob());
        // The forced interval has passed, so the folder would be due; the open request is what
        // keeps it out of the queue.
        clock.now += 7200001ms;
        QMetaObject::invokeMethod(fixture.manager.get(), "slotScheduleFolderByTime");
        QVERIFY(fixture.manager->syncQueue()->items().isEmpty());
    }

    void oneEntryPerFolderAndDeferredEnqueue()
    {
        FolderFixture fixture;
        Folder *folder = fixture.addFolder(QStringLiteral("f"));
        // Three is the lowest number of failures with a delay. With two the folder would enter the
        // queue at once and the deferred path would not be reached.
        failNextRuns(fixture, 3);
        for (int run = 0; run < 3; ++run)
            QVERIFY(FolderFixture::sync(folder));
        QCOMPARE(folder->consecutiveFailingSyncs(), 3);
        fixture.manager->setSyncEnabled(false);

        // Two requests within the failure delay: queued once, after the delay.
        QSignalSpy queueChanged(fixture.manager->syncQueue(), &FolderSyncQueue::changed);
        fixture.manager->scheduleFolder(folder);
        fixture.manager->scheduleFolder(folder);
        QVERIFY(fixture.manager->syncQueue()->items().isEmpty());
        QTRY_COMPARE(fixture.manager->syncQueue()->items(), QList<SyncQueueItem *>({folder}));
        QTest::qWait(200);
        QCOMPARE(fixture.manager->syncQueue()->items(), QList<SyncQueueItem *>({folder}));
        // The folder appears once in the list either way if a second enqueue is ignored; the
        // single signal shows that the second request left no further trace.
        QCOMPARE(queueChanged.size(), 1);
        // A request while queued keeps the one entry.
        fixture.manager->scheduleFolder(folder);
        QCOMPARE(fixture.manager->syncQueue()->items(), QList<SyncQueueItem *>({folder}));
    }

    void unloadedFolderIsNotEnqueuedLater()
    {
        FolderFixture fixture;
        Folder *folder = fixture.addFolder(QStringLiteral("f"));
        failNextRuns(fixture, 3);
        for (int run = 0; run < 3; ++run)
            QVERIFY(FolderFixture::sync(folder));
        fixture.manager->setSyncEnabled(false);
        fixture.manager->scheduleFolder(folder);
        // Unloading takes the folder out of the manager but leaves it alive, and the test deletes
        // it at the end. It has to live through the wait: the deferred enqueue must be dropped
        // because of the unloading, not because the object is gone.
        fixture.manager->unloadFolder(folder);
        QTest::qWait(200);
        QVERIFY(fixture.manager->syncQueue()->items().isEmpty());
        delete folder;
    }

    void forceSyncPutsTheFolderFirst()
    {
        FolderFixture fixture;
        Folder *a = fixture.addFolder(QStringLiteral("a"));
        Folder *b = fixture.addFolder(QStringLiteral("b"));
        Folder *c = fixture.addFolder(QStringLiteral("c"));
        fixture.manager->setSyncEnabled(false);
        fixture.manager->scheduleFolder(a);
        fixture.manager->scheduleFolder(b);
        c->setSyncPaused(true);
        // Paused folders are dropped at their turn, so forcing a sync has to lift the pause as
        // well as move the folder ahead of a and b, which keep their order.
        fixture.manager->forceSyncForFolder(c);
        QVERIFY(!c->syncPaused());
        QCOMPARE(fixture.manager->syncQueue()->items(), QList<SyncQueueItem *>({c, a, b}));
    }

    void disabledSyncingKeepsTheQueue()
    {
        FolderFixture fixture;
        Folder *folder = fixture.addFolder(QStringLiteral("f"));
        fixture.manager->setSyncEnabled(false);
        QSignalSpy started(folder, &Folder::syncStarted);
        fixture.manager->scheduleFolderForImmediateSync(folder);
        // The timer has fired once this holds, so the checks below see what the queue does at the
        // folder's turn with syncing off: no run, and the entry stays.
        QTRY_VERIFY(!fixture.manager->syncQueue()->startTimer().isActive());
        QCOMPARE(started.size(), 0);
        QCOMPARE(fixture.manager->syncQueue()->items(), QList<SyncQueueItem *>({folder}));
        QSignalSpy finished(folder, &Folder::syncFinished);
        fixture.manager->setSyncEnabled(true);
        // The earlier firing left the timer stopped, so switching syncing on has to arm it again,
        // or the waiting entry would stay until something else was scheduled.
        QVERIFY(fixture.manager->syncQueue()->startTimer().isActive());
        QVERIFY(finished.wait(TestTimeouts::wait));
        QCOMPARE(started.size(), 1);
    }

    void pausedFolderIsDroppedAtItsTurn()
    {
        FolderFixture fixture;
        Folder *folder = fixture.addFolder(QStringLiteral("f"));
        fixture.manager->setSyncEnabled(false);
        fixture.manager->scheduleFolder(folder);
        folder->setSyncPaused(true);
        // Pausing doesn't touch the queue; the entry goes when its turn comes.
        QCOMPARE(fixture.manager->syncQueue()->items(), QList<SyncQueueItem *>({folder}));
        // Created after the scheduling, so the first signal it sees is the one for dropping the
        // entry.
        QSignalSpy queueChanged(fixture.manager->syncQueue(), &FolderSyncQueue::changed);
        fixture.manager->setSyncEnabled(true);
        QVERIFY(queueChanged.wait(TestTimeouts::wait));
        QVERIFY(fixture.manager->syncQueue()->items().isEmpty());
        // Unpausing schedules it.
        fixture.manager->setSyncEnabled(false);
        folder->setSyncPaused(false);
        QCOMPARE(fixture.manager->syncQueue()->items(), QList<SyncQueueItem *>({folder}));
    }

    void removedPausedFolderLeavesNoTrace()
    {
        FolderFixture fixture;
        Folder *paused = fixture.addFolder(QStringLiteral("f"));
        paused->setSyncPaused(true);
        // Pausing also switches off etag polling for the folder. That mark has to go with the
        // folder, or it could pass to another one.
        QVERIFY(fixture.manager->etagPoller()->isPollDisabled(paused));
        fixture.manager->removeFolder(paused);

        // A new folder, possibly at the same address, is not taken for the removed one: it is polled.
        ManualClock clock;
        const Timings::Override movableClock(clock.timings());
        Folder *fresh = fixture.addFolder(QStringLiteral("f"));
        QVERIFY(!fixture.manager->etagPoller()->isPollDisabled(fresh));
        // An hour on the test's clock makes the folder due for polling, so a request that doesn't
        // come would mean it is still taken for disabled.
        clock.now += std::chrono::hours(1);
        QMetaObject::invokeMethod(fixture.manager.get(), "slotEtagPollTimerTimeout");
        QTRY_VERIFY(fresh->etagJob());

        // An unloaded folder that lives on is not kept as disabled or queued either.
        fresh->setSyncPaused(true);
        // After unloading, the folder belongs to the test, which can still ask about the living
        // object and then deletes it.
        fixture.manager->unloadFolder(fresh);
        QVERIFY(!fixture.manager->etagPoller()->isPollDisabled(fresh));
        delete fresh;
    }

    void localDiscoveryPolicy_data()
    {
        QTest::addColumn<QByteArray>("interval");
        QTest::addColumn<QStringList>("styles");
        // Runs: the first with a reliable watcher, the second after a change, the third after
        // the watcher lost changes.
        QTest::newRow("never again after the first")
            << QByteArray("-1")
            << QStringList({QStringLiteral("FilesystemOnly"), QStringLiteral("DatabaseAndFilesystem"),
                   QStringLiteral("FilesystemOnly")});
        QTest::newRow("always") << QByteArray("0")
                                << QStringList({QStringLiteral("FilesystemOnly"), QStringLiteral("FilesystemOnly"),
                                       QStringLiteral("FilesystemOnly")});
    }

    void localDiscoveryPolicy()
    {
        QFETCH(QByteArray, interval);
        QFETCH(QStringList, styles);
        // The parent process runs this same test and row in a child with the variable set and
        // reports the child's failure text. The child skips this block and does the work below.
        if (!TestHelpers::isChildRun()) {
            const QString failure
                = TestHelpers::runCurrentTestInChild(QStringLiteral("BRIVEL_FULL_LOCAL_DISCOVERY_INTERVAL"), interval);
            QVERIFY2(failure.isEmpty(), qPrintable(failure));
            return;
        }
        FolderFixture fixture;
        ManualClock clock;
        const Timings::Override movableClock(clock.timings());
        Folder *folder = fixture.addFolder(QStringLiteral("f"));
        // Without a watcher the folder could not know of changes between runs, and the second
        // run's expected style depends on that knowledge.
        QVERIFY(folder->localChanges()->folderWatcher());
        QStringList seen;
        // The engine tells the style of its last run, so this has to be called after each sync and
        // before the next.
        const auto record = [&] {
            seen.append(folder->syncEngine().lastLocalDiscoveryStyle() == LocalDiscoveryEnums::FilesystemOnly
                    ? QStringLiteral("FilesystemOnly")
                    : QStringLiteral("DatabaseAndFilesystem"));
        };
        QVERIFY(FolderFixture::sync(folder));
        record();
        clock.now += 1000ms;
        QVERIFY(FolderFixture::writeFile(folder->path() + QStringLiteral("new.txt"), "new"));
        // The signal is sent by hand, so the test doesn't depend on when, or whether, the system
        // reports the new file.
        Q_EMIT folder->localChanges()->folderWatcher()->pathChanged(folder->path() + QStringLiteral("new.txt"));
        QVERIFY(FolderFixture::sync(folder));
        record();
        // A run that reads unchanged parts from the database must still look at the reported path;
        // the upload shows that the new file was found.
        QVERIFY(fixture.dav.tree.contains(QStringLiteral("new.txt")));
        // After lost changes the reported paths may be incomplete, so the next run has to read the
        // whole file system even with the interval -1.
        Q_EMIT folder->localChanges()->folderWatcher()->lostChanges();
        QVERIFY(FolderFixture::sync(folder));
        record();
        QCOMPARE(seen, styles);
    }
};

MERRIXDESK_GUI_TEST_MAIN(TestFolderQueue)
#include "testfolderqueue.moc"
