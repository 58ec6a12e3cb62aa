/*
 * Lets the user choose which remote subfolders to sync, either for an existing sync folder or for
 * a plain remote path. With a folder, the black list is read from its journal and accept() stores
 * the new one there, ending a running sync first, and then schedules a sync. With only a path,
 * accept() just closes the dialog and the caller fetches the result through the getters. Both
 * constructors go through init(), which creates the chooser and the OK button that later steps
 * rely on.
 */
#include "settings/selectivesyncdialog.h"

#include "folders/folder.h"
#include "folders/folderman.h"
#include "settings/selectivesyncwidget.h"
#include "style/basetheme.h"
#include "syncjournaldb.h"

#include <QDialogButtonBox>
#include <QLoggingCategory>
#include <QMessageBox>
#include <QPushButton>
#include <QSet>
#include <QVBoxLayout>

namespace Qiv {

Q_DECLARE_LOGGING_CATEGORY(lcSelectiveSync)

SelectiveSyncDialog::SelectiveSyncDialog(
    const AccountPtr &account, Folder *folder, FolderMan *folderMan, QWidget *parent, Qt::WindowFlags flags)
    : QDialog(parent, flags)
    , _folder(folder)
    , _folderMan(folderMan)
{
    // Must come first, since it creates the chooser used below. It reads _folderMan, which is
    // therefore set in the initialiser list.
    init(account);
    bool ok = false;
    const QStringList blackList = folder->journalDb().getSelectiveSyncList(SyncJournalDb::SelectiveSyncBlackList, &ok);
    // If the journal cannot be read, the chooser is given no folder, rather than an empty black
    // list that would look like "everything is synced".
    if (ok)
        _selectiveSync->setFolderInfo(folder->remotePath(), folder->alias(), blackList);
    // The dialog must not outlive the folder it edits; deleteLater() puts the deletion off until
    // control returns to the event loop.
    connect(folder, &QObject::destroyed, this, &QObject::deleteLater);
}

SelectiveSyncDialog::SelectiveSyncDialog(const AccountPtr &account, const QString &folder, const QStringList &blacklist,
    FolderMan *folderMan, QWidget *parent, Qt::WindowFlags flags)
    : QDialog(parent, flags)
    , _folderMan(folderMan)
{
    init(account);
    // Without a sync folder there is no alias, so the remote path also serves as the displayed
    // name.
    _selectiveSync->setFolderInfo(folder, folder, blacklist);
}

void SelectiveSyncDialog::init(const AccountPtr &account)
{
    setWindowTitle(tr("Choose What to Sync"));
    setWindowFlags(windowFlags() & ~Qt::WindowContextHelpButtonHint);
    auto layout = new QVBoxLayout(this);
    _selectiveSync = new SelectiveSyncWidget(account, _folderMan, this);
    layout->addWidget(_selectiveSync);
    auto buttonBox = new QDialogButtonBox(Qt::Horizontal);
    _okButton = buttonBox->addButton(QDialogButtonBox::Ok);
    _okButton->setProperty("buttonStyle", QVariant::fromValue(ButtonStyleName::Primary));
    // OK stays off until listingFinished() reports a usable result, so that no black list is taken
    // from a tree that was never listed.
    _okButton->setEnabled(false);
    connect(_okButton, &QPushButton::clicked, this, &SelectiveSyncDialog::accept);
    QPushButton *cancelButton = buttonBox->addButton(QDialogButtonBox::Cancel);
    const auto theme = BaseTheme::instance();
    cancelButton->setStyleSheet(cancelButton->styleSheet()
        + QStringLiteral("QPushButton { %1; } ")
              .arg(theme->fontStyleSheet(
                  QStringLiteral("Open Sans"), theme->fontSizeMediumPx(), QStringLiteral("400"), theme->fontColor())));
    connect(cancelButton, &QAbstractButton::clicked, this, &QDialog::reject);
    layout->addWidget(buttonBox);

    // The new-folder form may name a folder that is not on the server yet: that is an empty one.
    connect(
        _selectiveSync, &SelectiveSyncWidget::listingFinished, this, [this](SelectiveSyncWidget::ListingState state) {
            // Evaluated anew for each listing, so a later failure disables OK again. For an
            // existing sync folder, NotFound counts as a failure.
            _okButton->setEnabled(state == SelectiveSyncWidget::ListingState::Listed
                || (!_folder && state == SelectiveSyncWidget::ListingState::NotFound));
        });
    customizeStyle();
}

void SelectiveSyncDialog::customizeStyle()
{
    const auto theme = BaseTheme::instance();
    const QString background = theme->dialogBackgroundColor();
    setStyleSheet(QStringLiteral("QWidget QTreeView{ background-color: %1; }").arg(background));
    _okButton->setStyleSheet(_okButton->styleSheet()
        + QStringLiteral("QPushButton { %1; } ")
              .arg(theme->fontStyleSheet(QStringLiteral("Open Sans"), theme->fontSizeMediumPx(), QStringLiteral("500"),
                  QStringLiteral("#FFFFFF"))));
    QPalette palette = this->palette();
    for (const auto role : {QPalette::Base, QPalette::Window, QPalette::Mid})
        palette.setBrush(QPalette::All, role, QBrush(QColor(background)));
    setPalette(palette);
}

void SelectiveSyncDialog::accept()
{
    if (!_folder) {
        QDialog::accept();
        return;
    }
    bool ok = false;
    // Read again at this moment, so that the comparison uses what the journal holds now and not
    // what it held when the dialog opened. If reading fails, nothing is changed and the dialog
    // stays open.
    const QStringList oldList = _folder->journalDb().getSelectiveSyncList(SyncJournalDb::SelectiveSyncBlackList, &ok);
    if (!ok)
        return;
    const QStringList newList = _selectiveSync->createBlackList();

    if (!_folder->isBusy()) {
        applyBlackList(oldList, newList);
        return;
    }
    // The list is written only when the terminated sync has ended.
    _okButton->setEnabled(false);
    // Connected before the sync is terminated, so the signal is caught even if it is emitted
    // during that call. Being single-shot, it does not apply the list again after later syncs.
    connect(
        _folder, &Folder::syncFinished, this,
        [this, oldList, newList] {
            if (!applyBlackList(oldList, newList))
                _okButton->setEnabled(true);
        },
        Qt::SingleShotConnection);
    _folder->slotTerminateSync();
}

bool SelectiveSyncDialog::applyBlackList(const QStringList &oldList, const QStringList &newList)
{
    // This may run long after accept(), once a sync has ended, so the folder is checked again.
    if (!_folder)
        return false;
    // Storing comes first: if it fails, no path is scheduled and no sync is started for a
    // selection that was not saved.
    if (!_folder->journalDb().setSelectiveSyncList(SyncJournalDb::SelectiveSyncBlackList, newList)) {
        qCWarning(lcSelectiveSync) << "Could not store the selective sync list of" << _folder->alias();
        auto box = new QMessageBox(QMessageBox::Warning, tr("Choose What to Sync"),
            tr("The selection could not be saved."), QMessageBox::Ok, this);
        box->setAttribute(Qt::WA_DeleteOnClose);
        box->open();
        return false;
    }
    const auto oldSet = QSet<QString>(oldList.cbegin(), oldList.cend());
    const auto newSet = QSet<QString>(newList.cbegin(), newList.cend());
    // Paths found in just one of the lists, meaning those whose choice changed. With old {A/, B/}
    // and new {B/, C/} this gives {A/, C/}: A/ is now synced, C/ is now left out, and B/ needs no
    // new discovery.
    const QSet<QString> changes = (oldSet - newSet) + (newSet - oldSet);
    for (const QString &path : changes) {
        _folder->journalDb().schedulePathForRemoteDiscovery(path.toUtf8());
        _folder->localChanges()->schedulePathForLocalDiscovery(path);
    }
    // Scheduled after the paths are marked, so that this sync already takes them into account. It
    // also runs when the selection is unchanged.
    _folderMan->scheduleFolderForImmediateSync(_folder);
    // Calls the base class directly, because this class's own accept() would start the whole
    // procedure again.
    QDialog::accept();
    return true;
}

// For callers that passed a plain path: this is how they get the selection, as accept() stores
// nothing in that case.
QStringList SelectiveSyncDialog::createBlackList() const
{
    return _selectiveSync->createBlackList();
}

QStringList SelectiveSyncDialog::oldBlackList() const
{
    return _selectiveSync->oldBlackList();
}

qint64 SelectiveSyncDialog::estimatedSize() const
{
    return _selectiveSync->estimatedSize();
}

} // namespace Qiv

#include "moc_selectivesyncdialog.cpp"
