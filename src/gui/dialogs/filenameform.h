#pragma once

#include <QString>

class QDialog;
class QDialogButtonBox;
class QLabel;
class QLineEdit;
class QPushButton;

namespace Qiv {

/// The parts the two rename dialogs share (a file whose name cannot be synced, a case clash): the
/// field for the new name with its check, the red error line, and the button box with OK ("Rename
/// file" at first) and Cancel, where a name with leading or trailing spaces also gets a "Use invalid
/// name" button (the box's No button, which rejects the dialog). The widgets are children of the
/// dialog; the dialog lays them out.
class FilenameForm
{
public:
    explicit FilenameForm(QDialog *dialog);

    /// The directory of `filePath` relative to the folder's local path `folderPath`: empty at the top
    /// of the folder, otherwise ending with "/".
    static QString relativeFolderPath(const QString &filePath, const QString &folderPath);

    /// The characters that no synced name may hold that occur in `name`, each once, in order.
    static QString illegalCharacters(const QString &name);

    /// Checks the typed name against the file's current name: OK is enabled for a name that differs,
    /// holds none of the illegal characters and does not end with "."; a refused name is explained
    /// in the error line unless it only has spaces at its ends (see showSpacesError).
    void checkName(const QString &text, const QString &currentName);

    /// For a name with leading or trailing spaces: explains them, adds "Use invalid name" and returns
    /// true; any other name removes that button. Recreates the box's buttons, drawing OK as the main one.
    bool showSpacesError(const QString &name);

    [[nodiscard]] QPushButton *okButton() const;
    /// Draws OK as the main button; needed again after the box recreated its buttons.
    void setPrimaryLook() const;
    /// The vendor look of the name field and the button box.
    void customizeStyle() const;

    QLabel *descriptionLabel;
    QLabel *explanationLabel;
    QLabel *label;
    QLineEdit *filenameLineEdit;
    QLabel *errorLabel;
    QDialogButtonBox *buttonBox;
};

} // namespace Qiv
