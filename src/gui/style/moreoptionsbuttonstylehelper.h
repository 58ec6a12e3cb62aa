#pragma once

#include <QSize>

class QColor;
class QIcon;
class QPainter;
class QPixmap;
class QStyleOption;
class QStyleOptionButton;
class QWidget;

namespace Qiv {

/// Draws the round more-options icon button of the vendor widget style. Stateless.
class MoreOptionsButtonStyleHelper
{
public:
    /// The button as a pill (corner radius half the height) in the colours of its state.
    void drawToolButtonShape(const QStyleOption *option, QPainter *painter, const QWidget *widget) const;
    /// Of the icon's sizes (normal mode, off state), the first one of the greatest width; -1 by -1
    /// when the icon lists none (as a scalable icon does).
    [[nodiscard]] static QSize getLargestIconSize(const QIcon &icon);
    /// The pixmap with every painted pixel in `color`, keeping its alpha.
    [[nodiscard]] static QPixmap tintPixmap(const QPixmap &pixmap, const QColor &color);
    /// Replaces the option's icon by one tinted for its state: disabled, under the mouse, normal.
    void adjustIconColor(QStyleOptionButton *option, const QWidget *widget) const;
};

} // namespace Qiv
