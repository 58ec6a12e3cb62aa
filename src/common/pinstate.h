#pragma once

#include <QObject>

namespace Qiv {
Q_NAMESPACE

/// The user's wish for the local presence of an item; stored per path in the journal.
enum class PinState {
    /// No state of its own: the effective state of the nearest folder above applies.
    /// Storing it deletes the stored state.
    Inherited = 0,
    AlwaysLocal = 1,
    OnlineOnly = 2,
    Unspecified = 3,
    Excluded = 4,
};
Q_ENUM_NS(PinState)

/// What the user can expect of a folder's content, derived from pin states and item kinds.
enum class VfsItemAvailability {
    AlwaysLocal = 0,
    AllHydrated = 1,
    Mixed = 2,
    AllDehydrated = 3,
    OnlineOnly = 4,
};
Q_ENUM_NS(VfsItemAvailability)

} // namespace Qiv
