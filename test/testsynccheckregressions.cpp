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

Event change(Side side, Event::Kind kind, const QByteArray &content = {}, const QByteArray &path = "a.txt")
{
    Event event;
    event.side = side;
    event.kind = kind;
    event.path = path;
    event.content = content;
    return event;
}

/// The scenario with the folders d and d/e, holding d/e/f.txt, in the start tree.
CheckScenario withFolders(CheckScenario scenario)
{
    scenario.startFolders = {"d", "d/e"};
    scenario.startFiles.append({"d/e/f.txt", "inside\n" + QByteArray(100, 'i')});
    return scenario;
}

/// withFolders() and the folder o, holding o/g.txt, touched on the server before the runs: a run
/// lists the root, then o, and not d.
CheckScenario withTouchedFolder(QList<Event> changes)
{
    changes.prepend(change(Side::Server, Event::Kind::Touch, {}, "o/g.txt"));
    CheckScenario made = withFolders(scenario(changes));
    made.startFolders.append("o");
    made.startFiles.append({"o/g.txt", QByteArray("elsewhere\n")});
    return made;
}

/// The event, made when the server has received the n-th request of that kind in the first
/// agitated run.
Event at(Event event, Trigger::Moment moment, int nth = 1)
{
    event.trigger = {moment, nth, 0};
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
        // The change below a folder whose removal runs after the rest of the tree did not reach the
        // folder above it that a local file replaced, and the server's folder went with its change.
        QTest::newRow("local folder replaced by a file, the server's file two folders below edited")
            << withFolders(scenario({change(Side::Local, Kind::FolderToFile, "the file in the folder's place\n", "d"),
                   change(Side::Server, Kind::EditNewTime, "the server's edit\n", "d/e/f.txt")}));
        // A file the server moved and changed, its size and time kept, was taken for a move alone:
        // the local file moved and kept the old content.
        Event moved = change(Side::Server, Kind::Move);
        moved.target = "b.txt";
        QTest::newRow("server's file moved, then changed keeping size and time")
            << scenario({moved, change(Side::Server, Kind::EditKeepingTime, "the server's edit\n", "b.txt")});
        // A local rename whose MOVE a failing server answered 503 was undone here: the user's name
        // went, the file came back at the old one.
        Event renamed = change(Side::Local, Kind::Move);
        renamed.target = "b.txt";
        Event failed = change(Side::Server, Kind::FailReply, {}, {});
        failed.trigger.moment = Trigger::Moment::Move;
        QTest::newRow("local rename answered 503") << scenario({renamed, failed});
        // DELETE and MOVE carried no ETag: what the server got after the run's listing went with the
        // file or folder that the run deleted or replaced.
        QTest::newRow("local file deleted, edited on the server after the listing")
            << withTouchedFolder({change(Side::Local, Kind::Remove, {}, "d/e/f.txt"),
                   at(change(Side::Server, Kind::EditKeepingTime, "the server's edit\n", "d/e/f.txt"),
                       Trigger::Moment::Listing, 2)});
        QTest::newRow("local folder deleted, a file new in it on the server after the listing")
            << withTouchedFolder({change(Side::Local, Kind::Remove, {}, "d"),
                   at(change(Side::Server, Kind::CreateFile, "new on the server\n", "d/new.txt"),
                       Trigger::Moment::Listing, 2)});
        QTest::newRow("local folder deleted, a file new in it on the server during an upload") << withFolders(scenario(
            {change(Side::Local, Kind::Remove, {}, "d"), change(Side::Local, Kind::EditNewTime, "the local edit\n"),
                at(change(Side::Server, Kind::CreateFile, "new on the server\n", "d/e/new.txt"),
                    Trigger::Moment::Upload)}));
        QTest::newRow("local folder replaced by a file, a file in it edited on the server during an upload")
            << withFolders(scenario({change(Side::Local, Kind::FolderToFile, "the file in its place\n", "d"),
                   change(Side::Local, Kind::EditNewTime, "the local edit\n"),
                   at(change(Side::Server, Kind::EditKeepingTime, "the server's edit\n", "d/e/f.txt"),
                       Trigger::Moment::Upload)}));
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
