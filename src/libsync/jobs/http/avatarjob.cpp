/*
 * Fetches a user's picture and emits it as an image, or a null image when the status is not 200 or
 * the data does not decode. The constructor settles the reply bound and the complete URL, start()
 * sends the GET, and finished() decodes the body. The circular cut is a separate static helper
 * that callers apply themselves.
 */
#include "jobs/http/avatarjob.h"

#include "account/account.h"
#include "network/replysizelimit.h"
#include "utility.h"

#include <QLoggingCategory>
#include <QPainter>
#include <QPainterPath>

namespace Qiv {

Q_LOGGING_CATEGORY(lcAvatarJob, "corvyn.sync.networkjob.avatar", QtInfoMsg)

namespace {
constexpr int davAvatarsMinimumServerVersion = Account::makeServerVersion(10, 0, 0);
}

AvatarJob::AvatarJob(const AccountPtr &account, const QString &userId, int size, QObject *parent)
    : AbstractNetworkJob(account, QString(), parent)
{
    setMaxReplySize(ReplySizeLimit::maxImage);
    const QString pathTemplate = account->serverVersionInt() >= davAvatarsMinimumServerVersion
        ? QStringLiteral("remote.php/dav/avatars/%1/%2.png")
        : QStringLiteral("index.php/avatar/%1/%2");
    // Built in encoded form: a user id with "/", "?", "#" or "%" must stay one path segment.
    const QString encodedUserId = QString::fromLatin1(QUrl::toPercentEncoding(userId));
    _avatarUrl = Utility::concatUrlPath(account->url(), QString());
    // The two-argument arg() fills both places in one pass. The id "a/b" is encoded as "a%2Fb",
    // and a second, chained arg() would take its "%2" for a place marker. TolerantMode leaves the
    // "%2F" as it is.
    _avatarUrl.setPath(Utility::trailingSlashPath(_avatarUrl.path(QUrl::FullyEncoded))
            + pathTemplate.arg(encodedUserId, QString::number(size)),
        QUrl::TolerantMode);
}

void AvatarJob::start()
{
    sendRequest("GET", _avatarUrl);
    AbstractNetworkJob::start();
}

QImage AvatarJob::makeCircularAvatar(const QImage &baseAvatar)
{
    if (baseAvatar.isNull())
        return {};

    // The width sets both sides: a 64 by 80 image loses its lowest 16 rows, and a 64 by 40 one
    // leaves 24 transparent rows.
    const int dim = baseAvatar.width();
    QImage avatar(dim, dim, QImage::Format_ARGB32);
    avatar.fill(Qt::transparent);

    QPainter painter(&avatar);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath path;
    path.addEllipse(0, 0, dim, dim);
    painter.setClipPath(path);
    painter.drawImage(0, 0, baseAvatar);
    painter.end();
    return avatar;
}

bool AvatarJob::finished()
{
    const int httpStatus = reply()->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    QImage avatarImage;
    if (httpStatus == 200) {
        const QByteArray data = reply()->readAll();
        if (!data.isEmpty() && avatarImage.loadFromData(data))
            qCDebug(lcAvatarJob) << "Retrieved Avatar pixmap!";
        else
            avatarImage = QImage();
    }
    Q_EMIT avatarPixmap(avatarImage);
    return true;
}

} // namespace Qiv

#include "moc_avatarjob.cpp"
