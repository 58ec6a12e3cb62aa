/*
 * Finds out where the file exists before renaming it. A RemoteFile is first looked up for its
 * permissions; a LocalFile can be renamed at once. accept() then runs a chain of requests, each
 * started by the answer before it: the new name must be unknown to the server, then the old name
 * is looked up, and the file is moved on the server if it is there or renamed on disk if it is
 * not. _newFilename carries the name through the chain. The dialog closes as accepted only after a
 * successful rename; a failure shows a text and leaves it open.
 */
#include "activity/invalidfilenamedialog.h"

#include "account/capabilities.h"
#include "filesystembase.h"
#include "folders/folder.h"
#include "jobs/dav/davxml.h"
#include "jobs/dav/movejob.h"
#include "jobs/dav/propfindjob.h"
#include "remotepermissions.h"
#include "style/basetheme.h"

#include <QDialogButtonBox>
#include <QDir>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QLoggingCategory>
#include <QNetworkReply>
#include <QPushButton>
#include <QVBoxLayout>

namespace Qiv {

Q_LOGGING_CATEGORY(lcInvalidFilenameDialog, "corvyn.gui.invalidfilenamedialog", QtInfoMsg)

namespace {

// A request that got no response has no status attribute and reads as 0, so a broken connection is
// not mistaken for 404.
int statusCode(QNetworkReply *reply)
{
    return reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
}

} // namespace

// The invalid mode only picks the texts; the file location decides whether the server is asked for
// permission first.
InvalidFilenameDialog::InvalidFilenameDialog(AccountPtr account, Folder *folder, QString filePath,
    FileLocation fileLocation, InvalidMode invalidMode, QWidget *parent)
    : QDialog(parent)
    , _form(this)
    , _account(std::move(account))
    , _folder(folder)
    , _filePath(std::move(filePath))
    , _fileLocation(fileLocation)
{
    setWindowTitle(tr("Invalid filename"));
    setWindowFlags(windowFlags() & ~Qt::WindowContextHelpButtonHint);
    auto layout = new QVBoxLayout(this);
    layout->addWidget(_form.descriptionLabel);
    layout->addWidget(_form.explanationLabel);
    layout->addWidget(_form.label);
    layout->addWidget(_form.filenameLineEdit);
    layout->addWidget(_form.errorLabel);
    layout->addWidget(_form.buttonBox);

    _relativeFilePath = FilenameForm::relativeFolderPath(_filePath, _folder->path());
    _originalFileName = _relativeFilePath + QFileInfo(_filePath).fileName();

    // A QLabel guesses the format by default, and a file name that looks like markup would be
    // rendered instead of shown letter by letter.
    _form.descriptionLabel->setTextFormat(Qt::PlainText);
    if (invalidMode == NotAllowedOnSystem) {
        _form.descriptionLabel->setText(tr("The file \"%1\" could not be synced because the name contains characters "
                                           "which are not allowed on this system.")
                                            .arg(_originalFileName));
        _form.explanationLabel->setText(
            tr("The following characters are not allowed on the system: \\ / : ? * \"  < > | leading/trailing spaces"));
    } else {
        _form.descriptionLabel->setText(tr("The file \"%1\" could not be synced because the name contains characters "
                                           "which are not allowed on the server.")
                                            .arg(_originalFileName));
        const Capabilities &capabilities = _account->capabilities();
        QStringList lines;
        // A list that is empty gets no line. Entries are joined with spaces: "#" and "%" end their
        // line as "# %".
        const auto addLine = [&lines](const QString &text, const QStringList &list) {
            if (!list.isEmpty())
                lines.append(text.arg(list.join(QLatin1Char(' '))));
        };
        addLine(tr("The following characters are not allowed: %1"), capabilities.forbiddenFilenameCharacters());
        addLine(tr("The following basenames are not allowed: %1"), capabilities.forbiddenFilenameBasenames());
        addLine(tr("The following filenames are not allowed: %1"), capabilities.forbiddenFilenames());
        addLine(tr("The following file extensions are not allowed: %1"), capabilities.forbiddenFilenameExtensions());
        _form.explanationLabel->setText(lines.join(QLatin1Char('\n')));
    }

    _form.filenameLineEdit->setText(QFileInfo(_filePath).fileName());
    connect(_form.buttonBox, &QDialogButtonBox::accepted, this, &InvalidFilenameDialog::accept);
    connect(_form.buttonBox, &QDialogButtonBox::rejected, this, &InvalidFilenameDialog::reject);
    // The box recreates its No button whenever spaces come or go; the click is caught at the box.
    connect(_form.buttonBox, &QDialogButtonBox::clicked, this, [this](QAbstractButton *button) {
        // The box emits clicked before the rejected signal that No also causes, so
        // acceptedInvalidName is out before the dialog closes.
        if (_form.buttonBox->standardButton(button) == QDialogButtonBox::No)
            useInvalidName();
    });

    // The locked state is set before the branch below because allowRenaming(), called directly for
    // a local file, undoes it.
    _form.errorLabel->setText(tr("Checking rename permissions …"));
    _form.okButton()->setEnabled(false);
    _form.filenameLineEdit->setEnabled(false);
    _form.setPrimaryLook();
    connect(
        _form.filenameLineEdit, &QLineEdit::textChanged, this, &InvalidFilenameDialog::onFilenameLineEditTextChanged);

    if (_fileLocation == LocalFile)
        allowRenaming();
    else
        checkIfAllowedToRename();
    customizeStyle();
}

InvalidFilenameDialog::~InvalidFilenameDialog() = default;

// The result counts from the account's DAV root: a remote path "/Docs/" with "sub/a.txt" gives
// "/Docs/sub/a.txt". cleanPath removes doubled slashes.
QString InvalidFilenameDialog::serverPath(const QString &relativeName) const
{
    return QDir::cleanPath(_folder->remotePathTrailingSlash() + relativeName);
}

// Relies on the folder's path ending in a slash, as nothing is put between the two parts.
QString InvalidFilenameDialog::localPath(const QString &relativeName) const
{
    return QDir::cleanPath(_folder->path() + relativeName);
}

void InvalidFilenameDialog::useInvalidName()
{
    Q_EMIT acceptedInvalidName(_filePath);
}

void InvalidFilenameDialog::onFilenameLineEditTextChanged(const QString &text)
{
    _form.checkName(text, QFileInfo(_filePath).fileName());
}

void InvalidFilenameDialog::allowRenaming()
{
    _form.okButton()->setEnabled(true);
    _form.setPrimaryLook();
    _form.filenameLineEdit->setEnabled(true);
    _form.filenameLineEdit->selectAll();
    _form.errorLabel->clear();
    // The field was filled before textChanged was connected, so the original name is checked here.
    _form.showSpacesError(QFileInfo(_filePath).fileName());
}

// Both outcomes end in one handler: an answer arrives as values with no reply, a failure as empty
// values with the reply. The job is a child of the dialog and so does not outlive it.
void InvalidFilenameDialog::checkIfAllowedToRename()
{
    const auto job = new PropfindJob(_account, serverPath(_originalFileName), this);
    const auto namespaces = DavXml::propertyNamespaces();
    job->setProperties({namespaces.vu + ":permissions", namespaces.kuv + ":is-mount-root"});
    connect(job, &PropfindJob::result, this,
        [this](const QVariantMap &values) { onCheckIfAllowedToRenameComplete(values); });
    connect(job, &PropfindJob::finishedWithError, this,
        [this](QNetworkReply *reply) { onCheckIfAllowedToRenameComplete({}, reply); });
    job->start();
}

void InvalidFilenameDialog::onCheckIfAllowedToRenameComplete(const QVariantMap &values, QNetworkReply *reply)
{
    const auto permissionsValue = values.constFind(QStringLiteral("permissions"));
    if (permissionsValue != values.cend()) {
        const auto permissions = RemotePermissions::fromServerString(
            permissionsValue->toString(), RemotePermissions::MountedPermissionAlgorithm::LettersAsSent, QVariantMap());
        // The rename is carried out as a MOVE request, and both rights are required. Returning
        // here leaves OK and the name field disabled.
        if (!permissions.testBit(RemotePermissions::RenameAllowed)
            || !permissions.testBit(RemotePermissions::MoveAllowed)) {
            _form.errorLabel->setText(tr("You don't have the permission to rename this file. Please ask the author of "
                                         "the file to rename it."));
            return;
        }
    }
    // 404 passes, since a file unknown to the server can still be renamed on disk; 403, or 0 for
    // no response, ends here with the number shown. An answer without a permissions value passes
    // too.
    if (reply && statusCode(reply) != 404) {
        _form.errorLabel->setText(tr("Failed to fetch permissions with error %1").arg(statusCode(reply)));
        return;
    }
    allowRenaming();
}

// Starts the chain and leaves the dialog open. Here the error signal is the way forward: an answer
// for the new name means that it is taken.
void InvalidFilenameDialog::accept()
{
    _newFilename = _relativeFilePath + _form.filenameLineEdit->text().trimmed();
    const auto job = new PropfindJob(_account, serverPath(_newFilename), this);
    connect(job, &PropfindJob::result, this, [this] {
        _form.errorLabel->setText(tr("Cannot rename file because a file with the same name does already exist on the "
                                     "server. Please pick another name."));
        _form.okButton()->setEnabled(false);
        _form.setPrimaryLook();
    });
    connect(job, &PropfindJob::finishedWithError, this, &InvalidFilenameDialog::onRemoteDestinationFileDoesNotExist);
    job->start();
}

void InvalidFilenameDialog::onRemoteDestinationFileDoesNotExist(QNetworkReply *reply)
{
    // Only the server's "not found" says that the name is free.
    if (statusCode(reply) != 404) {
        qCWarning(lcInvalidFilenameDialog) << "Could not check the new name" << statusCode(reply) << reply->error();
        _form.errorLabel->setText(tr("Could not rename file. Please make sure you are connected to the server."));
        return;
    }
    // The same lookup for the old name chooses between a move on the server and a rename on disk.
    const auto job = new PropfindJob(_account, serverPath(_originalFileName), this);
    connect(job, &PropfindJob::result, this, &InvalidFilenameDialog::onRemoteSourceFileAlreadyExists);
    connect(job, &PropfindJob::finishedWithError, this, &InvalidFilenameDialog::onRemoteSourceFileDoesNotExist);
    job->start();
}

void InvalidFilenameDialog::onRemoteSourceFileAlreadyExists()
{
    // The destination includes the DAV root's own path, while the source is relative to that root:
    // "/dav/files/u", "/Docs/" and "b.txt" give "/dav/files/u/Docs/b.txt". The root's path is
    // decoded to match the other two parts, which are plain text.
    const QString destination = QDir::cleanPath(
        _account->davUrl().path(QUrl::FullyDecoded) + _folder->remotePathTrailingSlash() + _newFilename);
    const auto job = new MoveJob(_account, serverPath(_originalFileName), destination, this);
    connect(job, &MoveJob::finishedSignal, this, &InvalidFilenameDialog::onMoveJobFinished);
    job->start();
}

void InvalidFilenameDialog::onRemoteSourceFileDoesNotExist(QNetworkReply *reply)
{
    // A file the server does not know is renamed locally; on any other failure it may exist there,
    // and a local rename would upload it anew and delete the old name on the next sync.
    if (statusCode(reply) != 404) {
        qCWarning(lcInvalidFilenameDialog) << "Could not look the file up" << statusCode(reply) << reply->error();
        _form.errorLabel->setText(tr("Could not rename file. Please make sure you are connected to the server."));
        return;
    }
    QString error;
    if (FileSystem::rename(localPath(_originalFileName), localPath(_newFilename), &error)) {
        QDialog::accept();
        return;
    }
    _form.errorLabel->setText(tr("Could not rename local file. %1").arg(error));
}

void InvalidFilenameDialog::onMoveJobFinished()
{
    // sender() is set only while a signal delivers the call, so this must stay a slot of the job's
    // signal; called directly, the job would be null.
    const auto job = qobject_cast<MoveJob *>(sender());
    // Qt reports HTTP statuses of 400 and above as errors too, so a move the server refuses also
    // ends here.
    if (job->reply()->error() != QNetworkReply::NoError) {
        _form.errorLabel->setText(tr("Could not rename file. Please make sure you are connected to the server."));
        return;
    }
    // Only the file on the server has moved so far; the sync that the activity list schedules on
    // accepted brings the change to disk.
    QDialog::accept();
}

void InvalidFilenameDialog::customizeStyle()
{
    const BaseTheme *theme = BaseTheme::instance();
    setStyleSheet(QStringLiteral("QLabel{ %1 }")
                      .arg(theme->fontStyleSheet(QStringLiteral("Open Sans"), theme->fontSizeMediumPx(),
                          QStringLiteral("400"), theme->fontColor())));
    _form.customizeStyle();
}

} // namespace Qiv

#include "moc_invalidfilenamedialog.cpp"
