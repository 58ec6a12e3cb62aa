/*
 * Plays the part of the server towards the tray window with three separate lookups: answer() for
 * calls and group folders, answerImage() for a fixed set of images, and answerAppImage() for
 * images that a test registers. Each takes GET requests below the server path, strips that path
 * and compares the rest, and returns no answer when the request is not its own, so that the caller
 * can try something else. Only answer() wraps its data through the OcsModel; the image lookups
 * build plain responses.
 */
#include "traymodel.h"

#include "servicesmodel.h"

#include <QJsonObject>

namespace Qiv::Testing {

namespace {
// Both API versions read the same map of calls, so a token answers alike under either path.
const QString callPaths[]
    = {QStringLiteral("ocs/v2.php/apps/chirra/api/v1/call/"), QStringLiteral("ocs/v2.php/apps/chirra/api/v4/call/")};
const QString groupFoldersPath = QStringLiteral("index.php/apps/groupfolders/folders");
const QString imageFolder = QStringLiteral("core/img/tray/");
// One byte more than 10 MiB, so that the padding alone already exceeds that size.
constexpr qsizetype hugeImageSize = 10 * 1024 * 1024 + 1;
} // namespace

// The trailing slash is needed because paths are cut off by its length: "/cloud" becomes
// "/cloud/", and "/cloud/core/img" then leaves "core/img" without a leading slash.
TrayModel::TrayModel(const QString &serverPath)
    : _serverPath(serverPath.endsWith(u'/') ? serverPath : serverPath + u'/')
{
}

QJsonObject TrayModel::participant(const QString &userId)
{
    return {{QStringLiteral("actorId"), userId}, {QStringLiteral("userId"), userId},
        {QStringLiteral("actorType"), QStringLiteral("users")}};
}

void TrayModel::addGroupFolder(int id, const QString &mountPoint)
{
    // toObject() of the default array gives an empty object, so the first folder turns the list
    // from an array into an object keyed by id. Adding an id again replaces its folder.
    QJsonObject folders = _groupFolders.toObject();
    folders.insert(QString::number(id),
        QJsonObject {{QStringLiteral("id"), id}, {QStringLiteral("mount_point"), mountPoint},
            {QStringLiteral("permissions"), 31}});
    _groupFolders = folders;
}

QString TrayModel::imagePath(const QString &name) const
{
    return _serverPath + imageFolder + name;
}

void TrayModel::addAppImage(const QString &path, const QByteArray &content, const QByteArray &contentType)
{
    _appImages.insert(path, {content, contentType});
}

QByteArray TrayModel::pngImage()
{
    // Red, 200 by 100 pixels.
    return QByteArray::fromBase64(
        "iVBORw0KGgoAAAANSUhEUgAAAMgAAABkCAIAAABM5OhcAAAAx0lEQVR42u3SMQ0AAAjAsPk3DSY4OJpUwbKm4JwEGAtjYSwwFsbCWGAsjIWxwF"
        "gYC2OBsTAWxgJjY"
        "SyMBcbCWBgLjIWxMBYYC2NhLDAWxsJYYCyMhbHAWBgLY4GxMBbGAmNhLIwFxsJYGAuMhbEwFhgLY2EsMBbGwlhgLIyFscBYGAtjgbEwFsYCY2E"
        "sjAXGwlgYC4yFsTAW"
        "GAtjYSwwFsbCWGAsjIWxwFgYC2OBBBgLY2EsMBbGwlhgLIyFscBYGAtjgbF4bgHU+dZkS4I3jwAAAABJRU5ErkJggg==");
}

std::optional<ServerResponse> TrayModel::answer(const ServerRequest &request, const OcsModel &ocs) const
{
    if (!request.path.startsWith(_serverPath) || request.method != "GET")
        return std::nullopt;
    const QString path = request.path.mid(_serverPath.size());
    for (const QString &callPath : callPaths) {
        if (!path.startsWith(callPath))
            continue;
        // The whole rest of the path counts as the token, so a longer path below a call is an
        // unknown token.
        const QString token = path.mid(callPath.size());
        // Tested apart from value(), which would answer an unknown token with an empty list; a
        // known call without participants does answer so.
        if (!_calls.contains(token))
            return ocs.failure(request, 404, 404, QStringLiteral("Conversation not found"));
        return ocs.reply(request, {200, QStringLiteral("OK"), _calls.value(token), 200, {}});
    }
    if (path == groupFoldersPath)
        return ocs.reply(request, {100, QStringLiteral("OK"), _groupFolders, 200, {}});
    return std::nullopt;
}

std::optional<ServerResponse> TrayModel::answerImage(const ServerRequest &request) const
{
    if (!request.path.startsWith(_serverPath) || request.method != "GET")
        return std::nullopt;
    const QString path = request.path.mid(_serverPath.size());
    if (path.startsWith(imageFolder)) {
        const QString name = path.mid(imageFolder.size());
        if (name == QLatin1String("icon.svg"))
            return ServerResponse(200, ServicesModel::svgIcon(), "image/svg+xml");
        if (name == QLatin1String("picture.png"))
            return ServerResponse(200, pngImage(), "image/png");
        if (name == QLatin1String("error.html"))
            return ServerResponse(200, "<!DOCTYPE html><html><body><h1>Error</h1></body></html>", "text/html");
        if (name == QLatin1String("empty"))
            return ServerResponse(200, QByteArray(), "application/json");
        if (name == QLatin1String("list"))
            return ServerResponse(200, "[]", "application/json");
        // The image comes first, so the body starts like a real PNG before the zero bytes.
        if (name == QLatin1String("huge.png"))
            return ServerResponse(200, pngImage() + QByteArray(hugeImageSize, '\0'), "image/png");
        // Other names in the image folder end here with 404 instead of being passed on as "no
        // answer".
        return ServerResponse(404);
    }
    return std::nullopt;
}

std::optional<ServerResponse> TrayModel::answerAppImage(const ServerRequest &request) const
{
    if (!request.path.startsWith(_serverPath) || request.method != "GET")
        return std::nullopt;
    const auto image = _appImages.constFind(request.path.mid(_serverPath.size()));
    if (image == _appImages.cend())
        return std::nullopt;
    return ServerResponse(200, image->content, image->contentType);
}

} // namespace Qiv::Testing
