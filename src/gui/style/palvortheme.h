#pragma once

#include "style/basetheme.h"

namespace Qiv {

/// The vendor's provider: its header logos and its own icon and banner colours; everything else
/// comes from BaseTheme. It adds no meta-object, so QML and the meta-type system see a BaseTheme.
class PalvorTheme : public BaseTheme
{
public:
    [[nodiscard]] QString yubHeaderLogoIcon() const override;
    /// The dark logo in dark mode, else yubHeaderLogoIcon().
    [[nodiscard]] QString yubHeaderLogoIconThemed() const override;
    [[nodiscard]] QString iconDarkColor() const override;
    /// Always trayBackgroundColor(): the banner blends into the tray window.
    [[nodiscard]] QString headerBannerColor() const override;
    [[nodiscard]] QString buttonIconColor() const override;
};

} // namespace Qiv
