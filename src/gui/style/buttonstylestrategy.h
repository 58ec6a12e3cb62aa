#pragma once

#include "style/basetheme.h"

class QWidget;

namespace Qiv {

class ButtonStyle;

/// Which push-button look a widget gets from the vendor widget style.
namespace ButtonStyleStrategy {

/// The colour set of the widget's look; a null widget gets the secondary look.
const ButtonStyle &getButtonStyle(const QWidget *widget);

/// The widget's dynamic property "buttonStyle": a ButtonStyleName as it stands, any other value
/// converted through the meta-type system (Primary when it does not convert). Without the property,
/// a push button of a button box (a message box's among them) is Primary when it is the box's one
/// primary button (the one marked Primary, else the default button, else the first of the accept or
/// yes role, else the only one) and Secondary otherwise, so that every dialog shows exactly one
/// primary button; any other widget gets the look that goes with its object name.
ButtonStyleName getButtonStyleName(const QWidget *widget);

/// Primary for the finish button of a wizard ("qt_wizard_finish"), Secondary for any other name.
ButtonStyleName getButtonStyleNameByObjectName(const QWidget *widget);

} // namespace ButtonStyleStrategy

} // namespace Qiv
