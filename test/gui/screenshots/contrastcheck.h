#pragma once

// The readability check of the pictures, measured on the rendered pixels with the contrast ratio of
// the accessibility guidelines: every visible text and icon of a pictured window against what is
// behind it, and what a person must see to use a control (the boundary of a text field, check box,
// radio button, combo box or framed item view, a scroll bar's thumb, a progress bar's track and
// done part) against what is next to it, and the ring that the keyboard's focus shows around a
// control of a Quick window. A text holding a character that no font can draw fails, so does one
// whose emoji are drawn by a font without colour glyphs (as outlines in the text's colour), and so
// does, in a dark picture, a light patch larger than an icon that is not an image.
#include <QImage>
#include <QString>
#include <QStringList>

class QQuickWindow;
class QWidget;

namespace Screenshots {

/// The least contrast ratio of a text or an icon against its background.
constexpr double leastReadableContrast = 3.0;

/// The least contrast ratio of what identifies a control or its state against what is next to it.
constexpr double leastControlContrast = 3.0;

/// The least width of the keyboard's focus ring, in pixels at scale 1; a picture at another scale
/// (QT_SCALE_FACTOR) is held to it times its scale, and so is every width and depth the checks
/// measure in pixels.
constexpr int focusRingWidth = 2;

/// The contrast of the foreground of the area against its background, both read from the picture:
/// the background is the commonest colour of the area (of a text) or of the ring of pixels just
/// outside it, `ringDepth` deep (of an icon, which may fill its area); the foreground is what the
/// few most distinct pixels show, so that anti-aliased edges do not count and a stray pixel does not
/// decide. 1 when the area shows nothing but its background. The area is in the picture's pixels.
double renderedContrast(const QImage &picture, const QRect &area, bool icon, int ringDepth);

/// The faults of the Quick window or the widget, pictured as the image, one line each: texts and
/// icons whose rendered contrast is below leastReadableContrast, controls below
/// leastControlContrast, texts with a glyph the fonts cannot draw or with emoji not drawn in
/// colour, and light patches of a dark
/// picture (its name ends in "-dark"), and a dialog whose edge is not the style's dialog background,
/// the one background of every dialog. Hidden, fully transparent and disabled elements are passed
/// over (the guidelines ask nothing of inactive controls), and so are elements under a popup or the
/// dim of a modal one, controls not shown whole, and the elements listed as exempt for the picture of
/// that name.
QStringList contrastFaults(const QString &pictureName, const QImage &picture, QQuickWindow *window);
QStringList contrastFaults(const QString &pictureName, const QImage &picture, QWidget *widget);

/// The controls of the Quick window that Tab reaches but that show no focus ring when Tab gives
/// them the focus, one line each: a ring is a line of at least focusRingWidth pixels of one colour
/// all round the control, a little inside or outside its edge, standing out from what is just
/// outside it by leastControlContrast, that was not there before the focus came (a frame the
/// control always has is none). Controls not shown whole, under or beside a popup, and those listed
/// as exempt for the picture of that name are passed over. No control has the focus afterwards.
QStringList focusFaults(const QString &pictureName, QQuickWindow *window);

} // namespace Screenshots
