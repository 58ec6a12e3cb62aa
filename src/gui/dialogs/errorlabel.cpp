/*
 * Recolours a label's WindowText role, which a label draws its text with, separately for the
 * active, inactive and disabled states.
 */
#include "dialogs/errorlabel.h"

#include "style/basetheme.h"

#include <QLabel>
#include <QPalette>

namespace Qiv {

void setErrorLabelPalette(QLabel *label)
{
    // Starting from the label's own palette keeps its other colours.
    QPalette palette = label->palette();
    const QColor error(BaseTheme::instance()->trayErrorTextColor());
    palette.setColor(QPalette::Active, QPalette::WindowText, error);
    palette.setColor(QPalette::Inactive, QPalette::WindowText, error);
    palette.setColor(QPalette::Disabled, QPalette::WindowText, QColor(255, 255, 255, 115));
    label->setPalette(palette);
}

} // namespace Qiv
