#pragma once

#include "accounts/accountstate.h"
#include "accounts/localdatawiper.h"
#include "folders/etagpollerowner.h"
#include "folders/folder.h"
#include "folders/folderowner.h"

#include <QList>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QStringList>
#include <QTimer>
#include <chrono>
#include <memory>
#include <optional>

class QSettings;

namespace Qiv {

class AccountState;
class EtagPoller;
class FolderPaths;
class FolderSyncQueue;
class LockWatcher;
class RequestEtagJob;
class Vfs;

/// The owner of every sync folder of the desktop program. It loads the folders from the settings at
/// start-up, keeps them in a map by alias, and runs their syncs one at a time from a queue; the
/// folders' remote ETag requests go through it one at a time as well. It is the program's local data
/// wiper: a remote wipe of an account removes the account's folders through it. GUI thread only.
class FolderMan : public LocalDataWiper, public FolderOwner, public EtagPollerOwner
{
    Q_OBJECT
public:
    explicit FolderMan(QObject *parent = nullptr);
    ~FolderMan() override;

    /// The folder manager made last, while it exists; null otherwise.
    static FolderMan *instance();

    // Aliases and the settings

    /// Appends to `deleteKeys` the settings path of every folder group that is too new to read, and
    /// to `ignoreKeys` that of every folder entry that is too new, over all accounts.
    static void backwardMigrationSettingsKeys(QStringList *deleteKeys, QStringList *ignoreKeys);
    /// The highest settings version of one folder entry that this client reads.
    static constexpr int maxFolderSettingsVersion = 13;

    // Folders

    /// Loads the folders of all accounts from the settings; returns their number.
    int setupFolders();
    [[nodiscard]] const Folder::Map &map() const override { return _folderMap; }
    /// Null for an empty alias or one not loaded.
    [[nodiscard]] Folder *folder(const QString &alias) const;
    /// The first folder, in alias order, whose clean path with "/" is a prefix of the cleaned path
    /// with "/" (a folder's root belongs to it); letter case counts unless the local file system is
    /// case-preserving. Null when no folder holds the path.
    [[nodiscard]] Folder *folderForPath(const QString &path) const;
    /// The existing local paths of a server path relative to the account's DAV root ("/" in front is
    /// optional), one per folder whose remote path holds it; only folders of `account` when given.
    [[nodiscard]] QStringList findFileInLocalFolders(const QString &relativePath, const AccountPtr &account) const;

    // Paths of new folders

    /// The folders' local paths: the checks of a new folder's path, the free path proposed for one,
    /// backup names, the journals found at a path, the selective-sync edits by path and the
    /// hidden-files setting.
    [[nodiscard]] FolderPaths *folderPaths() const { return _folderPaths.get(); }
    /// Makes the local folder (a path ending in "/") empty for a first sync: an existing empty folder
    /// is kept, anything else is renamed to its backup name and the folder made again. A loaded
    /// folder at or around the path is unloaded first (its run terminated, its journal closed).
    /// False, with a warning in the log, when the rename or the creation fails.
    bool startFromScratch(const QString &localFolder);
    /// A new folder for the account from the definition, saved to the settings with its grant data;
    /// null when it cannot be made, also when an old journal at its journal path cannot be removed
    /// (nothing is asked).
    Folder *addFolder(AccountState *accountState, const FolderDefinition &definition);
    /// As addFolder, for a folder that the user sets up: while an old journal at its journal path
    /// cannot be removed, the user is asked (without waiting) to retry or abort. `added` runs once,
    /// with the new folder, or null when the user aborted or the folder could not be made; before
    /// the call returns when nothing was asked. Nothing runs after `context` is gone.
    void addFolderAsking(AccountState *accountState, const FolderDefinition &definition, QObject *context,
        const std::function<void(Folder *folder)> &added);
    /// Removes the folder: terminates its run, wipes its state, removes its settings entry and
    /// deletes it.
    void removeFolder(Folder *folder);
    void unloadFolder(Folder *folder);
    /// Unloads and deletes every folder; returns the number removed.
    int unloadAndDeleteAllFolders();
    [[nodiscard]] LockWatcher *lockWatcher() const { return _lockWatcher.get(); }
    [[nodiscard]] QSet<QString> reservedFolderAliases() const { return _reservedFolderAliases; }

    // Scheduling

    /// The queue that runs the folders' syncs one at a time: its waiting folders and their changes,
    /// its start timer and its delays, and whether syncing is enabled. The manager's intervals are
    /// Timings', read when the manager is made (the scheduler's tick, the lock watcher's checks) or
    /// when they are waited for.
    [[nodiscard]] FolderSyncQueue *syncQueue() const { return _syncQueue.get(); }
    /// FolderSyncQueue::setEnabled, then folderSyncStateChange with a null folder.
    void setSyncEnabled(bool enabled) override;
    /// Queues the folder at the back, after the failure delay of its consecutive failures.
    void scheduleFolder(Folder *folder) override;
    /// Makes the next start use no delay, then queues the folder.
    void scheduleFolderForImmediateSync(Folder *folder) override;
    void scheduleAllFolders();

    // Changes on the server

    /// The polling of the folders' remote ETags and their requests, one at a time.
    [[nodiscard]] EtagPoller *etagPoller() const { return _etagPoller.get(); }

    /// Leaves the share received from another user at the local path (not in an encrypted folder).
    void leaveShare(const QString &localFile);

Q_SIGNALS:
    void folderSyncStateChange(Qiv::Folder *folder);
    void folderListChanged(const Qiv::Folder::Map &map);
    /// What file managers are told of the folders, which the socket API follows (it connects itself
    /// when it is made, after the folder manager): the folder of the alias is announced as a synced
    /// folder, or no longer; the view of a folder that cannot sync is to be refreshed; a file's sync
    /// status changed in one of the loaded folders (their status trackers, relayed).
    void folderPathRegistered(const QString &alias);
    void folderPathUnregistered(const QString &alias);
    void folderViewUpdateRequested(Qiv::Folder *folder);
    void fileStatusChanged(const QString &systemFileName, Qiv::SyncFileStatus fileStatus);
    /// A folder's notice for the user (Folder::existingFolderBecameBig), relayed for the tray's users,
    /// which the program connects at start-up (UserModel::showNoticesOf).
    void existingFolderBecameBig(Qiv::Folder *folder, const QString &folderPath);

public Q_SLOTS:
    /// Remembers that the application is to restart; it does once no sync and no ETag request runs.
    void slotScheduleAppRestart();
    void slotSyncOnceFileUnlocks(const QString &path) override;
    void forceSyncForFolder(Qiv::Folder *folder);
    /// Removes the account's folders with their local files and journals (ordered by a remote wipe),
    /// then reports wipeDone on the next turn of the event loop, after the caller has connected. A
    /// running folder's files are deleted once its terminated run has ended. Links are not
    /// followed; a folder that is the home folder or a root, holds the configuration folder, or
    /// overlaps another folder keeps its files. dataWiped is true when every folder's files are gone
    /// (also when the account had no folder). The folder manager is the program's local data wiper.
    void slotWipeFolderForAccount(Qiv::AccountState *accountState) override;
    /// Schedules the sender's folders that can sync when its account connected; otherwise ends
    /// their runs and takes them out of the queue, keeping the order of the others.
    void slotAccountStateChanged();
    /// Asks every folder of the account (by id) to remove its local end-to-end-encrypted files.
    void removeE2eFiles(const Qiv::AccountPtr &account) const;
    /// Pauses the account's folders when its server version is unsupported.
    void slotServerVersionChanged(const Qiv::AccountPtr &account);
    /// Accounts of folders take the system proxy again.
    void setDirtyProxy();
    /// Busy folders re-read their bandwidth limits; only the account's when one is given.
    void setDirtyNetworkLimits();
    void setDirtyNetworkLimits(const Qiv::AccountPtr &account) const;

private Q_SLOTS:
    /// Sends the DELETE that leaves the share at the local path, then schedules the folder. Sends
    /// nothing for a folder root, a path without journal record, or an item that is no share
    /// received by the user.
    void slotLeaveShare(const QString &localFile, const QByteArray &folderToken = QByteArray());
    void slotFolderSyncPaused(Qiv::Folder *folder, bool paused);
    void slotFolderCanSyncChanged();
    void slotFolderSyncStarted();
    void slotForwardFolderSyncStateChange();
    void slotScheduleFolderByTime();
    void slotWatchedFileUnlocked(const QString &path);
    void slotEtagPollTimerTimeout();
    /// No ETag request runs or waits: a restart asked for happens now unless a sync runs.
    void slotEtagRequestsIdle();
    void slotRemoveFoldersForAccount(Qiv::AccountState *accountState);
    void slotAccountRemoved(Qiv::AccountState *accountState);
    void slotSetupPushNotifications(const Qiv::Folder::Map &map);
    void slotConnectToPushNotifications(const Qiv::AccountPtr &account);
    void slotProcessFilesPushNotification(Qiv::Account *account);
    void slotProcessFileIdsPushNotification(Qiv::Account *account, const QList<qint64> &fileIds);

private:
    /// Loads the entries of the settings object's current group, one folder group of one account.
    void setupFoldersHelper(QSettings &settings, const AccountStatePtr &account, const QStringList &ignoreKeys,
        bool backwardsCompatible, bool foldersWithPlaceholders);
    /// Makes folders of the known accounts from the folder definition files of old versions
    /// ("*.cfg" in the configuration folder); returns the number of folders then loaded.
    int setupFoldersMigration();
    /// Migrates the account's entries of one such file: each becomes a folder saved in the settings
    /// and scheduled; the file keeps everything but its "blackList" key.
    void setupLegacyFolder(const QString &fileNamePath, AccountState *accountState);
    /// Makes and registers a folder; the alias is made unique.
    Folder *addFolderInternal(FolderDefinition definition, AccountState *accountState, std::unique_ptr<Vfs> vfs);
    /// Announces the folder's path to file managers (folderPathRegistered) when it can sync and its
    /// directory exists.
    void registerFolderWithSocketApi(Folder *folder);
    /// Withdraws the path of the folder of the alias from file managers (folderPathUnregistered).
    void unregisterFolderPath(const QString &alias) override;
    /// The end of a loaded folder's run, or of a removed one's that still ran, lets the queue start
    /// the next.
    void slotFolderSyncFinished(Folder *folder) override;
    /// Hands the folder's ETag request to the poller, which runs it once no other folder's runs.
    void slotScheduleETagJob(const QString &alias, Qiv::RequestEtagJob *job) override;
    /// Asks the server for the root ETag of every account with a File Provider domain and without
    /// file push; a changed one has the domain's extension enumerate again.
    void checkFileProviderRootEtags();
    /// Restarting the program after an update is left to the user on this platform: logs only.
    static void restartApplication();
    // The owner of the ETag poller: the folders in alias order.
    [[nodiscard]] QList<EtagPollItem *> pollItems() const override;
    [[nodiscard]] bool isQueuedForSync(EtagPollItem *item) const override;
    /// Why a remote wipe must not delete the folder's files (the home folder, a root, the
    /// configuration folder inside, another folder overlapping); empty when it may.
    [[nodiscard]] QString wipeRefusal(Folder *folder) const;
    /// Posts the message asking to grant access once a folder needs it.
    void postSandboxMessageIfNeeded();
    /// Loads the folder entry that is the settings' current group (a step of setupFoldersHelper):
    /// moves an old version's journal into the folder, adds the folder with its access restored,
    /// applies the entry's old-version options and schedules the folder.
    void loadFolderEntry(QSettings &settings, const QString &escapedAlias, const AccountStatePtr &account,
        bool backwardsCompatible, bool foldersWithPlaceholders);
    /// Adds the loaded folder with the plugin of its virtual-files mode and its access (without one,
    /// it needs a new bookmark); null when the plugin does not load.
    Folder *addLoadedFolder(const FolderDefinition &definition, const AccountStatePtr &account,
        std::unique_ptr<Utility::MacSandboxPersistentAccess> access);

    static FolderMan *_instance;
    /// The folders removed while their run went on, until that run's end.
    QList<QPointer<Folder>> _removedWhileRunning;
    Folder::Map _folderMap;
    std::unique_ptr<FolderPaths> _folderPaths;
    QSet<QString> _reservedFolderAliases;
    QString _legacyFolderConfigDir;
    /// The poll tick and the folders' ETag requests, one at a time.
    std::unique_ptr<EtagPoller> _etagPoller;
    QTimer _timeScheduler;
    /// The folders waiting to sync, the one it runs and the timer that starts the next.
    std::unique_ptr<FolderSyncQueue> _syncQueue;
    std::unique_ptr<LockWatcher> _lockWatcher;
    bool _appRestartRequired = false;
};

} // namespace Qiv
