#pragma once

#include "checkrun.h"
#include "checkscenario.h"
#include "filetree.h"
#include "sidechange.h"

#include <QList>

namespace Qiv::Testing {

/// The rules that the two sides obey once the runs after a scenario's changes have settled:
/// - both sides hold the same tree, conflict copies apart;
/// - every version that a change wrote and that no later change let go exists on both sides (or in
///   a conflict copy); where the other side never touched its path, at its name or in a conflict
///   copy of it. The synced version put back is no new version;
/// - a file of the start tree that neither side touched is as it was;
/// - what one side deleted (or moved away) and the other side did not touch does not come back;
/// - a conflict copy exists only where both sides changed the path, holds a version that a change
///   wrote, and differs from the file at the name.
class InvariantCheck
{
public:
    InvariantCheck(const CheckScenario &scenario, const QList<SideChange> &changes);

    /// The rules that the end trees (the local one without the journal) break.
    [[nodiscard]] QList<Violation> check(const FileTree &local, const FileTree &server) const;

private:
    /// How far a change reaches: to every entry below a folder it moved, or only to what it wrote,
    /// removed, moved or replaced itself (a conflict needs a change of the entry on both sides).
    enum class Reach { AlsoMovedFolders, OwnChanges };

    /// The path and every name that it had before the moves made on either side.
    [[nodiscard]] QList<QByteArray> namesOf(const QByteArray &path) const;
    /// Whether the change concerns the path under any of its names: the entry itself, a folder
    /// above it or an entry below it.
    [[nodiscard]] bool concerns(const SideChange &change, const QByteArray &path, Reach reach) const;
    /// Whether a change made on the side concerns the path.
    [[nodiscard]] bool touched(Side side, const QByteArray &path, Reach reach = Reach::AlsoMovedFolders) const;
    /// Whether a change made after the one at `after` (an index into the made changes) concerns the path.
    [[nodiscard]] bool touchedLater(qsizetype after, const QByteArray &path) const;

    const CheckScenario &_scenario;
    QList<SideChange> _made;
};

} // namespace Qiv::Testing
