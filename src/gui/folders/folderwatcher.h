#pragma once

#include "folders/folderwatcherowner.h"

#include <QElapsedTimer>
#include <QObject>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QTimer>
#include <chrono>
#include <memory>

namespace Qiv {

class Folder;
class FolderWatcherPrivate;
class SyncJournalFileRecord;

/// Watches one sync folder for local changes. Its platform event source hands it batches of changed
/// paths; the watcher drops a batch that repeats the one before within a second, unless a sync run
/// has started in between, emits pathChanged once per distinct path, and reports office documents
/// whose lock file appeared or disappeared once the lock changes have settled. GUI thread only.
///
/// Intervals (the repeat window and the lock debounce) and the clock come from Timings::current().
class FolderWatcher : public QObject, public FolderWatcherOwner
{
    Q_OBJECT
public:
    /// The folder, when given, is the parent; its account decides whether released locks are
    /// reported, and its engine's own recent changes are not reported.
    explicit FolderWatcher(Folder *folder = nullptr);
    ~FolderWatcher() override;

    /// Starts watching the directory tree at the path, replacing an earlier source.
    void init(const QString &path);
    [[nodiscard]] QString path() const { return _path; }

    /// True only for an empty path.
    [[nodiscard]] bool pathIsIgnored(const QString &path) const { return path.isEmpty(); }
    /// Whether every change is reported; false once the system refused to watch more directories,
    /// after which the folder reads the whole tree at each run.
    [[nodiscard]] bool isReliable() const { return _reliable; }
    /// Whether the permission self-test found working read-only flags; true before any test.
    [[nodiscard]] bool canSetPermissions() const { return _canSetPermissions; }
    /// Creates the file, checks that it can be made read-only and writable again, and removes it.
    /// Nothing is touched when the file's folder is a link or no folder, or the path a link or no
    /// file: canSetPermissions() is then true.
    void performSetPermissionsTest(const QString &path);
    /// The notification self-test; the event source reports the folder's own files, so there is
    /// nothing to test.
    void startNotificatonTest(const QString &path) { Q_UNUSED(path) }
    void setShouldWatchForFileUnlocking(bool watch) { _shouldWatchForFileUnlocking = watch; }
    [[nodiscard]] bool shouldWatchForFileUnlocking() const { return _shouldWatchForFileUnlocking; }
    [[nodiscard]] int lockChangeDebouncingTimout() const { return int(_lockChangeDebouncingTimer.interval()); }
    /// A sync run starts from the paths reported so far: a batch that repeats the last one is a
    /// change the run may not have seen, and is reported however soon it comes.
    void forgetLastBatch();
    /// Reports at once the changes the system has noted and the watcher not read yet (it reads them
    /// a moment after they come, to take many in one batch): a sync run about to start sees them.
    void readPendingChanges();
    /// The paths of the last batch, kept only for the repeat window to recognise a repeat: a batch
    /// may hold a whole tree moved into the folder.
    [[nodiscard]] qsizetype rememberedPathCount() const { return _lastPaths.size(); }
    /// The number of directories watched, -1 without an event source.
    [[nodiscard]] int testLinuxWatchCount() const;
    [[nodiscard]] bool wasTouchedByEngine(const QString &path) const override;
    [[nodiscard]] bool isOwnChange(const QString &path) const override;
    [[nodiscard]] bool isOwnFolderRemoval(const QString &path) const override;

    /// The folder's own files are its journal with the database's companion files, its run lock, and
    /// the downloads' temporary files. Such paths are not reported.
    [[nodiscard]] bool isOwnFile(const QString &path) const override;

    /// Emits lostChanges.
    void reportLostChanges() override;
    /// Marks the watcher unreliable (once) and tells the folder why.
    void setUnreliable(const QString &message) override;

public Q_SLOTS:
    /// Processes one batch of changed absolute paths.
    void changeDetected(const QStringList &paths) override;
    /// Processes the path, and everything below it when it is a directory, as one batch.
    void changeDetected(const QString &path);
    void slotLockFileDetectedExternally(const QString &path);

Q_SIGNALS:
    /// An absolute path below the folder changed.
    void pathChanged(const QString &path);
    void filesLockReleased(const QSet<QString> &files);
    void filesLockImposed(const QSet<QString> &files);
    void lockedFilesFound(const QSet<QString> &files);
    /// Changes may have been missed: the next run must read the whole tree.
    void lostChanges();
    void becameUnreliable(const QString &message);

private Q_SLOTS:
    void folderAccountCapabilitiesChanged();
    void lockChangeDebouncingTimerTimedOut();

private:
    /// isOwnChange(), with the journal's record of the path as it was read (none when it was not).
    [[nodiscard]] bool isOwnChange(const QString &path, SyncJournalFileRecord &record) const;
    Folder *_folder;
    QString _path;
    std::unique_ptr<FolderWatcherPrivate> _d;
    std::chrono::steady_clock::time_point _lastBatchAt;
    bool _hasLastBatch = false;
    QSet<QString> _lastPaths;
    /// Forgets the last batch once a repeat of it would no longer be dropped.
    QTimer _forgetLastBatchTimer;
    bool _reliable = true;
    bool _canSetPermissions = true;
    bool _shouldWatchForFileUnlocking = false;
    QSet<QString> _unlockedFiles;
    QSet<QString> _lockedFiles;
    QTimer _lockChangeDebouncingTimer;
};

} // namespace Qiv
