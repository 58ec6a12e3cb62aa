// The tray user's group folders: fetched from the server's group folder app, listed after the
// account's local folder for the tray's folder menu.
#include "account/capabilities.h"
#include "common/utility.h"
#include "folders/folder.h"
#include "jobs/http/simplenetworkjob.h"
#include "network/httplogger.h"
#include "tray/user.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QLoggingCategory>
#include <QNetworkReply>
#include <QUrlQuery>

namespace Qiv {

// Builds the list behind the tray's folder menu from the server's JSON reply.
// slotGroupFoldersFetched() empties _groupFolders, fills it through parseNewGroupFolderPath(),
// sorts it and only then puts the local folder in front, since sorting afterwards could move it.
// The old list is kept aside for comparison, so groupFoldersChanged() is emitted only on a real
// difference. A change of the account's capabilities either starts a new fetch or empties the
// list.
Q_DECLARE_LOGGING_CATEGORY(lcActivity)

void User::slotFetchGroupFolders()
{
    QNetworkRequest request;
    // The header marks the call as an OCS request, and format=json is needed because the reply is
    // parsed as JSON.
    request.setRawHeader("OCS-APIREQUEST", "true");
    QUrl url = Utility::concatUrlPath(account()->url(), QStringLiteral("/index.php/apps/groupfolders/folders"));
    url.setQuery(QUrlQuery {
        {QStringLiteral("format"), QStringLiteral("json")}, {QStringLiteral("applicable"), QStringLiteral("1")}});
    auto *job = account()->sendRequest("GET", url, request);
    connect(job, &SimpleNetworkJob::finishedSignal, this, &User::slotGroupFoldersFetched);
}

void User::slotGroupFoldersFetched(QNetworkReply *reply)
{
    if (!reply)
        return;
    // Emptied before the reply is examined, so a network or parse error leaves no folders, and the
    // signal is then sent only if there were some before. A null reply has already returned and
    // leaves the list alone.
    const QVariantList previous = std::exchange(_groupFolders, {});
    const QByteArray body = reply->readAll();
    if (reply->error() != QNetworkReply::NoError) {
        if (!previous.isEmpty())
            Q_EMIT groupFoldersChanged();
        qCWarning(lcActivity) << "Team folders fetch error"
                              << reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt()
                              << HttpLogger::quotableBody(body);
        return;
    }
    QJsonParseError error;
    const QJsonDocument json = QJsonDocument::fromJson(body, &error);
    if (error.error != QJsonParseError::NoError) {
        qCWarning(lcActivity) << "Team folders JSON parse error" << error.error << error.errorString();
        if (!previous.isEmpty())
            Q_EMIT groupFoldersChanged();
        return;
    }
    // Missing keys, or data that is not an object such as an empty array, give an empty object and
    // so an empty list.
    const QJsonObject folders
        = json.object().value(QLatin1String("ocs")).toObject().value(QLatin1String("data")).toObject();
    for (auto it = folders.constBegin(); it != folders.constEnd(); ++it)
        parseNewGroupFolderPath(it->toObject().value(QLatin1String("mount_point")).toString());
    // Plain string comparison, so upper case sorts before lower case: "/Zoo" comes before "/art".
    std::sort(_groupFolders.begin(), _groupFolders.end(), [](const QVariant &left, const QVariant &right) {
        return left.value<TrayFolderInfo>()._fullPath < right.value<TrayFolderInfo>()._fullPath;
    });
    if (!_groupFolders.isEmpty() && hasLocalFolder())
        prePendGroupFoldersWithLocalFolder();

    // Lists of different length are unequal too. Type and full path decide; name and parent path
    // are not compared.
    const bool same = std::equal(previous.cbegin(), previous.cend(), _groupFolders.cbegin(), _groupFolders.cend(),
        [](const QVariant &left, const QVariant &right) {
            const auto a = left.value<TrayFolderInfo>();
            const auto b = right.value<TrayFolderInfo>();
            return a._type == b._type && a._fullPath == b._fullPath;
        });
    if (!same)
        Q_EMIT groupFoldersChanged();
}

void User::parseNewGroupFolderPath(const QString &mountPoint)
{
    if (mountPoint.isEmpty())
        return;
    // For "//Teams/Design" the path becomes "/Teams/Design", the name "Design" and the parent path
    // "Teams". A mount point of slashes alone has no parts and is skipped.
    const QString path = QString(mountPoint).replace(QLatin1String("//"), QLatin1String("/"));
    QStringList parts = path.split(QLatin1Char('/'), Qt::SkipEmptyParts);
    if (parts.isEmpty())
        return;
    const QString name = parts.takeLast();
    _groupFolders.append(
        QVariant::fromValue(TrayFolderInfo(name, parts.join(QLatin1Char('/')), path, TrayFolderInfo::GroupFolder)));
}

void User::prePendGroupFoldersWithLocalFolder()
{
    // A list that already starts with something other than a group folder is left alone, so the
    // local folder is not put in twice.
    if (!_groupFolders.isEmpty() && !_groupFolders.constFirst().value<TrayFolderInfo>().isGroupFolder())
        return;
    // Used without a null check: the caller has to make sure through hasLocalFolder() that there
    // is a folder.
    const Folder *folder = getFolder();
    QStringList parts = folder->path().split(QLatin1Char('/'), Qt::SkipEmptyParts);
    if (!parts.isEmpty())
        parts.removeLast();
    // A folder right below the root, such as "/Cloud/", has no parts left and gets "/" as its
    // parent.
    const QString parentPath = parts.isEmpty() ? QStringLiteral("/") : parts.join(QLatin1Char('/'));
    _groupFolders.prepend(QVariant::fromValue(
        TrayFolderInfo(folder->shortGuiLocalPath(), parentPath, folder->path(), TrayFolderInfo::OrdinaryFolder)));
}

// While group folders are available the present list stays until the reply arrives; otherwise it
// is emptied at once, with a signal only if it held something.
void User::slotAccountCapabilitiesChangedRefreshGroupFolders()
{
    if (account()->capabilities().groupFoldersAvailable()) {
        slotFetchGroupFolders();
        return;
    }
    if (_groupFolders.isEmpty())
        return;
    _groupFolders.clear();
    Q_EMIT groupFoldersChanged();
}

} // namespace Qiv
