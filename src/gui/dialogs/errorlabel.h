#pragma once

class QLabel;

namespace Qiv {

/// Gives a dialog's error line its look: the theme's error text colour, readable in the light and
/// the dark palette, while the window is usable; faint white text when the label is disabled.
void setErrorLabelPalette(QLabel *label);

} // namespace Qiv
