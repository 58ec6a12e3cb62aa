#pragma once

#include "share.h"

#include <QHash>
#include <QJsonObject>
#include <QList>
#include <QLoggingCategory>
#include <QPointer>

namespace Qiv {

class FolderMan;
class OcsShareJob;

Q_DECLARE_LOGGING_CATEGORY(lcSharing)
Q_DECLARE_LOGGING_CATEGORY(lcUserGroupShare)

/// Creates and lists the shares of one account. Every call starts its own jobs and ends in one of
/// the signals; calls overlap freely and report in reply order. Every failure of a share call ends
/// in serverError, except a link that the server refuses without a password, which ends in
/// linkShareRequiresPassword. The shares it makes refresh the folders of the folder manager it is
/// given, and an end-to-end-encrypted share is made in that manager's folders.
class ShareManager : public QObject
{
    Q_OBJECT
public:
    ShareManager(const AccountPtr &account, const FolderMan *folderManager, QObject *parent = nullptr);

    void createLinkShare(const QString &path, const QString &name, const QString &password);
    void createSecureFileDropShare(const QString &path, const QString &name, const QString &password);
    /// Shares the path with a recipient. The permissions are narrowed to those of the share through
    /// which the user received the path, if any: a reshare cannot grant more than it was given.
    void createShare(const QString &path, Share::ShareType shareType, const QString &shareWith,
        Share::Permissions desiredPermissions, const QString &password);
    /// Shares a folder of an end-to-end-encrypted sync folder with a recipient: first the
    /// recipient is added to the folder's encryption metadata, in the sync folder that holds the
    /// path, then the share is created as by createShare. Ends in shareCreated or serverError.
    void createE2EeShareJob(const QString &path, const Qiv::ShareePtr &sharee, Share::Permissions desiredPermissions,
        const QString &password);
    void fetchShares(const QString &path);
    void fetchSharedWithMe(const QString &path);

    /// The shares of a listing's "ocs" / "data" array, in reply order; none when it is no array.
    [[nodiscard]] QList<SharePtr> parseShares(const QJsonDocument &reply) const;
    [[nodiscard]] QSharedPointer<LinkShare> parseLinkShare(const QJsonObject &data) const;
    [[nodiscard]] SharePtr parseShare(const QJsonObject &data) const;
    [[nodiscard]] QSharedPointer<UserGroupShare> parseUserGroupShare(const QJsonObject &data) const;

    /// The permissions of a new share with a recipient: the desired ones, narrowed to those of a
    /// received share (31 meaning none received, or unrestricted).
    static Share::Permissions effectivePermissions(Share::Permissions desired, Share::Permissions existing);

Q_SIGNALS:
    void shareCreated(const Qiv::SharePtr &share);
    void linkShareCreated(const QSharedPointer<Qiv::LinkShare> &share);
    void sharesFetched(const QList<Qiv::SharePtr> &shares);
    void sharedWithMeFetched(const QList<Qiv::SharePtr> &shares);
    void serverError(int code, const QString &message);
    void linkShareRequiresPassword(const QString &message);

private Q_SLOTS:
    void slotSharesFetched(const QJsonDocument &reply);
    void slotSharedWithMeFetched(const QJsonDocument &reply);
    void slotLinkShareCreated(const QJsonDocument &reply);
    void slotShareCreated(const QJsonDocument &reply);
    void slotOcsError(int statusCode, const QString &message);
    void slotCreateE2eeShareJobFinised(int statusCode, const QString &message);

private:
    /// What the share created after a metadata update is made of.
    struct UserData
    {
        /// The path as the caller gave it; the metadata job keeps it without its leading "/".
        QString path;
        ShareePtr sharee;
        Share::Permissions desiredPermissions;
        QString password;
    };

    /// A share job whose failure ends in serverError.
    OcsShareJob *createJob();

    AccountPtr _account;
    QPointer<const FolderMan> _folderManager;
    /// By metadata job, until it finished.
    QHash<QObject *, UserData> _userData;
};

} // namespace Qiv
