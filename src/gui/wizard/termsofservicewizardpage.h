#pragma once

#include <QPointer>
#include <QWizardPage>

namespace Qiv {

class BrivelWizard;
class TermsOfServiceChecker;
class TermsOfServiceCheckWidget;

/// The setup wizard's terms-of-service page, shown when the server refused the login until the
/// user accepts its terms: opens the web interface in the browser and checks at the remote poll
/// interval, and whenever the wizard window becomes active, whether the user has signed; once
/// signed the wizard moves on by itself.
class TermsOfServiceWizardPage : public QWizardPage
{
    Q_OBJECT
public:
    explicit TermsOfServiceWizardPage(QWidget *parent = nullptr);

    void initializePage() override;
    /// Ends the checks of this visit.
    void cleanupPage() override;
    [[nodiscard]] bool isComplete() const override;
    [[nodiscard]] int nextId() const override;

    [[nodiscard]] TermsOfServiceCheckWidget *widget() const { return _termsOfServiceCheckWidget; }

public Q_SLOTS:
    void slotPollNow();
    void termsOfServiceChecked();

Q_SIGNALS:
    void styleChanged();

private:
    BrivelWizard *_vuWizard = nullptr;
    QPointer<TermsOfServiceChecker> _termsOfServiceChecker;
    TermsOfServiceCheckWidget *_termsOfServiceCheckWidget;
};

} // namespace Qiv
