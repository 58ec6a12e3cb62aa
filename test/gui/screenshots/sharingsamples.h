#pragma once

#include "screenshotlist.h"

namespace Screenshots {

/// What the sharing tab of a synced file with a link, a user, a group and a mail share shows, over
/// an in-process test server.
enum class ShareViewState {
    /// The list of the file's shares.
    List,
    /// The details page of the link share.
    Details,
    /// The recipients the server suggests for "ma" under the search field.
    ShareeSuggestions,
    /// The question for the password of a new link, which the server requires.
    PasswordDialog,
};
Sample shareViewSample(ShareViewState state);
/// The tray window with its file details drawer open on the sharing tab of that file, as the
/// file manager's share command opens it.
Sample fileDetailsDrawerSample();
/// The dialog that asks for the password of a share.
Sample sharePasswordSample();

} // namespace Screenshots
