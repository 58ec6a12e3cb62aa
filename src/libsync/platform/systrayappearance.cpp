/*
 * Compares two palette lightnesses, after checking the application's type, since a core-only
 * application has no palette to ask for.
 */
#include "platform/systrayappearance.h"

#include <QGuiApplication>
#include <QPalette>

namespace Qiv::Utility {

bool hasDarkSystray()
{
    if (!qobject_cast<QGuiApplication *>(QCoreApplication::instance()))
        return false;
    const auto palette = QGuiApplication::palette();
    return palette.color(QPalette::Window).lightness() < palette.color(QPalette::WindowText).lightness();
}

} // namespace Qiv::Utility
