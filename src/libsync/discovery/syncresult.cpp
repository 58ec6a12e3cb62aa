/*
 * Condenses the outcome of one sync run into counters, flags, error lines and the first item of
 * several kinds. Each finished item passes through processCompletedItem(), which first sets the
 * flags that apply whatever the outcome, then sorts the item by status and, for changes on the
 * local disk, by instruction. The overall status is set separately through setStatus() and is not
 * derived from the counts. Counts add up until reset().
 */
#include "discovery/syncresult.h"

namespace Qiv {

namespace {

/// Counts an item of one kind, remembering the first one.
void count(int &counter, SyncFileItemPtr &firstItem, const SyncFileItemPtr &item)
{
    ++counter;
    // The shared pointer keeps the first item alive, and later changes to that item show through
    // it.
    if (!firstItem)
        firstItem = item;
}

} // namespace

void SyncResult::setStatus(Status status)
{
    _status = status;
    // Every status change renews the time, not just the end of a run.
    _syncTime = QDateTime::currentDateTimeUtc();
}

QString SyncResult::statusString() const
{
    switch (_status) {
    case Undefined:
        return QStringLiteral("Undefined");
    case NotYetStarted:
        return QStringLiteral("Not yet started");
    case SyncPrepare:
        return QStringLiteral("Preparing to sync");
    case SyncRunning:
        return QStringLiteral("Sync running");
    case SyncAbortRequested:
        return QStringLiteral("Sync request cancelled");
    case Success:
        return QStringLiteral("Success");
    case Problem:
        return QStringLiteral("Success, some files were ignored.");
    case Error:
        return QStringLiteral("Error");
    case SetupError:
        return QStringLiteral("Setup error");
    case Paused:
        return QStringLiteral("Sync paused");
    }
    // A value that matches no case gives a null string.
    return QString();
}

void SyncResult::reset()
{
    *this = SyncResult();
}

void SyncResult::processCompletedItem(const SyncFileItemPtr &item)
{
    if (Progress::isWarningKind(item->_status))
        _foundFilesNotSynced = true;

    // Instructions are bit flags, so one mask tests all four; a folder that only gets new metadata
    // leaves the flag alone.
    if (item->isDirectory()
        && (item->_instruction
            & (TirvoEnums::TIRVO_INSTRUCTION_REMOVE | TirvoEnums::TIRVO_INSTRUCTION_RENAME
                | TirvoEnums::TIRVO_INSTRUCTION_NEW | TirvoEnums::TIRVO_INSTRUCTION_TYPE_CHANGE)))
        _folderStructureWasChanged = true;

    // Counted apart from the switch below, which a locked item still enters: a locked download
    // with instruction SYNC and no error text raises both _numLockedItems and _numUpdatedItems.
    if (item->_status == SyncFileItem::FileLocked)
        count(_numLockedItems, _firstItemLocked, item);

    switch (item->_status) {
    case SyncFileItem::Conflict:
    case SyncFileItem::FileNameInvalid:
    case SyncFileItem::FileNameInvalidOnServer:
    case SyncFileItem::FileNameClash:
        // Only a conflict found in this run has the CONFLICT instruction; others are merely
        // counted, without a first item.
        if (item->_instruction == TirvoEnums::TIRVO_INSTRUCTION_CONFLICT)
            count(_numNewConflictItems, _firstNewConflictItem, item);
        else
            ++_numOldConflictItems;
        return;
    case SyncFileItem::FatalError:
    case SyncFileItem::NormalError:
        // The two-argument arg() fills both places in one pass, so a file name containing "%2"
        // stays as it is.
        _errors.append(tr("%1: %2").arg(item->_file, item->errorString()));
        count(_numErrorItems, _firstItemError, item);
        return;
    // Adds no error line or count; isWarningKind() has already flagged it above.
    case SyncFileItem::SoftError:
        break;
    default:
        // Only changes that reached the local disk without a problem are counted; a download whose
        // content the local file held already changed nothing there.
        if (item->_direction == SyncFileItem::Down && item->_status != SyncFileItem::FileIgnored
            && item->errorString().isEmpty() && !item->_contentWasCurrent) {
            switch (item->_instruction) {
            case TirvoEnums::TIRVO_INSTRUCTION_NEW:
            case TirvoEnums::TIRVO_INSTRUCTION_TYPE_CHANGE:
                count(_numNewItems, _firstItemNew, item);
                break;
            case TirvoEnums::TIRVO_INSTRUCTION_REMOVE:
                count(_numRemovedItems, _firstItemDeleted, item);
                break;
            case TirvoEnums::TIRVO_INSTRUCTION_SYNC:
                count(_numUpdatedItems, _firstItemUpdated, item);
                break;
            case TirvoEnums::TIRVO_INSTRUCTION_RENAME:
                count(_numRenamedItems, _firstItemRenamed, item);
                break;
            default:
                break;
            }
            return;
        }
        break;
    }

    // Catches ignored items whose status is no warning, such as NoStatus.
    if (item->_instruction == TirvoEnums::TIRVO_INSTRUCTION_IGNORE)
        _foundFilesNotSynced = true;
}

} // namespace Qiv

#include "moc_syncresult.cpp"
