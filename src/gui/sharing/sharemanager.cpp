/*
 * Creates and lists shares on the server and turns the JSON replies into share objects. Each
 * request runs in a job of its own, whose reply comes back to a handler that parses it and emits
 * the result, while errors end in serverError. Creating a share with a recipient takes two
 * requests, because the permissions received on the path are looked up first; the end-to-end
 * encrypted way puts a metadata update before both. After a creation the signal goes out first,
 * then the folders that hold the path are refreshed.
 */
#include "sharemanager.h"

#include "folders/folder.h"
#include "ocssharejob.h"
#include "propagation/encrypted/updatee2eefolderusersmetadatajob.h"
#include "sharedpath.h"
#include "utility.h"

#include <QJsonArray>
#include <QUrlQuery>

namespace Qiv {

Q_LOGGING_CATEGORY(lcSharing, "corvyn.gui.sharing", QtInfoMsg)
Q_LOGGING_CATEGORY(lcUserGroupShare, "corvyn.gui.usergroupshare", QtInfoMsg)

namespace {
constexpr int unrestricted = 31;

// Gives the single share object of a creation reply. A missing level, or one of another JSON type,
// yields an empty object instead of an error.
QJsonObject replyData(const QJsonDocument &reply)
{
    return reply.object().value(u"ocs").toObject().value(u"data").toObject();
}

/// The value as text whatever its JSON type: a number gives its digits.
QString variantText(const QJsonValue &value)
{
    // 12 and "12" both give "12"; a missing value gives an empty text.
    return value.toVariant().toString();
}

// A null, missing or differently formatted expiration gives an invalid date. The time of day is
// parsed only because the format contains it, and is then dropped.
QDate expiration(const QJsonObject &data)
{
    const QJsonValue value = data.value(u"expiration");
    if (!value.isString())
        return {};
    return QDateTime::fromString(value.toString(), QStringLiteral("yyyy-MM-dd hh:mm:ss")).date();
}

QString note(const QJsonObject &data)
{
    const QJsonValue value = data.value(u"note");
    return value.isString() ? value.toString() : QString();
}

// The share type number becomes the recipient type unchanged, which works because both enums
// number the same kinds alike, such as 7 for a team.
ShareePtr recipient(const QJsonObject &data)
{
    return ShareePtr::create(variantText(data.value(u"share_with")), variantText(data.value(u"share_with_displayname")),
        Sharee::Type(data.value(u"share_type").toInt()));
}
} // namespace

ShareManager::ShareManager(const AccountPtr &account, const FolderMan *folderManager, QObject *parent)
    : QObject(parent)
    , _account(account)
    , _folderManager(folderManager)
{
}

// The job is returned before any request is sent, so that the caller can connect shareJobFinished
// first.
OcsShareJob *ShareManager::createJob()
{
    auto job = new OcsShareJob(_account);
    connect(job, &OcsJob::ocsError, this, &ShareManager::slotOcsError);
    return job;
}

void ShareManager::createLinkShare(const QString &path, const QString &name, const QString &password)
{
    auto job = createJob();
    connect(job, &OcsShareJob::shareJobFinished, this, &ShareManager::slotLinkShareCreated);
    job->createLinkShare(path, name, password);
}

// Ends in the same slot as createLinkShare, so a 403 reply asks for a password here too and
// success arrives as linkShareCreated.
void ShareManager::createSecureFileDropShare(const QString &path, const QString &name, const QString &password)
{
    auto job = createJob();
    connect(job, &OcsShareJob::shareJobFinished, this, &ShareManager::slotLinkShareCreated);
    job->createSecureFileDropLinkShare(path, name, password);
}

// Keeps only the permissions that are both wanted and held, where 31 on either side sets no limit.
// Wanting 3 (read, update) while holding 17 (read, share) gives 3 & 17 = 1, read; wanting 31 while
// holding 17 gives 17.
Share::Permissions ShareManager::effectivePermissions(Share::Permissions desired, Share::Permissions existing)
{
    if (existing.toInt() == unrestricted)
        return desired;
    if (desired.toInt() == unrestricted)
        return existing;
    return desired & existing;
}

void ShareManager::createShare(const QString &path, Share::ShareType shareType, const QString &shareWith,
    Share::Permissions desiredPermissions, const QString &password)
{
    auto job = createJob();
    // The arguments are captured by value, since the caller's references may be gone when the
    // reply arrives.
    connect(job, &OcsShareJob::shareJobFinished, this,
        [this, path, shareType, shareWith, desiredPermissions, password](const QJsonDocument &reply) {
            // Stays at 31 when no received share has exactly this path as its file_target, and the
            // desired permissions are then sent as they are. With several matches the last one
            // counts; a match without a numeric permissions value gives 0.
            int existing = unrestricted;
            const QJsonArray received = reply.object().value(u"ocs").toObject().value(u"data").toArray();
            for (const QJsonValue &element : received) {
                const QJsonObject share = element.toObject();
                if (share.value(u"file_target") == QJsonValue(path))
                    existing = share.value(u"permissions").toInt();
            }
            auto create = createJob();
            connect(create, &OcsShareJob::shareJobFinished, this, &ShareManager::slotShareCreated);
            create->createShare(path, shareType, shareWith,
                effectivePermissions(desiredPermissions, Share::Permissions::fromInt(existing)), password);
        });
    job->getSharedWithMe(path);
}

void ShareManager::createE2EeShareJob(
    const QString &path, const ShareePtr &sharee, Share::Permissions desiredPermissions, const QString &password)
{
    const QList<Folder *> folders = foldersHoldingSharedPath(_folderManager, _account, path);
    if (folders.isEmpty() || !sharee) {
        Q_EMIT serverError(0, QStringLiteral("Failed creating share"));
        return;
    }
    // When several folders hold the path, the last in the manager's order supplies the journal and
    // the remote path.
    Folder *folder = folders.last();
    auto job = new UpdateE2eeFolderUsersMetadataJob(_account, &folder->journalDb(), folder->remotePath(),
        UpdateE2eeFolderUsersMetadataJob::Add, path, sharee->shareWith(), sharee->displayName(), QSslCertificate(),
        this);
    // The request's values wait under the job's pointer until the metadata update ends. They are
    // stored before start(), so the slot finds them however soon the job finishes.
    _userData.insert(job, UserData {path, sharee, desiredPermissions, password});
    // Drops the entry of a job destroyed without finishing. After a normal finish the slot has
    // already taken it, and removing an absent key does nothing. The pointer serves only as a key
    // here.
    connect(job, &QObject::destroyed, this, [this, job] { _userData.remove(job); });
    connect(job, &UpdateE2eeFolderUsersMetadataJob::finished, this, &ShareManager::slotCreateE2eeShareJobFinised);
    job->start(false);
}

void ShareManager::slotCreateE2eeShareJobFinised(int statusCode, const QString &message)
{
    // sender() gives the job only while a signal runs this slot; a direct call gets null and ends
    // here.
    const auto job = qobject_cast<UpdateE2eeFolderUsersMetadataJob *>(sender());
    if (!job) {
        qCWarning(lcUserGroupShare)
            << "slotCreateE2eeShareJobFinised must be called by UpdateE2eeShareMetadataJob::finished signal!";
        return;
    }
    disconnect(job, &UpdateE2eeFolderUsersMetadataJob::finished, this, &ShareManager::slotCreateE2eeShareJobFinised);
    // take() removes the entry, so it is used once; for an unknown job it returns a default
    // UserData, whose null sharee leads to the error below.
    const UserData userData = _userData.take(job);
    if (!userData.sharee) {
        qCWarning(lcUserGroupShare) << "missing userData Map in UpdateE2eeShareMetadataJob instance!";
        Q_EMIT serverError(-1, tr("Error"));
        return;
    }
    // The share itself is requested only after the metadata update succeeded; any code but 200
    // stops here, before createShare.
    if (statusCode != 200) {
        Q_EMIT serverError(statusCode, message);
        return;
    }
    createShare(userData.path, Share::ShareType(userData.sharee->type()), userData.sharee->shareWith(),
        userData.desiredPermissions, userData.password);
}

void ShareManager::fetchShares(const QString &path)
{
    auto job = createJob();
    connect(job, &OcsShareJob::shareJobFinished, this, &ShareManager::slotSharesFetched);
    job->getShares(path);
}

void ShareManager::fetchSharedWithMe(const QString &path)
{
    auto job = createJob();
    connect(job, &OcsShareJob::shareJobFinished, this, &ShareManager::slotSharedWithMeFetched);
    job->getSharedWithMe(path);
}

void ShareManager::slotLinkShareCreated(const QJsonDocument &reply)
{
    QString message;
    // A 403 can arrive as a finished reply, so it is checked before parsing; otherwise a share
    // built from a refusal would be announced as created.
    if (OcsJob::getJsonReturnCode(reply, message) == 403) {
        Q_EMIT linkShareRequiresPassword(message);
        return;
    }
    const auto share = parseLinkShare(replyData(reply));
    Q_EMIT linkShareCreated(share);
    refreshFolderOfSharedPath(_folderManager, _account, share->path());
}

void ShareManager::slotShareCreated(const QJsonDocument &reply)
{
    // Builds a plain Share whatever the type, so the new object carries no note or expiry date;
    // fetching the shares gives a UserGroupShare for the same recipient.
    const auto share = parseShare(replyData(reply));
    Q_EMIT shareCreated(share);
    refreshFolderOfSharedPath(_folderManager, _account, share->path());
}

void ShareManager::slotSharesFetched(const QJsonDocument &reply)
{
    Q_EMIT sharesFetched(parseShares(reply));
}

void ShareManager::slotSharedWithMeFetched(const QJsonDocument &reply)
{
    Q_EMIT sharedWithMeFetched(parseShares(reply));
}

void ShareManager::slotOcsError(int statusCode, const QString &message)
{
    Q_EMIT serverError(statusCode, message);
}

QList<SharePtr> ShareManager::parseShares(const QJsonDocument &reply) const
{
    qCDebug(lcSharing) << "Parsing shares reply" << reply.toJson(QJsonDocument::Compact);
    // When data is not an array the list stays empty, and the callers still emit it.
    const QJsonArray data = reply.object().value(u"ocs").toObject().value(u"data").toArray();
    qCInfo(lcSharing) << _account->serverVersion() << "Fetched" << data.size() << "shares";

    QList<SharePtr> shares;
    for (const QJsonValue &element : data) {
        const QJsonObject object = element.toObject();
        // A missing or non-numeric share_type reads as 0, which is TypeUser, and so takes the
        // first branch. A team (7) matches neither test and becomes a plain Share.
        const auto type = Share::ShareType(object.value(u"share_type").toInt());
        if (Share::isShareTypeUserGroupEmailRoomOrRemote(type))
            shares.append(parseUserGroupShare(object));
        else if (type == Share::TypeLink)
            shares.append(parseLinkShare(object));
        else
            shares.append(parseShare(object));
    }
    qCInfo(lcSharing) << "Sending " << shares.size() << "shares";
    return shares;
}

QSharedPointer<LinkShare> ShareManager::parseLinkShare(const QJsonObject &data) const
{
    const QString token = data.value(u"token").toString();
    QUrl link;
    // The server's own URL takes precedence. Without one the link is built from the token:
    // "index.php/s/" plus the token from version number 524288 (8 * 65536) upwards, and
    // "public.php" with the token as query item "t" below that.
    if (data.contains(u"url")) {
        link = QUrl(data.value(u"url").toString());
    } else if (_account->serverVersionInt() >= 8 * 65536) {
        link = Utility::concatUrlPath(_account->url(), QStringLiteral("index.php/s/") + token);
    } else {
        QUrlQuery query;
        query.addQueryItem(QStringLiteral("service"), QStringLiteral("files"));
        query.addQueryItem(QStringLiteral("t"), token);
        link = Utility::concatUrlPath(_account->url(), QStringLiteral("public.php"), query);
    }
    // For a link, a text in share_with means that a password is set, so it is not read as a
    // recipient. A missing hide_download reads as 0 and leaves the download visible.
    return QSharedPointer<LinkShare>::create(_account, variantText(data.value(u"id")),
        data.value(u"uid_owner").toString(), data.value(u"uid_file_owner").toString(),
        data.value(u"displayname_owner").toString(), data.value(u"path").toString(), data.value(u"name").toString(),
        token, Share::Permissions::fromInt(data.value(u"permissions").toInt()), data.value(u"share_with").isString(),
        link, expiration(data), note(data), data.value(u"label").toString(), data.value(u"hide_download").toInt() == 1,
        _folderManager);
}

// Unlike for links, the password flag comes from a non-empty "password" text, and share_with names
// the recipient.
SharePtr ShareManager::parseShare(const QJsonObject &data) const
{
    return SharePtr::create(_account, variantText(data.value(u"id")), variantText(data.value(u"uid_owner")),
        variantText(data.value(u"uid_file_owner")), variantText(data.value(u"displayname_owner")),
        data.value(u"path").toString(), Share::ShareType(data.value(u"share_type").toInt()),
        !data.value(u"password").toString().isEmpty(), Share::Permissions::fromInt(data.value(u"permissions").toInt()),
        recipient(data), _folderManager);
}

// Reads the same fields as parseShare, plus the expiry date and the note.
QSharedPointer<UserGroupShare> ShareManager::parseUserGroupShare(const QJsonObject &data) const
{
    return QSharedPointer<UserGroupShare>::create(_account, variantText(data.value(u"id")),
        variantText(data.value(u"uid_owner")), variantText(data.value(u"uid_file_owner")),
        variantText(data.value(u"displayname_owner")), data.value(u"path").toString(),
        Share::ShareType(data.value(u"share_type").toInt()), !data.value(u"password").toString().isEmpty(),
        Share::Permissions::fromInt(data.value(u"permissions").toInt()), recipient(data), expiration(data), note(data),
        _folderManager);
}

} // namespace Qiv
