#pragma once

#include "discovery/syncfileitem.h"
#include "syncfilestatus.h"

#include <QHash>
#include <QObject>
#include <QSet>
#include <QString>
#include <map>
#include <utility>

namespace Qiv {

class SyncEngine;

/// Knows, for every path of one sync folder, which status the file manager shows: nothing, syncing,
/// up to date, error, warning (an error somewhere below a folder) or excluded, each possibly marked
/// shared. Follows its engine's runs and emits fileStatusChanged whenever a path's status may have
/// changed. Problem paths compare by the local file system's case rule (Utility::fsCasePreserving).
class SyncFileStatusTracker : public QObject
{
    Q_OBJECT

public:
    explicit SyncFileStatusTracker(SyncEngine *syncEngine);

    /// The status of a path relative to the sync root, without leading or trailing "/"; the empty
    /// path is the sync root.
    SyncFileStatus fileStatus(const QString &relativePath);

public Q_SLOTS:
    /// An absolute local path changed outside the sync: it shows as syncing until the next run.
    void slotPathTouched(const QString &fileName);
    /// A relative path that discovery excluded without an item.
    void slotAddSilentlyExcluded(const QString &folderPath);
    /// A relative path that discovery found with nothing to do.
    void slotCheckAndRemoveSilentlyExcluded(const QString &path);

Q_SIGNALS:
    /// systemFileName is the absolute local path without a trailing "/".
    void fileStatusChanged(const QString &systemFileName, Qiv::SyncFileStatus fileStatus);

private Q_SLOTS:
    void slotAboutToPropagate(Qiv::SyncFileItemVector &items);
    void slotItemCompleted(const Qiv::SyncFileItemPtr &item);
    void slotSyncFinished();
    void slotSyncEngineRunningChanged();

private:
    struct PathComparator
    {
        bool operator()(const QString &lhs, const QString &rhs) const { return lhs.compare(rhs, pathCase()) < 0; }
    };
    using ProblemsMap = std::map<QString, SyncFileStatus::SyncFileStatusTag, PathComparator>;

    enum SharedFlag {
        UnknownShared = 0,
        NotShared = 1,
        Shared = 2,
    };
    enum PathKnownFlag {
        PathUnknown = 0,
        PathKnown = 1,
    };

    /// Whether two local paths name the same entry whatever their letter case.
    static Qt::CaseSensitivity pathCase();
    /// The tag of the path itself, or a warning when an error lies below it; TagNone otherwise.
    static SyncFileStatus::SyncFileStatusTag lookupProblem(const QString &pathToMatch, const ProblemsMap &problems);
    SyncFileStatus resolveSyncAndErrorStatus(
        const QString &relativePath, SharedFlag sharedState, PathKnownFlag isPathKnown = PathKnown);
    /// Pushes the status of every folder above path, from the root down.
    void invalidateParentPaths(const QString &path);
    [[nodiscard]] QString getSystemDestination(const QString &relativePath) const;
    void incSyncCountAndEmitStatusChanged(const QString &relativePath, SharedFlag sharedState);
    void decSyncCountAndEmitStatusChanged(const QString &relativePath, SharedFlag sharedState);
    void emitStatusOf(const QString &relativePath);

    SyncEngine *_syncEngine;
    /// Paths that ended the last run with an error or as excluded.
    ProblemsMap _syncProblems;
    /// Paths that discovery excluded without an item.
    ProblemsMap _silentlyExcluded;
    /// Paths changed locally and not yet seen by a run.
    QSet<QString> _dirtyPaths;
    /// Per path, the items at or below it being propagated (0 when none); the sync root is the empty path.
    [[nodiscard]] int syncCount(const QString &relativePath) const;
    void setSyncCount(const QString &relativePath, int count);
    /// Starts the counts of a run with every path its items may count, at 0.
    void countPathsOf(const SyncFileItemVector &items);

    /// The counts of the paths a run may count when it starts (its items' destinations and the folders
    /// above them), sorted by path: all items of a first sync exist at that moment, and a hash would
    /// take about twice the memory per path.
    QList<std::pair<QString, int>> _runSyncCounts;
    /// The counts of other paths, none of them 0.
    QHash<QString, int> _otherSyncCounts;
};

} // namespace Qiv
