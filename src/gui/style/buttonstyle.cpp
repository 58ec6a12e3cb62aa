/*
 * Fills three fixed tables of colour functions, one for each push-button look, and hands each out
 * as a shared object. A table stores function pointers and not texts: a getter of ButtonStyle
 * calls the entry at its own index, which asks the theme object or returns a constant. Position
 * alone decides which state and part a colour serves, so entries must keep the order of the
 * getters.
 */
#include "style/buttonstyle.h"

#include "style/basetheme.h"

#include <QMetaType>

namespace Qiv {

namespace {

// A colour of the style provider, read at the call.
template<QString (BaseTheme::*getter)() const>
QString provider()
{
    // The call through the member pointer is virtual, so an override in the provider's class takes
    // effect here.
    return (BaseTheme::instance()->*getter)();
}

QString white()
{
    return QStringLiteral("#FFFFFF");
}

QString black()
{
    return QStringLiteral("#000000");
}

} // namespace

// The array accepts fewer than 14 initialisers and leaves the rest null, and a getter would then
// call a null pointer.
ButtonStyle::ButtonStyle(const Colors &colors)
    : _colors(colors)
{
    qRegisterMetaType<ButtonStyleName>("Qiv::ButtonStyleName");
}

// Fill and border share one getter in the normal, hovered, pressed and disabled states, so a
// border can stand out only with focus, where entries 8 and 9 name different getters.
PrimaryButtonStyle::PrimaryButtonStyle()
    : ButtonStyle({
        provider<&BaseTheme::primaryButtonColor>,
        provider<&BaseTheme::primaryButtonColor>,
        provider<&BaseTheme::primaryButtonHoveredColor>,
        provider<&BaseTheme::primaryButtonHoveredColor>,
        provider<&BaseTheme::primaryButtonPressedColor>,
        provider<&BaseTheme::primaryButtonPressedColor>,
        provider<&BaseTheme::disabledButtonColor>,
        provider<&BaseTheme::disabledButtonColor>,
        provider<&BaseTheme::primaryButtonColor>,
        provider<&BaseTheme::primaryButtonFocusBorderColor>,
        provider<&BaseTheme::disabledButtonTextColor>,
        white,
        white,
        white,
    })
{
}

const PrimaryButtonStyle &PrimaryButtonStyle::GetInstance()
{
    static const PrimaryButtonStyle style;
    return style;
}

// The border keeps controlBorderColor while the fill changes from normal to hovered to pressed.
SecondaryButtonStyle::SecondaryButtonStyle()
    : ButtonStyle({
        provider<&BaseTheme::secondaryButtonColor>,
        provider<&BaseTheme::controlBorderColor>,
        provider<&BaseTheme::secondaryButtonHoveredColor>,
        provider<&BaseTheme::controlBorderColor>,
        provider<&BaseTheme::secondaryButtonPressedColor>,
        provider<&BaseTheme::controlBorderColor>,
        provider<&BaseTheme::disabledButtonColor>,
        provider<&BaseTheme::disabledButtonColor>,
        provider<&BaseTheme::secondaryButtonColor>,
        provider<&BaseTheme::secondaryButtonFocusBorderColor>,
        provider<&BaseTheme::disabledButtonTextColor>,
        provider<&BaseTheme::fontColor>,
        white,
        white,
    })
{
}

const SecondaryButtonStyle &SecondaryButtonStyle::GetInstance()
{
    static const SecondaryButtonStyle style;
    return style;
}

// Entries 8, 9 and 11 are constants, so focus fill, focus border and label stay white, black and
// black in both modes.
MoreOptionsButtonStyle::MoreOptionsButtonStyle()
    : ButtonStyle({
        provider<&BaseTheme::dialogBackgroundColor>,
        provider<&BaseTheme::dialogBackgroundColor>,
        provider<&BaseTheme::buttonHoveredColor>,
        provider<&BaseTheme::buttonHoveredColor>,
        provider<&BaseTheme::buttonPressedColor>,
        provider<&BaseTheme::buttonPressedColor>,
        provider<&BaseTheme::disabledButtonColor>,
        provider<&BaseTheme::disabledButtonColor>,
        white,
        black,
        provider<&BaseTheme::disabledButtonTextColor>,
        black,
        provider<&BaseTheme::buttonIconColor>,
        white,
    })
{
}

const MoreOptionsButtonStyle &MoreOptionsButtonStyle::GetInstance()
{
    static const MoreOptionsButtonStyle style;
    return style;
}

} // namespace Qiv
