/*
 * Builds a dialog with a masked input line between an optional description and an optional error
 * text. Both texts are fixed at construction, so asking again with a new error takes a new dialog.
 * The caller runs it, checks whether it was accepted and then reads password().
 */
#include "passwordinputdialog.h"

#include <QDialogButtonBox>
#include <QLabel>
#include <QLineEdit>
#include <QVBoxLayout>

namespace Qiv {

PasswordInputDialog::PasswordInputDialog(const QString &description, const QString &error, QWidget *parent)
    : QDialog(parent)
    , _passwordLineEditLabel(new QLabel(description, this))
    , _passwordLineEdit(new QLineEdit(this))
    , _labelErrorMessage(new QLabel(error, this))
    , _buttonBox(new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, Qt::Horizontal, this))
{
    setObjectName(QStringLiteral("Qiv__PasswordInputDialog"));
    setWindowTitle(tr("Password for share required"));
    setWindowModality(Qt::ApplicationModal);
    setSizeGripEnabled(false);
    // setWindowFlags replaces the whole set, so the current flags are taken and only the help
    // button is removed.
    setWindowFlags(windowFlags() & ~Qt::WindowContextHelpButtonHint);

    auto layout = new QVBoxLayout(this);
    layout->setObjectName(QStringLiteral("verticalLayout"));
    _passwordLineEditLabel->setObjectName(QStringLiteral("passwordLineEditLabel"));
    _passwordLineEdit->setObjectName(QStringLiteral("passwordLineEdit"));
    _passwordLineEdit->setEchoMode(QLineEdit::Password);
    _labelErrorMessage->setObjectName(QStringLiteral("labelErrorMessage"));
    _labelErrorMessage->setStyleSheet(QStringLiteral("color: rgb(118, 118, 118)"));
    // Wrapping lets a long server message grow downwards instead of widening the dialog.
    _labelErrorMessage->setWordWrap(true);
    _buttonBox->setObjectName(QStringLiteral("buttonBox"));
    layout->addWidget(_passwordLineEditLabel);
    layout->addWidget(_passwordLineEdit);
    layout->addWidget(_labelErrorMessage);
    layout->addWidget(_buttonBox);

    // An explicitly hidden child stays hidden when the dialog is shown, and the layout gives it no
    // space.
    _passwordLineEditLabel->setVisible(!description.isEmpty());
    _labelErrorMessage->setVisible(!error.isEmpty());
    connect(_buttonBox, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(_buttonBox, &QDialogButtonBox::rejected, this, &QDialog::reject);
}

// Returns the typed text itself, not the masking characters. It is still filled after a cancel, so
// the dialog's result decides whether it counts.
QString PasswordInputDialog::password() const
{
    return _passwordLineEdit->text();
}

} // namespace Qiv
