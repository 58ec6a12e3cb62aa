/*
 * Puts the questions of the key set-up on screen through Qt's ready-made dialogs and decides which
 * prompt answers them. Callers go through current(), which hands back the installed prompt or one
 * shared dialog-based fallback. That choice is a plain process-wide pointer without a lock, so
 * install() belongs on the GUI thread, like the dialogs.
 */
#include "e2ee/clientsideencryptionprompt.h"

#include <QInputDialog>
#include <QLineEdit>
#include <QMessageBox>

namespace Qiv {

namespace {

/// Modal dialogs, each running its own event loop until it is answered.
class DialogPrompt : public ClientSideEncryptionPrompt
{
public:
    std::optional<QString> askPassphrase(const QString &title, const QString &label, const QString &text) override
    {
        QInputDialog dialog;
        dialog.setWindowTitle(title);
        dialog.setLabelText(label);
        dialog.setTextEchoMode(QLineEdit::Normal);
        dialog.setTextValue(text);
        // Closing the window counts as cancelling too, while an accepted empty field returns an
        // empty string; callers can tell the two apart.
        if (dialog.exec() != QDialog::Accepted)
            return std::nullopt;
        return dialog.textValue();
    }

    std::optional<QString> askPin(QWidget *parent, const QString &title, const QString &label) override
    {
        QInputDialog dialog(parent);
        dialog.setWindowTitle(title);
        dialog.setLabelText(label);
        dialog.setTextEchoMode(QLineEdit::Password);
        // Set before exec(), because changing the flags of a widget already shown hides it.
        dialog.setWindowFlags(dialog.windowFlags() | Qt::WindowStaysOnTopHint | Qt::BypassWindowManagerHint);
        if (dialog.exec() != QDialog::Accepted)
            return std::nullopt;
        return dialog.textValue();
    }

    void showWarning(QWidget *parent, const QString &title, const QString &text) override
    {
        QMessageBox::warning(parent, title, text, QMessageBox::Ok);
    }
};

ClientSideEncryptionPrompt *installedPrompt = nullptr;

} // namespace

ClientSideEncryptionPrompt::~ClientSideEncryptionPrompt() = default;

ClientSideEncryptionPrompt &ClientSideEncryptionPrompt::current()
{
    // Built at the first call and kept until the program ends, so the returned reference does not
    // dangle.
    static DialogPrompt dialogs;
    return installedPrompt ? *installedPrompt : dialogs;
}

void ClientSideEncryptionPrompt::install(ClientSideEncryptionPrompt *prompt)
{
    installedPrompt = prompt;
}

} // namespace Qiv
