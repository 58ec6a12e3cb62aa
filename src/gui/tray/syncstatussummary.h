#pragma once

#include "accounts/accountstate.h"
#include "common/timings.h"
#include "discovery/syncresult.h"
#include "folders/folder.h"

#include <QObject>
#include <QPointer>
#include <QTimer>
#include <QUrl>
#include <optional>
#include <set>

namespace Qiv {

class FolderMan;
class ProgressInfo;

/// The sync status row of the tray window for the current tray user's account: an icon, a status
/// line, a detail line and the progress of the running sync. It follows the account's folders
/// (their sync states and progress), its File Provider domain when it has one, and its connection.
/// A failed folder keeps "All synced!" from showing until it syncs successfully or load() runs.
///
/// QML creates it and calls load() when the window's visibility or the current user changes. With no
/// owner to hand it a folder manager, it follows the program's, the one there when it is made.
class SyncStatusSummary : public QObject
{
    Q_OBJECT
    Q_PROPERTY(double syncProgress READ syncProgress NOTIFY syncProgressChanged)
    Q_PROPERTY(QUrl syncIcon READ syncIcon NOTIFY syncIconChanged)
    Q_PROPERTY(bool syncing READ syncing NOTIFY syncingChanged)
    Q_PROPERTY(QString syncStatusString READ syncStatusString NOTIFY syncStatusStringChanged)
    Q_PROPERTY(QString syncStatusDetailString READ syncStatusDetailString NOTIFY syncStatusDetailStringChanged)
    Q_PROPERTY(qint64 totalFiles READ totalFiles NOTIFY totalFilesChanged)
    Q_PROPERTY(bool needsSandboxReapproval READ needsSandboxReapproval NOTIFY needsSandboxReapprovalChanged)
public:
    explicit SyncStatusSummary(QObject *parent = nullptr);

    [[nodiscard]] double syncProgress() const { return _progress; }
    [[nodiscard]] QUrl syncIcon() const { return _syncIcon; }
    [[nodiscard]] bool syncing() const { return _isSyncing; }
    [[nodiscard]] QString syncStatusString() const { return _syncStatusString; }
    [[nodiscard]] QString syncStatusDetailString() const { return _syncStatusDetailString; }
    [[nodiscard]] qint64 totalFiles() const { return _totalFiles; }
    [[nodiscard]] bool needsSandboxReapproval() const { return _needsSandboxReapproval; }

    /// Shows this account (none: the state without an account); load() takes the current user's.
    void setAccountState(const AccountStatePtr &state);
    [[nodiscard]] bool reloadNeeded(AccountState *state) const { return _accountState.data() != state; }

    void markFolderAsError(const Folder *folder);
    void markFolderAsSuccess(const Folder *folder);
    [[nodiscard]] bool folderErrors() const { return !_foldersWithErrors.empty(); }
    [[nodiscard]] bool folderError(const Folder *folder) const;
    void clearFolderErrors() { _foldersWithErrors.clear(); }

public Q_SLOTS:
    /// Takes the current tray user's account and rebuilds the state from its folders and domain;
    /// without a current user nothing changes.
    void load();
    /// The same for the given account.
    void loadAccount(const Qiv::AccountStatePtr &state);

Q_SIGNALS:
    void syncProgressChanged();
    void syncIconChanged();
    void syncingChanged();
    void syncStatusStringChanged();
    void syncStatusDetailStringChanged();
    void totalFilesChanged();
    void needsSandboxReapprovalChanged();

private:
    void onFolderListChanged(const Folder::Map &folderMap);
    void onFolderSyncStateChanged(const Folder *folder);
    void onFileProviderDomainSyncStateChanged(const AccountPtr &account, SyncResult::Status status);
    void onIsConnectedChanged();
    void onFolderProgressInfo(const ProgressInfo &progress);

    void connectToFoldersProgress(const Folder::Map &folderMap);
    void initSyncState();
    void setSyncStateForFolder(const Folder *folder);
    void setSyncState(SyncResult::Status state);
    void setSyncStateToConnectedState();
    void updateNeedsSandboxReapproval();
    [[nodiscard]] bool isDisconnected() const;
    [[nodiscard]] bool fileProviderEnabled() const;
    void resetCounters();

    /// Stores the value and emits `changed` when it differs (a NaN always differs).
    template<typename T>
    void assign(T &member, const T &value, void (SyncStatusSummary::*changed)());
    void setSyncProgress(double value);
    void setSyncing(bool value);
    void setSyncStatusString(const QString &value);
    void setSyncStatusDetailString(const QString &value);
    void setSyncIcon(const QUrl &value);
    void setTotalFiles(qint64 value);
    void setNeedsSandboxReapproval(bool value);

    /// The numbers of a progress report that the row shows.
    struct ShownProgress
    {
        qint64 completedSize = 0;
        qint64 totalSize = 0;
        qint64 currentFile = 0;
        qint64 completedFiles = 0;
        qint64 totalFiles = 0;
        bool trustEta = false;
        quint64 estimatedEta = 0;
    };
    void showProgress(const ShownProgress &shown);

    AccountStatePtr _accountState;
    QPointer<FolderMan> _folderManager;
    /// A sync reports progress for every file: the reports are shown at most once per tray progress
    /// interval; the latest one waits for the interval's end, and a change of the sync state drops it.
    std::optional<ShownProgress> _heldProgress;
    std::optional<Timings::SteadyClock::time_point> _progressShownAt;
    QTimer _heldProgressTimer;
    std::set<QString> _foldersWithErrors;
    QUrl _syncIcon;
    double _progress = 1.0;
    bool _isSyncing = false;
    qint64 _totalFiles = 0;
    QString _syncStatusString;
    QString _syncStatusDetailString;
    bool _needsSandboxReapproval = false;
};

} // namespace Qiv
