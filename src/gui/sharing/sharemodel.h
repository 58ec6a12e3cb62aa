#pragma once

#include "share.h"

#include <QAbstractListModel>
#include <QHash>
#include <QLoggingCategory>
#include <QPersistentModelIndex>
#include <QPointer>
#include <QSet>
#include <functional>
#include <memory>

class QNetworkReply;

namespace Qiv {

class AccountState;
class Folder;
class FolderMan;
class ShareManager;

Q_DECLARE_LOGGING_CATEGORY(lcShareModel)

/// The shares of one local file or folder, one row each, for the share views. Set accountState
/// and localPath: the model finds the item's sync folder and journal record, asks the server for
/// the user's sharing permissions and the item's private link, and lists the item's shares. Beside
/// the server's shares it keeps rows of its own: a placeholder that offers to create a public link,
/// the item's internal link, and a placeholder that offers a secure file drop in an end-to-end
/// encrypted top-level folder.
///
/// Rows appear in order of arrival; a view sorts them. Every change of a share goes to the server
/// through the share object; the row changes when the server accepted it. One permission change
/// and one hide-download change may wait for the server at a time in one model: further ones are
/// ignored until the server answered, whether it accepted or refused.
class ShareModel : public QAbstractListModel
{
    Q_OBJECT
    Q_PROPERTY(Qiv::AccountState *accountState READ accountState WRITE setAccountState NOTIFY accountStateChanged)
    Q_PROPERTY(QString localPath READ localPath WRITE setLocalPath NOTIFY localPathChanged)
    Q_PROPERTY(bool accountConnected READ accountConnected NOTIFY accountConnectedChanged)
    Q_PROPERTY(bool sharingEnabled READ sharingEnabled NOTIFY sharingEnabledChanged)
    Q_PROPERTY(bool publicLinkSharesEnabled READ publicLinkSharesEnabled NOTIFY publicLinkSharesEnabledChanged)
    Q_PROPERTY(bool userGroupSharingEnabled READ userGroupSharingEnabled NOTIFY userGroupSharingEnabledChanged)
    Q_PROPERTY(bool canShare READ canShare NOTIFY sharePermissionsChanged)
    Q_PROPERTY(bool isShareDisabledEncryptedFolder READ isShareDisabledEncryptedFolder NOTIFY
            isShareDisabledEncryptedFolderChanged)
    Q_PROPERTY(bool fetchOngoing READ fetchOngoing NOTIFY fetchOngoingChanged)
    Q_PROPERTY(bool hasInitialShareFetchCompleted READ hasInitialShareFetchCompleted NOTIFY
            hasInitialShareFetchCompletedChanged)
    Q_PROPERTY(bool serverAllowsResharing READ serverAllowsResharing NOTIFY serverAllowsResharingChanged)
    Q_PROPERTY(QVariantList sharees READ sharees NOTIFY shareesChanged)
    Q_PROPERTY(bool displayShareOwner READ displayShareOwner NOTIFY displayShareOwnerChanged)
    Q_PROPERTY(QString shareOwnerDisplayName READ shareOwnerDisplayName NOTIFY shareOwnerDisplayNameChanged)
    Q_PROPERTY(QString shareOwnerAvatar READ shareOwnerAvatar NOTIFY shareOwnerAvatarChanged)
    Q_PROPERTY(bool sharedWithMeExpires READ sharedWithMeExpires NOTIFY sharedWithMeExpiresChanged)
    Q_PROPERTY(QString sharedWithMeRemainingTimeString READ sharedWithMeRemainingTimeString NOTIFY
            sharedWithMeRemainingTimeStringChanged)

public:
    enum Roles {
        ShareRole = Qt::UserRole + 1,
        ShareTypeRole,
        ShareIdRole,
        IconUrlRole,
        AvatarUrlRole,
        LinkRole,
        LinkShareNameRole,
        LinkShareLabelRole,
        NoteEnabledRole,
        NoteRole,
        ExpireDateEnabledRole,
        ExpireDateEnforcedRole,
        ExpireDateRole,
        EnforcedMaximumExpireDateRole,
        PasswordProtectEnabledRole,
        PasswordRole,
        PasswordEnforcedRole,
        EditingAllowedRole,
        CurrentPermissionModeRole,
        SharedItemTypeRole,
        IsSharePermissionsChangeInProgress,
        HideDownloadEnabledRole,
        IsHideDownloadEnabledChangeInProgress,
        ResharingAllowedRole,
    };
    Q_ENUM(Roles)

    /// The share types of Share::ShareType under names QML reaches.
    enum ShareType : int {
        ShareTypeUser = Share::TypeUser,
        ShareTypeGroup = Share::TypeGroup,
        ShareTypeLink = Share::TypeLink,
        ShareTypeEmail = Share::TypeEmail,
        ShareTypeRemote = Share::TypeRemote,
        ShareTypeTeam = Share::TypeTeam,
        ShareTypeRoom = Share::TypeRoom,
        ShareTypePlaceholderLink = Share::TypePlaceholderLink,
        ShareTypeInternalLink = Share::TypeInternalLink,
        ShareTypeSecureFileDropPlaceholderLink = Share::TypeSecureFileDropPlaceholderLink,
    };
    Q_ENUM(ShareType)

    enum class SharedItemType {
        SharedItemTypeUndefined = -1,
        SharedItemTypeFile,
        SharedItemTypeFolder,
        SharedItemTypeEncryptedFile,
        SharedItemTypeEncryptedFolder,
        SharedItemTypeEncryptedTopLevelFolder,
    };
    Q_ENUM(SharedItemType)

    enum class SharePermissionsMode {
        ModeViewOnly,
        ModeUploadAndEditing,
        ModeFileDropOnly,
    };
    Q_ENUM(SharePermissionsMode)

    /// Random bytes of the given count; empty when the source cannot deliver them.
    using RandomSource = std::function<QByteArray(int count)>;

    explicit ShareModel(QObject *parent = nullptr);
    ~ShareModel() override;

    [[nodiscard]] int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    [[nodiscard]] QVariant data(const QModelIndex &index, int role) const override;
    [[nodiscard]] QHash<int, QByteArray> roleNames() const override;

    [[nodiscard]] AccountState *accountState() const;
    [[nodiscard]] QString localPath() const { return _localPath; }
    [[nodiscard]] bool accountConnected() const;
    [[nodiscard]] bool sharingEnabled() const;
    [[nodiscard]] bool publicLinkSharesEnabled() const;
    [[nodiscard]] bool userGroupSharingEnabled() const;
    [[nodiscard]] bool canShare() const { return _grantablePermissions.testFlag(SharePermissionShare); }
    [[nodiscard]] bool isShareDisabledEncryptedFolder() const { return _isShareDisabledEncryptedFolder; }
    [[nodiscard]] bool fetchOngoing() const { return _fetchOngoing; }
    [[nodiscard]] bool hasInitialShareFetchCompleted() const { return _hasInitialShareFetchCompleted; }
    [[nodiscard]] bool serverAllowsResharing() const;
    [[nodiscard]] QVariantList sharees() const;
    [[nodiscard]] bool displayShareOwner() const { return _displayShareOwner; }
    [[nodiscard]] QString shareOwnerDisplayName() const { return _shareOwnerDisplayName; }
    [[nodiscard]] QString shareOwnerAvatar() const { return _shareOwnerAvatar; }
    [[nodiscard]] bool sharedWithMeExpires() const { return _sharedWithMeExpires; }
    [[nodiscard]] QString sharedWithMeRemainingTimeString() const { return _sharedWithMeRemainingTimeString; }

    [[nodiscard]] bool isEncryptedItem() const;
    [[nodiscard]] bool isSecureFileDropSupportedFolder() const;
    /// The account state with its account is set and the server's capabilities arrived.
    [[nodiscard]] bool validCapabilities() const;

    [[nodiscard]] QString displayStringForShare(const SharePtr &share, bool verbose) const;
    [[nodiscard]] QString iconUrlForShare(const SharePtr &share) const;
    [[nodiscard]] QString avatarUrlForShare(const SharePtr &share) const;
    [[nodiscard]] bool expireDateEnforcedForShare(const SharePtr &share) const;
    [[nodiscard]] qint64 enforcedMaxExpireDateForShare(const SharePtr &share) const;

    /// A new share password of 24 to 28 characters with a digit, an upper-case and a lower-case
    /// letter and a special character; empty when no secure random bytes were to be had.
    Q_INVOKABLE [[nodiscard]] QString generatePassword() const;
    /// The source of generatePassword, by default the cryptographic library's secure one.
    void setRandomSource(RandomSource source) { _randomSource = std::move(source); }

    static const QString placeholderLinkShareId;
    static const QString internalLinkShareId;
    static const QString secureFileDropPlaceholderLinkShareId;

Q_SIGNALS:
    void localPathChanged();
    void accountStateChanged();
    void accountConnectedChanged();
    void sharingEnabledChanged();
    void publicLinkSharesEnabledChanged();
    void userGroupSharingEnabledChanged();
    void sharePermissionsChanged();
    void isShareDisabledEncryptedFolderChanged();
    void fetchOngoingChanged();
    void hasInitialShareFetchCompletedChanged();
    void shareesChanged();
    void internalLinkReady();
    void serverAllowsResharingChanged();
    void displayShareOwnerChanged();
    void shareOwnerDisplayNameChanged();
    void shareOwnerAvatarChanged();
    void sharedWithMeExpiresChanged();
    void sharedWithMeRemainingTimeStringChanged();

    void serverError(int code, const QString &message);
    void passwordSetError(const QString &shareId, int code, const QString &message);
    void requestPasswordForLinkShare();
    void requestPasswordForEmailSharee(const Qiv::ShareePtr &sharee);
    void sharesChanged();

public Q_SLOTS:
    void setAccountState(Qiv::AccountState *accountState);
    void setLocalPath(const QString &localPath);

    void toggleShareAllowEditing(const Qiv::SharePtr &share, bool enable);
    void toggleShareAllowEditingFromQml(const QVariant &share, bool enable);
    void toggleShareAllowResharing(const Qiv::SharePtr &share, bool enable);
    void toggleShareAllowResharingFromQml(const QVariant &share, bool enable);
    void toggleHideDownloadFromQml(const QVariant &share, bool enable);
    void toggleSharePasswordProtect(const Qiv::SharePtr &share, bool enable);
    void toggleSharePasswordProtectFromQml(const QVariant &share, bool enable);
    void toggleShareExpirationDate(const Qiv::SharePtr &share, bool enable);
    void toggleShareExpirationDateFromQml(const QVariant &share, bool enable);
    void changePermissionModeFromQml(const QVariant &share, Qiv::ShareModel::SharePermissionsMode mode);
    void setLinkShareLabel(const QSharedPointer<Qiv::LinkShare> &linkShare, const QString &label);
    void setLinkShareLabelFromQml(const QVariant &share, const QString &label);
    void setShareExpireDate(const Qiv::SharePtr &share, qint64 milliseconds);
    void setShareExpireDateFromQml(const QVariant &share, const QVariant &milliseconds);
    void setSharePassword(const Qiv::SharePtr &share, const QString &password);
    void setSharePasswordFromQml(const QVariant &share, const QString &password);
    void setShareNote(const Qiv::SharePtr &share, const QString &note);
    void setShareNoteFromQml(const QVariant &share, const QString &note);

    void createNewLinkShare();
    void createNewLinkShareWithPassword(const QString &password);
    void createNewUserGroupShare(const Qiv::ShareePtr &sharee);
    void createNewUserGroupShareFromQml(const QVariant &sharee);
    void createNewUserGroupShareWithPassword(const Qiv::ShareePtr &sharee, const QString &password);
    void createNewUserGroupShareWithPasswordFromQml(const QVariant &sharee, const QString &password);

    void deleteShare(const Qiv::SharePtr &share);
    void deleteShareFromQml(const QVariant &share);

private Q_SLOTS:
    void resetData();
    void updateData();
    void initShareManager();
    void handlePlaceholderLinkShare();
    void handleSecureFileDropLinkShare();
    void handleLinkShare();
    void setupInternalLinkShare();
    void slotPropfindReceived(const QVariantMap &result);
    void slotPropfindFailed(QNetworkReply *reply);
    void slotAddShare(const Qiv::SharePtr &share);
    void slotRemoveShareWithId(const QString &shareId);
    void slotSharesFetched(const QList<Qiv::SharePtr> &shares);
    void slotSharedWithMeFetched(const QList<Qiv::SharePtr> &shares);
    void slotAddSharee(const Qiv::ShareePtr &sharee);
    void slotRemoveSharee(const Qiv::ShareePtr &sharee);
    void slotManagerError(int code, const QString &message);

    void setSharePermissionChangeInProgress(const QString &shareId, bool inProgress);
    void setHideDownloadEnabledChangeInProgress(const QString &shareId, bool inProgress);
    void slotSharePermissionsSet(const QString &shareId);
    void slotSharePasswordSet(const QString &shareId);
    void slotShareNoteSet(const QString &shareId);
    void slotHideDownloadSet(const QString &shareId);
    void slotShareNameSet(const QString &shareId);
    void slotShareLabelSet(const QString &shareId);
    void slotShareExpireDateSet(const QString &shareId);
    void slotDeleteE2EeShare(const Qiv::SharePtr &share);

private:
    /// A refused change of the share: the model's error, and its waiting change ends.
    void slotShareServerError(const QString &shareId, int code, const QString &message);
    void slotSharePasswordError(const QString &shareId, int code, const QString &message);
    void toggleSharePermission(const SharePtr &share, SharePermission permission, bool enable);
    void updateDuplicateNames();
    /// Whether the rows hold a link share, and the placeholder row of that type.
    struct LinkRows
    {
        bool linkShare = false;
        bool placeholder = false;
    };
    [[nodiscard]] LinkRows linkRows(Share::ShareType placeholderType) const;
    /// The row of a share added through slotAddShare; invalid when there is none.
    [[nodiscard]] QModelIndex indexOfShareId(const QString &shareId) const;
    void emitRowChanged(const QString &shareId, const QList<int> &roles);
    void setExpireDate(const SharePtr &share, const QDate &date);
    [[nodiscard]] SharePermissionsMode permissionMode(const SharePtr &share) const;
    [[nodiscard]] SharePtr makeClientShare(const QString &id, Share::ShareType type) const;

    bool _fetchOngoing = false;
    bool _hasInitialShareFetchCompleted = false;
    bool _sharePermissionChangeInProgress = false;
    bool _hideDownloadEnabledChangeInProgress = false;
    bool _isShareDisabledEncryptedFolder = false;
    /// The shares whose permission or hide-download change waits for the server.
    QString _permissionChangeShareId;
    QString _hideDownloadChangeShareId;
    SharePtr _placeholderLinkShare;
    SharePtr _internalLinkShare;
    SharePtr _secureFileDropPlaceholderLinkShare;
    QPointer<AccountState> _accountState;
    /// The program's folder manager as the last update found it: QML makes the model with none to
    /// hand in. Its shares and their changes act on its folders.
    QPointer<const FolderMan> _folderManager;
    QPointer<Folder> _folder;
    QString _localPath;
    QString _sharePath;
    Share::Permissions _grantablePermissions;
    SharedItemType _sharedItemType = SharedItemType::SharedItemTypeUndefined;
    QString _privateLinkUrl;
    QByteArray _fileId;
    bool _displayShareOwner = false;
    QString _shareOwnerDisplayName;
    QString _shareOwnerAvatar;
    bool _sharedWithMeExpires = false;
    QString _sharedWithMeRemainingTimeString;
    std::unique_ptr<ShareManager> _manager;
    QList<SharePtr> _shares;
    QHash<QString, QPersistentModelIndex> _shareIndexById;
    QHash<QString, QString> _recentPasswordsById;
    QList<ShareePtr> _sharees;
    QHash<int, std::shared_ptr<QSet<int>>> _duplicateNameRows;
    RandomSource _randomSource;
};

} // namespace Qiv
