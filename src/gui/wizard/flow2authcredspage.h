#pragma once

#include "creds/flow2auth.h"
#include "wizard/abstractcredswizardpage.h"

namespace Qiv {

class Flow2AuthWidget;

/// The setup wizard's browser-login page: each visit starts a new browser login; a successful one
/// asks the setup flow to check the login (connectToVuUrl). The page never enables Next: the flow
/// moves the wizard on.
class Flow2AuthCredsPage : public AbstractCredentialsWizardPage
{
    Q_OBJECT
public:
    Flow2AuthCredsPage(QWidget *parent = nullptr);

    void initializePage() override;
    /// Stops the login and forgets its user name and app password.
    void cleanupPage() override;
    /// Only a granted login leaves the page forward.
    bool validatePage() override;
    [[nodiscard]] bool isComplete() const override;
    [[nodiscard]] int nextId() const override;
    /// New web-flow credentials with the login's user name and app password.
    [[nodiscard]] AbstractCredentials *getCredentials() const override;
    void setConnected();

    [[nodiscard]] Flow2AuthWidget *widget() const { return _flow2AuthWidget; }

public Q_SLOTS:
    void slotFlow2AuthResult(
        Qiv::Flow2Auth::Result result, const QString &errorString, const QString &user, const QString &appPassword);
    void slotPollNow();
    void slotStyleChanged();

Q_SIGNALS:
    void connectToVuUrl(const QString &url);
    void pollNow();
    void styleChanged();

private:
    QString _user;
    QString _appPassword;
    Flow2AuthWidget *_flow2AuthWidget;
};

} // namespace Qiv
