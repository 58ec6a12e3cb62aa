#pragma once

#include "screenshotlist.h"

namespace Screenshots {

/// The sharing tab of a synced file with a link, a user, a group and a mail share, over an
/// in-process test server; with `details`, the details page of the link share is open.
Sample shareViewSample(bool details);
/// The dialog that asks for the password of a share.
Sample sharePasswordSample();

} // namespace Screenshots
