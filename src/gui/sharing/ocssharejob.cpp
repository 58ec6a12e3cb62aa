/*
 * Turns each share operation into one HTTP request: GET lists, POST creates, PUT changes one
 * attribute and DELETE removes. The constructor sets the common path, and operations on an
 * existing share append its id to it. Everything is configured before start(). The attribute
 * setters all go through changeShare, which keeps the sent value in _value so that the finished
 * signal can hand it back; for the other calls that value is an invalid QVariant.
 */
#include "ocssharejob.h"

namespace Qiv {

namespace {
const QString sharesPath = QStringLiteral("ocs/v2.php/apps/files_sharing/api/v1/shares");

QString boolText(bool value)
{
    return value ? QStringLiteral("true") : QStringLiteral("false");
}
} // namespace

OcsShareJob::OcsShareJob(const AccountPtr &account)
    : OcsJob(account)
{
    setPath(sharesPath);
    connect(this, &OcsJob::jobFinished, this,
        [this](const QJsonDocument &reply, int) { Q_EMIT shareJobFinished(reply, _value); });
}

void OcsShareJob::getShares(const QString &path, const QMap<QString, QString> &params)
{
    setVerb("GET");
    addParam(QStringLiteral("path"), path);
    addParam(QStringLiteral("reshares"), QStringLiteral("true"));
    // Extra filters of the caller go out beside the two fixed parameters; an empty map adds none.
    for (auto it = params.cbegin(); it != params.cend(); ++it)
        addParam(it.key(), it.value());
    // Lets a 404 arrive through shareJobFinished instead of ocsError, so receivers must expect a
    // reply without shares.
    addPassStatusCode(404);
    start();
}

void OcsShareJob::getSharedWithMe(const QString &path)
{
    setVerb("GET");
    addParam(QStringLiteral("path"), path);
    addParam(QStringLiteral("shared_with_me"), QStringLiteral("true"));
    start();
}

void OcsShareJob::deleteShare(const QString &shareId)
{
    appendPath(shareId);
    setVerb("DELETE");
    start();
}

// Sends one attribute as text and remembers it as a typed value. For example, setHideDownload(id,
// true) sends hideDownload=true and later reports QVariant(true), so the receiver need not parse
// the text.
void OcsShareJob::changeShare(const QString &shareId, const QString &name, const QString &text, const QVariant &value)
{
    appendPath(shareId);
    setVerb("PUT");
    addParam(name, text);
    // Stored before the start, because the handler from the constructor reads it when the reply
    // arrives.
    _value = value;
    start();
}

void OcsShareJob::setExpireDate(const QString &shareId, const QDate &date)
{
    // 5 March 2024 becomes "2024-03-05"; an invalid date becomes an empty text, while the invalid
    // date itself is still handed back as the value.
    const QString text = date.isValid() ? date.toString(QStringLiteral("yyyy-MM-dd")) : QString();
    changeShare(shareId, QStringLiteral("expireDate"), text, date);
}

void OcsShareJob::setPassword(const QString &shareId, const QString &password)
{
    changeShare(shareId, QStringLiteral("password"), password, password);
}

void OcsShareJob::setNote(const QString &shareId, const QString &note)
{
    changeShare(shareId, QStringLiteral("note"), note, note);
}

void OcsShareJob::setPublicUpload(const QString &shareId, bool publicUpload)
{
    changeShare(shareId, QStringLiteral("publicUpload"), boolText(publicUpload), publicUpload);
}

void OcsShareJob::setName(const QString &shareId, const QString &name)
{
    changeShare(shareId, QStringLiteral("name"), name, name);
}

void OcsShareJob::setPermissions(const QString &shareId, Share::Permissions permissions)
{
    changeShare(shareId, QStringLiteral("permissions"), QString::number(permissions.toInt()), permissions.toInt());
}

void OcsShareJob::setLabel(const QString &shareId, const QString &label)
{
    changeShare(shareId, QStringLiteral("label"), label, label);
}

void OcsShareJob::setHideDownload(const QString &shareId, bool hideDownload)
{
    changeShare(shareId, QStringLiteral("hideDownload"), boolText(hideDownload), hideDownload);
}

// Common part of both link calls. It starts the job, so a caller's own parameters have to be added
// beforehand. Empty names and passwords are left out of the request rather than sent as empty
// values.
void OcsShareJob::createLink(const QString &path, const QString &name, const QString &password)
{
    setVerb("POST");
    addParam(QStringLiteral("path"), path);
    addParam(QStringLiteral("shareType"), QString::number(Share::TypeLink));
    if (!name.isEmpty())
        addParam(QStringLiteral("name"), name);
    if (!password.isEmpty())
        addParam(QStringLiteral("password"), password);
    // A 403 comes back through shareJobFinished, so receivers have to look at the status inside
    // the reply before they treat the link as created.
    addPassStatusCode(403);
    start();
}

void OcsShareJob::createLinkShare(const QString &path, const QString &name, const QString &password)
{
    createLink(path, name, password);
}

void OcsShareJob::createSecureFileDropLinkShare(const QString &path, const QString &name, const QString &password)
{
    // Must precede createLink, which sends the request; create is the only permission asked for.
    addParam(QStringLiteral("permissions"), QString::number(int(SharePermissionCreate)));
    createLink(path, name, password);
}

void OcsShareJob::createShare(const QString &path, Share::ShareType shareType, const QString &shareWith,
    Share::Permissions permissions, const QString &password)
{
    setVerb("POST");
    addParam(QStringLiteral("path"), path);
    addParam(QStringLiteral("shareType"), QString::number(int(shareType)));
    addParam(QStringLiteral("shareWith"), shareWith);
    // The permissions the share manager worked out; without them the server would grant its default.
    addParam(QStringLiteral("permissions"), QString::number(permissions.toInt()));
    // Unlike for links, no additional status code is let through here, so a 403 is not turned into
    // a result.
    if (!password.isEmpty())
        addParam(QStringLiteral("password"), password);
    start();
}

} // namespace Qiv
