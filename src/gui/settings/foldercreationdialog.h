#pragma once

#include <QDialog>

class QDialogButtonBox;
class QLineEdit;

namespace Qiv {

class yubSnackBar;

/// Creates one new local folder directly inside a destination folder: proposes a free name, checks
/// the typed one on every keystroke and reports the created folder with folderCreated(). Names that
/// would leave the destination or nest ("..", "a/b") are refused. Open it with open() and
/// Qt::WA_DeleteOnClose.
class FolderCreationDialog : public QDialog
{
    Q_OBJECT
public:
    /// `destination` is the folder in which the new one is made, without trailing "/".
    explicit FolderCreationDialog(const QString &destination, QWidget *parent = nullptr);
    ~FolderCreationDialog() override;

    void customizeStyle();
    void sizeDialog();

    [[nodiscard]] QLineEdit *nameEdit() const { return _newFolderNameEdit; }
    [[nodiscard]] yubSnackBar *errorSnackbar() const { return _errorSnackbar; }
    [[nodiscard]] QDialogButtonBox *buttonBox() const { return _buttonBox; }

Q_SIGNALS:
    /// The folder was made; `fullFolderPath` is the destination, "/" and the name.
    void folderCreated(const QString &fullFolderPath);

private Q_SLOTS:
    void accept() override;
    void slotNewFolderNameEditTextEdited();

private:
    /// Shows the problem of the current name, if any; returns whether the name may be created.
    bool checkName();

    QString _destination;
    QLineEdit *_newFolderNameEdit;
    yubSnackBar *_errorSnackbar;
    QDialogButtonBox *_buttonBox;
};

} // namespace Qiv
