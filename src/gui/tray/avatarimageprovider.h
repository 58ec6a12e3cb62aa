#pragma once

#include <QImage>
#include <QQuickAsyncImageProvider>

namespace Qiv {

class AccountManager;

/// The images of "image://avatars/":
/// - "fallbackWhite" and "fallbackBlack": a neutral silhouette, 128 pixels a side, for dark and
///   light backgrounds;
/// - "user-id=<user>/local-account:<account name>": the circular avatar of a user of that account's
///   server, at the requested width (64 pixels without one);
/// - a number: the circular avatar of the tray account with that id (User::avatarUrl).
/// Every lookup of accounts and users runs on the GUI thread, so that accounts removed meanwhile are
/// simply not found. Failures give a null image. Accounts are those of the account registry the
/// provider is made with (none when it is null), which outlives the provider and its responses.
class ImageProvider : public QQuickAsyncImageProvider
{
public:
    explicit ImageProvider(AccountManager *accounts);

    QQuickImageResponse *requestImageResponse(const QString &id, const QSize &requestedSize) override;

private:
    AccountManager *const _accounts;
};

/// One request of the avatar provider; finishes exactly once.
class ImageResponse : public QQuickImageResponse
{
    Q_OBJECT
public:
    ImageResponse(const QString &id, const QSize &requestedSize, AccountManager *accounts);

    [[nodiscard]] QQuickTextureFactory *textureFactory() const override;
    /// Finishes at once, without an image: the engine frees a response only once it has finished,
    /// also one it no longer wants. What arrives later is dropped.
    void cancel() override;
    [[nodiscard]] QImage image() const { return _image; }
    [[nodiscard]] bool isFinished() const { return _finished; }

private:
    void setImageAndEmitFinished(const QImage &image = QImage());

    QImage _image;
    bool _finished = false;
};

} // namespace Qiv
