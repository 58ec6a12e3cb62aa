#pragma once

#include <QWizardPage>

class QHBoxLayout;
class QLabel;
class QPushButton;
class QVBoxLayout;
class QWizard;

namespace Qiv {

/// The wizard's consent notice: "Agree" gives consent to anonymous usage data and goes on to the
/// advanced set-up page, "Settings" opens the consent settings page instead. Showing the page
/// (going forward) withdraws consent first, so consent is only ever the answer given here.
/// Consent is the "sendData" setting.
class DataProtectionPage : public QWizardPage
{
    Q_OBJECT
public:
    explicit DataProtectionPage(QWizard *wizard);

    void initializePage() override;
    [[nodiscard]] int nextId() const override;

private:
    void setupUi();
    void customizeStyle();

    QWizard *_wizard;
    int _nextPage;
    QVBoxLayout *_mainVBox = nullptr;
    QLabel *_logoLabel = nullptr;
    QLabel *_descriptionLabel = nullptr;
    QHBoxLayout *_buttonLayout = nullptr;
    QPushButton *_settingsButton = nullptr;
    QPushButton *_agreeButton = nullptr;
};

} // namespace Qiv
