#pragma once

class QFont;
class QPainter;
class QSize;
class QStyleOption;
class QStyleOptionButton;
class QWidget;

namespace Qiv {

/// Draws and measures the vendor push buttons in the colours of the look the widget asks for
/// (ButtonStyleStrategy). Stateless.
class PushButtonStyleHelper
{
public:
    /// Pen (outline) and brush (fill) of the first state that applies: disabled, pressed, under the
    /// mouse, focused, normal.
    static void setupPainterForShape(const QStyleOption *option, QPainter *painter, const QWidget *widget);
    /// The button's rounded rectangle (radius 4) over the option's rectangle.
    void drawButtonShape(const QStyleOption *option, QPainter *painter, const QWidget *widget) const;
    /// The label font: weight 600, 16 pixels.
    void setFont(QFont &font) const;
    /// The size of the push button's text in the label font (mnemonics shown as underlines); an
    /// empty text is measured as "XXXX".
    void recalculateContentSize(QSize &size, const QWidget *widget) const;
    /// The contents size (measured again when there is a widget) plus the margin on every side,
    /// then at least 80 pixels wide and at most 40 pixels high.
    [[nodiscard]] QSize sizeFromContents(QSize contentsSize, const QWidget *widget, int margin) const;
    /// The label's text colour for the option's enabled state, in every colour group.
    void adjustTextPalette(QStyleOptionButton *option, const QWidget *widget) const;

    /// Fills the option's rectangle with corner radius `radius` in the colours of its state.
    static void drawShape(const QStyleOption *option, QPainter *painter, const QWidget *widget, qreal radius);
};

} // namespace Qiv
