#pragma once

#include <QObject>
#include <QStringList>
#include <memory>

namespace Qiv {

class AccountState;
class SocketApi;

/// The owner of the sync folders. Until sync folders are built it holds none: it loads nothing,
/// and only keeps the switch that allows syncs to start and the file-manager socket API object.
/// Its check for folder entries written by newer clients is complete already, since the start-up
/// migration relies on it.
class FolderMan : public QObject
{
    Q_OBJECT
public:
    explicit FolderMan(QObject *parent = nullptr);
    ~FolderMan() override;

    /// The folder manager made last, while it exists; null otherwise.
    static FolderMan *instance();

    /// Loads the folders of all accounts from the settings; returns their number.
    int setupFolders();
    /// Unloads and deletes every folder; returns the number removed.
    int unloadAndDeleteAllFolders();
    void setSyncEnabled(bool enabled);
    [[nodiscard]] bool isSyncEnabled() const { return _syncEnabled; }
    [[nodiscard]] SocketApi *socketApi() const { return _socketApi.get(); }

    /// Appends to `deleteKeys` the settings path of every folder group that is too new to read, and
    /// to `ignoreKeys` that of every folder entry that is too new, over all accounts.
    static void backwardMigrationSettingsKeys(QStringList *deleteKeys, QStringList *ignoreKeys);

    /// The highest settings version of one folder entry that this client reads.
    static constexpr int maxFolderSettingsVersion = 13;

    /// Whether a restart of the application was asked for.
    [[nodiscard]] bool appRestartRequired() const { return _appRestartRequired; }

public Q_SLOTS:
    /// Remembers that the application is to restart.
    void slotScheduleAppRestart();
    /// Removes the account's folders with their local files and journals (ordered by a remote wipe),
    /// then reports wipeDone on the next turn of the event loop. Without sync folders there is
    /// nothing to remove, and the wipe is reported as done.
    void slotWipeFolderForAccount(Qiv::AccountState *accountState);

Q_SIGNALS:
    void wipeDone(Qiv::AccountState *accountState, bool dataWiped);

private:
    static FolderMan *_instance;
    bool _syncEnabled = false;
    bool _appRestartRequired = false;
    std::unique_ptr<SocketApi> _socketApi;
};

} // namespace Qiv
