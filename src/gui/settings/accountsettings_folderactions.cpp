// The account settings page's folder actions: the selected folder and the clicks on the list, opening,
// syncing, pausing and removing a folder, its ignore lists, new local subfolders, adding a folder with
// the wizard and restoring the program's access to a folder.
#include "accounts/accountstate.h"
#include "filesystembase.h"
#include "folders/folder.h"
#include "folders/folderdefinition.h"
#include "folders/folderman.h"
#include "folders/folderpaths.h"
#include "helpers/guiutility.h"
#include "macsandboxpersistentaccess.h"
#include "macsandboxsecurityscopedaccess.h"
#include "settings/accountsettings.h"
#include "settings/accountsettings_p.h"
#include "settings/foldercreationdialog.h"
#include "settings/folderstatusdelegate.h"
#include "settings/folderstatusmodel.h"
#include "settings/folderstatusview.h"
#include "settings/folderwizard.h"
#include "settings/ignorelisttablewidget.h"
#include "style/basetheme.h"
#include "utility.h"
#include "vfs.h"

#include <QDesktopServices>
#include <QDialogButtonBox>
#include <QDir>
#include <QHBoxLayout>
#include <QLoggingCategory>
#include <QMessageBox>
#include <QPushButton>
#include <QScopeGuard>
#include <QToolTip>
#include <QVBoxLayout>

namespace Qiv {

// Most actions here start from the list's current row: selectedFolderAlias() reads its alias,
// folderByAlias() looks the folder up in the folder manager, and a missing row or folder ends the
// action quietly. The dialogs built here are shown with open(), which does not block, so each
// method returns at once and the answer comes later in a connected lambda or slot. Folders kept
// for such an answer are held in a QPointer, because they may be gone by then. Adding a folder
// switches syncing off while the wizard is open, and both of the wizard's outcomes switch it on
// again.
Q_DECLARE_LOGGING_CATEGORY(lcAccountSettings)

using namespace AccountSettingsDetail;

// Uses the selection model's current index rather than its list of selected rows. The result is
// empty when there is no current row, which callers take as "nothing to do".
QString AccountSettings::selectedFolderAlias() const
{
    const QModelIndex current = _folderList->selectionModel()->currentIndex();
    if (!current.isValid())
        return {};
    return _model->data(current, FolderStatusModel::AliasRole).toString();
}

Folder *AccountSettings::selectedFolder() const
{
    return folderByAlias(_folderMan, selectedFolderAlias());
}

// Walks the top-level rows only: rowCount() without a parent counts the root's children, so
// subfolders further down keep their state.
void AccountSettings::doExpand()
{
    for (int row = 0; row < _model->rowCount(); ++row) {
        const QModelIndex index = _model->index(row, 0);
        if (!_folderList->isExpanded(index))
            _folderList->setExpanded(index, true);
    }
}

void AccountSettings::collapseAll()
{
    for (int row = 0; row < _model->rowCount(); ++row) {
        const QModelIndex index = _model->index(row, 0);
        if (_folderList->isExpanded(index))
            _folderList->setExpanded(index, false);
    }
}

void AccountSettings::slotFolderListClicked(const QModelIndex &index)
{
    if (index.data(FolderStatusModel::AddFolderButtonRole).toBool()) {
        addFolderFromRow(index, QCursor::pos());
        return;
    }
    if (_model->classify(index) != FolderStatusModel::RootFolderItem)
        return;
    const QPoint pos = _folderList->mapFromGlobal(QCursor::pos());
    const QRect rect = _folderList->visualRect(index);
    if (FolderStatusDelegate::optionsButtonRect(rect, layoutDirection()).contains(pos)) {
        slotCustomContextMenuRequested(pos);
    } else if (FolderStatusDelegate::errorsListRect(rect).contains(pos)) {
        Folder *folder = folderByAlias(_folderMan, index.data(FolderStatusModel::AliasRole).toString());
        if (folder && folder->sandboxAccess()->needsSandboxBookmark())
            slotFixSandboxBookmark(folder);
        else
            Q_EMIT showIssuesList(_accountState);
    } else if (_accountState->state() == AccountState::Connected) {
        _folderList->setExpanded(index, !_folderList->isExpanded(index));
    }
}

void AccountSettings::addFolderFromRow(const QModelIndex &index, const QPoint &globalPos)
{
    // A disabled add-folder row still reacts: instead of opening the wizard it shows its tooltip
    // at the given position, so the user sees the model's text for that row.
    if (_model->flags(index) & Qt::ItemIsEnabled)
        slotAddFolder();
    else
        QToolTip::showText(globalPos, index.data(Qt::ToolTipRole).toString(), this);
}

// By keyboard a row does what its button does: the add-folder row adds a folder, any other row opens
// its menu, a folder's at its options button.
void AccountSettings::slotFolderRowTriggered(const QModelIndex &index)
{
    // A key press has no pointer position, so positions are derived from the row's rectangle.
    // visualRect() is in viewport coordinates, which is why the tooltip's position is mapped to
    // the screen through the viewport.
    const QRect rect = _folderList->visualRect(index);
    if (index.data(FolderStatusModel::AddFolderButtonRole).toBool())
        addFolderFromRow(index, _folderList->viewport()->mapToGlobal(rect.center()));
    else if (_model->classify(index) == FolderStatusModel::RootFolderItem)
        slotCustomContextMenuRequested(FolderStatusDelegate::optionsButtonRect(rect, layoutDirection()).center());
    else
        slotCustomContextMenuRequested(rect.center());
}

void AccountSettings::slotOpenCurrentFolder()
{
    const QString alias = selectedFolderAlias();
    if (!alias.isEmpty())
        Q_EMIT openFolderAlias(alias);
}

void AccountSettings::slotOpenCurrentLocalSubFolder()
{
    // Only subfolder rows pass; a folder's own row is opened through slotOpenCurrentFolder()
    // instead.
    const QModelIndex current = _folderList->currentIndex();
    if (!current.isValid() || _model->classify(current) != FolderStatusModel::SubfolderItem)
        return;
    QDesktopServices::openUrl(QUrl::fromLocalFile(current.data(FolderStatusModel::LocalPathRole).toString()));
}

void AccountSettings::slotScheduleCurrentFolder()
{
    if (Folder *folder = selectedFolder())
        _folderMan->scheduleFolder(folder);
}

void AccountSettings::slotScheduleCurrentFolderForceRemoteDiscovery()
{
    if (Folder *folder = selectedFolder()) {
        folder->leftovers()->wipeErrorBlacklist();
        folder->journalDb().forceRemoteDiscoveryNextSync();
        _folderMan->scheduleFolder(folder);
    }
}

void AccountSettings::slotForceSyncCurrentFolder()
{
    if (Folder *folder = selectedFolder())
        _folderMan->forceSyncForFolder(folder);
}

void AccountSettings::slotEnableCurrentFolder(bool terminate)
{
    const QString alias = selectedFolderAlias();
    if (alias.isEmpty())
        return;
    qCInfo(lcAccountSettings) << "Application: enable folder with alias " << alias;
    Folder *folder = folderByAlias(_folderMan, alias);
    if (!folder)
        return;
    if (folder->sandboxAccess()->needsSandboxBookmark()) {
        slotFixSandboxBookmark(folder);
        return;
    }
    const bool currentlyPaused = folder->syncPaused();
    if (!terminate && !currentlyPaused && folder->isBusy()) {
        auto box = new QMessageBox(QMessageBox::Question, tr("Sync Running"),
            tr("The syncing operation is running.<br/>Do you want to terminate it?"),
            QMessageBox::Yes | QMessageBox::No, this);
        box->setAttribute(Qt::WA_DeleteOnClose);
        box->setDefaultButton(QMessageBox::Yes);
        box->defaultButton()->setProperty("buttonStyle", QVariant::fromValue(ButtonStyleName::Primary));
        if (auto boxLayout = box->findChild<QHBoxLayout *>())
            boxLayout->setSpacing(24);
        box->setStyleSheet(questionStyleSheet());
        connect(box, &QMessageBox::accepted, this, [this] { slotEnableCurrentFolder(true); });
        box->open();
        return;
    }
    if (terminate && folder->isBusy())
        folder->slotTerminateSync();
    folder->setSyncPaused(!currentlyPaused);
    _model->slotUpdateFolderState(folder);
}

void AccountSettings::slotRemoveCurrentFolder()
{
    // Both the folder and the current row must exist; otherwise no question is asked.
    Folder *folder = selectedFolder();
    const QModelIndex current = _folderList->currentIndex();
    if (!current.isValid() || !folder)
        return;
    qCInfo(lcAccountSettings) << "Remove Folder alias " << folder->alias();
    // The path goes into rich text, so it is escaped: a folder named "a<b" would otherwise be read
    // as the start of a tag.
    auto box = new QMessageBox(QMessageBox::Question, tr("Confirm Folder Sync Connection Removal"),
        tr("<p>Do you really want to stop syncing the folder <i>%1</i>?</p><p><b>Note:</b> This will <b>not</b> "
           "delete any files.</p>")
            .arg(Utility::escape(folder->shortGuiLocalPath())),
        QMessageBox::NoButton, this);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setStyleSheet(questionStyleSheet());
    QPushButton *removeButton = box->addButton(tr("Remove Folder Sync Connection"), QMessageBox::YesRole);
    removeButton->setProperty("buttonStyle", QVariant::fromValue(ButtonStyleName::Primary));
    box->addButton(tr("Cancel"), QMessageBox::NoRole);
    // The folder can be destroyed while the question is open; the QPointer then turns null and the
    // answer is ignored.
    const QPointer<Folder> guardedFolder(folder);
    connect(box, &QMessageBox::finished, this, [this, box, removeButton, guardedFolder] {
        // The buttons are custom ones, so the answer is found by comparing the clicked button, not
        // by a standard result code. Closing the box in another way removes nothing.
        if (box->clickedButton() == removeButton && guardedFolder) {
            _folderMan->removeFolder(guardedFolder);
            Q_EMIT folderChanged();
        }
    });
    box->open();
}

void AccountSettings::slotEditCurrentIgnoredFiles()
{
    if (Folder *folder = selectedFolder())
        openIgnoredFilesDialog(folder->path());
}

void AccountSettings::slotEditCurrentLocalIgnoredFiles()
{
    const QModelIndex current = _folderList->currentIndex();
    if (!current.isValid() || _model->classify(current) != FolderStatusModel::SubfolderItem)
        return;
    openIgnoredFilesDialog(current.data(FolderStatusModel::LocalPathRole).toString());
}

void AccountSettings::openIgnoredFilesDialog(const QString &absFolderPath)
{
    // The file name is appended directly, so the path must end with a slash: "/data/docs/" gives
    // "/data/docs/.sync-exclude.lst", but "/data/docs" would give "/data/docs.sync-exclude.lst".
    const QString ignoreFile = absFolderPath + QStringLiteral(".sync-exclude.lst");
    auto dialog = new QDialog(this);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    auto layout = new QVBoxLayout(dialog);
    auto table = new IgnoreListTableWidget(_folderMan, dialog);
    QFont font = table->font();
    font.setFamily(QStringLiteral("Open Sans"));
    table->setFont(font);
    table->readIgnoreFile(ignoreFile, false);
    layout->addWidget(table);
    auto buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, dialog);
    buttons->layout()->setSpacing(32);
    buttons->setContentsMargins(0, 0, 11, 10);
    buttons->button(QDialogButtonBox::Ok)->setProperty("buttonStyle", QVariant::fromValue(ButtonStyleName::Primary));
    for (const auto which : {QDialogButtonBox::Ok, QDialogButtonBox::Cancel})
        buttons->button(which)->setMinimumSize(80, 40);
    layout->addWidget(buttons);
    dialog->setPalette(QPalette(QColor(0, 0, 10), QColor(BaseTheme::instance()->dialogBackgroundColor())));
    // Takes the context help button out of the dialog's title bar, leaving its other window flags
    // as they were.
    dialog->setWindowFlags(dialog->windowFlags() & ~Qt::WindowContextHelpButtonHint);
    // Either button closes the dialog, but only the one with the accept role writes the table
    // back, and it does so before closing. Edits are lost on Cancel.
    connect(buttons, &QDialogButtonBox::clicked, dialog, [buttons, table, ignoreFile, dialog](QAbstractButton *button) {
        if (buttons->buttonRole(button) == QDialogButtonBox::AcceptRole)
            table->slotWriteIgnoreFile(ignoreFile);
        dialog->close();
    });
    connect(buttons, &QDialogButtonBox::rejected, dialog, &QDialog::close);
    dialog->open();
}

void AccountSettings::slotOpenMakeFolderDialog()
{
    const QModelIndex current = _folderList->currentIndex();
    if (!current.isValid()) {
        qCWarning(lcAccountSettings) << "Selection model current folder index is not valid.";
        return;
    }
    const auto kind = _model->classify(current);
    if (kind != FolderStatusModel::RootFolderItem && kind != FolderStatusModel::SubfolderItem)
        return;
    const auto info = _model->infoForIndex(current);
    if (!info || !info->_folder)
        return;
    Folder *folder = info->_folder;
    QString fileName = kind == FolderStatusModel::SubfolderItem
        ? current.data(FolderStatusModel::LocalPathRole).toString()
        : folder->path();
    if (fileName.endsWith(QLatin1Char('/')))
        fileName.chop(1);
    if (fileName.isEmpty())
        return;
    auto dialog = new FolderCreationDialog(fileName, this);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    const QPointer<Folder> guardedFolder(folder);
    connect(dialog, &FolderCreationDialog::folderCreated, this, [guardedFolder](const QString &fullFolderPath) {
        if (guardedFolder)
            guardedFolder->localChanges()->slotWatchedPathChanged(fullFolderPath, Folder::ChangeReason::Other);
    });
    dialog->open();
}

void AccountSettings::slotAddFolder()
{
    // Must be matched by setSyncEnabled(true) in each slot connected below; a new way of ending
    // the wizard needs it too, or syncing stays off.
    _folderMan->setSyncEnabled(false);
    auto wizard = new FolderWizard(_accountState->account(), _folderMan, this);
    wizard->setAttribute(Qt::WA_DeleteOnClose);
    connect(wizard, &QDialog::accepted, this, &AccountSettings::slotFolderWizardAccepted);
    connect(wizard, &QDialog::rejected, this, &AccountSettings::slotFolderWizardRejected);
    wizard->open();
}

void AccountSettings::slotFolderWizardAccepted()
{
    auto wizard = qobject_cast<FolderWizard *>(sender());
    FolderMan *folderMan = _folderMan;
    // Syncing was switched off for the wizard: it comes back on whichever way this ends.
    const auto enableSync = qScopeGuard([folderMan] { folderMan->setSyncEnabled(true); });
    if (!wizard)
        return;
    qCInfo(lcAccountSettings) << "Folder wizard completed";

    FolderDefinition definition;
    definition.localPath = FolderDefinition::prepareLocalPath(wizard->field(QStringLiteral("sourceFolder")).toString());
    definition.targetPath = FolderDefinition::prepareTargetPath(wizard->property("targetPath").toString());
    const bool useVirtualFiles = wizard->property("useVirtualFiles").toBool();
    if (useVirtualFiles)
        definition.virtualFilesMode = bestAvailableVfsMode();

    QDir localDir(definition.localPath);
    if (!localDir.exists()) {
        qCInfo(lcAccountSettings) << "Creating folder" << definition.localPath;
        if (!localDir.mkpath(QStringLiteral("."))) {
            Utility::openMessageBox(QMessageBox::Warning, tr("Folder creation failed"),
                tr("<p>Could not create local folder <i>%1</i>.</p>")
                    .arg(Utility::escape(QDir::toNativeSeparators(definition.localPath))),
                QMessageBox::Ok, this);
            return;
        }
    }
    FileSystem::setFolderMinimumPermissions(definition.localPath);
    Utility::setupFavLink(definition.localPath);
    definition.ignoreHiddenFiles = folderMan->folderPaths()->ignoreHiddenFiles();
    const QStringList blackList = wizard->property("selectiveSyncBlackList").toStringList();

    folderMan->setSyncEnabled(true);
    const bool onlineOnly = definition.virtualFilesMode != Vfs::Off && useVirtualFiles;
    folderMan->addFolderAsking(_accountState, definition, this, [this, onlineOnly, blackList](Folder *folder) {
        if (!folder)
            return;
        if (onlineOnly)
            folder->vfsState()->setRootPinState(PinState::OnlineOnly);
        if (!folder->journalDb().setSelectiveSyncList(SyncJournalDb::SelectiveSyncBlackList, blackList)
            || !folder->journalDb().setSelectiveSyncList(SyncJournalDb::SelectiveSyncWhiteList, {QStringLiteral("/")}))
            qCWarning(lcAccountSettings) << "Could not store the selective sync lists of the new folder";
        _folderMan->scheduleAllFolders();
        Q_EMIT folderChanged();
    });
}

void AccountSettings::slotFolderWizardRejected()
{
    qCInfo(lcAccountSettings) << "Folder wizard cancelled";
    _folderMan->setSyncEnabled(true);
}

void AccountSettings::slotFixSandboxBookmark(Folder *folder)
{
    if (!folder || !folder->sandboxAccess()->needsSandboxBookmark())
        return;
    const QString expectedPath = FolderDefinition::prepareLocalPath(folder->path());
    _folderUrlChooser(this, tr("Grant access to sync folder"), QUrl::fromLocalFile(expectedPath),
        [this, page = QPointer<AccountSettings>(this), guardedFolder = QPointer<Folder>(folder), expectedPath](
            const QUrl &chosen) {
            if (page && guardedFolder && !chosen.isEmpty())
                restoreSandboxAccess(guardedFolder, expectedPath, chosen);
        });
}

void AccountSettings::restoreSandboxAccess(Folder *folder, const QString &expectedPath, const QUrl &chosen)
{
    const auto scopedAccess = Utility::MacSandboxSecurityScopedAccess::create(chosen);
    if (!scopedAccess || !scopedAccess->isValid()) {
        Utility::openMessageBox(QMessageBox::Warning, tr("Access Error"),
            tr("Could not acquire access to the selected folder. Please try again."), QMessageBox::Ok, this);
        return;
    }
    const QString selectedPath = FolderDefinition::prepareLocalPath(chosen.toLocalFile());
    if (selectedPath != expectedPath) {
        Utility::openMessageBox(QMessageBox::Warning, tr("Wrong Folder"),
            tr("Please select the original sync folder: %1").arg(QDir::toNativeSeparators(expectedPath)),
            QMessageBox::Ok, this);
        return;
    }
    const QByteArray bookmark = Utility::createSecurityScopedBookmarkData(selectedPath);
    if (bookmark.isEmpty()) {
        Utility::openMessageBox(QMessageBox::Warning, tr("Bookmark Error"),
            tr("Could not create a security bookmark for the folder. Please try again."), QMessageBox::Ok, this);
        return;
    }
    auto persistent = Utility::MacSandboxPersistentAccess::createFromBookmarkData(bookmark);
    if (!persistent || !persistent->isValid()) {
        Utility::openMessageBox(QMessageBox::Warning, tr("Bookmark Error"),
            tr("Could not resolve the security bookmark. Please try again."), QMessageBox::Ok, this);
        return;
    }
    folder->sandboxAccess()->applySandboxBookmark(bookmark, std::move(persistent));
    _folderMan->scheduleFolder(folder);
    _model->slotUpdateFolderState(folder);
}

} // namespace Qiv
