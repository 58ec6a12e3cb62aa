/*
 * Builds the text and the icon address under which a share recipient is shown. The plain icon URL
 * is kept apart from the coloured one, which is derived from it and the theme's font colour, so a
 * colour change can rebuild the address without having to undo the old colour.
 */
#include "sharee.h"

#include "style/basetheme.h"

namespace Qiv {

Sharee::Sharee(const QString &shareWith, const QString &displayName, Type type, const QString &iconUrl)
    : _shareWith(shareWith)
    , _displayName(displayName)
    , _type(type)
{
    if (!iconUrl.isEmpty()) {
        _iconUrl = iconUrl;
        _iconUrl.remove(QStringLiteral("/black"));
        _iconUrl.remove(QStringLiteral("/white"));
        _iconColour = QStringLiteral("black");
    }
    updateIconUrl();
}

QString Sharee::format() const
{
    // A group named "Sales" reads "Sales (group)". Users, lookup rows and types without a case of
    // their own fall to the default and show the bare name.
    switch (_type) {
    case Group:
        return _displayName + QStringLiteral(" (group)");
    case Email:
        return _displayName + QStringLiteral(" (email)");
    case Federated:
        return _displayName + QStringLiteral(" (remote)");
    case Team:
        return _displayName + QStringLiteral(" (team)");
    case Room:
        return _displayName + QStringLiteral(" (conversation)");
    default:
        return _displayName;
    }
}

void Sharee::setIsIconColourful(bool colourful)
{
    if (_isIconColourful == colourful)
        return;
    _isIconColourful = colourful;
    updateIconUrl();
}

// Needs both an icon URL and the colourful flag; otherwise it leaves the coloured address
// untouched and reports no change.
bool Sharee::updateIconUrl()
{
    if (_iconUrl.isEmpty() || !_isIconColourful)
        return false;
    _iconColour = BaseTheme::instance()->fontColor();
    const QString coloured
        = QStringLiteral("image://svgimage-custom-color/") + _iconUrl + QLatin1Char('/') + _iconColour;
    // Compared before the assignment below, since the old address is gone afterwards; callers use
    // the result to decide whether a view must repaint.
    const bool changed = coloured != _iconUrlColoured;
    _iconUrlColoured = coloured;
    return changed;
}

} // namespace Qiv
