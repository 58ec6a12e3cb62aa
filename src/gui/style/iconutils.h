#pragma once

#include <QImage>
#include <QPixmap>
#include <QSize>

class QColor;
class QString;

namespace Qiv::Ui::IconUtils {

// Monochrome icons of the theme in any colour. File names are relative to the theme resource root
// ":/client/theme/"; an icon may lie there or in its "black", "white" or "colored" sub-folder. A null
// image or pixmap is the failure value (and a warning is logged). `naturalSize`, when given, receives
// the SVG's own size where an SVG was rendered.

/// The icon in white for an invalid or dark background, else in black; from the pixmap cache.
QPixmap pixmapForBackground(const QString &fileName, const QColor &background);

/// createSvgImageWithCustomColor as a pixmap, kept in Qt's pixmap cache under "<fileName>,#rrggbb"
/// (the requested size is not part of the key; a cached pixmap sets `naturalSize` invalid).
QPixmap createSvgPixmapWithCustomColorCached(
    const QString &fileName, const QColor &color, QSize *naturalSize = nullptr, const QSize &requestedSize = {});

/// The icon in `color`. Pure black and pure white use the prepared variant of the "black" or "white"
/// sub-folder when there is one; anything else recolours the first SVG found among the root and the
/// sub-folders. Rendered at `requestedSize`, or, when that is negative, at `*naturalSize` as given.
QImage createSvgImageWithCustomColor(
    const QString &fileName, const QColor &color, QSize *naturalSize = nullptr, const QSize &requestedSize = {});

/// The SVG at `svgPath` as a silhouette in `fillColor`: every pixel the fill colour with the SVG's
/// alpha (times the colour's alpha). At `requestedSize` when it is at least 1 by 1, else at the SVG's
/// own size.
QImage drawSvgWithCustomFillColor(
    const QString &svgPath, const QColor &fillColor, QSize *naturalSize = nullptr, const QSize &requestedSize = {});

} // namespace Qiv::Ui::IconUtils
