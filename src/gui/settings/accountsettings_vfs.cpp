// The account settings page's virtual files actions: switching a folder to virtual files and back,
// and the availability of a folder and of its subfolders.
#include "asserts.h"
#include "folders/folder.h"
#include "folders/folderman.h"
#include "settings/accountsettings.h"
#include "settings/accountsettings_p.h"
#include "settings/folderstatusmodel.h"
#include "settings/folderstatusview.h"
#include "style/basetheme.h"
#include "vfs.h"

#include <QFileInfo>
#include <QLoggingCategory>
#include <QMessageBox>
#include <QPushButton>

namespace Qiv {

// Changes how a folder's files are kept on disk, by writing to its virtual files state, pin states
// and journal and then scheduling a sync that carries the change out. Turning the mode on or off
// goes through switchVirtualFiles, which runs the change at once or after the running sync.
// Setting the availability of a folder or subfolder needs no such wait. Since a switch may run
// late, its callbacks hold the folder by a guarded pointer and check it again.
Q_DECLARE_LOGGING_CATEGORY(lcAccountSettings)

using namespace AccountSettingsDetail;

// The callback has to clear the pending flag itself, as both callers do; nothing here resets it.
// It may run before this method returns or much later, so it must not rely on the caller's local
// variables by reference.
void AccountSettings::switchVirtualFiles(Folder *folder, const std::function<void()> &doSwitch)
{
    if (!folder->isSyncRunning()) {
        doSwitch();
        return;
    }
    // Neither mode while the switch waits: no availability entries, no choosing what to sync.
    folder->vfsState()->setVfsOnOffSwitchPending(true);
    FolderStatusModel::runAfterSync(folder, this, doSwitch);
    // Lays the rows out anew at once, so the list reflects the pending state during the wait.
    _folderList->doItemsLayout();
}

void AccountSettings::slotEnableVfsCurrentFolder()
{
    Folder *folder = selectedFolder();
    if (!_folderList->currentIndex().isValid() || !folder)
        return;
    const QPointer<Folder> guardedFolder(folder);
    switchVirtualFiles(folder, [this, guardedFolder] {
        // The folder may have been removed while the running sync finished.
        if (!guardedFolder)
            return;
        Folder *folder = guardedFolder;
        qCInfo(lcAccountSettings) << "Enabling vfs support for folder" << folder->path();
        bool ok = false;
        // Read before the list is emptied below, because the loop needs the old entries to turn
        // them into online-only folders.
        const QStringList oldBlackList
            = folder->journalDb().getSelectiveSyncList(SyncJournalDb::SelectiveSyncBlackList, &ok);
        if (!folder->journalDb().setSelectiveSyncList(SyncJournalDb::SelectiveSyncBlackList, {}))
            qCWarning(lcAccountSettings) << "Could not empty the black list of" << folder->path();
        // From here the mode changes, and the pending flag is cleared even if it was never set, as
        // when no sync was running.
        folder->vfsState()->setVirtualFilesEnabled(true);
        folder->vfsState()->setVfsOnOffSwitchPending(false);
        folder->vfsState()->setRootPinState(PinState::Unspecified);
        // Folders once left out become visible again without being downloaded: each is looked up
        // anew on the server, and one that still exists locally is pinned online only. A failed
        // pin is logged and the loop goes on.
        for (const QString &entry : oldBlackList) {
            folder->journalDb().schedulePathForRemoteDiscovery(entry.toUtf8());
            // Entries are relative to the folder, not to the working directory.
            if (QFileInfo::exists(folder->path() + entry) && folder->vfs()
                && !folder->vfs()->setPinState(entry, PinState::OnlineOnly))
                qCWarning(lcAccountSettings) << "Could not set pin state of" << entry << "to online only";
        }
        folder->slotNextSyncFullLocalDiscovery();
        // Scheduled last, so that the sync starts from the new mode, pin states and journal.
        _folderMan->scheduleFolder(folder);
        _folderList->doItemsLayout();
        // Unapplied choices of what to sync have no meaning once the black list is replaced by
        // virtual files.
        _selectiveSyncStatus->setVisible(false);
    });
}

// Asks first and acts in the box's finished handler, so this method returns while the question is
// still open.
void AccountSettings::slotDisableVfsCurrentFolder()
{
    Folder *folder = selectedFolder();
    if (!_folderList->currentIndex().isValid() || !folder)
        return;
    auto box = new QMessageBox(QMessageBox::Question, tr("Disable virtual file support?"),
        tr("This action will disable virtual file support. As a consequence contents of folders that are currently "
           "marked as \"available online only\" will be downloaded.\n\nThe only advantage of disabling virtual file "
           "support is that the selective sync feature will become available again.\n\nThis action will abort any "
           "currently running synchronization."),
        QMessageBox::NoButton, this);
    // The box has the labels' background: without it they stand out as blocks on the window colour.
    box->setStyleSheet(
        QStringLiteral("QMessageBox { background-color: %2; } QMessageBox QLabel { %1 background-color: %2; }")
            .arg(fontStyleSheet(), BaseTheme::instance()->dialogBackgroundColor()));
    QPushButton *disable = box->addButton(tr("Disable support"), QMessageBox::AcceptRole);
    disable->setProperty("buttonStyle", QVariant::fromValue(ButtonStyleName::Primary));
    box->addButton(tr("Cancel"), QMessageBox::RejectRole);
    const QPointer<Folder> guardedFolder(folder);
    // Compares the clicked button instead of the result code, so closing the box in another way
    // counts as a refusal.
    connect(box, &QMessageBox::finished, this, [this, box, disable, guardedFolder] {
        // Deferred deletion keeps the box alive through its own signal, and clickedButton can
        // still be read on the next line.
        box->deleteLater();
        if (box->clickedButton() != disable || !guardedFolder)
            return;
        // Whether a sync is running is checked now, after the answer, not when the question was
        // asked.
        switchVirtualFiles(guardedFolder, [this, guardedFolder] {
            if (!guardedFolder)
                return;
            Folder *folder = guardedFolder;
            qCInfo(lcAccountSettings) << "Disabling vfs support for folder" << folder->path();
            folder->vfsState()->setVirtualFilesEnabled(false);
            folder->vfsState()->setVfsOnOffSwitchPending(false);
            // The root is pinned as always local, so contents that were online only get
            // downloaded; enabling sets it to unspecified instead.
            folder->vfsState()->setRootPinState(PinState::AlwaysLocal);
            if (!folder->journalDb().setSelectiveSyncList(SyncJournalDb::SelectiveSyncBlackList, {}))
                qCWarning(lcAccountSettings) << "Could not empty the black list of" << folder->path();
            folder->slotNextSyncFullLocalDiscovery();
            _folderMan->scheduleFolder(folder);
            _folderList->doItemsLayout();
        });
    });
    box->open();
}

// Sets the state on the folder's root and schedules a sync to apply it. The two concrete states
// are accepted; unspecified is not a choice offered here.
void AccountSettings::slotSetCurrentFolderAvailability(PinState state)
{
    QIV_ASSERT(state == PinState::OnlineOnly || state == PinState::AlwaysLocal);
    Folder *folder = selectedFolder();
    if (!_folderList->currentIndex().isValid() || !folder)
        return;
    folder->vfsState()->setRootPinState(state);
    folder->scheduleThisFolderSoon();
}

void AccountSettings::slotSetSubFolderAvailability(Folder *folder, const QString &path, PinState state)
{
    // A folder without virtual files, or a failed pin, leads to a warning, and the sync is
    // scheduled all the same.
    if (!folder->vfs() || !folder->vfs()->setPinState(path, state))
        qCWarning(lcAccountSettings) << "Could not set pin state of" << path << "to" << state;
    // Marks the path for local discovery before scheduling, so the coming sync looks at this
    // subfolder.
    folder->localChanges()->schedulePathForLocalDiscovery(path);
    folder->scheduleThisFolderSoon();
}

} // namespace Qiv
