#pragma once

#include <QList>
#include <QObject>
#include <QSet>
#include <QString>
#include <QStringView>
#include <memory>

namespace Qiv {

class Folder;
class FolderWatcher;
class LocalDiscoveryTracker;
class SyncJournalFileRecord;

/// A folder's side of local changes: its watcher, the filters a changed path passes before it
/// schedules the folder, the paths the next run reads for them (LocalDiscoveryTracker), the
/// exclusion tests, and the office lock files the watcher reports, which it locks and unlocks on
/// the server. Owned by its folder, whose journal, engine, Vfs and account it uses; the folder
/// manager, the settings page and the socket API reach it through Folder::localChanges(). GUI
/// thread only.
class FolderLocalChanges : public QObject
{
    Q_OBJECT
public:
    /// Why a local change is reported.
    enum class ChangeReason {
        Other = 0,
        /// A file another program held locked is free again.
        UnLock = 1,
    };
    Q_ENUM(ChangeReason)

    explicit FolderLocalChanges(Folder &folder);
    ~FolderLocalChanges() override;

    /// Makes and starts the folder's watcher, once, when the folder's path is a folder.
    void registerFolderWatcher();
    /// Stops listening to the watcher.
    void disconnectFolderWatcher();
    /// Null until registerFolderWatcher.
    [[nodiscard]] FolderWatcher *folderWatcher() const { return _folderWatcher; }
    [[nodiscard]] LocalDiscoveryTracker &localDiscoveryTracker() const { return *_localDiscoveryTracker; }
    [[nodiscard]] bool isFileExcludedRelative(const QString &relativePath) const;
    /// True when the list holds the root's file id or a record has one of the ids.
    [[nodiscard]] bool hasFileIds(const QList<qint64> &fileIds) const;
    /// Has the next run read the path from the disk.
    void schedulePathForLocalDiscovery(const QString &relativePath);
    /// Listens to the watcher's lock-file reports, when the server offers locks.
    void connectLockSignals();

public Q_SLOTS:
    /// A path below the folder changed: unless it is ignored or the notice spurious, the next run
    /// reads it, its blacklist entries are released and the folder asks to be scheduled soon.
    void slotWatchedPathChanged(QStringView changedPath, Qiv::FolderLocalChanges::ChangeReason reason);

private Q_SLOTS:
    void slotWatcherUnreliable(const QString &message);
    void slotFilesLockImposed(const QSet<QString> &files);
    void slotLockedFilesFound(const QSet<QString> &files);
    void slotFilesLockReleased(const QSet<QString> &files);

private:
    enum class LockRequest { Lock, Unlock };

    [[nodiscard]] bool pathIsIgnored(const QString &path) const;
    [[nodiscard]] bool isFileExcludedAbsolute(const QString &fullPath) const;
    void warnOnNewExcludedItem(const SyncJournalFileRecord &record, QStringView relativePath);
    /// The folder-relative path of an absolute path below the folder.
    [[nodiscard]] QString fileFromLocalPath(const QString &localPath) const;
    void refreshPlaceholder(const SyncJournalFileRecord &record);
    void requestLockState(LockRequest kind, const SyncJournalFileRecord &record, const QString &remoteFilePath);
    [[nodiscard]] bool filesLockAvailable() const;

    Folder &_folder;
    FolderWatcher *_folderWatcher = nullptr;
    std::unique_ptr<LocalDiscoveryTracker> _localDiscoveryTracker;
};

} // namespace Qiv
