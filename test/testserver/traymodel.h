#pragma once

#include "ocsmodel.h"
#include "serverrequest.h"
#include "serverresponse.h"

#include <QJsonArray>
#include <QJsonValue>
#include <QMap>
#include <QString>
#include <optional>

namespace Qiv::Testing {

/// What the desktop program's tray window asks of the server besides files and notifications: the
/// participants of chat calls (v1 and v4 API), the user's group folders, a set of images in the
/// shapes that servers answer image requests with, and the images of apps that a test adds.
class TrayModel
{
public:
    /// Serves paths below the server path (such as "/" or "/cloud/").
    explicit TrayModel(const QString &serverPath);

    /// The answer to a call or group folder request; none for other requests. Credentials are
    /// checked by the caller.
    [[nodiscard]] std::optional<ServerResponse> answer(const ServerRequest &request, const OcsModel &ocs) const;
    /// The answer to a request for one of the tray images below; none for other requests. The
    /// images need no credentials.
    [[nodiscard]] std::optional<ServerResponse> answerImage(const ServerRequest &request) const;

    /// The participants of each call by its token, as "ocs" / "data" of the call request; calls not
    /// listed answer 404. A participant holds "actorId" and "userId".
    [[nodiscard]] QMap<QString, QJsonArray> &calls() { return _calls; }
    /// A participant of a call.
    [[nodiscard]] static QJsonObject participant(const QString &userId);

    /// "ocs" / "data" of the group folder list: by default an empty array (no group folders).
    [[nodiscard]] QJsonValue &groupFolders() { return _groupFolders; }
    /// Adds a group folder with its mount point to the list.
    void addGroupFolder(int id, const QString &mountPoint);

    /// The server path of one of the tray images ("…/core/img/tray/<name>"): "icon.svg" (the
    /// hovercard SVG icon of ServicesModel: a square in #0082c9 on a transparent ground),
    /// "picture.png" (red, 200 by 100, PNG), "error.html" (an HTML error page with status 200),
    /// "empty" (an empty body), "list" (the body "[]"), "huge.png" (a body over 10 MiB).
    [[nodiscard]] QString imagePath(const QString &name) const;
    [[nodiscard]] static QByteArray pngImage();
    /// Serves the image at the path below the server path, as servers serve the images of their
    /// apps (such as "index.php/apps/theming/img/core/filetypes/text.svg").
    void addAppImage(const QString &path, const QByteArray &content, const QByteArray &contentType);
    /// The answer to a request for an image added by addAppImage(); none for other requests. The
    /// images need no credentials.
    [[nodiscard]] std::optional<ServerResponse> answerAppImage(const ServerRequest &request) const;

private:
    QString _serverPath;
    QMap<QString, QJsonArray> _calls;
    QJsonValue _groupFolders = QJsonArray();
    struct Image
    {
        QByteArray content;
        QByteArray contentType;
    };
    QMap<QString, Image> _appImages;
};

} // namespace Qiv::Testing
