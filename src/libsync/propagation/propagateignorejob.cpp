/*
 * Gives an item without transfer its final status, keeping one set earlier and otherwise deriving
 * it from the instruction, and hands it to done().
 */
#include "propagation/propagateignorejob.h"

#include "propagation/brivelpropagator.h"
#include "syncjournaldb.h"

namespace Qiv {

void PropagateIgnoreJob::start()
{
    SyncFileItem::Status status = _item->_status;
    if (status == SyncFileItem::NoStatus) {
        if (_item->_instruction == TirvoEnums::TIRVO_INSTRUCTION_ERROR) {
            status = SyncFileItem::NormalError;
        } else {
            status = SyncFileItem::FileIgnored;
            QIV_ASSERT(_item->_instruction == TirvoEnums::TIRVO_INSTRUCTION_IGNORE);
        }
    } else if (status == SyncFileItem::FileNameClash) {
        // Reported under the name the user sees on the server.
        const ConflictRecord conflict = propagator()->journal()->caseConflictRecordByPath(_item->_file);
        // The path is replaced before done(), so its log line and report use the new name. Without
        // a valid conflict record the path stays.
        if (conflict.isValid())
            _item->_file = QString::fromUtf8(conflict._initialBasePath);
    }
    done(status, _item->errorString(), ErrorCategory::NoError);
}

} // namespace Qiv

#include "moc_propagateignorejob.cpp"
