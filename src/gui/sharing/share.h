#pragma once

#include "account/account.h"
#include "sharee.h"

#include <QDate>
#include <QJsonDocument>
#include <QObject>
#include <QPointer>
#include <QSharedPointer>
#include <QUrl>

namespace Qiv {

class FolderMan;
class OcsShareJob;

enum SharePermission {
    SharePermissionRead = 1,
    SharePermissionUpdate = 2,
    SharePermissionCreate = 4,
    SharePermissionDelete = 8,
    SharePermissionShare = 16,
};

/// One share of a file or folder as the server reports it. Every change goes to the server in a
/// job of its own; the share keeps its old value until the server accepted the change and then
/// signals it. A share destroyed before a reply receives nothing. Once the server deleted it, the
/// folders of the folder manager it was made with that hold its path discover the path again.
class Share : public QObject
{
    Q_OBJECT
    Q_PROPERTY(AccountPtr account READ account CONSTANT)
    Q_PROPERTY(QString path READ path CONSTANT)
    Q_PROPERTY(QString id READ getId CONSTANT)
    Q_PROPERTY(QString uidOwner READ getUidOwner CONSTANT)
    Q_PROPERTY(QString ownerDisplayName READ getOwnerDisplayName CONSTANT)
    Q_PROPERTY(ShareType shareType READ getShareType CONSTANT)
    Q_PROPERTY(ShareePtr shareWith READ getShareWith CONSTANT)
    Q_PROPERTY(Permissions permissions READ getPermissions WRITE setPermissions NOTIFY permissionsSet)
    Q_PROPERTY(bool isPasswordSet READ isPasswordSet NOTIFY passwordSet)
public:
    /// The server's share types; the negative ones are rows of the client's share list only. Every
    /// int is a value: the server may send types this list does not name.
    enum ShareType : int {
        TypeSecureFileDropPlaceholderLink = -3,
        TypeInternalLink = -2,
        TypePlaceholderLink = -1,
        TypeUser = 0,
        TypeGroup = 1,
        TypeLink = 3,
        TypeEmail = 4,
        TypeRemote = 6,
        TypeTeam = 7,
        TypeRoom = 10,
    };
    Q_ENUM(ShareType)
    /// All five flags (31) stand for unrestricted permissions.
    Q_DECLARE_FLAGS(Permissions, SharePermission)
    Q_FLAG(Permissions)

    Share(const AccountPtr &account, const QString &id, const QString &uidOwner, const QString &uidFileOwner,
        const QString &ownerDisplayName, const QString &path, ShareType shareType, bool isPasswordSet,
        Permissions permissions, const ShareePtr &shareWith, const FolderMan *folderManager);

    [[nodiscard]] AccountPtr account() const { return _account; }
    [[nodiscard]] QString path() const { return _path; }
    [[nodiscard]] QString getId() const { return _id; }
    [[nodiscard]] QString getUidOwner() const { return _uidOwner; }
    [[nodiscard]] QString getUidFileOwner() const { return _uidFileOwner; }
    [[nodiscard]] QString getOwnerDisplayName() const { return _ownerDisplayName; }
    [[nodiscard]] ShareType getShareType() const { return _shareType; }
    [[nodiscard]] ShareePtr getShareWith() const { return _shareWith; }
    [[nodiscard]] Permissions getPermissions() const { return _permissions; }
    [[nodiscard]] bool isPasswordSet() const { return _isPasswordSet; }

    /// True for user, group, e-mail, federated and conversation shares (not for teams).
    static bool isShareTypeUserGroupEmailRoomOrRemote(ShareType type);

public Q_SLOTS:
    void deleteShare();
    void setPermissions(Permissions permissions);
    /// An empty password removes it.
    void setPassword(const QString &password);

Q_SIGNALS:
    void permissionsSet();
    void shareDeleted();
    void serverError(int code, const QString &message);
    void passwordSet();
    void hideDownloadSet();
    void passwordSetError(int statusCode, const QString &message);

protected Q_SLOTS:
    void slotOcsError(int statusCode, const QString &message);
    void slotPasswordSet(const QJsonDocument &reply, const QVariant &value);
    void slotSetPasswordError(int statusCode, const QString &message);

private Q_SLOTS:
    void slotDeleted();
    void slotPermissionsSet(const QJsonDocument &reply, const QVariant &value);

protected:
    /// A share job whose failure ends in serverError, connected to this share.
    OcsShareJob *createJob();

    AccountPtr _account;
    QString _id;
    QString _uidOwner;
    QString _uidFileOwner;
    QString _ownerDisplayName;
    QString _path;
    ShareType _shareType;
    bool _isPasswordSet;
    Permissions _permissions;
    ShareePtr _shareWith;
    QPointer<const FolderMan> _folderManager;
};

Q_DECLARE_OPERATORS_FOR_FLAGS(Share::Permissions)

/// The expiry date of a changed share: the reply's "expiration" when it holds a text, else the
/// date that was sent.
QDate expireDateFromReply(const QJsonDocument &reply, const QVariant &sentDate);

/// A public link share.
class LinkShare : public Share
{
    Q_OBJECT
    Q_PROPERTY(QUrl link READ getLink CONSTANT)
    Q_PROPERTY(QUrl directDownloadLink READ getDirectDownloadLink CONSTANT)
    Q_PROPERTY(bool publicCanUpload READ getPublicUpload CONSTANT)
    Q_PROPERTY(bool publicCanReadDirectory READ getShowFileListing CONSTANT)
    Q_PROPERTY(QString name READ getName WRITE setName NOTIFY nameSet)
    Q_PROPERTY(QString note READ getNote WRITE setNote NOTIFY noteSet)
    Q_PROPERTY(QString label READ getLabel WRITE setLabel NOTIFY labelSet)
    Q_PROPERTY(bool hideDownload READ getHideDownload WRITE setHideDownload NOTIFY hideDownloadSet)
    Q_PROPERTY(QDate expireDate READ getExpireDate WRITE setExpireDate NOTIFY expireDateSet)
    Q_PROPERTY(QString token READ getToken CONSTANT)
public:
    LinkShare(const AccountPtr &account, const QString &id, const QString &uidOwner, const QString &uidFileOwner,
        const QString &ownerDisplayName, const QString &path, const QString &name, const QString &token,
        Permissions permissions, bool isPasswordSet, const QUrl &link, const QDate &expireDate, const QString &note,
        const QString &label, bool hideDownload, const FolderMan *folderManager);

    [[nodiscard]] QUrl getLink() const { return _url; }
    /// The link with "/download" appended to its path.
    [[nodiscard]] QUrl getDirectDownloadLink() const;
    [[nodiscard]] bool getPublicUpload() const { return _permissions.testFlag(SharePermissionCreate); }
    [[nodiscard]] bool getShowFileListing() const { return _permissions.testFlag(SharePermissionRead); }
    [[nodiscard]] QString getName() const { return _name; }
    [[nodiscard]] QString getNote() const { return _note; }
    [[nodiscard]] QString getLabel() const { return _label; }
    [[nodiscard]] QString getToken() const { return _token; }
    [[nodiscard]] QDate getExpireDate() const { return _expireDate; }
    [[nodiscard]] bool getHideDownload() const { return _hideDownload; }

public Q_SLOTS:
    void setName(const QString &name);
    void setNote(const QString &note);
    /// Always sent, also when the date is unchanged.
    void setExpireDate(const QDate &expireDate);
    void setLabel(const QString &label);
    void setHideDownload(bool hideDownload);

Q_SIGNALS:
    void expireDateSet();
    void noteSet();
    void nameSet();
    void labelSet();

private:
    QString _name;
    QString _token;
    QString _note;
    QDate _expireDate;
    QUrl _url;
    QString _label;
    bool _hideDownload;
};

/// A share with a recipient: a user, group, e-mail address, federated user or conversation.
class UserGroupShare : public Share
{
    Q_OBJECT
    Q_PROPERTY(QString note READ getNote WRITE setNote NOTIFY noteSet)
    Q_PROPERTY(QDate expireDate READ getExpireDate WRITE setExpireDate NOTIFY expireDateSet)
public:
    UserGroupShare(const AccountPtr &account, const QString &id, const QString &uidOwner, const QString &uidFileOwner,
        const QString &ownerDisplayName, const QString &path, ShareType shareType, bool isPasswordSet,
        Permissions permissions, const ShareePtr &shareWith, const QDate &expireDate, const QString &note,
        const FolderMan *folderManager);

    [[nodiscard]] QString getNote() const { return _note; }
    [[nodiscard]] QDate getExpireDate() const { return _expireDate; }

public Q_SLOTS:
    /// A refusal ends in noteSetError.
    void setNote(const QString &note);
    /// An unchanged date is not sent: expireDateSet follows at once.
    void setExpireDate(const QDate &date);

Q_SIGNALS:
    void noteSet();
    void noteSetError();
    void expireDateSet();

private:
    QString _note;
    QDate _expireDate;
};

using SharePtr = QSharedPointer<Share>;

} // namespace Qiv

Q_DECLARE_METATYPE(Qiv::SharePtr)
