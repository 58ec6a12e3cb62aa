#pragma once

// The readability check of the pictures: every visible text and icon of a pictured window is
// measured on the rendered pixels against what is behind it, with the contrast ratio of the
// accessibility guidelines.
#include <QImage>
#include <QString>
#include <QStringList>

class QQuickWindow;
class QWidget;

namespace Screenshots {

/// The least contrast ratio of a text or an icon against its background.
constexpr double leastReadableContrast = 3.0;

/// The contrast of the foreground of the area against its background, both read from the picture:
/// the background is the commonest colour of the area (of a text) or of the ring of pixels just
/// outside it (of an icon, which may fill its area); the foreground is what the few most distinct
/// pixels show, so that anti-aliased edges do not count and a stray pixel does not decide. 1 when
/// the area shows nothing but its background.
double renderedContrast(const QImage &picture, const QRect &area, bool icon);

/// The texts and icons of the Quick window or the widget, pictured as the image, whose rendered
/// contrast is below leastReadableContrast, one line each. Hidden, fully transparent and disabled
/// elements are passed over (the guidelines ask nothing of inactive controls), and so are elements
/// under a popup or the dim of a modal one, and the elements listed as exempt for the picture of
/// that name.
QStringList contrastFaults(const QString &pictureName, const QImage &picture, QQuickWindow *window);
QStringList contrastFaults(const QString &pictureName, const QImage &picture, QWidget *widget);

} // namespace Screenshots
