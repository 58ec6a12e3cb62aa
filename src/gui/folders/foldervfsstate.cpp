// A folder's virtual files: the Vfs, the switch between virtual and plain files, the root's pin
// state and the hydration of single files.
#include "folders/foldervfsstate.h"

#include "account/account.h"
#include "accounts/accountmanager.h"
#include "config/theme.h"
#include "engine/syncengine.h"
#include "engine/syncfilestatustracker.h"
#include "folders/folder.h"
#include "platform/filesystem.h"
#include "utility.h"
#include "vfs.h"
#include "vfsoff.h"

#include <QLoggingCategory>

namespace Qiv {

// Works straight on its folder's private state: the definition holds the mode, the journal the
// file records, the sync result the setup errors. A change of mode wipes and detaches the old Vfs,
// puts a new one in its place, starts it through startVfs() and then converts the files. Two flags
// carry state between calls: a pending switch turns both capability queries false, and a finished
// conversion waits for processSwitchedToVirtualFiles() to save it.
Q_DECLARE_LOGGING_CATEGORY(lcFolder)

namespace {
// Kept in the journal's key-value store, so a folder that gets a new journal is converted once
// more.
const QString placeholdersCorrectedKey = QStringLiteral("placeholders_corrected");
} // namespace

// QSharedPointer has no constructor from std::unique_ptr, so release() hands over the raw pointer;
// the last shared copy deletes it.
FolderVfsState::FolderVfsState(Folder &folder, std::unique_ptr<Vfs> vfs)
    : _folder(folder)
    , _vfs(vfs.release())
{
}

FolderVfsState::~FolderVfsState() = default;

void FolderVfsState::upgradeLegacyVfsMode()
{
    // The cloud-files mode of the other desktop platform has no plug-in here: a legacy entry that
    // asked for placeholders keeps the suffix mode, and the save drops the legacy key.
    if (_folder._definition.virtualFilesMode != Vfs::WithSuffix || !_folder._definition.upgradeVfsMode)
        return;
    // Unless the plug-in is available and also yields a Vfs, the present Vfs and mode stay.
    if (isVfsPluginAvailable(Vfs::WindowsCfApi)) {
        if (auto winvfs = createVfsFromPlugin(Vfs::WindowsCfApi)) {
            // The wipe needs the Vfs of the mode being left, so it comes before the reset.
            SyncEngine::wipeVirtualFiles(_folder.path(), _folder._journal, *_vfs);
            _vfs.reset(winvfs.release());
            _folder._definition.virtualFilesMode = Vfs::WindowsCfApi;
        }
    }
    _folder.saveToSettings();
}

void FolderVfsState::startVfs()
{
    // Checked before anything is connected or opened: on failure the Vfs stays unstarted and the
    // reason stands in the sync result.
    const auto available = Vfs::checkAvailability(_folder.path(), _vfs->mode());
    if (!available) {
        _folder._syncResult.appendErrorString(available.error());
        _folder._syncResult.setStatus(SyncResult::SetupError);
        return;
    }

    VfsSetupParams params;
    params.localRootPath = _folder.path();
    params.folderDisplayName = _folder.sidebarDisplayName();
    qCDebug(lcFolder) << "Display name for VFS folder will be:" << params.folderDisplayName;
    params.folderAlias = _folder.alias();
    params.sidebarClassId = _folder._definition.navigationPaneClsid.toString();
    params.remoteRootPath = Utility::trailingSlashPath(_folder.remotePath());
    params.account = _folder._accountState->account();
    params.journal = &_folder._journal;
    params.clientName = Theme::instance()->appNameGUI();
    params.clientVersion = Theme::instance()->version();
    params.severalAccounts = AccountManager::instance()->accounts().size() > 1;

    // Connected before start(), so that nothing signalled while starting is lost. The folder is
    // the receiver, which lets setVirtualFilesEnabled() cut all three with one disconnect.
    QObject::connect(_vfs.data(), &Vfs::beginHydrating, &_folder, &Folder::slotHydrationStarts);
    QObject::connect(_vfs.data(), &Vfs::doneHydrating, &_folder, &Folder::slotHydrationDone);
    QObject::connect(_vfs.data(), &Vfs::failureHydrating, &_folder, &Folder::slotHydrationFailed);
    QObject::connect(&_folder._engine->syncFileStatusTracker(), &SyncFileStatusTracker::fileStatusChanged, _vfs.data(),
        &Vfs::fileStatusChanged);

    _vfs->start(params);

    const QString journalFile = _folder._journal.databaseFilePath();
    // SQLite writes to the database and to its -wal and -shm companions, so a read-only flag on
    // any of them has to go before open().
    FileSystem::setFileReadOnly(journalFile, false);
    FileSystem::setFileReadOnly(journalFile + QStringLiteral("-wal"), false);
    FileSystem::setFileReadOnly(journalFile + QStringLiteral("-shm"), false);
    FileSystem::setFolderPermissions(_folder.path(), FileSystem::FolderPermissions::ReadWrite);
    if (!_folder._journal.open())
        qCWarning(lcFolder) << "Could not open the journal" << journalFile;

    const SyncFileStatus excluded(SyncFileStatus::TagExcluded);
    _vfs->fileStatusChanged(journalFile + QStringLiteral("-wal"), excluded);
    _vfs->fileStatusChanged(journalFile + QStringLiteral("-shm"), excluded);
}

void FolderVfsState::setVirtualFilesEnabled(bool enabled)
{
    // Enabling a folder that is already virtual changes nothing, even if a better mode is
    // available: one in WithSuffix stays there when the best mode is WindowsCfApi.
    const Vfs::Mode newMode = enabled ? bestAvailableVfsMode() : Vfs::Off;
    if ((enabled && _folder._definition.virtualFilesMode != Vfs::Off)
        || newMode == _folder._definition.virtualFilesMode)
        return;

    SyncEngine::wipeVirtualFiles(_folder.path(), _folder._journal, *_vfs);
    _vfs->stop();
    _vfs->unregisterFolder();
    // Copies given out by sharedVfs() can keep the old Vfs alive past the reset below; still
    // connected, it would go on reporting hydrations to the folder.
    QObject::disconnect(_vfs.data(), nullptr, &_folder, nullptr);
    QObject::disconnect(&_folder._engine->syncFileStatusTracker(), nullptr, _vfs.data(), nullptr);

    std::unique_ptr<Vfs> newVfs = createVfsFromPlugin(newMode);
    Vfs::Mode mode = newMode;
    if (!newVfs) {
        // A plug-in that reports itself available but builds nothing: stay a plain folder and say so.
        qCWarning(lcFolder) << "Could not load plugin for mode" << newMode;
        // VfsOff keeps the pointer non-null, and mode follows it so that the saved definition
        // names what is really in use.
        newVfs = std::make_unique<VfsOff>();
        mode = Vfs::Off;
        _folder._syncResult.appendErrorString(
            Folder::tr("The virtual files plugin for mode %1 could not be loaded.").arg(Vfs::modeToString(newMode)));
        _folder._syncResult.setStatus(SyncResult::SetupError);
    }
    _vfs.reset(newVfs.release());
    _folder._definition.virtualFilesMode = mode;
    // The SetupError set by the fallback above skips the start.
    if (_folder._syncResult.status() != SyncResult::SetupError)
        startVfs();
    _folder._settingsEntry->setSaveInFoldersWithPlaceholders(mode != Vfs::Off);
    if (mode != Vfs::Off)
        switchToVirtualFiles();
    _folder.saveToSettings();
}

void FolderVfsState::switchToVirtualFiles()
{
    SyncEngine::switchToVirtualFiles(_folder.path(), _folder._journal, *_vfs);
    _hasSwitchedToVfs = true;
}

void FolderVfsState::setRootPinState(PinState state)
{
    if (!_vfs || !_vfs->setPinState(QString(), state))
        qCWarning(lcFolder) << "Could not set root pin state of" << _folder.alias();
    // Requested even when the pin state could not be set.
    _folder.slotNextSyncFullLocalDiscovery();
}

void FolderVfsState::processSwitchedToVirtualFiles()
{
    if (!_hasSwitchedToVfs)
        return;
    // Cleared first, so further calls do nothing until the next conversion.
    _hasSwitchedToVfs = false;
    _folder.saveToSettings();
}

bool FolderVfsState::virtualFilesEnabled() const
{
    return _folder._definition.virtualFilesMode != Vfs::Off && !_vfsOnOffPending && _vfs;
}

bool FolderVfsState::supportsSelectiveSync() const
{
    // The second test is needed because virtualFilesEnabled() is already false while a switch is
    // pending; without it a virtual folder would then count as selective.
    return !virtualFilesEnabled() && !_vfsOnOffPending;
}

void FolderVfsState::correctPlaceholderFiles()
{
    if (_folder._definition.virtualFilesMode == Vfs::Off)
        return;
    if (_folder._journal.keyValueStoreGetInt(placeholdersCorrectedKey, 0) != 0)
        return;
    qCDebug(lcFolder) << "Make sure all virtual files are placeholder files";
    switchToVirtualFiles();
    // Recorded only after the conversion; if that fails, the next call converts again.
    if (!_folder._journal.keyValueStoreSet(placeholdersCorrectedKey, true))
        qCWarning(lcFolder) << "Could not record the placeholder conversion in the journal";
}

void FolderVfsState::implicitlyHydrateFile(const QString &relativepath)
{
    qCInfo(lcFolder) << "Implicitly hydrate virtual file:" << relativepath;
    if (!_folder._journal.markVirtualFileForDownload(relativepath.toUtf8()))
        return;
    // An online-only pin would contradict the download just marked; any other pin state is left
    // alone.
    const auto pin = _vfs->queryPinState(relativepath);
    if (pin && *pin == PinState::OnlineOnly && !_vfs->setPinState(relativepath, PinState::Unspecified))
        qCWarning(lcFolder) << "Could not set pin state of" << relativepath << "to unspecified";
    // The path is noted before the folder is scheduled, so the run finds it among those to look
    // at.
    _folder._localChanges->schedulePathForLocalDiscovery(relativepath);
    _folder.slotScheduleThisFolder();
}

void FolderVfsState::stopForRemoval()
{
    if (!_vfs)
        return;
    _vfs->stop();
    _vfs->unregisterFolder();
    // Drops only this reference. setRootPinState() and virtualFilesEnabled() test for the null
    // left here, and a second call returns early.
    _vfs.reset();
}

} // namespace Qiv
