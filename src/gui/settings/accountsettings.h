#pragma once

#include "accounts/userinfo.h"
#include "pinstate.h"
#include "settings/folderstatusmodel.h"

#include <QHash>
#include <QPointer>
#include <QSet>
#include <QUrl>
#include <QWidget>
#include <functional>
#include <memory>

class QAction;
class QDialog;
class QFrame;
class QHBoxLayout;
class QIcon;
class QLabel;
class QMenu;
class QPushButton;
class QVBoxLayout;

namespace Qiv {

class AccountManager;
class AccountState;
class Folder;
class FolderMan;
class FolderStatusDelegate;
class FolderStatusModel;
class FolderStatusView;
class NetworkSettings;
class SslButton;
class Systray;

/// The page of one account in the settings window: the connection status line with the quota, the
/// account's sync folders as a tree (status, progress, server subfolders to choose what to sync),
/// the notices about unapplied choices and new big folders, and a hidden connection-settings panel.
/// From the tree the user opens, syncs, pauses, resumes and removes folders, edits ignore lists and
/// creates local subfolders.
class AccountSettings : public QWidget
{
    Q_OBJECT
    Q_PROPERTY(Qiv::AccountState *accountState READ accountState)
public:
    /// Schedules, adds and removes the account's folders through the folder manager it is handed
    /// (its model shows that manager's folders); its network page saves the account through the
    /// account registry it is handed; the tray, when there is one, shows the dialogs of the
    /// encryption token's discovery and hosts the File Provider view.
    AccountSettings(AccountState *accountState, FolderMan *folderMan, AccountManager *accountManager, Systray *tray,
        QWidget *parent = nullptr);
    ~AccountSettings() override;

    [[nodiscard]] AccountState *accountState() const { return _accountState; }
    [[nodiscard]] NetworkSettings *networkSettings() const { return _networkSettings; }
    [[nodiscard]] FolderStatusModel *model() const { return _model; }
    [[nodiscard]] FolderStatusView *folderList() const { return _folderList; }
    [[nodiscard]] QSize sizeHint() const override;

    /// Asks the user for a folder (caption, start) without waiting; `chosen` runs with the folder, or
    /// an empty URL when cancelled.
    using FolderUrlChooser = std::function<void(QWidget *parent, const QString &caption, const QUrl &start,
        const std::function<void(const QUrl &chosen)> &chosen)>;
    /// Replaces the directory dialog of slotFixSandboxBookmark (tests).
    void setFolderUrlChooser(FolderUrlChooser chooser) { _folderUrlChooser = std::move(chooser); }

    /// Shows the status text; with errors, as a red box with one error per line. Every error line
    /// is escaped: connection errors may carry server text.
    void showConnectionLabel(const QString &message, QStringList errors = {});
    void customizeStyle();
    /// The alias of the current row's folder, or empty.
    [[nodiscard]] QString selectedFolderAlias() const;
    void styleCustomContextMenu(QMenu *menu) const;

    /// The panel's action with the id ("setup_encryption"), made with the text and mirrored by a
    /// button when there is none yet; an existing one comes back unchanged.
    QAction *addActionToEncryptionMessage(const QString &actionTitle, const QString &actionId);
    /// Shows the icon beside the encryption message at the small-icon size; a null icon hides it.
    void setEncryptionMessageIcon(const QIcon &icon);
    /// The dialog that shows a new mnemonic, selected for copying, with an OK button.
    static std::unique_ptr<QDialog> makeMnemonicDialog(const QString &mnemonic);

Q_SIGNALS:
    void folderChanged();
    void openFolderAlias(const QString &alias);
    void showIssuesList(Qiv::AccountState *account);
    void styleChanged();

public Q_SLOTS:
    /// Restyles the page after the settings window restyled itself.
    void slotStyleChanged();
    void slotAccountStateChanged();
    void slotUpdateQuota(qint64 total, qint64 used);
    /// Reveals the row named by an internal link "path?folder=alias".
    void slotLinkActivated(const QString &link);
    void slotToggleSignInState();
    void slotOpenVu();
    void doExpand();
    void slotFolderListClicked(const QModelIndex &index);
    void slotFolderRowTriggered(const QModelIndex &index);
    void slotCustomContextMenuRequested(const QPoint &pos);
    void slotSubfolderContextMenuRequested(const QModelIndex &index, const QPoint &pos);
    void slotOpenCurrentFolder();
    void slotOpenCurrentLocalSubFolder();
    void slotScheduleCurrentFolder();
    void slotScheduleCurrentFolderForceRemoteDiscovery();
    void slotForceSyncCurrentFolder();
    void slotEnableCurrentFolder(bool terminate = false);
    void slotRemoveCurrentFolder();
    void slotEditCurrentIgnoredFiles();
    void slotEditCurrentLocalIgnoredFiles();
    void slotOpenMakeFolderDialog();
    void refreshSelectiveSyncStatus();
    void slotSelectiveSyncChanged(const QModelIndex &topLeft, const QModelIndex &bottomRight, const QList<int> &roles);
    void slotHideSelectiveSyncWidget();
    /// Opens the add-folder wizard; syncing stays off while it is open.
    void slotAddFolder();
    void slotFolderWizardAccepted();
    void slotFolderWizardRejected();
    /// Asks the user to select the folder again, to restore the program's access to it.
    void slotFixSandboxBookmark(Qiv::Folder *folder);
    /// Switches the selected folder to virtual files; a running sync is terminated first.
    void slotEnableVfsCurrentFolder();
    /// Asks, then switches the selected folder back to classic sync.
    void slotDisableVfsCurrentFolder();
    void slotSetCurrentFolderAvailability(Qiv::PinState state);
    void slotSetSubFolderAvailability(Qiv::Folder *folder, const QString &path, Qiv::PinState state);
    /// Loads existing keys of the account (never makes new ones) and arms the release of
    /// encrypted folders from the black list.
    void setupE2eEncryption();
    /// Sets up the account's keys, making new ones when the server has none.
    void slotE2eEncryptionGenerateKeys();
    void slotE2eEncryptionInitializationFinished(bool isNewMnemonicGenerated);
    /// Shows a new mnemonic once, in a dialog opened without waiting for it to close; it is neither
    /// stored nor logged.
    void displayMnemonic(const QString &mnemonic);
    void slotPossiblyUnblacklistE2EeFoldersAndRestartSync();
    /// Asks for confirmation, then encrypts the empty first-level subfolder.
    void slotMarkSubfolderEncrypted(Qiv::FolderStatusModel::SubFolderInfo *folderInfo);
    void slotEncryptFolderFinished(int status);
    /// Removes the panel's action with the id and its button.
    void removeActionFromEncryptionMessage(const QString &actionId);
    /// Opens the storage-upgrade link of the translation catalogue in the browser (http and https
    /// only); nothing when the catalogue has none.
    void slotExpandMemoryClicked();

protected:
    bool event(QEvent *event) override;

private:
    /// Adds a folder from the add-folder row, or tells at `globalPos` why that is not possible now.
    void addFolderFromRow(const QModelIndex &index, const QPoint &globalPos);
    // The steps of the constructor, in their order.
    /// Builds the page's panels from top to bottom: the account status with the encryption message,
    /// the virtual files, the sync folders with their notices, the hidden connection settings.
    void buildForm();
    void buildAccountStatusPanel(QVBoxLayout *layout);
    void buildFileProviderPanel(QVBoxLayout *layout);
    void buildSyncFoldersPanel(QVBoxLayout *layout);
    void buildConnectionSettingsPanel(QVBoxLayout *layout);
    /// Gives the folder list its model and delegate and follows the model's changes.
    void setupFolderList();
    /// F6 syncs the selected folder; Ctrl+F6 does so with a full remote discovery.
    void setupShortcuts();
    /// Hides the notices and wires their buttons to the model.
    void setupSelectiveSyncNotices();
    /// Loads the account's keys when it is connected and wires the encryption message's links.
    void setupEncryptionPanel();
    /// Follows the account's state and its quota in the status line.
    void setupAccountStatus();
    /// A search for a hardware token shows the tray's busy dialog until it ends.
    void connectEncryptionTokenDiscovery();

    void openIgnoredFilesDialog(const QString &absFolderPath);
    /// Gives the folder its access again with the folder the user chose, which must be the folder
    /// itself; says in a box why not.
    void restoreSandboxAccess(Folder *folder, const QString &expectedPath, const QUrl &chosen);
    void setupE2eEncryptionMessage();
    /// Rebuilds the panel's buttons from its actions, in order, before the first stretch.
    void updateEncryptionMessageActions();
    /// Whether the subfolder may be encrypted now; says why not in a box opened without waiting (the
    /// box asking to set up the keys starts that on OK).
    bool canEncryptOrDecrypt(const FolderStatusModel::SubFolderInfo &info);
    /// Terminates the folder's running sync and then writes the lists (once per folder at a time).
    void folderTerminateSyncAndUpdateBlackList(
        const QStringList &blackList, Folder *folder, const QStringList &foldersToRemoveFromBlacklist);
    void updateBlackListAndScheduleFolderSync(
        const QStringList &blackList, Folder *folder, const QStringList &foldersToRemoveFromBlacklist) const;
    [[nodiscard]] Folder *selectedFolder() const;
    /// Collapses every expanded top-level row.
    void collapseAll();
    /// Runs the switch of the folder's virtual-files mode now, or after its running sync.
    void switchVirtualFiles(Folder *folder, const std::function<void()> &doSwitch);

    AccountState *_accountState;
    QPointer<FolderMan> _folderMan;
    QPointer<AccountManager> _accountManager;
    QPointer<Systray> _tray;
    FolderStatusModel *_model;
    FolderStatusDelegate *_delegate;
    QUrl _browserUrl;
    UserInfo _userInfo;
    QString _quotaText;
    FolderUrlChooser _folderUrlChooser;
    /// Aliases of folders whose sync was terminated for a black-list rewrite not yet written.
    QSet<QString> _pendingTerminations;

    QFrame *_accountStatusPanel;
    QWidget *_accountStatus;
    SslButton *_sslButton;
    QLabel *_connectLabel;
    QWidget *_encryptionMessage;
    QLabel *_encryptionMessageIcon;
    QLabel *_encryptionMessageLabel;
    QHBoxLayout *_encryptionMessageButtonsLayout;
    QHash<QAction *, QPushButton *> _encryptionMessageButtons;
    QFrame *_fileProviderPanel;
    QLabel *_fileProviderPanelTitle;
    QLabel *_syncFoldersPanelTitle;
    FolderStatusView *_folderList;
    QWidget *_selectiveSyncStatus;
    QLabel *_selectiveSyncLabel;
    QWidget *_selectiveSyncButtons;
    QPushButton *_selectiveSyncCancel;
    QPushButton *_selectiveSyncApply;
    QWidget *_bigFolderUi;
    QLabel *_selectiveSyncNotification;
    QPushButton *_bigFolderSyncAll;
    QPushButton *_bigFolderSyncNone;
    QPushButton *_bigFolderApply;
    QFrame *_connectionSettingsPanel;
    QLabel *_connectionSettingsPanelTitle;
    NetworkSettings *_networkSettings;
};

} // namespace Qiv
