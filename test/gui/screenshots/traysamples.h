#pragma once

#include "screenshotlist.h"

namespace Screenshots {

/// The tray's search for "budget" over an in-process test server: with results of three providers
/// and a "Load more results" row, or, when nothing is found, its nothing-found view.
Sample searchResultsSample(bool found);
/// The user status page of alice's account in the mode, "setStatus" or "statusMessage", over an
/// in-process test server with a status and two predefined ones.
Sample userStatusSample(const QString &mode);

} // namespace Screenshots
