// A folder's run state alone, without a folder: the wait that runs a changed ETag started and that
// changed nothing put before the next such run (doubling up to its cap, ended by a run that changed
// an item), and when the items held back by the error blacklist are due, on the monotonic clock.
#include "folders/folderrunstate.h"
#include "guitestmain.h"
#include "timingstesthelpers.h"

#include <QTest>

using namespace Qiv;
using namespace std::chrono_literals;

class TestFolderRunState : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void etagRunWait_data()
    {
        QTest::addColumn<int>("unchangedRuns");
        QTest::addColumn<qint64>("waitMs");
        QTest::newRow("none") << 0 << qint64(0);
        QTest::newRow("one") << 1 << qint64(1000);
        QTest::newRow("two") << 2 << qint64(2000);
        QTest::newRow("three") << 3 << qint64(4000);
        QTest::newRow("capped") << 6 << qint64(10000);
    }

    void etagRunWait()
    {
        QFETCH(int, unchangedRuns);
        QFETCH(qint64, waitMs);
        Timings timings = Timings::current();
        timings.etagRunBackoff = 1s;
        timings.etagRunBackoffMax = 10s;
        const Timings::Override backoff(timings);

        FolderRunState state;
        // Runs that other causes started, or that failed, count not.
        state.countEtagRun(true, false, false);
        state.countEtagRun(false, true, false);
        for (int run = 0; run < unchangedRuns; ++run)
            state.countEtagRun(true, true, false);
        QCOMPARE(state.unchangedEtagRuns(), unchangedRuns);
        QCOMPARE(qint64(state.etagRunWait().count()), waitMs);

        // A run that changed an item ends the count, whoever started it.
        state.countEtagRun(false, false, true);
        QCOMPARE(state.unchangedEtagRuns(), 0);
        QCOMPARE(state.etagRunWait(), 0ms);
    }

    void errorBlacklistRetry()
    {
        TestHelpers::ManualClock clock;
        const Timings::Override clocks(clock.timings());

        FolderRunState state;
        QVERIFY(!state.isErrorBlacklistRetryDue());
        state.setErrorBlacklistRetryIn(30s);
        QVERIFY(!state.isErrorBlacklistRetryDue());
        // The wall clock moving forward brings nothing forward.
        clock.moveWallClock(1h);
        QVERIFY(!state.isErrorBlacklistRetryDue());
        clock.advance(29s);
        QVERIFY(!state.isErrorBlacklistRetryDue());
        clock.advance(1s);
        QVERIFY(state.isErrorBlacklistRetryDue());
        state.setErrorBlacklistRetryIn(std::nullopt);
        QVERIFY(!state.isErrorBlacklistRetryDue());
    }
};

MERRIXDESK_GUI_TEST_MAIN(TestFolderRunState)
#include "testfolderrunstate.moc"
