/*
 * Asks for the name of a new folder and creates it on disk. The constructor searches for an unused
 * name and puts it in the edit field, whose change signal leads through checkName() to the
 * snackbar, the Ok button and the dialog's size. Ok ends in accept(), which checks the name again,
 * since the disk may have changed after the last keystroke, and then makes the folder. The dialog
 * also closes as accepted after a failed creation, so folderCreated() is what tells a caller that
 * the folder exists.
 */
#include "settings/foldercreationdialog.h"

#include "config/theme.h"
#include "helpers/guiutility.h"
#include "style/basetheme.h"
#include "style/yubsnackbar.h"

#include <QDialogButtonBox>
#include <QDir>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QVBoxLayout>
#include <limits>

namespace Qiv {

namespace {

constexpr int dialogWidth = 626;

} // namespace

FolderCreationDialog::FolderCreationDialog(const QString &destination, QWidget *parent)
    : QDialog(parent)
    , _destination(destination)
    , _newFolderNameEdit(new QLineEdit(this))
    , _errorSnackbar(new yubSnackBar(this))
    , _buttonBox(new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, Qt::Horizontal, this))
{
    _newFolderNameEdit->setObjectName(QStringLiteral("newFolderNameEdit"));
    _newFolderNameEdit->setContextMenuPolicy(Qt::NoContextMenu);
    _newFolderNameEdit->setPlaceholderText(tr("Enter folder name"));
    _errorSnackbar->setObjectName(QStringLiteral("errorSnackbar"));
    _errorSnackbar->setWordWrap(false);
    _buttonBox->setObjectName(QStringLiteral("buttonBox"));
    auto layout = new QVBoxLayout(this);
    layout->setObjectName(QStringLiteral("vboxLayout"));
    layout->addWidget(_newFolderNameEdit);
    layout->addWidget(_errorSnackbar);
    auto buttonRow = new QHBoxLayout;
    buttonRow->setObjectName(QStringLiteral("hboxLayout"));
    buttonRow->addStretch();
    buttonRow->addWidget(_buttonBox);
    layout->addLayout(buttonRow);
    connect(_buttonBox, &QDialogButtonBox::accepted, this, &FolderCreationDialog::accept);
    connect(_buttonBox, &QDialogButtonBox::rejected, this, &FolderCreationDialog::reject);

    setWindowTitle(tr("%1 Create new folder").arg(Theme::instance()->appNameGUI()));
    customizeStyle();
    _errorSnackbar->hide();
    setWindowFlags((windowFlags() & ~Qt::WindowContextHelpButtonHint) | Qt::Dialog | Qt::WindowMinMaxButtonsHint);

    // Connected before the proposal is set below, so the proposed name passes the same check as a
    // typed one and the dialog gets its size from that first run.
    connect(_newFolderNameEdit, &QLineEdit::textChanged, this, &FolderCreationDialog::slotNewFolderNameEditTextEdited);

    const QString prefix = QObject::tr("New folder");
    QString proposal = prefix;
    const QDir destinationDir(_destination);
    // The plain name counts as the first, so numbering starts at 2: with "New folder" and "New
    // folder (2)" present, "New folder (3)" is proposed. Files block a name as well as folders, as
    // exists() with a name looks for either.
    if (destinationDir.exists(prefix)) {
        for (quint32 i = 2; i < std::numeric_limits<quint32>::max(); ++i) {
            const QString candidate = prefix + QStringLiteral(" (%1)").arg(i);
            if (!destinationDir.exists(candidate)) {
                proposal = candidate;
                break;
            }
        }
    }
    _newFolderNameEdit->setText(proposal);
    _newFolderNameEdit->setFocus(Qt::OtherFocusReason);
    // With the proposal selected, the first typed character replaces it.
    _newFolderNameEdit->selectAll();
}

FolderCreationDialog::~FolderCreationDialog() = default;

// Besides its result, it shows or hides the snackbar without resizing the dialog, so both callers
// follow up with sizeDialog() where the dialog stays open. An empty name is reported as existing,
// because the path built from it is the destination.
bool FolderCreationDialog::checkName()
{
    const QString name = _newFolderNameEdit->text();
    // The new folder is made directly inside the destination: a name must not climb out of it or
    // name a path below it.
    if (name == QLatin1String(".") || name == QLatin1String("..") || name.contains(QLatin1Char('/'))) {
        _errorSnackbar->setError(tr("Folder names cannot contain \"/\" or be \".\" or \"..\""));
        _errorSnackbar->show();
        return false;
    }
    // exists() without a name is true for directories alone. A file of the same name passes here
    // and makes mkdir() fail in accept().
    if (QDir(_destination + QLatin1Char('/') + name).exists()) {
        _errorSnackbar->setError(tr("Folder already exists"));
        _errorSnackbar->show();
        return false;
    }
    _errorSnackbar->hide();
    return true;
}

void FolderCreationDialog::slotNewFolderNameEditTextEdited()
{
    // An empty name names the destination itself, but is not reported while typing.
    const bool acceptable = _newFolderNameEdit->text().isEmpty() || checkName();
    // checkName() was not run for an empty text, so a message left from the previous name has to
    // be hidden here.
    if (_newFolderNameEdit->text().isEmpty())
        _errorSnackbar->hide();
    // Ok stays enabled for an empty name; pressing it makes accept() run checkName(), which then
    // shows the message.
    _buttonBox->button(QDialogButtonBox::Ok)->setEnabled(acceptable);
    sizeDialog();
}

void FolderCreationDialog::accept()
{
    if (!checkName()) {
        sizeDialog();
        return;
    }
    const QString name = _newFolderNameEdit->text();
    const QString fullPath = _destination + QLatin1Char('/') + name;
    QDir destinationDir(_destination);
    // Both paths are compared in cleaned form, and the added slash keeps siblings out: for
    // "/home/u", the path "/home/ux" does not match "/home/u/". If the test fails, mkdir() is not
    // reached.
    const bool inside = QDir::cleanPath(fullPath).startsWith(QDir::cleanPath(_destination) + QLatin1Char('/'));
    if (inside && destinationDir.mkdir(name)) {
        // Emitted before the dialog closes, so directly connected receivers run while it is still
        // open.
        Q_EMIT folderCreated(fullPath);
        QDialog::accept();
        return;
    }
    // The dialog ends once the user has read why nothing was made.
    QMessageBox *box = Utility::openMessageBox(QMessageBox::Critical, tr("Error"),
        tr("Could not create a folder! Check your write permissions."), QMessageBox::Ok, this);
    // The qualified call closes the dialog; the overriding accept() would check the name and try
    // to create the folder again.
    connect(box, &QDialog::finished, this, [this] { QDialog::accept(); });
}

void FolderCreationDialog::customizeStyle()
{
    const auto theme = BaseTheme::instance();
    setAutoFillBackground(true);
    setPalette(QPalette(QColor(0, 0, 10), QColor(theme->dialogBackgroundColor())));
    _buttonBox->button(QDialogButtonBox::Ok)->setProperty("buttonStyle", QVariant::fromValue(ButtonStyleName::Primary));
    if (_buttonBox->layout())
        _buttonBox->layout()->setSpacing(32);
    _newFolderNameEdit->setStyleSheet(
        QStringLiteral(
            "color: %1; font-family: %2; font-size: %3; font-weight: %4; border-radius: %5; border: 1px solid "
            "%6; padding: 0px 12px; text-align: left; vertical-align: middle; height: 40px; background: %7; ")
            .arg(theme->fontColor(), QStringLiteral("Open Sans"), theme->fontSizeMediumPx(), QStringLiteral("400"),
                QStringLiteral("4px"), theme->borderColor(), theme->dialogBackgroundColor()));
    // The style sheet changes the edit field's height, so the size is worked out anew.
    sizeDialog();
}

void FolderCreationDialog::sizeDialog()
{
    // The dialog cannot be resized by hand: width and height are fixed, and the height follows the
    // layout, growing and shrinking with the snackbar.
    adjustSize();
    setFixedWidth(dialogWidth);
    setFixedHeight(sizeHint().height());
}

} // namespace Qiv

#include "moc_foldercreationdialog.cpp"
