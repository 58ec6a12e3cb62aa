// What a folder keeps locally outside a sync run: its virtual files, its selective-sync lists with
// the notices about big folders, and the wipe before its removal.
#include "account/account.h"
#include "accounts/accountmanager.h"
#include "config/configfile.h"
#include "config/logger.h"
#include "config/theme.h"
#include "dialogs/vfsdownloaderrordialog.h"
#include "engine/syncengine.h"
#include "engine/syncfilestatustracker.h"
#include "filesystembase.h"
#include "folders/folder.h"
#include "folders/folderowner.h"
#include "platform/filesystem.h"
#include "utility.h"
#include "vfs.h"
#include "vfsoff.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLoggingCategory>
#include <set>

namespace Qiv {

Q_DECLARE_LOGGING_CATEGORY(lcFolder)

namespace {
const QString placeholdersCorrectedKey = QStringLiteral("placeholders_corrected");
} // namespace

// Virtual files

void Folder::startVfs()
{
    const auto available = Vfs::checkAvailability(path(), _vfs->mode());
    if (!available) {
        _syncResult.appendErrorString(available.error());
        _syncResult.setStatus(SyncResult::SetupError);
        return;
    }

    VfsSetupParams params;
    params.localRootPath = path();
    params.folderDisplayName = sidebarDisplayName();
    qCDebug(lcFolder) << "Display name for VFS folder will be:" << params.folderDisplayName;
    params.folderAlias = alias();
    params.sidebarClassId = _definition.navigationPaneClsid.toString();
    params.remoteRootPath = Utility::trailingSlashPath(remotePath());
    params.account = _accountState->account();
    params.journal = &_journal;
    params.clientName = Theme::instance()->appNameGUI();
    params.clientVersion = Theme::instance()->version();
    params.severalAccounts = AccountManager::instance()->accounts().size() > 1;

    connect(_vfs.data(), &Vfs::beginHydrating, this, &Folder::slotHydrationStarts);
    connect(_vfs.data(), &Vfs::doneHydrating, this, &Folder::slotHydrationDone);
    connect(_vfs.data(), &Vfs::failureHydrating, this, &Folder::slotHydrationFailed);
    connect(&_engine->syncFileStatusTracker(), &SyncFileStatusTracker::fileStatusChanged, _vfs.data(),
        &Vfs::fileStatusChanged);

    _vfs->start(params);

    const QString journalFile = _journal.databaseFilePath();
    FileSystem::setFileReadOnly(journalFile, false);
    FileSystem::setFileReadOnly(journalFile + QStringLiteral("-wal"), false);
    FileSystem::setFileReadOnly(journalFile + QStringLiteral("-shm"), false);
    FileSystem::setFolderPermissions(path(), FileSystem::FolderPermissions::ReadWrite);
    if (!_journal.open())
        qCWarning(lcFolder) << "Could not open the journal" << journalFile;

    const SyncFileStatus excluded(SyncFileStatus::TagExcluded);
    _vfs->fileStatusChanged(journalFile + QStringLiteral("-wal"), excluded);
    _vfs->fileStatusChanged(journalFile + QStringLiteral("-shm"), excluded);
}

void Folder::setVirtualFilesEnabled(bool enabled)
{
    const Vfs::Mode newMode = enabled ? bestAvailableVfsMode() : Vfs::Off;
    if ((enabled && _definition.virtualFilesMode != Vfs::Off) || newMode == _definition.virtualFilesMode)
        return;

    SyncEngine::wipeVirtualFiles(path(), _journal, *_vfs);
    _vfs->stop();
    _vfs->unregisterFolder();
    disconnect(_vfs.data(), nullptr, this, nullptr);
    disconnect(&_engine->syncFileStatusTracker(), nullptr, _vfs.data(), nullptr);

    std::unique_ptr<Vfs> newVfs = createVfsFromPlugin(newMode);
    Vfs::Mode mode = newMode;
    if (!newVfs) {
        // A plug-in that reports itself available but builds nothing: stay a plain folder and say so.
        qCWarning(lcFolder) << "Could not load plugin for mode" << newMode;
        newVfs = std::make_unique<VfsOff>();
        mode = Vfs::Off;
        _syncResult.appendErrorString(
            tr("The virtual files plugin for mode %1 could not be loaded.").arg(Vfs::modeToString(newMode)));
        _syncResult.setStatus(SyncResult::SetupError);
    }
    _vfs.reset(newVfs.release());
    _definition.virtualFilesMode = mode;
    if (_syncResult.status() != SyncResult::SetupError)
        startVfs();
    _saveInFoldersWithPlaceholders = mode != Vfs::Off;
    if (mode != Vfs::Off)
        switchToVirtualFiles();
    saveToSettings();
}

void Folder::switchToVirtualFiles()
{
    SyncEngine::switchToVirtualFiles(path(), _journal, *_vfs);
    _hasSwitchedToVfs = true;
}

void Folder::setRootPinState(PinState state)
{
    if (!_vfs || !_vfs->setPinState(QString(), state))
        qCWarning(lcFolder) << "Could not set root pin state of" << alias();
    slotNextSyncFullLocalDiscovery();
}

void Folder::processSwitchedToVirtualFiles()
{
    if (!_hasSwitchedToVfs)
        return;
    _hasSwitchedToVfs = false;
    saveToSettings();
}

bool Folder::virtualFilesEnabled() const
{
    return _definition.virtualFilesMode != Vfs::Off && !_vfsOnOffPending && _vfs;
}

bool Folder::supportsSelectiveSync() const
{
    return !virtualFilesEnabled() && !_vfsOnOffPending;
}

void Folder::correctPlaceholderFiles()
{
    if (_definition.virtualFilesMode == Vfs::Off)
        return;
    if (_journal.keyValueStoreGetInt(placeholdersCorrectedKey, 0) != 0)
        return;
    qCDebug(lcFolder) << "Make sure all virtual files are placeholder files";
    switchToVirtualFiles();
    if (!_journal.keyValueStoreSet(placeholdersCorrectedKey, true))
        qCWarning(lcFolder) << "Could not record the placeholder conversion in the journal";
}

void Folder::implicitlyHydrateFile(const QString &relativepath)
{
    qCInfo(lcFolder) << "Implicitly hydrate virtual file:" << relativepath;
    SyncJournalFileRecord record;
    if (!_journal.getFileRecord(relativepath.toUtf8(), &record)) {
        qCWarning(lcFolder) << "could not get file from local DB" << relativepath;
        return;
    }
    if (!record.isValid()) {
        qCInfo(lcFolder) << "Did not find file in db";
        return;
    }
    if (!record.isVirtualFile()) {
        qCInfo(lcFolder) << "The file is not virtual";
        return;
    }
    record._type = TirvoEnums::ItemTypeVirtualFileDownload;
    if (const auto result = _journal.setFileRecord(record); !result) {
        qCWarning(lcFolder) << "Error when setting the file record to the database" << record._path << result.error();
        return;
    }
    const auto pin = _vfs->queryPinState(relativepath);
    if (pin && *pin == PinState::OnlineOnly && !_vfs->setPinState(relativepath, PinState::Unspecified))
        qCWarning(lcFolder) << "Could not set pin state of" << relativepath << "to unspecified";
    schedulePathForLocalDiscovery(relativepath);
    slotScheduleThisFolder();
}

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

// Selective-sync lists

namespace {

/// Reads the list, changes it with the entry (the path with a trailing "/") and writes it back;
/// a list that cannot be read is left alone.
void editSelectiveSyncList(SyncJournalDb &journal, SyncJournalDb::SelectiveSyncListType listType, const QString &path,
    const std::function<void(QStringList &, const QString &)> &edit)
{
    bool ok = false;
    auto list = journal.getSelectiveSyncList(listType, &ok);
    if (!ok)
        return;
    edit(list, Utility::trailingSlashPath(path));
    (void)journal.setSelectiveSyncList(listType, list);
}

} // namespace

void Folder::appendPathToSelectiveSyncList(const QString &path, SyncJournalDb::SelectiveSyncListType listType)
{
    editSelectiveSyncList(
        _journal, listType, path, [](QStringList &list, const QString &entry) { list.append(entry); });
}

void Folder::removePathFromSelectiveSyncList(const QString &path, SyncJournalDb::SelectiveSyncListType listType)
{
    editSelectiveSyncList(
        _journal, listType, path, [](QStringList &list, const QString &entry) { list.removeAll(entry); });
}

void Folder::whitelistPath(const QString &path)
{
    removePathFromSelectiveSyncList(path, SyncJournalDb::SelectiveSyncPendingBigFolderList);
    removePathFromSelectiveSyncList(path, SyncJournalDb::SelectiveSyncBlackList);
    appendPathToSelectiveSyncList(path, SyncJournalDb::SelectiveSyncWhiteList);
}

void Folder::blacklistPath(const QString &path)
{
    removePathFromSelectiveSyncList(path, SyncJournalDb::SelectiveSyncPendingBigFolderList);
    removePathFromSelectiveSyncList(path, SyncJournalDb::SelectiveSyncWhiteList);
    appendPathToSelectiveSyncList(path, SyncJournalDb::SelectiveSyncBlackList);
}

void Folder::migrateBlackListPath(const QString &path)
{
    if (!path.startsWith(QLatin1Char('/')))
        return;
    removePathFromSelectiveSyncList(path, SyncJournalDb::SelectiveSyncBlackList);
    const QString relative = path.mid(1);
    removePathFromSelectiveSyncList(relative, SyncJournalDb::SelectiveSyncPendingBigFolderList);
    removePathFromSelectiveSyncList(relative, SyncJournalDb::SelectiveSyncWhiteList);
    appendPathToSelectiveSyncList(relative, SyncJournalDb::SelectiveSyncBlackList);
}

// Removal

void Folder::wipeForRemoval()
{
    disconnectFolderWatcher();
    slotDiscardDownloadProgress();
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

    if (_vfs) {
        _vfs->stop();
        _vfs->unregisterFolder();
        _vfs.reset();
    }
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
        schedulePathForLocalDiscovery(folder);
    }
    if (_owner)
        _owner->scheduleFolderForImmediateSync(this);
}

} // namespace Qiv
