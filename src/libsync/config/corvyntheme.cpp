/*
 * Overrides the theme's wizard address hint with a constant; holds no state.
 */
#include "config/corvyntheme.h"

namespace Qiv {

CorvynTheme::CorvynTheme() = default;

QString CorvynTheme::wizardUrlHint() const
{
    return QStringLiteral("https://demo.merrixdesk.org");
}

} // namespace Qiv

#include "moc_corvyntheme.cpp"
