#pragma once

#include <QMap>
#include <QString>

namespace Qiv {

class Folder;
class RequestEtagJob;

/// What a folder asks of the manager that owns it: the queue of sync runs, which it also tells of
/// each run's end, the one-at-a-time ETag requests, the file managers' view of its path, and the
/// other folders. The folder manager hands
/// itself to every folder it makes (Folder::setOwner); a folder without an owner asks nobody. GUI
/// thread only.
class FolderOwner
{
public:
    /// Queues the folder at the back, after the failure delay of its consecutive failures.
    virtual void scheduleFolder(Folder *folder) = 0;
    /// Makes the next start use no delay, then queues the folder.
    virtual void scheduleFolderForImmediateSync(Folder *folder) = 0;
    /// The folder's run ended (also one whose start was refused, and a virtual file's download):
    /// the queue may start the next run. Called just before the folder's syncFinished.
    virtual void slotFolderSyncFinished(Folder *folder) = 0;
    /// Runs the folder's ETag request once no other folder's runs.
    virtual void slotScheduleETagJob(const QString &alias, RequestEtagJob *job) = 0;
    /// Syncs the folder holding the path once the file is no longer locked by another program.
    virtual void slotSyncOnceFileUnlocks(const QString &path) = 0;
    virtual void setSyncEnabled(bool enabled) = 0;
    /// Withdraws the path of the folder of the alias from file managers.
    virtual void unregisterFolderPath(const QString &alias) = 0;
    /// Every folder of the owner by alias.
    [[nodiscard]] virtual const QMap<QString, Folder *> &map() const = 0;

protected:
    ~FolderOwner() = default;
};

} // namespace Qiv
