#pragma once

#include <QWizardPage>

class QCheckBox;
class QHBoxLayout;
class QLabel;
class QPushButton;
class QVBoxLayout;
class QWizard;

namespace Qiv {

/// The wizard's consent settings: the necessary data (always on) and, by choice, anonymous usage
/// data. "Save Settings" stores the choice in the "sendData" setting and goes on to the advanced
/// set-up page; "Back" clears the choice and returns to the notice. Making the page withdraws
/// consent, so a wizard starts from none.
class DataProtectionSettingsPage : public QWizardPage
{
    Q_OBJECT
public:
    explicit DataProtectionSettingsPage(QWizard *wizard);

    void initializePage() override;
    [[nodiscard]] int nextId() const override;

private:
    void setupUi();
    void setupPage();
    void customizeStyle();

    QWizard *_wizard;
    int _nextPage;
    QVBoxLayout *_mainVBox = nullptr;
    QLabel *_descriptionLabel = nullptr;
    QVBoxLayout *_necessaryDataLayout = nullptr;
    QCheckBox *_necessaryDataCheckBox = nullptr;
    QLabel *_necessaryDataLabel = nullptr;
    QVBoxLayout *_anonymousDataLayout = nullptr;
    QCheckBox *_anonymousDataCheckBox = nullptr;
    QLabel *_anonymousDataLabel = nullptr;
    QHBoxLayout *_buttonLayout = nullptr;
    QPushButton *_backButton = nullptr;
    QPushButton *_saveButton = nullptr;
};

} // namespace Qiv
