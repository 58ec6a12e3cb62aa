// What a folder keeps locally outside a sync run: the hydration reports of its virtual files, the
// notices about big folders, and the wipe before its removal.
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
    Q_EMIT syncFinished(_syncResult);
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
    auto dialog = new VfsDownloadErrorDialog(fileName, message);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->open();
    dialog->activateWindow();
    dialog->raise();
}

// Big folders

void Folder::slotNewBigFolderDiscovered(const QString &newFolder, bool isExternal)
{
    const QString key = Utility::trailingSlashPath(newFolder);
    bool blockOk = false;
    bool allowOk = false;
    auto blockList = _journal.getSelectiveSyncList(SyncJournalDb::SelectiveSyncBlackList, &blockOk);
    const auto allowList = _journal.getSelectiveSyncList(SyncJournalDb::SelectiveSyncWhiteList, &allowOk);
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
    Logger::instance()->postGuiLog(Theme::instance()->appNameGUI(),
        tr("A folder has surpassed the set folder size limit of %1MB: %2.\n%3")
            .arg(QString::number(config.newBigFolderSizeLimit().second), folderPath, consequence));
}

// Removal

void Folder::wipeForRemoval()
{
    _localChanges->disconnectFolderWatcher();
    _leftovers->discardDownloadProgress();
    if (_owner)
        _owner->unregisterFolderPath(alias());
    _journal.close();

    if (!QFileInfo(path()).isDir()) {
        qCCritical(lcFolder) << "db files are not going to be deleted, sync folder could not be found at" << path();
        return;
    }
    const QString journalFile = _journal.databaseFilePath();
    if (!QFileInfo::exists(journalFile)) {
        qCWarning(lcFolder) << "statedb is empty, can not remove.";
    } else if (QFile::remove(journalFile)) {
        qCInfo(lcFolder) << "wipe: Removed tirvo StateDB " << journalFile;
    } else {
        qCWarning(lcFolder) << "Failed to remove existing tirvo StateDB " << journalFile;
    }
    for (const char *suffix : {".ctmp", "-shm", "-wal", "-journal"})
        QFile::remove(journalFile + QLatin1String(suffix));

    _vfsState->stopForRemoval();
}

QStringList Folder::topMostEncryptedFolders(bool *ok)
{
    QStringList selected;
    *ok = _journal.getFilesBelowPath(QByteArray(), [this, &selected](const SyncJournalFileRecord &record) {
        if (!record.isValid() || !record.isE2eEncrypted()
            || (record._type != TirvoEnums::ItemTypeDirectory && record._type != TirvoEnums::ItemTypeVirtualDirectory))
            return;
        QString parent = record.path();
        while (true) {
            const qsizetype slash = parent.lastIndexOf(QLatin1Char('/'));
            if (slash <= 0)
                break;
            parent.truncate(slash);
            SyncJournalFileRecord parentRecord;
            if (!_journal.getFileRecord(parent.toUtf8(), &parentRecord)) {
                qCWarning(lcFolder) << "Failed to get file record for" << parent;
                continue;
            }
            if (parentRecord.isE2eEncrypted())
                return;
        }
        selected.append(Utility::trailingSlashPath(record.path()));
    });
    return selected;
}

void Folder::removeLocalE2eFiles()
{
    qCDebug(lcFolder) << "Removing local E2EE files";
    bool ok = false;
    const QStringList selected = topMostEncryptedFolders(&ok);
    if (!ok) {
        qCWarning(lcFolder) << "Could not fetch E2EE folders to blacklist in this folder:" << path();
        return;
    }
    if (selected.isEmpty()) {
        qCWarning(lcFolder) << "No E2EE folders found at path" << path();
        return;
    }
    qCInfo(lcFolder) << "About to blacklist: " << selected;

    bool blockOk = false;
    const auto blockList = _journal.getSelectiveSyncList(SyncJournalDb::SelectiveSyncBlackList, &blockOk);
    const QSet<QString> blocked(blockList.cbegin(), blockList.cend());
    QSet<QString> expanded = blocked;
    QStringList changes;
    for (const QString &folder : selected) {
        if (!blocked.contains(folder))
            changes.append(folder);
        expanded.insert(folder);
    }
    QStringList expandedList(expanded.cbegin(), expanded.cend());
    expandedList.sort();
    (void)_journal.setSelectiveSyncList(SyncJournalDb::SelectiveSyncBlackList, expandedList);
    (void)_journal.setSelectiveSyncList(SyncJournalDb::SelectiveSyncE2EeFoldersToRemoveFromBlackList, changes);
    if (changes.isEmpty())
        return;
    (void)_journal.setSelectiveSyncList(SyncJournalDb::SelectiveSyncPendingBigFolderList, {});
    if (isBusy())
        slotTerminateSync();
    for (const QString &folder : std::as_const(changes)) {
        _journal.schedulePathForRemoteDiscovery(folder.toUtf8());
        _localChanges->schedulePathForLocalDiscovery(folder);
    }
    if (_owner)
        _owner->scheduleFolderForImmediateSync(this);
}

} // namespace Qiv
