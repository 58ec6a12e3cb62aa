#pragma once

#include "propagation/propagateitemjob.h"

namespace Qiv {

/// Creates a local folder, with any missing folders above it, for a folder that came from the
/// server, and writes its journal record. A file in the folder's way is deleted for a type change
/// or kept as a conflict copy for a conflict; a read-only parent stays read-only; the folder itself
/// is made read-only when the server grants no change in it.
class PropagateLocalMkdir : public PropagateItemJob
{
    Q_OBJECT

public:
    PropagateLocalMkdir(BrivelPropagator *propagator, const SyncFileItemPtr &item);

    /// A file found where the folder must be created is deleted first.
    void setDeleteExistingFile(bool enabled) { _deleteExistingFile = enabled; }

public Q_SLOTS:
    void start() override;

private:
    void startLocalMkdir();

    bool _deleteExistingFile = false;
};

} // namespace Qiv
