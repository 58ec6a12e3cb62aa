// The folder status model's application of the selective sync chosen in its rows, and the answers
// to the big folders that wait for a decision.
#include "folders/folder.h"
#include "folders/folderman.h"
#include "settings/folderstatusmodel.h"

#include <QSet>

namespace Qiv {

// ---- selective sync ----

QStringList FolderStatusModel::createBlackList(const SubFolderInfo &root, const QStringList &oldBlackList) const
{
    // Works recursively from the check states. A checked node adds nothing, and an unchecked one
    // adds its own path, which stands for everything below it. Only a partly checked node has to
    // be looked into.
    switch (root._checked) {
    case Qt::Checked:
        return {};
    case Qt::Unchecked:
        return {root._path};
    case Qt::PartiallyChecked:
        break;
    }
    QStringList result;
    if (root._fetched) {
        for (const SubFolderInfo &sub : root._subs)
            result += createBlackList(sub, oldBlackList);
    } else {
        // The rows below were never loaded, so the user cannot have changed them, and the old
        // entries under this path are carried over. If "Docs/" is partly checked and unlisted,
        // "Photos/" is unchecked and the old list is "Docs/Old/" and "Music/", a root with
        // "Music/" now checked gives "Docs/Old/" and "Photos/".
        for (const QString &entry : oldBlackList) {
            if (entry.startsWith(root._path))
                result.append(entry);
        }
    }
    return result;
}

// Compares the rows with the stored black list folder by folder and writes the outcome, at once or
// after the running sync has ended. A folder whose black list cannot be read is skipped, and the
// others are still handled.
void FolderStatusModel::slotApplySelectiveSync()
{
    for (const SubFolderInfo &root : std::as_const(_folders)) {
        Folder *folder = root._folder;
        SyncJournalDb &journal = folder->journalDb();
        if (!root._fetched) {
            // The user saw none of this folder's subfolders, so there is nothing to apply; its
            // pending big-folder decisions stay for the notice to ask about.
            continue;
        }
        bool ok = false;
        const QStringList oldBlackList = journal.getSelectiveSyncList(SyncJournalDb::SelectiveSyncBlackList, &ok);
        if (!ok) {
            qCWarning(lcFolderStatus) << "Could not read selective sync list from db.";
            continue;
        }
        const QStringList blackList = createBlackList(root, oldBlackList);
        const QStringList undecided
            = journal.getSelectiveSyncList(SyncJournalDb::SelectiveSyncPendingBigFolderList, &ok);

        // Terminate first and write once the run has ended: a run that began its discovery with
        // the old list would otherwise propagate on it.
        QSet<QString> changes;
        // The two loops collect the paths found in just one of the lists. From old "A/" and "B/"
        // to new "B/" and "C/", the changes are "A/" and "C/".
        for (const QString &path : oldBlackList) {
            if (!blackList.contains(path))
                changes.insert(path);
        }
        for (const QString &path : blackList) {
            if (!oldBlackList.contains(path))
                changes.insert(path);
        }

        // The lists are captured by value, because this can run long after the loop and its locals
        // are gone.
        const auto write = [this, folder, oldBlackList, blackList, undecided, changes] {
            SyncJournalDb &db = folder->journalDb();
            if (!db.setSelectiveSyncList(SyncJournalDb::SelectiveSyncBlackList, blackList))
                qCWarning(lcFolderStatus) << "Could not store the black list";
            QStringList toAdd;
            // Folders that were excluded or undecided and are not excluded now go to the white
            // list, as accepted. With old "A/", undecided "Big/" and new "Big/", only "A/" is
            // added.
            for (const QString &path : oldBlackList + undecided) {
                if (!blackList.contains(path) && !toAdd.contains(path))
                    toAdd.append(path);
            }
            if (!toAdd.isEmpty()) {
                bool whiteOk = false;
                QStringList whiteList = db.getSelectiveSyncList(SyncJournalDb::SelectiveSyncWhiteList, &whiteOk);
                // The stored white list is written back only if it could be read; otherwise the
                // additions alone would replace it.
                if (whiteOk && !db.setSelectiveSyncList(SyncJournalDb::SelectiveSyncWhiteList, whiteList + toAdd))
                    qCWarning(lcFolderStatus) << "Could not store the white list";
            }
            // Applying answers every pending question, since each undecided folder is now either
            // excluded or accepted.
            if (!db.setSelectiveSyncList(SyncJournalDb::SelectiveSyncPendingBigFolderList, {}))
                qCWarning(lcFolderStatus) << "Could not store the undecided list";
            if (changes.isEmpty())
                return;
            // Each changed path is marked for both the remote and the local discovery, so that the
            // next run looks at it again on both sides. Without changes no sync is scheduled.
            for (const QString &path : changes) {
                db.schedulePathForRemoteDiscovery(path.toUtf8());
                folder->localChanges()->schedulePathForLocalDiscovery(path);
            }
            _folderMan->scheduleFolderForImmediateSync(folder);
        };
        writeNowOrAfterSync(folder, !changes.isEmpty(), write);
    }
    // The reset waits until the loop is done, as the loop holds references into _folders.
    resetFolders();
}

void FolderStatusModel::writeNowOrAfterSync(Folder *folder, bool changesSync, const std::function<void()> &write)
{
    // A running sync is disturbed only if the write affects what it syncs. An idle folder, or a
    // write without changes, is handled at once.
    if (!changesSync || !folder->isBusy()) {
        write();
        return;
    }
    // The caller resets the rows right away, while the journal still has the old lists. A second
    // reset after the delayed write makes the rows show the new ones.
    runAfterSync(folder, this, [this, write] {
        write();
        resetFolders();
    });
}

void FolderStatusModel::runAfterSync(Folder *folder, QObject *context, const std::function<void()> &action)
{
    // The connection has to exist before the sync is told to stop, or a signal emitted during that
    // call would be missed. It fires once, so later runs do not repeat the action, and it is
    // dropped if the context object is destroyed first.
    connect(folder, &Folder::syncFinished, context, action, Qt::SingleShotConnection);
    folder->slotTerminateSync();
}

// Accepts every undecided folder: it leaves the black list, joins the white list, and the pending
// list is emptied. Folders with nothing pending are passed over, so their running syncs go on.
void FolderStatusModel::slotSyncAllPendingBigFolders()
{
    for (const SubFolderInfo &root : std::as_const(_folders)) {
        // Folders whose first level was never listed are accepted too: the user said "all".
        Folder *folder = root._folder;
        SyncJournalDb &journal = folder->journalDb();
        bool ok = false;
        const QStringList undecided
            = journal.getSelectiveSyncList(SyncJournalDb::SelectiveSyncPendingBigFolderList, &ok);
        if (!ok) {
            qCWarning(lcFolderStatus) << "Could not read selective sync list from db.";
            return;
        }
        if (undecided.isEmpty())
            continue;
        QStringList blackList = journal.getSelectiveSyncList(SyncJournalDb::SelectiveSyncBlackList, &ok);
        if (!ok) {
            qCWarning(lcFolderStatus) << "Could not read selective sync list from db.";
            return;
        }
        const QStringList whiteList = journal.getSelectiveSyncList(SyncJournalDb::SelectiveSyncWhiteList, &ok);
        if (!ok) {
            qCWarning(lcFolderStatus) << "Could not read selective sync list from db.";
            return;
        }
        for (const QString &path : undecided)
            blackList.removeAll(path);

        const auto write = [this, folder, blackList, whiteList, undecided] {
            SyncJournalDb &db = folder->journalDb();
            // The order matters: the first failure stops the chain, so the pending list is emptied
            // only when both other lists are stored.
            if (!db.setSelectiveSyncList(SyncJournalDb::SelectiveSyncBlackList, blackList)
                || !db.setSelectiveSyncList(SyncJournalDb::SelectiveSyncWhiteList, whiteList + undecided)
                || !db.setSelectiveSyncList(SyncJournalDb::SelectiveSyncPendingBigFolderList, {}))
                qCWarning(lcFolderStatus) << "Could not store the selective sync lists";
            for (const QString &path : undecided) {
                db.schedulePathForRemoteDiscovery(path.toUtf8());
                folder->localChanges()->schedulePathForLocalDiscovery(path);
            }
            _folderMan->scheduleFolder(folder);
        };
        // Accepted folders always change what is synced, so a busy folder's run is ended before
        // the write.
        writeNowOrAfterSync(folder, true, write);
    }
    resetFolders();
}

// Declining only empties the pending lists. The black list stays as it is and no sync is
// scheduled.
void FolderStatusModel::slotSyncNoPendingBigFolders()
{
    for (const SubFolderInfo &root : std::as_const(_folders)) {
        if (!root._folder->journalDb().setSelectiveSyncList(SyncJournalDb::SelectiveSyncPendingBigFolderList, {}))
            qCWarning(lcFolderStatus) << "Could not store the undecided list";
    }
    resetFolders();
}

} // namespace Qiv
