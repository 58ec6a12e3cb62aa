// The account settings page's context menus of the folder list: the menu of a sync folder and the
// menu of a server subfolder, and their style.
#include "account/account.h"
#include "account/capabilities.h"
#include "accounts/accountstate.h"
#include "config/configfile.h"
#include "config/theme.h"
#include "folders/folder.h"
#include "helpers/guiutility.h"
#include "settings/accountsettings.h"
#include "settings/accountsettings_p.h"
#include "settings/folderstatusdelegate.h"
#include "settings/folderstatusmodel.h"
#include "settings/folderstatusview.h"
#include "style/basetheme.h"
#include "syncjournalfilerecord.h"
#include "vfs.h"

#include <QAction>
#include <QFile>
#include <QLoggingCategory>
#include <QMenu>
#include <QPersistentModelIndex>

namespace Qiv {

Q_DECLARE_LOGGING_CATEGORY(lcAccountSettings)

using namespace AccountSettingsDetail;

// Must run before the menu is shown, because changing the window flags hides a visible widget.
void AccountSettings::styleCustomContextMenu(QMenu *menu) const
{
    const auto theme = BaseTheme::instance();
    menu->setWindowFlags(menu->windowFlags() | Qt::FramelessWindowHint | Qt::NoDropShadowWindowHint);
    // Lets the desktop show through outside the rounded corners, which would otherwise be filled;
    // this goes together with the frameless flag above.
    menu->setAttribute(Qt::WA_TranslucentBackground);
    // The first arg call fills %1 to %9 in one pass, with %7 as the corner radius, %8 as the font
    // family and %9 as its size. The second call fills the one marker left, %10, with the weight
    // 400. A new value has to keep this numbering.
    menu->setStyleSheet(
        QStringLiteral("QMenu {background-color: %1; border: 1px solid %2; padding: 15px; border-radius: %7; "
                       "font-family: %8; font-size: %9; font-weight: %10; }QMenu::item  {background-color: "
                       "transparent;padding: 16px 18px; color: %3; border-radius: 8px; }QMenu::item:selected  "
                       "{background-color: %5; color: %3; border-radius: 8px; }QMenu::item:pressed  {background-color: "
                       "%6; color: %4; border-radius: 8px; }")
            .arg(theme->trayBackgroundColor(), theme->borderColor(), theme->menuItemTextColor(),
                theme->menuItemPressedTextColor(), theme->menuItemSelectedColor(), theme->menuItemPressedColor(),
                QStringLiteral("16px"), QStringLiteral("Open Sans"), theme->fontSizeMediumPx())
            .arg(QStringLiteral("400")));
}

// Chooses the menu by the kind of row under the pointer: a subfolder goes to its own method, a
// sync folder gets the menu built here, and other rows or empty space get none.
void AccountSettings::slotCustomContextMenuRequested(const QPoint &pos)
{
    const QModelIndex index = _folderList->indexAt(pos);
    if (!index.isValid())
        return;
    const auto kind = _model->classify(index);
    if (kind == FolderStatusModel::SubfolderItem) {
        slotSubfolderContextMenuRequested(index, pos);
        return;
    }
    if (kind != FolderStatusModel::RootFolderItem)
        return;

    // The slots behind the entries get no folder and work on the current row, so the clicked row
    // has to become current first.
    _folderList->setCurrentIndex(index);
    const bool paused = index.data(FolderStatusModel::SyncPausedRole).toBool();
    const bool connected = index.data(FolderStatusModel::AccountConnectedRole).toBool();
    // The row can outlive its folder; then no alias matches and no menu opens.
    Folder *folder = folderByAlias(_folderMan, index.data(FolderStatusModel::AliasRole).toString());
    if (!folder)
        return;

    // On the heap, because popup() returns while the menu is still open; the attribute below
    // deletes it once it closes.
    auto menu = new QMenu(_folderList);
    menu->setAttribute(Qt::WA_DeleteOnClose);
    connect(menu, &QMenu::aboutToHide, this, [this] {
        // A point outside all rows makes the delegate forget where the pointer was, and the
        // repaint removes a highlight left from before the menu opened.
        _delegate->_pointerPos = QPoint(-1, -1);
        _folderList->viewport()->update();
    });
    connect(menu->addAction(tr("Open folder")), &QAction::triggered, this, &AccountSettings::slotOpenCurrentFolder);
    connect(menu->addAction(tr("Edit Ignored Files")), &QAction::triggered, this,
        &AccountSettings::slotEditCurrentIgnoredFiles);
    QAction *createFolder = menu->addAction(tr("Create new folder"));
    // A new folder is made on the local disk, so the entry is disabled while the sync folder is
    // missing there.
    createFolder->setEnabled(QFile::exists(folder->path()));
    connect(createFolder, &QAction::triggered, this, &AccountSettings::slotOpenMakeFolderDialog);
    // The choice is made in the expanded tree, so an expanded row does not need the entry.
    if (!_folderList->isExpanded(index) && folder->vfsState()->supportsSelectiveSync()) {
        QAction *choose = menu->addAction(tr("Choose what to sync"));
        choose->setEnabled(connected);
        connect(choose, &QAction::triggered, this, &AccountSettings::doExpand);
    }
    // A paused folder gets no entry to force a sync; it has to be resumed first.
    if (!paused) {
        QAction *force = menu->addAction(folder->isSyncRunning() ? tr("Restart sync") : tr("Force sync now"));
        force->setEnabled(connected);
        connect(force, &QAction::triggered, this, &AccountSettings::slotForceSyncCurrentFolder);
    }
    // triggered passes its checked flag as the slot's `terminate` argument. The action is not
    // checkable, so that is false; a checkable action would also ask for termination.
    connect(menu->addAction(paused ? tr("Resume sync") : tr("Pause sync")), &QAction::triggered, this,
        &AccountSettings::slotEnableCurrentFolder);
    connect(menu->addAction(tr("Remove folder sync connection")), &QAction::triggered, this,
        &AccountSettings::slotRemoveCurrentFolder);

    const auto theme = Theme::instance();
    if (folder->vfsState()->virtualFilesEnabled()) {
        QMenu *availability = menu->addMenu(tr("Availability"));
        QAction *pin = availability->addAction(Utility::vfsPinActionText());
        // Where the theme enforces virtual files, keeping everything local and switching them off
        // are shown but disabled; freeing up space stays possible.
        pin->setEnabled(!theme->enforceVirtualFilesSyncFolder());
        connect(pin, &QAction::triggered, this, [this] { slotSetCurrentFolderAvailability(PinState::AlwaysLocal); });
        connect(availability->addAction(Utility::vfsFreeSpaceActionText()), &QAction::triggered, this,
            [this] { slotSetCurrentFolderAvailability(PinState::OnlineOnly); });
        // A submenu is a window of its own, so the parent menu's window flags and translucency do
        // not reach it.
        styleCustomContextMenu(availability);
        QAction *disable = menu->addAction(tr("Disable virtual file support …"));
        disable->setEnabled(!theme->enforceVirtualFilesSyncFolder());
        connect(disable, &QAction::triggered, this, &AccountSettings::slotDisableVfsCurrentFolder);
    }
    const Vfs::Mode mode = bestAvailableVfsMode();
    // Offered only while virtual files are off, so never together with the entry that disables
    // them. The theme must allow the option, and the mode must work at this folder's path. The
    // Windows mode needs nothing more; another mode also needs the experimental options and gets
    // "(experimental)" in its text. The configuration is read last, and only for such a mode.
    if (!theme->disableVirtualFilesSyncFolder() && theme->showVirtualFilesOption()
        && !folder->vfsState()->virtualFilesEnabled() && mode != Vfs::Off
        && Vfs::checkAvailability(folder->path(), mode)
        && (mode == Vfs::WindowsCfApi || ConfigFile().showExperimentalOptions())) {
        const QString experimental = mode == Vfs::WindowsCfApi ? QString() : tr("(experimental)");
        connect(menu->addAction(tr("Enable virtual file support %1 …").arg(experimental)), &QAction::triggered, this,
            &AccountSettings::slotEnableVfsCurrentFolder);
    }
    styleCustomContextMenu(menu);
    menu->popup(_folderList->mapToGlobal(pos));
}

// Builds the menu of a server subfolder, which may not exist on the local disk yet; opening it and
// creating a folder in it are disabled until it does.
void AccountSettings::slotSubfolderContextMenuRequested(const QModelIndex &index, const QPoint &pos)
{
    Q_UNUSED(pos)
    const QString fileName = index.data(FolderStatusModel::LocalPathRole).toString();
    auto menu = new QMenu(_folderList);
    menu->setAttribute(Qt::WA_DeleteOnClose);
    QAction *open = menu->addAction(tr("Open folder"));
    open->setEnabled(QFile::exists(fileName));
    connect(open, &QAction::triggered, this, &AccountSettings::slotOpenCurrentLocalSubFolder);
    // May be null, and is used only while the menu is built. The entries capture an index, a path
    // or a guarded folder pointer instead, because the model's rows can change while the menu is
    // open.
    FolderStatusModel::SubFolderInfo *info = _model->infoForIndex(index);
    // True for a direct child of a sync folder's row: "Photos" has a valid parent without a parent
    // of its own, while "Photos/2024" has a valid grandparent and fails.
    const bool firstLevel = index.parent().isValid() && !index.parent().parent().isValid();
    // Encryption is offered only when the server supports it, for a first-level folder that is not
    // mounted and neither encrypted itself nor inside an encrypted one.
    if (info && _accountState->account()->capabilities().clientSideEncryptionAvailable() && firstLevel
        && !info->_isEncrypted && !_model->isAnyAncestorEncrypted(index) && !info->_isMounted) {
        // The menu does not block: the rows may be listed again before the choice, which leaves
        // this row's index invalid (another folder may then stand at its place).
        connect(menu->addAction(tr("Encrypt")), &QAction::triggered, this, [this, row = QPersistentModelIndex(index)] {
            if (FolderStatusModel::SubFolderInfo *current = row.isValid() ? _model->infoForIndex(row) : nullptr)
                slotMarkSubfolderEncrypted(current);
        });
    }
    connect(menu->addAction(tr("Edit Ignored Files")), &QAction::triggered, this,
        &AccountSettings::slotEditCurrentLocalIgnoredFiles);
    QAction *createFolder = menu->addAction(tr("Create new folder"));
    createFolder->setEnabled(QFile::exists(fileName));
    connect(createFolder, &QAction::triggered, this, &AccountSettings::slotOpenMakeFolderDialog);
    if (info && info->_folder && info->_folder->vfsState()->virtualFilesEnabled()) {
        // Encrypted subfolders are pinned by their plain path, which the journal knows.
        QString path = info->_path;
        // Removes the slash that ends the path, so "Photos/" is looked up as "Photos".
        path.chop(1);
        SyncJournalFileRecord record;
        if (!info->_folder->journalDb().getFileRecordByE2eMangledName(path, &record))
            qCWarning(lcFolderStatus) << "Could not get file record by E2E Mangled Name from local DB" << path;
        // The record stays invalid when the lookup fails or finds nothing, as for a folder without
        // a mangled name; the path is then used as it stands.
        if (record.isValid())
            path = record.path();
        // Turns null when the sync folder is removed while the menu is open, and choosing an entry
        // then does nothing.
        const QPointer<Folder> folder(info->_folder);
        QMenu *availability = menu->addMenu(tr("Availability"));
        for (const auto &[text, state] : {std::pair {Utility::vfsPinActionText(), PinState::AlwaysLocal},
                 std::pair {Utility::vfsFreeSpaceActionText(), PinState::OnlineOnly}}) {
            // `state = state` makes a copy for the lambda, since C++17 does not let it capture a
            // structured binding by its plain name.
            connect(availability->addAction(text), &QAction::triggered, this, [this, folder, path, state = state] {
                if (folder)
                    slotSetSubFolderAvailability(folder, path, state);
            });
        }
        styleCustomContextMenu(availability);
    }
    styleCustomContextMenu(menu);
    // Shown without blocking, like the folder's own menu, so that tests and the event loop go on.
    menu->popup(QCursor::pos());
}

} // namespace Qiv
