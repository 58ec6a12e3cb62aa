#pragma once

#include "listingproperties.h"

#include <QAbstractItemModel>
#include <QElapsedTimer>
#include <QFileIconProvider>
#include <QList>
#include <QLoggingCategory>
#include <QMap>
#include <QPersistentModelIndex>
#include <QPointer>
#include <chrono>
#include <functional>
#include <set>

class QNetworkReply;

namespace Qiv {

Q_DECLARE_LOGGING_CATEGORY(lcFolderStatus)

class AccountState;
class Folder;
class FolderMan;
class LsColJob;
class ProgressInfo;

/// The tree behind the account page: one top-level row per sync folder of an account (sorted by
/// header text), their server subfolders below them with check boxes for selective sync, and an
/// add-folder row last. Subfolders are listed from the server when the view asks for them
/// (canFetchMore/fetchMore) and merged with the folder's journal, which gives their check states
/// and the names of encrypted folders.
///
/// Every index carries the node of its parent as internal pointer (null for top-level rows); a
/// listing in flight remembers its node by a persistent index, so rebuilds and row removals in the
/// meantime make its reply a no-op. Lives on the GUI thread.
class FolderStatusModel : public QAbstractItemModel
{
    Q_OBJECT
public:
    enum FolderStatusRole {
        SubfolderFileIdRole = Qt::UserRole + 1,
        AliasRole = Qt::UserRole + 100,
        HeaderTextRole,
        LocalPathRole,
        RemotePathRole,
        ConflictMessagesRole,
        ErrorMessagesRole,
        InfoMessagesRole,
        SyncPausedRole,
        StatusIconRole,
        AccountConnectedRole,
        OverallPercentRole,
        OverallTextRole,
        ItemTextRole,
        AddFolderButtonRole,
        SyncModeTextRole,
        NeedsBookmarkRole,
    };
    Q_ENUM(FolderStatusRole)

    enum ItemKind {
        RootFolderItem = 0,
        SubfolderItem = 1,
        AddFolderItem = 2,
        StatusLabelItem = 3,
    };
    Q_ENUM(ItemKind)

    /// One node: a sync folder (root) or a listed server subfolder of it.
    struct SubFolderInfo
    {
        /// The status texts of a root.
        struct FolderProgress
        {
            [[nodiscard]] bool isNull() const
            {
                return _itemText.isEmpty() && _overallText.isEmpty() && _warningCount == 0;
            }
            QString _itemText;
            QString _overallText;
            int _warningCount = 0;
            int _overallPercent = 0;
        };

        Folder *_folder = nullptr;
        /// The alias of a root, the last path segment of a subfolder.
        QString _name;
        /// Relative to the folder's remote root, ending in "/"; "/" for a root.
        QString _path;
        /// The listed (mangled) relative path of an encrypted subfolder known to the journal.
        QString _e2eMangledName;
        /// Row numbers from the top-level row down to this node.
        QList<int> _pathIdx;
        QList<SubFolderInfo> _subs;
        qint64 _size = 0;
        bool _isMounted = false;
        bool _isEncrypted = false;
        bool _fetched = false;
        QPointer<LsColJob> _fetchingJob;
        bool _hasError = false;
        QString _errorText;
        bool _showsFetchingLabel = false;
        bool _isUndecided = false;
        QByteArray _fileId;
        Qt::CheckState _checked = Qt::Checked;
        bool _cannotDecrypt = false;
        FolderProgress _progress;

        /// The node shows one label row (error or fetching) in place of its children.
        [[nodiscard]] bool hasLabel() const { return _hasError || _showsFetchingLabel; }
        /// Forgets the listing: cancels a running one and removes children or label rows.
        void resetSubs(FolderStatusModel *model, const QModelIndex &index);
    };

    /// Shows the folders of the folder manager it is handed and schedules them there; handed none,
    /// it shows no folder.
    explicit FolderStatusModel(FolderMan *folderMan, QObject *parent = nullptr);
    ~FolderStatusModel() override;

    /// Rebuilds the whole tree from the folder manager's folders of that account (not null) and
    /// lists the first level of every folder while the account is connected.
    void setAccountState(const AccountState *accountState);
    /// A check state changed since the last rebuild.
    [[nodiscard]] bool isDirty() const { return _dirty; }

    [[nodiscard]] QModelIndex index(int row, int column, const QModelIndex &parent = {}) const override;
    [[nodiscard]] QModelIndex parent(const QModelIndex &child) const override;
    [[nodiscard]] int rowCount(const QModelIndex &parent = {}) const override;
    [[nodiscard]] int columnCount(const QModelIndex &parent = {}) const override;
    [[nodiscard]] bool hasChildren(const QModelIndex &parent = {}) const override;
    [[nodiscard]] Qt::ItemFlags flags(const QModelIndex &index) const override;
    [[nodiscard]] QVariant data(const QModelIndex &index, int role) const override;
    bool setData(const QModelIndex &index, const QVariant &value, int role = Qt::EditRole) override;
    [[nodiscard]] bool canFetchMore(const QModelIndex &parent) const override;
    void fetchMore(const QModelIndex &parent) override;

    [[nodiscard]] ItemKind classify(const QModelIndex &index) const;
    /// The node of a root or subfolder index; null for every other index.
    [[nodiscard]] SubFolderInfo *infoForIndex(const QModelIndex &index) const;
    /// Whether a node above the index (not the index itself) is encrypted.
    [[nodiscard]] bool isAnyAncestorEncrypted(const QModelIndex &index) const;
    /// The index of an already listed node of the folder at a folder-relative path ("" for the
    /// root); invalid when not listed.
    [[nodiscard]] QModelIndex indexForPath(Folder *folder, const QString &path) const;
    /// Lists the node again from scratch.
    void resetAndFetch(const QModelIndex &index);

    /// Terminates the folder's running sync and runs the action once, when the folder reports the
    /// end of that sync (and not at all when `context` is gone by then): what must not change under
    /// a running sync (selective-sync lists, the virtual-files mode) changes after it.
    static void runAfterSync(Folder *folder, QObject *context, const std::function<void()> &action);

Q_SIGNALS:
    void dirtyChanged();
    /// The view should expand the index: a new big folder lies at or below it.
    void suggestExpand(const QModelIndex &index);

public Q_SLOTS:
    void slotUpdateFolderState(Qiv::Folder *folder);
    /// Writes the check states into each folder's journal, rediscovers what changed and syncs.
    void slotApplySelectiveSync();
    void resetFolders();
    void slotSyncAllPendingBigFolders();
    void slotSyncNoPendingBigFolders();
    void slotSetProgress(const Qiv::ProgressInfo &progress);
    void e2eInitializationFinished(bool isNewMnemonicGenerated = false);

private Q_SLOTS:
    void slotUpdateDirectories(const QStringList &list);
    void slotGatherPermissions(const QString &name, const ListingProperties &properties);
    void slotGatherEncryptionStatus(const QString &href, const ListingProperties &properties);
    void slotLscolFinishedWithError(QNetworkReply *reply);
    void slotFolderSyncStateChange(Qiv::Folder *f);
    void slotFolderScheduleQueueChanged();
    void slotNewBigFolder();
    void slotShowFetchProgress();

private:
    [[nodiscard]] QModelIndex indexForRoot(int row) const;
    /// The row of the folder's root, or -1.
    [[nodiscard]] int rootRow(const Folder *folder) const;
    [[nodiscard]] QVariant rootData(const SubFolderInfo &info, int role) const;
    [[nodiscard]] QVariant subfolderData(const QModelIndex &index, const SubFolderInfo &info, int role) const;
    /// Writes the folder's lists now, or, when they change what a running sync works on, after
    /// that sync (and then rebuilds the tree).
    void writeNowOrAfterSync(Folder *folder, bool changesSync, const std::function<void()> &write);
    [[nodiscard]] QStringList createBlackList(const SubFolderInfo &root, const QStringList &oldBlackList) const;
    void computeProgress(const ProgressInfo &progress, SubFolderInfo::FolderProgress *pi);
    /// The line about the item in progress: the biggest of the current items, or the files and the
    /// bandwidths when transfers run.
    [[nodiscard]] static QString itemProgressText(const ProgressInfo &progress);
    /// The overall line (sizes, files, time left) and percentage.
    void computeOverallProgress(const ProgressInfo &progress, SubFolderInfo::FolderProgress *pi);
    /// The node of a listing job's parent index; null when the node is gone.
    [[nodiscard]] SubFolderInfo *listedNode(LsColJob *job, QModelIndex *index) const;
    // Steps of slotUpdateDirectories().
    /// Removes the fetching or error label of a listed node and marks it fetched.
    void markListed(SubFolderInfo *parentInfo, const QModelIndex &index);
    /// Removes from the journal's undecided list the folders below the listed one that it did not
    /// list (those left in undecided).
    void dropVanishedUndecided(
        Folder *folder, const QStringList &selectiveSyncUndecidedList, const std::set<QString> &undecided);
    /// Shared by the two gather slots: stores properties[key] for href in the job's map property.
    void gatherProperty(
        const QString &href, const ListingProperties &properties, const QString &key, const char *mapProperty);

    QList<SubFolderInfo> _folders;
    QPointer<FolderMan> _folderMan;
    const AccountState *_accountState = nullptr;
    bool _dirty = false;
    bool _etaShown = false;
    QMap<QPersistentModelIndex, QElapsedTimer> _pendingFetches;
    QFileIconProvider _iconProvider;
};

} // namespace Qiv

Q_DECLARE_METATYPE(Qiv::FolderStatusModel::SubFolderInfo *)
