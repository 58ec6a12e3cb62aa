#pragma once

#include <QCache>
#include <QColor>
#include <QImage>
#include <QMutex>
#include <QQuickAsyncImageProvider>
#include <QUrl>
#include <memory>

namespace Qiv {

class Account;
class AccountManager;

/// The images of "image://tray-image-provider/": icons of the server's apps, thumbnails and icons
/// of search results, and file-type icons. An id holds candidates separated by ";", tried in order,
/// optionally followed by "/" and a colour (a hexadecimal colour or an SVG colour name) in which
/// SVG images are drawn:
/// - ":/client…" names an icon of the program's resources, drawn at the requested size;
/// - ":/fileicon" followed by a local path gives the file-type icon of that path (never its content);
/// - anything else is a URL of an account's server. Only a URL that an account owns is fetched:
///   same scheme, host and port as the account's server URL, the server URL's path as a whole
///   path-segment prefix, and no user information. A URL no account owns fetches nothing and gives
///   a null image. An empty body or "[]" moves on to the next candidate; bodies over maxBodySize are
///   dropped.
///
/// Images are at most maxImageSide pixels a side. Server images are kept in a cache bounded in
/// entries, keyed by id and size.
class TrayImageProvider : public QQuickAsyncImageProvider
{
public:
    static constexpr qint64 maxBodySize = 10 * 1024 * 1024;
    static constexpr int maxImageSide = 1024;
    static constexpr int cacheEntries = 200;

    /// Finds the accounts of server images in `accounts` (none when it is null), which outlives the
    /// provider and its responses.
    explicit TrayImageProvider(AccountManager *accounts);

    QQuickImageResponse *requestImageResponse(const QString &id, const QSize &requestedSize) override;

    /// The server images fetched so far by id and size; shared by the provider and its responses,
    /// which may outlive it, and used from the image-loading threads.
    class Cache
    {
    public:
        [[nodiscard]] std::optional<QImage> find(const QString &key);
        void insert(const QString &key, const QImage &image);

    private:
        QMutex _mutex;
        QCache<QString, QImage> _images {cacheEntries};
    };

    /// The account among those of `accounts` whose server owns the URL; null when there is none
    /// or the URL carries user information. GUI thread only.
    [[nodiscard]] static QSharedPointer<Account> owningAccount(const AccountManager *accounts, const QUrl &url);

private:
    AccountManager *const _accounts;
    std::shared_ptr<Cache> _cache;
};

} // namespace Qiv

/// One request of the tray image provider; finishes exactly once.
class AsyncImageResponse : public QQuickImageResponse
{
    Q_OBJECT
public:
    /// Server images are fetched for the accounts of `accounts` only.
    AsyncImageResponse(const QString &id, const QSize &requestedSize, Qiv::AccountManager *accounts,
        std::shared_ptr<Qiv::TrayImageProvider::Cache> cache = std::make_shared<Qiv::TrayImageProvider::Cache>());

    [[nodiscard]] QQuickTextureFactory *textureFactory() const override;
    /// Finishes at once, without an image: the engine frees a response only once it has finished,
    /// also one it no longer wants. What arrives later is dropped.
    void cancel() override;
    /// The image delivered (null until finished, and for every failure).
    [[nodiscard]] QImage image() const { return _image; }
    [[nodiscard]] bool isFinished() const { return _finished; }

private:
    void processNextImage();
    void processNetworkReply(const QByteArray &body);
    void setImageAndEmitFinished(const QImage &image = QImage());
    [[nodiscard]] QSize boundedRequestedSize(const QSize &naturalSize) const;

    QImage _image;
    QStringList _imagePaths;
    QSize _requestedSize;
    QColor _svgRecolor;
    Qiv::AccountManager *const _accounts;
    std::shared_ptr<Qiv::TrayImageProvider::Cache> _cache;
    QString _cacheKey;
    int _index = 0;
    bool _finished = false;
};
