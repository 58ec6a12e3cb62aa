// The folder's removals: the question a run that would delete a large number of files asks before it
// goes on and what the answer does with the folder, the wipe of the folder's own state before its
// connection is removed, and the local copies of its encrypted folders.
#include "folders/folderremoval.h"

#include "folders/folder.h"
#include "folders/folderleftovers.h"
#include "folders/folderlocalchanges.h"
#include "folders/folderowner.h"
#include "folders/foldervfsstate.h"
#include "platform/filesystem.h"

#include <QFile>
#include <QFileInfo>
#include <QLoggingCategory>
#include <QMessageBox>
#include <algorithm>

namespace Qiv {

Q_DECLARE_LOGGING_CATEGORY(lcFolder)

FolderRemoval::FolderRemoval(Folder &folder)
    : _folder(folder)
{
}

// Only builds the box, so it needs no folder: the direction picks the text and the restore label,
// while the button roles stay the same for both directions.
QMessageBox *FolderRemoval::createRemoveAllFilesBox(SyncFileItem::Direction direction, const QString &folderName)
{
    const bool down = direction == SyncFileItem::Down;
    const QString text = down
        ? Folder::tr(
            "A large number of files in the server have been deleted.\nPlease confirm if you'd like to proceed with "
            "these deletions.\nAlternatively, you can restore all deleted files by uploading from '%1' folder to the "
            "server.")
              .arg(folderName)
        : Folder::tr(
            "A large number of files in your local '%1' folder have been deleted.\nPlease confirm if you'd like to "
            "proceed with these deletions.\nAlternatively, you can restore all deleted files by downloading them from "
            "the server.")
              .arg(folderName);
    // Without a parent nothing deletes the box by itself. askAboutToRemoveAllFiles() therefore
    // sets delete-on-close and ties the box to the folder's destruction.
    auto box = new QMessageBox(QMessageBox::Warning, Folder::tr("Remove all files?"), text, QMessageBox::NoButton,
        nullptr, Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint | Qt::WindowStaysOnTopHint);
    box->setObjectName(QStringLiteral("removeAllFilesBox"));
    // The roles are the contract with askAboutToRemoveAllFiles(), which finds the buttons by role
    // and not by their translated text. Each of the two roles must stay on exactly one button.
    box->addButton(Folder::tr("Proceed with Deletion"), QMessageBox::DestructiveRole);
    box->addButton(down ? Folder::tr("Restore Files to Server") : Folder::tr("Restore Files from Server"),
        QMessageBox::AcceptRole);
    return box;
}

// Returns as soon as the box is open; the answer arrives later through the finished signal. Until
// then the folder is paused and _pausedForPrompt holds the state it had before.
void FolderRemoval::askAboutToRemoveAllFiles(SyncFileItem::Direction direction, std::function<void(bool)> callback)
{
    QMessageBox *box = createRemoveAllFilesBox(direction, _folder.shortGuiLocalPath());
    box->setAttribute(Qt::WA_DeleteOnClose);
    const QList<QAbstractButton *> buttons = box->buttons();
    // The result of the search is dereferenced without a test against the end, which holds only
    // for roles that createRemoveAllFilesBox() gives to a button.
    const auto buttonOfRole = [box, &buttons](QMessageBox::ButtonRole role) {
        return *std::find_if(buttons.cbegin(), buttons.cend(),
            [box, role](QAbstractButton *button) { return box->buttonRole(button) == role; });
    };
    const QAbstractButton *keepButton = buttonOfRole(QMessageBox::AcceptRole);
    const QAbstractButton *proceedButton = buttonOfRole(QMessageBox::DestructiveRole);

    // The pause lasts as long as the box: it is never saved, so that an exit or a crash meanwhile
    // does not leave the folder paused without the user knowing.
    const bool wasPaused = _folder._definition.paused;
    // Set before the pause is applied, so that a save from here on already stores the earlier
    // state: FolderSettingsEntry::saveToSettings() prefers this value to the definition's own.
    _pausedForPrompt = std::optional<bool>(wasPaused);
    if (!wasPaused)
        _folder.applyPause(true);

    // The folder is the context object, so its destruction drops the connection and the lambda
    // cannot run with a dangling this. The captured buttons belong to the box and are only
    // compared by address.
    QObject::connect(
        box, &QMessageBox::finished, &_folder, [this, box, keepButton, proceedButton, wasPaused, callback] {
            const bool keep = box->clickedButton() == keepButton;
            const bool proceed = box->clickedButton() == proceedButton;
            // Only the proceed button deletes. A box closed without an answer cancels the run and
            // leaves the folder paused, so that resuming it asks again.
            callback(!proceed);
            // Neither restoring nor resuming happens here: the journal keeps its records and the
            // pause made for the question turns into an ordinary one.
            if (!keep && !proceed) {
                qCInfo(lcFolder) << "The remove-all question was closed without an answer, keeping" << _folder.alias()
                                 << "paused";
                // Must come before the save. While the value is set, the save would store the
                // state from before the question, and a restart would bring the folder back
                // unpaused.
                _pausedForPrompt.reset();
                _folder.saveToSettings();
                return;
            }
            if (keep) {
                FileSystem::setFolderMinimumPermissions(_folder.path());
                // The records are what make a file that exists on one side only look deleted on
                // the other. Once they are gone such a file counts as new and is copied over, so
                // the same steps serve both directions.
                _folder._journal.clearFileTable();
                // Otherwise an unchanged root ETag could pass for a server with nothing new to
                // look at.
                _folder._runState->forgetLastEtag();
                // Without records the journal cannot stand in for the local tree: the restoring run
                // must read all of it, or it would find nothing to restore.
                _folder.slotNextSyncFullLocalDiscovery();
                if (_folder._owner)
                    _folder._owner->scheduleFolder(&_folder);
            }
            // Cleared before the pause is lifted, so that a save from then on takes the paused
            // state from the definition again.
            _pausedForPrompt.reset();
            // A folder that was paused before the question stays paused after the answer, and one
            // that was resumed while the box was open needs no second change.
            if (_folder._definition.paused != wasPaused)
                _folder.applyPause(wasPaused);
        });
    // Covers a folder that goes away while the question is open: the box is deleted from the event
    // loop and no answer is handled.
    QObject::connect(&_folder, &QObject::destroyed, box, &QObject::deleteLater);
    box->open();
}

// Works from the outside in: what can still report changes or find the folder is detached first,
// then the journal is closed, and only then are its files deleted.
void FolderRemoval::wipeForRemoval()
{
    _folder._localChanges->disconnectFolderWatcher();
    _folder._leftovers->discardDownloadProgress();
    if (_folder._owner)
        _folder._owner->unregisterFolderPath(_folder.alias());
    // Closed before its file is removed below, since Windows generally refuses to delete a file
    // that is still open.
    _folder._journal.close();

    if (!QFileInfo(_folder.path()).isDir()) {
        qCCritical(lcFolder) << "db files are not going to be deleted, sync folder could not be found at"
                             << _folder.path();
        return;
    }
    const QString journalFile = _folder._journal.databaseFilePath();
    if (!QFileInfo::exists(journalFile)) {
        qCWarning(lcFolder) << "statedb is empty, can not remove.";
    } else if (QFile::remove(journalFile)) {
        qCInfo(lcFolder) << "wipe: Removed tirvo StateDB " << journalFile;
    } else {
        qCWarning(lcFolder) << "Failed to remove existing tirvo StateDB " << journalFile;
    }
    // SQLite keeps its shared memory, write-ahead log and rollback journal beside the database
    // under these suffixes. A log left behind could be applied to a new database of the same name.
    // Most of these files need not exist, so the results are ignored.
    for (const char *suffix : {".ctmp", "-shm", "-wal", "-journal"})
        QFile::remove(journalFile + QLatin1String(suffix));

    _folder._vfsState->stopForRemoval();
}

// Collects the encrypted directories that have no encrypted ancestor: with "a" and "a/b" both
// encrypted, the result is just "a/". Sets ok to whether the journal could be read; the list is of
// use only when it is true.
QStringList FolderRemoval::topMostEncryptedFolders(bool *ok)
{
    QStringList selected;
    *ok = _folder._journal.getFilesBelowPath(QByteArray(), [this, &selected](const SyncJournalFileRecord &record) {
        if (!record.isValid() || !record.isE2eEncrypted()
            || (record._type != TirvoEnums::ItemTypeDirectory && record._type != TirvoEnums::ItemTypeVirtualDirectory))
            return;
        // Climbs one level per round: for "a/b/c" it looks up "a/b" and then "a", and stops when
        // no slash is left.
        QString parent = record.path();
        while (true) {
            const qsizetype slash = parent.lastIndexOf(QLatin1Char('/'));
            if (slash <= 0)
                break;
            parent.truncate(slash);
            SyncJournalFileRecord parentRecord;
            // The path was shortened before this lookup, so continue moves on to the next ancestor
            // and the loop still ends. An ancestor that cannot be read counts as not encrypted.
            if (!_folder._journal.getFileRecord(parent.toUtf8(), &parentRecord)) {
                qCWarning(lcFolder) << "Failed to get file record for" << parent;
                continue;
            }
            if (parentRecord.isE2eEncrypted())
                return;
        }
        // The trailing slash is the form in which removeLocalE2eFiles() compares these paths with
        // the entries of the blacklist.
        selected.append(Utility::trailingSlashPath(record.path()));
    });
    return selected;
}

// Deletes nothing itself: it extends the selective sync blacklist and leaves the removal to the
// run it schedules. A failed journal read or an empty selection ends it before any list is
// written.
void FolderRemoval::removeLocalE2eFiles()
{
    qCDebug(lcFolder) << "Removing local E2EE files";
    bool ok = false;
    const QStringList selected = topMostEncryptedFolders(&ok);
    if (!ok) {
        qCWarning(lcFolder) << "Could not fetch E2EE folders to blacklist in this folder:" << _folder.path();
        return;
    }
    if (selected.isEmpty()) {
        qCWarning(lcFolder) << "No E2EE folders found at path" << _folder.path();
        return;
    }
    qCInfo(lcFolder) << "About to blacklist: " << selected;

    bool blockOk = false;
    const auto blockList = _folder._journal.getSelectiveSyncList(SyncJournalDb::SelectiveSyncBlackList, &blockOk);
    // Stays as it was read, to tell new entries from old ones, while the copy grows. With "a/"
    // blocked and "a/" and "b/" selected, changes becomes "b/" and expanded holds both.
    const QSet<QString> blocked(blockList.cbegin(), blockList.cend());
    QSet<QString> expanded = blocked;
    QStringList changes;
    for (const QString &folder : selected) {
        if (!blocked.contains(folder))
            changes.append(folder);
        expanded.insert(folder);
    }
    // A QSet has no defined order, so the list is sorted to be stored the same way each time.
    QStringList expandedList(expanded.cbegin(), expanded.cend());
    expandedList.sort();
    (void)_folder._journal.setSelectiveSyncList(SyncJournalDb::SelectiveSyncBlackList, expandedList);
    (void)_folder._journal.setSelectiveSyncList(SyncJournalDb::SelectiveSyncE2EeFoldersToRemoveFromBlackList, changes);
    // Everything was blocked already, so no run has to be stopped or started.
    if (changes.isEmpty())
        return;
    (void)_folder._journal.setSelectiveSyncList(SyncJournalDb::SelectiveSyncPendingBigFolderList, {});
    // A run under way began before the blacklist changed, so it is ended in favour of a new one.
    if (_folder.isBusy())
        _folder.slotTerminateSync();
    // Marks each newly blocked folder on both the remote and the local side, so that the next run
    // looks at it again instead of relying on what the journal knows.
    for (const QString &folder : std::as_const(changes)) {
        _folder._journal.schedulePathForRemoteDiscovery(folder.toUtf8());
        _folder._localChanges->schedulePathForLocalDiscovery(folder);
    }
    if (_folder._owner)
        _folder._owner->scheduleFolderForImmediateSync(&_folder);
}

} // namespace Qiv
