/*
 * Lets the user edit the exclude list and the hidden-files option in one dialog. The constructor
 * fills the table with the built-in patterns and then with the user's own file. From there changes
 * live only in the widgets until accept() passes the option to the folder manager and has the
 * table write the list. Restoring the defaults merely swaps the rows, so it too takes effect only
 * through accept().
 */
#include "settings/ignorelisteditor.h"

#include "config/configfile.h"
#include "folders/folderman.h"
#include "folders/folderpaths.h"
#include "settings/ignorelisttablewidget.h"
#include "style/basetheme.h"

#include <QCheckBox>
#include <QDialogButtonBox>
#include <QDir>
#include <QGridLayout>
#include <QGroupBox>
#include <QPushButton>
#include <QVBoxLayout>

namespace Qiv {

IgnoreListEditor::IgnoreListEditor(FolderMan *folderMan, QWidget *parent)
    : QDialog(parent)
    , _folderMan(folderMan)
    , _syncHiddenFilesCheckBox(new QCheckBox(tr("Sync hidden files"), this))
    , _ignoreTableWidget(new IgnoreListTableWidget(folderMan, this))
    , _buttonBox(new QDialogButtonBox(
          QDialogButtonBox::Ok | QDialogButtonBox::Cancel | QDialogButtonBox::RestoreDefaults, this))
{
    setWindowFlags(windowFlags() & ~Qt::WindowContextHelpButtonHint);
    setWindowTitle(tr("Ignored Files Editor"));
    resize(555, 609);
    auto grid = new QGridLayout(this);
    auto globalGroup = new QGroupBox(tr("Global Ignore Settings"), this);
    auto globalLayout = new QVBoxLayout(globalGroup);
    _syncHiddenFilesCheckBox->setObjectName(QStringLiteral("syncHiddenFilesCheckBox"));
    globalLayout->addWidget(_syncHiddenFilesCheckBox);
    grid->addWidget(globalGroup, 0, 0);
    auto patternGroup = new QGroupBox(tr("Files Ignored by Patterns"), this);
    auto patternLayout = new QVBoxLayout(patternGroup);
    _ignoreTableWidget->setObjectName(QStringLiteral("ignoreTableWidget"));
    patternLayout->addWidget(_ignoreTableWidget);
    grid->addWidget(patternGroup, 1, 0);
    _buttonBox->setObjectName(QStringLiteral("buttonBox"));
    _buttonBox->button(QDialogButtonBox::Ok)->setProperty("buttonStyle", QVariant::fromValue(ButtonStyleName::Primary));
    grid->addWidget(_buttonBox, 2, 0);
    connect(_buttonBox, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(_buttonBox, &QDialogButtonBox::rejected, this, &QDialog::reject);

    ConfigFile cfgFile;
    _readOnlyTooltip = tr("This entry is provided by the system at \"%1\" and cannot be modified in this view.")
                           .arg(QDir::toNativeSeparators(cfgFile.excludeFile(ConfigFile::SystemScope)));
    // Read-only rows pick up the tool tip as they are added, so it must be set before
    // setupTableReadOnlyItems() runs.
    _ignoreTableWidget->setReadOnlyTooltip(_readOnlyTooltip);
    setupTableReadOnlyItems();
    _userListPath = cfgFile.excludeFile(ConfigFile::UserScope);
    // Loaded as editable rows, because only those are written back to this path on OK.
    _ignoreTableWidget->readIgnoreFile(_userListPath, false);

    connect(_buttonBox, &QDialogButtonBox::clicked, this, &IgnoreListEditor::slotRestoreDefaults);

    _syncHiddenFilesCheckBox->setChecked(!(_folderMan && _folderMan->folderPaths()->ignoreHiddenFiles()));
}

void IgnoreListEditor::setupTableReadOnlyItems()
{
    // Read-only rows are not written to the user's file, so they have to be added again whenever
    // the table is filled.
    for (const char *pattern : {".tirvo_journal.db*", "._sync_*.db*", ".sync_*.db*"})
        _ignoreTableWidget->addPattern(QString::fromLatin1(pattern), false, true);
}

bool IgnoreListEditor::ignoreHiddenFiles() const
{
    return !_syncHiddenFilesCheckBox->isChecked();
}

void IgnoreListEditor::accept()
{
    if (_folderMan)
        _folderMan->folderPaths()->setIgnoreHiddenFiles(ignoreHiddenFiles());
    if (_ignoreTableWidget->slotWriteIgnoreFile(_userListPath))
        QDialog::accept();
}

void IgnoreListEditor::slotRestoreDefaults(QAbstractButton *button)
{
    // clicked() reports every button of the box; only Restore Defaults has the reset role, while
    // OK and Cancel work through accepted() and rejected().
    if (_buttonBox->buttonRole(button) != QDialogButtonBox::ResetRole)
        return;
    // Both steps below append rows, so the old ones must go first or patterns would show up twice.
    _ignoreTableWidget->slotRemoveAllItems();
    setupTableReadOnlyItems();
    // The system list comes in as editable rows here, so a following OK stores these patterns in
    // the user's list.
    _ignoreTableWidget->readIgnoreFile(ConfigFile().excludeFile(ConfigFile::SystemScope), false);
}

} // namespace Qiv

#include "moc_ignorelisteditor.cpp"
