/*
 * Refreshes one file's placeholder state through the Vfs of the sync options, which must be set,
 * and only logs a failure.
 */
#include "propagation/propagatevfsupdatemetadatajob.h"

#include "propagation/brivelpropagator.h"

namespace Qiv {

void PropagateVfsUpdateMetadataJob::start()
{
    const QString filePath = propagator()->fullLocalPath(_item->_file);
    const auto result = propagator()->syncOptions()._vfs->refreshPlaceholderState(filePath, *_item);
    // Emitted before the result is looked at, so also after a failed refresh.
    emit propagator()->touchedFile(filePath);
    if (!result)
        qCWarning(lcPropagator) << "error when updating VFS metadata" << result.error();
    // The content is in place whatever the placeholder state says.
    done(SyncFileItem::Success, QString(), ErrorCategory::NoError);
}

} // namespace Qiv

#include "moc_propagatevfsupdatemetadatajob.cpp"
