#pragma once

// The pages of the vendor look with sample content: the widget style and widgets, and the QML
// components. The style gallery test and the screenshots program picture them.
#include "stylequicktesthelpers.h"

#include <memory>

class QQuickView;
class QWidget;

namespace Qiv::StyleTest {

/// Buttons in their states, check boxes, snack bars, busy indicators, a link and a tree, on the
/// dialog background. The caller owns the page.
QWidget *buildWidgetGallery();
/// The QML components on the style engine, with a current user whose assistant is on; the view is
/// sized to its content and not shown yet.
std::unique_ptr<QQuickView> buildQmlGallery();

} // namespace Qiv::StyleTest
