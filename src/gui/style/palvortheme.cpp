/*
 * Answers theme queries with logo addresses and colour strings worked out at each call, so a
 * caller sees a switch of mode only when it asks again.
 */
#include "style/palvortheme.h"

#include "config/theme.h"

namespace Qiv {

QString PalvorTheme::yubHeaderLogoIcon() const
{
    return QStringLiteral("qrc:///client/theme/yub/yub-Palvor-logo.svg");
}

QString PalvorTheme::yubHeaderLogoIconThemed() const
{
    return Theme::instance()->darkMode() ? QStringLiteral("qrc:///client/theme/yub/yub-Palvor-logo-dark.svg")
                                         : yubHeaderLogoIcon();
}

QString PalvorTheme::iconDarkColor() const
{
    return byMode(QLatin1String("#003D8F"), QLatin1String("#5FA8E0"));
}

QString PalvorTheme::headerBannerColor() const
{
    return trayBackgroundColor();
}

// The same pair as in iconDarkColor(), written out twice: change both to keep the icons alike.
QString PalvorTheme::buttonIconColor() const
{
    return byMode(QLatin1String("#003D8F"), QLatin1String("#5FA8E0"));
}

} // namespace Qiv
