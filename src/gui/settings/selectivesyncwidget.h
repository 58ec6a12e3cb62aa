#pragma once

#include "account/account.h"
#include "excludedfiles.h"
#include "listingproperties.h"

#include <QHash>
#include <QIcon>
#include <QPointer>
#include <QStringList>
#include <QTreeWidgetItem>
#include <QWidget>

class QLabel;
class QNetworkReply;
class QTreeWidget;

namespace Qiv {

class FolderMan;
class LsColJob;

/// An item of the selective-sync tree: the size column sorts by byte count (user role of column 1,
/// a missing size counting as 0), every other column by the displayed text.
class SelectiveSyncTreeViewItem : public QTreeWidgetItem
{
public:
    using QTreeWidgetItem::QTreeWidgetItem;
    bool operator<(const QTreeWidgetItem &other) const override;
};

/// The remote folder tree below one remote folder, with a check box per folder, listed lazily one
/// level at a time, and the user's choice as a black list: the folders kept out of sync, relative
/// to the chosen folder, "/"-separated, without leading slash and each ending with "/" (a list of
/// just "/" means nothing below the folder is synchronised).
///
/// Nothing is listed until setFolderInfo(). The first listing's outcome is reported once through
/// listingFinished(); until it succeeded the tree is empty and createBlackList() returns an empty
/// list, which callers must not take for "sync everything" (see isListed()).
class SelectiveSyncWidget : public QWidget
{
    Q_OBJECT
public:
    /// How the first listing of the chosen folder ended.
    enum class ListingState {
        NotListed, ///< running, or setFolderInfo() not called yet
        Listed, ///< the tree shows the server's folders (possibly none)
        NotFound, ///< the server has no such folder (404)
        Failed, ///< any other failure
    };
    Q_ENUM(ListingState)

    /// Hides hidden folders when the folder manager it is handed ignores hidden files (none when
    /// null).
    SelectiveSyncWidget(const AccountPtr &account, FolderMan *folderMan, QWidget *parent = nullptr);

    /// Lists `folderPath` (one leading "/" removed) anew under a root item named `rootName`, with
    /// `oldBlackList` as the choice to start from. A listing still running is not cancelled; its
    /// answer is ignored.
    void setFolderInfo(const QString &folderPath, const QString &rootName, const QStringList &oldBlackList = {});

    /// The black list of the subtree of `root`, of the whole tree when null.
    [[nodiscard]] QStringList createBlackList(QTreeWidgetItem *root = nullptr) const;
    /// The black list setFolderInfo() was given; a list of just "/" is replaced, once the first
    /// listing arrived, by the explicit list of the folder's subfolders.
    [[nodiscard]] QStringList oldBlackList() const { return _oldBlackList; }
    /// Bytes the selection would synchronise below `root` (the whole tree when null); -1 when
    /// unknown.
    [[nodiscard]] qint64 estimatedSize(QTreeWidgetItem *root = nullptr) const;
    [[nodiscard]] ListingState listingState() const { return _listingState; }

    [[nodiscard]] QSize sizeHint() const override;

    /// The tree, for the windows that embed the chooser and for tests.
    [[nodiscard]] QTreeWidget *folderTree() const { return _folderTree; }

Q_SIGNALS:
    /// The first listing after setFolderInfo() ended in `state`.
    void listingFinished(Qiv::SelectiveSyncWidget::ListingState state);

private Q_SLOTS:
    void slotUpdateDirectories(QStringList list);
    void slotUpdateRootFolderFilesSize(const QStringList &subfolders);
    void slotItemExpanded(QTreeWidgetItem *item);
    void slotItemChanged(QTreeWidgetItem *item, int column);
    void slotLscolFinishedWithError(QNetworkReply *reply);
    void slotGatherEncryptedPaths(const QString &path, const ListingProperties &properties);

private:
    void refreshFolders();
    void recursiveInsert(QTreeWidgetItem *parent, QStringList pathTrail, const QString &path, qint64 size);
    /// The prefix that the listing's paths carry before a path relative to the chosen folder.
    [[nodiscard]] QString listingPrefix() const;
    void setListingState(ListingState state);
    void showLoadingText(const QString &text);
    void clearTree();

    AccountPtr _account;
    QPointer<FolderMan> _folderMan;
    QString _folderPath;
    QString _rootName;
    QStringList _oldBlackList;
    bool _inserting = false;
    QLabel *_loading;
    QTreeWidget *_folderTree;
    ExcludedFiles _excludedFiles;
    QIcon _folderIcon;
    QStringList _encryptedPaths;
    qint64 _rootFolderFilesSize = 0;
    /// The children of each item by name, so that a listing finds existing items without a search.
    QHash<QTreeWidgetItem *, QHash<QString, QTreeWidgetItem *>> _childrenByName;
    /// The first listing of the current folder; answers of older listings are dropped.
    LsColJob *_firstListing = nullptr;
    ListingState _listingState = ListingState::NotListed;
};

} // namespace Qiv
