#pragma once

#include "checkscenario.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <functional>

namespace Qiv::Testing {

/// A change of a scenario as it was made on its side, or why it could not be made (its file was
/// gone by then, say, as a sync had moved it).
struct SideChange
{
    Event event;
    bool made = false;
    /// The bytes the change wrote into a file (none for a touch, a move or a delete).
    QByteArray written;
    /// The SHA-1 of every file whose content the change overwrote or removed: versions that the
    /// side had and let go.
    QList<QByteArray> replaced;
    /// Why it was not made, or not made whole (a removal that a sync's write into the folder
    /// stopped half-way is made as far as it went).
    QString skipped;

    /// Renames an entry (paths relative to the root); false when that fails.
    using Rename = std::function<bool(const QByteArray &from, const QByteArray &to)>;

    /// Makes the change below the root (the local folder or the server's storage) with the system
    /// calls that real tools use; a move through `rename` when one is given.
    static SideChange make(const Event &event, const QByteArray &root, const Rename &rename = {});
};

} // namespace Qiv::Testing
