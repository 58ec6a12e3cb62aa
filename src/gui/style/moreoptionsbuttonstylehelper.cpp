/*
 * Paints an icon button in two separate parts: a pill-shaped background that PushButtonStyleHelper
 * draws, and an icon recoloured inside the style option. For the icon, the state picks a colour of
 * the widget's look, then the icon is rendered to a pixmap, tinted and put back. Nothing is kept
 * between calls.
 */
#include "style/moreoptionsbuttonstylehelper.h"

#include "style/buttonstyle.h"
#include "style/buttonstylestrategy.h"
#include "style/pushbuttonstylehelper.h"

#include <QPainter>
#include <QStyleOptionButton>

namespace Qiv {

void MoreOptionsButtonStyleHelper::drawToolButtonShape(
    const QStyleOption *option, QPainter *painter, const QWidget *widget) const
{
    PushButtonStyleHelper::drawShape(option, painter, widget, option->rect.height() / 2);
}

QSize MoreOptionsButtonStyleHelper::getLargestIconSize(const QIcon &icon)
{
    QSize largest(-1, -1);
    for (const QSize &size : icon.availableSizes(QIcon::Normal, QIcon::Off)) {
        // Strictly greater, so the first of equal widths stays: 16x16, 32x24, 32x32 gives 32x24.
        if (size.width() > largest.width())
            largest = size;
    }
    return largest;
}

QPixmap MoreOptionsButtonStyleHelper::tintPixmap(const QPixmap &pixmap, const QColor &color)
{
    QPixmap tinted(pixmap.size());
    // Set before painting: without it a pixmap of ratio 2 would be drawn at half size into the
    // corner.
    tinted.setDevicePixelRatio(pixmap.devicePixelRatio());
    tinted.fill(Qt::transparent);
    QPainter painter(&tinted);
    painter.setCompositionMode(QPainter::CompositionMode_Source);
    painter.drawPixmap(0, 0, pixmap);
    // SourceIn takes the colour from the fill and multiplies its alpha by what is already there,
    // so transparent pixels stay transparent and soft edges stay soft.
    painter.setCompositionMode(QPainter::CompositionMode_SourceIn);
    painter.fillRect(tinted.rect(), color);
    return tinted;
}

void MoreOptionsButtonStyleHelper::adjustIconColor(QStyleOptionButton *option, const QWidget *widget) const
{
    const ButtonStyle &style = ButtonStyleStrategy::getButtonStyle(widget);
    // Disabled is tested first, so a disabled button under the mouse does not light up.
    QString color;
    if (!(option->state & QStyle::State_Enabled))
        color = style.disabledTextColor();
    else if (option->state & QStyle::State_MouseOver)
        color = style.hoveredIconColor();
    else
        color = style.normalIconColor();
    // A scalable icon lists no sizes: it is rendered at the size the button shows icons in.
    QSize size = getLargestIconSize(option->icon);
    if (!size.isValid())
        size = option->iconSize;
    option->icon = QIcon(tintPixmap(option->icon.pixmap(size, QIcon::Normal, QIcon::Off), QColor(color)));
}

} // namespace Qiv
