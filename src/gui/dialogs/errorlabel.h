#pragma once

class QLabel;

namespace Qiv {

/// Gives a dialog's error line its look: red text (a little transparent) while the window is usable,
/// faint white text when the label is disabled.
void setErrorLabelPalette(QLabel *label);

} // namespace Qiv
