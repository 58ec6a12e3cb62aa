#pragma once

#include <QByteArray>
#include <QList>
#include <QSet>
#include <QString>

namespace Qiv::Testing {

/// The side of a sync that an event acts on: the local folder, or the server's storage (as another
/// device of the user changes it).
enum class Side { Local, Server };

/// When an event happens: before an agitated run (the first one, for a change), or in one of the
/// agitated runs at the moment the server has received the n-th request of a kind and not answered
/// it yet.
struct Trigger
{
    enum class Moment { BeforeRuns, Listing, Download, Upload, Chunk, Move, AnyRequest };
    Moment moment = Moment::BeforeRuns;
    /// Which request of that kind (1 for the first) in the run.
    int nth = 1;
    /// The agitated run (0 or 1); with BeforeRuns, the one that a clock move comes before (changes
    /// come before the first).
    int run = 0;
};

/// One thing that happens to a sync: a change on one side, made the way real tools make it, or an
/// agitation of a run (a failed, lost or held reply, the client killed, the engine's clock moved).
struct Event
{
    enum class Kind {
        // Changes.
        EditNewTime,
        EditKeepingTime, // in place, size and modification time kept
        EditKeepingTimeNewInode, // a temporary file renamed over it, then its time put back
        Touch, // a new modification time only
        RestoreOlder, // the first version put back with its time, as `cp -p` from a backup does
        CreateFile,
        CreateFolder,
        Move, // renames and moves of files and folders, case-only renames among them
        Remove,
        FileToFolder, // the file replaced by a folder of the same name holding a new file
        FolderToFile, // the folder replaced by a file of the same name
        // Agitations of the run.
        FailReply, // a 503 instead of the answer
        DropConnection, // the connection closed without an answer, the request not applied
        LoseReply, // the request applied, then the connection closed without the answer
        HoldReply, // the answer sent late
        Kill, // the client ended with SIGKILL
        SetClock, // the UTC clock set forward or back, by hand or by the network
        Sleep, // the machine slept: the UTC clock and the monotonic clocks forward
    };
    /// The event's number in the scenario that its seed made.
    int index = 0;
    Kind kind = Kind::EditNewTime;
    Side side = Side::Local;
    /// The path changed ("/"-separated, relative to the side's root); a move's source.
    QByteArray path;
    /// A move's destination; the file made inside a folder by FileToFolder.
    QByteArray target;
    /// The bytes written by a change that writes (a keeping-size edit takes the file's size at the
    /// moment it is made, its bytes made from these).
    QByteArray content;
    /// The modification time that a change sets, in seconds since the epoch; 0 for the moment's.
    qint64 modificationTime = 0;
    /// How far a clock move moves the clocks, in seconds (back when negative).
    qint64 clockShift = 0;
    Trigger trigger;

    [[nodiscard]] bool isAgitation() const { return kind >= Kind::FailReply; }
    [[nodiscard]] bool isClockMove() const { return kind == Kind::SetClock || kind == Kind::Sleep; }
    /// One line: "server: Move a/b -> a/c, at the 2nd Upload of run 0".
    [[nodiscard]] QString describe() const;
};

/// A scenario of the randomized sync checker, made from a seed alone: the synced tree it starts
/// from (files with their modification times, folders up to depth 4, a few files larger than a
/// chunk) and the events on both sides and in the runs. The same seed always makes the same
/// scenario.
struct CheckScenario
{
    /// The chunk size of uploads in the scenario's runs.
    static constexpr qint64 chunkSize = 64 * 1024;
    /// The modification time of the first version of every file of the start tree.
    static constexpr qint64 startTime = 1709296200;

    struct StartFile
    {
        QByteArray path;
        QByteArray content;
    };

    quint64 seed = 0;
    /// The folders of the start tree (each below its parent, in creation order) and its files.
    QList<QByteArray> startFolders;
    QList<StartFile> startFiles;
    QList<Event> events;

    /// Whether the scenarios move the engine's clocks (Timings): only an engine in the checker's
    /// process follows them.
    enum class Clock { Untouched, Moved };

    /// The scenario of the seed. With moved clocks it has the same events and, after them, the
    /// clock moves drawn from the seed.
    static CheckScenario generate(quint64 seed, Clock clock = Clock::Untouched);
    /// The scenario with only the events whose indexes are in the set.
    [[nodiscard]] CheckScenario restrictedTo(const QSet<int> &eventIndexes) const;
    /// Every event, one numbered line each.
    [[nodiscard]] QString describeEvents() const;
    /// The first version of a file of the start tree; empty when it is none.
    [[nodiscard]] QByteArray startContent(const QByteArray &path) const;
};

} // namespace Qiv::Testing
