#pragma once

#include "style/moreoptionsbuttonstylehelper.h"
#include "style/pushbuttonstylehelper.h"

#include <QPointer>
#include <QProxyStyle>

class QDialog;
class QStyleOptionSlider;

namespace Qiv {

/// The application-wide widget style: the platform's style with the vendor look for push buttons,
/// check boxes, radio buttons, the frames of text fields and item views, scroll bars, tree branch indicators,
/// hovered item-view rows and message-box icons, in the colours of the style provider (so light and
/// dark mode follow it at the next repaint). What identifies a control stands out from the page by
/// at least 3:1 in both modes.
///
/// The control that has the keyboard focus, when it got it from the keyboard, shows a ring of two
/// pixels in the text colour (in a selected item-view row, the selection's text colour): push
/// buttons, combo boxes and spin boxes along their edge, check boxes and radio buttons around box
/// and label (they are that much larger), the current item of a focused view, tool buttons, tabs
/// and links of labels. A
/// mouse click shows none. A focused text field has a two-pixel frame in the text colour, however
/// it got the focus: it is where typing goes.
///
/// A push button picks its look through the dynamic property "buttonStyle" (ButtonStyleStrategy).
/// The round more-options button is the control element CE_CustomBase + 1 with a button option,
/// measured as the contents type CT_CustomBase + 1.
class yubStyle : public QProxyStyle
{
    Q_OBJECT

public:
    static constexpr auto CE_MoreOptionsButton = static_cast<QStyle::ControlElement>(QStyle::CE_CustomBase + 1);
    static constexpr auto CT_MoreOptionsButton = static_cast<QStyle::ContentsType>(QStyle::CT_CustomBase + 1);
    /// A tree's expand arrow fills the upper left quarter of its cell, moved right and down by this.
    static constexpr int BranchIndicatorOffset = 5;

    /// Wraps `style`, or the platform's default style when it is null.
    explicit yubStyle(QStyle *style = nullptr);

    using QProxyStyle::polish;
    /// Push buttons and check boxes track the mouse, so that they can show their hover look;
    /// labels are watched for the focus (eventFilter). Every dialog, message boxes and wizards among
    /// them, is drawn on the style provider's dialog background, in light and dark mode.
    void polish(QWidget *widget) override;
    using QProxyStyle::unpolish;
    void unpolish(QWidget *widget) override;
    /// A label with links that Tab or Backtab gives the focus to puts it on its first or last link
    /// at once; Space follows the link the focus is on, as Enter does.
    bool eventFilter(QObject *watched, QEvent *event) override;
    void drawPrimitive(
        PrimitiveElement element, const QStyleOption *option, QPainter *painter, const QWidget *widget) const override;
    void drawControl(
        ControlElement element, const QStyleOption *option, QPainter *painter, const QWidget *widget) const override;
    void drawComplexControl(ComplexControl control, const QStyleOptionComplex *option, QPainter *painter,
        const QWidget *widget) const override;
    /// A check box's or radio button's box, label, focus and click areas lie inside the room kept
    /// around them for the focus ring.
    QRect subElementRect(SubElement element, const QStyleOption *option, const QWidget *widget) const override;
    int pixelMetric(PixelMetric metric, const QStyleOption *option, const QWidget *widget) const override;
    QSize sizeFromContents(
        ContentsType type, const QStyleOption *option, const QSize &size, const QWidget *widget) const override;
    int styleHint(
        StyleHint hint, const QStyleOption *option, const QWidget *widget, QStyleHintReturn *returnData) const override;
    /// The message-box icons of the vendor set (question and information in the text colour of the
    /// mode, warning and error in their own colours) in place of the platform style's bitmaps.
    QIcon standardIcon(StandardPixmap standardIcon, const QStyleOption *option, const QWidget *widget) const override;

    /// A square box with softened corners, filled with the brand colour and a white tick or bar when
    /// checked or partly checked, outlined in the border colour when unchecked; half transparent
    /// when disabled.
    void drawCheckboxIndicator(const QStyleOption *option, QPainter *painter) const;
    /// A radio button's circle: filled with a dot when on, outlined when off, in the check box's
    /// colours.
    void drawRadioIndicator(const QStyleOption *option, QPainter *painter) const;
    /// Bevel, label and (through the proxy chain) focus frame of a push button.
    void drawButton(const QStyleOptionButton *option, QPainter *painter, const QWidget *widget) const;
    [[nodiscard]] const PushButtonStyleHelper &pushButtonStyleHelper() const;

private:
    /// Gives the dialog the palette with the dialog background of the mode as its window colour.
    static void setDialogBackground(QDialog *dialog, QPalette palette);
    /// The outline of a text field: one pixel in the border colour, two in the text colour when it
    /// has the focus.
    void drawFieldFrame(const QStyleOption *option, QPainter *painter) const;
    /// The keyboard focus ring just inside the option's rectangle.
    void drawFocusRing(const QStyleOption *option, QPainter *painter) const;
    /// The base style's arrow buttons; the groove in the page colour and a rounded thumb in the
    /// field border colour (the border colour while dragged), which stand out from each other in
    /// both modes.
    void drawScrollBar(const QStyleOptionSlider *option, QPainter *painter, const QWidget *widget) const;
    void drawBranchIndicator(const QStyleOption *option, QPainter *painter, const QWidget *widget) const;
    void drawPushButtonLabel(const QStyleOptionButton *option, QPainter *painter, const QWidget *widget) const;
    /// Box, label and keyboard focus ring of a check box or radio button.
    void drawCheckOrRadioButton(
        bool radio, const QStyleOptionButton *option, QPainter *painter, const QWidget *widget) const;
    void drawMoreOptionsButton(const QStyleOptionButton *option, QPainter *painter, const QWidget *widget) const;

    /// The dialogs polished (until they are deleted), which follow the mode.
    QList<QPointer<QDialog>> _dialogs;
    PushButtonStyleHelper _pushButtonStyleHelper;
    MoreOptionsButtonStyleHelper _moreOptionsButtonStyleHelper;
};

} // namespace Qiv
