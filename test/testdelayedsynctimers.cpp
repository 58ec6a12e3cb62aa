// The sync engine's delayed-sync timers on their own: a timer starts a run when its files' delay has
// passed, waits on while no run may start, and files whose delays lie within a minute share one.
#include "engine/delayedsynctimers.h"
#include "testtimeouts.h"
#include "timingstesthelpers.h"

#include <QTest>

using namespace Qiv;
using namespace TestHelpers;
using namespace std::chrono_literals;

class TestDelayedSyncTimers : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void startsARunWhenTheDelayHasPassed()
    {
        int runs = 0;
        DelayedSyncTimers timers([] { return true; }, [&runs] { ++runs; });
        timers.schedule({{QStringLiteral("a.txt"), 0}, {QStringLiteral("b.txt"), 0}});
        QCOMPARE(timers.timerCount(), 1);
        QVERIFY(timers.isScheduled(QStringLiteral("a.txt")));
        QTRY_COMPARE_WITH_TIMEOUT(runs, 1, TestTimeouts::wait);
        QVERIFY(!timers.isScheduled(QStringLiteral("a.txt")));
        QVERIFY(!timers.isScheduled(QStringLiteral("b.txt")));
        // The fired timer goes on a later turn of the event loop, not while it emits.
        QTRY_COMPARE_WITH_TIMEOUT(timers.timerCount(), 0, TestTimeouts::wait);
        QCOMPARE(runs, 1);
    }

    void waitsWhileNoRunMayStart()
    {
        const Timings::Override quickRetries(withInterval(&Timings::scheduledSyncRetryDelay, 1ms));
        int asked = 0;
        int runs = 0;
        DelayedSyncTimers timers([&asked] { return ++asked >= 3; }, [&runs] { ++runs; });
        timers.schedule({{QStringLiteral("a.txt"), 0}});
        QTRY_COMPARE_WITH_TIMEOUT(runs, 1, TestTimeouts::wait);
        QCOMPARE(asked, 3);
        QVERIFY(!timers.isScheduled(QStringLiteral("a.txt")));
    }

    void filesWithinAMinuteShareATimer()
    {
        int runs = 0;
        DelayedSyncTimers timers([] { return true; }, [&runs] { ++runs; });
        timers.schedule({{QStringLiteral("a"), 100}, {QStringLiteral("b"), 110}});
        QCOMPARE(timers.timerCount(), 1);
        // Twenty seconds after the running timer: it waits for the later file instead.
        timers.schedule({{QStringLiteral("c"), 130}});
        QCOMPARE(timers.timerCount(), 1);
        timers.schedule({{QStringLiteral("d"), 300}});
        QCOMPARE(timers.timerCount(), 2);
        // A file whose timer waits at least as long keeps it.
        timers.schedule({{QStringLiteral("d"), 200}});
        QCOMPARE(timers.timerCount(), 2);

        timers.unschedule({QStringLiteral("d")});
        QCOMPARE(timers.timerCount(), 1);
        QVERIFY(!timers.isScheduled(QStringLiteral("d")));
        timers.unschedule({QStringLiteral("a"), QStringLiteral("b")});
        QCOMPARE(timers.timerCount(), 1);
        timers.unschedule({QStringLiteral("c")});
        QCOMPARE(timers.timerCount(), 0);
        QCOMPARE(runs, 0);
    }
};

QTEST_GUILESS_MAIN(TestDelayedSyncTimers)
#include "testdelayedsynctimers.moc"
