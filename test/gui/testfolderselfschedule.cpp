// When a folder asks by itself to be scheduled, without a folder: a local change waits the whole
// interval, a follow-up run waits only until the files left for later are old enough (never less
// than nothing, never more than the interval), and a new request replaces the pending one.
#include "folders/folderselfschedule.h"
#include "guitestmain.h"
#include "timingstesthelpers.h"

#include <QTest>

using namespace Qiv;
using namespace std::chrono_literals;

class TestFolderSelfSchedule : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void waits_data()
    {
        QTest::addColumn<qint64>("oldEnoughInMs");
        QTest::addColumn<bool>("valid");
        QTest::addColumn<qint64>("waitMs");
        const qint64 interval = FolderSelfSchedule::scheduleSelfInterval().count();
        QTest::newRow("no young files") << qint64(0) << false << interval;
        QTest::newRow("old enough soon") << interval / 4 << true << interval / 4;
        QTest::newRow("old enough already") << qint64(-5000) << true << qint64(0);
        QTest::newRow("old enough later than the interval") << interval * 10 << true << interval;
    }

    void waits()
    {
        QFETCH(qint64, oldEnoughInMs);
        QFETCH(bool, valid);
        QFETCH(qint64, waitMs);
        TestHelpers::ManualClock clock;
        const Timings::Override clocks(clock.timings());
        const QDateTime oldEnoughAt
            = valid ? Timings::current().currentDateTimeUtc().addMSecs(oldEnoughInMs) : QDateTime();

        int asked = 0;
        FolderSelfSchedule schedule([&asked] { ++asked; });
        QVERIFY(!schedule.isScheduledSoon());
        schedule.scheduleWhenOldEnough(oldEnoughAt);
        QVERIFY(schedule.isScheduledSoon());
        QCOMPARE(qint64(schedule.scheduledSoonWait().count()), waitMs);

        // A local change meanwhile waits the whole interval again.
        schedule.scheduleSoon();
        QCOMPARE(schedule.scheduledSoonWait(), FolderSelfSchedule::scheduleSelfInterval());
        QCOMPARE(asked, 0);
    }

    void asksOnceWhenDue()
    {
        int asked = 0;
        FolderSelfSchedule schedule([&asked] { ++asked; });
        schedule.scheduleWhenOldEnough(Timings::current().currentDateTimeUtc().addSecs(-1));
        QTRY_COMPARE(asked, 1);
        QVERIFY(!schedule.isScheduledSoon());
    }
};

MERRIXDESK_GUI_TEST_MAIN(TestFolderSelfSchedule)
#include "testfolderselfschedule.moc"
