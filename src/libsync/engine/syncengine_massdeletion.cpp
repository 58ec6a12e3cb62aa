// The question before a run that removes every synced file or more than the threshold, and the
// answer that goes on with it or cancels it.
#include "config/configfile.h"
#include "engine/syncengine.h"
#include "engine/syncengine_p.h"
#include "syncjournaldb.h"

#include <QLoggingCategory>
#include <QPointer>
#include <algorithm>

namespace Qiv {

bool SyncEngine::keepsSyncedFile() const
{
    if (_d->_hasKeptSyncedFiles)
        return true;
    // Files that change, move or come back are kept as well when the journal knew them before the
    // run; propagation has not touched their records yet.
    return std::any_of(_d->_discoveredItems.cbegin(), _d->_discoveredItems.cend(), [this](const SyncFileItemPtr &item) {
        if (item->isDirectory() || item->_instruction == TirvoEnums::TIRVO_INSTRUCTION_REMOVE
            || item->_instruction == TirvoEnums::TIRVO_INSTRUCTION_IGNORE)
            return false;
        SyncJournalFileRecord record;
        return _d->_journal->getFileRecord(item->_originalFile.toUtf8(), &record) && record.isValid();
    });
}

bool SyncEngine::handleMassDeletion()
{
    // The side most removals are made on.
    const auto removalDirection = [this] {
        int sideSum = 0;
        for (const SyncFileItemPtr &item : std::as_const(_d->_discoveredItems)) {
            if (item->_instruction == TirvoEnums::TIRVO_INSTRUCTION_REMOVE)
                sideSum += item->_direction == SyncFileItem::Down ? 1 : -1;
        }
        return sideSum >= 0 ? SyncFileItem::Down : SyncFileItem::Up;
    };

    // The question is whether the run removes every file that an earlier run synced: new files on
    // either side, which nothing could have synced yet, never count as kept.
    const bool allFilesDeleted = _d->_hasRemovals && !keepsSyncedFile();

    // The command-line client has nobody to ask: a run that would remove every synced file on one
    // side is declined, deletes nothing and leaves the journal as it was, so that the next run finds
    // the same removals again.
    if (_d->_syncOptions.isCmd()) {
        if (!allFilesDeleted)
            return false;
        qCWarning(lcEngine) << "Every file would be removed, and there is nobody to ask: declining the run";
        failSync(removalDirection() == SyncFileItem::Up
                ? tr("All files would be deleted on the server because none are left in the local folder. "
                     "Nothing was deleted. If this is intended, delete them on the server.")
                : tr("All local files would be deleted because none are left on the server. "
                     "Nothing was deleted. If this is intended, delete them locally."));
        return true;
    }

    // The desktop program asks only when the user wants to be asked.
    const ConfigFile config;
    if (!config.promptDeleteFiles())
        return false;
    int deletionCount = 0;
    for (const SyncFileItemPtr &item : std::as_const(_d->_discoveredItems)) {
        if (item->_instruction != TirvoEnums::TIRVO_INSTRUCTION_REMOVE)
            continue;
        if (!item->isDirectory()) {
            ++deletionCount;
            continue;
        }
        const bool listed = _d->_journal->listFilesInPath(
            item->_file.toUtf8(), [&deletionCount](const SyncJournalFileRecord &record) {
                if (record._type == TirvoEnums::ItemTypeFile
                    || record._type == TirvoEnums::ItemTypeVirtualFileDehydration)
                    ++deletionCount;
            });
        if (!listed)
            qCDebug(lcEngine) << "unable to find the number of files within a deleted folder:" << item->_file;
    }
    const bool thresholdExceeded = deletionCount > config.deleteFilesThreshold();
    if (!allFilesDeleted && !thresholdExceeded)
        return false;

    qCWarning(lcEngine) << "Many files are going to be deleted, asking the user";
    promptUserBeforePropagation([this, direction = removalDirection()](const std::function<void(bool)> &callback) {
        Q_EMIT aboutToRemoveAllFiles(direction, callback);
    });
    return true;
}

void SyncEngine::promptUserBeforePropagation(const std::function<void(const std::function<void(bool)> &)> &ask)
{
    // The question belongs to this run: the answer counts once, and not after the run or the engine
    // has ended.
    _d->_pendingQuestion = std::make_unique<QObject>();
    ask([this, guard = QPointer<QObject>(_d->_pendingQuestion.get())](bool cancel) {
        if (!guard)
            return;
        _d->_pendingQuestion.reset();
        cancelSyncOrContinue(cancel);
    });
}

void SyncEngine::cancelSyncOrContinue(bool cancel)
{
    if (!_d->_isSyncRunning)
        return;
    if (cancel) {
        qCInfo(lcEngine) << "User aborted sync";
        finalize(false);
    } else {
        finishSync();
    }
}

} // namespace Qiv
