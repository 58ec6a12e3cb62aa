// Faults that the randomized sync checker found, each as its shrunk scenario: the start tree, the
// changes on both sides, the runs of the command-line client and the checks of the checker.
#include "checkrun.h"
#include "checkscenario.h"
#include "clientengine.h"

#include <QTest>
#include <cstdio>

using namespace Qiv::Testing;

Q_DECLARE_METATYPE(Qiv::Testing::CheckScenario)

namespace {

/// A start tree of a file that no change touches and `a.txt`, then the changes, all made before
/// the runs.
CheckScenario scenario(const QList<Event> &changes)
{
    CheckScenario made;
    made.startFiles = {{"README", "kept as it is\n"}, {"a.txt", "the synced version\n" + QByteArray(300, 's')}};
    made.events = changes;
    for (qsizetype i = 0; i < made.events.size(); ++i)
        made.events[i].index = int(i);
    return made;
}

Event change(Side side, Event::Kind kind, const QByteArray &content = {})
{
    Event event;
    event.side = side;
    event.kind = kind;
    event.path = "a.txt";
    event.content = content;
    return event;
}

} // namespace

class TestSyncCheckRegressions : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void noVersionLost_data()
    {
        QTest::addColumn<CheckScenario>("scenario");
        using Kind = Event::Kind;
        // The content check of a local edit that kept size and time put the local checksum where
        // the server's belongs, and the conflict then took both sides for equal.
        QTest::newRow("local edit keeping size and time, the server's file touched") << scenario(
            {change(Side::Local, Kind::EditKeepingTime, "the local edit\n"), change(Side::Server, Kind::Touch)});
    }

    void noVersionLost()
    {
        QFETCH(CheckScenario, scenario);
        ClientEngine engine(QStringLiteral(MERRIXDESKCMD_PATH));
        CheckRun run(scenario, engine);
        QStringList broken;
        for (const Violation &violation : run.run())
            broken.append(violation.rule + QStringLiteral(": ") + violation.details);
        // Qt Test cuts long messages and stops logging after many: the report goes to the standard
        // error whole.
        if (!broken.isEmpty())
            std::fputs(qPrintable(run.report()), stderr);
        QVERIFY2(broken.isEmpty(), qPrintable(broken.join(u'\n')));
    }
};

QTEST_GUILESS_MAIN(TestSyncCheckRegressions)
#include "testsynccheckregressions.moc"
