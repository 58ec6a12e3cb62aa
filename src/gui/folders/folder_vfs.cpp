// What a folder keeps locally outside a sync run: the hydration reports of its virtual files and the
// notices about big folders.
#include "account/account.h"
#include "config/configfile.h"
#include "config/logger.h"
#include "config/theme.h"
#include "dialogs/vfsdownloaderrordialog.h"
#include "engine/syncengine.h"
#include "filesystembase.h"
#include "folders/folder.h"
#include "folders/folderowner.h"
#include "platform/filesystem.h"
#include "utility.h"
#include "vfs.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLoggingCategory>
#include <set>

namespace Qiv {

Q_DECLARE_LOGGING_CATEGORY(lcFolder)

void Folder::slotHydrationStarts() { }

void Folder::slotHydrationDone()
{
    setSyncState(SyncResult::Success);
    reportSyncFinished();
    Q_EMIT syncStateChange();
}

void Folder::slotHydrationFailed(int errorCode, int statusCode, const QString &errorString, const QString &fileName)
{
    setSyncState(SyncResult::Error);
    const QString message = tr("Virtual file download failed with code \"%1\", status \"%2\" and error message \"%3\"")
                                .arg(errorCode)
                                .arg(statusCode)
                                .arg(errorString);
    _syncResult.appendErrorString(message);
    // open() returns at once, so the slot does not wait for the user; the dialog has no parent and
    // deletes itself when closed.
    auto dialog = new VfsDownloadErrorDialog(fileName, message);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->open();
    dialog->activateWindow();
    dialog->raise();
}

// Big folders

void Folder::slotNewBigFolderDiscovered(const QString &newFolder, bool isExternal)
{
    // List entries end with "/", so "Photos" becomes "Photos/". Without this form contains() would
    // miss an existing entry and the folder would be added a second time.
    const QString key = Utility::trailingSlashPath(newFolder);
    bool blockOk = false;
    bool allowOk = false;
    auto blockList = _journal.getSelectiveSyncList(SyncJournalDb::SelectiveSyncBlackList, &blockOk);
    const auto allowList = _journal.getSelectiveSyncList(SyncJournalDb::SelectiveSyncWhiteList, &allowOk);
    // Both lists must have been read: appending to a list that failed to load and writing it back
    // could replace the stored entries. A folder found in either list has been decided on already
    // and is not blocked again.
    if (blockOk && allowOk && !blockList.contains(key) && !allowList.contains(key)) {
        blockList.append(key);
        (void)_journal.setSelectiveSyncList(SyncJournalDb::SelectiveSyncBlackList, blockList);
    }
    if (!addPendingBigFolder(key))
        return;
    const QString message = isExternal ? tr("A folder from an external storage has been added.\n")
                                       : tr("A new folder larger than %1 MB has been added: %2.\n")
                                             .arg(ConfigFile().newBigFolderSizeLimit().second)
                                             .arg(newFolder);
    Logger::instance()->postGuiLog(Theme::instance()->appNameGUI(),
        message + tr("Please go in the settings to select it if you wish to download it."));
}

// Returns whether the pending list could be read, not whether the key was added. A key that is
// already pending also gives true, without a second newBigFolderDiscovered, so the callers still
// post their notice.
bool Folder::addPendingBigFolder(const QString &key)
{
    bool ok = false;
    auto pending = _journal.getSelectiveSyncList(SyncJournalDb::SelectiveSyncPendingBigFolderList, &ok);
    if (!ok)
        return false;
    if (!pending.contains(key)) {
        pending.append(key);
        (void)_journal.setSelectiveSyncList(SyncJournalDb::SelectiveSyncPendingBigFolderList, pending);
        Q_EMIT newBigFolderDiscovered(key);
    }
    return true;
}

// Handles a folder that grew past the limit. The setting picks the list: the blacklist if such
// folders should stop syncing, otherwise the whitelist. Once the key is stored in either, the next
// call for the same folder returns at the first test, so the notice is not repeated.
void Folder::slotExistingFolderNowBig(const QString &folderPath)
{
    const QString key = Utility::trailingSlashPath(folderPath);
    const bool stopSyncing = ConfigFile().stopSyncingExistingFoldersOverLimit();
    bool blockOk = false;
    bool allowOk = false;
    const auto blockList = _journal.getSelectiveSyncList(SyncJournalDb::SelectiveSyncBlackList, &blockOk);
    const auto allowList = _journal.getSelectiveSyncList(SyncJournalDb::SelectiveSyncWhiteList, &allowOk);
    if (blockList.contains(key) || allowList.contains(key))
        return;
    if (blockOk && allowOk) {
        auto list = stopSyncing ? blockList : allowList;
        list.append(key);
        (void)_journal.setSelectiveSyncList(
            stopSyncing ? SyncJournalDb::SelectiveSyncBlackList : SyncJournalDb::SelectiveSyncWhiteList, list);
        if (stopSyncing) {
            // A run in progress began before this entry was added, so it is stopped and a new one
            // requested that starts with the changed blacklist.
            slotTerminateSync();
            scheduleThisFolderSoon();
        }
    }
    if (!addPendingBigFolder(key))
        return;
    postExistingFolderNowBigNotification(folderPath);
    Q_EMIT existingFolderBecameBig(folderPath);
}

void Folder::postExistingFolderNowBigNotification(const QString &folderPath)
{
    ConfigFile config;
    const QString consequence = config.stopSyncingExistingFoldersOverLimit()
        ? QStringLiteral("Synchronisation of this folder has been disabled.")
        : QStringLiteral("Synchronisation of this folder can be disabled in the settings window.");
    // Passing all three strings to one arg() call replaces them in a single pass, so a folder name
    // that contains "%3" is not mistaken for a placeholder.
    Logger::instance()->postGuiLog(Theme::instance()->appNameGUI(),
        tr("A folder has surpassed the set folder size limit of %1MB: %2.\n%3")
            .arg(QString::number(config.newBigFolderSizeLimit().second), folderPath, consequence));
}

} // namespace Qiv
