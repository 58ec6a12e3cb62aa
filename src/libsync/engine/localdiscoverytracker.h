#pragma once

#include "discovery/syncfileitem.h"

#include <QObject>
#include <QString>
#include <set>

namespace Qiv {

/// The paths that the next partial local discovery of a sync folder must walk: the paths that the
/// file-system watcher reported as changed, the paths of items that failed, of folders a run skipped
/// for an error (their listing failed) and of files whose conflict copy the sync made. The sync folder
/// feeds it and hands its paths to the engine; it follows the engine's items and runs, so that paths
/// of a run that did not succeed are walked again by the next one.
class LocalDiscoveryTracker : public QObject
{
    Q_OBJECT

public:
    LocalDiscoveryTracker() = default;

    /// Records a path relative to the sync root for the next partial discovery.
    void addTouchedPath(const QString &relativePath);
    /// A run that walks the whole local tree starts: nothing recorded needs walking any more.
    void startSyncFullDiscovery();
    /// A run starts that walks the paths of localDiscoveryPaths(): they are handed to it.
    void startSyncPartialDiscovery();
    /// The paths for the next partial discovery.
    [[nodiscard]] const std::set<QString> &localDiscoveryPaths() const { return _pathsForNextDiscovery; }

public Q_SLOTS:
    void slotItemCompleted(const Qiv::SyncFileItemPtr &item);
    void slotSyncFinished(bool success);

private:
    std::set<QString> _pathsForNextDiscovery;
    /// The paths that the running partial discovery was given, until the run ends.
    std::set<QString> _pathsOfRunningDiscovery;
};

} // namespace Qiv
