#include "sharemodel.h"

#include "accounts/accountstate.h"
#include "config/theme.h"
#include "e2ee/encryptionhelper.h"
#include "folders/folder.h"
#include "folders/folderman.h"
#include "jobs/dav/davxml.h"
#include "jobs/dav/propfindjob.h"
#include "propagation/encrypted/updatee2eefolderusersmetadatajob.h"
#include "sharedpath.h"
#include "sharemanager.h"
#include "utility.h"
#include "vfs.h"

#include <QNetworkReply>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <optional>
#include <random>

namespace Qiv {

Q_LOGGING_CATEGORY(lcShareModel, "corvyn.gui.sharemodel", QtInfoMsg)

const QString ShareModel::placeholderLinkShareId = QStringLiteral("__placeholderLinkShareId__");
const QString ShareModel::internalLinkShareId = QStringLiteral("__internalLinkShareId__");
const QString ShareModel::secureFileDropPlaceholderLinkShareId
    = QStringLiteral("__secureFileDropPlaceholderLinkShareId__");

namespace {
constexpr int passwordLength = 24;
/// The first and the number of the printable ASCII characters a password starts from.
constexpr int firstPrintable = 33;
constexpr int printableCount = 94;
/// Random bytes at or above this value are drawn again, so that every printable character is as likely.
constexpr int unbiasedByteLimit = 2 * printableCount;
constexpr int propfindTimeoutMs = 10000;

/// Written for a regular-expression character class: a pair of backslashes is one backslash.
const QString specialCharacters = QStringLiteral("\u00aa\u00ba\\\\/|\"'*+-_\u00b4\u00a8{}\u00b7#$%&()=\\[\\]<>;:@~");

struct CharacterClass
{
    QRegularExpression pattern;
    QString alphabet;
};

const QList<CharacterClass> &characterClasses()
{
    static const QList<CharacterClass> classes {
        {QRegularExpression(QStringLiteral("[0-9]")), QStringLiteral("0123456789")},
        {QRegularExpression(QStringLiteral("[A-Z]")), QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZ")},
        {QRegularExpression(QStringLiteral("[a-z]")), QStringLiteral("abcdefghijklmnopqrstuvwxyz")},
        // "-" stands for itself here: as a range from "+" to "_" it would take digits and letters
        // for special characters.
        {QRegularExpression(
             QStringLiteral("[%1]").arg(QString(specialCharacters).replace(u'-', QStringLiteral("\\-")))),
            specialCharacters},
    };
    return classes;
}

/// The start of the date in UTC, in milliseconds since the epoch.
qint64 startOfDayUtc(const QDate &date)
{
    return date.startOfDay(Qt::UTC).toMSecsSinceEpoch();
}

template<typename T>
QSharedPointer<T> shareFromVariant(const QVariant &variant)
{
    return variant.value<SharePtr>().template dynamicCast<T>();
}
} // namespace

ShareModel::ShareModel(QObject *parent)
    : QAbstractListModel(parent)
    , _randomSource(&EncryptionHelper::generateRandom)
{
}

ShareModel::~ShareModel() = default;

AccountState *ShareModel::accountState() const
{
    return _accountState.data();
}

int ShareModel::rowCount(const QModelIndex &parent) const
{
    if (parent.isValid() || !_accountState || _localPath.isEmpty())
        return 0;
    return int(_shares.size());
}

QHash<int, QByteArray> ShareModel::roleNames() const
{
    auto roles = QAbstractListModel::roleNames();
    roles.insert(QHash<int, QByteArray> {
        {ShareRole, "share"},
        {ShareTypeRole, "shareType"},
        {ShareIdRole, "shareId"},
        {IconUrlRole, "iconUrl"},
        {AvatarUrlRole, "avatarUrl"},
        {LinkRole, "link"},
        {LinkShareNameRole, "linkShareName"},
        {LinkShareLabelRole, "linkShareLabel"},
        {NoteEnabledRole, "noteEnabled"},
        {NoteRole, "note"},
        {ExpireDateEnabledRole, "expireDateEnabled"},
        {ExpireDateEnforcedRole, "expireDateEnforced"},
        {ExpireDateRole, "expireDate"},
        {EnforcedMaximumExpireDateRole, "enforcedMaximumExpireDate"},
        {PasswordProtectEnabledRole, "passwordProtectEnabled"},
        {PasswordRole, "password"},
        {PasswordEnforcedRole, "passwordEnforced"},
        {EditingAllowedRole, "editingAllowed"},
        {CurrentPermissionModeRole, "currentPermissionMode"},
        {SharedItemTypeRole, "sharedItemType"},
        {IsSharePermissionsChangeInProgress, "isSharePermissionChangeInProgress"},
        {HideDownloadEnabledRole, "hideDownload"},
        {IsHideDownloadEnabledChangeInProgress, "isHideDownloadInProgress"},
        {ResharingAllowedRole, "resharingAllowed"},
    });
    return roles;
}

QVariant ShareModel::data(const QModelIndex &index, int role) const
{
    if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid))
        return {};
    const SharePtr share = _shares.at(index.row());
    if (!share)
        return {};

    if (const auto linkShare = share.dynamicCast<LinkShare>()) {
        switch (role) {
        case LinkRole:
            return linkShare->getLink();
        case LinkShareNameRole:
            return linkShare->getName();
        case LinkShareLabelRole:
            return linkShare->getLabel();
        case NoteEnabledRole:
            return !linkShare->getNote().isEmpty();
        case NoteRole:
            return linkShare->getNote();
        case ExpireDateEnabledRole:
            return linkShare->getExpireDate().isValid();
        case ExpireDateRole:
            return startOfDayUtc(linkShare->getExpireDate());
        case HideDownloadEnabledRole:
            return linkShare->getHideDownload();
        default:
            break;
        }
    } else if (const auto userGroupShare = share.dynamicCast<UserGroupShare>()) {
        switch (role) {
        case NoteEnabledRole:
            return !userGroupShare->getNote().isEmpty();
        case NoteRole:
            return userGroupShare->getNote();
        case ExpireDateEnabledRole:
            return userGroupShare->getExpireDate().isValid();
        case ExpireDateRole:
            return startOfDayUtc(userGroupShare->getExpireDate());
        default:
            break;
        }
    } else if (share->getShareType() == Share::TypeInternalLink && role == LinkRole) {
        return _privateLinkUrl;
    }

    switch (role) {
    case Qt::DisplayRole:
        return displayStringForShare(share, _duplicateNameRows.contains(index.row()));
    case ShareRole:
        return QVariant::fromValue(share);
    case ShareTypeRole:
        return int(share->getShareType());
    case ShareIdRole:
        return share->getId();
    case IconUrlRole:
        return iconUrlForShare(share);
    case AvatarUrlRole:
        return avatarUrlForShare(share);
    case NoteEnabledRole:
    case ExpireDateEnabledRole:
    case HideDownloadEnabledRole:
        return false;
    case ExpireDateEnforcedRole:
        return expireDateEnforcedForShare(share);
    case EnforcedMaximumExpireDateRole:
        return enforcedMaxExpireDateForShare(share);
    case PasswordProtectEnabledRole:
        return share->isPasswordSet();
    case PasswordRole: {
        const auto stored = _recentPasswordsById.constFind(share->getId());
        if (!share->isPasswordSet() || stored == _recentPasswordsById.cend())
            return {};
        return *stored;
    }
    case PasswordEnforcedRole: {
        if (!validCapabilities())
            return false;
        const Capabilities &capabilities = _accountState->account()->capabilities();
        if (share->getShareType() == Share::TypeEmail)
            return capabilities.shareEmailPasswordEnforced();
        if (share->getShareType() == Share::TypeLink)
            return capabilities.sharePublicLinkEnforcePassword();
        return false;
    }
    case EditingAllowedRole:
        return share->getPermissions().testFlag(SharePermissionUpdate);
    case CurrentPermissionModeRole:
        return QVariant::fromValue(permissionMode(share));
    case SharedItemTypeRole:
        return int(_sharedItemType);
    case IsSharePermissionsChangeInProgress:
        return _sharePermissionChangeInProgress;
    case IsHideDownloadEnabledChangeInProgress:
        return _hideDownloadEnabledChangeInProgress;
    case ResharingAllowedRole:
        return share->getPermissions().testFlag(SharePermissionShare);
    default:
        return {};
    }
}

ShareModel::SharePermissionsMode ShareModel::permissionMode(const SharePtr &share) const
{
    const auto permissions = share->getPermissions();
    if (permissions.toInt() == SharePermissionCreate)
        return SharePermissionsMode::ModeFileDropOnly;
    const Share::Permissions readWrite = SharePermissionRead | SharePermissionCreate | SharePermissionUpdate;
    if ((permissions & readWrite) == readWrite && permissions.testFlag(SharePermissionDelete))
        return SharePermissionsMode::ModeUploadAndEditing;
    return SharePermissionsMode::ModeViewOnly;
}

// Properties

bool ShareModel::validCapabilities() const
{
    return _accountState && _accountState->account() && _accountState->account()->capabilities().isValid();
}

bool ShareModel::accountConnected() const
{
    return _accountState && _accountState->isConnected();
}

bool ShareModel::sharingEnabled() const
{
    return validCapabilities() && _accountState->account()->capabilities().shareAPI();
}

bool ShareModel::publicLinkSharesEnabled() const
{
    return Theme::instance()->linkSharing() && validCapabilities()
        && _accountState->account()->capabilities().sharePublicLink();
}

bool ShareModel::userGroupSharingEnabled() const
{
    return Theme::instance()->userGroupSharing();
}

bool ShareModel::serverAllowsResharing() const
{
    return validCapabilities() && _accountState->account()->capabilities().shareResharing();
}

QVariantList ShareModel::sharees() const
{
    QVariantList list;
    list.reserve(_sharees.size());
    for (const auto &sharee : _sharees)
        list.append(QVariant::fromValue(sharee));
    return list;
}

bool ShareModel::isEncryptedItem() const
{
    return _sharedItemType == SharedItemType::SharedItemTypeEncryptedFile
        || _sharedItemType == SharedItemType::SharedItemTypeEncryptedFolder
        || _sharedItemType == SharedItemType::SharedItemTypeEncryptedTopLevelFolder;
}

bool ShareModel::isSecureFileDropSupportedFolder() const
{
    return _sharedItemType == SharedItemType::SharedItemTypeEncryptedTopLevelFolder && _accountState
        && _accountState->account() && _accountState->account()->secureFileDropSupported();
}

// Update flow

void ShareModel::setAccountState(AccountState *accountState)
{
    if (accountState == _accountState.data())
        return;
    _accountState = accountState;
    if (accountState) {
        for (const auto signal : {&ShareModel::accountConnectedChanged, &ShareModel::sharingEnabledChanged,
                 &ShareModel::publicLinkSharesEnabledChanged, &ShareModel::userGroupSharingEnabledChanged})
            connect(accountState, &AccountState::stateChanged, this, signal);
    }
    Q_EMIT accountStateChanged();
    Q_EMIT accountConnectedChanged();
    Q_EMIT sharingEnabledChanged();
    Q_EMIT publicLinkSharesEnabledChanged();
    Q_EMIT userGroupSharingEnabledChanged();
    Q_EMIT serverAllowsResharingChanged();
    updateData();
}

void ShareModel::setLocalPath(const QString &localPath)
{
    if (localPath == _localPath)
        return;
    _localPath = localPath;
    Q_EMIT localPathChanged();
    updateData();
}

void ShareModel::resetData()
{
    beginResetModel();
    _folder = nullptr;
    _sharePath.clear();
    _grantablePermissions = {};
    _privateLinkUrl.clear();
    _manager.reset();
    _shares.clear();
    _shareIndexById.clear();
    _fetchOngoing = false;
    _hasInitialShareFetchCompleted = false;
    _sharees.clear();
    _displayShareOwner = false;
    _shareOwnerDisplayName.clear();
    _shareOwnerAvatar.clear();
    _sharedWithMeExpires = false;
    _sharedWithMeRemainingTimeString.clear();
    Q_EMIT sharePermissionsChanged();
    Q_EMIT fetchOngoingChanged();
    Q_EMIT hasInitialShareFetchCompletedChanged();
    Q_EMIT shareesChanged();
    Q_EMIT displayShareOwnerChanged();
    Q_EMIT shareOwnerDisplayNameChanged();
    Q_EMIT shareOwnerAvatarChanged();
    Q_EMIT sharedWithMeExpiresChanged();
    Q_EMIT sharedWithMeRemainingTimeStringChanged();
    endResetModel();
}

void ShareModel::updateData()
{
    resetData();

    if (_localPath.isEmpty() || !_accountState || !_accountState->account()) {
        qCWarning(lcShareModel) << "Not updating share model data. Local path is:" << _localPath
                                << "Is account state null:" << (_accountState ? "false" : "true");
        return;
    }
    if (!sharingEnabled()) {
        qCWarning(lcShareModel) << "Server does not support sharing";
        return;
    }
    const auto manager = FolderMan::instance();
    _folder = manager ? manager->folderForPath(_localPath) : nullptr;
    if (!_folder) {
        qCWarning(lcShareModel) << "Could not update share model data for" << _localPath
                                << "no responsible folder found";
        resetData();
        return;
    }
    qCDebug(lcShareModel) << "Updating share model data now.";

    const AccountPtr account = _accountState->account();
    const QString relativePath = _localPath.mid(_folder->cleanPath().size() + 1);
    _sharePath = _folder->remotePathTrailingSlash() + relativePath;

    SyncJournalFileRecord record;
    const bool found = _folder->journalDb().getFileRecord(relativePath.toUtf8(), &record);
    bool resharingAllowed = true;
    if (found && record.isValid() && !record._remotePerm.isUnset()
        && !record._remotePerm.testBit(RemotePermissions::ReshareAllowed)) {
        qCInfo(lcShareModel) << "File record says resharing not allowed";
        resharingAllowed = false;
    }
    if (record.isVirtualFile() && _folder->vfs() && _folder->vfs()->mode() == Vfs::WithSuffix) {
        const QString suffix = _folder->vfs()->fileSuffix();
        if (!suffix.isEmpty() && _sharePath.endsWith(suffix))
            _sharePath.chop(suffix.size());
    }
    _grantablePermissions = resharingAllowed
        ? Share::Permissions::fromInt(account->capabilities().shareDefaultPermissions())
        : Share::Permissions();
    Q_EMIT sharePermissionsChanged();

    const bool isDirectory
        = record._type == TirvoEnums::ItemTypeDirectory || record._type == TirvoEnums::ItemTypeVirtualDirectory;
    if (isDirectory && record.isE2eEncrypted()) {
        _sharedItemType = record._e2eMangledName.isEmpty() ? SharedItemType::SharedItemTypeEncryptedTopLevelFolder
                                                           : SharedItemType::SharedItemTypeEncryptedFolder;
    } else if (isDirectory) {
        _sharedItemType = SharedItemType::SharedItemTypeFolder;
    } else {
        _sharedItemType = record.isE2eEncrypted() ? SharedItemType::SharedItemTypeEncryptedFile
                                                  : SharedItemType::SharedItemTypeFile;
    }
    const bool shareDisabled = record.isE2eEncrypted()
        && (_sharedItemType != SharedItemType::SharedItemTypeEncryptedTopLevelFolder
            || record._encryptionStatus != EncryptionStatusEnums::JournalDbEncryptionStatus::EncryptedMigratedV2_0);
    if (shareDisabled != _isShareDisabledEncryptedFolder) {
        _isShareDisabledEncryptedFolder = shareDisabled;
        Q_EMIT isShareDisabledEncryptedFolderChanged();
    }

    _placeholderLinkShare = makeClientShare(placeholderLinkShareId, Share::TypePlaceholderLink);
    _internalLinkShare = makeClientShare(internalLinkShareId, Share::TypeInternalLink);
    _secureFileDropPlaceholderLinkShare
        = makeClientShare(secureFileDropPlaceholderLinkShareId, Share::TypeSecureFileDropPlaceholderLink);

    auto job = new PropfindJob(account, _sharePath);
    const QByteArray vu = DavXml::propertyNamespaces().vu + ':';
    job->setProperties({QByteArrayLiteral("http://open-collaboration-services.org/ns:share-permissions"), vu + "fileid",
        vu + "privatelink", vu + "owner-id", vu + "owner-display-name"});
    job->setTimeout(propfindTimeoutMs);
    connect(job, &PropfindJob::result, this, &ShareModel::slotPropfindReceived);
    connect(job, &PropfindJob::finishedWithError, this, &ShareModel::slotPropfindFailed);
    _fetchOngoing = true;
    Q_EMIT fetchOngoingChanged();
    job->start();

    initShareManager();
}

SharePtr ShareModel::makeClientShare(const QString &id, Share::ShareType type) const
{
    const AccountPtr account = _accountState->account();
    return SharePtr::create(account, id, account->id(), account->id(), account->davDisplayName(), _sharePath, type,
        false, Share::Permissions::fromInt(31), ShareePtr());
}

void ShareModel::slotPropfindFailed(QNetworkReply *reply)
{
    qCWarning(lcShareModel) << "Propfind for" << _sharePath << "failed";
    _fetchOngoing = false;
    Q_EMIT fetchOngoingChanged();
    Q_EMIT serverError(reply->error(), reply->errorString());
}

void ShareModel::slotPropfindReceived(const QVariantMap &result)
{
    _fetchOngoing = false;
    Q_EMIT fetchOngoingChanged();

    const QString sharePermissions = result.value(QStringLiteral("share-permissions")).toString();
    if (!sharePermissions.isEmpty()) {
        const auto old = _grantablePermissions;
        _grantablePermissions = Share::Permissions::fromInt(sharePermissions.toInt());
        Q_EMIT sharePermissionsChanged();
        qCInfo(lcShareModel) << "Received sharing permissions for" << _sharePath << _grantablePermissions;
        if (!old.testFlag(SharePermissionShare) && _grantablePermissions.testFlag(SharePermissionShare)) {
            qCInfo(lcShareModel) << "Received updated sharing data that says we have permission to share now."
                                 << "Trying to init share manager again.";
            initShareManager();
        }
    }

    const QString privateLink = result.value(QStringLiteral("privatelink")).toString();
    _fileId = result.value(QStringLiteral("fileid")).toByteArray();
    if (!privateLink.isEmpty()) {
        qCInfo(lcShareModel) << "Received private link url for" << _sharePath << privateLink;
        _privateLinkUrl = privateLink;
    } else if (!_fileId.isEmpty()) {
        qCInfo(lcShareModel) << "Received numeric file id for" << _sharePath << _fileId;
        _privateLinkUrl = _accountState && _accountState->account()
            ? _accountState->account()->deprecatedPrivateLinkUrl(_fileId).toString(QUrl::FullyEncoded)
            : QString();
    }
    setupInternalLinkShare();
}

void ShareModel::initShareManager()
{
    if (!_accountState || !_accountState->account())
        return;
    if (!canShare()) {
        qCWarning(lcSharing) << "The file cannot be shared because it does not have sharing permission.";
        return;
    }
    if (_manager)
        return;
    _manager = std::make_unique<ShareManager>(_accountState->account());
    connect(_manager.get(), &ShareManager::sharesFetched, this, &ShareModel::slotSharesFetched);
    connect(_manager.get(), &ShareManager::sharedWithMeFetched, this, &ShareModel::slotSharedWithMeFetched);
    connect(_manager.get(), &ShareManager::shareCreated, this, [this] { _manager->fetchShares(_sharePath); });
    connect(_manager.get(), &ShareManager::linkShareCreated, this, &ShareModel::slotAddShare);
    connect(_manager.get(), &ShareManager::linkShareRequiresPassword, this, &ShareModel::requestPasswordForLinkShare);
    connect(_manager.get(), &ShareManager::serverError, this, &ShareModel::slotManagerError);
    _manager->fetchShares(_sharePath);
    _manager->fetchSharedWithMe(_sharePath);
}

void ShareModel::slotManagerError(int code, const QString &message)
{
    if (!_hasInitialShareFetchCompleted) {
        _hasInitialShareFetchCompleted = true;
        Q_EMIT hasInitialShareFetchCompletedChanged();
    }
    qCWarning(lcShareModel) << "Error from server from ShareManager class and initShareManager" << code << message;
    Q_EMIT serverError(code, message);
}

void ShareModel::slotSharesFetched(const QList<SharePtr> &shares)
{
    if (!_hasInitialShareFetchCompleted) {
        _hasInitialShareFetchCompleted = true;
        Q_EMIT hasInitialShareFetchCompletedChanged();
    }
    qCInfo(lcSharing) << "Fetched" << shares.size() << "shares";
    for (const auto &share : shares) {
        if (!share || !share->account() || share->getUidFileOwner() != share->account()->davUser())
            continue;
        slotAddShare(share);
    }
    updateDuplicateNames();
    handleLinkShare();
}

void ShareModel::updateDuplicateNames()
{
    _duplicateNameRows.clear();
    // Rows by their recipient's display form, in row order: one pass, not one per pair of rows.
    QHash<QString, QList<int>> rowsByName;
    for (int row = 0; row < _shares.size(); ++row) {
        if (const ShareePtr recipient = _shares.at(row)->getShareWith())
            rowsByName[recipient->format()].append(row);
    }
    for (const QList<int> &rows : std::as_const(rowsByName)) {
        if (rows.size() < 2)
            continue;
        const auto group = std::make_shared<QSet<int>>(rows.cbegin(), rows.cend());
        for (const int row : rows) {
            _duplicateNameRows.insert(row, group);
            Q_EMIT dataChanged(index(row), index(row), {Qt::DisplayRole});
        }
    }
}

void ShareModel::slotSharedWithMeFetched(const QList<SharePtr> &shares)
{
    qCInfo(lcSharing) << "Fetched" << shares.size() << "shares that have been shared_with_me";
    for (const auto &share : shares) {
        if (!share || !share->account() || share->getUidOwner() == share->account()->davUser())
            continue;
        _displayShareOwner = true;
        Q_EMIT displayShareOwnerChanged();
        _shareOwnerDisplayName = share->getOwnerDisplayName();
        Q_EMIT shareOwnerDisplayNameChanged();
        _shareOwnerAvatar = QStringLiteral("image://avatars/user-id=%1/local-account:%2")
                                .arg(share->getUidOwner(), share->account()->displayName());
        Q_EMIT shareOwnerAvatarChanged();

        const auto received = share.dynamicCast<UserGroupShare>();
        if (share->getShareType() == Share::TypeUser && received && share->getShareWith()
            && share->getShareWith()->shareWith() == share->account()->davUser()) {
            const QDate expireDate = received->getExpireDate();
            const auto days = QDate::currentDate().daysTo(expireDate);
            _sharedWithMeExpires = expireDate.isValid();
            Q_EMIT sharedWithMeExpiresChanged();
            if (days >= 2)
                _sharedWithMeRemainingTimeString = tr("%1 days").arg(days);
            else if (days == 1)
                _sharedWithMeRemainingTimeString = tr("1 day");
            else
                _sharedWithMeRemainingTimeString = tr("Today");
            Q_EMIT sharedWithMeRemainingTimeStringChanged();
        }
    }
}

void ShareModel::slotAddShare(const SharePtr &share)
{
    if (!share)
        return;
    const QString shareId = share->getId();
    const QModelIndex known = indexOfShareId(shareId);
    int row = 0;
    if (known.isValid()) {
        row = known.row();
        _shares[row] = share;
        Q_EMIT dataChanged(index(row), index(row));
    } else {
        row = int(_shares.size());
        beginInsertRows({}, row, row);
        _shares.append(share);
        endInsertRows();
        if (share->getShareWith())
            slotAddSharee(share->getShareWith());
    }
    _shareIndexById.insert(shareId, QPersistentModelIndex(index(row)));

    const Share *source = share.data();
    connect(source, &Share::serverError, this,
        [this, shareId](int code, const QString &message) { slotShareServerError(shareId, code, message); });
    connect(source, &Share::passwordSetError, this,
        [this, shareId](int code, const QString &message) { slotSharePasswordError(shareId, code, message); });
    connect(source, &Share::shareDeleted, this, [this, shareId] { slotRemoveShareWithId(shareId); });
    connect(source, &Share::permissionsSet, this, [this, shareId] { slotSharePermissionsSet(shareId); });
    connect(source, &Share::passwordSet, this, [this, shareId] { slotSharePasswordSet(shareId); });
    if (const auto linkShare = qobject_cast<const LinkShare *>(source)) {
        connect(linkShare, &LinkShare::noteSet, this, [this, shareId] { slotShareNoteSet(shareId); });
        connect(linkShare, &LinkShare::nameSet, this, [this, shareId] { slotShareNameSet(shareId); });
        connect(linkShare, &LinkShare::labelSet, this, [this, shareId] { slotShareLabelSet(shareId); });
        connect(linkShare, &LinkShare::expireDateSet, this, [this, shareId] { slotShareExpireDateSet(shareId); });
        connect(linkShare, &LinkShare::hideDownloadSet, this, [this, shareId] { slotHideDownloadSet(shareId); });
    } else if (const auto userGroupShare = qobject_cast<const UserGroupShare *>(source)) {
        connect(userGroupShare, &UserGroupShare::noteSet, this, [this, shareId] { slotShareNoteSet(shareId); });
        connect(
            userGroupShare, &UserGroupShare::expireDateSet, this, [this, shareId] { slotShareExpireDateSet(shareId); });
    }

    if (!isEncryptedItem())
        handlePlaceholderLinkShare();
    else if (isSecureFileDropSupportedFolder())
        handleSecureFileDropLinkShare();
    Q_EMIT sharesChanged();
}

QModelIndex ShareModel::indexOfShareId(const QString &shareId) const
{
    const QPersistentModelIndex index = _shareIndexById.value(shareId);
    if (!index.isValid() || !checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid))
        return {};
    return index;
}

void ShareModel::slotRemoveShareWithId(const QString &shareId)
{
    if (_shares.isEmpty() || shareId.isEmpty() || !_shareIndexById.contains(shareId))
        return;
    _recentPasswordsById.remove(shareId);
    const QPersistentModelIndex shareIndex = _shareIndexById.take(shareId);
    if (!checkIndex(shareIndex, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid)) {
        qCWarning(lcShareModel) << "Won't remove share with id:" << shareId << ", invalid share index: " << shareIndex;
        return;
    }
    slotRemoveSharee(shareIndex.data(ShareRole).value<SharePtr>()->getShareWith());

    const int row = shareIndex.row();
    beginRemoveRows({}, row, row);
    _shares.removeAt(row);
    endRemoveRows();

    if (const auto group = _duplicateNameRows.value(row)) {
        group->remove(row);
        if (group->size() == 1) {
            const int last = *group->cbegin();
            _duplicateNameRows.remove(last);
            Q_EMIT dataChanged(index(last), index(last), {Qt::DisplayRole});
        }
        _duplicateNameRows.remove(row);
    }

    if (!isEncryptedItem())
        handlePlaceholderLinkShare();
    else if (isSecureFileDropSupportedFolder())
        handleSecureFileDropLinkShare();
    Q_EMIT sharesChanged();
}

ShareModel::LinkRows ShareModel::linkRows(Share::ShareType placeholderType) const
{
    LinkRows found;
    for (const auto &share : std::as_const(_shares)) {
        found.linkShare |= share->getShareType() == Share::TypeLink;
        found.placeholder |= share->getShareType() == placeholderType;
        if (found.linkShare && found.placeholder)
            break;
    }
    return found;
}

void ShareModel::handlePlaceholderLinkShare()
{
    const LinkRows found = linkRows(Share::TypePlaceholderLink);
    if (found.linkShare && found.placeholder) {
        slotRemoveShareWithId(placeholderLinkShareId);
        Q_EMIT sharesChanged();
        return;
    }
    if (!found.linkShare && !found.placeholder && publicLinkSharesEnabled())
        slotAddShare(_placeholderLinkShare);
    Q_EMIT sharesChanged();
}

void ShareModel::handleSecureFileDropLinkShare()
{
    const LinkRows found = linkRows(Share::TypeSecureFileDropPlaceholderLink);
    if (found.linkShare && found.placeholder)
        slotRemoveShareWithId(secureFileDropPlaceholderLinkShareId);
    else if (!found.linkShare && !found.placeholder)
        slotAddShare(_secureFileDropPlaceholderLinkShare);
}

void ShareModel::handleLinkShare()
{
    if (!isEncryptedItem())
        handlePlaceholderLinkShare();
    else if (isSecureFileDropSupportedFolder())
        handleSecureFileDropLinkShare();
}

void ShareModel::setupInternalLinkShare()
{
    if (!_accountState || !_accountState->account() || _localPath.isEmpty() || _privateLinkUrl.isEmpty()
        || isEncryptedItem())
        return;
    const int row = int(_shares.size());
    beginInsertRows({}, row, row);
    _shares.append(_internalLinkShare);
    endInsertRows();
    Q_EMIT internalLinkReady();
}

void ShareModel::slotAddSharee(const ShareePtr &sharee)
{
    if (!sharee)
        return;
    _sharees.append(sharee);
    Q_EMIT shareesChanged();
}

void ShareModel::slotRemoveSharee(const ShareePtr &sharee)
{
    _sharees.removeAll(sharee);
    Q_EMIT shareesChanged();
}

// Row data

QString ShareModel::displayStringForShare(const SharePtr &share, bool verbose) const
{
    if (const auto linkShare = share.dynamicCast<LinkShare>()) {
        const QString base
            = isSecureFileDropSupportedFolder() && share->getPermissions().testFlag(SharePermissionCreate)
            ? tr("Secure file drop link")
            : tr("Share link");
        return linkShare->getLabel().isEmpty() ? base : QStringLiteral("%1 (%2)").arg(base, linkShare->getLabel());
    }
    switch (share->getShareType()) {
    case Share::TypePlaceholderLink:
        return tr("Link share");
    case Share::TypeInternalLink:
        return tr("Internal link");
    case Share::TypeSecureFileDropPlaceholderLink:
        return tr("Secure file drop");
    default:
        break;
    }
    if (const ShareePtr recipient = share->getShareWith()) {
        return verbose ? QStringLiteral("%1 (%2)").arg(recipient->format(), recipient->shareWith())
                       : recipient->format();
    }
    qCWarning(lcShareModel) << "Unable to provide good display string for share";
    return QStringLiteral("Share");
}

QString ShareModel::iconUrlForShare(const SharePtr &share) const
{
    const QString provider = QStringLiteral("image://svgimage-custom-color/");
    switch (share->getShareType()) {
    case Share::TypeUser:
        return provider + QStringLiteral("user.svg");
    case Share::TypeGroup:
        return provider + QStringLiteral("wizard-groupware.svg");
    case Share::TypeLink:
    case Share::TypePlaceholderLink:
    case Share::TypeInternalLink:
    case Share::TypeSecureFileDropPlaceholderLink:
        return provider + QStringLiteral("public.svg");
    case Share::TypeEmail:
        return provider + QStringLiteral("email.svg");
    case Share::TypeRoom:
        return provider + QStringLiteral("wizard-parlo.svg");
    default:
        return {};
    }
}

QString ShareModel::avatarUrlForShare(const SharePtr &share) const
{
    const ShareePtr recipient = share->getShareWith();
    if (!recipient || recipient->type() != Sharee::User || !_accountState || !_accountState->account())
        return {};
    const QString path
        = QStringLiteral("remote.php/dav/avatars/%1/%2.png").arg(recipient->shareWith(), QStringLiteral("64"));
    const QUrl url = Utility::concatUrlPath(_accountState->account()->url(), path, {});
    return QStringLiteral("image://tray-image-provider/") + url.toString();
}

namespace {
/// The capability pair that limits the expiry of a share type: enforced, and in how many days.
std::optional<std::pair<bool, int>> expiryLimit(const Capabilities &capabilities, Share::ShareType type)
{
    switch (type) {
    case Share::TypeLink:
    case Share::TypeEmail:
        return std::pair {
            capabilities.sharePublicLinkEnforceExpireDate(), capabilities.sharePublicLinkExpireDateDays()};
    case Share::TypeRemote:
        return std::pair {capabilities.shareRemoteEnforceExpireDate(), capabilities.shareRemoteExpireDateDays()};
    case Share::TypeUser:
    case Share::TypeGroup:
    case Share::TypeTeam:
    case Share::TypeRoom:
        return std::pair {capabilities.shareInternalEnforceExpireDate(), capabilities.shareInternalExpireDateDays()};
    default:
        return std::nullopt;
    }
}
} // namespace

bool ShareModel::expireDateEnforcedForShare(const SharePtr &share) const
{
    if (!validCapabilities())
        return false;
    const auto limit = expiryLimit(_accountState->account()->capabilities(), share->getShareType());
    return limit && limit->first;
}

qint64 ShareModel::enforcedMaxExpireDateForShare(const SharePtr &share) const
{
    if (!expireDateEnforcedForShare(share))
        return 0;
    const auto limit = expiryLimit(_accountState->account()->capabilities(), share->getShareType());
    return startOfDayUtc(QDate::currentDate().addDays(limit->second));
}

// Editing

void ShareModel::toggleSharePermission(const SharePtr &share, SharePermission permission, bool enable)
{
    if (!share || _sharePermissionChangeInProgress)
        return;
    auto permissions = share->getPermissions();
    permissions.setFlag(permission, enable);
    setSharePermissionChangeInProgress(share->getId(), true);
    share->setPermissions(permissions);
}

void ShareModel::toggleShareAllowEditing(const SharePtr &share, bool enable)
{
    toggleSharePermission(share, SharePermissionUpdate, enable);
}

void ShareModel::toggleShareAllowEditingFromQml(const QVariant &share, bool enable)
{
    toggleShareAllowEditing(share.value<SharePtr>(), enable);
}

void ShareModel::toggleShareAllowResharing(const SharePtr &share, bool enable)
{
    toggleSharePermission(share, SharePermissionShare, enable);
}

void ShareModel::toggleShareAllowResharingFromQml(const QVariant &share, bool enable)
{
    toggleShareAllowResharing(share.value<SharePtr>(), enable);
}

void ShareModel::changePermissionModeFromQml(const QVariant &shareVariant, SharePermissionsMode mode)
{
    const auto share = shareVariant.value<SharePtr>();
    if (!share || _sharePermissionChangeInProgress)
        return;
    const QPersistentModelIndex shareIndex = _shareIndexById.value(share->getId());
    if (!checkIndex(shareIndex, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid)) {
        qCWarning(lcShareModel) << "Can't change permission mode for:" << share->getId()
                                << ", invalid share index: " << shareIndex;
        return;
    }
    if (shareIndex.data(CurrentPermissionModeRole).value<SharePermissionsMode>() == mode)
        return;
    Share::Permissions permissions;
    switch (mode) {
    case SharePermissionsMode::ModeViewOnly:
        permissions = SharePermissionRead;
        break;
    case SharePermissionsMode::ModeUploadAndEditing:
        permissions = SharePermissionRead | SharePermissionUpdate | SharePermissionCreate | SharePermissionDelete;
        break;
    case SharePermissionsMode::ModeFileDropOnly:
        permissions = SharePermissionCreate;
        break;
    }
    setSharePermissionChangeInProgress(share->getId(), true);
    share->setPermissions(permissions);
}

void ShareModel::setSharePermissionChangeInProgress(const QString &shareId, bool inProgress)
{
    if (inProgress == _sharePermissionChangeInProgress)
        return;
    _sharePermissionChangeInProgress = inProgress;
    _permissionChangeShareId = inProgress ? shareId : QString();
    emitRowChanged(shareId, {IsSharePermissionsChangeInProgress});
}

void ShareModel::setHideDownloadEnabledChangeInProgress(const QString &shareId, bool inProgress)
{
    if (inProgress == _hideDownloadEnabledChangeInProgress)
        return;
    _hideDownloadEnabledChangeInProgress = inProgress;
    _hideDownloadChangeShareId = inProgress ? shareId : QString();
    emitRowChanged(shareId, {IsHideDownloadEnabledChangeInProgress});
}

void ShareModel::toggleHideDownloadFromQml(const QVariant &share, bool enable)
{
    const auto linkShare = shareFromVariant<LinkShare>(share);
    if (!linkShare || _hideDownloadEnabledChangeInProgress)
        return;
    setHideDownloadEnabledChangeInProgress(linkShare->getId(), true);
    linkShare->setHideDownload(enable);
}

void ShareModel::toggleSharePasswordProtect(const SharePtr &share, bool enable)
{
    if (!share)
        return;
    if (!enable) {
        share->setPassword({});
        return;
    }
    const QString password = generatePassword();
    if (password.isEmpty()) {
        Q_EMIT passwordSetError(share->getId(), 0, tr("Could not generate a password for the share."));
        return;
    }
    _recentPasswordsById.insert(share->getId(), password);
    share->setPassword(password);
}

void ShareModel::toggleSharePasswordProtectFromQml(const QVariant &share, bool enable)
{
    toggleSharePasswordProtect(share.value<SharePtr>(), enable);
}

void ShareModel::setSharePassword(const SharePtr &share, const QString &password)
{
    if (!share)
        return;
    _recentPasswordsById.insert(share->getId(), password);
    share->setPassword(password);
}

void ShareModel::setSharePasswordFromQml(const QVariant &share, const QString &password)
{
    setSharePassword(share.value<SharePtr>(), password);
}

void ShareModel::slotSharePasswordError(const QString &shareId, int code, const QString &message)
{
    _recentPasswordsById.remove(shareId);
    slotSharePasswordSet(shareId);
    Q_EMIT passwordSetError(shareId, code, message);
}

void ShareModel::slotShareServerError(const QString &shareId, int code, const QString &message)
{
    qCWarning(lcShareModel) << "Error from server from Share class" << code << message;
    if (_sharePermissionChangeInProgress && _permissionChangeShareId == shareId)
        setSharePermissionChangeInProgress(shareId, false);
    if (_hideDownloadEnabledChangeInProgress && _hideDownloadChangeShareId == shareId)
        setHideDownloadEnabledChangeInProgress(shareId, false);
    Q_EMIT serverError(code, message);
}

void ShareModel::setExpireDate(const SharePtr &share, const QDate &date)
{
    if (const auto linkShare = share.dynamicCast<LinkShare>())
        linkShare->setExpireDate(date);
    else if (const auto userGroupShare = share.dynamicCast<UserGroupShare>())
        userGroupShare->setExpireDate(date);
}

void ShareModel::toggleShareExpirationDate(const SharePtr &share, bool enable)
{
    if (share)
        setExpireDate(share, enable ? QDate::currentDate().addDays(1) : QDate());
}

void ShareModel::toggleShareExpirationDateFromQml(const QVariant &share, bool enable)
{
    toggleShareExpirationDate(share.value<SharePtr>(), enable);
}

void ShareModel::setShareExpireDate(const SharePtr &share, qint64 milliseconds)
{
    if (share)
        setExpireDate(share, QDateTime::fromMSecsSinceEpoch(milliseconds, Qt::UTC).date());
}

void ShareModel::setShareExpireDateFromQml(const QVariant &share, const QVariant &milliseconds)
{
    setShareExpireDate(share.value<SharePtr>(), milliseconds.toLongLong());
}

void ShareModel::setShareNote(const SharePtr &share, const QString &note)
{
    if (const auto linkShare = share.dynamicCast<LinkShare>())
        linkShare->setNote(note);
    else if (const auto userGroupShare = share.dynamicCast<UserGroupShare>())
        userGroupShare->setNote(note);
}

void ShareModel::setShareNoteFromQml(const QVariant &share, const QString &note)
{
    setShareNote(share.value<SharePtr>(), note);
}

void ShareModel::setLinkShareLabel(const QSharedPointer<LinkShare> &linkShare, const QString &label)
{
    if (linkShare)
        linkShare->setLabel(label);
}

void ShareModel::setLinkShareLabelFromQml(const QVariant &share, const QString &label)
{
    setLinkShareLabel(shareFromVariant<LinkShare>(share), label);
}

void ShareModel::emitRowChanged(const QString &shareId, const QList<int> &roles)
{
    const QModelIndex shareIndex = indexOfShareId(shareId);
    if (shareIndex.isValid())
        Q_EMIT dataChanged(shareIndex, shareIndex, roles);
}

void ShareModel::slotSharePermissionsSet(const QString &shareId)
{
    if (!_shareIndexById.contains(shareId))
        return;
    emitRowChanged(shareId, {EditingAllowedRole, CurrentPermissionModeRole});
    setSharePermissionChangeInProgress(shareId, false);
}

void ShareModel::slotSharePasswordSet(const QString &shareId)
{
    emitRowChanged(shareId, {PasswordProtectEnabledRole, PasswordRole});
}

void ShareModel::slotHideDownloadSet(const QString &shareId)
{
    if (!_shareIndexById.contains(shareId))
        return;
    emitRowChanged(shareId, {HideDownloadEnabledRole});
    setHideDownloadEnabledChangeInProgress(shareId, false);
}

void ShareModel::slotShareNoteSet(const QString &shareId)
{
    emitRowChanged(shareId, {NoteEnabledRole, NoteRole});
}

void ShareModel::slotShareNameSet(const QString &shareId)
{
    emitRowChanged(shareId, {LinkShareNameRole});
}

void ShareModel::slotShareLabelSet(const QString &shareId)
{
    emitRowChanged(shareId, {Qt::DisplayRole, LinkShareLabelRole});
}

void ShareModel::slotShareExpireDateSet(const QString &shareId)
{
    emitRowChanged(shareId, {ExpireDateEnabledRole, ExpireDateRole});
}

// Creating and deleting

void ShareModel::createNewLinkShare()
{
    if (isEncryptedItem() && !isSecureFileDropSupportedFolder()) {
        qCWarning(lcShareModel) << "Attempt to create a link share for non-root encrypted folder or a file.";
        return;
    }
    if (!_accountState || !_accountState->account() || !_manager)
        return;
    QString password;
    if (_accountState->account()->capabilities().sharePublicLinkAskOptionalPassword()) {
        password = generatePassword();
        if (password.isEmpty()) {
            Q_EMIT serverError(0, tr("Could not generate a password for the share."));
            return;
        }
    }
    if (isSecureFileDropSupportedFolder())
        _manager->createSecureFileDropShare(_sharePath, {}, password);
    else
        _manager->createLinkShare(_sharePath, {}, password);
}

void ShareModel::createNewLinkShareWithPassword(const QString &password)
{
    if (_manager)
        _manager->createLinkShare(_sharePath, {}, password);
}

void ShareModel::createNewUserGroupShare(const ShareePtr &sharee)
{
    if (!sharee)
        return;
    qCInfo(lcShareModel) << "Creating new user/group share for sharee: " << sharee->format();
    if (sharee->type() == Sharee::Email && validCapabilities()
        && _accountState->account()->capabilities().shareEmailPasswordEnforced()) {
        Q_EMIT requestPasswordForEmailSharee(sharee);
        return;
    }
    if (!_manager)
        return;
    if (isSecureFileDropSupportedFolder()) {
        if (!_folder) {
            qCWarning(lcShareModel) << "Could not share an E2EE folder" << _localPath << "no responsible folder found";
            return;
        }
        _manager->createE2EeShareJob(_sharePath, sharee, _grantablePermissions, {});
        return;
    }
    _manager->createShare(_sharePath, Share::ShareType(sharee->type()), sharee->shareWith(), _grantablePermissions, {});
}

void ShareModel::createNewUserGroupShareFromQml(const QVariant &sharee)
{
    createNewUserGroupShare(sharee.value<ShareePtr>());
}

void ShareModel::createNewUserGroupShareWithPassword(const ShareePtr &sharee, const QString &password)
{
    if (!sharee || !_manager)
        return;
    _manager->createShare(
        _sharePath, Share::ShareType(sharee->type()), sharee->shareWith(), _grantablePermissions, password);
}

void ShareModel::createNewUserGroupShareWithPasswordFromQml(const QVariant &sharee, const QString &password)
{
    createNewUserGroupShareWithPassword(sharee.value<ShareePtr>(), password);
}

void ShareModel::deleteShare(const SharePtr &share)
{
    if (!share)
        return;
    if (isEncryptedItem() && Share::isShareTypeUserGroupEmailRoomOrRemote(share->getShareType()))
        slotDeleteE2EeShare(share);
    else
        share->deleteShare();
}

void ShareModel::deleteShareFromQml(const QVariant &share)
{
    deleteShare(share.value<SharePtr>());
}

void ShareModel::slotDeleteE2EeShare(const SharePtr &share)
{
    const AccountPtr account = _accountState ? _accountState->account() : AccountPtr();
    const QList<Folder *> folders = account ? foldersHoldingSharedPath(account, share->path()) : QList<Folder *>();
    if (folders.isEmpty() || !_manager || !share->getShareWith()) {
        Q_EMIT serverError(404, tr("Could not find local folder for %1").arg(share->path()));
        return;
    }
    Folder *folder = folders.last();
    auto job = new UpdateE2eeFolderUsersMetadataJob(account, &folder->journalDb(), folder->remotePath(),
        UpdateE2eeFolderUsersMetadataJob::Remove, share->path(), share->getShareWith()->shareWith(), {},
        QSslCertificate(), _manager.get());
    connect(job, &UpdateE2eeFolderUsersMetadataJob::finished, share.data(),
        [this, share](int code, const QString &message) {
            if (code == 200) {
                share->deleteShare();
                return;
            }
            qCWarning(lcShareModel) << "Could not remove share from E2EE folder's metadata!";
            Q_EMIT serverError(code, message);
        });
    job->start(false);
}

// Passwords

QString ShareModel::generatePassword() const
{
    QString password;
    while (password.size() < passwordLength) {
        const QByteArray bytes = _randomSource(passwordLength);
        if (bytes.size() != passwordLength)
            return {};
        for (const char byte : bytes) {
            const auto value = static_cast<unsigned char>(byte);
            if (value < unbiasedByteLimit && password.size() < passwordLength)
                password.append(QChar(value % printableCount + firstPrintable));
        }
    }

    std::random_device device(QStringLiteral("/dev/urandom").toStdString());
    std::mt19937 twister(device());
    for (const auto &characterClass : characterClasses()) {
        if (password.contains(characterClass.pattern))
            continue;
        std::uniform_int_distribution<qsizetype> position(0, password.size() - 1);
        std::uniform_int_distribution<qsizetype> character(0, characterClass.alphabet.size() - 1);
        const qsizetype at = position(twister);
        password.insert(at, characterClass.alphabet.at(character(twister)));
    }
    return password;
}

} // namespace Qiv
