#include "style/yubstyle.h"

#include "style/basetheme.h"
#include "style/iconutils.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QCheckBox>
#include <QCoreApplication>
#include <QDialog>
#include <QFocusEvent>
#include <QIcon>
#include <QKeyEvent>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QStyleOptionButton>
#include <QStyleOptionSlider>
#include <QTextCharFormat>
#include <QUrl>

namespace Qiv {

namespace {
constexpr int buttonMargin = 16;
// Square boxes with softened corners: a round box reads as a radio button.
constexpr qreal checkBoxRadius = 2;
constexpr qreal fieldRadius = 2;
// Between a scroll bar's thumb and the sides of its groove.
constexpr qreal thumbInset = 2;
constexpr qreal hoveredRowRadius = 4;
constexpr int itemViewFrameWidth = 2;
// The keyboard focus ring, and the room a check box or radio button keeps around itself for it.
constexpr int focusRingWidth = 2;
constexpr qreal focusRingRadius = 4;
constexpr int focusRingRoom = focusRingWidth + 1;
// Message-box icons are drawn at 48 pixels; rendered larger, they stay sharp on high-density screens.
constexpr int messageBoxIconRenderSize = 96;

/// Whether the focus came from the keyboard: the widget's window knows (item views claim it for
/// every focused row); without a widget the option tells.
bool focusFromKeyboard(const QStyleOption *option, const QWidget *widget)
{
    if (widget)
        return widget->window()->testAttribute(Qt::WA_KeyboardFocusChange);
    return option->state & QStyle::State_KeyboardFocusChange;
}

/// A line icon of the vendor set in the text colour of the mode, so that it reads on either
/// background.
QIcon textColoredIcon(const QString &svgPath)
{
    return QIcon(QPixmap::fromImage(
        Ui::IconUtils::drawSvgWithCustomFillColor(svgPath, QColor(BaseTheme::instance()->fontColor()), nullptr,
            QSize(messageBoxIconRenderSize, messageBoxIconRenderSize))));
}
} // namespace

yubStyle::yubStyle(QStyle *style)
    : QProxyStyle(style)
{
    // Between light and dark mode the dialogs take the system's new palette with the background
    // of the mode: their palette is their own, which a change of the system's leaves as it is.
    connect(BaseTheme::instance(), &BaseTheme::themeColorsChanged, this, [this] {
        _dialogs.removeAll(nullptr);
        for (QDialog *dialog : std::as_const(_dialogs))
            setDialogBackground(dialog, QApplication::palette(dialog));
    });
}

void yubStyle::polish(QWidget *widget)
{
    if (qobject_cast<QPushButton *>(widget) || qobject_cast<QCheckBox *>(widget))
        widget->setAttribute(Qt::WA_Hover);
    if (qobject_cast<QLabel *>(widget))
        widget->installEventFilter(this);
    // A view measured its frame while it was being made, before it was a view.
    if (auto *view = qobject_cast<QAbstractItemView *>(widget))
        view->setFrameStyle(view->frameStyle());
    if (auto *dialog = qobject_cast<QDialog *>(widget)) {
        setDialogBackground(dialog, dialog->palette());
        _dialogs.removeAll(nullptr);
        if (!_dialogs.contains(dialog))
            _dialogs.append(dialog);
    }
    QProxyStyle::polish(widget);
}

void yubStyle::unpolish(QWidget *widget)
{
    if (qobject_cast<QLabel *>(widget))
        widget->removeEventFilter(this);
    QProxyStyle::unpolish(widget);
}

void yubStyle::setDialogBackground(QDialog *dialog, QPalette palette)
{
    palette.setColor(QPalette::Window, QColor(BaseTheme::instance()->dialogBackgroundColor()));
    dialog->setPalette(palette);
}

bool yubStyle::eventFilter(QObject *watched, QEvent *event)
{
    auto *label = qobject_cast<QLabel *>(watched);
    if (label && event->type() == QEvent::FocusIn && (label->textInteractionFlags() & Qt::LinksAccessibleByKeyboard)) {
        // Tab stops on a label's links; the label's own stop before them would show nothing. The
        // key that brought the focus goes on to the first link (the last, going back).
        const Qt::FocusReason reason = static_cast<QFocusEvent *>(event)->reason();
        if (reason == Qt::TabFocusReason || reason == Qt::BacktabFocusReason) {
            QKeyEvent key(
                QEvent::KeyPress, reason == Qt::TabFocusReason ? Qt::Key_Tab : Qt::Key_Backtab, Qt::NoModifier);
            QCoreApplication::sendEvent(label, &key);
        }
    }
    if (label && event->type() == QEvent::KeyPress && static_cast<QKeyEvent *>(event)->key() == Qt::Key_Space
        && static_cast<QKeyEvent *>(event)->modifiers() == Qt::NoModifier
        && (label->textInteractionFlags() & Qt::LinksAccessibleByKeyboard) && label->hasSelectedText()) {
        // Space follows the link the keyboard is on, as it presses a focused button; the label
        // itself knows Enter only.
        QKeyEvent enter(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier);
        QCoreApplication::sendEvent(label, &enter);
        return true;
    }
    return QProxyStyle::eventFilter(watched, event);
}

void yubStyle::drawPrimitive(
    PrimitiveElement element, const QStyleOption *option, QPainter *painter, const QWidget *widget) const
{
    switch (element) {
    case PE_FrameFocusRect:
        // No platform draws a focus ring over this style, so it draws its own, for keyboard focus.
        if (focusFromKeyboard(option, widget))
            drawFocusRing(option, painter);
        return;
    case PE_IndicatorBranch:
        drawBranchIndicator(option, painter, widget);
        return;
    case PE_IndicatorItemViewItemCheck:
    case PE_IndicatorCheckBox:
        drawCheckboxIndicator(option, painter);
        return;
    case PE_IndicatorRadioButton:
        drawRadioIndicator(option, painter);
        return;
    case PE_FrameLineEdit:
        drawFieldFrame(option, painter);
        return;
    case PE_Frame:
        // The platform style's frame of a list or tree is a shade of the page that barely shows.
        // The line is the outer of the frame's two pixels: the inner one keeps the focus ring of a
        // row apart from it.
        if (qobject_cast<const QAbstractItemView *>(widget)) {
            painter->save();
            painter->setPen(QColor(BaseTheme::instance()->borderColor()));
            painter->setBrush(Qt::NoBrush);
            painter->drawRect(option->rect.adjusted(0, 0, -1, -1));
            painter->restore();
            return;
        }
        break;
    case PE_PanelItemViewItem:
        if (option->state & State_MouseOver) {
            // The hover fill replaces any selection fill of the row.
            painter->save();
            painter->setRenderHint(QPainter::Antialiasing);
            painter->setPen(Qt::NoPen);
            painter->setBrush(QColor(BaseTheme::instance()->itemViewHoverColor()));
            painter->drawRoundedRect(option->rect, hoveredRowRadius, hoveredRowRadius);
            painter->restore();
            return;
        }
        break;
    default:
        break;
    }
    QProxyStyle::drawPrimitive(element, option, painter, widget);
}

void yubStyle::drawBranchIndicator(const QStyleOption *option, QPainter *painter, const QWidget *widget) const
{
    if (!(option->state & State_Children))
        return;
    QStyleOption arrow(*option);
    arrow.rect = QRect(option->rect.left() + BranchIndicatorOffset, option->rect.top() + BranchIndicatorOffset,
        option->rect.width() / 2, option->rect.height() / 2);
    PrimitiveElement element = PE_IndicatorArrowRight;
    if (option->state & State_Open)
        element = PE_IndicatorArrowDown;
    else if (option->direction == Qt::RightToLeft)
        element = PE_IndicatorArrowLeft;
    proxy()->drawPrimitive(element, &arrow, painter, widget);
}

void yubStyle::drawCheckboxIndicator(const QStyleOption *option, QPainter *painter) const
{
    const BaseTheme *theme = BaseTheme::instance();
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing);
    if (!(option->state & State_Enabled))
        painter->setOpacity(0.5);

    const QRectF box = QRectF(option->rect).adjusted(0.5, 0.5, -0.5, -0.5);
    const bool checked = option->state & State_On;
    const bool partial = option->state & State_NoChange;
    if (checked || partial) {
        painter->setPen(Qt::NoPen);
        painter->setBrush(QColor(theme->primaryButtonColor()));
    } else {
        painter->setPen(QPen(QColor(theme->borderColor()), std::max(box.height() / 10, 1.0), Qt::SolidLine,
            Qt::SquareCap, Qt::BevelJoin));
        painter->setBrush(QColor(theme->dialogBackgroundColor()));
    }
    painter->drawRoundedRect(box, checkBoxRadius, checkBoxRadius);

    if (checked || partial) {
        painter->setPen(QPen(QColor(theme->checkboxCheckmarkColor()), std::max(2, qRound(box.height() / 7)),
            Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        painter->setBrush(Qt::NoBrush);
        const auto at
            = [&box](qreal x, qreal y) { return QPointF(box.left() + x * box.width(), box.top() + y * box.height()); };
        if (partial) {
            painter->drawLine(at(0.25, 0.5), at(0.75, 0.5));
        } else {
            const QPointF tick[] = {at(0.22, 0.5), at(0.42, 0.78), at(0.8, 0.25)};
            painter->drawPolyline(tick, 3);
        }
    }
    painter->restore();
}

void yubStyle::drawRadioIndicator(const QStyleOption *option, QPainter *painter) const
{
    // The round sibling of the check box, in its colours: the base style's own circle disappears on
    // the dark window.
    const BaseTheme *theme = BaseTheme::instance();
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing);
    if (!(option->state & State_Enabled))
        painter->setOpacity(0.5);
    const QRectF circle = QRectF(option->rect).adjusted(0.5, 0.5, -0.5, -0.5);
    if (option->state & State_On) {
        painter->setPen(Qt::NoPen);
        painter->setBrush(QColor(theme->primaryButtonColor()));
        painter->drawEllipse(circle);
        painter->setBrush(QColor(theme->checkboxCheckmarkColor()));
        painter->drawEllipse(circle.center(), circle.width() * 0.2, circle.height() * 0.2);
    } else {
        painter->setPen(QPen(QColor(theme->borderColor()), std::max(circle.height() / 10, 1.0)));
        painter->setBrush(QColor(theme->dialogBackgroundColor()));
        painter->drawEllipse(circle);
    }
    painter->restore();
}

void yubStyle::drawFieldFrame(const QStyleOption *option, QPainter *painter) const
{
    const BaseTheme *theme = BaseTheme::instance();
    const bool focused = option->state & State_HasFocus;
    const qreal width = focused ? focusRingWidth : 1;
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing);
    painter->setPen(QPen(QColor(focused ? theme->fontColor() : theme->borderColor()), width));
    painter->setBrush(Qt::NoBrush);
    const qreal inset = width / 2;
    painter->drawRoundedRect(QRectF(option->rect).adjusted(inset, inset, -inset, -inset), fieldRadius, fieldRadius);
    painter->restore();
}

void yubStyle::drawFocusRing(const QStyleOption *option, QPainter *painter) const
{
    // The text colour stands out from the page, the fields and the buttons of either mode; on a
    // selected item-view row the selection's text colour does (a focused combo box calls itself
    // selected too, and keeps the text colour).
    const bool onSelection = (option->state & State_Selected) && (option->state & State_Item);
    const QColor colour
        = onSelection ? option->palette.color(QPalette::HighlightedText) : QColor(BaseTheme::instance()->fontColor());
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing);
    painter->setPen(QPen(colour, focusRingWidth));
    painter->setBrush(Qt::NoBrush);
    constexpr qreal inset = focusRingWidth / 2.0;
    painter->drawRoundedRect(
        QRectF(option->rect).adjusted(inset, inset, -inset, -inset), focusRingRadius, focusRingRadius);
    painter->restore();
}

void yubStyle::drawComplexControl(
    ComplexControl control, const QStyleOptionComplex *option, QPainter *painter, const QWidget *widget) const
{
    if (const auto *bar = qstyleoption_cast<const QStyleOptionSlider *>(option); bar && control == CC_ScrollBar) {
        drawScrollBar(bar, painter, widget);
        return;
    }
    QProxyStyle::drawComplexControl(control, option, painter, widget);
    // The base style outlines a focused combo or spin box by a faint pixel only.
    if ((control == CC_ComboBox || control == CC_SpinBox) && (option->state & State_HasFocus)
        && focusFromKeyboard(option, widget))
        drawFocusRing(option, painter);
}

void yubStyle::drawScrollBar(const QStyleOptionSlider *option, QPainter *painter, const QWidget *widget) const
{
    QStyleOptionSlider arrows(*option);
    arrows.subControls &= SC_ScrollBarAddLine | SC_ScrollBarSubLine;
    QProxyStyle::drawComplexControl(CC_ScrollBar, &arrows, painter, widget);
    const BaseTheme *theme = BaseTheme::instance();
    if (option->subControls & SC_ScrollBarGroove) {
        painter->fillRect(proxy()->subControlRect(CC_ScrollBar, option, SC_ScrollBarGroove, widget),
            QColor(theme->dialogBackgroundColor()));
    }
    if (!(option->subControls & SC_ScrollBarSlider))
        return;
    QRectF thumb = proxy()->subControlRect(CC_ScrollBar, option, SC_ScrollBarSlider, widget);
    thumb = option->orientation == Qt::Horizontal ? thumb.adjusted(0, thumbInset, 0, -thumbInset)
                                                  : thumb.adjusted(thumbInset, 0, -thumbInset, 0);
    const bool pressed = (option->state & State_Sunken) && (option->activeSubControls & SC_ScrollBarSlider);
    const qreal radius = std::min(thumb.width(), thumb.height()) / 2;
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing);
    painter->setPen(Qt::NoPen);
    painter->setBrush(QColor(pressed ? theme->borderColor() : theme->trayInputFieldBorderColor()));
    painter->drawRoundedRect(thumb, radius, radius);
    painter->restore();
}

void yubStyle::drawControl(
    ControlElement element, const QStyleOption *option, QPainter *painter, const QWidget *widget) const
{
    const auto *button = qstyleoption_cast<const QStyleOptionButton *>(option);
    if (element == CE_MoreOptionsButton) {
        if (button)
            drawMoreOptionsButton(button, painter, widget);
        return;
    }
    switch (element) {
    case CE_PushButton:
        if (button)
            drawButton(button, painter, widget);
        return;
    case CE_PushButtonBevel:
        if (button)
            _pushButtonStyleHelper.drawButtonShape(button, painter, widget);
        return;
    case CE_PushButtonLabel:
        if (button)
            drawPushButtonLabel(button, painter, widget);
        return;
    case CE_CheckBox:
    case CE_RadioButton:
        if (button) {
            drawCheckOrRadioButton(element == CE_RadioButton, button, painter, widget);
            return;
        }
        break;
    default:
        QProxyStyle::drawControl(element, option, painter, widget);
    }
}

void yubStyle::drawButton(const QStyleOptionButton *option, QPainter *painter, const QWidget *widget) const
{
    proxy()->drawControl(CE_PushButtonBevel, option, painter, widget);
    QStyleOptionButton label(*option);
    label.rect = subElementRect(SE_PushButtonContents, option, widget);
    proxy()->drawControl(CE_PushButtonLabel, &label, painter, widget);
    if (option->state & State_HasFocus) {
        // Along the button's edge, where it stands out from the page and from the fill.
        QStyleOptionFocusRect focus;
        focus.QStyleOption::operator=(*option);
        proxy()->drawPrimitive(PE_FrameFocusRect, &focus, painter, widget);
    }
}

void yubStyle::drawCheckOrRadioButton(
    bool radio, const QStyleOptionButton *option, QPainter *painter, const QWidget *widget) const
{
    QStyleOptionButton part(*option);
    part.rect = proxy()->subElementRect(radio ? SE_RadioButtonIndicator : SE_CheckBoxIndicator, option, widget);
    proxy()->drawPrimitive(radio ? PE_IndicatorRadioButton : PE_IndicatorCheckBox, &part, painter, widget);
    part.rect = proxy()->subElementRect(radio ? SE_RadioButtonContents : SE_CheckBoxContents, option, widget);
    proxy()->drawControl(radio ? CE_RadioButtonLabel : CE_CheckBoxLabel, &part, painter, widget);
    if ((option->state & State_HasFocus) && focusFromKeyboard(option, widget))
        drawFocusRing(option, painter);
}

QRect yubStyle::subElementRect(SubElement element, const QStyleOption *option, const QWidget *widget) const
{
    switch (element) {
    case SE_CheckBoxIndicator:
    case SE_CheckBoxContents:
    case SE_CheckBoxFocusRect:
    case SE_CheckBoxClickRect:
    case SE_RadioButtonIndicator:
    case SE_RadioButtonContents:
    case SE_RadioButtonFocusRect:
    case SE_RadioButtonClickRect:
        if (const auto *button = qstyleoption_cast<const QStyleOptionButton *>(option)) {
            // Box and label inside the room kept for the ring, which goes around both.
            QStyleOptionButton inner(*button);
            inner.rect = button->rect.adjusted(focusRingRoom, focusRingRoom, -focusRingRoom, -focusRingRoom);
            return QProxyStyle::subElementRect(element, &inner, widget);
        }
        break;
    default:
        break;
    }
    return QProxyStyle::subElementRect(element, option, widget);
}

void yubStyle::drawPushButtonLabel(const QStyleOptionButton *option, QPainter *painter, const QWidget *widget) const
{
    QStyleOptionButton label(*option);
    _pushButtonStyleHelper.adjustTextPalette(&label, widget);
    painter->save();
    QFont font = painter->font();
    _pushButtonStyleHelper.setFont(font);
    painter->setFont(font);
    QCommonStyle::drawControl(CE_PushButtonLabel, &label, painter, widget);
    painter->restore();
}

void yubStyle::drawMoreOptionsButton(const QStyleOptionButton *option, QPainter *painter, const QWidget *widget) const
{
    _moreOptionsButtonStyleHelper.drawToolButtonShape(option, painter, widget);
    QStyleOptionButton label(*option);
    label.rect = subElementRect(SE_PushButtonContents, option, widget);
    _moreOptionsButtonStyleHelper.adjustIconColor(&label, widget);
    QCommonStyle::drawControl(CE_PushButtonLabel, &label, painter, widget);
}

int yubStyle::pixelMetric(PixelMetric metric, const QStyleOption *option, const QWidget *widget) const
{
    switch (metric) {
    case PM_ButtonMargin:
        return buttonMargin;
    case PM_DefaultFrameWidth:
        if (qobject_cast<const QAbstractItemView *>(widget))
            return itemViewFrameWidth;
        break;
    case PM_ButtonShiftHorizontal:
    case PM_ButtonShiftVertical:
        // A pressed button's label stays where it is.
        return 0;
    default:
        break;
    }
    return QProxyStyle::pixelMetric(metric, option, widget);
}

QSize yubStyle::sizeFromContents(
    ContentsType type, const QStyleOption *option, const QSize &size, const QWidget *widget) const
{
    if (qstyleoption_cast<const QStyleOptionButton *>(option)) {
        if (type == CT_PushButton)
            return _pushButtonStyleHelper.sizeFromContents(size, widget, pixelMetric(PM_ButtonMargin, option, widget));
        if (type == CT_MoreOptionsButton)
            return baseStyle()->sizeFromContents(CT_ToolButton, option, size, widget);
        if (type == CT_CheckBox || type == CT_RadioButton) {
            return QProxyStyle::sizeFromContents(type, option, size, widget)
                + QSize(2 * focusRingRoom, 2 * focusRingRoom);
        }
    }
    return QProxyStyle::sizeFromContents(type, option, size, widget);
}

int yubStyle::styleHint(
    StyleHint hint, const QStyleOption *option, const QWidget *widget, QStyleHintReturn *returnData) const
{
    if (hint == SH_DialogButtonBox_ButtonsHaveIcons)
        return 0;
    if (hint == SH_TextControl_FocusIndicatorTextCharFormat) {
        // A link reached by the keyboard is framed like any other control. The pen is centred on
        // the edge of the link's line, and the label clips what goes beyond its text: twice the
        // width leaves the ring's width inside.
        if (auto *format = qstyleoption_cast<QStyleHintReturnVariant *>(returnData)) {
            QTextCharFormat frame;
            frame.setProperty(
                QTextFormat::OutlinePen, QPen(QColor(BaseTheme::instance()->fontColor()), 2 * focusRingWidth));
            format->variant = frame;
        }
        return 1;
    }
    return QProxyStyle::styleHint(hint, option, widget, returnData);
}

QIcon yubStyle::standardIcon(StandardPixmap standardIcon, const QStyleOption *option, const QWidget *widget) const
{
    const BaseTheme *theme = BaseTheme::instance();
    switch (standardIcon) {
    case SP_MessageBoxQuestion:
        return textColoredIcon(theme->questionMarkIcon());
    case SP_MessageBoxInformation:
        // The getter gives the QML form of the path ("qrc:///..."); the resource is the same file.
        return textColoredIcon(QLatin1Char(':') + QUrl(theme->infoIcon()).path());
    case SP_MessageBoxWarning:
        return QIcon(theme->syncWarningIcon(QString()));
    case SP_MessageBoxCritical:
        return QIcon(theme->syncErrorIcon(QString()));
    default:
        return QProxyStyle::standardIcon(standardIcon, option, widget);
    }
}

const PushButtonStyleHelper &yubStyle::pushButtonStyleHelper() const
{
    return _pushButtonStyleHelper;
}

} // namespace Qiv

#include "moc_yubstyle.cpp"
