#include "dialogs/errorlabel.h"

#include <QLabel>
#include <QPalette>

namespace Qiv {

void setErrorLabelPalette(QLabel *label)
{
    QPalette palette = label->palette();
    palette.setColor(QPalette::Active, QPalette::WindowText, QColor(255, 0, 0, 200));
    palette.setColor(QPalette::Inactive, QPalette::WindowText, QColor(255, 0, 0, 200));
    palette.setColor(QPalette::Disabled, QPalette::WindowText, QColor(255, 255, 255, 115));
    label->setPalette(palette);
}

} // namespace Qiv
