/*
 * Renders an SVG from the theme resources into an image of a single colour. The shape is drawn
 * first on a transparent image, then its painted pixels are recoloured with their opacity kept.
 */
#include "dialogs/iconutils.h"

#include <QColor>
#include <QLoggingCategory>
#include <QPainter>
#include <QSvgRenderer>

namespace Qiv::Ui::IconUtils {

Q_LOGGING_CATEGORY(lcIconUtils, "corvyn.gui.iconutils", QtInfoMsg)

QImage createSvgImageWithCustomColor(
    const QString &fileName, const QColor &color, QSize *originalSize, const QSize &requestedSize)
{
    QSvgRenderer renderer(QStringLiteral(":/client/theme/") + fileName);
    if (!renderer.isValid()) {
        qCWarning(lcIconUtils) << "Could not load the icon" << fileName;
        return {};
    }
    QSize size = renderer.defaultSize();
    if (requestedSize.isValid() && !requestedSize.isEmpty())
        size = requestedSize;
    else if (originalSize && originalSize->isValid() && !originalSize->isEmpty())
        size = *originalSize;

    QImage image(size, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    renderer.render(&painter);
    // SourceIn takes the colour from the fill and the alpha from what is already drawn, so soft
    // edges stay soft and the background stays transparent. In the default mode the fill would
    // cover the whole rectangle.
    painter.setCompositionMode(QPainter::CompositionMode_SourceIn);
    painter.fillRect(image.rect(), color);
    painter.end();
    if (originalSize)
        *originalSize = size;
    return image;
}

} // namespace Qiv::Ui::IconUtils
