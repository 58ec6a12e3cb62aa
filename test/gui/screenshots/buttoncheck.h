#pragma once

// The button check of the pictured dialogs: every button box shows its buttons in the order the
// widget style gives to their roles (the platform's order, as a plain button box lays them out), and
// exactly one of its push buttons has the primary look: the default or an accepting one, or the only
// button. A wizard's Cancel stands on the side of the rejecting button of a button box.
#include <QStringList>

namespace Screenshots {

/// The faults of the button boxes of every shown window, one line each.
QStringList buttonFaults();

} // namespace Screenshots
