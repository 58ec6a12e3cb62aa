#pragma once

// How a pill button of the QML views (YubButton) looks: the primary look is the button filled in
// the style's primary colour with bright text, the secondary look the one in the secondary colour
// with the tray's text colour, both in the colours of the current palette.
#include "quickitemhelpers.h"
#include "style/basetheme.h"

#include <QColor>
#include <QQuickItem>

namespace GuiTest {

/// "primary", "secondary", or the colours the button has instead.
inline QString pillLook(QQuickItem *button)
{
    const QQuickItem *fill = findItem(button, QStringLiteral("buttonBackground"));
    const QQuickItem *text = findItem(button, QStringLiteral("buttonText"));
    if (!fill || !text)
        return QStringLiteral("not a pill button");
    const QColor fillColour = fill->property("color").value<QColor>();
    const QColor textColour = text->property("color").value<QColor>();
    const Qiv::BaseTheme *theme = Qiv::BaseTheme::instance();
    if (fillColour == QColor(theme->pillButtonPrimaryColor()) && textColour == QColor(Qt::white))
        return QStringLiteral("primary");
    if (fillColour == QColor(theme->pillButtonSecondaryColor()) && textColour == QColor(theme->trayFontColor()))
        return QStringLiteral("secondary");
    return QStringLiteral("%1 text on %2").arg(textColour.name(), fillColour.name());
}

} // namespace GuiTest
