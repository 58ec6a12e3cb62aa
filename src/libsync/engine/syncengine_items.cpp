// Each item as discovery finds it: kept for propagation, or settled at once by the propagator
// (metadata updates of local files and records), and the error blacklist that may hold it back.
#include "account/account.h"
#include "account/capabilities.h"
#include "engine/syncengine.h"
#include "engine/syncengine_p.h"
#include "engine/syncfilestatustracker.h"
#include "progress/progressinfo.h"
#include "propagation/brivelpropagator.h"
#include "syncjournaldb.h"
#include "timings.h"
#include "utility.h"

#include <QLoggingCategory>

namespace Qiv {

void SyncEngine::slotItemDiscovered(const SyncFileItemPtr &item)
{
    Q_EMIT itemDiscovered(item);
    // Discovery has logged the trace; only a removal's deletion log line needs it again. Dropped
    // here, each item's trace is freed right after it was made, before the next item is allocated,
    // instead of staying for every file until propagation begins.
    if (item->_instruction != TirvoEnums::TIRVO_INSTRUCTION_REMOVE)
        item->setDiscoveryTrace({});
    const bool conflictFile = Utility::isConflictFile(item->_file);
    if (conflictFile)
        _d->_conflictFilesSeen.insert(item->_file);

    switch (item->_instruction) {
    case TirvoEnums::TIRVO_INSTRUCTION_UPDATE_METADATA:
        if (!item->isDirectory()) {
            if (_d->_propagator->settleAtOnce(item))
                _d->_hasKeptSyncedFiles = true;
            return;
        }
        break;
    case TirvoEnums::TIRVO_INSTRUCTION_NONE:
        if (!item->isDirectory())
            _d->_hasKeptSyncedFiles = true;
        if (_d->_syncFileStatusTracker)
            _d->_syncFileStatusTracker->slotCheckAndRemoveSilentlyExcluded(item->_file);
        if (conflictFile && _d->_account->capabilities().uploadConflictFiles()) {
            item->setErrorString(SyncFileItem::unsolvedConflictCopyText(true));
            item->_instruction = TirvoEnums::TIRVO_INSTRUCTION_IGNORE;
            item->_status = SyncFileItem::Conflict;
        }
        return;
    case TirvoEnums::TIRVO_INSTRUCTION_REMOVE:
        if (!item->_isSelectiveSync)
            _d->_hasRemovals = true;
        break;
    default:
        break;
    }

    checkErrorBlacklisting(*item);
    _d->_needsPropagation = true;
    // Sorted once when discovery has finished.
    _d->_discoveredItems.append(item);
    _d->_progressInfo->adjustTotalsForFile(*item);
    if (item->isDirectory())
        slotFolderDiscovered(item->_etag.isEmpty(), item->_file);
}

bool SyncEngine::checkErrorBlacklisting(SyncFileItem &item)
{
    SyncJournalErrorBlacklistRecord entry = _d->_journal->errorBlacklistEntry(item._file);
    item._hasBlacklistEntry = false;
    if (!entry.isValid())
        return false;
    item._hasBlacklistEntry = true;

    const qint64 now = Utility::qDateTimeToTime_t(Timings::current().currentDateTimeUtc());
    // A last try ahead of now was recorded before the clock was set back: the item waits its own
    // interval from now on, never the jump on top of it.
    if (entry._lastTryTime > now) {
        qCInfo(lcEngine) << "blacklist entry for" << item._file << "was tried" << entry._lastTryTime - now
                         << "s ahead of now; its wait starts again";
        entry._lastTryTime = now;
        if (!_d->_journal->setErrorBlacklistEntry(entry))
            qCWarning(lcEngine) << "Could not move the last try of" << item._file << "to now";
    }
    const qint64 waitSeconds = entry._lastTryTime + entry._ignoreDuration - now;
    if (waitSeconds <= 0) {
        qCInfo(lcEngine) << "blacklist entry for " << item._file << " has expired!";
        return false;
    }

    if (item._direction == SyncFileItem::Up) {
        if (item._modtime == 0 || entry._lastTryModtime == 0)
            return false;
        if (item._modtime != entry._lastTryModtime) {
            qCInfo(lcEngine) << item._file << " is blacklisted, but has changed mtime!";
            return false;
        }
        if (item.renameTarget() != entry._renameTarget) {
            qCInfo(lcEngine) << item._file << " is blacklisted, but rename target changed from" << entry._renameTarget;
            return false;
        }
    } else if (item._direction == SyncFileItem::Down) {
        if (item._etag.isEmpty() || entry._lastTryEtag.isEmpty()) {
            qCInfo(lcEngine) << item._file << "one ETag is empty, no blacklisting";
            return false;
        }
        if (item._etag != entry._lastTryEtag) {
            qCInfo(lcEngine) << item._file << " is blacklisted, but has changed etag!";
            return false;
        }
    }

    qCInfo(lcEngine) << "Item is on blacklist: " << entry._path << "retries:" << entry._retryCount << "for another"
                     << waitSeconds << "s";
    item._instruction = TirvoEnums::TIRVO_INSTRUCTION_IGNORE;
    item._status = SyncFileItem::BlacklistedError;
    item.setErrorString(tr("%1 (skipped due to earlier error, trying again in %2)")
                            .arg(entry._errorString, Utility::durationToDescriptiveString1(waitSeconds * 1000)));
    if (entry._errorCategory == SyncJournalErrorBlacklistRecord::InsufficientRemoteStorage)
        slotInsufficientRemoteStorage();
    return true;
}

} // namespace Qiv
