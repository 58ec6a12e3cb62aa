// The program's fixed intervals and clock: the numbers production code runs with, and how a test
// puts other ones in force for a scope.
#include "timings.h"
#include "timingstesthelpers.h"

#include <QTest>

using namespace Qiv;
using namespace TestHelpers;
using namespace std::chrono_literals;

// Puts Timings into a QVariant, which addColumn, the row's << and QFETCH need. The macro has to
// stand at global scope and before the first use of the type in a data column.
Q_DECLARE_METATYPE(Qiv::Timings)

class TestTimings : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void defaults_data()
    {
        // The value in force without an override, and a default-constructed one.
        QTest::addColumn<Timings>("timings");
        // No override is in force while the rows are built, so this is what production code sees.
        QTest::newRow("in force") << Timings::current();
        QTest::newRow("constructed") << Timings();
    }

    void defaults()
    {
        // The literals are milliseconds: overridesNestAndEnd sets 10ms and reads back a count of
        // 10. Both rows must give the same numbers.
        QFETCH(Timings, timings);
        QCOMPARE(timings.propagatorAbortGrace.count(), 5000);
        QCOMPARE(timings.pollInterval.count(), 5000);
        QCOMPARE(timings.pollRetryAfterError.count(), 8000);
        QCOMPARE(timings.touchedFileLifetime.count(), 3000);
        QCOMPARE(timings.touchedFilesClearDelay.count(), 30000);
        QCOMPARE(timings.wholeSecondStatusChangeMargin.count(), 2000);
        QCOMPARE(timings.scheduledSyncRetryDelay.count(), 5000);
        QCOMPARE(timings.bandwidthQuotaInterval.count(), 1000);
        QCOMPARE(timings.bandwidthSwitchingInterval.count(), 10000);
        QCOMPARE(timings.connectionCheckInterval.count(), 62000);
        QCOMPARE(timings.reconnectionHoldOffMinimum.count(), 60000);
        QCOMPARE(timings.reconnectionHoldOffSpread.count(), 240000);
        QCOMPARE(timings.updateFirstCheckDelay.count(), 3000);
        QCOMPARE(timings.minimumUpdateCheckInterval.count(), 300000);
    }

    void defaultClocksAreTheSystemClocks()
    {
        // The system clocks are read before and after, so the value between them needs no
        // tolerance.
        const QDateTime before = QDateTime::currentDateTimeUtc();
        const auto steadyBefore = std::chrono::steady_clock::now();
        const QDateTime utc = Timings::current().currentDateTimeUtc();
        const auto steady = Timings::current().steadyNow();
        QVERIFY(utc >= before && utc <= QDateTime::currentDateTimeUtc());
        // QDateTime compares points in time, so a local time would pass the range check above. The
        // time spec needs its own check.
        QCOMPARE(utc.timeSpec(), Qt::UTC);
        QVERIFY(steady >= steadyBefore && steady <= std::chrono::steady_clock::now());
    }

    void overridesNestAndEnd()
    {
        Timings outer;
        outer.pollInterval = 10ms;
        {
            const Timings::Override outerScope(outer);
            QCOMPARE(Timings::current().pollInterval.count(), 10);
            QCOMPARE(Timings::current().propagatorAbortGrace.count(), 5000);
            {
                // An override replaces the whole set. Starting from current() carries the outer 10
                // ms along; starting from Timings() would put pollInterval back to 5000 within the
                // inner scope.
                Timings inner = Timings::current();
                inner.propagatorAbortGrace = 20ms;
                const Timings::Override innerScope(inner);
                QCOMPARE(Timings::current().pollInterval.count(), 10);
                QCOMPARE(Timings::current().propagatorAbortGrace.count(), 20);
            }
            // The end of the inner scope brings back the outer override, not the defaults:
            // pollInterval is still 10 below.
            QCOMPARE(Timings::current().propagatorAbortGrace.count(), 5000);
            // The override holds a copy: changing the value afterwards changes nothing in force.
            outer.pollInterval = 30ms;
            QCOMPARE(Timings::current().pollInterval.count(), 10);
        }
        QCOMPARE(Timings::current().pollInterval.count(), 5000);
    }

    void manualClockMovesBothFaces()
    {
        ManualClock clock;
        // The override holds a copy of these timings, yet advance() below shows through it, so
        // their clock functions read the state of the ManualClock.
        const Timings::Override moved(clock.timings());
        const QDateTime utc = Timings::current().currentDateTimeUtc();
        const auto steady = Timings::current().steadyNow();
        // A second reading gives the same time: the clock stands still until it is advanced.
        // System clocks could differ here.
        QCOMPARE(Timings::current().currentDateTimeUtc(), utc);
        clock.advance(2500ms);
        QCOMPARE(utc.msecsTo(Timings::current().currentDateTimeUtc()), qint64(2500));
        QCOMPARE(std::chrono::duration_cast<std::chrono::milliseconds>(Timings::current().steadyNow() - steady).count(),
            2500);
    }
};

QTEST_GUILESS_MAIN(TestTimings)
#include "testtimings.moc"
