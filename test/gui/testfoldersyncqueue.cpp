// The sync queue alone, with items of its own instead of folders and no folder manager: their order,
// items that went or cannot sync, one run at a time, the failure delay, and the delay the start
// timer is armed with.
#include "folders/foldersyncqueue.h"
#include "folders/syncqueueitem.h"
#include "guitestmain.h"
#include "timings.h"

#include <QSignalSpy>
#include <memory>

using namespace Qiv;
using namespace std::chrono_literals;

namespace {

/// An item whose state the test sets; it records its starts in a shared list.
class FakeItem : public QObject, public SyncQueueItem
{
public:
    FakeItem(const QString &name, QStringList *starts)
        : _name(name)
        , _starts(starts)
    {
    }

    QObject *queueLifetime() override { return this; }
    QString alias() const override { return _name; }
    bool canSync() const override { return ready; }
    bool isSyncRunning() const override { return running; }
    int consecutiveFailingSyncs() const override { return failures; }
    qint64 msecSinceLastSync() const override { return since; }
    qint64 msecLastSyncDuration() const override { return duration; }
    void prepareToSync() override { ++prepared; }
    void startQueuedSync() override
    {
        running = true;
        _starts->append(_name);
    }

    bool ready = true;
    bool running = false;
    int failures = 0;
    qint64 since = 0;
    qint64 duration = 0;
    int prepared = 0;

private:
    QString _name;
    QStringList *_starts;
};

/// Items "a", "b" and "c" and a queue; `othersRunning` are the items whose run the queue did not
/// start.
struct QueueFixture
{
    QStringList starts;
    QList<SyncQueueItem *> othersRunning;
    FolderSyncQueue queue {[this] { return othersRunning; }};
    std::unique_ptr<FakeItem> a = std::make_unique<FakeItem>(QStringLiteral("a"), &starts);
    std::unique_ptr<FakeItem> b = std::make_unique<FakeItem>(QStringLiteral("b"), &starts);
    std::unique_ptr<FakeItem> c = std::make_unique<FakeItem>(QStringLiteral("c"), &starts);

    [[nodiscard]] QStringList names() const
    {
        QStringList names;
        for (SyncQueueItem *item : queue.items())
            names.append(item->alias());
        return names;
    }

    /// Starts `item`'s run through the queue and ends it as one of that duration, `since` ago.
    void runAndFinish(FakeItem *item, qint64 duration, qint64 since)
    {
        queue.schedule(item);
        QTRY_COMPARE(queue.current(), item);
        QVERIFY(!queue.startTimer().isActive());
        item->running = false;
        item->duration = duration;
        item->since = since;
        queue.runFinished(item);
        QCOMPARE(queue.current(), nullptr);
    }
};

} // namespace

class TestFolderSyncQueue : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Items join at the back or, scheduled next, at the front, each once; one deleted while it
    // waits drops out and is never started.
    void orderAndItemsThatWent()
    {
        QueueFixture f;
        f.queue.setEnabled(false);
        QSignalSpy queued(&f.queue, &FolderSyncQueue::queued);
        f.queue.schedule(f.a.get());
        f.queue.schedule(f.b.get());
        f.queue.schedule(f.c.get());
        f.queue.schedule(f.a.get());
        f.queue.scheduleNext(f.c.get());
        QCOMPARE(f.names(), (QStringList {"c", "a", "b"}));
        QCOMPARE(queued.size(), 4);
        QCOMPARE(f.a->prepared, 1);
        QCOMPARE(f.c->prepared, 2);

        QVERIFY(f.queue.remove(f.a.get()));
        QVERIFY(!f.queue.remove(f.a.get()));
        QVERIFY(!f.queue.contains(f.a.get()));
        f.queue.schedule(f.a.get());
        f.queue.removeIf([&f](SyncQueueItem *item) { return item == f.c.get(); });
        QCOMPARE(f.names(), (QStringList {"b", "a"}));

        f.b.reset();
        QCOMPARE(f.names(), QStringList {"a"});
        QCOMPARE(f.queue.size(), 2);
        f.queue.setEnabled(true);
        f.queue.startNext();
        QCOMPARE(f.starts, QStringList {"a"});
        QVERIFY(f.queue.isEmpty());
    }

    // An item that cannot sync is not queued (and is reported when scheduled at the back); one
    // that can no longer sync when its turn comes is dropped up to the first that can.
    void onlyItemsThatCanSync()
    {
        QueueFixture f;
        QSignalSpy notReady(&f.queue, &FolderSyncQueue::notReady);
        f.a->ready = false;
        f.queue.schedule(f.a.get());
        f.queue.scheduleNext(f.a.get());
        QVERIFY(f.queue.isEmpty());
        QCOMPARE(notReady.size(), 1);
        QCOMPARE(notReady.first().first().value<SyncQueueItem *>(), f.a.get());

        f.queue.setEnabled(false);
        f.a->ready = true;
        for (FakeItem *item : {f.a.get(), f.b.get(), f.c.get()})
            f.queue.schedule(item);
        f.a->ready = false;
        f.c->ready = false;
        f.queue.setEnabled(true);
        f.queue.startNext();
        QCOMPARE(f.starts, QStringList {"b"});
        QCOMPARE(f.names(), QStringList {"c"});
        f.b->running = false;
        f.queue.runFinished(f.b.get());
        f.queue.startNext();
        QCOMPARE(f.starts, QStringList {"b"});
        QVERIFY(f.queue.isEmpty());
    }

    // One run at a time: while the queue's run or another one goes on, nothing starts and the start
    // timer is not armed; the end of the queue's run lets the next start, that of a run the queue
    // did not start too, but not while the queue's own goes on. Disabled, nothing starts.
    void oneRunAtATime()
    {
        QueueFixture f;
        QSignalSpy starting(&f.queue, &FolderSyncQueue::starting);
        f.queue.schedule(f.a.get());
        f.queue.schedule(f.b.get());
        QTRY_COMPARE(f.starts, QStringList {"a"});
        QCOMPARE(starting.size(), 1);
        f.queue.startNext();
        f.queue.startSoon();
        QVERIFY(!f.queue.startTimer().isActive());
        QCOMPARE(f.starts, QStringList {"a"});

        // The end of another run leaves the queue's own waiting.
        f.queue.runFinished(f.c.get());
        QVERIFY(!f.queue.startTimer().isActive());
        QCOMPARE(f.queue.current(), f.a.get());

        f.othersRunning = {f.c.get()};
        f.a->running = false;
        f.queue.runFinished(f.a.get());
        QVERIFY(!f.queue.startTimer().isActive());
        f.queue.startNext();
        QCOMPARE(f.starts, QStringList {"a"});

        f.othersRunning.clear();
        f.queue.setEnabled(false);
        f.queue.runFinished(f.c.get());
        QVERIFY(f.queue.startTimer().isActive());
        QTRY_VERIFY(!f.queue.startTimer().isActive());
        QCOMPARE(f.starts, QStringList {"a"});
        f.queue.setEnabled(true);
        QTRY_COMPARE(f.starts, (QStringList {"a", "b"}));
    }

    // An item that failed three runs in a row joins after its failure delay, once however often it
    // is scheduled meanwhile; taken out meanwhile it still joins, forgotten it does not.
    void failureDelay()
    {
        QueueFixture f;
        Timings timings = Timings::current();
        timings.folderFailureDelayUnit = 1ms;
        const Timings::Override shortDelays(timings);
        f.queue.setEnabled(false);
        for (FakeItem *item : {f.a.get(), f.b.get(), f.c.get()})
            item->failures = 3;
        f.queue.schedule(f.a.get());
        f.queue.schedule(f.b.get());
        f.queue.remove(f.b.get());
        f.queue.forget(f.a.get());
        f.queue.schedule(f.c.get());
        f.queue.schedule(f.c.get());
        QVERIFY(f.queue.isEmpty());
        QTRY_COMPARE(f.names(), (QStringList {"b", "c"}));
        QCOMPARE(f.c->prepared, 1);
        QVERIFY(!f.queue.contains(f.a.get()));
    }

    void theStartTimersDelay_data()
    {
        QTest::addColumn<qint64>("duration");
        QTest::addColumn<qint64>("since");
        QTest::addColumn<bool>("lastGone");
        QTest::addColumn<qint64>("delay");
        QTest::newRow("first run") << qint64(-1) << qint64(0) << false << qint64(0);
        QTest::newRow("last item gone") << qint64(400) << qint64(50) << true << qint64(100);
        QTest::newRow("400 ms run 50 ms ago") << qint64(400) << qint64(50) << false << qint64(950);
        QTest::newRow("1 h run 10 s ago") << qint64(3600000) << qint64(10000) << false << qint64(50000);
        QTest::newRow("4 ms run 500 ms ago") << qint64(4) << qint64(500) << false << qint64(1);
    }

    // The first start waits for nothing, later ones pause after the run before.
    void theStartTimersDelay()
    {
        QFETCH(qint64, duration);
        QFETCH(qint64, since);
        QFETCH(bool, lastGone);
        QFETCH(qint64, delay);
        QueueFixture f;
        if (duration >= 0)
            f.runAndFinish(f.a.get(), duration, since);
        if (lastGone)
            f.a.reset();
        f.queue.setEnabled(false);
        f.queue.schedule(f.b.get());
        QVERIFY(f.queue.startTimer().isActive());
        QVERIFY(f.queue.startTimer().isSingleShot());
        QCOMPARE(f.queue.startTimer().intervalAsDuration(), std::chrono::milliseconds(delay));
    }

    // An immediate start is asked for once; an empty queue arms nothing, an armed timer is not
    // armed again.
    void anImmediateStartOnce()
    {
        QueueFixture f;
        f.runAndFinish(f.a.get(), 3600000, 0);
        f.queue.setEnabled(false);
        f.queue.startSoon();
        QVERIFY(!f.queue.startTimer().isActive());
        f.queue.scheduleForImmediateSync(f.b.get());
        QCOMPARE(f.queue.startTimer().intervalAsDuration(), 0ms);
        f.queue.scheduleForImmediateSync(f.c.get());
        QCOMPARE(f.queue.startTimer().intervalAsDuration(), 0ms);
        QTRY_VERIFY(!f.queue.startTimer().isActive());
        f.queue.startSoon();
        QCOMPARE(f.queue.startTimer().intervalAsDuration(), 0ms);
        QTRY_VERIFY(!f.queue.startTimer().isActive());
        f.queue.startSoon();
        QCOMPARE(f.queue.startTimer().intervalAsDuration(), 60000ms);
    }

    // Whoever shows the waiting items hears of each change: an item joining, one taken out, for
    // good or by a predicate, and the queue emptied; taking out an item that does not wait, or
    // moving a waiting one to the front, is one change or none.
    void changesOfTheWaitingItemsAreTold()
    {
        QueueFixture f;
        f.queue.setEnabled(false);
        QSignalSpy changed(&f.queue, &FolderSyncQueue::changed);
        f.queue.schedule(f.a.get());
        f.queue.schedule(f.b.get());
        f.queue.schedule(f.c.get());
        QCOMPARE(changed.size(), 3);
        f.queue.scheduleNext(f.c.get());
        QCOMPARE(changed.size(), 4);
        QVERIFY(f.queue.remove(f.a.get()));
        QCOMPARE(changed.size(), 5);
        QVERIFY(!f.queue.remove(f.a.get()));
        QVERIFY(!f.queue.forget(f.a.get()));
        QCOMPARE(changed.size(), 5);
        QVERIFY(f.queue.forget(f.b.get()));
        QCOMPARE(changed.size(), 6);
        f.queue.removeIf([&f](SyncQueueItem *item) { return item == f.c.get(); });
        QCOMPARE(changed.size(), 7);
        QVERIFY(f.queue.isEmpty());
        f.queue.schedule(f.a.get());
        f.queue.clear();
        QCOMPARE(changed.size(), 9);
        QVERIFY(f.queue.items().isEmpty());
    }
};

MERRIXDESK_GUI_TEST_MAIN(TestFolderSyncQueue)
#include "testfoldersyncqueue.moc"
