/*
 * Builds the dialog locked: the OK button and the name field stay disabled until the solver
 * reports that renaming is allowed. From then on edits go through the form's check, and accept()
 * passes the new name to the solver instead of closing. The solver answers by signal: an error
 * text goes to the error label, a failure disables OK, and done emits successfulRename and closes
 * the dialog. The existing file in the left column is found by searching the disk, not given by
 * the caller.
 */
#include "activity/caseclashfilenamedialog.h"

#include "common/utility.h"
#include "dialogs/fileversionview.h"
#include "filesystembase.h"
#include "folders/folder.h"
#include "platform/urlopener.h"
#include "style/basetheme.h"

#include <QDialogButtonBox>
#include <QDirIterator>
#include <QFileInfo>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QLoggingCategory>
#include <QMimeDatabase>
#include <QPushButton>
#include <QSysInfo>
#include <QToolButton>
#include <QUrl>
#include <QVBoxLayout>

namespace Qiv {

// Debug output is off by default here, so the search's line per entry appears only when the
// category is switched on.
Q_LOGGING_CATEGORY(lcCaseClashConflictDialog, "corvyn.sync.caseclash.dialog", QtInfoMsg)

namespace {

QLabel *namedLabel(QWidget *parent, const QString &objectName, const QString &text = QString())
{
    auto label = new QLabel(text, parent);
    label->setObjectName(objectName);
    return label;
}

} // namespace

// The solver is initialised before _account and gets a copy of the pointer; _account then takes
// the parameter by move. Declaring _account ahead of _conflictSolver would reverse this and hand
// the solver a moved-from pointer.
CaseClashFilenameDialog::CaseClashFilenameDialog(
    AccountPtr account, Folder *folder, const QString &filePath, const QString &conflictFilePath, QWidget *parent)
    : QDialog(parent)
    , _form(this)
    , _conflictSolver(filePath, conflictFilePath, folder->remotePath(), folder->path(), account, &folder->journalDb())
    , _account(std::move(account))
    , _folder(folder)
    , _filePath(filePath)
{
    setWindowTitle(tr("Case Clash Conflict"));
    setWindowFlags(windowFlags() & ~Qt::WindowContextHelpButtonHint);
    // Names are appended to this directly, so it has to be empty or end in a slash: "docs/" and
    // "A.txt" give "docs/A.txt".
    _relativeFilePath = FilenameForm::relativeFolderPath(_filePath, _folder->path());
    const QString fileName = QFileInfo(_filePath).fileName();
    _originalFileName = _relativeFilePath + fileName;

    // Two columns, the existing file on the left and the clashing file on the right.
    auto columns = new QGridLayout;
    columns->addWidget(namedLabel(this, QStringLiteral("label_2"), tr("Existing file")), 0, 0);
    auto localName = namedLabel(this, QStringLiteral("localVersionFilename"));
    columns->addWidget(localName, 1, 0);
    _localVersion = std::make_unique<FileVersionView>(this, QStringLiteral("localVersion"));
    columns->addLayout(_localVersion->layout(), 2, 0);
    columns->addWidget(namedLabel(this, QStringLiteral("label_5"), tr("Case clashing file")), 0, 1);
    auto remoteName = namedLabel(this, QStringLiteral("remoteVersionFilename"));
    columns->addWidget(remoteName, 1, 1);
    _remoteVersion = std::make_unique<FileVersionView>(this, QStringLiteral("remoteVersion"));
    columns->addLayout(_remoteVersion->layout(), 2, 1);

    _form.descriptionLabel->setWordWrap(true);
    _form.explanationLabel->setWordWrap(true);
    _form.label->setText(tr("Please enter a new name for the clashing file:"));
    auto layout = new QVBoxLayout(this);
    layout->addWidget(_form.descriptionLabel);
    layout->addWidget(_form.explanationLabel);
    layout->addLayout(columns);
    layout->addWidget(_form.label);
    layout->addWidget(_form.filenameLineEdit);
    layout->addWidget(_form.errorLabel);
    layout->addWidget(_form.buttonBox);
    _form.setPrimaryLook();

    _form.descriptionLabel->setText(tr("The file \"%1\" could not be synced because of a case clash conflict with an "
                                       "existing file on this system.")
                                        .arg(_originalFileName));
    // Where the file system tells such names apart, the clash comes from the server or another
    // device of the folder, which may not.
    _form.explanationLabel->setText((Utility::fsCasePreserving()
            ? tr("%1 does not support equal file names with only letter casing differences.")
            : tr("%1 supports file names that differ only in letter casing, but the server or other devices "
                 "syncing this folder may not."))
                                        .arg(QSysInfo::prettyProductName()));
    _form.filenameLineEdit->setText(fileName);

    // Both columns show the icon of the clashing name's type.
    const QIcon icon
        = FileVersionView::iconForType(QMimeDatabase().mimeTypeForFile(_filePath, QMimeDatabase::MatchExtension));
    const QString existingFile = caseClashConflictFile(_filePath);
    _localVersion->show(existingFile, tr("Open existing file"), icon);
    localName->setText(QFileInfo(existingFile).fileName());
    // The content lies on disk under the conflict copy's path, but the label below shows the
    // clashing name, which is the one to be changed.
    _remoteVersion->show(conflictFilePath, tr("Open clashing file"), icon);
    remoteName->setText(fileName);

    connect(_form.buttonBox, &QDialogButtonBox::accepted, this, &CaseClashFilenameDialog::accept);
    connect(_form.buttonBox, &QDialogButtonBox::rejected, this, &CaseClashFilenameDialog::reject);
    connect(_localVersion->button(), &QToolButton::clicked, this,
        [existingFile] { UrlOpener::current().openUrl(QUrl::fromLocalFile(existingFile)); });
    connect(_remoteVersion->button(), &QToolButton::clicked, this,
        [conflictFilePath] { UrlOpener::current().openUrl(QUrl::fromLocalFile(conflictFilePath)); });

    _form.errorLabel->clear();
    _form.okButton()->setEnabled(false);
    _form.filenameLineEdit->setEnabled(false);
    // Connected after the field was filled, so the original name does not count as an edit.
    connect(
        _form.filenameLineEdit, &QLineEdit::textChanged, this, &CaseClashFilenameDialog::onFilenameLineEditTextChanged);

    connect(&_conflictSolver, &CaseClashConflictSolver::errorStringChanged, this,
        [this] { _form.errorLabel->setText(_conflictSolver.errorString()); });
    connect(&_conflictSolver, &CaseClashConflictSolver::allowedToRenameChanged, this,
        &CaseClashFilenameDialog::onAllowedToRenameChanged);
    connect(&_conflictSolver, &CaseClashConflictSolver::failed, this, [this] { _form.okButton()->setEnabled(false); });
    // QDialog::accept is named in full because this class's own accept() would start solving
    // again. The signal goes out first, while the dialog is still open.
    connect(&_conflictSolver, &CaseClashConflictSolver::done, this, [this] {
        Q_EMIT successfulRename(_folder->remotePathTrailingSlash() + _newFilename);
        QDialog::accept();
    });
    // Started after the connections, so an answer that comes at once still finds its handlers.
    _conflictSolver.checkIfAllowedToRename();
    customizeStyle();
    // Sized in the fonts of its style sheet, with the wrapped texts at the width they get.
    ensurePolished();
    adjustSize();
}

// Defined here, where FileVersionView is a complete type; the header only declares it, and
// unique_ptr needs the whole type to delete it.
CaseClashFilenameDialog::~CaseClashFilenameDialog() = default;

QString CaseClashFilenameDialog::caseClashConflictFile(const QString &filePath)
{
    const QFileInfo info(filePath);
    const QString fileName = info.fileName();
    const bool isDir = FileSystem::isDir(filePath);
    QDirIterator it(info.path(), QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString entry = it.next();
        const QFileInfo entryInfo = it.fileInfo();
        qCDebug(lcCaseClashConflictDialog) << entry;
        if (entryInfo.isDir() && !isDir)
            continue;
        const QString entryName = entryInfo.fileName();
        // For "Photo.JPG" an entry "photo.jpg" matches, while a "Photo.JPG" in a subdirectory is
        // passed over. QDirIterator does not sort, so with several matches it is not fixed which
        // one is returned.
        if (entryName.compare(fileName, Qt::CaseInsensitive) == 0 && entryName != fileName)
            return entry;
    }
    return {};
}

void CaseClashFilenameDialog::accept()
{
    // Kept in a member because the done handler needs it after this method has returned.
    // Surrounding spaces are dropped: " b.txt" in "docs/" becomes "docs/b.txt".
    _newFilename = _relativeFilePath + _form.filenameLineEdit->text().trimmed();
    _conflictSolver.solveConflict(_newFilename);
}

void CaseClashFilenameDialog::onFilenameLineEditTextChanged(const QString &text)
{
    _form.checkName(text, QFileInfo(_filePath).fileName());
}

void CaseClashFilenameDialog::onAllowedToRenameChanged()
{
    auto box = _form.buttonBox;
    // setStandardButtons deletes the box's standard buttons and creates new ones. A button pointer
    // taken earlier must not be used after it, and the primary look has to be set again, as both
    // branches do.
    box->setStandardButtons(box->standardButtons() & ~QDialogButtonBox::No);
    if (_conflictSolver.allowedToRename()) {
        _form.okButton()->setEnabled(true);
        _form.setPrimaryLook();
        _form.filenameLineEdit->setEnabled(true);
        _form.filenameLineEdit->selectAll();
    } else {
        // The box reports No as rejected, so this button closes the dialog without renaming.
        box->setStandardButtons(box->standardButtons() | QDialogButtonBox::No);
        _form.setPrimaryLook();
    }
}

void CaseClashFilenameDialog::customizeStyle()
{
    const BaseTheme *theme = BaseTheme::instance();
    setStyleSheet(QStringLiteral("QDialog {color: %1;} QLabel{ %2;}")
                      .arg(theme->fontColor(),
                          theme->fontStyleSheet(QStringLiteral("Open Sans"), theme->fontSizeMediumPx(),
                              QStringLiteral("400"), theme->fontColor())));
    _form.customizeStyle();
}

} // namespace Qiv

#include "moc_caseclashfilenamedialog.cpp"
