#pragma once

#include <QDialog>

class QDialogButtonBox;
class QLabel;
class QLineEdit;

namespace Qiv {

/// A small application-modal dialog that asks for the password of a share. The description and
/// the error are shown only when they are not empty; OK accepts, Cancel rejects.
class PasswordInputDialog : public QDialog
{
    Q_OBJECT
public:
    PasswordInputDialog(const QString &description, const QString &error, QWidget *parent = nullptr);

    [[nodiscard]] QString password() const;

private:
    QLabel *_passwordLineEditLabel;
    QLineEdit *_passwordLineEdit;
    QLabel *_labelErrorMessage;
    QDialogButtonBox *_buttonBox;
};

} // namespace Qiv
