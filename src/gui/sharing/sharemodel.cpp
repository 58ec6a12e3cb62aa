/*
 * Fills a list model with the shares of one local path and keeps its rows in step with the server.
 * Setting the account state or the path runs updateData, which clears everything, finds the sync
 * folder and journal record, then starts a PROPFIND and, where sharing is permitted, a
 * ShareManager. Their replies arrive independently and in either order: the PROPFIND settles
 * permissions and the private link, the manager delivers shares. Server shares and placeholders
 * enter through slotAddShare, which records a persistent index by share id; later signals of a
 * share find their row through that id.
 */
#include "sharemodel.h"

#include "accounts/accountstate.h"
#include "config/theme.h"
#include "e2ee/encryptionhelper.h"
#include "folders/folder.h"
#include "folders/folderman.h"
#include "jobs/dav/davxml.h"
#include "jobs/dav/propfindjob.h"
#include "sharemanager.h"
#include "utility.h"
#include "vfs.h"

#include <QNetworkReply>

namespace Qiv {

Q_LOGGING_CATEGORY(lcShareModel, "corvyn.gui.sharemodel", QtInfoMsg)

const QString ShareModel::placeholderLinkShareId = QStringLiteral("__placeholderLinkShareId__");
// Id of the internal link row. That row is appended outside slotAddShare, so looking this id up in
// _shareIndexById finds nothing.
const QString ShareModel::internalLinkShareId = QStringLiteral("__internalLinkShareId__");
// Key under which slotAddShare registers the file drop placeholder and
// handleSecureFileDropLinkShare removes it again; it has to differ from the ids of the other rows.
const QString ShareModel::secureFileDropPlaceholderLinkShareId
    = QStringLiteral("__secureFileDropPlaceholderLinkShareId__");

namespace {
// Ten seconds, after which the PROPFIND for permissions and private link gives up.
constexpr int propfindTimeoutMs = 10000;
} // namespace

// Starts with no account and no path, so rowCount is 0 until both are set.
ShareModel::ShareModel(QObject *parent)
    : QAbstractListModel(parent)
    , _randomSource(&EncryptionHelper::generateRandom)
{
}

// Defined here because the header only forward-declares ShareManager, and the unique_ptr needs the
// complete type to delete it.
ShareModel::~ShareModel() = default;

// Null once the account state was destroyed, since the model holds it by QPointer and does not own
// it.
AccountState *ShareModel::accountState() const
{
    return _accountState.data();
}

int ShareModel::rowCount(const QModelIndex &parent) const
{
    // A list has no children, so a valid parent gives 0. The other two tests make the model look
    // empty when the account state is gone; index() relies on this count too and then yields
    // invalid indexes.
    if (parent.isValid() || !_accountState || _localPath.isEmpty())
        return 0;
    return int(_shares.size());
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

// Tests validCapabilities first, which is what makes the unchecked account() call after it
// possible. The same order holds in publicLinkSharesEnabled and serverAllowsResharing.
bool ShareModel::sharingEnabled() const
{
    return validCapabilities() && _accountState->account()->capabilities().shareAPI();
}

bool ShareModel::publicLinkSharesEnabled() const
{
    return Theme::instance()->linkSharing() && validCapabilities()
        && _accountState->account()->capabilities().sharePublicLink();
}

// Depends on the theme alone, so unlike its neighbours it can be true without an account.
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

// SharedItemTypeUndefined, which holds until an update has got as far as the journal record,
// counts as not encrypted.
bool ShareModel::isEncryptedItem() const
{
    return _sharedItemType == SharedItemType::SharedItemTypeEncryptedFile
        || _sharedItemType == SharedItemType::SharedItemTypeEncryptedFolder
        || _sharedItemType == SharedItemType::SharedItemTypeEncryptedTopLevelFolder;
}

// Of the encrypted types only the top-level folder qualifies, and the account must support the
// file drop as well. A nested encrypted folder or an encrypted file therefore gets neither this
// placeholder nor the public link one.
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
    // These getters compute their value on demand, so a change of the connection state has to be
    // announced by forwarding it to their notify signals.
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
    // Comes after the assignment because updateData reads the new account state. It also discards
    // the rows of the previous account.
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

// Returns the model to the state before any fetch. The property signals go out inside the model
// reset, when the fields already hold their cleared values.
void ShareModel::resetData()
{
    beginResetModel();
    _folder = nullptr;
    _sharePath.clear();
    _grantablePermissions = {};
    _privateLinkUrl.clear();
    // Destroying the manager also ends its connections, so a listing still under way for the
    // previous item cannot add its shares through it. It also lets initShareManager create a new
    // one, which it refuses to do while one exists.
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
    // Clearing comes before the checks, so an early return leaves an empty model instead of the
    // rows of the previous path.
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
    _folderManager = FolderMan::instance();
    _folder = _folderManager ? _folderManager->folderForPath(_localPath) : nullptr;
    if (!_folder) {
        qCWarning(lcShareModel) << "Could not update share model data for" << _localPath
                                << "no responsible folder found";
        resetData();
        return;
    }
    qCDebug(lcShareModel) << "Updating share model data now.";

    const AccountPtr account = _accountState->account();
    // The extra 1 skips the separator after the folder path. With a clean path of "/home/u/Sync"
    // (12 characters), "/home/u/Sync/docs/a.txt" is cut at 13 and gives "docs/a.txt"; a remote
    // root of "/" then makes the share path "/docs/a.txt".
    const QString relativePath = _localPath.mid(_folder->cleanPath().size() + 1);
    _sharePath = _folder->remotePathTrailingSlash() + relativePath;

    SyncJournalFileRecord record;
    const bool found = _folder->journalDb().getFileRecord(relativePath.toUtf8(), &record);
    // Resharing is ruled out only by a valid record whose permissions are known and lack the
    // reshare bit. With no record or unset permissions it stays allowed, and the server's reply to
    // the PROPFIND has the last word.
    bool resharingAllowed = true;
    if (found && record.isValid() && !record._remotePerm.isUnset()
        && !record._remotePerm.testBit(RemotePermissions::ReshareAllowed)) {
        qCInfo(lcShareModel) << "File record says resharing not allowed";
        resharingAllowed = false;
    }
    // A virtual file carries a local suffix that the server does not know. With a suffix of
    // ".virtual", "photo.jpg.virtual" loses its last 8 characters and is looked up as "photo.jpg".
    // This has to happen before the client shares and the PROPFIND take the path.
    if (record.isVirtualFile() && _folder->vfs() && _folder->vfs()->mode() == Vfs::WithSuffix) {
        const QString suffix = _folder->vfs()->fileSuffix();
        if (!suffix.isEmpty() && _sharePath.endsWith(suffix))
            _sharePath.chop(suffix.size());
    }
    // A provisional value, from the server's default share permissions or nothing at all, that
    // decides whether initShareManager below can start right away. slotPropfindReceived replaces
    // it when the server reports permissions for the item.
    _grantablePermissions = resharingAllowed
        ? Share::Permissions::fromInt(account->capabilities().shareDefaultPermissions())
        : Share::Permissions();
    Q_EMIT sharePermissionsChanged();

    const bool isDirectory
        = record._type == TirvoEnums::ItemTypeDirectory || record._type == TirvoEnums::ItemTypeVirtualDirectory;
    // An encrypted folder without a mangled name is the top of its encrypted tree; one with a
    // mangled name lies inside another encrypted folder.
    if (isDirectory && record.isE2eEncrypted()) {
        _sharedItemType = record._e2eMangledName->isEmpty() ? SharedItemType::SharedItemTypeEncryptedTopLevelFolder
                                                            : SharedItemType::SharedItemTypeEncryptedFolder;
    } else if (isDirectory) {
        _sharedItemType = SharedItemType::SharedItemTypeFolder;
    } else {
        _sharedItemType = record.isE2eEncrypted() ? SharedItemType::SharedItemTypeEncryptedFile
                                                  : SharedItemType::SharedItemTypeFile;
    }
    // Among encrypted items only a top-level folder whose metadata status is EncryptedMigratedV2_0
    // stays shareable. An encrypted file, a nested folder or a top-level folder with another
    // status is disabled; unencrypted items are unaffected.
    const bool shareDisabled = record.isE2eEncrypted()
        && (_sharedItemType != SharedItemType::SharedItemTypeEncryptedTopLevelFolder
            || record._encryptionStatus != EncryptionStatusEnums::JournalDbEncryptionStatus::EncryptedMigratedV2_0);
    if (shareDisabled != _isShareDisabledEncryptedFolder) {
        _isShareDisabledEncryptedFolder = shareDisabled;
        Q_EMIT isShareDisabledEncryptedFolderChanged();
    }

    // The three rows of the model's own are built now because they copy the final share path, and
    // because slots triggered by later replies insert them. Building them does not yet add a row.
    _placeholderLinkShare = makeClientShare(placeholderLinkShareId, Share::TypePlaceholderLink);
    _internalLinkShare = makeClientShare(internalLinkShareId, Share::TypeInternalLink);
    _secureFileDropPlaceholderLinkShare
        = makeClientShare(secureFileDropPlaceholderLinkShareId, Share::TypeSecureFileDropPlaceholderLink);

    // Asks the server for the item's share permissions, file id, private link and owner. The reply
    // arrives later, in slotPropfindReceived or slotPropfindFailed, and either one ends
    // fetchOngoing.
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

    // Does not wait for the PROPFIND: if the provisional permissions include sharing, the listing
    // runs alongside it. Otherwise this call does nothing and slotPropfindReceived tries again.
    initShareManager();
}

// Builds a share that exists only in this client: the account is its own owner, there is no
// recipient, and the permissions are 31. The account must be set, which updateData has checked
// before calling.
SharePtr ShareModel::makeClientShare(const QString &id, Share::ShareType type) const
{
    const AccountPtr account = _accountState->account();
    return SharePtr::create(account, id, account->id(), account->id(), account->davDisplayName(), _sharePath, type,
        false, Share::Permissions::fromInt(31), ShareePtr(), _folderManager);
}

// Leaves the provisional permissions and a running manager as they are, so shares can still be
// listed. Without a private link, no internal link row appears.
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
    // Servers may leave this property out; the provisional permissions then stay in force.
    if (!sharePermissions.isEmpty()) {
        const auto old = _grantablePermissions;
        _grantablePermissions = Share::Permissions::fromInt(sharePermissions.toInt());
        Q_EMIT sharePermissionsChanged();
        qCInfo(lcShareModel) << "Received sharing permissions for" << _sharePath << _grantablePermissions;
        // Only a change from not shareable to shareable needs a new attempt. If the share flag was
        // already set, updateData has started the manager itself.
        if (!old.testFlag(SharePermissionShare) && _grantablePermissions.testFlag(SharePermissionShare)) {
            qCInfo(lcShareModel) << "Received updated sharing data that says we have permission to share now."
                                 << "Trying to init share manager again.";
            initShareManager();
        }
    }

    const QString privateLink = result.value(QStringLiteral("privatelink")).toString();
    _fileId = result.value(QStringLiteral("fileid")).toByteArray();
    // The server's own private link is preferred; failing that, one is built from the file id.
    // With neither, the URL stays empty and setupInternalLinkShare adds nothing.
    if (!privateLink.isEmpty()) {
        qCInfo(lcShareModel) << "Received private link url for" << _sharePath << privateLink;
        _privateLinkUrl = privateLink;
    } else if (!_fileId.isEmpty()) {
        qCInfo(lcShareModel) << "Received numeric file id for" << _sharePath << _fileId;
        _privateLinkUrl = _accountState && _accountState->account()
            ? _accountState->account()->deprecatedPrivateLinkUrl(_fileId).toString(QUrl::FullyEncoded)
            : QString();
    }
    // Has to follow the assignment of _privateLinkUrl, since the row is made only when that is
    // filled.
    setupInternalLinkShare();
}

// Called by updateData and again by slotPropfindReceived when permission arrives late. An existing
// manager is kept, so the second call cannot start a second listing.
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
    _manager = std::make_unique<ShareManager>(_accountState->account(), _folderManager);
    connect(_manager.get(), &ShareManager::sharesFetched, this, &ShareModel::slotSharesFetched);
    connect(_manager.get(), &ShareManager::sharedWithMeFetched, this, &ShareModel::slotSharedWithMeFetched);
    // A new share with a recipient causes a fresh listing instead of a direct insert.
    // slotSharesFetched then replaces known rows by id, appends the new one and works out again
    // which recipients look alike. A new link share goes straight to slotAddShare.
    connect(_manager.get(), &ShareManager::shareCreated, this, [this] { _manager->fetchShares(_sharePath); });
    connect(_manager.get(), &ShareManager::linkShareCreated, this, &ShareModel::slotAddShare);
    connect(_manager.get(), &ShareManager::linkShareRequiresPassword, this, &ShareModel::requestPasswordForLinkShare);
    connect(_manager.get(), &ShareManager::serverError, this, &ShareModel::slotManagerError);
    _manager->fetchShares(_sharePath);
    _manager->fetchSharedWithMe(_sharePath);
}

void ShareModel::slotManagerError(int code, const QString &message)
{
    // A failed first listing also counts as completed, otherwise a view waiting for this flag
    // would wait forever. Errors from creating a share arrive here too.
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
        // Lists only shares of files that the account's user owns. Null shares and shares without
        // an account are skipped before they are dereferenced.
        if (!share || !share->account() || share->getUidFileOwner() != share->account()->davUser())
            continue;
        slotAddShare(share);
    }
    // Runs after the loop because it compares all rows with each other.
    updateDuplicateNames();
    // slotAddShare already handles the placeholders, but an empty listing never calls it; this
    // call offers the placeholder in that case.
    handleLinkShare();
}

// Finds recipients whose display form is the same, so that their rows can be told apart. Rows 2
// and 5 with the same form both map to one shared set {2, 5}; a form that occurs once gets no
// entry. Rows without a recipient, such as the placeholders, are left out.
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
            // Announces the display text as changed, since whether a name is ambiguous was unknown
            // when the row was added.
            Q_EMIT dataChanged(index(row), index(row), {Qt::DisplayRole});
        }
    }
}

// Fills the owner and expiry properties from shares that others made with this user; no rows are
// added. If several qualify, the last one in the list determines the owner shown.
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
        // The expiry is taken only from a share addressed to this user directly, not from one that
        // reached them through a group or another type.
        if (share->getShareType() == Share::TypeUser && received && share->getShareWith()
            && share->getShareWith()->shareWith() == share->account()->davUser()) {
            const QDate expireDate = received->getExpireDate();
            // From 1 March to 3 March daysTo gives 2 and the text is "2 days"; to 2 March it is "1
            // day". An invalid date gives 0 and thus "Today", so a view has to consult
            // sharedWithMeExpires before it shows the text.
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

// Adds a share or, if its id already has a row, puts the new object in that row. Replacing keeps
// the row number and does not add the recipient to the sharees again.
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
    // Must follow endInsertRows, because index(row) is invalid until the row exists. The
    // persistent index follows its share when earlier rows are removed, which a stored row number
    // would not.
    _shareIndexById.insert(shareId, QPersistentModelIndex(index(row)));

    // The handlers capture the id, not the shared pointer: a share whose own connections held a
    // pointer to it would never be freed. The id also leads to the share's current row at the time
    // of the signal.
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

    // May call slotAddShare or slotRemoveShareWithId again for a placeholder. The recursion ends
    // because the row is already in place by then: the nested call finds either the placeholder or
    // the link share, and has nothing left to do.
    if (!isEncryptedItem())
        handlePlaceholderLinkShare();
    else if (isSecureFileDropSupportedFolder())
        handleSecureFileDropLinkShare();
    Q_EMIT sharesChanged();
}

// An unknown id yields a default, invalid persistent index, so callers can pass ids that were
// removed meanwhile.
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
    // Taking the entry out first means that a repeated removal of the same id stops at the check
    // above.
    const QPersistentModelIndex shareIndex = _shareIndexById.take(shareId);
    if (!checkIndex(shareIndex, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid)) {
        qCWarning(lcShareModel) << "Won't remove share with id:" << shareId << ", invalid share index: " << shareIndex;
        return;
    }
    // The share is read through its index, so this has to precede the removal, which invalidates
    // that index.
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

    // Deleting the last link share brings the placeholder back, so that the user can create a link
    // again.
    if (!isEncryptedItem())
        handlePlaceholderLinkShare();
    else if (isSecureFileDropSupportedFolder())
        handleSecureFileDropLinkShare();
    Q_EMIT sharesChanged();
}

// Collects both facts in one pass and stops as soon as both are true.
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

// Keeps the placeholder and real link shares mutually exclusive. With both present the placeholder
// goes; with neither it is added, provided public links are enabled; with just one of them the
// rows stay as they are.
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

// Follows the same rule for the file drop placeholder. It does not test whether the folder
// supports a file drop: callers check isSecureFileDropSupportedFolder first.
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

// Appends the internal link directly, without slotAddShare: the row gets no id entry and no signal
// handlers, and slotRemoveShareWithId cannot remove it. Encrypted items get no internal link.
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
    // For a share without a recipient this removes nothing, because slotAddSharee keeps null out
    // of the list; the signal is emitted all the same.
    _sharees.removeAll(sharee);
    Q_EMIT shareesChanged();
}

} // namespace Qiv
