#pragma once

#include "wizard/abstractcredswizardpage.h"

class QHBoxLayout;
class QLabel;
class QLineEdit;

namespace Qiv {

class BrivelWizard;
class QProgressIndicator;

/// The setup wizard's user-name-and-password page. Next asks the setup flow to check the login
/// (connectToVuUrl); the flow answers with setConnected() (the wizard then moves on) or an error.
/// A server address typed with user name and password fills both fields and logs in at once.
class BrivelHttpCredsPage : public AbstractCredentialsWizardPage
{
    Q_OBJECT
public:
    explicit BrivelHttpCredsPage(QWidget *parent = nullptr);

    void initializePage() override;
    /// Empties both fields.
    void cleanupPage() override;
    bool validatePage() override;
    /// New password credentials with the typed user name and password.
    [[nodiscard]] AbstractCredentials *getCredentials() const override;

    void setConnected();
    void setErrorString(const QString &message);

    [[nodiscard]] QLineEdit *userEdit() const { return _leUsername; }
    [[nodiscard]] QLineEdit *passwordEdit() const { return _lePassword; }
    [[nodiscard]] QLabel *errorLabel() const { return _errorLabel; }
    [[nodiscard]] QLabel *tokenLabel() const { return _tokenLabel; }

Q_SIGNALS:
    void connectToVuUrl(const QString &url);

private:
    void startSpinner();
    void stopSpinner();

    QLabel *_topLabel;
    QLabel *_tokenLabel;
    QLabel *_errorLabel;
    QLabel *_usernameLabel;
    QLineEdit *_leUsername;
    QLabel *_passwordLabel;
    QLineEdit *_lePassword;
    QHBoxLayout *_resultLayout;
    QLabel *_bottomLabel;
    bool _connected = false;
    QProgressIndicator *_progressIndi;
    BrivelWizard *_vuWizard;
};

} // namespace Qiv
