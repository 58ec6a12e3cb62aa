// The share list model's row data: its roles, and the values a row of a share shows.
#include "accounts/accountstate.h"
#include "sharemodel.h"
#include "utility.h"

#include <optional>
#include <utility>

namespace Qiv {

namespace {
/// The start of the date in UTC, in milliseconds since the epoch.
qint64 startOfDayUtc(const QDate &date)
{
    // Midnight is taken in UTC, so a date gives the same number in every time zone: 2 January 1970
    // gives 86400000. Local midnight would shift the value by the zone's offset.
    return date.startOfDay(Qt::UTC).toMSecsSinceEpoch();
}
} // namespace

// Starts from the base class's names so that the standard roles keep theirs, then adds the model's
// own. QML finds the values by these strings, so a changed spelling breaks a binding without any
// compile error.
QHash<int, QByteArray> ShareModel::roleNames() const
{
    auto roles = QAbstractListModel::roleNames();
    // The strings don't all mirror the constants: HideDownloadEnabledRole is "hideDownload", and
    // IsSharePermissionsChangeInProgress loses the "s" of "Permissions".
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

// Answers in two passes. The first looks at the concrete class of the share and returns what that
// class alone can give; a role it doesn't handle breaks out and reaches the general switch below.
// A role that neither pass handles gives an invalid QVariant.
QVariant ShareModel::data(const QModelIndex &index, int role) const
{
    // The list is flat, so an index with a parent is refused along with invalid and out-of-range
    // ones. The at() call below relies on the row being in range.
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
        // The address of an internal link is held by the model, not by the share, and is reached
        // only when both casts above have failed.
        return _privateLinkUrl;
    }

    switch (role) {
    case Qt::DisplayRole:
        // The set holds row numbers, not share ids, so it has to be kept in step with the order of
        // _shares. A row in it gets the longer text that tells two equal names apart.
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
    // Fallbacks for shares whose class gave no answer above, so that the view gets a proper false
    // and not an undefined value. A user or group share, for example, answers the first two itself
    // but takes the hide-download value from here.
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
    // The text comes from a map kept by the model under the share's id. Both conditions are
    // needed: an entry may outlive the password it belonged to, and a share may have a password
    // this model has no entry for.
    case PasswordRole: {
        const auto stored = _recentPasswordsById.constFind(share->getId());
        if (!share->isPasswordSet() || stored == _recentPasswordsById.cend())
            return {};
        return *stored;
    }
    case PasswordEnforcedRole: {
        // Asked first because the next step goes through _accountState and its account without
        // further checks.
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
        // One flag serves the whole model, so every row reports the same value while a change is
        // running.
        return _sharePermissionChangeInProgress;
    case IsHideDownloadEnabledChangeInProgress:
        return _hideDownloadEnabledChangeInProgress;
    case ResharingAllowedRole:
        return share->getPermissions().testFlag(SharePermissionShare);
    default:
        return {};
    }
}

// Folds the permission bits into one of three modes. The share bit plays no part in choosing
// between editing and viewing.
ShareModel::SharePermissionsMode ShareModel::permissionMode(const SharePtr &share) const
{
    const auto permissions = share->getPermissions();
    // An exact comparison: create together with any other bit is not a file drop and goes on to
    // the tests below.
    if (permissions.toInt() == SharePermissionCreate)
        return SharePermissionsMode::ModeFileDropOnly;
    const Share::Permissions readWrite = SharePermissionRead | SharePermissionCreate | SharePermissionUpdate;
    // All four bits must be set. Read, create and update without delete still end as ModeViewOnly.
    if ((permissions & readWrite) == readWrite && permissions.testFlag(SharePermissionDelete))
        return SharePermissionsMode::ModeUploadAndEditing;
    return SharePermissionsMode::ModeViewOnly;
}

// Row data

QString ShareModel::displayStringForShare(const SharePtr &share, bool verbose) const
{
    // Link shares are named by kind and label and return here, so the recipient lookup further
    // down is not reached for them.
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
        // Both texts go in through one arg() call, so a name that itself holds "%2" stays as it
        // is; chained calls would replace it. With verbose set, "Sales" for the recipient
        // "sales-eu" becomes "Sales (sales-eu)".
        return verbose ? QStringLiteral("%1 (%2)").arg(recipient->format(), recipient->shareWith())
                       : recipient->format();
    }
    qCWarning(lcShareModel) << "Unable to provide good display string for share";
    return QStringLiteral("Share");
}

QString ShareModel::iconUrlForShare(const SharePtr &share) const
{
    const QString provider = QStringLiteral("image://svgimage-custom-color/");
    // The link kinds share one icon. A type without a case gives an empty string, not a bare
    // provider prefix.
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
    // Avatars are requested for single users only, and the server address needs an account, so
    // anything else gives an empty string.
    if (!recipient || recipient->type() != Sharee::User || !_accountState || !_accountState->account())
        return {};
    // The size is passed as text because the arg() overload that fills several places at once
    // takes strings. The path ends in "/64.png".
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
        // No value means that no capability limits this type; expireDateEnforcedForShare() treats
        // that as not enforced.
        return std::nullopt;
    }
}
} // namespace

bool ShareModel::expireDateEnforcedForShare(const SharePtr &share) const
{
    if (!validCapabilities())
        return false;
    const auto limit = expiryLimit(_accountState->account()->capabilities(), share->getShareType());
    // False covers both a type without a limit and a limit that the server states but doesn't
    // enforce.
    return limit && limit->first;
}

qint64 ShareModel::enforcedMaxExpireDateForShare(const SharePtr &share) const
{
    // This guard also protects the lines below: once it has passed, the capabilities are valid and
    // the limit holds a value, so both are used unchecked. Zero tells the caller that there is no
    // enforced limit.
    if (!expireDateEnforcedForShare(share))
        return 0;
    const auto limit = expiryLimit(_accountState->account()->capabilities(), share->getShareType());
    // With a limit of 7 days, 1 March gives 8 March, 00:00 UTC. This is the same form as the
    // expiry date role, so the two numbers can be compared directly.
    return startOfDayUtc(QDate::currentDate().addDays(limit->second));
}

} // namespace Qiv
