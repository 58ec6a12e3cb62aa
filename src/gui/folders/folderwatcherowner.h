#pragma once

#include <QString>
#include <QStringList>

namespace Qiv {

/// What the event source of a folder watcher (FolderWatcherPrivate) asks of the watcher that owns it:
/// which changed paths it leaves out, and where its batches and its troubles go. The watcher hands
/// itself to the source it makes. GUI thread only.
class FolderWatcherOwner
{
public:
    /// Whether the path is one the folder writes for itself and never syncs.
    [[nodiscard]] virtual bool isOwnFile(const QString &path) const = 0;
    /// Whether the engine of the folder changed the path itself a moment ago.
    [[nodiscard]] virtual bool wasTouchedByEngine(const QString &path) const = 0;
    /// Whether the engine of the folder changed the path itself a moment ago and the item is still as
    /// the engine left it.
    [[nodiscard]] virtual bool isOwnChange(const QString &path) const = 0;
    /// Whether the engine of the folder moved away or removed the folder at the path itself a moment
    /// ago: its own change, and the journal no longer records a folder there.
    [[nodiscard]] virtual bool isOwnFolderRemoval(const QString &path) const = 0;
    /// Takes one batch of changed absolute paths.
    virtual void changeDetected(const QStringList &paths) = 0;
    /// Changes may have been missed: the next run must read the whole tree.
    virtual void reportLostChanges() = 0;
    /// The source can no longer report every change; the message tells the user why.
    virtual void setUnreliable(const QString &message) = 0;

protected:
    ~FolderWatcherOwner() = default;
};

} // namespace Qiv
