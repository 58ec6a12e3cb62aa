#pragma once

#include <QEvent>

namespace Qiv {

/// Whether the event tells a widget that its look changed (palette, style or system theme), after
/// which the widgets of the vendor look apply their colours and icons again.
inline bool isStyleChangeEvent(const QEvent *event)
{
    switch (event->type()) {
    case QEvent::PaletteChange:
    case QEvent::StyleChange:
    case QEvent::ThemeChange:
        return true;
    default:
        return false;
    }
}

} // namespace Qiv
