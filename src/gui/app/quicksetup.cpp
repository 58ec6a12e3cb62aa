#include "app/quicksetup.h"

#include <QQuickStyle>
#include <QQuickWindow>
#include <QSurfaceFormat>

namespace Qiv {

void setUpQuick()
{
    QSurfaceFormat format = QSurfaceFormat::defaultFormat();
    format.setOption(QSurfaceFormat::ResetNotification);
    QSurfaceFormat::setDefaultFormat(format);
    QQuickWindow::setTextRenderType(QQuickWindow::NativeTextRendering);
    // The controls' style of the platform's look does not exist here.
    QQuickStyle::setStyle(QStringLiteral("Basic"));
}

} // namespace Qiv
