// The commands of the file manager's context menu: sharing and links, editing, availability,
// conflicts, moving and deleting, locks and encryption.
#include "account/account.h"
#include "account/capabilities.h"
#include "account/directeditor.h"
#include "account/privatelinkurl.h"
#include "accounts/accountstate.h"
#include "config/theme.h"
#include "dialogs/conflictdialog.h"
#include "e2ee/clientsideencryption.h"
#include "filesystembase.h"
#include "folders/folder.h"
#include "folders/folderman.h"
#include "helpers/guiutility.h"
#include "jobs/ocs/jsonapijob.h"
#include "macsandboxsecurityscopedaccess.h"
#include "propagation/encrypted/encryptfolderjob.h"
#include "socketapi/socketapi.h"
#include "socketapi/socketlistener.h"
#include "utility.h"
#include "vfs.h"

#include <QClipboard>
#include <QFileDialog>
#include <QGuiApplication>
#include <QJsonObject>
#include <QMessageBox>

namespace Qiv {

namespace {

/// Opens the conflict dialog, deleted when it closes; `resolved` runs when it ends accepted.
void askWhichVersionToKeep(const QString &baseFileName, const QString &localVersion, const QString &remoteVersion,
    const std::function<void()> &resolved)
{
    auto dialog = new ConflictDialog;
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setBaseFilename(baseFileName);
    dialog->setLocalVersionFilename(localVersion);
    dialog->setRemoteVersionFilename(remoteVersion);
    // The dialog is also the context object of this connection, so the copy of `resolved` goes
    // away with it. A dialog that is rejected runs nothing.
    QObject::connect(dialog, &QDialog::accepted, dialog, resolved);
    // `open()` returns at once and the answer comes later, so whatever `resolved` captures has to
    // stay usable after the calling command has returned. command_RESOLVE_CONFLICT hands in a
    // QPointer for this reason.
    dialog->open();
    dialog->raise();
}

/// Opens the save dialog, which asks itself before a file is replaced.
void askForSaveTarget(
    const QString &caption, const QUrl &proposedTarget, const std::function<void(const QUrl &target)> &chosen)
{
    Utility::openFileDialog(
        nullptr, caption, qApp,
        [&proposedTarget](QFileDialog &dialog) {
            dialog.setAcceptMode(QFileDialog::AcceptSave);
            dialog.setFileMode(QFileDialog::AnyFile);
            dialog.setOption(QFileDialog::HideNameFilterDetails);
            // RemoveFilename cuts the last path component and keeps the slash: a proposal of
            // `/sync/docs/a.txt` opens the dialog in `/sync/docs/`, and `selectUrl` then fills in
            // `a.txt`.
            dialog.setDirectoryUrl(proposedTarget.adjusted(QUrl::RemoveFilename));
            dialog.selectUrl(proposedTarget);
        },
        chosen);
}

} // namespace

// The braces fill the struct by position. The commands below reach these two dialogs through
// `_prompts.resolveConflict` and `_prompts.chooseSaveTarget` instead of calling the functions
// directly.
SocketApi::Prompts SocketApi::defaultPrompts()
{
    return {askWhichVersionToKeep, askForSaveTarget};
}

// Sharing and links

void SocketApi::command_SHARE_MENU_TITLE(const QString &, SocketListener *listener)
{
    listener->sendMessage(QStringLiteral("SHARE_MENU_TITLE:") + Theme::instance()->appNameGUI());
}

// Does not use the raw path beyond handing it on; the reply to the listener and the signal that
// follows both come from processShareRequest.
void SocketApi::command_SHARE(const QString &localFile, SocketListener *listener)
{
    processShareRequest(localFile, listener);
}

// Sends exactly one `SHARE:` reply for each request, whichever branch ends it: NOP when sharing is
// not possible for the item, NOTCONNECTED, NOTSYNCED or OK. The signal that leads to the share
// window is emitted in the OK case alone. The reply repeats the path with native separators, while
// the signal carries the local path from the file data.
void SocketApi::processShareRequest(const QString &localFile, SocketListener *listener)
{
    const QString path = QDir::toNativeSeparators(localFile);
    const FileData fileData = fileDataOf(localFile);
    if (!fileData.folder) {
        listener->sendMessage(QStringLiteral("SHARE:NOP:") + path);
        return;
    }
    const AccountStatePtr accountState(fileData.folder->accountState());
    if (!accountState || !accountState->isConnected()) {
        listener->sendMessage(QStringLiteral("SHARE:NOTCONNECTED:") + path);
        return;
    }
    const Theme *theme = Theme::instance();
    // Link sharing is enough by itself. Without it, user and group sharing counts if the server
    // version integer is above the limit: 524799 still gets NOP, 524800 passes. The account is
    // used here, so the connection test has to come first.
    if (!theme->linkSharing() && !(theme->userGroupSharing() && accountState->account()->serverVersionInt() > 524799)) {
        listener->sendMessage(QStringLiteral("SHARE:NOP:") + path);
        return;
    }
    // An item without a valid journal record is not known from a sync yet, so there is nothing on
    // the server to share. The encryption test below reads this record and therefore follows the
    // validity test.
    const SyncJournalFileRecord record = fileData.journalRecord();
    if (!record.isValid()) {
        listener->sendMessage(QStringLiteral("SHARE:NOTSYNCED:") + path);
        return;
    }
    // A mangled name marks an item inside an encrypted folder, which is refused. The top encrypted
    // folder has an empty mangled name and gets through, which matches the menu, where
    // sendSharingContextMenuOptions can enable its share entry.
    if (!record._e2eMangledName->isEmpty()) {
        listener->sendMessage(QStringLiteral("SHARE:NOP:") + path);
        return;
    }
    listener->sendMessage(QStringLiteral("SHARE:OK:") + path);
    Q_EMIT shareCommandReceived(fileData.localPath);
}

void SocketApi::command_LEAVESHARE(const QString &localFile, SocketListener *)
{
    if (_folderMan)
        _folderMan->leaveShare(QDir::fromNativeSeparators(localFile));
}

// This command and the next two differ only in what they do with the finished link. All of them
// resolve it through fetchPrivateLinkUrlHelper and send no reply to the listener.
void SocketApi::command_COPY_PRIVATE_LINK(const QString &localFile, SocketListener *)
{
    fetchPrivateLinkUrlHelper(localFile, [this](const QString &url) { copyUrlToClipboard(url); });
}

void SocketApi::command_EMAIL_PRIVATE_LINK(const QString &localFile, SocketListener *)
{
    fetchPrivateLinkUrlHelper(localFile, [this](const QString &url) { emailPrivateLink(url); });
}

void SocketApi::command_OPEN_PRIVATE_LINK(const QString &localFile, SocketListener *)
{
    fetchPrivateLinkUrlHelper(localFile, [this](const QString &url) { openPrivateLink(url); });
}

// Calls `targetFun` with the link of an item. For a path outside the sync folders, or an item
// without a journal record, it returns without calling it, so a caller can't count on the callback
// to learn about a failure.
void SocketApi::fetchPrivateLinkUrlHelper(
    const QString &localFile, const std::function<void(const QString &url)> &targetFun)
{
    const FileData fileData = fileDataOf(localFile);
    if (!fileData.folder) {
        qCWarning(lcSocketApi) << "Unknown path" << localFile;
        return;
    }
    // The numeric file id passed on below comes from this record, so an invalid record has to end
    // the request here.
    const SyncJournalFileRecord record = fileData.journalRecord();
    if (!record.isValid())
        return;
    fetchPrivateLinkUrl(fileData.folder->accountState()->account(), fileData.serverRelativePath(),
        record.numericFileId(), this, targetFun);
}

void SocketApi::copyUrlToClipboard(const QString &link)
{
    QGuiApplication::clipboard()->setText(link);
}

void SocketApi::emailPrivateLink(const QString &link)
{
    Utility::openEmailComposer(tr("I shared something with you"), link, nullptr);
}

void SocketApi::openPrivateLink(const QString &link)
{
    Utility::openBrowser(QUrl(link), nullptr);
}

// Windows of the tray

void SocketApi::command_ACTIVITY(const QString &localFile, SocketListener *)
{
    processFileActivityRequest(localFile);
}

void SocketApi::processFileActivityRequest(const QString &localFile)
{
    Q_EMIT fileActivityCommandReceived(fileDataOf(localFile).localPath);
}

void SocketApi::command_FILE_ACTIONS(const QString &localFile, SocketListener *)
{
    processFileActionsRequest(localFile);
}

void SocketApi::processFileActionsRequest(const QString &localFile)
{
    Q_EMIT fileActionsCommandReceived(fileDataOf(localFile).localPath);
}

// Editing in the browser

void SocketApi::command_EDIT(const QString &localFile, SocketListener *)
{
    // Editing needs a folder, a journal record and a matching editor. The editor lookup also
    // returns null when the account is not connected, so the request below is not built without a
    // connection.
    const FileData fileData = fileDataOf(localFile);
    if (!fileData.folder) {
        qCWarning(lcSocketApi) << "Unknown path" << localFile;
        return;
    }
    if (!fileData.journalRecord().isValid())
        return;
    const DirectEditor *editor = getDirectEditorForLocalFile(fileData.localPath);
    if (!editor)
        return;

    auto job = new JsonApiJob(fileData.folder->accountState()->account(),
        QStringLiteral("ocs/v2.php/apps/files/api/v1/directEditing/open"), this);
    QUrlQuery params;
    params.addQueryItem(QStringLiteral("path"), fileData.serverRelativePath());
    params.addQueryItem(QStringLiteral("editorId"), editor->id());
    job->addQueryParams(params);
    job->setVerb(SimpleApiJob::Verb::Post);
    // The address is expected under `ocs`, `data`, `url`. If a level is missing or has another
    // type, Qt's conversions yield an empty object or string, the URL is empty and no browser
    // opens. The job serves as context, so the handler can't outlive it.
    connect(job, &JsonApiJob::jsonReceived, job, [](const QJsonDocument &json) {
        const QUrl url(json.object()
                           .value(QStringLiteral("ocs"))
                           .toObject()
                           .value(QStringLiteral("data"))
                           .toObject()
                           .value(QStringLiteral("url"))
                           .toString());
        // openBrowser refuses every scheme but http and https.
        if (!url.isEmpty())
            Utility::openBrowser(url, nullptr);
    });
    job->start();
}

// Availability of virtual files

void SocketApi::command_MAKE_AVAILABLE_LOCALLY(const QString &filesArg, SocketListener *)
{
    setPinStates(filesArg, true);
}

void SocketApi::command_MAKE_ONLINE_ONLY(const QString &filesArg, SocketListener *)
{
    setPinStates(filesArg, false);
}

// Handles the paths of a multiple selection one by one. A path outside the sync folders is skipped
// without stopping the rest, so part of a selection can be changed while another part is not.
void SocketApi::setPinStates(const QString &filesArg, bool availableLocally)
{
    for (const QString &file : filesArg.split(recordSeparator)) {
        const FileData fileData = fileDataOf(file);
        if (!fileData.folder)
            continue;
        if (!fileData.folder->vfs()->setPinState(
                fileData.folderRelativePath, availableLocally ? PinState::AlwaysLocal : PinState::OnlineOnly))
            qCWarning(lcSocketApi) << "Could not set pin state of" << fileData.folderRelativePath
                                   << (availableLocally ? "to always local" : "to online only");
        // Runs even if the pin state could not be set. The path is registered for local discovery
        // before the folder is scheduled, so that the coming sync run looks at this item.
        fileData.folder->localChanges()->schedulePathForLocalDiscovery(fileData.folderRelativePath);
        fileData.folder->scheduleThisFolderSoon();
    }
}

// Conflicts, deleting and moving. These run from the event loop (see dispatch), since they open
// modal windows, and change local files only.

bool SocketApi::isSafeLocalItem(const FileData &fileData, const char *command)
{
    // Requires `fileData.folder` to be set; the commands that call this test the folder first.
    // Returns false, with a warning naming the command, for a symbolic link or an item whose real
    // parent directory is outside the sync root. Commands that move, delete or lock an item depend
    // on this result before they act.
    const QFileInfo item(fileData.localPath);
    if (item.isSymLink()) {
        qCWarning(lcSocketApi) << "Ignoring" << command << "request for a symbolic link:" << fileData.localPath;
        return false;
    }
    // The cleaned path may lie in the folder while the kernel, following a link on the way, finds
    // the item elsewhere.
    const QString root = QFileInfo(fileData.folder->cleanPath()).canonicalFilePath();
    // The parent is resolved rather than the item, since a link in the last component was refused
    // above. For a path that does not exist `canonicalFilePath()` is empty, and an empty root or
    // parent is refused below.
    const QString parent = QFileInfo(item.path()).canonicalFilePath();
    // The added slash keeps neighbours with a common prefix apart. With the root `/home/Sync`, the
    // parent `/home/Sync2` starts with the root's text but not with `/home/Sync/`, so it is
    // refused; `/home/Sync/docs` passes. An item directly in the root has a parent equal to the
    // root and needs the separate comparison.
    if (root.isEmpty() || parent.isEmpty() || !(parent == root || parent.startsWith(root + QLatin1Char('/')))) {
        qCWarning(lcSocketApi) << "Ignoring" << command << "request for path outside sync root:" << fileData.localPath;
        return false;
    }
    return true;
}

void SocketApi::command_RESOLVE_CONFLICT(const QString &localFile, SocketListener *)
{
    const FileData fileData = fileDataOf(localFile);
    if (!fileData.folder || !Utility::isConflictFile(fileData.folderRelativePath)
        || !isSafeLocalItem(fileData, "RESOLVE_CONFLICT"))
        return;
    // The journal supplies the name that the conflict file belongs to. In the dialog the conflict
    // file then takes the place of the local version, and the file under the base name that of the
    // remote version.
    const QString baseRelativePath
        = QString::fromUtf8(fileData.folder->journalDb().conflictFileBaseName(fileData.folderRelativePath.toUtf8()));
    const QDir folderDir(fileData.folder->path());
    const QString conflictedPath = folderDir.filePath(fileData.folderRelativePath);
    const QString basePath = folderDir.filePath(baseRelativePath);
    // The folder can be removed while the dialog is open. The QPointer becomes null in that case
    // and the callback does nothing; a plain pointer would dangle.
    _prompts.resolveConflict(
        QFileInfo(basePath).fileName(), conflictedPath, basePath, [folder = QPointer<Folder>(fileData.folder)] {
            if (folder)
                folder->scheduleThisFolderSoon();
        });
}

void SocketApi::command_DELETE_ITEM(const QString &localFile, SocketListener *)
{
    const FileData fileData = fileDataOf(localFile);
    if (!fileData.folder) {
        qCWarning(lcSocketApi) << "Ignoring DELETE_ITEM request for path outside sync root:" << localFile;
        return;
    }
    if (!isSafeLocalItem(fileData, "DELETE_ITEM"))
        return;
    // Owned here while it asks: its question goes with the socket API.
    auto solver = new ConflictSolver;
    // No remote file name is set. Keeping the remote version of a lone local file amounts to
    // dropping that local file, which is how this command deletes.
    solver->setParent(this);
    solver->setLocalVersionFilename(fileData.localPath);
    // Connected before `solve()`, so that the solver is also cleaned up if it finishes during that
    // call. `deleteLater` lets it return from its own signal first.
    connect(solver, &ConflictSolver::finished, solver, &QObject::deleteLater);
    solver->solve(ConflictSolver::KeepRemoteVersion);
}

void SocketApi::command_MOVE_ITEM(const QString &localFile, SocketListener *)
{
    const FileData fileData = fileDataOf(localFile);
    if (!fileData.folder || !isSafeLocalItem(fileData, "MOVE_ITEM"))
        return;
    const FileData parent = fileData.parentFolder();

    // Works out the proposed target. A conflict file is offered its base name, say `docs/a.txt`.
    // If the parent's permissions don't allow adding such an item, the directory is cut off as
    // well and the proposal becomes `a.txt` in the root of the sync folder.
    QString defaultTarget = fileData.folderRelativePath;
    if (Utility::isConflictFile(defaultTarget))
        defaultTarget = QString::fromUtf8(fileData.folder->journalDb().conflictFileBaseName(defaultTarget.toUtf8()));
    const SyncJournalFileRecord parentRecord = parent.journalRecord();
    // A parent without a valid record counts as not allowing anything. For an item directly in the
    // root this changes nothing, as its relative path has no directory part to cut off.
    const auto parentAllows = [&](RemotePermissions::PermissionBit bit) {
        return parentRecord.isValid() && parentRecord._remotePerm.testBit(bit);
    };
    if ((FileSystem::isFile(fileData.localPath) && !parentAllows(RemotePermissions::AddFileAllowed))
        || (FileSystem::isDir(fileData.localPath) && !parentAllows(RemotePermissions::AddFolderAllowed)))
        defaultTarget = QFileInfo(defaultTarget).fileName();
    const QString absoluteTarget = QDir(fileData.folder->path()).filePath(defaultTarget);

    // The callback captures a copy of the local path and no folder pointer, so it stays usable if
    // the folder is removed while the user is choosing. An empty target means nothing was chosen.
    _prompts.chooseSaveTarget(tr("Select new location …"), QUrl::fromLocalFile(absoluteTarget),
        [localPath = fileData.localPath](const QUrl &target) {
            if (target.isEmpty())
                return;
            // Has to live until `solve()` has returned: in the macOS sandbox, writing to a place
            // the user picked is tied to this access object. As it is declared before the solver,
            // it is destroyed after it.
            const auto access = Utility::MacSandboxSecurityScopedAccess::create(target);
            if (!access || !access->isValid()) {
                qCWarning(lcSocketApi) << "Could not access security-scoped resource for conflict resolution:"
                                       << target;
                return;
            }
            // Moving asks nothing: the solver has finished when solve() returns.
            ConflictSolver solver;
            solver.setLocalVersionFilename(localPath);
            solver.setRemoteVersionFilename(target.toLocalFile());
            solver.solve(ConflictSolver::KeepLocalVersion);
        });
}

// Locks

void SocketApi::command_LOCK_FILE(const QString &localFile, SocketListener *)
{
    // Only an item inside the folder, reached without a link, is locked on the server.
    const FileData fileData = fileDataOf(localFile);
    if (!fileData.folder || !isSafeLocalItem(fileData, "LOCK_FILE"))
        return;
    setFileLock(localFile, SyncFileItemEnums::LockStatus::LockedItem);
}

void SocketApi::command_UNLOCK_FILE(const QString &localFile, SocketListener *)
{
    setFileLock(localFile, SyncFileItemEnums::LockStatus::UnlockedItem);
}

// Shared by locking and unlocking. It returns silently if the path has no folder or the account is
// offline, and it takes the path instead of file data, so the folder is looked up anew here.
void SocketApi::setFileLock(const QString &localFile, SyncFileItemEnums::LockStatus lockState) const
{
    const FileData fileData = fileDataOf(localFile);
    if (!fileData.folder || !fileData.folder->accountState()->isConnected())
        return;
    const SyncJournalFileRecord record = fileData.journalRecord();
    const AccountPtr account = fileData.folder->accountState()->account();
    SyncJournalDb *journal = &fileData.folder->journalDb();
    // The menu applies the same test before it offers unlocking, but the state can change between
    // showing the menu and the click, so it is asked again.
    if (lockState == SyncFileItemEnums::LockStatus::UnlockedItem
        && !account->fileCanBeUnlocked(journal, fileData.folderRelativePath))
        return;
    // A new lock is requested as a user lock. To release one, the owner type stored in the journal
    // is passed back, so that the request fits the kind of lock that is in place.
    account->setLockFileState(fileData.serverRelativePath(), fileData.folder->remotePathTrailingSlash(),
        fileData.folder->path(), QString::fromUtf8(record._etag), journal, lockState,
        lockState == SyncFileItemEnums::LockStatus::LockedItem
            ? SyncFileItemEnums::LockOwnerType::UserLock
            : SyncFileItemEnums::LockOwnerType(record._lockInfo->_lockOwnerType));
    // Makes the next sync run ask the server about this item again, which brings the new lock
    // state into the journal. Registering the path comes before scheduling the run that is to use
    // it.
    journal->schedulePathForRemoteDiscovery(fileData.serverRelativePath().toUtf8());
    fileData.folder->scheduleThisFolderSoon();
}

// Encryption

void SocketApi::command_ENCRYPT(const QString &localFile, SocketListener *)
{
    processEncryptRequest(localFile);
}

// Checks from the outside in: directory, sync folder, account, journal record, encryption setup.
// Each step uses what the one before has established. Failures up to the record are only logged;
// the missing encryption setup is shown to the user, who can change it in the account settings.
void SocketApi::processEncryptRequest(const QString &localFile)
{
    if (!QFileInfo(localFile).isDir()) {
        qCWarning(lcSocketApi) << "Ignoring ENCRYPT request for non-directory path:" << localFile;
        return;
    }
    const FileData fileData = fileDataOf(localFile);
    if (!fileData.folder) {
        qCWarning(lcSocketApi) << "Ignoring ENCRYPT request for path outside sync root:" << localFile;
        return;
    }
    const AccountPtr account = fileData.folder->accountState()->account();
    if (!account) {
        qCWarning(lcSocketApi) << "Ignoring ENCRYPT request without a valid account:" << localFile;
        return;
    }
    const SyncJournalFileRecord record = fileData.journalRecord();
    if (!record.isValid()) {
        qCWarning(lcSocketApi) << "Ignoring ENCRYPT request for path missing a valid journal record:" << localFile;
        return;
    }
    if (!account->e2e() || !account->e2e()->isInitialized()) {
        Utility::openMessageBox(QMessageBox::Critical,
            tr("Failed to encrypt folder at \"%1\"").arg(fileData.folderRelativePath),
            tr("The account %1 does not have end-to-end encryption configured. Please configure this in your account "
               "settings to enable folder encryption.")
                .arg(account->prettyName()));
        return;
    }
    // The job gets the journal path without outer slashes, so `/docs/` would become `docs`. The
    // same value is passed for both path arguments.
    const QString path = Utility::noTrailingSlashPath(Utility::noLeadingSlashPath(record.path()));
    auto job = new EncryptFolderJob(account, &fileData.folder->journalDb(), path, path, fileData.folder->remotePath(),
        record.numericFileId(), nullptr, {}, this);
    // Connected before the job starts. `this` is the context, so no message box appears once the
    // socket API is gone. Any status other than Error is reported as success.
    connect(job, &EncryptFolderJob::finished, this, [fileData, job](int status) {
        if (status == EncryptFolderJob::Error) {
            Utility::openMessageBox(QMessageBox::Critical, tr("Failed to encrypt folder"),
                tr("Could not encrypt the following folder: \"%1\".\n\nServer replied with error: %2")
                    .arg(fileData.folderRelativePath, job->errorString()));
        } else {
            Utility::openMessageBox(QMessageBox::Information, tr("Folder encrypted successfully"),
                tr("The following folder was encrypted successfully: \"%1\"").arg(fileData.folderRelativePath));
        }
    });
    job->start();
}

} // namespace Qiv
