#pragma once

#include <QString>
#include <optional>

class QWidget;

namespace Qiv {

/// The questions and messages of the end-to-end-encryption key set-up: the passphrase (mnemonic)
/// that unlocks the private key kept on the server, the PIN of a hardware token, and warnings. By
/// default they are modal dialogs; another prompt (a test's answers) can be installed instead.
class ClientSideEncryptionPrompt
{
public:
    virtual ~ClientSideEncryptionPrompt();

    /// Asks for a passphrase, shown as typed, pre-filled with `text`; none when cancelled.
    virtual std::optional<QString> askPassphrase(const QString &title, const QString &label, const QString &text) = 0;
    /// Asks for a token PIN, hidden while typed; none when cancelled.
    virtual std::optional<QString> askPin(QWidget *parent, const QString &title, const QString &label) = 0;
    /// Shows a warning with one OK button.
    virtual void showWarning(QWidget *parent, const QString &title, const QString &text) = 0;

    /// The prompt in use: the installed one, else the dialogs.
    [[nodiscard]] static ClientSideEncryptionPrompt &current();
    /// Installs `prompt` (not owned) for every later question; nullptr returns to the dialogs.
    static void install(ClientSideEncryptionPrompt *prompt);
};

} // namespace Qiv
