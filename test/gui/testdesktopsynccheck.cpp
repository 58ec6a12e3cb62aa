// The randomized sync checker's scenarios with the desktop program's engine (FolderEngine), a fixed
// list of seeds, the program's clocks moved too; "desktopsynccheck --duration S --jobs N" runs new ones.
#include "checkrows.h"
#include "folderengine.h"
#include "guitestmain.h"

using namespace Qiv::Testing;
using namespace Qiv::Testing::Rows;
using namespace FolderTest;

namespace {

/// The folder engine that notes, at the end of each run, how far the program's clocks are from the
/// machine's, in whole seconds.
class ClockNotingEngine : public FolderEngine
{
public:
    Outcome run(const Target &target) override
    {
        Outcome outcome = FolderEngine::run(target);
        const Qiv::Timings &timings = Qiv::Timings::current();
        utcShifts.append(qRound64(QDateTime::currentDateTimeUtc().msecsTo(timings.currentDateTimeUtc()) / 1000.0));
        const auto steady = timings.steadyNow() - Qiv::Timings::SteadyClock::now();
        steadyShifts.append(qRound64(std::chrono::duration<double>(steady).count()));
        const auto scheduling = timings.folderSchedulingClock() - Qiv::Timings::SteadyClock::now();
        schedulingShifts.append(qRound64(std::chrono::duration<double>(scheduling).count()));
        return outcome;
    }

    QList<qint64> utcShifts;
    QList<qint64> steadyShifts;
    QList<qint64> schedulingShifts;
};

} // namespace

class TestDesktopSyncCheck : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // A clock move of a scenario moves the program's clocks from the moment it is made on: the UTC
    // clock by a setting or a sleep, the monotonic ones by a sleep only. The runs are numbered from
    // the initial one; the clocks stay where the agitated runs left them in the settling runs.
    void clockMovesReachTheProgram_data()
    {
        QTest::addColumn<CheckScenario>("scenario");
        QTest::addColumn<QList<qint64>>("utcShifts");
        QTest::addColumn<QList<qint64>>("steadyShifts");
        using Kind = Event::Kind;
        using Moment = Trigger::Moment;
        const Event edit = change(Side::Local, Kind::EditNewTime, "the local edit\n");
        QTest::newRow("clock set back a day before the second agitated run")
            << scenario({edit, clockMove(Kind::SetClock, -86400, {Moment::BeforeRuns, 1, 1})})
            << QList<qint64> {0, 0, -86400} << QList<qint64> {0, 0, 0};
        QTest::newRow("clock set forward before the runs, a sleep at the first listing of the second run")
            << scenario({edit, clockMove(Kind::SetClock, 30, {Moment::BeforeRuns, 1, 0}),
                   clockMove(Kind::Sleep, 7200, {Moment::Listing, 1, 1})})
            << QList<qint64> {0, 30, 7230} << QList<qint64> {0, 0, 7200};
        QTest::newRow("sleep of three days at the upload of the first run")
            << scenario({edit, clockMove(Kind::Sleep, 259200, {Moment::Upload, 1, 0})})
            << QList<qint64> {0, 259200, 259200} << QList<qint64> {0, 259200, 259200};
    }

    void clockMovesReachTheProgram()
    {
        QFETCH(CheckScenario, scenario);
        QFETCH(QList<qint64>, utcShifts);
        QFETCH(QList<qint64>, steadyShifts);
        ClockNotingEngine engine;
        const QStringList broken = brokenRules(scenario, engine);
        QVERIFY2(broken.isEmpty(), qPrintable(broken.join(u'\n')));
        QCOMPARE(engine.utcShifts.mid(0, 3), utcShifts);
        QCOMPARE(engine.steadyShifts.mid(0, 3), steadyShifts);
        QCOMPARE(engine.schedulingShifts.mid(0, 3), steadyShifts);
        // The settling runs.
        QVERIFY(engine.utcShifts.size() > 3);
        for (qsizetype i = 3; i < engine.utcShifts.size(); ++i) {
            QCOMPARE(engine.utcShifts[i], utcShifts.last());
            QCOMPARE(engine.steadyShifts[i], steadyShifts.last());
        }
    }

    // A file written just before the clock was set back by a few seconds has a time ahead of the
    // clock, and the program waits for it to come of age: the checker's settling runs come once the
    // clock has come back to where it was, as they would come later, and find the file gone up.
    void clockSetBackALittle_data()
    {
        QTest::addColumn<CheckScenario>("scenario");
        using Kind = Event::Kind;
        using Moment = Trigger::Moment;
        QTest::newRow("new file here, the clock set back 7 s at the first listing")
            << scenario({change(Side::Local, Kind::CreateFile, "new here\n", "new.txt"),
                   clockMove(Kind::SetClock, -7, {Moment::Listing, 1, 0})});
        QTest::newRow("folder replaced by a file here, the clock set back 4 s before the runs")
            << withFolders(scenario({change(Side::Local, Kind::FolderToFile, "the file in the folder's place\n", "d/e"),
                   clockMove(Kind::SetClock, -4, {Moment::BeforeRuns, 1, 0})}));
    }

    void clockSetBackALittle()
    {
        QFETCH(CheckScenario, scenario);
        FolderEngine engine;
        const QStringList broken = brokenRules(scenario, engine);
        QVERIFY2(broken.isEmpty(), qPrintable(broken.join(u'\n')));
    }

    // The clock moves of a seed come after its other events, which are those of its scenario
    // without clock moves, so that a seed's changes and agitations are the same in both checkers.
    void clockMovesAreDrawnAfterTheOtherEvents()
    {
        int seedsMovingTheClock = 0;
        for (quint64 seed = 1; seed <= 24; ++seed) {
            const CheckScenario untouched = CheckScenario::generate(seed);
            const CheckScenario moved = CheckScenario::generate(seed, CheckScenario::Clock::Moved);
            QVERIFY(std::none_of(untouched.events.cbegin(), untouched.events.cend(),
                [](const Event &event) { return event.isClockMove(); }));
            QVERIFY(moved.events.size() >= untouched.events.size());
            for (qsizetype i = 0; i < untouched.events.size(); ++i)
                QCOMPARE(moved.events[i].describe(), untouched.events[i].describe());
            const QList<Event> added = moved.events.mid(untouched.events.size());
            QVERIFY(std::all_of(added.cbegin(), added.cend(), [](const Event &event) { return event.isClockMove(); }));
            seedsMovingTheClock += added.isEmpty() ? 0 : 1;
        }
        QVERIFY(seedsMovingTheClock > 0);
    }

    void noVersionLost_data()
    {
        QTest::addColumn<quint64>("seed");
        for (quint64 seed = 1; seed <= 24; ++seed)
            QTest::addRow("seed %llu", seed) << seed;
    }

    void noVersionLost()
    {
        QFETCH(quint64, seed);
        FolderEngine engine;
        const QStringList broken = brokenRules(CheckScenario::generate(seed, CheckScenario::Clock::Moved), engine);
        QVERIFY2(broken.isEmpty(), qPrintable(broken.join(u'\n')));
    }
};

MERRIXDESK_GUI_TEST_MAIN(TestDesktopSyncCheck)
#include "testdesktopsynccheck.moc"
