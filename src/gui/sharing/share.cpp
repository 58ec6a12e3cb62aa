#include "share.h"

#include "ocssharejob.h"
#include "sharedpath.h"

#include <QJsonObject>

namespace Qiv {

Share::Share(const AccountPtr &account, const QString &id, const QString &uidOwner, const QString &uidFileOwner,
    const QString &ownerDisplayName, const QString &path, ShareType shareType, bool isPasswordSet,
    Permissions permissions, const ShareePtr &shareWith, const FolderMan *folderManager)
    : _account(account)
    , _id(id)
    , _uidOwner(uidOwner)
    , _uidFileOwner(uidFileOwner)
    , _ownerDisplayName(ownerDisplayName)
    , _path(path)
    , _shareType(shareType)
    , _isPasswordSet(isPasswordSet)
    , _permissions(permissions)
    , _shareWith(shareWith)
    , _folderManager(folderManager)
{
}

// True for the five types listed; a link share, for one, gives false.
bool Share::isShareTypeUserGroupEmailRoomOrRemote(ShareType type)
{
    return type == TypeUser || type == TypeGroup || type == TypeEmail || type == TypeRemote || type == TypeRoom;
}

// Gives a job whose errors end in serverError. The caller connects the success signal and then
// makes the one call that starts it. Setters with an error signal of their own build the job
// themselves, so that a failure is not reported through serverError as well.
OcsShareJob *Share::createJob()
{
    auto job = new OcsShareJob(_account);
    connect(job, &OcsJob::ocsError, this, &Share::slotOcsError);
    return job;
}

void Share::deleteShare()
{
    auto job = createJob();
    connect(job, &OcsShareJob::shareJobFinished, this, &Share::slotDeleted);
    job->deleteShare(_id);
}

void Share::setPermissions(Permissions permissions)
{
    auto job = createJob();
    connect(job, &OcsShareJob::shareJobFinished, this, &Share::slotPermissionsSet);
    job->setPermissions(_id, permissions);
}

void Share::setPassword(const QString &password)
{
    auto job = new OcsShareJob(_account);
    connect(job, &OcsShareJob::shareJobFinished, this, &Share::slotPasswordSet);
    connect(job, &OcsJob::ocsError, this, &Share::slotSetPasswordError);
    job->setPassword(_id, password);
}

void Share::slotOcsError(int statusCode, const QString &message)
{
    Q_EMIT serverError(statusCode, message);
}

// The value is the password that was sent. Only whether it is empty is kept: "" clears the flag,
// any other text sets it.
void Share::slotPasswordSet(const QJsonDocument &, const QVariant &value)
{
    _isPasswordSet = !value.toString().isEmpty();
    Q_EMIT passwordSet();
}

void Share::slotSetPasswordError(int statusCode, const QString &message)
{
    Q_EMIT passwordSetError(statusCode, message);
}

void Share::slotDeleted()
{
    refreshFolderOfSharedPath(_folderManager, _account, _path);
    Q_EMIT shareDeleted();
}

void Share::slotPermissionsSet(const QJsonDocument &, const QVariant &value)
{
    // The job sent the permissions as an int, so the same number is turned back here; the reply is
    // not consulted.
    _permissions = Permissions::fromInt(value.toInt());
    Q_EMIT permissionsSet();
}

// Prefers the date the server answered with, which may differ from the requested one. "2024-03-05
// 00:00:00" in ocs.data.expiration gives 5 March 2024. If the field is missing or null, as it can
// be for a cleared date, the sent date is used, and an invalid one then means no expiry. A string
// in another format yields an invalid date.
QDate expireDateFromReply(const QJsonDocument &reply, const QVariant &sentDate)
{
    const QJsonValue expiration
        = reply.object().value(u"ocs").toObject().value(u"data").toObject().value(u"expiration");
    if (expiration.isString())
        return QDateTime::fromString(expiration.toString(), QStringLiteral("yyyy-MM-dd hh:mm:ss")).date();
    return sentDate.toDate();
}

LinkShare::LinkShare(const AccountPtr &account, const QString &id, const QString &uidOwner, const QString &uidFileOwner,
    const QString &ownerDisplayName, const QString &path, const QString &name, const QString &token,
    Permissions permissions, bool isPasswordSet, const QUrl &link, const QDate &expireDate, const QString &note,
    const QString &label, bool hideDownload, const FolderMan *folderManager)
    : Share(account, id, uidOwner, uidFileOwner, ownerDisplayName, path, TypeLink, isPasswordSet, permissions, {},
        folderManager)
    , _name(name)
    , _token(token)
    , _note(note)
    , _expireDate(expireDate)
    , _url(link)
    , _label(label)
    , _hideDownload(hideDownload)
{
}

// Appends to the path only, so a query in the link stays behind it: /s/abc?x=1 becomes
// /s/abc/download?x=1.
QUrl LinkShare::getDirectDownloadLink() const
{
    QUrl url = _url;
    // The path is read decoded and set in decoded mode, so that a percent sign is not encoded
    // twice.
    url.setPath(url.path(QUrl::FullyDecoded) + QStringLiteral("/download"), QUrl::DecodedMode);
    return url;
}

void LinkShare::setName(const QString &name)
{
    auto job = createJob();
    // With this share as the context object, the connection ends when the share is destroyed, and
    // a late reply cannot reach a dead object.
    connect(job, &OcsShareJob::shareJobFinished, this, [this](const QJsonDocument &, const QVariant &value) {
        _name = value.toString();
        Q_EMIT nameSet();
    });
    job->setName(_id, name);
}

void LinkShare::setNote(const QString &note)
{
    auto job = createJob();
    connect(job, &OcsShareJob::shareJobFinished, this, [this](const QJsonDocument &, const QVariant &value) {
        _note = value.toString();
        Q_EMIT noteSet();
    });
    job->setNote(_id, note);
}

void LinkShare::setExpireDate(const QDate &expireDate)
{
    auto job = createJob();
    connect(job, &OcsShareJob::shareJobFinished, this, [this](const QJsonDocument &reply, const QVariant &value) {
        // Uses the reply as well as the sent value, since the server has the last word on the
        // date.
        _expireDate = expireDateFromReply(reply, value);
        Q_EMIT expireDateSet();
    });
    job->setExpireDate(_id, expireDate);
}

void LinkShare::setLabel(const QString &label)
{
    auto job = createJob();
    connect(job, &OcsShareJob::shareJobFinished, this, [this](const QJsonDocument &, const QVariant &value) {
        const QString label = value.toString();
        // A reply that confirms the stored label emits nothing, so labelSet stands for an actual
        // change.
        if (label == _label)
            return;
        _label = label;
        Q_EMIT labelSet();
    });
    job->setLabel(_id, label);
}

void LinkShare::setHideDownload(bool hideDownload)
{
    auto job = createJob();
    connect(job, &OcsShareJob::shareJobFinished, this, [this](const QJsonDocument &, const QVariant &value) {
        // An invalid value would read as false through toBool, so it is ignored and the flag
        // stays.
        if (!value.isValid())
            return;
        _hideDownload = value.toBool();
        Q_EMIT hideDownloadSet();
    });
    job->setHideDownload(_id, hideDownload);
}

UserGroupShare::UserGroupShare(const AccountPtr &account, const QString &id, const QString &uidOwner,
    const QString &uidFileOwner, const QString &ownerDisplayName, const QString &path, ShareType shareType,
    bool isPasswordSet, Permissions permissions, const ShareePtr &shareWith, const QDate &expireDate,
    const QString &note, const FolderMan *folderManager)
    : Share(account, id, uidOwner, uidFileOwner, ownerDisplayName, path, shareType, isPasswordSet, permissions,
        shareWith, folderManager)
    , _note(note)
    , _expireDate(expireDate)
{
}

// Builds its own job because failures go to noteSetError rather than serverError.
void UserGroupShare::setNote(const QString &note)
{
    auto job = new OcsShareJob(_account);
    connect(job, &OcsShareJob::shareJobFinished, this, [this](const QJsonDocument &, const QVariant &value) {
        _note = value.toString();
        Q_EMIT noteSet();
    });
    connect(job, &OcsJob::ocsError, this, &UserGroupShare::noteSetError);
    job->setNote(_id, note);
}

void UserGroupShare::setExpireDate(const QDate &date)
{
    // An unchanged date needs no request. The signal is still emitted, directly within this call,
    // so callers must be connected before they call and be ready for an immediate answer.
    if (date == _expireDate) {
        Q_EMIT expireDateSet();
        return;
    }
    auto job = createJob();
    connect(job, &OcsShareJob::shareJobFinished, this, [this](const QJsonDocument &reply, const QVariant &value) {
        _expireDate = expireDateFromReply(reply, value);
        Q_EMIT expireDateSet();
    });
    job->setExpireDate(_id, date);
}

} // namespace Qiv
