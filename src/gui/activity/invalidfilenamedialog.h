#pragma once

#include "account/account.h"
#include "dialogs/filenameform.h"

#include <QDialog>
#include <QPointer>

class QNetworkReply;

namespace Qiv {

class Folder;

/// Lets the user give a new name to a file whose name stopped its synchronisation: a server file
/// whose name this system does not allow (RemoteFile: the server is first asked whether the file
/// may be renamed), or a local file whose name the server refuses (LocalFile).
///
/// OK asks the server whether the new name is free and whether the file exists there under its old
/// name: then it is moved on the server (WebDAV MOVE); when the server answers that it does not know
/// the file (404), the local file is renamed. Any other failure renames nothing and says that the
/// server could not be reached. The dialog closes as accepted only when the rename succeeded.
///
/// For a name with spaces at its ends, "Use invalid name" emits acceptedInvalidName(filePath) and
/// closes the dialog as rejected. The folder must outlive the dialog; the dialog does not delete
/// itself. GUI thread only.
class InvalidFilenameDialog : public QDialog
{
    Q_OBJECT
public:
    enum FileLocation {
        RemoteFile = 0,
        LocalFile = 1,
    };
    enum InvalidMode {
        NotAllowedOnSystem = 0,
        NotAllowedOnServer = 1,
    };

    InvalidFilenameDialog(AccountPtr account, Folder *folder, QString filePath, FileLocation fileLocation,
        InvalidMode invalidMode, QWidget *parent = nullptr);
    ~InvalidFilenameDialog() override;

    /// Starts the rename; the dialog closes when it succeeded.
    void accept() override;

Q_SIGNALS:
    void acceptedInvalidName(const QString &filePath);

private Q_SLOTS:
    void useInvalidName();

private:
    void onFilenameLineEditTextChanged(const QString &text);
    void allowRenaming();
    void checkIfAllowedToRename();
    void onCheckIfAllowedToRenameComplete(const QVariantMap &values, QNetworkReply *reply = nullptr);
    void onRemoteDestinationFileDoesNotExist(QNetworkReply *reply);
    void onRemoteSourceFileAlreadyExists();
    void onRemoteSourceFileDoesNotExist(QNetworkReply *reply);
    void onMoveJobFinished();
    void customizeStyle();

    [[nodiscard]] QString serverPath(const QString &relativeName) const;
    [[nodiscard]] QString localPath(const QString &relativeName) const;

    FilenameForm _form;
    AccountPtr _account;
    QPointer<Folder> _folder;
    QString _filePath;
    QString _relativeFilePath;
    QString _originalFileName;
    QString _newFilename;
    FileLocation _fileLocation;
};

} // namespace Qiv
