#pragma once

namespace Qiv {

/// The result of one sync run of a folder.
class SyncResult
{
public:
    /// The state of a folder's sync.
    enum Status {
        Undefined,
        NotYetStarted,
        SyncPrepare,
        SyncRunning,
        SyncAbortRequested,
        Success,
        Problem,
        Error,
        SetupError,
        Paused,
    };
};

} // namespace Qiv
