/*
 * Builds and runs the last step of the add-folder wizard: a tree of server subfolders to leave out
 * and, below it, an optional virtual files box that greys the tree out while checked. Entering the
 * page hands the chooser the target path left on the wizard and sets the box anew; the state of
 * the listing and the box then decide together whether the page is complete. Finishing writes the
 * outcome back as wizard properties. Where virtual files are not offered the box, its label and
 * their layout stay null, so the page's overrides test the box before using it.
 */
#include "settings/folderwizardselectivesync.h"

#include "config/theme.h"
#include "settings/clickablelabel.h"
#include "settings/selectivesyncwidget.h"
#include "style/basetheme.h"
#include "utility.h"
#include "vfs.h"

#include <QCheckBox>
#include <QFileInfo>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QMessageBox>
#include <QVBoxLayout>
#include <QWizard>

namespace Qiv {

namespace {

QString wizardFontStyle(const QString &size, const QString &weight, const QString &color)
{
    return BaseTheme::instance()->fontStyleSheet(QStringLiteral("Open Sans"), size, weight, color);
}

} // namespace

FolderWizardSelectiveSync::FolderWizardSelectiveSync(const AccountPtr &account, FolderMan *folderMan)
    : _title(new QLabel(this))
    , _subTitle(new QLabel(this))
    , _selectiveSync(nullptr)
{
    // The style sheet below selects the page by its object name, so a name has to be set before
    // that string is built.
    if (objectName().isEmpty())
        setObjectName(QStringLiteral("FolderWizardSelectiveSync"));
    resize(639, 460);
    setWindowTitle(tr("Form"));
    auto grid = new QGridLayout(this);
    grid->setObjectName(QStringLiteral("gridLayout_2"));
    auto verticalLayout = new QVBoxLayout;
    verticalLayout->setObjectName(QStringLiteral("verticalLayout"));
    // No margins of its own: its texts and chooser line up with those of the other steps.
    verticalLayout->setContentsMargins(0, 0, 0, 0);
    _title->setObjectName(QStringLiteral("title"));
    _title->setTextFormat(Qt::PlainText);
    _subTitle->setObjectName(QStringLiteral("subTitle"));
    _subTitle->setTextFormat(Qt::PlainText);
    _subTitle->setAlignment(Qt::AlignLeading | Qt::AlignLeft | Qt::AlignTop);
    verticalLayout->addWidget(_title);
    verticalLayout->addWidget(_subTitle);
    grid->addLayout(verticalLayout, 1, 0);
    grid->addItem(new QSpacerItem(349, 360, QSizePolicy::Minimum, QSizePolicy::Preferred), 4, 0);

    const auto theme = BaseTheme::instance();
    // Without this attribute a custom QWidget subclass does not paint the background its style
    // sheet gives it.
    setAttribute(Qt::WA_StyledBackground);
    setStyleSheet(
        QStringLiteral("QWidget#%1 { background-color: %2; }").arg(objectName(), theme->dialogBackgroundColor()));

    // Has to exist before setupVirtualFilesCheckbox() runs: checking the box there can fire
    // stateChanged at once, and its handler calls into the chooser.
    _selectiveSync = new SelectiveSyncWidget(account, folderMan, this);
    verticalLayout->addWidget(_selectiveSync);
    // QWizard asks isComplete() again on this signal, so its buttons follow the end of a listing.
    connect(_selectiveSync, &SelectiveSyncWidget::listingFinished, this, &QWizardPage::completeChanged);

    if (!Theme::instance()->disableVirtualFilesSyncFolder() && Theme::instance()->showVirtualFilesOption()
        && bestAvailableVfsMode() != Vfs::Off) {
        setupVirtualFilesCheckbox();
        verticalLayout->addLayout(_virtualFilesLayout);
    }

    _selectiveSync->setStyleSheet(
        QStringLiteral(" %1; background: %2; ")
            .arg(wizardFontStyle(theme->fontSizeMediumPx(), QStringLiteral("400"), theme->fontColor()),
                theme->dialogBackgroundColor()));
    _title->setStyleSheet(wizardFontStyle(theme->fontSizeXLargePx(), QStringLiteral("600"), theme->fontColor()));
    _title->setText(tr("Add Folder Sync"));
    _subTitle->setStyleSheet(
        wizardFontStyle(theme->fontSizeMediumPx(), QStringLiteral("600"), theme->headingFontColor()));
    _subTitle->setText(tr("Step 3 of 3: Selektive Synchronisation"));
}

QString FolderWizardSelectiveSync::virtualFilesLabelText()
{
    return tr("Use virtual files instead of downloading content immediately %1")
        .arg(bestAvailableVfsMode() == Vfs::WindowsCfApi ? QString() : tr("(experimental)"));
}

void FolderWizardSelectiveSync::setupVirtualFilesCheckbox()
{
    _virtualFilesLayout = new QHBoxLayout;
    _virtualFilesLayout->setSpacing(5);
    _virtualFilesLayout->setAlignment(Qt::AlignLeft);
    _virtualFilesCheckBox = new QCheckBox(this);
    _virtualFilesCheckBox->setSizePolicy(QSizePolicy::Maximum, QSizePolicy::Preferred);
    connect(_virtualFilesCheckBox, &QCheckBox::clicked, this, &FolderWizardSelectiveSync::virtualFilesCheckboxClicked);
    // Unlike clicked, stateChanged also fires for setChecked() calls from code, so the chooser
    // follows the changes made in initializePage() too.
    connect(_virtualFilesCheckBox, &QCheckBox::stateChanged, this, [this](int state) {
        _selectiveSync->setEnabled(state == Qt::Unchecked);
        Q_EMIT completeChanged();
    });
    _virtualFilesCheckBox->setChecked(bestAvailableVfsMode() == Vfs::WindowsCfApi);

    // Created without a parent; the page takes ownership when the constructor adds this layout to
    // its own.
    _virtualFilesLabel = new ClickableLabel(virtualFilesLabelText());
    _virtualFilesLabel->setWordWrap(true);
    _virtualFilesLabel->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    // Slots run in the order they were connected: a click on the label first flips the box, then
    // runs the box's click handler. The second connection is needed because setChecked() emits no
    // clicked signal.
    connect(_virtualFilesLabel, &ClickableLabel::clicked, this,
        &FolderWizardSelectiveSync::virtualFilesCheckboxLabelClicked);
    connect(
        _virtualFilesLabel, &ClickableLabel::clicked, this, &FolderWizardSelectiveSync::virtualFilesCheckboxClicked);

    _virtualFilesLayout->addWidget(_virtualFilesCheckBox, 0, Qt::AlignVCenter);
    _virtualFilesLayout->addWidget(_virtualFilesLabel, 1);
    const auto theme = BaseTheme::instance();
    _virtualFilesLabel->setStyleSheet(
        QStringLiteral("QLabel { %1; }")
            .arg(wizardFontStyle(theme->fontSizeMediumPx(), QStringLiteral("400"), theme->fontColor())));
}

void FolderWizardSelectiveSync::virtualFilesCheckboxClicked()
{
    // Virtual files are no experiment on this platform: the question of other platforms is answered
    // with yes at once, so a checked box stays checked.
}

void FolderWizardSelectiveSync::virtualFilesCheckboxLabelClicked()
{
    _virtualFilesCheckBox->setChecked(!_virtualFilesCheckBox->isChecked());
}

QString FolderWizardSelectiveSync::rootName(const QString &targetPath) const
{
    // The last part of the path becomes the name: "Photos/2024" gives "2024". The server root has
    // no last part, so the application name stands in.
    const QString name = QFileInfo(targetPath).fileName();
    return name.isEmpty() ? Theme::instance()->appName() : name;
}

void FolderWizardSelectiveSync::initializePage()
{
    // The remote path step stores the path with a leading slash, which comes off here:
    // "/Photos/2024" becomes "Photos/2024", and "/" becomes the empty path.
    QString targetPath = wizard()->property("targetPath").toString();
    if (targetPath.startsWith(QLatin1Char('/')))
        targetPath.remove(0, 1);
    // Depending on the branding, the choice starts with the root itself on the black list or with
    // nothing on it.
    const QStringList initialBlackList
        = Theme::instance()->wizardSelectiveSyncDefaultNothing() ? QStringList(QStringLiteral("/")) : QStringList();
    _selectiveSync->setFolderInfo(targetPath, rootName(targetPath), initialBlackList);

    if (_virtualFilesCheckBox) {
        // The local folder may have changed since the last visit, so the box is worked out again
        // on each entry. For a drive root, unchecking it also enables the chooser again through
        // stateChanged.
        if (Utility::isPathWindowsDrivePartitionRoot(wizard()->field(QStringLiteral("sourceFolder")).toString())) {
            _virtualFilesCheckBox->setChecked(false);
            _virtualFilesCheckBox->setEnabled(false);
            _virtualFilesLabel->setText(
                tr("Virtual files are not supported for Windows partition roots as local folder. Please choose a "
                   "valid subfolder under drive letter."));
        } else {
            // Undoes what an earlier visit with a drive root left behind: the unchecked, disabled
            // box and the explanation in its label. A choice the user made on an earlier visit is
            // reset to the default as well.
            _virtualFilesCheckBox->setChecked(bestAvailableVfsMode() == Vfs::WindowsCfApi);
            _virtualFilesCheckBox->setEnabled(true);
            _virtualFilesLabel->setText(virtualFilesLabelText());
            // Comes after the reset above, which would otherwise enable the box again.
            if (Theme::instance()->enforceVirtualFilesSyncFolder()) {
                _virtualFilesCheckBox->setChecked(true);
                _virtualFilesCheckBox->setEnabled(false);
            }
        }
    }
    QWizardPage::initializePage();
}

bool FolderWizardSelectiveSync::isComplete() const
{
    const auto state = _selectiveSync->listingState();
    const bool listed
        = state == SelectiveSyncWidget::ListingState::Listed || state == SelectiveSyncWidget::ListingState::NotFound;
    // With virtual files the black list is not needed, so the page need not wait for the listing.
    const bool virtualFiles = _virtualFilesCheckBox && _virtualFilesCheckBox->isChecked();
    return (listed || virtualFiles) && QWizardPage::isComplete();
}

bool FolderWizardSelectiveSync::validatePage()
{
    // True takes both the WindowsCfApi mode and a checked box.
    const bool useVirtualFiles
        = bestAvailableVfsMode() == Vfs::WindowsCfApi && _virtualFilesCheckBox && _virtualFilesCheckBox->isChecked();
    if (useVirtualFiles) {
        const auto availability
            = Vfs::checkAvailability(wizard()->field(QStringLiteral("sourceFolder")).toString(), Vfs::WindowsCfApi);
        // The message box opens without waiting, and returning false keeps the wizard on this
        // page. The properties below are not touched in that case.
        if (!availability) {
            auto box
                = new QMessageBox(QMessageBox::Warning, tr("Virtual files are not supported at the selected location"),
                    availability.error(), QMessageBox::Ok, this);
            box->setAttribute(Qt::WA_DeleteOnClose);
            box->open();
            return false;
        }
    }
    // Setting a dynamic property to an invalid QVariant removes it, so no black list from an
    // earlier attempt stays on the wizard. An empty list, by contrast, is a valid value: nothing
    // is left out.
    wizard()->setProperty(
        "selectiveSyncBlackList", useVirtualFiles ? QVariant() : QVariant(_selectiveSync->createBlackList()));
    wizard()->setProperty("useVirtualFiles", QVariant(useVirtualFiles));
    return true;
}

// QWizard calls this when the user goes back. The chooser gets the folder again without an initial
// black list, and the base class resets the fields of the page.
void FolderWizardSelectiveSync::cleanupPage()
{
    const QString targetPath = wizard()->property("targetPath").toString();
    _selectiveSync->setFolderInfo(targetPath, rootName(targetPath));
    QWizardPage::cleanupPage();
}

} // namespace Qiv

#include "moc_folderwizardselectivesync.cpp"
