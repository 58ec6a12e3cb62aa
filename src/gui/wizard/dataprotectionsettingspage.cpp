/*
 * Lets the user choose in detail which usage data may be sent, and stores the choice only when it
 * is saved. The constructor builds the widgets, then connects them and sets the starting state;
 * initializePage() merely restyles them. Until Save is pressed the tick box is just a display
 * state, and the setting itself stays as it was. Back drops the tick, while Save writes it, ticked
 * or not, and goes on to the folder options.
 */
#include "wizard/dataprotectionsettingspage.h"

#include "config/configfile.h"
#include "helpers/guiutility.h"
#include "style/basetheme.h"
#include "wizard/wizardcommon.h"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>
#include <QWizard>

namespace Qiv {

// The order matters: setupPage() connects and fills widgets that setupUi() has to create first.
// Both run once, when the wizard makes its pages, and not when the page is shown.
DataProtectionSettingsPage::DataProtectionSettingsPage(QWizard *wizard)
    : _wizard(wizard)
    , _nextPage(WizardCommon::PageIdFolderOptions)
{
    setupUi();
    setupPage();
}

void DataProtectionSettingsPage::setupUi()
{
    if (objectName().isEmpty())
        setObjectName(QStringLiteral("Qiv__DataProtectionSettingsPage"));
    resize(626, 450);
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    setWindowTitle(tr("Form"));

    // The two helpers make this page the parent of each widget, so it deletes them. Labels wrap,
    // because the texts are longer than the window is wide.
    const auto label = [this](const QString &name, const QString &text = QString()) {
        auto result = new QLabel(text, this);
        result->setObjectName(name);
        result->setWordWrap(true);
        return result;
    };
    const auto checkBox = [this](const QString &name, const QString &text) {
        auto result = new QCheckBox(text, this);
        result->setObjectName(name);
        return result;
    };
    _mainVBox = new QVBoxLayout;
    _mainVBox->setObjectName(QStringLiteral("mainVBox"));
    _descriptionLabel = label(QStringLiteral("descriptionLabel"));
    _mainVBox->addWidget(_descriptionLabel);

    _necessaryDataLayout = new QVBoxLayout;
    _necessaryDataLayout->setObjectName(QStringLiteral("necessaryDataLayout"));
    // The box looks like a choice but is put back by a handler in setupPage(). That handler
    // listens to clicked, which setChecked() does not emit, so it cannot trigger itself. The state
    // of this box is not saved.
    _necessaryDataCheckBox = checkBox(QStringLiteral("necessaryDataCheckBox"), tr("Necessary data"));
    _necessaryDataCheckBox->setChecked(true);
    _necessaryDataLayout->addWidget(_necessaryDataCheckBox);
    _necessaryDataLabel = label(
        QStringLiteral("necessaryDataLabel"), tr("Required to ensure that the software can be used as expected"));
    _necessaryDataLayout->addWidget(_necessaryDataLabel);
    _mainVBox->addLayout(_necessaryDataLayout);

    _anonymousDataLayout = new QVBoxLayout;
    _anonymousDataLayout->setObjectName(QStringLiteral("anonymousDataLayout"));
    _anonymousDataCheckBox = checkBox(QStringLiteral("anonymousDataCheckBox"), tr("Send anonymous use"));
    _anonymousDataLayout->addWidget(_anonymousDataCheckBox);
    _anonymousDataLabel = label(QStringLiteral("anonymousDataLabel"),
        tr("This helps us to optimize the software and to better identify system crashes and unexpected errors."));
    _anonymousDataLayout->addWidget(_anonymousDataLabel);
    _mainVBox->addLayout(_anonymousDataLayout);
    // Takes up the spare height below the rows, so that they stay together at the top.
    _mainVBox->addStretch();

    _buttonLayout = new QHBoxLayout;
    _buttonLayout->setObjectName(QStringLiteral("buttonLayout"));
    _backButton = new QPushButton(tr("Back"), this);
    _backButton->setObjectName(QStringLiteral("backButton"));
    _buttonLayout->addWidget(_backButton);
    _saveButton = new QPushButton(tr("Save Settings"), this);
    _saveButton->setObjectName(QStringLiteral("saveButton"));
    _buttonLayout->addWidget(_saveButton);
    // On a small screen or at a large scale the texts scroll rather than grow past the screen; the
    // buttons stay in sight.
    WizardCommon::layOutScrolling(this, QStringLiteral("dataProtectionSettingsScrollArea"), _mainVBox, _buttonLayout);
}

// Consent is withdrawn here as soon as the page object exists, which is before the user has
// reached it. From then on it has to be given anew, by Agree on the notice page or by Save on this
// one.
void DataProtectionSettingsPage::setupPage()
{
    ConfigFile().setSendData(false);
    // An unsaved tick is cleared before leaving, so it does not reappear as a choice when the page
    // is opened again. Nothing is written to the configuration here.
    connect(_backButton, &QPushButton::clicked, this, [this] {
        _anonymousDataCheckBox->setChecked(false);
        _wizard->back();
    });
    // Writes the value in both cases, so saving without the tick stores a refusal. It must come
    // before next(), after which the wizard is already on the following page.
    connect(_saveButton, &QPushButton::clicked, this, [this] {
        ConfigFile().setSendData(_anonymousDataCheckBox->isChecked());
        _wizard->next();
    });
    // The necessary data cannot be deselected.
    connect(_necessaryDataCheckBox, &QCheckBox::clicked, this, [this] { _necessaryDataCheckBox->setChecked(true); });
    _descriptionLabel->setText(
        tr("We collect anonymized data to optimize our app. We use software solutions from various partners for this "
           "purpose. We want to give you full transparency and freedom of choice regarding the collection and "
           "processing of your anonymized usage. You can change your settings at any time under the menu item Data "
           "Protection."));
    // Sending data needs an active choice, so the box starts unticked.
    _anonymousDataCheckBox->setChecked(false);
}

// Runs on the way forward only and leaves the anonymous data box as it is. After a save with the
// tick set, coming back to this page therefore still shows it.
void DataProtectionSettingsPage::initializePage()
{
    customizeStyle();
}

// The target is set in the constructor and not changed afterwards, so the page leads to the folder
// options whatever was chosen.
int DataProtectionSettingsPage::nextId() const
{
    return _nextPage;
}

// Reads the theme anew on each call, so a theme changed since the last visit takes effect. The
// headings differ from the texts in weight, 600 against 400, and in colour, but share one font
// size.
void DataProtectionSettingsPage::customizeStyle()
{
    const BaseTheme *theme = BaseTheme::instance();
    const QString fontSize = theme->fontSizeMediumPx();
    const QString regular
        = theme->fontStyleSheet(QStringLiteral("Open Sans"), fontSize, QStringLiteral("400"), theme->fontColor());
    const QString heading = theme->fontStyleSheet(
        QStringLiteral("Open Sans"), fontSize, QStringLiteral("600"), theme->headingFontColor());
    // Ten pixels higher than the notice page's 470, before fitting to the screen. The wizard does
    // not replace this size, since adjustWizardSize() returns early here.
    _wizard->setFixedSize(Utility::fittedToScreen(_wizard, QSize(626, 480)));
    _mainVBox->setContentsMargins(32, 0, 32, 0);
    // The labels' margins space the rows: with the layouts' own spacing on top, the text does not
    // fit the window and the description is cut.
    _mainVBox->setSpacing(0);
    _necessaryDataLayout->setSpacing(0);
    _anonymousDataLayout->setSpacing(0);
    _necessaryDataCheckBox->setChecked(true);
    _necessaryDataCheckBox->setStyleSheet(QStringLiteral("QCheckBox { %1; }").arg(heading));
    _anonymousDataCheckBox->setStyleSheet(QStringLiteral("QCheckBox { %1; }").arg(heading));
    _descriptionLabel->setStyleSheet(
        QStringLiteral("QLabel { %1; margin-top: %2; margin-bottom: %2; }").arg(regular, QStringLiteral("24")));
    // The buttons below keep their own distance.
    const QString labelSheet = QStringLiteral("QLabel { %1; margin-left: %2; margin-bottom: %3; }");
    // With 16 and 8 filled in, the explanation is indented by 16 under its tick box and keeps 8
    // below it. As the layout spacing is zero, that 8 is the gap before the next row.
    _necessaryDataLabel->setStyleSheet(labelSheet.arg(regular, QStringLiteral("16"), QStringLiteral("8")));
    _anonymousDataLabel->setStyleSheet(labelSheet.arg(regular, QStringLiteral("16"), QStringLiteral("8")));
    _buttonLayout->setAlignment(Qt::AlignHCenter);
    _buttonLayout->setSpacing(16);
    _buttonLayout->setContentsMargins(0, 16, 0, 16);
    _backButton->setSizePolicy(QSizePolicy::Minimum, QSizePolicy::Fixed);
    _saveButton->setSizePolicy(QSizePolicy::Minimum, QSizePolicy::Fixed);
    _saveButton->setProperty("buttonStyle", QVariant::fromValue(ButtonStyleName::Primary));
}

} // namespace Qiv
