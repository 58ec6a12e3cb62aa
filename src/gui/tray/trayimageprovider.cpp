/*
 * Answers image requests from QML with resource icons, file-type icons or images fetched from an
 * account's server. A request becomes an AsyncImageResponse, which looks in the shared cache,
 * splits its id into candidates and works through them with processNextImage(). Icon drawing and
 * network access run as tasks on the GUI thread, and their outcome comes back to the response as a
 * signal. A body goes to processNetworkReply(), which decodes it, caches the image or moves on to
 * the next candidate. Every path ends in setImageAndEmitFinished(), where only the first call
 * counts.
 */
#include "tray/trayimageprovider.h"

#include "account/account.h"
#include "accounts/accountmanager.h"
#include "accounts/accountstate.h"
#include "style/yubfileiconprovider.h"
#include "tray/guithreadtask.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QIcon>
#include <QImageReader>
#include <QMimeDatabase>
#include <QNetworkReply>
#include <QPainter>
#include <QSvgRenderer>
#include <QThread>

namespace Qiv {

namespace {

// Runs as the work of a GuiThreadTask, because owningAccount() may be used on the GUI thread only.
// A URL that no account owns is refused before a request is made.
void fetchOnGuiThread(GuiThreadTask *task, const AccountManager *accounts, const QUrl &url)
{
    const AccountPtr account = TrayImageProvider::owningAccount(accounts, url);
    if (!account) {
        task->deliver(GuiThreadTask::Outcome::Refused);
        return;
    }
    // The reply stays the account's manager's: when the manager goes first, the reply goes with it
    // and the response gets a null image.
    QNetworkReply *reply = account->sendRawRequest("GET", url);
    QObject::connect(reply, &QObject::destroyed, task, [task] { task->deliver(GuiThreadTask::Outcome::Refused); });
    QObject::connect(reply, &QNetworkReply::downloadProgress, task, [reply](qint64 received, qint64 total) {
        // total is -1 while the size is unknown, so the bytes received are checked as well. An
        // announced 20 MiB stops at the first progress signal; an unannounced body stops once more
        // than 10 MiB have come in.
        if (received > TrayImageProvider::maxBodySize || total > TrayImageProvider::maxBodySize) {
            // The mark must be set before abort(), which emits finished() while it runs; the
            // handler below reads the mark to tell an oversized body from a normal one.
            reply->setProperty("tooLarge", true);
            reply->abort();
        }
    });
    QObject::connect(reply, &QNetworkReply::finished, task, [task, reply] {
        if (reply->property("tooLarge").toBool())
            task->deliver(GuiThreadTask::Outcome::TooLarge);
        else
            task->deliver(GuiThreadTask::Outcome::Body, reply->readAll());
        reply->deleteLater();
    });
}

// The id goes in last: arg() would otherwise take a percent sequence in a URL for a placeholder. A
// 32 by 32 request for "a.svg" gives "32x32 a.svg".
QString cacheKey(const QString &id, const QSize &size)
{
    return QStringLiteral("%1x%2 %3").arg(size.width()).arg(size.height()).arg(id);
}

} // namespace

std::optional<QImage> TrayImageProvider::Cache::find(const QString &key)
{
    // Looking up needs the lock too, since QCache updates its order of use on a read. The image is
    // copied out under the lock because another thread's insert may evict the cached object right
    // afterwards.
    const QMutexLocker lock(&_mutex);
    if (const QImage *image = _images.object(key))
        return *image;
    return std::nullopt;
}

void TrayImageProvider::Cache::insert(const QString &key, const QImage &image)
{
    const QMutexLocker lock(&_mutex);
    // QCache takes ownership of the new object and deletes it on eviction or when the key is
    // inserted again. Each image has the default cost of 1, so the limit counts images and not
    // bytes.
    _images.insert(key, new QImage(image));
}

TrayImageProvider::TrayImageProvider(AccountManager *accounts)
    : _accounts(accounts)
    , _cache(std::make_shared<Cache>())
{
}

QQuickImageResponse *TrayImageProvider::requestImageResponse(const QString &id, const QSize &requestedSize)
{
    return new AsyncImageResponse(id, requestedSize, _accounts, _cache);
}

AccountPtr TrayImageProvider::owningAccount(const AccountManager *accounts, const QUrl &url)
{
    if (!accounts || !url.isValid() || url.scheme().isEmpty() || !url.userInfo().isEmpty())
        return {};
    // Dot segments are resolved before the comparison, so "/cloud/../other" is judged as "/other".
    const QString path = url.adjusted(QUrl::NormalizePathSegments).path();
    for (const AccountStatePtr &state : accounts->accounts()) {
        const AccountPtr account = state ? state->account() : AccountPtr();
        if (!account || !account->isOwnOrigin(url))
            continue;
        QString serverPath = account->url().path();
        if (!serverPath.endsWith(QLatin1Char('/')))
            serverPath += QLatin1Char('/');
        // Both sides end in a slash so that whole segments are compared: for a server at "/cloud",
        // "/cloud" and "/cloud/a" match, while "/cloudy/a" does not.
        if (QString(path + QLatin1Char('/')).startsWith(serverPath))
            return account;
    }
    return {};
}

} // namespace Qiv

using Qiv::GuiThreadTask;
using Qiv::TrayImageProvider;

// An empty id, a cache hit or an id without candidates finishes before the constructor returns;
// whoever connects later has to ask isFinished(). The cache key keeps the whole id with its
// colour, so the same icon in two colours has two entries.
AsyncImageResponse::AsyncImageResponse(const QString &id, const QSize &requestedSize, Qiv::AccountManager *accounts,
    std::shared_ptr<TrayImageProvider::Cache> cache)
    : _requestedSize(requestedSize)
    , _accounts(accounts)
    , _cache(std::move(cache))
    , _cacheKey(Qiv::cacheKey(id, requestedSize))
{
    if (id.isEmpty()) {
        setImageAndEmitFinished();
        return;
    }
    if (const auto cached = _cache->find(_cacheKey)) {
        setImageAndEmitFinished(*cached);
        return;
    }
    QString paths = id;
    const QStringList parts = id.split(QLatin1Char('/'), Qt::SkipEmptyParts);
    if (!parts.isEmpty()) {
        // The last path part counts as a colour only if QColor can read it. "a.svg;b.svg/red"
        // gives the candidates a.svg and b.svg, both drawn in red.
        const QColor color = QColor::fromString(parts.constLast());
        if (color.isValid()) {
            _svgRecolor = color;
            paths.remove(QLatin1Char('/') + parts.constLast());
        }
    }
    _imagePaths = paths.split(QLatin1Char(';'), Qt::SkipEmptyParts);
    if (_imagePaths.isEmpty()) {
        setImageAndEmitFinished();
        return;
    }
    processNextImage();
}

QQuickTextureFactory *AsyncImageResponse::textureFactory() const
{
    return QQuickTextureFactory::textureFactoryForImage(_image);
}

// A requested size wins and each side is capped by itself: 2000 by 100 becomes 1024 by 100.
// Without one the natural size is used, shrunk in proportion if too large: 4096 by 2048 becomes
// 1024 by 512.
QSize AsyncImageResponse::boundedRequestedSize(const QSize &naturalSize) const
{
    const QSize bounds(TrayImageProvider::maxImageSide, TrayImageProvider::maxImageSide);
    if (_requestedSize.isValid() && !_requestedSize.isEmpty())
        return _requestedSize.boundedTo(bounds);
    if (naturalSize.width() > bounds.width() || naturalSize.height() > bounds.height())
        return naturalSize.scaled(bounds, Qt::KeepAspectRatio);
    return naturalSize;
}

void AsyncImageResponse::processNextImage()
{
    if (_index < 0 || _index >= _imagePaths.size()) {
        setImageAndEmitFinished();
        return;
    }
    const QString candidate = _imagePaths.at(_index);
    // The signal is connected before the task runs, so no outcome is missed. With this as
    // receiver, a delivery after the response is gone calls nothing. The work itself captures
    // copies, not the response, since it runs on another thread.
    const auto runTask = [this](std::function<void(GuiThreadTask *)> work) {
        auto *task = new GuiThreadTask(std::move(work));
        connect(task, &GuiThreadTask::delivered, this,
            [this](GuiThreadTask::Outcome outcome, const QByteArray &body, const QImage &image) {
                switch (outcome) {
                case GuiThreadTask::Outcome::Body:
                    processNetworkReply(body);
                    break;
                case GuiThreadTask::Outcome::Image:
                    setImageAndEmitFinished(image);
                    break;
                case GuiThreadTask::Outcome::Refused:
                case GuiThreadTask::Outcome::TooLarge:
                    setImageAndEmitFinished();
                    break;
                }
            });
        task->run();
    };

    // Icons are drawn on the GUI thread, where pixmaps may be used.
    const QSize size = boundedRequestedSize(QSize());
    if (candidate.startsWith(QLatin1String(":/client"))) {
        runTask([candidate, size](GuiThreadTask *task) {
            task->deliver(GuiThreadTask::Outcome::Image, {}, QIcon(candidate).pixmap(size).toImage());
        });
        return;
    }
    if (candidate.startsWith(QLatin1String(":/fileicon"))) {
        // 10 is the length of ":/fileicon", so ":/fileicon/docs/a.txt" leaves "/docs/a.txt".
        const QString path = candidate.mid(10);
        runTask([path, size](GuiThreadTask *task) {
            const QIcon icon = Qiv::YubFileIconProvider().icon(QFileInfo(path));
            task->deliver(GuiThreadTask::Outcome::Image, {}, icon.pixmap(size).toImage());
        });
        return;
    }
    const QUrl url(candidate, QUrl::TolerantMode);
    if (!url.isValid() || url.scheme().isEmpty()) {
        setImageAndEmitFinished();
        return;
    }
    // Advanced before the fetch, so that processNetworkReply() reaches the next candidate by
    // calling processNextImage() again. Icons need no advance, as their delivery ends the
    // response.
    ++_index;
    runTask([accounts = _accounts, url](GuiThreadTask *task) { Qiv::fetchOnGuiThread(task, accounts, url); });
}

void AsyncImageResponse::processNetworkReply(const QByteArray &body)
{
    if (body.isEmpty() || body == "[]") {
        processNextImage();
        return;
    }
    // The type is taken from the bytes themselves. SVG goes its own way because it is drawn
    // straight at the target size.
    const QMimeType mimeType = QMimeDatabase().mimeTypeForData(body);
    if (mimeType.isValid() && mimeType.inherits(QStringLiteral("image/svg+xml"))) {
        QSvgRenderer renderer(body);
        if (!renderer.isValid()) {
            processNextImage();
            return;
        }
        const QSize size = boundedRequestedSize(renderer.defaultSize());
        QImage image(size, QImage::Format_ARGB32);
        image.fill(Qt::transparent);
        {
            QPainter painter(&image);
            renderer.render(&painter);
        }
        if (_svgRecolor.isValid()) {
            // The new image starts as a full area of the colour, and DestinationIn keeps it only
            // as far as the drawing is opaque: a half transparent pixel becomes half transparent
            // colour, an empty one stays empty.
            QImage colored(size, QImage::Format_ARGB32);
            colored.fill(_svgRecolor);
            QPainter painter(&colored);
            painter.setCompositionMode(QPainter::CompositionMode_DestinationIn);
            painter.drawImage(0, 0, image);
            painter.end();
            image = colored;
        }
        _cache->insert(_cacheKey, image);
        setImageAndEmitFinished(image);
        return;
    }
    QBuffer buffer;
    buffer.setData(body);
    QImageReader reader(&buffer);
    // The size comes from the image's header, before decoding, so a large picture can be decoded
    // straight to its bounded size. A requested size is met exactly, even if that changes the
    // proportions.
    const QSize size = boundedRequestedSize(reader.size());
    if (size.isValid() && !size.isEmpty())
        reader.setScaledSize(size);
    QImage image = reader.read();
    if (!image.isNull() && image.size() != size)
        image = image.scaled(size, Qt::IgnoreAspectRatio, Qt::FastTransformation);
    if (!image.isNull())
        _cache->insert(_cacheKey, image);
    setImageAndEmitFinished(image);
}

void AsyncImageResponse::cancel()
{
    setImageAndEmitFinished();
}

void AsyncImageResponse::setImageAndEmitFinished(const QImage &image)
{
    // Later outcomes, such as a body that arrives after cancel(), stop here. The image and the
    // flag are set before the signal because its receivers read them.
    if (_finished)
        return;
    _image = image;
    _finished = true;
    Q_EMIT finished();
}

#include "moc_trayimageprovider.cpp"
