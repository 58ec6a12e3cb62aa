#include "tray/svgimageprovider.h"

#include "style/iconutils.h"

#include <QLoggingCategory>

namespace Qiv::Ui {

Q_LOGGING_CATEGORY(lcSvgImageProvider, "corvyn.gui.svgimageprovider", QtInfoMsg)

SvgImageProvider::SvgImageProvider()
    : QQuickImageProvider(QQuickImageProvider::Image)
{
}

QImage SvgImageProvider::requestImage(const QString &id, QSize *size, const QSize &requestedSize)
{
    QStringList parts = id.split(u'/', Qt::SkipEmptyParts);
    if (parts.isEmpty()) {
        qCWarning(lcSvgImageProvider) << "Image id is incorrect!";
        return {};
    }
    const QColor color = parts.size() > 1 ? QColor::fromString(parts.takeLast()) : QColor(Qt::black);
    // A view may add the colour it draws in to an id that names a colour already: the last one counts.
    while (
        parts.size() > 1 && !parts.last().endsWith(QLatin1String(".svg")) && QColor::fromString(parts.last()).isValid())
        parts.removeLast();
    const QString iconName = parts.join(u'/');
    if (iconName.isEmpty() || !color.isValid()) {
        qCWarning(lcSvgImageProvider) << "Image id is incorrect!";
        return {};
    }
    if (size && (size->width() < 1 || size->height() < 1))
        *size = QSize(64, 64);
    // The icon functions report the SVG's own size; QML gets the size of the image it receives.
    const QImage image = IconUtils::createSvgImageWithCustomColor(iconName, color, size, requestedSize);
    if (size && !image.isNull())
        *size = image.size();
    return image;
}

} // namespace Qiv::Ui
