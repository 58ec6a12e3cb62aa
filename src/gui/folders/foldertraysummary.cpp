/*
 * Condenses the sync state of a list of folders into one status, a conflict flag and a progress
 * pointer, and turns such values into a tooltip sentence. The two steps share no state: a caller
 * passes what the first yields to the second. A lone folder keeps nearly its exact status and
 * supplies live progress, while several folders are folded into flags that are ranked at the end.
 */
#include "folders/foldertraysummary.h"

#include "engine/syncengine.h"
#include "folders/folder.h"
#include "progress/progressinfo.h"
#include "utility.h"

namespace Qiv {

namespace {

// Old conflict items count as much as new ones: 0 new and 2 old still give true.
bool hasUnresolvedConflicts(const SyncResult &result)
{
    return result.numNewConflictItems() + result.numOldConflictItems() > 0;
}

} // namespace

void FolderTraySummary::overallStatus(const QList<Folder *> &folders, SyncResult::Status *status,
    bool *unresolvedConflicts, const ProgressInfo **progress)
{
    *status = SyncResult::Undefined;
    *unresolvedConflicts = false;
    if (folders.isEmpty())
        return;

    // A lone folder keeps finer states than the fold below: SyncPrepare stays SyncPrepare here,
    // but becomes SyncRunning among several folders.
    if (folders.size() == 1) {
        const Folder *folder = folders.first();
        if (!folder)
            return;
        const SyncResult result = folder->syncResult();
        if (folder->syncPaused()) {
            *status = SyncResult::Paused;
        } else {
            switch (result.status()) {
            case SyncResult::Undefined:
                // A single folder that has no result at all is not fine.
                *status = SyncResult::Error;
                break;
            case SyncResult::Problem:
                *status = SyncResult::Success;
                break;
            default:
                *status = result.status();
            }
        }
        *unresolvedConflicts = hasUnresolvedConflicts(result);
        *progress = &folder->syncEngine().progressInfo();
        return;
    }

    bool paused = false;
    bool running = false;
    bool success = false;
    bool error = false;
    for (const Folder *folder : folders) {
        // The first failed folder decides; the others are not looked at.
        if (error)
            break;
        if (!folder)
            continue;
        const SyncResult result = folder->syncResult();
        // The pause hides the folder's last result: a paused folder that ended in Error counts as
        // paused and does not stop the loop.
        if (folder->syncPaused()) {
            paused = true;
        } else {
            switch (result.status()) {
            // Adds no flag, so unlike for a lone folder, Undefined is no error here.
            case SyncResult::Undefined:
            case SyncResult::NotYetStarted:
                break;
            case SyncResult::SyncPrepare:
            case SyncResult::SyncRunning:
                running = true;
                break;
            case SyncResult::SyncAbortRequested:
            case SyncResult::Paused:
                paused = true;
                break;
            case SyncResult::Success:
            case SyncResult::Problem:
                success = true;
                break;
            case SyncResult::Error:
            case SyncResult::SetupError:
                error = true;
                break;
            }
        }
        // Runs for the failed folder too, since the loop ends only at the start of the next pass;
        // conflicts in folders after it stay uncounted.
        if (hasUnresolvedConflicts(result))
            *unresolvedConflicts = true;
    }

    // The order ranks the flags: one paused, one running and one successful folder give Paused.
    // With no flag set, as for two folders in NotYetStarted, the status stays Undefined.
    if (error)
        *status = SyncResult::Error;
    else if (paused)
        *status = SyncResult::Paused;
    else if (running)
        *status = SyncResult::SyncRunning;
    else if (success)
        *status = SyncResult::Success;
}

QString FolderTraySummary::tooltipStatusString(
    SyncResult::Status status, bool unresolvedConflicts, bool paused, const ProgressInfo *progress)
{
    QString text;
    switch (status) {
    case SyncResult::Undefined:
        text = tr("Undefined state.");
        break;
    case SyncResult::NotYetStarted:
        text = tr("Waiting to start syncing.");
        break;
    case SyncResult::SyncPrepare:
        text = tr("Preparing for sync.");
        break;
    case SyncResult::SyncRunning:
        // The null test must come first, as the code below dereferences progress; outside
        // propagation the plain text is used.
        if (!progress || progress->status() != ProgressInfo::Propagating) {
            text = tr("Sync is running.");
            break;
        }
        {
            // The enclosing block ends the scope of these constants before the next case label,
            // since C++ forbids jumping past their initialisation.
            const quint64 remaining = progress->totalProgress().estimatedEta;
            const bool trustEta = progress->trustEta();
            if (progress->totalSize() != 0) {
                const QString size = Utility::octetsToString(progress->totalSize());
                if (!trustEta)
                    text = tr("Syncing %1").arg(size);
                else if (remaining > 0)
                    text = tr("Syncing %1 (%2 left)").arg(size, Utility::durationToDescriptiveString1(remaining));
                else
                    text = tr("Syncing %1 (A few seconds left)").arg(size);
            } else {
                const qint64 current = progress->currentFile();
                // Keeps the total from falling below the current number: file 5 with a total of 3
                // reads "5 of 5".
                const qint64 total = std::max(progress->totalFiles(), current);
                if (!trustEta)
                    text = tr("Syncing %1 of %2").arg(current).arg(total);
                else if (remaining > 0)
                    text = tr("Syncing %1 of %2 (%3 left)")
                               .arg(QString::number(current), QString::number(total),
                                   Utility::durationToDescriptiveString1(remaining));
                else
                    text = tr("Syncing %1 of %2 (A few seconds left)").arg(current).arg(total);
            }
        }
        break;
    case SyncResult::SyncAbortRequested:
        text = tr("Sync request was cancelled.");
        break;
    case SyncResult::Success:
    case SyncResult::Problem:
        text = unresolvedConflicts ? tr("Sync finished with unresolved conflicts.") : tr("Last sync was successful.");
        break;
    case SyncResult::Error:
        break;
    case SyncResult::SetupError:
        text = tr("Setup error.");
        break;
    case SyncResult::Paused:
        text = tr("Sync is paused.");
        break;
    }
    // Wraps whichever text was chosen, for example "Last sync was successful. (Sync is paused)".
    if (paused)
        text = tr("%1 (Sync is paused)").arg(text);
    return text;
}

} // namespace Qiv
