#pragma once

#include "davtree.h"
#include "ocsmodel.h"
#include "serverrequest.h"
#include "serverresponse.h"

#include <QJsonObject>
#include <QMap>
#include <QString>
#include <optional>

namespace Qiv::Testing {

/// The server's share API below "ocs/v2.php/apps/files_sharing/api/v1/shares": listing the shares
/// of a path (GET with "path", and "shared_with_me=true" for the shares the user received), creating
/// links, secure file drops and shares with a recipient (POST), changing one share ("PUT shares/<id>")
/// and deleting it ("DELETE shares/<id>"). Like the server's version-2 OCS API, failures carry their
/// status code as the HTTP status too: 404 for an unknown path or share and for an empty listing,
/// 403 for a link or e-mail share without the password that the server enforces, 400 for refused
/// values. The enforcement follows the capabilities: "files_sharing/public/password/enforced" and
/// "files_sharing/public/expire_date" ("enforced", "days"). Part of ServerModel.
class ShareModel
{
public:
    struct Share
    {
        int id = 0;
        int shareType = 0;
        /// The path relative to the user's files, with a leading "/".
        QString path;
        QString shareWith;
        /// The recipient's display name; the recipient id when empty.
        QString shareWithDisplayName;
        /// Who made the share; the server's user when empty.
        QString owner;
        int permissions = 0;
        QString password;
        QString name;
        QString note;
        QString label;
        /// "yyyy-MM-dd", empty when none.
        QString expireDate;
        bool hideDownload = false;
        QString token;
    };

    /// The API of the server installed at `serverPath` ("/" or "/cloud/") for the user's files.
    ShareModel(const QString &serverPath, const QString &user, const DavTree &files, const QJsonObject &capabilities,
        const OcsModel &ocs);

    /// The answer to a request below the share API; none for other paths.
    [[nodiscard]] std::optional<ServerResponse> answer(const ServerRequest &request);

    /// The shares by id.
    [[nodiscard]] QMap<int, Share> &shares() { return _shares; }
    /// Adds a share made by the user and returns its id.
    int addShare(Share share);
    /// Adds a share that another user made with this user, for "shared_with_me".
    void addReceivedShare(const QString &path, int permissions, const QString &owner = {});
    /// Leaves the received shares of the path and of the items below it, as the server does when
    /// the user deletes a received item; true when there was one.
    bool removeReceivedShare(const QString &path);

private:
    [[nodiscard]] ServerResponse reply(int statusCode, const QString &message, const QJsonValue &data) const;
    [[nodiscard]] QJsonObject toJson(const Share &share, const QString &host) const;
    ServerResponse list(const ServerRequest &request);
    ServerResponse create(const ServerRequest &request);
    ServerResponse change(const ServerRequest &request, int id);
    /// Why the server refuses the expiry date; empty when it accepts it.
    [[nodiscard]] QString refuseExpireDate(const QString &date) const;
    [[nodiscard]] bool passwordsEnforced() const;

    QString _apiPath;
    QString _serverPath;
    QString _user;
    const DavTree &_files;
    const QJsonObject &_capabilities;
    const OcsModel &_ocs;
    QMap<int, Share> _shares;
    QList<Share> _received;
    int _nextId = 1;
};

} // namespace Qiv::Testing
