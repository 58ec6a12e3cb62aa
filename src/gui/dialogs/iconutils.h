#pragma once

#include <QImage>

class QColor;
class QSize;
class QString;

namespace Qiv::Ui::IconUtils {

/// The monochrome SVG icon `fileName` (below the theme resource root ":/client/theme/") rendered
/// with every painted pixel in `color`. It is rendered at `requestedSize` when that is valid and not
/// empty, else at `*originalSize` when that is, else at the icon's own size; `*originalSize`, when
/// given, receives the rendered size. An icon that does not exist gives a null image and a warning.
QImage createSvgImageWithCustomColor(
    const QString &fileName, const QColor &color, QSize *originalSize = nullptr, const QSize &requestedSize = {});

} // namespace Qiv::Ui::IconUtils
