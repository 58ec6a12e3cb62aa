#pragma once

// The pieces of the shrunk scenarios in the tables of faults that the randomized sync checker
// found: a small start tree, changes on either side, and when in a run they are made.
#include "checkengine.h"
#include "checkrun.h"
#include "checkscenario.h"

#include <QList>
#include <QMetaType>
#include <QStringList>
#include <cstdio>

Q_DECLARE_METATYPE(Qiv::Testing::CheckScenario)

namespace Qiv::Testing::Rows {

/// A start tree of a file that no change touches and `a.txt`, then the changes, all made before
/// the runs.
inline CheckScenario scenario(const QList<Event> &changes)
{
    CheckScenario made;
    made.startFiles = {{"README", "kept as it is\n"}, {"a.txt", "the synced version\n" + QByteArray(300, 's')}};
    made.events = changes;
    for (qsizetype i = 0; i < made.events.size(); ++i)
        made.events[i].index = int(i);
    return made;
}

inline Event change(Side side, Event::Kind kind, const QByteArray &content = {}, const QByteArray &path = "a.txt")
{
    Event event;
    event.side = side;
    event.kind = kind;
    event.path = path;
    event.content = content;
    return event;
}

inline Event move(Side side, const QByteArray &path, const QByteArray &target)
{
    Event event = change(side, Event::Kind::Move, {}, path);
    event.target = target;
    return event;
}

/// A clock move (SetClock or Sleep) by `shift` seconds when the trigger says.
inline Event clockMove(Event::Kind kind, qint64 shift, Trigger trigger)
{
    Event event;
    event.kind = kind;
    event.clockShift = shift;
    event.trigger = trigger;
    return event;
}

/// The scenario with the folders d and d/e, holding d/e/f.txt, in the start tree.
inline CheckScenario withFolders(CheckScenario scenario)
{
    scenario.startFolders = {"d", "d/e"};
    scenario.startFiles.append({"d/e/f.txt", "inside\n" + QByteArray(100, 'i')});
    return scenario;
}

/// withFolders() and the folder o, holding o/g.txt, touched on the server before the runs: a run
/// lists the root, then o, and not d.
inline CheckScenario withTouchedFolder(QList<Event> changes)
{
    changes.prepend(change(Side::Server, Event::Kind::Touch, {}, "o/g.txt"));
    CheckScenario made = withFolders(scenario(changes));
    made.startFolders.append("o");
    made.startFiles.append({"o/g.txt", QByteArray("elsewhere\n")});
    return made;
}

/// The scenario with the files d/g.txt and d/h.txt in the start tree, beside the folder d/e.
inline CheckScenario withFilesInFolder(CheckScenario scenario)
{
    scenario.startFiles.append({"d/g.txt", "beside\n" + QByteArray(100, 'g')});
    scenario.startFiles.append({"d/h.txt", "beside too\n" + QByteArray(100, 'h')});
    return scenario;
}

/// The event, made when the server has received the n-th request of that kind in the first
/// agitated run.
inline Event at(Event event, Trigger::Moment moment, int nth = 1)
{
    event.trigger = {moment, nth, 0};
    return event;
}

/// withFolders() and d/e/g, holding d/e/g/h.txt: d/e/g deleted here, a file new on the server, and
/// d moved to p on the server at the download of that file.
inline CheckScenario folderDeletedBelowAMoveAtADownload()
{
    CheckScenario made
        = withFolders(scenario({change(Side::Server, Event::Kind::CreateFile, "new on the server\n", "new.txt"),
            change(Side::Local, Event::Kind::Remove, {}, "d/e/g"),
            at(move(Side::Server, "d", "p"), Trigger::Moment::Download)}));
    made.startFolders.append("d/e/g");
    made.startFiles.append({"d/e/g/h.txt", QByteArray("below\n")});
    return made;
}

/// Runs the scenario with the engine: the rules it broke, one line each, and its report in
/// `report` when asked for. When a rule is broken the events and the report go to the standard
/// error whole, which Qt Test's messages would cut.
inline QStringList brokenRules(const CheckScenario &scenario, CheckEngine &engine, QString *report = nullptr)
{
    CheckRun run(scenario, engine);
    QStringList broken;
    for (const Violation &violation : run.run())
        broken.append(violation.rule + QStringLiteral(": ") + violation.details);
    if (report)
        *report = run.report();
    if (!broken.isEmpty())
        std::fputs(qPrintable(QStringLiteral("seed %1, events:\n%2\n%3\n")
                                  .arg(scenario.seed)
                                  .arg(scenario.describeEvents(), report ? *report : run.report())),
            stderr);
    return broken;
}

} // namespace Qiv::Testing::Rows
