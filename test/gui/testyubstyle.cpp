// The vendor widget style: push-button sizes and looks (one primary button per message box), state
// colours, the check-box and radio-button indicators, the frames of text fields, scroll bars, the
// tree branch indicator, hovered rows, the round more-options button, the message-box icons and the
// dialog background, in light and dark mode.

#include "guitestmain.h"
#include "style/basetheme.h"
#include "style/buttonstyle.h"
#include "style/buttonstylestrategy.h"
#include "style/vendorlook.h"
#include "style/yubstyle.h"
#include "styletesthelpers.h"

#include <QCheckBox>
#include <QHash>
#include <QLabel>
#include <QMessageBox>
#include <QPainter>
#include <QPushButton>
#include <QStyleOptionButton>
#include <QStyleOptionSlider>
#include <QTest>

using namespace Qiv;
using StyleTest::pixelName;
using StyleTest::transparentImage;
using ColorGetter = QString (BaseTheme::*)() const;
Q_DECLARE_METATYPE(ColorGetter)
Q_DECLARE_METATYPE(QStyle::State)
Q_DECLARE_METATYPE(QMessageBox::StandardButton)
Q_DECLARE_METATYPE(QMessageBox::Icon)

namespace {

QString colorOf(ColorGetter getter)
{
    return (BaseTheme::instance()->*getter)();
}

QImage drawPrimitive(QStyle &style, QStyle::PrimitiveElement element, QStyle::State state, QSize size = {20, 20})
{
    QImage image = transparentImage(size.width(), size.height());
    QStyleOption option;
    option.rect = image.rect();
    option.state = state;
    QPainter painter(&image);
    style.drawPrimitive(element, &option, &painter, nullptr);
    return image;
}

/// The colour most opaque pixels of the image have.
QString mainOpaqueColor(const QImage &image)
{
    QHash<QRgb, int> counts;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            if (qAlpha(image.pixel(x, y)) == 255)
                ++counts[image.pixel(x, y)];
    QRgb most = 0;
    for (auto it = counts.cbegin(); it != counts.cend(); ++it)
        if (it.value() > counts.value(most))
            most = it.key();
    return QColor(most).name();
}

bool isBlank(const QImage &image)
{
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            if (qAlpha(image.pixel(x, y)) != 0)
                return false;
    return true;
}

} // namespace

class TestYubStyle : public QObject
{
    Q_OBJECT

    yubStyle _style;

private Q_SLOTS:
    void initTestCase() { QVERIFY(registerVendorFonts()); }
    // Every test function starts, and its data function runs, in light mode.
    void cleanup() { StyleTest::setDarkMode(false); }

    void pushButtonSize_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("measured");
        QTest::newRow("short") << QStringLiteral("OK") << QStringLiteral("OK");
        QTest::newRow("long") << QStringLiteral("Choose a different folder")
                              << QStringLiteral("Choose a different folder");
        QTest::newRow("empty") << QString() << QStringLiteral("XXXX");
        QTest::newRow("mnemonic") << QStringLiteral("&Open") << QStringLiteral("&Open");
    }

    // Text in the 600-weight, 16-pixel font plus 16 pixels on each side, at least 80 wide and at
    // most 40 high; an empty button measures "XXXX".
    void pushButtonSize()
    {
        QFETCH(QString, text);
        QFETCH(QString, measured);
        QPushButton button(text);
        button.setStyle(&_style);
        QFont font = button.font();
        font.setWeight(QFont::DemiBold);
        font.setPixelSize(16);
        const QSize textSize = QFontMetrics(font).size(Qt::TextShowMnemonic, measured);
        const QSize expected(std::max(textSize.width() + 32, 78) + 2, std::min(textSize.height() + 32, 38) + 2);
        QCOMPARE(button.sizeHint(), expected);
        QCOMPARE(button.sizeHint().height(), 40);
        QVERIFY(button.sizeHint().width() >= 80);
    }

    // The clamping itself, for contents of a known size (no widget to measure).
    void pushButtonSizeFromContents()
    {
        const PushButtonStyleHelper &helper = _style.pushButtonStyleHelper();
        QCOMPARE(helper.sizeFromContents(QSize(30, 19), nullptr, 16), QSize(80, 40));
        QCOMPARE(helper.sizeFromContents(QSize(100, 19), nullptr, 16), QSize(134, 40));
        QCOMPARE(helper.sizeFromContents(QSize(100, 2), nullptr, 16), QSize(134, 36));
        QCOMPARE(helper.sizeFromContents(QSize(10, 30), nullptr, 16), QSize(80, 40));
    }

    void buttonLook_data()
    {
        QTest::addColumn<QString>("objectName");
        QTest::addColumn<QVariant>("property");
        QTest::addColumn<ButtonStyleName>("look");
        QTest::newRow("no property") << QString() << QVariant() << ButtonStyleName::Secondary;
        QTest::newRow("wizard finish") << QStringLiteral("qt_wizard_finish") << QVariant() << ButtonStyleName::Primary;
        QTest::newRow("other name") << QStringLiteral("qt_wizard_next") << QVariant() << ButtonStyleName::Secondary;
        QTest::newRow("property wins over name")
            << QStringLiteral("qt_wizard_finish") << QVariant::fromValue(ButtonStyleName::Secondary)
            << ButtonStyleName::Secondary;
        QTest::newRow("primary") << QString() << QVariant::fromValue(ButtonStyleName::Primary)
                                 << ButtonStyleName::Primary;
        QTest::newRow("more options") << QString() << QVariant::fromValue(ButtonStyleName::MoreOptions)
                                      << ButtonStyleName::MoreOptions;
        QTest::newRow("number") << QString() << QVariant(1) << ButtonStyleName::Secondary;
        QTest::newRow("enumerator name") << QString() << QVariant(QStringLiteral("MoreOptions"))
                                         << ButtonStyleName::MoreOptions;
        QTest::newRow("unknown name") << QString() << QVariant(QStringLiteral("Fancy")) << ButtonStyleName::Primary;
        QTest::newRow("colour") << QString() << QVariant(QColor(Qt::red)) << ButtonStyleName::Primary;
    }

    // The look comes from "buttonStyle", converted when needed, else from the object name.
    void buttonLook()
    {
        QFETCH(QString, objectName);
        QFETCH(QVariant, property);
        QFETCH(ButtonStyleName, look);
        QPushButton button;
        button.setObjectName(objectName);
        if (property.isValid())
            button.setProperty("buttonStyle", property);
        QCOMPARE(ButtonStyleStrategy::getButtonStyleName(&button), look);
        const ButtonStyle *expected = look == ButtonStyleName::Primary ? &PrimaryButtonStyle::GetInstance()
            : look == ButtonStyleName::MoreOptions
            ? static_cast<const ButtonStyle *>(&MoreOptionsButtonStyle::GetInstance())
            : &SecondaryButtonStyle::GetInstance();
        QCOMPARE(&ButtonStyleStrategy::getButtonStyle(&button), expected);
    }

    void nullWidgetIsSecondary()
    {
        QCOMPARE(&ButtonStyleStrategy::getButtonStyle(nullptr), &SecondaryButtonStyle::GetInstance());
    }

    // The enumeration is known to the meta-type system also by its short name.
    void buttonStyleNameIsRegistered()
    {
        (void)PrimaryButtonStyle::GetInstance();
        QCOMPARE(QMetaType::fromName("Qiv::ButtonStyleName"), QMetaType::fromType<ButtonStyleName>());
        QCOMPARE(QMetaEnum::fromType<ButtonStyleName>().valueToKey(2), "MoreOptions");
    }

    void messageBoxPrimary_data()
    {
        using Box = QMessageBox;
        QTest::addColumn<Box::StandardButtons>("buttons");
        QTest::addColumn<Box::StandardButton>("defaultButton");
        QTest::addColumn<Box::StandardButton>("marked");
        QTest::addColumn<Box::StandardButton>("primary");
        QTest::newRow("ok only") << Box::StandardButtons(Box::Ok) << Box::NoButton << Box::NoButton << Box::Ok;
        QTest::newRow("close only") << Box::StandardButtons(Box::Close) << Box::NoButton << Box::NoButton << Box::Close;
        QTest::newRow("retry or abort") << (Box::Retry | Box::Abort) << Box::NoButton << Box::NoButton << Box::Retry;
        QTest::newRow("ok or cancel") << (Box::Cancel | Box::Ok) << Box::NoButton << Box::NoButton << Box::Ok;
        QTest::newRow("default") << (Box::Yes | Box::No) << Box::No << Box::NoButton << Box::No;
        QTest::newRow("marked over default") << (Box::Yes | Box::No) << Box::No << Box::Yes << Box::Yes;
        QTest::newRow("marked cancel") << (Box::Ok | Box::Cancel) << Box::NoButton << Box::Cancel << Box::Cancel;
        QTest::newRow("yes, yes to all or no")
            << (Box::Yes | Box::YesToAll | Box::No) << Box::NoButton << Box::NoButton << Box::Yes;
    }

    // Exactly one button of a message box looks primary, whichever buttons and default it has.
    void messageBoxPrimary()
    {
        QFETCH(QMessageBox::StandardButtons, buttons);
        QFETCH(QMessageBox::StandardButton, defaultButton);
        QFETCH(QMessageBox::StandardButton, marked);
        QFETCH(QMessageBox::StandardButton, primary);
        QMessageBox box(QMessageBox::Question, QStringLiteral("Question"), QStringLiteral("Go on?"), buttons);
        if (defaultButton != QMessageBox::NoButton)
            box.setDefaultButton(defaultButton);
        if (marked != QMessageBox::NoButton)
            box.button(marked)->setProperty("buttonStyle", QVariant::fromValue(ButtonStyleName::Primary));
        for (QAbstractButton *button : box.buttons()) {
            const bool isPrimary = ButtonStyleStrategy::getButtonStyleName(button) == ButtonStyleName::Primary;
            QVERIFY2(isPrimary == (box.standardButton(button) == primary), qPrintable(button->text()));
        }
    }

    // Buttons of custom roles: the accepting one is primary, a destructive one is not.
    void messageBoxPrimaryOfCustomButtons()
    {
        QMessageBox box(QMessageBox::Warning, QStringLiteral("Remove all files?"), QStringLiteral("All gone."),
            QMessageBox::NoButton);
        QPushButton *proceed = box.addButton(QStringLiteral("Proceed with Deletion"), QMessageBox::DestructiveRole);
        QPushButton *restore = box.addButton(QStringLiteral("Restore Files"), QMessageBox::AcceptRole);
        QCOMPARE(ButtonStyleStrategy::getButtonStyleName(proceed), ButtonStyleName::Secondary);
        QCOMPARE(ButtonStyleStrategy::getButtonStyleName(restore), ButtonStyleName::Primary);
    }

    void messageBoxIcons_data()
    {
        QTest::addColumn<bool>("dark");
        QTest::addColumn<QMessageBox::Icon>("icon");
        QTest::addColumn<QString>("color");
        for (const bool dark : {false, true}) {
            StyleTest::setDarkMode(dark);
            const char *mode = dark ? "dark" : "light";
            const QString text = QColor(BaseTheme::instance()->fontColor()).name();
            QTest::addRow("question, %s", mode) << dark << QMessageBox::Question << text;
            QTest::addRow("information, %s", mode) << dark << QMessageBox::Information << text;
            QTest::addRow("warning, %s", mode) << dark << QMessageBox::Warning << QStringLiteral("#c06a10");
            QTest::addRow("critical, %s", mode) << dark << QMessageBox::Critical << QStringLiteral("#d13438");
        }
        StyleTest::setDarkMode(false);
    }

    // Message boxes show the vendor's icons: the line icons in the text colour of the mode (so the
    // question mark reads in dark mode too), warning and error in their own colours.
    void messageBoxIcons()
    {
        QFETCH(bool, dark);
        QFETCH(QMessageBox::Icon, icon);
        QFETCH(QString, color);
        StyleTest::setDarkMode(dark);
        QMessageBox box(icon, QStringLiteral("Title"), QStringLiteral("Text"), QMessageBox::Ok);
        box.setStyle(&_style);
        const QImage image = box.iconPixmap().toImage();
        const int size = _style.pixelMetric(QStyle::PM_MessageBoxIconSize, nullptr, &box);
        QCOMPARE(image.size(), QSize(size, size));
        QCOMPARE(mainOpaqueColor(image), color);
    }

    void stateColors_data()
    {
        QTest::addColumn<ButtonStyleName>("look");
        QTest::addColumn<QStyle::State>("state");
        QTest::addColumn<ColorGetter>("border");
        QTest::addColumn<ColorGetter>("fill");
        const QStyle::State enabled = QStyle::State_Enabled;
        const auto row = [](const char *name, ButtonStyleName look, QStyle::State state, ColorGetter border,
                             ColorGetter fill) { QTest::newRow(name) << look << state << border << fill; };
        row("primary normal", ButtonStyleName::Primary, enabled, &BaseTheme::primaryButtonColor,
            &BaseTheme::primaryButtonColor);
        row("primary hovered", ButtonStyleName::Primary, enabled | QStyle::State_MouseOver,
            &BaseTheme::primaryButtonHoveredColor, &BaseTheme::primaryButtonHoveredColor);
        row("primary pressed and hovered", ButtonStyleName::Primary,
            enabled | QStyle::State_Sunken | QStyle::State_MouseOver, &BaseTheme::primaryButtonPressedColor,
            &BaseTheme::primaryButtonPressedColor);
        row("primary focused", ButtonStyleName::Primary, enabled | QStyle::State_HasFocus,
            &BaseTheme::primaryButtonFocusBorderColor, &BaseTheme::primaryButtonColor);
        row("primary hovered and focused", ButtonStyleName::Primary,
            enabled | QStyle::State_HasFocus | QStyle::State_MouseOver, &BaseTheme::primaryButtonHoveredColor,
            &BaseTheme::primaryButtonHoveredColor);
        row("primary disabled, pressed and focused", ButtonStyleName::Primary,
            QStyle::State_Sunken | QStyle::State_HasFocus | QStyle::State_MouseOver, &BaseTheme::disabledButtonColor,
            &BaseTheme::disabledButtonColor);
        row("secondary normal", ButtonStyleName::Secondary, enabled, &BaseTheme::controlBorderColor,
            &BaseTheme::secondaryButtonColor);
        row("secondary hovered", ButtonStyleName::Secondary, enabled | QStyle::State_MouseOver,
            &BaseTheme::controlBorderColor, &BaseTheme::secondaryButtonHoveredColor);
        row("secondary pressed", ButtonStyleName::Secondary, enabled | QStyle::State_Sunken,
            &BaseTheme::controlBorderColor, &BaseTheme::secondaryButtonPressedColor);
        row("secondary focused", ButtonStyleName::Secondary, enabled | QStyle::State_HasFocus,
            &BaseTheme::secondaryButtonFocusBorderColor, &BaseTheme::secondaryButtonColor);
        row("secondary disabled", ButtonStyleName::Secondary, QStyle::State_None, &BaseTheme::disabledButtonColor,
            &BaseTheme::disabledButtonColor);
        row("more options normal", ButtonStyleName::MoreOptions, enabled, &BaseTheme::dialogBackgroundColor,
            &BaseTheme::dialogBackgroundColor);
        row("more options hovered", ButtonStyleName::MoreOptions, enabled | QStyle::State_MouseOver,
            &BaseTheme::buttonHoveredColor, &BaseTheme::buttonHoveredColor);
        row("more options pressed", ButtonStyleName::MoreOptions, enabled | QStyle::State_Sunken,
            &BaseTheme::buttonPressedColor, &BaseTheme::buttonPressedColor);
        row("more options disabled", ButtonStyleName::MoreOptions, QStyle::State_None, &BaseTheme::disabledButtonColor,
            &BaseTheme::disabledButtonColor);
    }

    // Outline and fill of the first state that applies, in the current mode; the drawn bevel shows
    // the fill.
    void stateColors()
    {
        QFETCH(ButtonStyleName, look);
        QFETCH(QStyle::State, state);
        QFETCH(ColorGetter, border);
        QFETCH(ColorGetter, fill);
        QPushButton button;
        button.setProperty("buttonStyle", QVariant::fromValue(look));
        QStyleOptionButton option;
        option.state = state;
        option.rect = QRect(0, 0, 80, 40);
        for (const bool dark : {false, true}) {
            StyleTest::setDarkMode(dark);
            QImage image = transparentImage(80, 40);
            QPainter painter(&image);
            PushButtonStyleHelper::setupPainterForShape(&option, &painter, &button);
            QCOMPARE(painter.pen().color(), QColor(colorOf(border)));
            QCOMPARE(painter.brush().color(), QColor(colorOf(fill)));
            _style.drawControl(QStyle::CE_PushButtonBevel, &option, &painter, &button);
            painter.end();
            QCOMPARE(pixelName(image, 40, 20), QColor(colorOf(fill)).name());
        }
    }

    void labelColors_data()
    {
        QTest::addColumn<ButtonStyleName>("look");
        QTest::addColumn<bool>("enabled");
        QTest::addColumn<QString>("light");
        QTest::addColumn<QString>("dark");
        QTest::newRow("primary") << ButtonStyleName::Primary << true << QStringLiteral("#FFFFFF")
                                 << QStringLiteral("#FFFFFF");
        QTest::newRow("secondary") << ButtonStyleName::Secondary << true << QStringLiteral("#000000")
                                   << QStringLiteral("#D6E4F5");
        QTest::newRow("more options") << ButtonStyleName::MoreOptions << true << QStringLiteral("#000000")
                                      << QStringLiteral("#000000");
        QTest::newRow("disabled primary")
            << ButtonStyleName::Primary << false << QStringLiteral("#BDBDBD") << QStringLiteral("#5A5D63");
    }

    // The label's text colour goes into every colour group of the option's palette.
    void labelColors()
    {
        QFETCH(ButtonStyleName, look);
        QFETCH(bool, enabled);
        QFETCH(QString, light);
        QFETCH(QString, dark);
        QPushButton button;
        button.setProperty("buttonStyle", QVariant::fromValue(look));
        for (const bool darkMode : {false, true}) {
            StyleTest::setDarkMode(darkMode);
            QStyleOptionButton option;
            option.state = enabled ? QStyle::State_Enabled : QStyle::State_None;
            _style.pushButtonStyleHelper().adjustTextPalette(&option, &button);
            for (const auto group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled})
                QCOMPARE(option.palette.color(group, QPalette::ButtonText), QColor(darkMode ? dark : light));
        }
    }

    void checkBoxIndicator_data()
    {
        QTest::addColumn<bool>("dark");
        QTest::addColumn<QStyle::State>("state");
        for (const bool dark : {false, true}) {
            const char *mode = dark ? "dark" : "light";
            QTest::addRow("%s, unchecked", mode) << dark << QStyle::State(QStyle::State_Enabled | QStyle::State_Off);
            QTest::addRow("%s, checked", mode) << dark << QStyle::State(QStyle::State_Enabled | QStyle::State_On);
            QTest::addRow("%s, partial", mode) << dark << QStyle::State(QStyle::State_Enabled | QStyle::State_NoChange);
        }
    }

    // Checked: a filled box with a tick; partial: a bar across the middle; unchecked: a box in the
    // dialog colour outlined in the border colour, which stands out from the dialog in both modes.
    // The box is square but for its softened corners, unlike a radio button. The same through the
    // item-view check indicator.
    void checkBoxIndicator()
    {
        QFETCH(bool, dark);
        QFETCH(QStyle::State, state);
        StyleTest::setDarkMode(dark);
        const BaseTheme *theme = BaseTheme::instance();
        const QString check = QColor(theme->checkboxCheckmarkColor()).name();
        const QString fill = QColor(theme->primaryButtonColor()).name();
        for (const auto element : {QStyle::PE_IndicatorCheckBox, QStyle::PE_IndicatorItemViewItemCheck}) {
            const QImage image = drawPrimitive(_style, element, state);
            if (state & QStyle::State_On) {
                // On the tick's lower corner, and well away from it.
                QCOMPARE(pixelName(image, 8, 15), check);
                QCOMPARE(pixelName(image, 5, 5), fill);
                QCOMPARE(pixelName(image, 14, 14), fill);
            } else if (state & QStyle::State_NoChange) {
                QCOMPARE(pixelName(image, 10, 10), check);
                QCOMPARE(pixelName(image, 10, 5), fill);
                QCOMPARE(pixelName(image, 8, 15), fill);
            } else {
                QCOMPARE(pixelName(image, 10, 10), QColor(theme->dialogBackgroundColor()).name());
                QCOMPARE(pixelName(image, 10, 0), QColor(theme->borderColor()).name());
                QVERIFY(StyleTest::contrastRatio(QColor(theme->borderColor()), QColor(theme->dialogBackgroundColor()))
                    >= 3);
            }
            // Straight edges run close to the corners: the outline on the edge, a fill just inside it.
            if (state & (QStyle::State_On | QStyle::State_NoChange)) {
                QCOMPARE(pixelName(image, 2, 1), fill);
                QCOMPARE(pixelName(image, 1, 17), fill);
            } else {
                QCOMPARE(pixelName(image, 3, 0), QColor(theme->borderColor()).name());
                QCOMPARE(pixelName(image, 0, 16), QColor(theme->borderColor()).name());
            }
            QCOMPARE(qAlpha(image.pixel(10, 10)), 255);
        }
    }

    void radioIndicator_data()
    {
        QTest::addColumn<bool>("dark");
        QTest::addColumn<bool>("on");
        QTest::newRow("light, on") << false << true;
        QTest::newRow("light, off") << false << false;
        QTest::newRow("dark, on") << true << true;
        QTest::newRow("dark, off") << true << false;
    }

    // A radio button is a circle in the check box's colours: on, filled with a dot in the middle;
    // off, outlined around the dialog colour. Its corners stay clear.
    void radioIndicator()
    {
        QFETCH(bool, dark);
        QFETCH(bool, on);
        StyleTest::setDarkMode(dark);
        const BaseTheme *theme = BaseTheme::instance();
        const QImage image = drawPrimitive(_style, QStyle::PE_IndicatorRadioButton,
            QStyle::State_Enabled | (on ? QStyle::State_On : QStyle::State_Off));
        if (on) {
            QCOMPARE(pixelName(image, 10, 10), QColor(theme->checkboxCheckmarkColor()).name());
            QCOMPARE(pixelName(image, 10, 3), QColor(theme->primaryButtonColor()).name());
        } else {
            QCOMPARE(pixelName(image, 10, 10), QColor(theme->dialogBackgroundColor()).name());
            QCOMPARE(pixelName(image, 10, 0), QColor(theme->borderColor()).name());
        }
        QCOMPARE(qAlpha(image.pixel(0, 0)), 0);
    }

    void fieldFrame_data()
    {
        QTest::addColumn<bool>("dark");
        QTest::newRow("light") << false;
        QTest::newRow("dark") << true;
    }

    // An unfocused text field is outlined in the border colour, which stands out from the dialog in
    // both modes; a focused one is framed by two pixels in the text colour.
    void fieldFrame()
    {
        QFETCH(bool, dark);
        StyleTest::setDarkMode(dark);
        const BaseTheme *theme = BaseTheme::instance();
        const QImage image = drawPrimitive(_style, QStyle::PE_FrameLineEdit, QStyle::State_Enabled, {80, 24});
        const QString border = QColor(theme->borderColor()).name();
        for (const QPoint &point : {QPoint(40, 0), QPoint(40, 23), QPoint(0, 12), QPoint(79, 12)})
            QCOMPARE(pixelName(image, point.x(), point.y()), border);
        QCOMPARE(qAlpha(image.pixel(40, 1)), 0);
        QCOMPARE(qAlpha(image.pixel(40, 12)), 0);
        QVERIFY(StyleTest::contrastRatio(QColor(border), QColor(theme->dialogBackgroundColor())) >= 3);
        const QImage focused
            = drawPrimitive(_style, QStyle::PE_FrameLineEdit, QStyle::State_Enabled | QStyle::State_HasFocus, {80, 24});
        const QString text = QColor(theme->fontColor()).name();
        for (const QPoint &point : {QPoint(40, 0), QPoint(40, 1), QPoint(40, 22), QPoint(40, 23), QPoint(0, 12),
                 QPoint(1, 12), QPoint(78, 12), QPoint(79, 12)})
            QCOMPARE(pixelName(focused, point.x(), point.y()), text);
        QCOMPARE(qAlpha(focused.pixel(40, 2)), 0);
        QVERIFY(StyleTest::contrastRatio(QColor(text), QColor(theme->dialogBackgroundColor())) >= 3);
    }

    void scrollBar_data()
    {
        QTest::addColumn<bool>("dark");
        QTest::addColumn<bool>("pressed");
        QTest::newRow("light") << false << false;
        QTest::newRow("dark") << true << false;
        QTest::newRow("light, dragged") << false << true;
        QTest::newRow("dark, dragged") << true << true;
    }

    // A scroll bar's groove is the dialog colour and its thumb the field border colour (the border
    // colour while dragged): the thumb stands out from the groove in both modes. The arrow buttons
    // stay.
    void scrollBar()
    {
        QFETCH(bool, dark);
        QFETCH(bool, pressed);
        StyleTest::setDarkMode(dark);
        const BaseTheme *theme = BaseTheme::instance();
        QStyleOptionSlider option;
        option.rect = QRect(0, 0, 16, 200);
        option.state = QStyle::State_Enabled;
        option.orientation = Qt::Vertical;
        option.minimum = 0;
        option.maximum = 100;
        option.pageStep = 50;
        option.sliderPosition = 0;
        option.subControls = QStyle::SC_All;
        if (pressed) {
            option.state |= QStyle::State_Sunken;
            option.activeSubControls = QStyle::SC_ScrollBarSlider;
        }
        QImage image = transparentImage(16, 200);
        QPainter painter(&image);
        _style.drawComplexControl(QStyle::CC_ScrollBar, &option, &painter, nullptr);
        painter.end();
        const QRect thumb = _style.subControlRect(QStyle::CC_ScrollBar, &option, QStyle::SC_ScrollBarSlider, nullptr);
        const QRect groove = _style.subControlRect(QStyle::CC_ScrollBar, &option, QStyle::SC_ScrollBarGroove, nullptr);
        const QColor thumbColour(pressed ? theme->borderColor() : theme->trayInputFieldBorderColor());
        const QColor grooveColour(theme->dialogBackgroundColor());
        QCOMPARE(pixelName(image, thumb.center().x(), thumb.center().y()), thumbColour.name());
        QCOMPARE(pixelName(image, groove.center().x(), thumb.bottom() + 10), grooveColour.name());
        // Inset from the groove's sides.
        QCOMPARE(pixelName(image, groove.left(), thumb.center().y()), grooveColour.name());
        QVERIFY(StyleTest::contrastRatio(thumbColour, grooveColour) >= 3);
        // The arrow buttons are drawn.
        const QRect arrow = _style.subControlRect(QStyle::CC_ScrollBar, &option, QStyle::SC_ScrollBarAddLine, nullptr);
        QVERIFY(!arrow.isEmpty());
        QVERIFY(!isBlank(image.copy(arrow)));
    }

    // A disabled check box is drawn at half opacity.
    void disabledCheckBoxIsTranslucent()
    {
        const QImage image = drawPrimitive(_style, QStyle::PE_IndicatorCheckBox, QStyle::State_On);
        QVERIFY(qAbs(qAlpha(image.pixel(14, 14)) - 128) <= 1);
    }

    // Only an item with children has a branch indicator; open and closed ones differ. No lines.
    void branchIndicator()
    {
        QVERIFY(isBlank(drawPrimitive(_style, QStyle::PE_IndicatorBranch, QStyle::State_Enabled, {20, 20})));
        QVERIFY(isBlank(drawPrimitive(_style, QStyle::PE_IndicatorBranch,
            QStyle::State_Enabled | QStyle::State_Sibling | QStyle::State_Item, {20, 20})));
        const QImage closed = drawPrimitive(
            _style, QStyle::PE_IndicatorBranch, QStyle::State_Enabled | QStyle::State_Children, {20, 20});
        const QImage open = drawPrimitive(_style, QStyle::PE_IndicatorBranch,
            QStyle::State_Enabled | QStyle::State_Children | QStyle::State_Open, {20, 20});
        QVERIFY(!isBlank(closed));
        QVERIFY(!isBlank(open));
        QVERIFY(closed != open);
        // The arrow lies in the quarter moved five pixels in: nothing left of it or above it.
        for (int i = 0; i < 20; ++i) {
            for (int edge = 0; edge < 5; ++edge) {
                QCOMPARE(qAlpha(closed.pixel(edge, i)), 0);
                QCOMPARE(qAlpha(closed.pixel(i, edge)), 0);
            }
        }
    }

    // A row under the mouse shows the hover fill, also when it is selected; other rows are the
    // base style's.
    void hoveredRow()
    {
        const QString hover = QColor(BaseTheme::instance()->itemViewHoverColor()).name();
        for (const bool dark : {false, true}) {
            StyleTest::setDarkMode(dark);
            const QString expected = QColor(BaseTheme::instance()->itemViewHoverColor()).name();
            QCOMPARE(pixelName(drawPrimitive(_style, QStyle::PE_PanelItemViewItem,
                                   QStyle::State_Enabled | QStyle::State_MouseOver, {100, 24}),
                         50, 12),
                expected);
            QCOMPARE(pixelName(drawPrimitive(_style, QStyle::PE_PanelItemViewItem,
                                   QStyle::State_Enabled | QStyle::State_MouseOver | QStyle::State_Selected, {100, 24}),
                         50, 12),
                expected);
        }
        QVERIFY(pixelName(drawPrimitive(_style, QStyle::PE_PanelItemViewItem,
                              QStyle::State_Enabled | QStyle::State_Selected, {100, 24}),
                    50, 12)
            != hover);
    }

    void metricsAndHints()
    {
        QCOMPARE(_style.pixelMetric(QStyle::PM_ButtonMargin, nullptr, nullptr), 16);
        QCOMPARE(_style.pixelMetric(QStyle::PM_ButtonShiftHorizontal, nullptr, nullptr), 0);
        QCOMPARE(_style.pixelMetric(QStyle::PM_ButtonShiftVertical, nullptr, nullptr), 0);
        QCOMPARE(_style.styleHint(QStyle::SH_DialogButtonBox_ButtonsHaveIcons, nullptr, nullptr, nullptr), 0);
        QCOMPARE(_style.pixelMetric(QStyle::PM_SmallIconSize, nullptr, nullptr),
            _style.baseStyle()->pixelMetric(QStyle::PM_SmallIconSize, nullptr, nullptr));
    }

    // Push buttons and check boxes track the mouse; other widgets are left alone.
    void polishTurnsOnHover()
    {
        QPushButton button;
        QCheckBox checkBox;
        QLabel label;
        for (QWidget *widget : std::initializer_list<QWidget *> {&button, &checkBox, &label})
            _style.polish(widget);
        QVERIFY(button.testAttribute(Qt::WA_Hover));
        QVERIFY(checkBox.testAttribute(Qt::WA_Hover));
        QVERIFY(!label.testAttribute(Qt::WA_Hover));
    }

    // Every dialog, a message box as any other, is drawn on the style provider's dialog background,
    // and follows the system from light to dark mode and back.
    void dialogBackground()
    {
        QMessageBox box(QMessageBox::Information, QStringLiteral("Title"), QStringLiteral("Text"), QMessageBox::Ok);
        box.setStyle(&_style);
        box.ensurePolished();
        for (const bool dark : {false, true, false}) {
            StyleTest::setDarkMode(dark);
            const QString background = QColor(BaseTheme::instance()->dialogBackgroundColor()).name();
            QCOMPARE(box.palette().color(QPalette::Window).name(), background);
            QCOMPARE(pixelName(box.grab().toImage(), 1, 1), background);
        }
    }

    void moreOptionsButton_data()
    {
        QTest::addColumn<QStyle::State>("state");
        QTest::addColumn<ColorGetter>("fill");
        QTest::addColumn<QString>("icon");
        QTest::newRow("normal") << QStyle::State(QStyle::State_Enabled)
                                << ColorGetter(&BaseTheme::dialogBackgroundColor)
                                << BaseTheme::instance()->buttonIconColor();
        QTest::newRow("hovered") << QStyle::State(QStyle::State_Enabled | QStyle::State_MouseOver)
                                 << ColorGetter(&BaseTheme::buttonHoveredColor) << QStringLiteral("#FFFFFF");
    }

    // The round button draws its icon tinted for its state, also a scalable icon that lists no
    // sizes of its own. (A disabled one is tinted too, then drawn in the base style's disabled
    // icon mode.)
    void moreOptionsButton()
    {
        QFETCH(QStyle::State, state);
        QFETCH(ColorGetter, fill);
        QFETCH(QString, icon);
        QPushButton button;
        button.setProperty("buttonStyle", QVariant::fromValue(ButtonStyleName::MoreOptions));
        QStyleOptionButton option;
        option.state = state;
        option.rect = QRect(0, 0, 40, 40);
        option.icon = QIcon(QStringLiteral(":/client/theme/yub/yub-more-hover.svg"));
        option.iconSize = QSize(24, 24);
        QVERIFY(MoreOptionsButtonStyleHelper::getLargestIconSize(option.icon) == QSize(-1, -1));
        QImage image = transparentImage(40, 40);
        QPainter painter(&image);
        _style.drawControl(yubStyle::CE_MoreOptionsButton, &option, &painter, &button);
        painter.end();
        // The icon is a disc with three dots cut out: its rim lies beside the centre, the middle
        // dot shows the button's fill.
        QCOMPARE(pixelName(image, 20, 12), QColor(icon).name());
        QCOMPARE(pixelName(image, 20, 20), QColor(colorOf(fill)).name());
        QCOMPARE(pixelName(image, 20, 1), QColor(colorOf(fill)).name());
        // Measured like a tool button of the base style.
        QCOMPARE(_style.sizeFromContents(yubStyle::CT_MoreOptionsButton, &option, QSize(24, 24), &button),
            _style.baseStyle()->sizeFromContents(QStyle::CT_ToolButton, &option, QSize(24, 24), &button));
    }

    // Elements drawn with an option of the wrong kind draw nothing.
    void wrongOptionDrawsNothing()
    {
        QStyleOption option;
        option.rect = QRect(0, 0, 40, 40);
        option.state = QStyle::State_Enabled;
        for (const auto element : {QStyle::CE_PushButton, QStyle::CE_PushButtonBevel, QStyle::CE_PushButtonLabel,
                 yubStyle::CE_MoreOptionsButton}) {
            QImage image = transparentImage(40, 40);
            QPainter painter(&image);
            _style.drawControl(element, &option, &painter, nullptr);
            painter.end();
            QVERIFY(isBlank(image));
        }
    }

    // A whole push button: its fill, and its label in the button text colour of its look.
    void drawsWholeButton()
    {
        QPushButton button(QStringLiteral("Save"));
        button.setStyle(&_style);
        button.setProperty("buttonStyle", QVariant::fromValue(ButtonStyleName::Primary));
        button.resize(button.sizeHint());
        const QImage image = button.grab().toImage();
        QCOMPARE(pixelName(image, 3, image.height() / 2), QColor(BaseTheme::instance()->primaryButtonColor()).name());
        bool hasWhite = false;
        for (int x = 0; x < image.width() && !hasWhite; ++x)
            for (int y = 0; y < image.height() && !hasWhite; ++y)
                hasWhite = image.pixelColor(x, y) == QColor(Qt::white);
        QVERIFY(hasWhite);
    }
};

MERRIXDESK_GUI_TEST_MAIN(TestYubStyle)
#include "testyubstyle.moc"
