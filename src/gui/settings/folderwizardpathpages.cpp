#include "settings/folderwizardpathpages.h"

#include "config/theme.h"

#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTreeWidget>
#include <QVBoxLayout>
#include <QWizard>

namespace Qiv {

FolderWizardLocalPath::FolderWizardLocalPath(const AccountPtr &account)
    : _title(new QLabel(this))
    , _subTitle(new QLabel(this))
    , _description(new QLabel(this))
    , _localFolderLineEdit(new QLineEdit(this))
    , _localFolderChooseBtn(new QPushButton(this))
{
    Q_UNUSED(account)
    setObjectName(QStringLiteral("FolderWizardSourcePage"));
    const QString appName = Theme::instance()->appNameGUI();
    _title->setText(tr("Add Folder Sync"));
    _subTitle->setText(tr("Step 1 of 3: Select local folder"));
    _description->setText(tr("Select a folder on your hard drive that should be permanetly connected to your %1. All "
                             "files and subfolders are automatically uploaded and synchronized")
                              .arg(appName));
    _description->setWordWrap(true);
    _localFolderChooseBtn->setText(tr("&Choose"));
    auto layout = new QVBoxLayout(this);
    for (QWidget *widget :
        {static_cast<QWidget *>(_title), static_cast<QWidget *>(_subTitle), static_cast<QWidget *>(_description),
            static_cast<QWidget *>(_localFolderLineEdit), static_cast<QWidget *>(_localFolderChooseBtn)})
        layout->addWidget(widget);
    registerField(QStringLiteral("sourceFolder*"), _localFolderLineEdit);
    connect(_localFolderChooseBtn, &QPushButton::clicked, this, [this] {
        auto dialog = new QFileDialog(this, tr("Select the source folder"), _localFolderLineEdit->text());
        dialog->setFileMode(QFileDialog::Directory);
        dialog->setOption(QFileDialog::ShowDirsOnly);
        dialog->setAttribute(Qt::WA_DeleteOnClose);
        connect(dialog, &QFileDialog::fileSelected, _localFolderLineEdit, &QLineEdit::setText);
        dialog->open();
    });
}

FolderWizardRemotePath::FolderWizardRemotePath(const AccountPtr &account)
    : _title(new QLabel(this))
    , _subTitle(new QLabel(this))
    , _description1(new QLabel(this))
    , _description2(new QLabel(this))
    , _folderTreeWidget(new QTreeWidget(this))
    , _pathEdit(new QLineEdit(this))
    , _refreshButton(new QPushButton(this))
    , _addFolderButton(new QPushButton(this))
{
    Q_UNUSED(account)
    setObjectName(QStringLiteral("FolderWizardTargetPage"));
    const QString appName = Theme::instance()->appNameGUI();
    _title->setText(tr("Add Folder Sync"));
    _subTitle->setText(tr("Step 2 of 3: Directory in your %1").arg(appName));
    _description1->setText(
        tr("Please now select or create a target folder in your %1 where the content should be uploaded and "
           "synchronized.")
            .arg(appName));
    _description2->setText(
        tr("Both folders are permanently linked and the respective contents are automatically synchronized and "
           "updated."));
    _description1->setWordWrap(true);
    _description2->setWordWrap(true);
    _folderTreeWidget->headerItem()->setText(0, tr("Folders"));
    _refreshButton->setText(tr("Refresh"));
    _addFolderButton->setText(tr("Create folder"));
    auto layout = new QVBoxLayout(this);
    for (QWidget *widget : {static_cast<QWidget *>(_title), static_cast<QWidget *>(_subTitle),
             static_cast<QWidget *>(_description1), static_cast<QWidget *>(_description2),
             static_cast<QWidget *>(_folderTreeWidget), static_cast<QWidget *>(_pathEdit),
             static_cast<QWidget *>(_refreshButton), static_cast<QWidget *>(_addFolderButton)})
        layout->addWidget(widget);
    _pathEdit->setText(QStringLiteral("/"));
    connect(_pathEdit, &QLineEdit::textChanged, this, [this] {
        storeTargetPath();
        Q_EMIT completeChanged();
    });
}

bool FolderWizardRemotePath::isComplete() const
{
    return _pathEdit->text().startsWith(QLatin1Char('/'));
}

void FolderWizardRemotePath::initializePage()
{
    storeTargetPath();
    QWizardPage::initializePage();
}

void FolderWizardRemotePath::storeTargetPath()
{
    if (wizard() && isComplete())
        wizard()->setProperty("targetPath", _pathEdit->text());
}

} // namespace Qiv

#include "moc_folderwizardpathpages.cpp"
