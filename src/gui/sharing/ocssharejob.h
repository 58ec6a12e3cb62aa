#pragma once

#include "accounts/ocsjob.h"
#include "share.h"

#include <QDate>
#include <QVariant>

namespace Qiv {

/// One call of the server's share API. Each call method configures the job and starts it; the
/// result arrives once, through shareJobFinished (with the value the call sent, for the calls that
/// change one attribute) or through the base's ocsError.
class OcsShareJob : public OcsJob
{
    Q_OBJECT
public:
    explicit OcsShareJob(const AccountPtr &account);

    /// The shares of the path and its reshares; an OCS 404 counts as a listing too.
    void getShares(const QString &path, const QMap<QString, QString> &params = {});
    /// The shares the user received for the path.
    void getSharedWithMe(const QString &path);
    void deleteShare(const QString &shareId);
    /// A null or invalid date clears the expiry date.
    void setExpireDate(const QString &shareId, const QDate &date);
    void setPassword(const QString &shareId, const QString &password);
    void setNote(const QString &shareId, const QString &note);
    void setPublicUpload(const QString &shareId, bool publicUpload);
    void setName(const QString &shareId, const QString &name);
    void setPermissions(const QString &shareId, Share::Permissions permissions);
    void setLabel(const QString &shareId, const QString &label);
    void setHideDownload(const QString &shareId, bool hideDownload);
    /// A public link; an OCS 403 (a password is required) counts as a result.
    void createLinkShare(const QString &path, const QString &name, const QString &password);
    /// A link through which others can only upload; an OCS 403 counts as a result.
    void createSecureFileDropLinkShare(const QString &path, const QString &name, const QString &password);
    /// A share with a recipient, with the given permissions.
    void createShare(const QString &path, Share::ShareType shareType, const QString &shareWith,
        Share::Permissions permissions, const QString &password = {});

Q_SIGNALS:
    void shareJobFinished(const QJsonDocument &reply, const QVariant &value);

private:
    void changeShare(const QString &shareId, const QString &name, const QString &text, const QVariant &value);
    void createLink(const QString &path, const QString &name, const QString &password);

    QVariant _value;
};

} // namespace Qiv
