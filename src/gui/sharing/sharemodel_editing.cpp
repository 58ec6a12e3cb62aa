// The share list model's editing operations: the changes of a share's permissions, password, expiry
// date, note and label, the creation and deletion of shares, and the generated share passwords.
#include "accounts/accountstate.h"
#include "folders/folder.h"
#include "propagation/encrypted/updatee2eefolderusersmetadatajob.h"
#include "sharedpath.h"
#include "sharemanager.h"
#include "sharemodel.h"

#include <QRegularExpression>
#include <random>

namespace Qiv {

namespace {
// The length generatePassword() fills up to before it looks for missing character classes. The
// finished password can be longer, because characters for missing classes are inserted, not
// swapped in.
constexpr int passwordLength = 24;
/// The first and the number of the printable ASCII characters a password starts from.
constexpr int firstPrintable = 33;
// Codes 33 to 126, so the space (32) and the delete character (127) stay out.
constexpr int printableCount = 94;
/// Random bytes at or above this value are drawn again, so that every printable character is as likely.
constexpr int unbiasedByteLimit = 2 * printableCount;

/// Written for a regular-expression character class: a pair of backslashes is one backslash.
const QString specialCharacters = QStringLiteral("\u00aa\u00ba\\\\/|\"'*+-_\u00b4\u00a8{}\u00b7#$%&()=\\[\\]<>;:@~");

// One kind of character a generated password must hold: the pattern tells whether the kind is
// present, and the alphabet supplies a character when it is not. The two must describe the same
// kind, or an inserted character would not satisfy its own pattern.
struct CharacterClass
{
    QRegularExpression pattern;
    QString alphabet;
};

// Built on the first call and shared by later ones, so the expressions are not set up for each
// password. The special characters double as pattern and alphabet; the brackets are escaped in the
// string so that they cannot close the character class early.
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

// Null when the variant holds no SharePtr, when the pointer in it is null, or when the share is of
// another kind than T. Callers therefore need only one null check. The result shares ownership
// with the variant's pointer.
template<typename T>
QSharedPointer<T> shareFromVariant(const QVariant &variant)
{
    return variant.value<SharePtr>().template dynamicCast<T>();
}
} // namespace

// Editing

void ShareModel::toggleSharePermission(const SharePtr &share, SharePermission permission, bool enable)
{
    // One flag serves the whole model, so while a change is pending for one share, a toggle on
    // another share is dropped too, not queued.
    if (!share || _sharePermissionChangeInProgress)
        return;
    // Starts from the present permissions and changes one bit: switching update off on read and
    // update leaves read. changePermissionModeFromQml() replaces the whole set instead.
    auto permissions = share->getPermissions();
    permissions.setFlag(permission, enable);
    // Raised before the request goes out, so that whichever answer arrives finds it set.
    // slotSharePermissionsSet() lowers it on success, slotShareServerError() on failure.
    setSharePermissionChangeInProgress(share->getId(), true);
    share->setPermissions(permissions);
}

void ShareModel::toggleShareAllowEditing(const SharePtr &share, bool enable)
{
    toggleSharePermission(share, SharePermissionUpdate, enable);
}

// Like the other FromQml methods, it only unwraps the variant. A value that is no SharePtr becomes
// a null pointer, which the called method ignores.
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
    // An id that is not in the map gives an invalid index, which the check below rejects before
    // any data is read through it.
    const QPersistentModelIndex shareIndex = _shareIndexById.value(share->getId());
    if (!checkIndex(shareIndex, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid)) {
        qCWarning(lcShareModel) << "Can't change permission mode for:" << share->getId()
                                << ", invalid share index: " << shareIndex;
        return;
    }
    // Choosing the mode the row already reports sends no request and leaves the in-progress flag
    // down.
    if (shareIndex.data(CurrentPermissionModeRole).value<SharePermissionsMode>() == mode)
        return;
    // Built from nothing, not from the share's present permissions, so a mode also drops what it
    // does not name. A share with read and share permission that goes to view-only keeps read
    // alone.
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

// Remembers which share the pending change belongs to, so that slotShareServerError() can tell its
// failure from another share's. Setting the state it already has does nothing, so the row is
// announced only on a real change.
void ShareModel::setSharePermissionChangeInProgress(const QString &shareId, bool inProgress)
{
    if (inProgress == _sharePermissionChangeInProgress)
        return;
    _sharePermissionChangeInProgress = inProgress;
    _permissionChangeShareId = inProgress ? shareId : QString();
    emitRowChanged(shareId, {IsSharePermissionsChangeInProgress});
}

// The same scheme as for permissions but with its own flag and id, so a pending hide-download
// change does not block a permission change, or the reverse.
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
        // An empty password is the request to remove the protection.
        share->setPassword({});
        return;
    }
    const QString password = generatePassword();
    if (password.isEmpty()) {
        // Code 0 because no request was sent; the share keeps the protection it had.
        Q_EMIT passwordSetError(share->getId(), 0, tr("Could not generate a password for the share."));
        return;
    }
    // Recorded before it is sent, so that slotSharePasswordError() finds it there to withdraw if
    // the server refuses it.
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
    // The refused password goes first, then the row is announced, then the error. A view that
    // reads the row again on either signal no longer finds the refused password among the recent
    // ones.
    _recentPasswordsById.remove(shareId);
    slotSharePasswordSet(shareId);
    Q_EMIT passwordSetError(shareId, code, message);
}

void ShareModel::slotShareServerError(const QString &shareId, int code, const QString &message)
{
    qCWarning(lcShareModel) << "Error from server from Share class" << code << message;
    // The ids are compared because errors of unrelated shares arrive here as well: with a change
    // pending for share 5, an error of share 7 is reported but leaves the flag up for 5.
    if (_sharePermissionChangeInProgress && _permissionChangeShareId == shareId)
        setSharePermissionChangeInProgress(shareId, false);
    if (_hideDownloadEnabledChangeInProgress && _hideDownloadChangeShareId == shareId)
        setHideDownloadEnabledChangeInProgress(shareId, false);
    Q_EMIT serverError(code, message);
}

// Link shares and user or group shares each have their own setter, so the kind is found by
// casting. A null share or one of another kind fails both casts and is left alone.
void ShareModel::setExpireDate(const SharePtr &share, const QDate &date)
{
    if (const auto linkShare = share.dynamicCast<LinkShare>())
        linkShare->setExpireDate(date);
    else if (const auto userGroupShare = share.dynamicCast<UserGroupShare>())
        userGroupShare->setExpireDate(date);
}

void ShareModel::toggleShareExpirationDate(const SharePtr &share, bool enable)
{
    // Switching on proposes tomorrow by the local calendar; switching off passes an invalid date,
    // which stands for no expiry.
    if (share)
        setExpireDate(share, enable ? QDate::currentDate().addDays(1) : QDate());
}

void ShareModel::toggleShareExpirationDateFromQml(const QVariant &share, bool enable)
{
    toggleShareExpirationDate(share.value<SharePtr>(), enable);
}

void ShareModel::setShareExpireDate(const SharePtr &share, qint64 milliseconds)
{
    // Read as UTC, so the day does not depend on the computer's time zone: 86399999 is still the
    // first day of the epoch, 86400000 the second. A local reading west of UTC would turn a UTC
    // midnight into the day before.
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

// Answers come later than the requests, and the share may have left the list by then; an id
// without a row is silently ignored.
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
    // The new values are announced before the flag is lowered, so a view that unlocks its controls
    // has already been told to read the new permissions.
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
    // Inside an encrypted tree a link is made only where secure file drop is supported; that case
    // takes its own call at the end of this method.
    if (isEncryptedItem() && !isSecureFileDropSupportedFolder()) {
        qCWarning(lcShareModel) << "Attempt to create a link share for non-root encrypted folder or a file.";
        return;
    }
    if (!_accountState || !_accountState->account() || !_manager)
        return;
    QString password;
    // When the server asks for a password, one is generated up front, and without it no share is
    // made. Otherwise the password stays empty and the link is created without one.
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
    // Nothing is created yet: the signal asks for a password, and
    // createNewUserGroupShareWithPassword() carries on once there is one. The capabilities are
    // read only after validCapabilities() has agreed.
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
    // The cast carries the sharee type's number over unchanged, so the two enumerations must keep
    // matching values.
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
    // For these share types on an encrypted item, the recipient must leave the folder's metadata
    // before the share goes, so the deletion is handed on. Other shares are deleted directly.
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
    const QList<Folder *> folders
        = account ? foldersHoldingSharedPath(_folderManager, account, share->path()) : QList<Folder *>();
    // Without an account the folder list is empty, so this one check covers a missing account, a
    // missing folder, a missing manager and a share without recipient.
    if (folders.isEmpty() || !_manager || !share->getShareWith()) {
        Q_EMIT serverError(404, tr("Could not find local folder for %1").arg(share->path()));
        return;
    }
    Folder *folder = folders.last();
    auto job = new UpdateE2eeFolderUsersMetadataJob(account, &folder->journalDb(), folder->remotePath(),
        UpdateE2eeFolderUsersMetadataJob::Remove, share->path(), share->getShareWith()->shareWith(), {},
        QSslCertificate(), _manager.get());
    // The share is deleted only after the metadata update reports 200; on any other code it stays
    // and the error is passed on. The captured pointer keeps the share alive until the answer.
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
        // Each round draws 24 bytes but drops about a quarter of them, so filling the password
        // usually takes more than one round. A source that returns the wrong size ends it with an
        // empty string, which callers treat as failure.
        const QByteArray bytes = _randomSource(passwordLength);
        if (bytes.size() != passwordLength)
            return {};
        for (const char byte : bytes) {
            // Unsigned first, since a plain char may be negative and would then pass the limit and
            // give a wrong remainder.
            const auto value = static_cast<unsigned char>(byte);
            // Below 188 each of the 94 characters has exactly two byte values: 6 and 100 both give
            // code 39, the apostrophe. 187 gives 126, the last one; 200 is skipped.
            if (value < unbiasedByteLimit && password.size() < passwordLength)
                password.append(QChar(value % printableCount + firstPrintable));
        }
    }

    std::random_device device(QStringLiteral("/dev/urandom").toStdString());
    std::mt19937 twister(device());
    for (const auto &characterClass : characterClasses()) {
        // Inserting never removes a character, so classes already present stay present. 24 digits
        // gain three characters and end at 27; 24 exclamation marks, which belong to no class
        // here, gain four and end at 28.
        if (password.contains(characterClass.pattern))
            continue;
        // Built anew for each class because the password grows. Insertion goes before an existing
        // character, so the last character stays last.
        std::uniform_int_distribution<qsizetype> position(0, password.size() - 1);
        std::uniform_int_distribution<qsizetype> character(0, characterClass.alphabet.size() - 1);
        const qsizetype at = position(twister);
        password.insert(at, characterClass.alphabet.at(character(twister)));
    }
    return password;
}

} // namespace Qiv
