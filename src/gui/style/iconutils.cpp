/*
 * Turns theme icon files into pictures of a wanted colour, in layers: the pixmap functions pick a
 * colour and consult the cache, createSvgImageWithCustomColor() chooses a file, and
 * drawSvgWithCustomFillColor() paints it. A failure travels back up as a null image. The
 * naturalSize pointer passes through the layers as both input and output.
 */
#include "style/iconutils.h"

#include "config/theme.h"

#include <QColor>
#include <QFile>
#include <QIcon>
#include <QLoggingCategory>
#include <QPainter>
#include <QPixmapCache>
#include <QSvgRenderer>

namespace Qiv::Ui::IconUtils {

Q_LOGGING_CATEGORY(lcIconUtils, "corvyn.gui.iconutils", QtInfoMsg)

namespace {

const QString themePrefix = QStringLiteral(":/client/theme/");

} // namespace

QPixmap pixmapForBackground(const QString &fileName, const QColor &background)
{
    // The validity test comes first, so isDarkColor() is asked only about valid colours.
    const QColor color
        = !background.isValid() || Theme::isDarkColor(background) ? QColor(255, 255, 255) : QColor(0, 0, 0);
    return createSvgPixmapWithCustomColorCached(fileName, color, nullptr, QSize(-1, -1));
}

QPixmap createSvgPixmapWithCustomColorCached(
    const QString &fileName, const QColor &color, QSize *naturalSize, const QSize &requestedSize)
{
    const QString key = fileName + QLatin1Char(',') + color.name();
    QPixmap pixmap;
    if (QPixmapCache::find(key, &pixmap)) {
        if (naturalSize)
            *naturalSize = QSize();
        return pixmap;
    }
    pixmap = QPixmap::fromImage(createSvgImageWithCustomColor(fileName, color, naturalSize, requestedSize));
    // A failure stays out of the cache, so the next call tries the files again.
    if (!pixmap.isNull())
        QPixmapCache::insert(key, pixmap);
    return pixmap;
}

QImage createSvgImageWithCustomColor(
    const QString &fileName, const QColor &color, QSize *naturalSize, const QSize &requestedSize)
{
    if (fileName.isEmpty() || !color.isValid()) {
        qCWarning(lcIconUtils) << "invalid fileName or customColor";
        return {};
    }
    // Copied before anything below writes to *naturalSize. A request of -1 by -1 with *naturalSize
    // at 24 by 24 gives 24 by 24; without the pointer it stays negative, which the steps below
    // take as the file's own size.
    const QSize size
        = (requestedSize.width() < 0 || requestedSize.height() < 0) && naturalSize ? *naturalSize : requestedSize;

    QString variant = color.name();
    if (variant == QLatin1String("#000000"))
        variant = QStringLiteral("black");
    else if (variant == QLatin1String("#ffffff"))
        variant = QStringLiteral("white");
    const QString variantPath = themePrefix + variant + QLatin1Char('/') + fileName;
    if ((variant == QLatin1String("black") || variant == QLatin1String("white")) && QFile::exists(variantPath)) {
        const QImage image = size.width() < 1 || size.height() < 1
            ? QImage(variantPath)
            : QIcon(variantPath).pixmap(size, QIcon::Normal).toImage();
        // An unreadable prepared file falls through to recolouring. When the prepared one is
        // returned, *naturalSize is left as given.
        if (!image.isNull())
            return image;
    }

    QString source;
    // The first hit wins, and the colour of the file found does not matter, as only the alpha of
    // the drawing survives.
    for (const QString &folder :
        {QString(), QStringLiteral("black/"), QStringLiteral("white/"), QStringLiteral("colored/")}) {
        if (QFile::exists(themePrefix + folder + fileName)) {
            source = themePrefix + folder + fileName;
            break;
        }
    }
    if (source.isEmpty()) {
        qCWarning(lcIconUtils) << "Failed to find base SVG file for" << fileName;
        return {};
    }
    const QImage image = drawSvgWithCustomFillColor(source, color, naturalSize, size);
    if (image.isNull())
        qCWarning(lcIconUtils) << "Failed to load pixmap for" << fileName;
    return image;
}

QImage drawSvgWithCustomFillColor(
    const QString &svgPath, const QColor &fillColor, QSize *naturalSize, const QSize &requestedSize)
{
    QSvgRenderer renderer(svgPath);
    if (!renderer.isValid()) {
        qCWarning(lcIconUtils) << "Could no load initial SVG image";
        return {};
    }
    const QSize size
        = requestedSize.width() >= 1 && requestedSize.height() >= 1 ? requestedSize : renderer.defaultSize();
    if (size.width() < 1 || size.height() < 1)
        return {};
    if (naturalSize)
        *naturalSize = renderer.defaultSize();

    QImage svg(size, QImage::Format_ARGB32);
    // A new QImage holds undefined pixels, so it must be cleared before the SVG is drawn over it.
    svg.fill(Qt::transparent);
    {
        // The block ends this painter before svg is read as a source below.
        QPainter painter(&svg);
        renderer.render(&painter);
    }
    QImage result(size, QImage::Format_ARGB32);
    result.fill(fillColor);
    QPainter painter(&result);
    // DestinationIn keeps the fill colour and multiplies its alpha by that of svg: opaque red
    // where svg has alpha 128 becomes red at alpha 128, and where svg has 0 it vanishes.
    painter.setCompositionMode(QPainter::CompositionMode_DestinationIn);
    painter.drawImage(0, 0, svg);
    painter.end();
    return result;
}

} // namespace Qiv::Ui::IconUtils
