#pragma once

#include "network/abstractnetworkjob.h"

#include <QImage>
#include <QUrl>

namespace Qiv {

/// Downloads a user's avatar at a pixel size.
class AvatarJob : public AbstractNetworkJob
{
    Q_OBJECT
public:
    /// The user id becomes one percent-encoded path segment, whatever characters it holds.
    AvatarJob(const AccountPtr &account, const QString &userId, int size, QObject *parent = nullptr);

    void start() override;

    [[nodiscard]] QUrl avatarUrl() const { return _avatarUrl; }

    /// The image cut to the circle inscribed in its width-by-width square; null for a null image.
    [[nodiscard]] static QImage makeCircularAvatar(const QImage &baseAvatar);

Q_SIGNALS:
    /// The avatar; a null image when it could not be fetched or decoded.
    void avatarPixmap(const QImage &image);

private Q_SLOTS:
    bool finished() override;

private:
    QUrl _avatarUrl;
};

} // namespace Qiv
