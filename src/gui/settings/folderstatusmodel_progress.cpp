// The folder status model's progress of the folders' runs and its following of their sync states.
#include "folders/folder.h"
#include "folders/folderman.h"
#include "folders/foldersyncqueue.h"
#include "progress/progressdispatcher.h"
#include "progress/progressinfo.h"
#include "settings/folderstatusmodel.h"
#include "settings/folderstatusmodel_p.h"
#include "utility.h"

#include <QWidget>
#include <algorithm>
#include <cmath>

namespace Qiv {

using namespace FolderStatusModelDetail;

// ---- progress and sync states ----

void FolderStatusModel::slotSetProgress(const ProgressInfo &progress)
{
    // The qualified call asks for the QObject owner; the model's own parent function takes an
    // index. Nothing is computed while the page is hidden.
    const auto page = qobject_cast<QWidget *>(QObject::parent());
    if (!page || !page->isVisible())
        return;
    const auto folder = qobject_cast<Folder *>(sender());
    const int row = rootRow(folder);
    if (!folder || row == -1)
        return;
    // From here on, "A few seconds left" can appear only after a real estimate has been shown.
    if (progress.status() == ProgressInfo::Starting)
        _etaShown = false;
    computeProgress(progress, &_folders[row]._progress);
    const QModelIndex index = indexForRoot(row);
    // Naming the two roles spares the views from querying everything else at each progress signal.
    Q_EMIT dataChanged(index, index, {ItemTextRole, Qt::ToolTipRole});
}

// Writes the texts and the percentage for one root row. Discovery with a known folder name and
// reconciling set the overall text alone and return, so the item text and percentage keep their
// previous values; other states go on to the item and overall computations.
void FolderStatusModel::computeProgress(const ProgressInfo &progress, SubFolderInfo::FolderProgress *pi)
{
    if (progress.status() == ProgressInfo::Discovering) {
        if (!progress._currentDiscoveredRemoteFolder.isEmpty()) {
            pi->_overallText = tr("Checking for changes in remote \"%1\"").arg(progress._currentDiscoveredRemoteFolder);
            return;
        }
        // The local name is shown only when no remote one is set. With neither, the code falls
        // through to the general texts.
        if (!progress._currentDiscoveredLocalFolder.isEmpty()) {
            pi->_overallText = tr("Checking for changes in local \"%1\"").arg(progress._currentDiscoveredLocalFolder);
            return;
        }
    } else if (progress.status() == ProgressInfo::Reconciling) {
        pi->_overallText = tr("Syncing local and remote changes");
        return;
    }

    if (!progress._lastCompletedItem._file.isEmpty() && Progress::isWarningKind(progress._lastCompletedItem._status))
        pi->_warningCount++;

    pi->_itemText = itemProgressText(progress);

    computeOverallProgress(progress, pi);
}

// Describes the transfer in one line. The item shown is the largest running one, or the last
// completed one when nothing runs; the bandwidths are summed over all running items.
QString FolderStatusModel::itemProgressText(const ProgressInfo &progress)
{
    SyncFileItem curItem = progress._lastCompletedItem;
    qint64 curItemProgress = -1;
    qint64 biggerItemSize = 0;
    quint64 estimatedUpBw = 0;
    quint64 estimatedDownBw = 0;
    QStringList allFilenames;
    for (const auto &citm : progress._currentItems) {
        // A progress of -1 means that no running item has been taken yet, so the first one always
        // replaces the completed item. After that only a larger, size-dependent item wins: with
        // sizes 5, 2 and 9, the picks are 5 and then 9.
        if (curItemProgress == -1 || (ProgressInfo::isSizeDependent(citm._item) && biggerItemSize < citm._item._size)) {
            curItemProgress = citm._progress.completed();
            curItem = citm._item;
            biggerItemSize = citm._item._size;
        }
        const auto bandwidth = quint64(progress.fileProgress(citm._item).estimatedBandwidth);
        // Whatever is not an upload counts as download bandwidth.
        if (citm._item._direction == SyncFileItem::Up)
            estimatedUpBw += bandwidth;
        else
            estimatedDownBw += bandwidth;
        // Two names are enough for the line, however many transfers run.
        if (allFilenames.size() < 2)
            allFilenames.append(QStringLiteral("\"%1\"").arg(lastSegment(citm._item._file)));
    }
    // Without running items the completed one is shown as done, as in "10 MB of 10 MB".
    if (curItemProgress == -1)
        curItemProgress = curItem._size;

    const QString itemFileName = curItem._file;
    const QString kindString = Progress::asActionString(curItem);

    QString fileProgressString;
    if (ProgressInfo::isSizeDependent(curItem)) {
        if (estimatedUpBw == 0 && estimatedDownBw == 0) {
            // All values go into one arg call, which replaces the markers in a single pass. With
            // chained calls, a file name containing "%3" would itself be filled in.
            fileProgressString = tr("%1 %2 (%3 of %4)")
                                     .arg(kindString, itemFileName, Utility::octetsToString(curItemProgress),
                                         Utility::octetsToString(curItem._size));
        } else {
            // Once a rate is known, the line names up to two running files and the rates in place
            // of the sizes. Each direction appears only if its sum is above zero.
            fileProgressString = tr("%1 %2 …").arg(kindString, allFilenames.join(QStringLiteral(", ")));
            if (estimatedDownBw > 0) {
                fileProgressString.append(tr(", "));
                fileProgressString.append(tr("↓ %1/s").arg(Utility::octetsToString(qint64(estimatedDownBw))));
            }
            if (estimatedUpBw > 0) {
                fileProgressString.append(tr(", "));
                fileProgressString.append(tr("↑ %1/s").arg(Utility::octetsToString(qint64(estimatedUpBw))));
            }
        }
    } else if (!kindString.isEmpty()) {
        fileProgressString = tr("%1 %2").arg(kindString, itemFileName);
    }
    return fileProgressString;
}

// Builds the overall line and the percentage. If no bytes are done yet, the line counts files
// only, and it is empty when no file has been started either.
void FolderStatusModel::computeOverallProgress(const ProgressInfo &progress, SubFolderInfo::FolderProgress *pi)
{
    const qint64 completedSize = progress.completedSize();
    const qint64 currentFile = progress.currentFile();
    // The totals are raised to what is already reached, so the text cannot read "file 12 of 10".
    const qint64 totalFileCount = std::max(progress.totalFiles(), currentFile);
    const qint64 totalSize = std::max(completedSize, progress.totalSize());

    QString overallSyncString;
    if (completedSize > 0) {
        const QString s1 = Utility::octetsToString(completedSize);
        const QString s2 = Utility::octetsToString(totalSize);
        const quint64 eta = progress.totalProgress().estimatedEta;
        if (progress.trustEta() && eta != 0) {
            _etaShown = true;
            // Each chained arg call fills the lowest markers left: the sizes take %1 and %2, the
            // counts %3 and %4, and the time last takes %5, although it stands first in the
            // sentence.
            overallSyncString = tr("%5 left, %1 of %2, file %3 of %4")
                                    .arg(s1, s2)
                                    .arg(currentFile)
                                    .arg(totalFileCount)
                                    .arg(Utility::durationToDescriptiveString1(eta));
        } else if (progress.trustEta() && _etaShown) {
            // A trusted estimate of zero after an earlier nonzero one means that the end is near.
            // Without an earlier one, the line below leaves the time out.
            overallSyncString
                = tr("A few seconds left, %1 of %2, file %3 of %4").arg(s1, s2).arg(currentFile).arg(totalFileCount);
        } else {
            overallSyncString = tr("%1 of %2, file %3 of %4").arg(s1, s2).arg(currentFile).arg(totalFileCount);
        }
    } else if (currentFile > 0) {
        overallSyncString = tr("File %1 of %2").arg(currentFile).arg(totalFileCount);
    }
    pi->_overallText = overallSyncString;

    int overallPercent = 0;
    if (totalFileCount > 0) {
        // Bytes and files are added up, each file weighing as much as one byte, so that a run of
        // empty files advances too. With 4 of 10 files and 500 of 990 bytes done, this is 504 /
        // 1000, or 50 percent. The check above keeps the divisor from being zero.
        const double ratio = double(progress.completedFiles() + completedSize) / double(totalSize + totalFileCount);
        overallPercent = std::clamp(int(std::round(ratio * 100.0)), 0, 100);
    }
    pi->_overallPercent = overallPercent;
}

// Replaces the row's progress according to the folder's sync state, then repaints the row. In
// states without a branch here, such as a running sync, the progress stays as slotSetProgress left
// it.
void FolderStatusModel::slotFolderSyncStateChange(Folder *f)
{
    const int row = rootRow(f);
    if (!f || row == -1)
        return;
    auto &pi = _folders[row]._progress;
    const SyncResult::Status state = f->syncResult().status();
    if (!f->canSync() || state == SyncResult::Success || state == SyncResult::Problem || state == SyncResult::Error) {
        pi = {};
    } else if (state == SyncResult::SyncPrepare) {
        pi = {};
        pi._overallText = tr("Preparing to sync …");
    } else if (state == SyncResult::NotYetStarted) {
        // The position in the queue equals the number of folders ahead, and each other running
        // folder adds one. At index 2 with one other running, the text says 3. A folder that is
        // not queued starts from -1, so with one other running it gets 0 and is about to start.
        qsizetype pos = _folderMan->syncQueue()->items().indexOf(f);
        for (Folder *other : _folderMan->map()) {
            if (other != f && other->isSyncRunning())
                ++pos;
        }
        pi = {};
        pi._overallText = pos < 1 ? tr("About to start syncing") : tr("Waiting for %n other folder(s) …", "", int(pos));
    }

    slotUpdateFolderState(f);

    // The tree is listed anew only after a run that ended in success or with problems and changed
    // folders. The reset comes first because fetchMore ignores a node that is already fetched.
    if (f->syncResult().folderStructureWasChanged() && (state == SyncResult::Success || state == SyncResult::Problem)) {
        const QModelIndex root = indexForRoot(row);
        _folders[row].resetSubs(this, root);
        fetchMore(root);
    }
}

void FolderStatusModel::slotFolderScheduleQueueChanged()
{
    // Each waiting text depends on the whole queue and on the other runs, so one change can alter
    // every row.
    for (Folder *folder : _folderMan->map())
        slotFolderSyncStateChange(folder);
}

void FolderStatusModel::slotUpdateFolderState(Folder *folder)
{
    if (!folder)
        return;
    for (int row = 0; row < _folders.size(); ++row) {
        if (_folders.at(row)._folder == folder) {
            const QModelIndex index = indexForRoot(row);
            // Without a list of roles, Qt takes all of the row's data as changed.
            Q_EMIT dataChanged(index, index);
        }
    }
}

void FolderStatusModel::slotNewBigFolder()
{
    auto folder = qobject_cast<Folder *>(sender());
    QIV_ASSERT(folder);
    const int row = rootRow(folder);
    if (row == -1)
        return;
    // The new listing reads the undecided list from the journal again, which is how the new folder
    // gets its mark. The listing answers later, so the root is suggested for expansion before its
    // children are there.
    const QModelIndex root = indexForRoot(row);
    _folders[row].resetSubs(this, root);
    fetchMore(root);
    Q_EMIT suggestExpand(root);
    Q_EMIT dirtyChanged();
}

} // namespace Qiv
