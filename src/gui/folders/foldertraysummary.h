#pragma once

#include "discovery/syncresult.h"

#include <QCoreApplication>
#include <QList>
#include <QString>

namespace Qiv {

class Folder;
class ProgressInfo;

/// What the tray icon and its tooltip show of a list of folders: one status for all of them and
/// its text; the texts are translated as the folder manager's.
class FolderTraySummary
{
    Q_DECLARE_TR_FUNCTIONS(Qiv::FolderMan)
public:
    /// Condenses the folders' last results into one status for the tray. `status` and
    /// `unresolvedConflicts` are always written; `progress` only for exactly one non-null folder
    /// (its engine's progress). Among several folders the first with Error or SetupError decides,
    /// and later folders are not looked at.
    static void overallStatus(const QList<Folder *> &folders, SyncResult::Status *status, bool *unresolvedConflicts,
        const ProgressInfo **progress);
    /// The tooltip text of a status; `progress` may be null.
    static QString tooltipStatusString(
        SyncResult::Status status, bool unresolvedConflicts, bool paused, const ProgressInfo *progress);
};

} // namespace Qiv
