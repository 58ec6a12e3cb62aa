#pragma once

#include "discovery/syncfileitem.h"

#include <QObject>
#include <QString>
#include <map>
#include <set>

namespace Qiv {

/// The paths that the next partial local discovery of a sync folder must walk: the paths that the
/// file-system watcher reported as changed, the paths of items that failed, of folders a run skipped
/// for an error (their listing failed), of files whose conflict copy the sync made and both paths of
/// moves that a run reported as not made. The sync folder feeds it and hands its paths to the engine;
/// it follows the engine's items and runs, so that paths of a run that did not succeed are walked
/// again by the next one.
class LocalDiscoveryTracker : public QObject
{
    Q_OBJECT

public:
    LocalDiscoveryTracker() = default;

    /// Records a path relative to the sync root for the next partial discovery. A path below a
    /// folder that the last run moved here is taken at the folder's new name: a change reported
    /// under the old name was made before the move and moved with the folder.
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
    /// The run moved a folder here (the server's move): the paths in it go to the new name.
    void folderMovedHere(const QString &from, const QString &to);

    std::set<QString> _pathsForNextDiscovery;
    /// The paths that the running partial discovery was given, until the run ends.
    std::set<QString> _pathsOfRunningDiscovery;
    /// The folders that the running or last run moved here, old name to new, until the next starts.
    std::map<QString, QString> _foldersMovedHere;
};

} // namespace Qiv
