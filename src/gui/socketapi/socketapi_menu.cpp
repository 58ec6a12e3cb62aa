// The context menu of the file manager: which entries an item gets, and whether they are enabled.
#include "account/account.h"
#include "account/capabilities.h"
#include "accounts/accountstate.h"
#include "config/theme.h"
#include "filesystembase.h"
#include "folders/folder.h"
#include "folders/folderman.h"
#include "helpers/guiutility.h"
#include "socketapi/socketapi.h"
#include "socketapi/socketlistener.h"
#include "utility.h"
#include "vfs.h"

#include <QDateTime>
#include <QMimeDatabase>

namespace Qiv {

namespace {

// True for an encrypted folder itself and for an item below one, which is recognised by its
// mangled name. The menu uses this to disable or leave out entries that need a plain item.
bool isOnEncryptedPath(const SyncJournalFileRecord &record)
{
    return record.isE2eEncrypted() || !record._e2eMangledName->isEmpty();
}

// A directory that is still virtual counts as a folder too, so that it gets the folder wording in
// the menu.
bool isFolderRecord(const SyncJournalFileRecord &record)
{
    return record._type == TirvoEnums::ItemTypeDirectory || record._type == TirvoEnums::ItemTypeVirtualDirectory;
}

/// A null set, as of an empty record, holds no letter.
bool hasPermission(const SyncJournalFileRecord &record, RemotePermissions::PermissionBit permission)
{
    // Without a valid record the answer is no. Callers that want a missing record to mean
    // "allowed" have to test for that themselves, as sendConflictAndReadOnlyEntries does.
    return record.isValid() && record._remotePerm.testBit(permission);
}

// Merges the states of two items into one for the whole selection, regardless of their order. Two
// related states give the weaker one: AlwaysLocal with AllHydrated is AllHydrated, and OnlineOnly
// with AllDehydrated is AllDehydrated. Other unequal pairs, such as AlwaysLocal with OnlineOnly,
// are Mixed, and Mixed stays Mixed whatever follows.
VfsItemAvailability combine(VfsItemAvailability lhs, VfsItemAvailability rhs)
{
    if (lhs == rhs)
        return lhs;
    const auto pair = [&](VfsItemAvailability a, VfsItemAvailability b) {
        return (lhs == a && rhs == b) || (lhs == b && rhs == a);
    };
    if (pair(VfsItemAvailability::AlwaysLocal, VfsItemAvailability::AllHydrated))
        return VfsItemAvailability::AllHydrated;
    if (pair(VfsItemAvailability::AllDehydrated, VfsItemAvailability::OnlineOnly))
        return VfsItemAvailability::AllDehydrated;
    return VfsItemAvailability::Mixed;
}

} // namespace

// Returns null if the path has no folder, the account is not connected or no editor matches. Both
// the menu and command_EDIT call this, so the entry and the command agree on which files can be
// edited.
DirectEditor *SocketApi::getDirectEditorForLocalFile(const QString &localFile) const
{
    const FileData fileData = fileDataOf(localFile);
    if (!fileData.folder || !fileData.folder->accountState() || !fileData.folder->accountState()->isConnected())
        return nullptr;
    const SyncJournalFileRecord record = fileData.journalRecord();
    const QMimeDatabase database;
    // A virtual file is matched by its name alone. The default mode may open the file to look at
    // its content, which a placeholder does not hold locally.
    const QMimeType type = record.isVirtualFile()
        ? database.mimeTypeForFile(fileData.localPath, QMimeDatabase::MatchExtension)
        : database.mimeTypeForFile(fileData.localPath);
    const Capabilities capabilities = fileData.folder->accountState()->account()->capabilities();
    // An editor registered for the type is preferred; one that lists the type as optional is the
    // fallback.
    if (DirectEditor *editor = capabilities.getDirectEditorForMimetype(type))
        return editor;
    return capabilities.getDirectEditorForOptionalMimetype(type);
}

// Frames the entries between BEGIN and END. Both are sent even if no entry applies, so the file
// manager can tell that the answer is complete.
void SocketApi::command_GET_MENU_ITEMS(const QString &argument, SocketListener *listener)
{
    listener->sendMessage(QStringLiteral("GET_MENU_ITEMS:BEGIN"), true);
    const QStringList files = argument.split(recordSeparator);

    Folder *syncFolder = nullptr;
    bool hasCommonFolder = false;
    const FolderMan *manager = _folderMan;
    // Looks for one folder shared by the selection. As soon as a file belongs to a different
    // folder than the one found, the result is null and the menu stays empty, since the entries
    // below are built for a single folder and account.
    for (const QString &file : files) {
        Folder *folder = manager ? manager->folderForPath(file) : nullptr;
        if (!hasCommonFolder) {
            syncFolder = folder;
            hasCommonFolder = folder != nullptr;
        } else if (folder != syncFolder) {
            syncFolder = nullptr;
            break;
        }
    }

    if (syncFolder) {
        // These entries concern a single item and need a connection. The availability entries
        // further down are outside this block, so they also appear for several files and while
        // offline.
        if (files.size() == 1 && syncFolder->accountState()->isConnected()) {
            const FileData fileData = fileDataOf(files.first());
            if (fileData.folder) {
                const SyncJournalFileRecord record = fileData.journalRecord();
                const bool isOnTheServer = record.isValid();
                const bool isE2eEncryptedPath = isOnEncryptedPath(record);
                // The top of an encrypted tree is encrypted but keeps its readable name, hence the
                // empty mangled name. The sharing entries treat it differently from the items
                // below it.
                const bool isE2eEncryptedRootFolder = record.isE2eEncrypted() && record._e2eMangledName->isEmpty();
                // The part between the command and its label holds the flags: `::` is an enabled
                // entry, `:d:` a disabled one. An editable, synced file thus gives
                // `MENU_ITEM:EDIT::Open in browser`, and the same file inside an encrypted folder
                // `MENU_ITEM:EDIT:d:Open in browser`.
                const QString flagString
                    = isOnTheServer && !isE2eEncryptedPath ? QStringLiteral("::") : QStringLiteral(":d:");
                const QFileInfo fileInfo(fileData.localPath);

                sendLockFileInfoMenuEntries(fileInfo, syncFolder, fileData, listener, record);
                // Both commands carry the same label. Without an editor for the file, the entry
                // opens its private link in the browser instead.
                const QString editCommand = getDirectEditorForLocalFile(fileData.localPath)
                    ? QStringLiteral("MENU_ITEM:EDIT")
                    : QStringLiteral("MENU_ITEM:OPEN_PRIVATE_LINK");
                listener->sendMessage(editCommand + flagString + tr("Open in browser"));
                sendEncryptFolderCommandMenuEntries(fileInfo, fileData, isE2eEncryptedPath, listener);
                sendLockFileCommandMenuEntries(fileInfo, syncFolder, fileData, listener);
                sendSharingContextMenuOptions(fileData, listener, isE2eEncryptedPath ? EncryptedItem : NotEncryptedItem,
                    isE2eEncryptedRootFolder ? RootEncryptedFolder : NonRootEncryptedFolder);
                sendFileActionsContextMenuOptions(fileData, listener);
                sendConflictAndReadOnlyEntries(fileData, listener, isOnTheServer);
            }
        }
        if (syncFolder->vfsState()->virtualFilesEnabled() && syncFolder->vfs()->offersAvailabilityActions())
            sendAvailabilityEntries(syncFolder, files, listener);
    }
    listener->sendMessage(QStringLiteral("GET_MENU_ITEMS:END"));
}

void SocketApi::sendLockFileInfoMenuEntries(const QFileInfo &fileInfo, Folder *syncFolder, const FileData &fileData,
    SocketListener *listener, const SyncJournalFileRecord &record)
{
    // The lock details below are read from the record, so this returns first unless the item is a
    // file that the journal reports as locked on a server with file locking.
    const AccountPtr account = syncFolder->accountState()->account();
    if (FileSystem::isDir(fileInfo.absoluteFilePath()) || !account->capabilities().filesLockAvailable()
        || account->fileLockStatus(&syncFolder->journalDb(), fileData.folderRelativePath)
            != SyncFileItemEnums::LockStatus::LockedItem)
        return;
    QString owner = tr("Locked by %1").arg(record._lockInfo->_lockOwnerDisplayName);
    // The owner's name comes from outside and may contain line breaks. Replacing them with blanks
    // keeps the entry on one line.
    owner.replace(QLatin1Char('\n'), QLatin1Char(' ')).replace(QLatin1Char('\r'), QLatin1Char(' '));
    listener->sendMessage(QStringLiteral("MENU_ITEM:LOCKED_FILE_OWNER:d:") + owner);

    const QDateTime end = QDateTime::fromSecsSinceEpoch(record._lockInfo->_lockTime + record._lockInfo->_lockTimeout);
    const qint64 seconds = QDateTime::currentDateTime().secsTo(end);
    // Whole minutes, rounded down: 150 seconds left give 2, and 59 give 0. A lock whose end has
    // passed also gives 0 rather than a negative number.
    const int minutes = seconds > 0 ? int(seconds / 60) : 0;
    listener->sendMessage(QStringLiteral("MENU_ITEM:LOCKED_FILE_DATE:d:")
        + tr("Expires in %1 minutes", "remaining time before lock expires", minutes).arg(minutes));
}

void SocketApi::sendEncryptFolderCommandMenuEntries(
    const QFileInfo &fileInfo, const FileData &fileData, bool isE2eEncryptedPath, SocketListener *listener)
{
    // The pointers are tested from left to right before they are used, so their order matters.
    // Beyond that, the entry needs a server with client-side encryption and an empty directory
    // that is not on an encrypted path.
    if (!listener || !fileData.folder || !fileData.folder->accountState() || !fileData.folder->accountState()->account()
        || !fileData.folder->accountState()->account()->capabilities().clientSideEncryptionAvailable()
        || !FileSystem::isDir(fileInfo.absoluteFilePath()) || isE2eEncryptedPath || !fileData.isFolderEmpty())
        return;

    FileData ancestor = fileData.parentFolder();
    // Climbs from parent to parent and gives up if one of them is encrypted. The loop ends at the
    // first ancestor without a valid record, so it relies on the sync root having none.
    while (true) {
        const SyncJournalFileRecord record = ancestor.journalRecord();
        if (!record.isValid())
            break;
        if (record.isE2eEncrypted())
            return;
        ancestor = ancestor.parentFolder();
    }
    // Only directories directly in the folder's root are offered.
    if (fileData.parentFolder().journalRecord().isValid())
        return;
    // A directory that has not been synced shows the entry disabled. This fits
    // processEncryptRequest, which refuses a path without a valid record.
    const bool isOnTheServer = fileData.journalRecord().isValid();
    listener->sendMessage(QStringLiteral("MENU_ITEM:ENCRYPT")
        + (isOnTheServer ? QStringLiteral("::") : QStringLiteral(":d:")) + tr("Encrypt"));
}

void SocketApi::sendLockFileCommandMenuEntries(
    const QFileInfo &fileInfo, Folder *syncFolder, const FileData &fileData, SocketListener *listener)
{
    const AccountPtr account = syncFolder->accountState()->account();
    if (FileSystem::isDir(fileInfo.absoluteFilePath()) || !account->capabilities().filesLockAvailable())
        return;
    SyncJournalDb *journal = &syncFolder->journalDb();
    // Sends at most one of the two entries. A file that is locked and can't be unlocked by this
    // account gets neither, and the owner information sent earlier is then all the menu says about
    // the lock.
    if (account->fileLockStatus(journal, fileData.folderRelativePath) == SyncFileItemEnums::LockStatus::UnlockedItem)
        listener->sendMessage(QStringLiteral("MENU_ITEM:LOCK_FILE::") + tr("Lock file"));
    else if (account->fileCanBeUnlocked(journal, fileData.folderRelativePath))
        listener->sendMessage(QStringLiteral("MENU_ITEM:UNLOCK_FILE::") + tr("Unlock file"));
}

void SocketApi::sendSharingContextMenuOptions(const FileData &fileData, SocketListener *listener,
    SharingContextItemEncryptedFlag itemEncryptionFlag, SharingContextItemRootEncryptedFolderFlag rootE2eeFolderFlag)
{
    const SyncJournalFileRecord record = fileData.journalRecord();
    const bool isOnTheServer = record.isValid();
    const AccountPtr account = fileData.folder->accountState()->account();
    // With secure file drop, the top encrypted folder can be shared although its content is
    // encrypted. It is the one encrypted item whose share entry can be enabled; items below it
    // stay disabled.
    const bool secureFileDrop = rootE2eeFolderFlag == RootEncryptedFolder && account->secureFileDropSupported();
    const QString flagString = isOnTheServer && (itemEncryptionFlag == NotEncryptedItem || secureFileDrop)
        ? QStringLiteral("::")
        : QStringLiteral(":d:");

    const Capabilities capabilities = account->capabilities();
    const Theme *theme = Theme::instance();
    // Public links count only if both the theme and the server permit them. If neither way of
    // sharing is left, this returns before the first entry, and the internal link is not offered
    // either.
    if (!capabilities.shareAPI()
        || !(theme->userGroupSharing() || (theme->linkSharing() && capabilities.sharePublicLink())))
        return;

    // Leaving applies to a share received from somebody else. An item the user has shared out has
    // `_sharedByMe` set and doesn't get the entry.
    if (itemEncryptionFlag == NotEncryptedItem && record._isShared && !record._sharedByMe)
        listener->sendMessage(QStringLiteral("MENU_ITEM:LEAVESHARE") + flagString + tr("Leave this share"));

    // An unset permission set says nothing about resharing and is not taken as a ban. Only a set
    // that is present and lacks the reshare bit replaces the share entry with the disabled
    // explanation.
    if (isOnTheServer && !record._remotePerm.isUnset()
        && !record._remotePerm.testBit(RemotePermissions::ReshareAllowed)) {
        listener->sendMessage(QStringLiteral("MENU_ITEM:DISABLED:d:")
            + (isFolderRecord(record) ? tr("Resharing this folder is not allowed")
                                      : tr("Resharing this file is not allowed")));
    } else {
        listener->sendMessage(QStringLiteral("MENU_ITEM:SHARE") + flagString + tr("Share options"));
    }
    if (itemEncryptionFlag == NotEncryptedItem)
        listener->sendMessage(QStringLiteral("MENU_ITEM:COPY_PRIVATE_LINK") + flagString + tr("Copy internal link"));
}

void SocketApi::sendFileActionsContextMenuOptions(const FileData &fileData, SocketListener *listener)
{
    // The entry is sent in either case and merely disabled if a condition fails. The pointer tests
    // come first because the later conditions go through them.
    const bool enabled = fileData.folder && fileData.folder->accountState()
        && fileData.folder->accountState()->account() && fileData.journalRecord().isValid()
        && fileData.folder->accountState()->account()->serverHasIntegration();
    listener->sendMessage(QStringLiteral("MENU_ITEM:FILE_ACTIONS")
        + (enabled ? QStringLiteral("::") : QStringLiteral(":d:")) + tr("File actions"));
}

// Offers ways out for a conflict file, or for a new item that its directory does not accept. An
// ordinary synced item gets nothing from here.
void SocketApi::sendConflictAndReadOnlyEntries(const FileData &fileData, SocketListener *listener, bool isOnTheServer)
{
    const bool isConflict = Utility::isConflictFile(fileData.folderRelativePath);
    if (!isConflict && isOnTheServer)
        return;
    const SyncJournalFileRecord parentRecord = fileData.parentFolder().journalRecord();
    const QFileInfo info(fileData.localPath);
    // A parent without a record, as for items directly in the sync root, counts as allowing
    // additions. Otherwise the bit that fits the kind of item decides, so a directory may be
    // refused where a file is accepted.
    const bool canAddToDir = !parentRecord.isValid()
        || (info.isFile() && hasPermission(parentRecord, RemotePermissions::AddFileAllowed))
        || (info.isDir() && hasPermission(parentRecord, RemotePermissions::AddFolderAllowed));
    const SyncJournalFileRecord record = fileData.journalRecord();
    // An item that is not on the server has no remote permissions to respect. For a synced one,
    // deleting, moving and renaming must all be allowed, because resolving a conflict may need
    // each of them.
    const bool canChangeFile = !isOnTheServer
        || (hasPermission(record, RemotePermissions::DeleteAllowed)
            && hasPermission(record, RemotePermissions::MoveAllowed)
            && hasPermission(record, RemotePermissions::RenameAllowed));

    // If the directory accepts additions, the conflict can be resolved in place. If not, the file
    // can be moved elsewhere or deleted. A synced conflict file in such a directory reads "Move
    // and rename …", an unsynced one "Move, rename and upload …".
    if (isConflict && canChangeFile) {
        if (canAddToDir) {
            listener->sendMessage(QStringLiteral("MENU_ITEM:RESOLVE_CONFLICT::") + tr("Resolve conflict …"));
        } else {
            listener->sendMessage(QStringLiteral("MENU_ITEM:MOVE_ITEM::")
                + (isOnTheServer ? tr("Move and rename …") : tr("Move, rename and upload …")));
            listener->sendMessage(QStringLiteral("MENU_ITEM:DELETE_ITEM::") + tr("Delete local changes"));
        }
    }
    if (!isConflict && !isOnTheServer && !canAddToDir) {
        listener->sendMessage(QStringLiteral("MENU_ITEM:MOVE_ITEM::") + tr("Move and upload …"));
        listener->sendMessage(QStringLiteral("MENU_ITEM:DELETE_ITEM::") + tr("Delete"));
    }
}

void SocketApi::sendAvailabilityEntries(Folder *folder, const QStringList &files, SocketListener *listener) const
{
    // Stays empty until an item yields a state, so that the first state is taken as it is and not
    // merged with a made-up starting value.
    std::optional<VfsItemAvailability> combined;
    for (const QString &file : files) {
        const FileData fileData = fileDataOf(file);
        const Vfs::AvailabilityResult result = folder->vfs()->availability(
            fileData.folderRelativePath, Vfs::AvailabilityRecursivity::NotRecursiveAvailability);
        VfsItemAvailability availability = VfsItemAvailability::Mixed;
        // An item unknown to the virtual file system is left out of the result. Any other error
        // counts as Mixed, which keeps both actions enabled below.
        if (result) {
            availability = *result;
        } else if (result.error() == Vfs::AvailabilityError::NoSuchItem) {
            continue;
        }
        combined = combined ? combine(*combined, availability) : availability;
    }
    if (!combined)
        return;

    // An action is disabled if it would change nothing: AlwaysLocal disables making the files
    // local, while OnlineOnly and AllDehydrated disable freeing space. AllHydrated leaves both
    // enabled, as the files are present but not pinned.
    const bool makeLocalEnabled = *combined != VfsItemAvailability::AlwaysLocal;
    const bool freeSpaceEnabled
        = *combined != VfsItemAvailability::AllDehydrated && *combined != VfsItemAvailability::OnlineOnly;
    listener->sendMessage(QStringLiteral("MENU_ITEM:CURRENT_PIN:d:") + Utility::vfsCurrentAvailabilityText(*combined));
    // If the theme enforces virtual files, the entry for keeping files local is left out
    // altogether rather than disabled.
    if (!Theme::instance()->enforceVirtualFilesSyncFolder())
        listener->sendMessage(QStringLiteral("MENU_ITEM:MAKE_AVAILABLE_LOCALLY:")
            + (makeLocalEnabled ? QStringLiteral(":") : QStringLiteral("d:")) + Utility::vfsPinActionText());
    listener->sendMessage(QStringLiteral("MENU_ITEM:MAKE_ONLINE_ONLY:")
        + (freeSpaceEnabled ? QStringLiteral(":") : QStringLiteral("d:")) + Utility::vfsFreeSpaceActionText());
}

} // namespace Qiv
