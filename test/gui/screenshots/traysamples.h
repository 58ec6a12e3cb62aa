#pragma once

#include "screenshotlist.h"

namespace Screenshots {

/// The tray's search with results of three providers and a "Load more results" row, over an
/// in-process test server.
Sample searchResultsSample();
/// The user status page of alice's account in the mode, "setStatus" or "statusMessage", over an
/// in-process test server with a status and two predefined ones.
Sample userStatusSample(const QString &mode);

} // namespace Screenshots
