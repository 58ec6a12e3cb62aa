#pragma once

#include <QString>
#include <array>

namespace Qiv {

/// The colours of one push-button look, one per state and part, as colour texts of the style
/// provider. They are read from BaseTheme::instance() at every call, so they follow light and dark
/// mode. The three looks are stateless singletons, each a table of where its colours come from.
class ButtonStyle
{
public:
    ButtonStyle(const ButtonStyle &) = delete;
    ButtonStyle &operator=(const ButtonStyle &) = delete;

    [[nodiscard]] QString normalBackgroundColor() const { return _colors[0](); }
    [[nodiscard]] QString normalBorderColor() const { return _colors[1](); }
    [[nodiscard]] QString hoveredBackgroundColor() const { return _colors[2](); }
    [[nodiscard]] QString hoveredBorderColor() const { return _colors[3](); }
    [[nodiscard]] QString pressedBackgroundColor() const { return _colors[4](); }
    [[nodiscard]] QString pressedBorderColor() const { return _colors[5](); }
    [[nodiscard]] QString disabledBackgroundColor() const { return _colors[6](); }
    [[nodiscard]] QString disabledBorderColor() const { return _colors[7](); }
    [[nodiscard]] QString focusedBackgroundColor() const { return _colors[8](); }
    [[nodiscard]] QString focusedBorderColor() const { return _colors[9](); }
    /// Label text and icon of a disabled button.
    [[nodiscard]] QString disabledTextColor() const { return _colors[10](); }
    [[nodiscard]] QString normalTextColor() const { return _colors[11](); }
    /// Icon of the round more-options button, enabled and under the mouse.
    [[nodiscard]] QString normalIconColor() const { return _colors[12](); }
    [[nodiscard]] QString hoveredIconColor() const { return _colors[13](); }

protected:
    /// Where each colour comes from, in the order of the getters above.
    using Colors = std::array<QString (*)(), 14>;

    /// Also registers ButtonStyleName with the meta-type system under the name
    /// "Qiv::ButtonStyleName", so that a "buttonStyle" property of another type converts to it.
    explicit ButtonStyle(const Colors &colors);
    ~ButtonStyle() = default;

private:
    const Colors _colors;
};

/// Filled with the brand colour, white text.
class PrimaryButtonStyle : public ButtonStyle
{
public:
    static const PrimaryButtonStyle &GetInstance();

private:
    PrimaryButtonStyle();
};

/// A light fill with a border, text in the font colour.
class SecondaryButtonStyle : public ButtonStyle
{
public:
    static const SecondaryButtonStyle &GetInstance();

private:
    SecondaryButtonStyle();
};

/// The round icon button that blends into the dialog background until the mouse is over it.
class MoreOptionsButtonStyle : public ButtonStyle
{
public:
    static const MoreOptionsButtonStyle &GetInstance();

private:
    MoreOptionsButtonStyle();
};

} // namespace Qiv
