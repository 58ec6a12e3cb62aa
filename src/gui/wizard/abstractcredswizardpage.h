#pragma once

#include <QWizardPage>

namespace Qiv {

class AbstractCredentials;

/// A login page of the setup wizard: it hands the wizard the credentials of the new account.
class AbstractCredentialsWizardPage : public QWizardPage
{
    Q_OBJECT
public:
    using QWizardPage::QWizardPage;

    /// Gives the wizard's account dummy credentials again, unless it has them already.
    void cleanupPage() override;
    /// The terms-of-service page when the server asks for them, else the folder options page.
    [[nodiscard]] int nextId() const override;
    /// New credentials from what the page collected; the caller owns them.
    [[nodiscard]] virtual AbstractCredentials *getCredentials() const = 0;
};

} // namespace Qiv
