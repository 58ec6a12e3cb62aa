#pragma once

#include <QQuickImageProvider>

namespace Qiv::Ui {

/// The image provider "svgimage-custom-color": the program's monochrome SVG icons in any colour.
///
/// An id is an icon file name below the theme resource root, which may name sub-folders, then "/"
/// and a colour as QColor::fromString reads it ("#ff0000", "red"); without the colour part the icon
/// is black. Of several colours after the file name ("yub/yub-file.svg/#001b41/#ffffff", an icon
/// that names its colour with the colour of the view that shows it) the last one counts. A malformed
/// id gives a null image and the warning "Image id is incorrect!".
class SvgImageProvider : public QQuickImageProvider
{
public:
    SvgImageProvider();

    /// A size of less than 1 × 1 in `size` is made 64 × 64 before the icon is rendered.
    QImage requestImage(const QString &id, QSize *size, const QSize &requestedSize) override;
};

} // namespace Qiv::Ui
