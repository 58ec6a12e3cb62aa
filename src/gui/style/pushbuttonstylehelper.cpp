/*
 * Draws push button shapes and works out their label font, size and text colour, looking up the
 * widget's colours through ButtonStyleStrategy at each call. Painting goes through drawShape(),
 * which wraps setupPainterForShape() in a save and restore. Measuring goes through
 * sizeFromContents(), which uses the same setFont() that is meant for the label, so size and text
 * agree only while both use that font.
 */
#include "style/pushbuttonstylehelper.h"

#include "style/buttonstyle.h"
#include "style/buttonstylestrategy.h"

#include <QAbstractButton>
#include <QPainter>
#include <QStyleOptionButton>

namespace Qiv {

namespace {
constexpr int labelFontWeight = 600;
constexpr int labelFontPixelSize = 16;
constexpr int minimumWidth = 78;
constexpr int maximumHeight = 38;
// Added around the clamped size.
constexpr int frameWidth = 2;
} // namespace

void PushButtonStyleHelper::setupPainterForShape(const QStyleOption *option, QPainter *painter, const QWidget *widget)
{
    const ButtonStyle &style = ButtonStyleStrategy::getButtonStyle(widget);
    // Several state flags can be set at once and the first match wins: a button held down is
    // normally also under the mouse and often focused, yet must look pressed. Moving the hover
    // test up would hide the pressed look.
    const QStyle::State state = option->state;
    QString border;
    QString fill;
    if (!(state & QStyle::State_Enabled)) {
        border = style.disabledBorderColor();
        fill = style.disabledBackgroundColor();
    } else if (state & QStyle::State_Sunken) {
        border = style.pressedBorderColor();
        fill = style.pressedBackgroundColor();
    } else if (state & QStyle::State_MouseOver) {
        border = style.hoveredBorderColor();
        fill = style.hoveredBackgroundColor();
    } else if (state & QStyle::State_HasFocus) {
        border = style.focusedBorderColor();
        fill = style.focusedBackgroundColor();
    } else {
        border = style.normalBorderColor();
        fill = style.normalBackgroundColor();
    }
    // Pen and brush stay set on the painter afterwards; a caller that needs the old ones must save
    // them, as drawShape() does.
    painter->setPen(QColor(border));
    painter->setBrush(QColor(fill));
}

void PushButtonStyleHelper::drawShape(
    const QStyleOption *option, QPainter *painter, const QWidget *widget, qreal radius)
{
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing);
    setupPainterForShape(option, painter, widget);
    painter->drawRoundedRect(option->rect, radius, radius);
    painter->restore();
}

void PushButtonStyleHelper::drawButtonShape(const QStyleOption *option, QPainter *painter, const QWidget *widget) const
{
    drawShape(option, painter, widget, 4);
}

void PushButtonStyleHelper::setFont(QFont &font) const
{
    font.setWeight(static_cast<QFont::Weight>(labelFontWeight));
    font.setPixelSize(labelFontPixelSize);
}

// Overwrites the size passed in and never reads it. The widget must not be null. The font is
// changed on a copy, so the widget keeps its own; a widget that is not a button is measured like
// one with empty text.
void PushButtonStyleHelper::recalculateContentSize(QSize &size, const QWidget *widget) const
{
    QFont font = widget->font();
    setFont(font);
    const auto *button = qobject_cast<const QAbstractButton *>(widget);
    QString text = button ? button->text() : QString();
    if (text.isEmpty())
        text = QStringLiteral("XXXX");
    size = QFontMetrics(font).size(Qt::TextShowMnemonic, text);
}

QSize PushButtonStyleHelper::sizeFromContents(QSize contentsSize, const QWidget *widget, int margin) const
{
    if (widget)
        recalculateContentSize(contentsSize, widget);
    // The margin counts twice, once for each side. Contents of 30x22 with margin 10 become 50x42,
    // are clamped to 78x38 and end as 80x40 with the frame; contents 100 wide give 122.
    const int width = contentsSize.width() + 2 * margin;
    const int height = contentsSize.height() + 2 * margin;
    return {std::max(width, minimumWidth) + frameWidth, std::min(height, maximumHeight) + frameWidth};
}

void PushButtonStyleHelper::adjustTextPalette(QStyleOptionButton *option, const QWidget *widget) const
{
    const ButtonStyle &style = ButtonStyleStrategy::getButtonStyle(widget);
    // Only enabled or disabled matters here: hovering, pressing and focus change the shape's
    // colours but not the label's.
    const QString color = (option->state & QStyle::State_Enabled) ? style.normalTextColor() : style.disabledTextColor();
    option->palette.setBrush(QPalette::ButtonText, QColor(color));
}

} // namespace Qiv
