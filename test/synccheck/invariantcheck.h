#pragma once

#include "checkrun.h"
#include "checkscenario.h"
#include "filetree.h"
#include "sidechange.h"

#include <QList>
#include <functional>

namespace Qiv::Testing {

/// A MOVE of an entry of the user's files that the server answered 409: a folder above the
/// destination was not there. The client puts the entry back at its old name. Its destination is
/// where the entry is here, after the local moves of folders above it and the server's moves that
/// the run carried out here.
struct RefusedMove
{
    QByteArray from;
    QByteArray to;
    /// The agitated run that sent it (0 or 1; -1 for the other runs).
    int run = -1;
    /// How many changes, made or not, had been tried when the answer came.
    qsizetype changesBefore = 0;
    /// How many listings of agitated runs had been answered when the answer came.
    qsizetype listingsBefore = 0;
};

/// A listing (PROPFIND) of a folder of the user's files that the server gave (207) in an agitated run.
struct Listing
{
    /// The folder, "" for the root.
    QByteArray path;
    /// The agitated run that asked for it (0 or 1).
    int run = -1;
    /// How many changes, made or not, had been tried when the answer came.
    qsizetype changesBefore = 0;
};

/// The rules that the two sides obey once the runs after a scenario's changes have settled:
/// - both sides hold the same tree, conflict copies apart;
/// - every version that a change wrote and that no later change let go exists on both sides (or in
///   a conflict copy); where the other side never touched its path, at its name or in a conflict
///   copy of it. The synced version put back is no new version;
/// - a file of the start tree that neither side touched is as it was;
/// - what one side deleted (or moved away) and the other side did not touch does not come back,
///   unless it is a local move whose MOVE the server refused because the other side had moved,
///   removed or replaced a folder above the destination during that run, after the run had listed
///   the folder holding it (or instead of listing it), and no listing before the refusal showed
///   it: then the entry is back at its old name, the same on both sides;
/// - a conflict copy exists only where both sides changed the path, holds a version that a change
///   wrote, and differs from the file at the name.
class InvariantCheck
{
public:
    /// The changes in the order they were made, the refused MOVEs and the listings in the order
    /// they were answered.
    InvariantCheck(const CheckScenario &scenario, const QList<SideChange> &changes,
        const QList<RefusedMove> &refusedMoves, const QList<Listing> &listings);

    /// The rules that the end trees (the local one without the journal) break.
    [[nodiscard]] QList<Violation> check(const FileTree &local, const FileTree &server) const;

private:
    /// How far a change reaches: to every entry below a folder it moved, or only to what it wrote,
    /// removed, moved or replaced itself (a conflict needs a change of the entry on both sides).
    enum class Reach { AlsoMovedFolders, OwnChanges };

    /// The path and every name that it had before the moves made on either side.
    [[nodiscard]] QList<QByteArray> namesOf(const QByteArray &path) const;
    /// Whether the change, under any name of what it changed, concerns the path under any of its
    /// names: the entry itself, a folder above it or an entry below it.
    [[nodiscard]] bool concerns(const SideChange &change, const QByteArray &path, Reach reach) const;
    /// Whether a change made on the side concerns the path.
    [[nodiscard]] bool touched(Side side, const QByteArray &path, Reach reach = Reach::AlsoMovedFolders) const;
    /// Whether a change made after the one at `after` (an index into the made changes) concerns the path.
    [[nodiscard]] bool touchedLater(qsizetype after, const QByteArray &path) const;
    /// Whether the discovery that planned the refused MOVE saw the server's change at `at` (an
    /// index into the made changes): it was made before the runs, or a listing of that run
    /// answered after it and before the refusal showed the entry (the listing of the folder
    /// holding it, or of the entry itself). A listing after the refusal, by a later sync of the
    /// same run (the desktop program syncs again at once), planned nothing of the MOVE.
    [[nodiscard]] bool seenByDiscovery(qsizetype at, const RefusedMove &refused) const;
    /// Where the entry at `path` is after the moves, of it or of a folder above it, made after the
    /// change at `after` and before the one at `before` (indexes into the made changes) whose
    /// index `follows` accepts.
    [[nodiscard]] QByteArray moved(
        QByteArray path, qsizetype after, qsizetype before, const std::function<bool(qsizetype)> &follows) const;
    /// Whether the local move at `at` (an index into the made changes) is back at its old name, the
    /// same on both sides, because the server refused its MOVE after the other side, during that
    /// run and unseen by its discovery, had moved, removed or replaced a folder above the destination.
    [[nodiscard]] bool undoneAfterRefusal(qsizetype at, const FileTree &local, const FileTree &server) const;

    const CheckScenario &_scenario;
    QList<SideChange> _made;
    /// The refused MOVEs, each with the number of made changes before its answer.
    QList<RefusedMove> _refusedMoves;
    /// The listings, each with the number of made changes before its answer.
    QList<Listing> _listings;
};

} // namespace Qiv::Testing
