/*
 * Asks for consent to usage data in the middle of the wizard and lets the answer choose the way
 * on. The constructor builds the widgets and connects the buttons, while initializePage() fills in
 * texts and style on each forward visit. Both buttons set the next page and then call the wizard's
 * next(), which reads it back through nextId(); that order is essential.
 */
#include "wizard/dataprotectionpage.h"

#include "config/configfile.h"
#include "config/theme.h"
#include "helpers/guiutility.h"
#include "platform/urlopener.h"
#include "style/basetheme.h"
#include "wizard/wizardcommon.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPixmap>
#include <QPushButton>
#include <QUrl>
#include <QVBoxLayout>
#include <QWizard>

namespace Qiv {

// The wizard is kept only as a pointer for next() and the window size, not passed on as the
// parent; setPage() settles the ownership. The next page has a valid value from the start, before
// any button is pressed.
DataProtectionPage::DataProtectionPage(QWizard *wizard)
    : _wizard(wizard)
    , _nextPage(WizardCommon::PageIdFolderOptions)
{
    setupUi();
}

void DataProtectionPage::setupUi()
{
    if (objectName().isEmpty())
        setObjectName(QStringLiteral("Qiv__DataProtectionPage"));
    resize(626, 450);
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    setWindowTitle(tr("Form"));

    // Both layouts are created without a parent and handed to layOutScrolling() at the end, texts
    // and buttons apart, so that only the texts scroll.
    _mainVBox = new QVBoxLayout;
    _mainVBox->setObjectName(QStringLiteral("mainVBox"));
    _logoLabel = new QLabel(this);
    _logoLabel->setObjectName(QStringLiteral("logoLabel"));
    _mainVBox->addWidget(_logoLabel);
    _descriptionLabel = new QLabel(this);
    _descriptionLabel->setObjectName(QStringLiteral("descriptionLabel"));
    _descriptionLabel->setWordWrap(true);
    _mainVBox->addWidget(_descriptionLabel);
    _buttonLayout = new QHBoxLayout;
    _buttonLayout->setObjectName(QStringLiteral("buttonLayout"));
    _settingsButton = new QPushButton(tr("Settings"), this);
    _settingsButton->setObjectName(QStringLiteral("settingsButton"));
    _buttonLayout->addWidget(_settingsButton);
    _agreeButton = new QPushButton(tr("Agree"), this);
    _agreeButton->setObjectName(QStringLiteral("agreeButton"));
    _buttonLayout->addWidget(_agreeButton);
    // On a small screen or at a large scale the texts scroll rather than grow past the screen; the
    // buttons stay in sight.
    WizardCommon::layOutScrolling(this, QStringLiteral("dataProtectionScrollArea"), _mainVBox, _buttonLayout);

    // The target is set again although it is the initial value: a user who opened Settings, came
    // back and now clicks Agree would otherwise land on the settings page once more.
    connect(_agreeButton, &QPushButton::clicked, this, [this] {
        ConfigFile().setSendData(true);
        _nextPage = WizardCommon::PageIdFolderOptions;
        _wizard->next();
    });
    // Stores no consent itself; the settings page writes it when the user saves there.
    connect(_settingsButton, &QPushButton::clicked, this, [this] {
        _nextPage = WizardCommon::PageIdDataProtectionSettings;
        _wizard->next();
    });
    // The label does not open links on its own, so a click on the privacy policy arrives here as a
    // signal.
    connect(_descriptionLabel, &QLabel::linkActivated, this,
        [](const QString &link) { UrlOpener::current().openUrl(QUrl(link)); });
}

void DataProtectionPage::initializePage()
{
    ConfigFile().setSendData(false);
    _logoLabel->setPixmap(
        QPixmap(Theme::hidpiFileName(QStringLiteral(":/client/theme/colored/palvor-data-protection-logo.png"), this)));
    // Escaping keeps a character such as & or a quote in the address from breaking the href
    // attribute; & becomes &amp;.
    const QString link = QStringLiteral("<a href=\"%1\">%2</a>")
                             .arg(QStringLiteral(MERRIXDESK_PRIVACY_POLICY_URL).toHtmlEscaped(), tr("privacy policy"));
    _descriptionLabel->setTextFormat(Qt::RichText);
    _descriptionLabel->setText(
        tr("This application uses tracking technologies. By clicking on Agree, you accept the processing of your "
           "anonymized data. You can adjust your choices at any time via the settings. <br/> <br/>Information on "
           "data processing and more can be found in our ")
        + link + QLatin1Char('.'));
    customizeStyle();
}

int DataProtectionPage::nextId() const
{
    return _nextPage;
}

// The size is set here because the wizard's adjustWizardSize() leaves the consent pages alone, so
// it is not overwritten when the page change is announced.
void DataProtectionPage::customizeStyle()
{
    const BaseTheme *theme = BaseTheme::instance();
    _wizard->setFixedSize(Utility::fittedToScreen(_wizard, QSize(626, 470)));
    _mainVBox->setContentsMargins(24, 0, 24, 0);
    _logoLabel->setAlignment(Qt::AlignHCenter);
    _logoLabel->setMargin(8);
    // The two-argument arg() fills %1 and %2 in one pass, so a percent sign in the font rules is
    // not taken for a placeholder. %2 occurs three times, which gives margins of 32 at the left,
    // right and bottom.
    _descriptionLabel->setStyleSheet(
        QStringLiteral("QLabel { %1; margin-left: %2; margin-right: %2; margin-bottom: %2; }")
            .arg(theme->fontStyleSheet(
                     QStringLiteral("Open Sans"), theme->fontSizeMediumPx(), QStringLiteral("400"), theme->fontColor()),
                QStringLiteral("32")));
    _agreeButton->setSizePolicy(QSizePolicy::Minimum, QSizePolicy::Fixed);
    _agreeButton->setProperty("buttonStyle", QVariant::fromValue(ButtonStyleName::Primary));
    _settingsButton->setSizePolicy(QSizePolicy::Minimum, QSizePolicy::Fixed);
    _buttonLayout->setAlignment(Qt::AlignHCenter);
    _buttonLayout->setSpacing(16);
    _buttonLayout->setContentsMargins(0, 0, 0, 24);
}

} // namespace Qiv
