/*
 * Answers avatar requests in one of three ways, chosen by the form of the id: a silhouette drawn
 * on the spot, a download through AvatarJob, or a lookup in the user model. The last two are
 * wrapped in a GuiThreadTask, whose delivered signal brings the image back to the response. Each
 * path, cancelling included, ends in setImageAndEmitFinished, where the first call wins.
 */
#include "tray/avatarimageprovider.h"

#include "accounts/accountmanager.h"
#include "accounts/accountstate.h"
#include "jobs/http/avatarjob.h"
#include "tray/guithreadtask.h"
#include "tray/usermodel.h"

#include <QLoggingCategory>
#include <QPainter>
#include <QSvgRenderer>

namespace Qiv {

Q_DECLARE_LOGGING_CATEGORY(lcActivity)

namespace {

constexpr int fallbackSide = 128;
constexpr int defaultAvatarSize = 64;

QImage silhouette(const QString &resource)
{
    QImage image(fallbackSide, fallbackSide, QImage::Format_ARGB32);
    // A new QImage has uninitialised pixels, and the drawing need not cover them all.
    image.fill(Qt::transparent);
    QSvgRenderer renderer(resource);
    QPainter painter(&image);
    renderer.render(&painter);
    return image;
}

void fetchUserAvatar(
    GuiThreadTask *task, AccountManager *accounts, const QString &userId, const QString &accountName, int size)
{
    const AccountStatePtr state = accounts ? accounts->account(accountName) : AccountStatePtr();
    const AccountPtr account = state ? state->account() : AccountPtr();
    if (!account) {
        qCWarning(lcActivity) << "Invalid account:" << accountName;
        // Delivers a null image, so that the response still finishes and the task ends.
        task->deliver(GuiThreadTask::Outcome::Image);
        return;
    }
    auto *job = new AvatarJob(account, userId, size);
    // With the task as context, a reply that comes after its deletion calls nothing.
    QObject::connect(job, &AvatarJob::avatarPixmap, task, [task](const QImage &image) {
        task->deliver(GuiThreadTask::Outcome::Image, {}, AvatarJob::makeCircularAvatar(image));
    });
    job->start();
}

} // namespace

ImageProvider::ImageProvider(AccountManager *accounts)
    : _accounts(accounts)
{
}

QQuickImageResponse *ImageProvider::requestImageResponse(const QString &id, const QSize &requestedSize)
{
    return new Qiv::ImageResponse(id, requestedSize, _accounts);
}

ImageResponse::ImageResponse(const QString &id, const QSize &requestedSize, AccountManager *accounts)
{
    if (id == QLatin1String("fallbackWhite") || id == QLatin1String("fallbackBlack")) {
        setImageAndEmitFinished(
            silhouette(id == QLatin1String("fallbackWhite") ? QStringLiteral(":/client/theme/white/user.svg")
                                                            : QStringLiteral(":/client/theme/black/user.svg")));
        return;
    }

    std::function<void(GuiThreadTask *)> work;
    if (id.startsWith(QLatin1String("user-id="))) {
        // "user-id=ann/local-account:work" leaves "ann/local-account:work" after the "=", which
        // splits into user "ann" and account "work".
        const QStringList parts = id.split(QLatin1Char('=')).constLast().split(QStringLiteral("/local-account:"));
        const QString userId = parts.constFirst();
        const QString accountName = parts.constLast();
        // Only the width counts: 32 x 0 gives 32, an unset size (width -1) gives 64.
        const int size = requestedSize.width() > 0 ? requestedSize.width() : defaultAvatarSize;
        work = [accounts, userId, accountName, size](
                   GuiThreadTask *task) { fetchUserAvatar(task, accounts, userId, accountName, size); };
    } else {
        const int accountId = id.toInt();
        work = [accountId](GuiThreadTask *task) {
            task->deliver(GuiThreadTask::Outcome::Image, {}, UserModel::instance()->avatarById(accountId));
        };
    }
    auto *task = new GuiThreadTask(std::move(work));
    // Connected before run(), so that no delivery is missed. The outcome is ignored, since a
    // failure already shows as a null image.
    connect(task, &GuiThreadTask::delivered, this,
        [this](GuiThreadTask::Outcome, const QByteArray &, const QImage &image) { setImageAndEmitFinished(image); });
    task->run();
}

QQuickTextureFactory *ImageResponse::textureFactory() const
{
    return QQuickTextureFactory::textureFactoryForImage(_image);
}

void ImageResponse::cancel()
{
    setImageAndEmitFinished();
}

void ImageResponse::setImageAndEmitFinished(const QImage &image)
{
    if (_finished)
        return;
    // Stored before the signal, because a receiver of finished() may call textureFactory() at
    // once.
    _image = image;
    _finished = true;
    Q_EMIT finished();
}

} // namespace Qiv

#include "moc_avatarimageprovider.cpp"
