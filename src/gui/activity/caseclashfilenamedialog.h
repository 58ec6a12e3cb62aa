#pragma once

#include "account/account.h"
#include "dialogs/filenameform.h"
#include "propagation/caseclashconflictsolver.h"

#include <QDialog>

class QLabel;
class QToolButton;

namespace Qiv {

class FileVersionView;
class Folder;

/// Resolves a case clash: the server holds a file whose name differs from an existing local file
/// only in letter case, and the sync stored it locally under a conflict-copy name. The dialog shows
/// the existing file and the clashing file side by side and lets the user give the clashing file a
/// new name; its CaseClashConflictSolver asks the server for the permission, moves the file there
/// and removes the conflict record and the local conflict copy.
///
/// After the solver succeeded, successfulRename carries the new name's server path (the folder's
/// remote path followed by the folder-relative new name) and the dialog closes as accepted. The
/// folder and its journal must outlive the dialog; the dialog does not delete itself. GUI thread only.
class CaseClashFilenameDialog : public QDialog
{
    Q_OBJECT
public:
    CaseClashFilenameDialog(AccountPtr account, Folder *folder, const QString &filePath,
        const QString &conflictFilePath, QWidget *parent = nullptr);
    ~CaseClashFilenameDialog() override;

    /// Hands the new name to the solver; the dialog closes when the solver is done.
    void accept() override;

    /// The first entry below the directory of `filePath` (sub-directories included) whose name equals
    /// the file's name but for letter case; a directory counts only when `filePath` is one. Empty
    /// when there is none.
    static QString caseClashConflictFile(const QString &filePath);

Q_SIGNALS:
    void successfulRename(const QString &filePath);

private:
    void onFilenameLineEditTextChanged(const QString &text);
    void onAllowedToRenameChanged();
    void customizeStyle();

    FilenameForm _form;
    CaseClashConflictSolver _conflictSolver;
    AccountPtr _account;
    Folder *_folder;
    QString _filePath;
    QString _relativeFilePath;
    QString _originalFileName;
    QString _newFilename;
    std::unique_ptr<FileVersionView> _localVersion;
    std::unique_ptr<FileVersionView> _remoteVersion;
};

} // namespace Qiv
