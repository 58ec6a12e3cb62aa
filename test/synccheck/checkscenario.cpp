/*
 * Turns a seed into a scenario: a start tree, changes to it on the local and server sides, faults
 * and, if asked for, clock moves. Generator draws everything from one random engine and keeps a
 * SideModel of paths for the start tree and for both sides, so that a change picks a path its
 * side's model holds or a name still free. Since the draws share that engine, adding, removing or
 * reordering one changes what later draws give for a seed. The functions at the end cut a scenario
 * down to chosen events by index and put events into words for reports.
 */
#include "checkscenario.h"

#include <QMap>
#include <QStringList>
#include <algorithm>
#include <cmath>
#include <random>

namespace Qiv::Testing {

namespace {

// pick() draws by position, so reordering or extending these lists changes the scenarios that
// seeds give. The names start with an ASCII letter, which the case-changing move relies on, as it
// rewrites just the first byte.
const QList<QByteArray> fileNames = {"notes.txt", "a.md", "report.odt", "photo.jpg", "b", "data.bin", "Todo.txt"};
const QList<QByteArray> folderNames = {"docs", "src", "Photos", "x", "lib", "archive"};
// Limits where a folder is created or moved to, not the whole tree: a moved folder takes its
// subfolders along, and a file in a folder of depth 4 can itself be replaced by a folder, at depth
// 5.
constexpr int maxDepth = 4;

QByteArray parentOf(const QByteArray &path)
{
    // A top-level name has no slash and gives "", which is the key of the root in SideModel.
    const auto slash = path.lastIndexOf('/');
    return slash < 0 ? QByteArray() : path.left(slash);
}

QByteArray joined(const QByteArray &folder, const QByteArray &name)
{
    // The root must not add a slash, or "/docs" would be a different key from "docs".
    return folder.isEmpty() ? name : folder + '/' + name;
}

int depthOf(const QByteArray &path)
{
    // The root is 0, "docs" is 1 and "docs/src" is 2.
    return path.isEmpty() ? 0 : int(path.count('/')) + 1;
}

bool isBelow(const QByteArray &path, const QByteArray &folder)
{
    // The added slash keeps a sibling such as "docs2/a.md" from counting as below "docs". Nothing
    // counts as below the root "", because paths have no leading slash.
    return path.startsWith(QByteArray(folder + '/'));
}

/// What the generator knows of one side: every entry by path, true for folders ("" is the root).
class SideModel
{
public:
    QMap<QByteArray, bool> entries {{QByteArray(), true}};

    // QMap yields its keys sorted, so the list depends on the entries alone and a drawn position
    // names the same path each time a seed is used. The root is left out unless asked for, which
    // keeps it from being picked for a move or a removal.
    [[nodiscard]] QList<QByteArray> paths(bool folders, bool withRoot = false) const
    {
        QList<QByteArray> found;
        for (auto it = entries.cbegin(); it != entries.cend(); ++it) {
            if (it.value() == folders && (withRoot || !it.key().isEmpty()))
                found.append(it.key());
        }
        return found;
    }
    void remove(const QByteArray &path)
    {
        // erase() returns the iterator after the erased entry, so the loop steps on by itself only
        // when the entry stays.
        for (auto it = entries.begin(); it != entries.end();)
            it = it.key() == path || isBelow(it.key(), path) ? entries.erase(it) : std::next(it);
    }
    void move(const QByteArray &from, const QByteArray &to)
    {
        // The new entries are gathered in a map of their own, as inserting into entries would
        // disturb the loop over it. Moving "docs" to "lib/src" turns "docs/a.md" into
        // "lib/src/a.md", since mid(4) leaves "/a.md"; the folder itself leaves an empty rest and
        // becomes "lib/src".
        QMap<QByteArray, bool> moved;
        for (auto it = entries.cbegin(); it != entries.cend(); ++it) {
            if (it.key() == from || isBelow(it.key(), from))
                moved.insert(to + it.key().mid(from.size()), it.value());
        }
        remove(from);
        entries.insert(moved);
    }
};

// Meant for one call of generate(): the start tree and the version counter are not reset, so a
// second call would build on the first one's.
class Generator
{
public:
    Generator(quint64 seed, CheckScenario::Clock clock)
        : _random(seed)
        , _seed(seed)
        , _clock(clock)
    {
    }

    CheckScenario generate()
    {
        CheckScenario scenario;
        scenario.seed = _seed;
        makeStartTree(scenario);
        // Both sides start out equal and then diverge: a change on one side is not carried over to
        // the other side's model, although a sync run may do so in between.
        _sides[0] = _sides[1] = _start;
        const int changes = between(2, 8);
        for (int i = 0; i < changes; ++i)
            addChange(scenario);
        const int agitations = between(0, 2);
        for (int i = 0; i < agitations; ++i)
            addAgitation(scenario);
        // Drawn last, so that the other events of a seed are the same with moved clocks and without.
        if (_clock == CheckScenario::Clock::Moved && chance(0.5)) {
            const int moves = between(1, 2);
            for (int i = 0; i < moves; ++i)
                addClockMove(scenario);
        }
        // Numbered once the list is complete, because a drawn change can append one event, two or
        // none. The numbers are then 0, 1, 2 and so on without gaps.
        for (int i = 0; i < scenario.events.size(); ++i)
            scenario.events[i].index = i;
        return scenario;
    }

private:
    // Both bounds are included. The standard fixes the engine's numbers but not how distributions
    // map them, so another standard library may give another scenario for the same seed.
    int between(int least, int most) { return std::uniform_int_distribution<int>(least, most)(_random); }
    bool chance(double probability) { return std::bernoulli_distribution(probability)(_random); }
    template<typename T>
    const T &pick(const QList<T> &list)
    {
        // The list must not be empty, as the range would then be 0 to -1. The result refers into
        // the list, so one picked from a temporary list has to be used or copied within the same
        // expression.
        return list[between(0, int(list.size()) - 1)];
    }

    /// Bytes no other change of any scenario writes: the seed and the event's number, then letters.
    QByteArray uniqueContent(qint64 size)
    {
        // The first line, such as "seed 42 version 3", makes the content unique, and
        // Event::describe() quotes it. It is at most a few dozen bytes, less than the smallest
        // size asked for here (64), so the letters fill the content to exactly the given size.
        QByteArray bytes = "seed " + QByteArray::number(_seed) + " version " + QByteArray::number(++_versions) + '\n';
        bytes.reserve(size);
        while (bytes.size() < size)
            bytes.append(char('a' + between(0, 25)));
        return bytes;
    }
    qint64 contentSize()
    {
        // One content in ten is between one and three chunks long, the others are 64 to 3000
        // bytes.
        return chance(0.1) ? between(int(CheckScenario::chunkSize), int(3 * CheckScenario::chunkSize))
                           : between(64, 3000);
    }

    /// A name that the folder does not hold yet on either side, taken from the list when one is free.
    QByteArray freeName(const QByteArray &folder, const QList<QByteArray> &names)
    {
        QByteArray name = pick(names);
        // The start tree counts too, so a start name since deleted on both sides is not handed out
        // for something new. The suffix grows with each attempt, giving names like "a.md2" and
        // then "b3", so the loop ends even when the whole list is taken.
        for (int suffix = 2; _sides[0].entries.contains(joined(folder, name))
             || _sides[1].entries.contains(joined(folder, name)) || _start.entries.contains(joined(folder, name));
             ++suffix) {
            name = pick(names) + QByteArray::number(suffix);
        }
        return joined(folder, name);
    }

    void makeStartTree(CheckScenario &scenario)
    {
        const int folders = between(1, 6);
        for (int i = 0; i < folders; ++i) {
            // Parents come from the folders made so far, so startFolders lists a parent before its
            // children and can be created in that order.
            const QList<QByteArray> parents = shallowFolders(_start);
            const QByteArray path = freeName(pick(parents), folderNames);
            _start.entries.insert(path, true);
            scenario.startFolders.append(path);
        }
        // A file that no event touches: a change of every other entry is never "all files gone".
        scenario.startFiles.append({"README", uniqueContent(100)});
        const int files = between(3, 10);
        for (int i = 0; i < files; ++i) {
            const QByteArray path = freeName(pick(_start.paths(true, true)), fileNames);
            _start.entries.insert(path, false);
            // README is not entered in _start.entries, which is what hides it from the events. For
            // the first two files an even chance gives two whole chunks and a rest of 77 bytes, so
            // large files are common in start trees.
            scenario.startFiles.append(
                {path, uniqueContent(i < 2 && chance(0.5) ? 2 * CheckScenario::chunkSize + 77 : contentSize())});
        }
    }

    /// The folders below which another folder stays within the depth limit.
    static QList<QByteArray> shallowFolders(const SideModel &model)
    {
        QList<QByteArray> folders = model.paths(true, true);
        folders.erase(std::remove_if(folders.begin(), folders.end(),
                          [](const QByteArray &path) { return depthOf(path) >= maxDepth; }),
            folders.end());
        return folders;
    }

    // In 55 of 100 cases the trigger keeps its default values. Otherwise the change waits for the
    // nth request of a kind; the count goes up to 20 for AnyRequest, which counts requests of
    // every kind, and up to 3 for a single kind.
    Trigger changeTrigger()
    {
        Trigger trigger;
        if (chance(0.55))
            return trigger;
        static const QList<Trigger::Moment> moments = {Trigger::Moment::Listing, Trigger::Moment::Download,
            Trigger::Moment::Upload, Trigger::Moment::Chunk, Trigger::Moment::Move, Trigger::Moment::AnyRequest};
        trigger.moment = pick(moments);
        trigger.nth = trigger.moment == Trigger::Moment::AnyRequest ? between(1, 20) : between(1, 3);
        trigger.run = chance(0.85) ? 0 : 1;
        return trigger;
    }

    void addChange(CheckScenario &scenario)
    {
        const int sideIndex = between(0, 1);
        // The model follows the order in which events are drawn, whatever their triggers say. A
        // change drawn later but made earlier in the run can therefore meet a tree that differs
        // from this model.
        SideModel &model = _sides[sideIndex];
        Event event;
        event.side = sideIndex == 0 ? Side::Local : Side::Server;
        event.trigger = changeTrigger();
        const QList<QByteArray> files = model.paths(false);
        const QList<QByteArray> folders = model.paths(true);

        using Kind = Event::Kind;
        struct Choice
        {
            Kind kind;
            int weight;
            bool possible;
        };
        // An empty startContent() means that the path was no start file, which works because start
        // files are never empty. The lookup goes by path, so a file moved to a new name no longer
        // counts.
        const bool hasRestorable = std::any_of(files.cbegin(), files.cend(),
            [&](const QByteArray &path) { return !scenario.startContent(path).isEmpty(); });
        const QList<Choice> choices = {{Kind::EditNewTime, 3, !files.isEmpty()},
            {Kind::EditKeepingTime, 2, !files.isEmpty()}, {Kind::EditKeepingTimeNewInode, 2, !files.isEmpty()},
            {Kind::Touch, 2, !files.isEmpty()}, {Kind::RestoreOlder, 1, hasRestorable}, {Kind::CreateFile, 2, true},
            {Kind::CreateFolder, 1, true}, {Kind::Move, 3, !files.isEmpty() || !folders.isEmpty()},
            {Kind::Remove, 2, !files.isEmpty() || !folders.isEmpty()}, {Kind::FileToFolder, 1, !files.isEmpty()},
            {Kind::FolderToFile, 1, !folders.isEmpty()}};
        // The total cannot be 0, since creating a file or a folder is possible even on an empty
        // side. With every choice possible it is 20: a draw of 4 passes EditNewTime (weight 3),
        // leaving 1, which is below the 2 of EditKeepingTime and selects it.
        int total = 0;
        for (const Choice &choice : choices)
            total += choice.possible ? choice.weight : 0;
        int draw = between(0, total - 1);
        for (const Choice &choice : choices) {
            if (!choice.possible)
                continue;
            if (draw < choice.weight) {
                event.kind = choice.kind;
                break;
            }
            draw -= choice.weight;
        }

        // The model records just which paths exist and whether they are folders, so edits, touches
        // and restores leave it as it is.
        switch (event.kind) {
        case Kind::EditNewTime:
        case Kind::EditKeepingTime:
        case Kind::EditKeepingTimeNewInode:
            event.path = pick(files);
            event.content = uniqueContent(contentSize());
            break;
        case Kind::Touch:
            event.path = pick(files);
            break;
        case Kind::RestoreOlder: {
            QList<QByteArray> restorable;
            std::copy_if(files.cbegin(), files.cend(), std::back_inserter(restorable),
                [&](const QByteArray &path) { return !scenario.startContent(path).isEmpty(); });
            event.path = pick(restorable);
            event.content = scenario.startContent(event.path);
            event.modificationTime = CheckScenario::startTime;
            break;
        }
        case Kind::CreateFile:
            event.path = freeName(pick(model.paths(true, true)), fileNames);
            event.content = uniqueContent(contentSize());
            if (chance(0.3)) {
                // The call appends both events itself, hence the return past the common append
                // below.
                addSameNameOnBothSides(scenario, event, sideIndex);
                return;
            }
            model.entries.insert(event.path, false);
            break;
        case Kind::CreateFolder:
            event.path = freeName(pick(shallowFolders(model)), folderNames);
            model.entries.insert(event.path, true);
            break;
        case Kind::Move: {
            const bool folder = files.isEmpty() || (!folders.isEmpty() && chance(0.4));
            event.path = pick(folder ? folders : files);
            const QByteArray name = event.path.mid(event.path.lastIndexOf('/') + 1);
            // 0 changes the case of the first letter, 1 renames within the same folder, and 2
            // picks a destination folder, which may be the present one.
            const int variant = between(0, 2);
            if (variant == 0) {
                // Only the case of the name changes.
                QByteArray renamed = name;
                renamed[0] = QChar::isUpper(uchar(name[0])) ? char(QChar::toLower(uchar(name[0])))
                                                            : char(QChar::toUpper(uchar(name[0])));
                event.target = joined(parentOf(event.path), renamed);
            } else {
                // A folder cannot move into itself or below itself, so those destinations go. The
                // root always remains, which keeps the list from being empty for pick().
                QList<QByteArray> destinations = folder ? shallowFolders(model) : model.paths(true, true);
                destinations.erase(std::remove_if(destinations.begin(), destinations.end(),
                                       [&](const QByteArray &candidate) {
                                           return candidate == event.path || isBelow(candidate, event.path);
                                       }),
                    destinations.end());
                const QByteArray destination = variant == 1 ? parentOf(event.path) : pick(destinations);
                event.target = freeName(destination, folder ? folderNames : fileNames);
            }
            // The case change does not go through freeName(), so "notes.txt" may meet a
            // "Notes.txt" already there; without this fallback the move would overwrite that entry
            // in the model.
            if (event.target == event.path || model.entries.contains(event.target))
                event.target = freeName(parentOf(event.path), folder ? folderNames : fileNames);
            model.move(event.path, event.target);
            break;
        }
        case Kind::Remove:
            event.path = pick(folders.isEmpty() || (!files.isEmpty() && chance(0.6)) ? files : folders);
            model.remove(event.path);
            break;
        case Kind::FileToFolder:
            // The path stays and becomes a folder with one new file in it: "docs/a.md" may turn
            // into the folder "docs/a.md" holding "docs/a.md/b". The new folder is empty, so the
            // inner name needs no freeName().
            event.path = pick(files);
            event.target = joined(event.path, pick(fileNames));
            event.content = uniqueContent(contentSize());
            model.entries.insert(event.path, true);
            model.entries.insert(event.target, false);
            break;
        case Kind::FolderToFile:
            event.path = pick(folders);
            event.content = uniqueContent(contentSize());
            // Has to come before the insert: it drops the folder with everything below it, and
            // would drop the new file as well if done afterwards.
            model.remove(event.path);
            model.entries.insert(event.path, false);
            break;
        default:
            break;
        }
        scenario.events.append(event);
    }

    /// The same new name on both sides: the same content, or other content of the same size and
    /// whole-second time, or other content altogether.
    void addSameNameOnBothSides(CheckScenario &scenario, Event event, int sideIndex)
    {
        // The copy takes the trigger along, so both sides get the name at the same moment. Variant
        // 0 leaves the contents equal.
        Event other = event;
        other.side = event.side == Side::Local ? Side::Server : Side::Local;
        event.modificationTime = other.modificationTime = CheckScenario::startTime + between(1000, 100000);
        const int variant = between(0, 2);
        if (variant == 1)
            other.content = uniqueContent(event.content.size());
        else if (variant == 2)
            other.content = uniqueContent(contentSize());
        // The folder may be missing on the other side, for instance when it was created or moved
        // on this side alone. Then neither event is added and the scenario has one change fewer.
        if (!_sides[1 - sideIndex].entries.contains(parentOf(event.path)))
            return;
        _sides[0].entries.insert(event.path, false);
        _sides[1].entries.insert(event.path, false);
        scenario.events.append(event);
        scenario.events.append(other);
    }

    void addAgitation(CheckScenario &scenario)
    {
        using Kind = Event::Kind;
        // Kill is listed twice, so it is drawn in two of six cases.
        static const QList<Kind> kinds
            = {Kind::FailReply, Kind::DropConnection, Kind::LoseReply, Kind::HoldReply, Kind::Kill, Kind::Kill};
        static const QList<Trigger::Moment> moments = {Trigger::Moment::Listing, Trigger::Moment::Download,
            Trigger::Moment::Upload, Trigger::Moment::Chunk, Trigger::Moment::Move};
        Event event;
        event.kind = pick(kinds);
        event.trigger.run = chance(0.8) ? 0 : 1;
        // Half of the kills may hit any of the first 25 requests; the other faults wait for the
        // first or second request of one kind.
        if (event.kind == Kind::Kill && chance(0.5)) {
            event.trigger.moment = Trigger::Moment::AnyRequest;
            event.trigger.nth = between(1, 25);
        } else {
            event.trigger.moment = pick(moments);
            event.trigger.nth = between(1, 2);
        }
        scenario.events.append(event);
    }

    /// The UTC clock set forward or back, or a sleep that moves every clock forward, by a second to
    /// three days (as many moves of a few seconds as of a few hours or days), between the runs or
    /// at one of the server's moments in a run.
    void addClockMove(CheckScenario &scenario)
    {
        Event event;
        event.kind = chance(0.5) ? Event::Kind::SetClock : Event::Kind::Sleep;
        constexpr double longest = 3 * 24 * 3600;
        // A uniform exponent spreads the lengths evenly over the orders of magnitude: 0 gives 1 s,
        // 0.5 about 509 s, and near 1 almost 259200 s, so half of the moves stay below nine
        // minutes.
        event.clockShift = qRound64(std::pow(longest, std::uniform_real_distribution<double>(0, 1)(_random)));
        if (event.kind == Event::Kind::SetClock && chance(0.5))
            event.clockShift = -event.clockShift;
        // The run is set even when no moment is drawn below; describe() then words run 1 as
        // "before run 1" instead of "before the runs".
        event.trigger.run = chance(0.8) ? 0 : 1;
        if (!chance(0.35)) {
            static const QList<Trigger::Moment> moments = {Trigger::Moment::Listing, Trigger::Moment::Download,
                Trigger::Moment::Upload, Trigger::Moment::Chunk, Trigger::Moment::Move, Trigger::Moment::AnyRequest};
            event.trigger.moment = pick(moments);
            event.trigger.nth = event.trigger.moment == Trigger::Moment::AnyRequest ? between(1, 20) : between(1, 3);
        }
        scenario.events.append(event);
    }

    // Shared by every draw, so even a draw whose result goes unused shifts the ones after it.
    std::mt19937_64 _random;
    quint64 _seed;
    CheckScenario::Clock _clock;
    int _versions = 0;
    // Fixed once makeStartTree() is done; afterwards it serves freeName() as a list of names
    // already used.
    SideModel _start;
    // Index 0 is the local side and 1 the server, as addChange() maps them, so 1 - sideIndex is
    // the other one.
    SideModel _sides[2];
};

// A kind without a case here gets an empty name, so a new one needs its line for describe() to
// show it.
const char *kindName(Event::Kind kind)
{
    switch (kind) {
    case Event::Kind::EditNewTime:
        return "edit with a new time";
    case Event::Kind::EditKeepingTime:
        return "edit in place keeping size and time";
    case Event::Kind::EditKeepingTimeNewInode:
        return "edit by a new inode keeping size and time";
    case Event::Kind::Touch:
        return "touch";
    case Event::Kind::RestoreOlder:
        return "restore of the first version with its time";
    case Event::Kind::CreateFile:
        return "new file";
    case Event::Kind::CreateFolder:
        return "new folder";
    case Event::Kind::Move:
        return "move";
    case Event::Kind::Remove:
        return "delete";
    case Event::Kind::FileToFolder:
        return "file replaced by a folder";
    case Event::Kind::FolderToFile:
        return "folder replaced by a file";
    case Event::Kind::FailReply:
        return "reply 503";
    case Event::Kind::DropConnection:
        return "connection dropped";
    case Event::Kind::LoseReply:
        return "applied, reply lost";
    case Event::Kind::HoldReply:
        return "reply held";
    case Event::Kind::Kill:
        return "client killed";
    case Event::Kind::SetClock:
        return "clock set";
    case Event::Kind::Sleep:
        return "machine slept";
    }
    return "";
}

const char *momentName(Trigger::Moment moment)
{
    switch (moment) {
    case Trigger::Moment::BeforeRuns:
        return "before the runs";
    case Trigger::Moment::Listing:
        return "listing";
    case Trigger::Moment::Download:
        return "GET";
    case Trigger::Moment::Upload:
        return "PUT";
    case Trigger::Moment::Chunk:
        return "chunk";
    case Trigger::Moment::Move:
        return "MOVE";
    case Trigger::Moment::AnyRequest:
        return "request";
    }
    return "";
}

} // namespace

QString Event::describe() const
{
    // Agitations belong to no side, so their text has no "local: " or "server: " in front.
    QString text
        = isAgitation() ? QString() : (side == Side::Local ? QStringLiteral("local: ") : QStringLiteral("server: "));
    text += QString::fromLatin1(kindName(kind));
    if (!path.isEmpty())
        text += u' ' + QString::fromUtf8(path);
    if (!target.isEmpty())
        text += QStringLiteral(" -> ") + QString::fromUtf8(target);
    if (!content.isEmpty())
        text += QStringLiteral(" (%1 bytes \"%2\")")
                    .arg(content.size())
                    .arg(QString::fromUtf8(content.left(content.indexOf('\n'))));
    if (modificationTime != 0)
        text += QStringLiteral(" time %1").arg(modificationTime);
    // A negative number brings its own sign, so only a forward move needs one added: "+509 s", but
    // "-509 s".
    if (clockShift != 0)
        text += QStringLiteral(" %1%2 s").arg(clockShift > 0 ? QStringLiteral("+") : QString()).arg(clockShift);
    if (trigger.moment == Trigger::Moment::BeforeRuns && trigger.run == 0)
        text += QStringLiteral(", before the runs");
    else if (trigger.moment == Trigger::Moment::BeforeRuns)
        text += QStringLiteral(", before run %1").arg(trigger.run);
    else
        text += QStringLiteral(", at %1 #%2 of run %3")
                    .arg(QString::fromLatin1(momentName(trigger.moment)))
                    .arg(trigger.nth)
                    .arg(trigger.run);
    return text;
}

CheckScenario CheckScenario::generate(quint64 seed, Clock clock)
{
    return Generator(seed, clock).generate();
}

// Seed, start tree, order and index numbers stay: restricting to {1, 4} keeps events numbered 1
// and 4, so the numbers still match a report on the full scenario. Kept events are not adapted,
// even if one uses a path that a dropped event would have made.
CheckScenario CheckScenario::restrictedTo(const QSet<int> &eventIndexes) const
{
    CheckScenario restricted = *this;
    restricted.events.clear();
    std::copy_if(events.cbegin(), events.cend(), std::back_inserter(restricted.events),
        [&](const Event &event) { return eventIndexes.contains(event.index); });
    return restricted;
}

QString CheckScenario::describeEvents() const
{
    QStringList lines;
    // The description goes in with the last arg(), as a "%1" within it would otherwise be taken
    // for a place to fill.
    for (const Event &event : events)
        lines.append(QStringLiteral("  %1. %2").arg(event.index).arg(event.describe()));
    return lines.join(u'\n');
}

// Empty for a path that is no start file, folders included; the generator uses that to tell which
// files can be restored.
QByteArray CheckScenario::startContent(const QByteArray &path) const
{
    const auto found = std::find_if(
        startFiles.cbegin(), startFiles.cend(), [&](const StartFile &file) { return file.path == path; });
    return found == startFiles.cend() ? QByteArray() : found->content;
}

} // namespace Qiv::Testing
