/*
 * Turns a typed, preset or listed server address into a checked one and picks the login page that
 * fits the server. validatePage runs twice per address: the first pass emits determineAuthType and
 * returns false, setAuthType stores the answer, and the second pass lets the wizard move on to
 * nextId(). _checking keeps Next disabled in between, and _authTypeKnown tells the two passes
 * apart. Editing the address or entering the page again drops the answer, so an old login kind is
 * not used for a new address.
 */
#include "wizard/brivelsetuppage.h"

#include "config/theme.h"
#include "dialogs/addcertificatedialog.h"
#include "settings/folderwizard.h"
#include "style/qprogressindicator.h"
#include "style/widgetlook.h"
#include "wizard/brivelwizard.h"
#include "wizard/wizardcommon.h"

#include <QBuffer>
#include <QComboBox>
#include <QFile>
#include <QHBoxLayout>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QLineEdit>
#include <QLoggingCategory>
#include <QPushButton>
#include <QVBoxLayout>

namespace Qiv {

BrivelSetupPage::BrivelSetupPage(QWidget *parent)
    : QWizardPage(parent)
    , _topLabel(new QLabel(this))
    , _serverAddressLabel(new QLabel(tr("Server address"), this))
    , _comboBox(new QComboBox(this))
    , _leUrl(new QLineEdit(this))
    , _descriptionLabel(new QLabel(this))
    , _errorLabel(new QLabel(this))
    , _progressLayout(new QHBoxLayout)
    , _bottomLabel(new QLabel(this))
    , _progressIndi(new QProgressIndicator(this))
    , _addCertDial(new AddCertificateDialog(this))
    , _vuWizard(qobject_cast<BrivelWizard *>(parent))
{
    _topLabel->setObjectName(QStringLiteral("topLabel"));
    _serverAddressLabel->setObjectName(QStringLiteral("serverAddressLabel"));
    _comboBox->setObjectName(QStringLiteral("comboBox"));
    _leUrl->setObjectName(QStringLiteral("leUrl"));
    _descriptionLabel->setObjectName(QStringLiteral("serverAddressDescriptionLabel"));
    _errorLabel->setObjectName(QStringLiteral("errorLabel"));
    _bottomLabel->setObjectName(QStringLiteral("bottomLabel"));

    QFont headingFont = _serverAddressLabel->font();
    headingFont.setBold(true);
    headingFont.setPointSize(12);
    _serverAddressLabel->setFont(headingFont);
    _leUrl->setMinimumWidth(200);
    //: %1 will be replaced with the application name
    _descriptionLabel->setText(
        tr("The link to your %1 web interface when you open it in the browser.").arg(Theme::instance()->appNameGUI()));
    _descriptionLabel->setWordWrap(true);
    _errorLabel->setTextFormat(Qt::RichText);
    _errorLabel->setOpenExternalLinks(true);

    const auto layout = new QVBoxLayout(this);
    layout->addWidget(_topLabel);
    layout->addStretch();
    layout->addWidget(_serverAddressLabel);
    layout->addWidget(_comboBox);
    layout->addWidget(_leUrl);
    layout->addWidget(_descriptionLabel);
    layout->addWidget(_errorLabel);
    layout->addLayout(_progressLayout);
    layout->addStretch();
    layout->addWidget(_bottomLabel);

    // The server-override modes.
    const Theme *theme = Theme::instance();
    const QString overrideUrl = theme->overrideServerUrl();
    // Four cases: no preset leaves a free text field with a hint, a forced list shows the combo
    // box instead of the field, a forced single address disables the field, and a preset that is
    // not forced stays editable.
    if (overrideUrl.isEmpty()) {
        _comboBox->hide();
        _leUrl->setPlaceholderText(theme->wizardUrlHint());
    } else if (theme->forceOverrideServerUrl() && theme->multipleOverrideServers()) {
        _leUrl->hide();
        // The preset is read as a JSON array of objects with "name" and "url". Text that does not
        // parse gives an empty array, so the list stays empty and isComplete() returns false.
        const QJsonArray servers = QJsonDocument::fromJson(overrideUrl.toUtf8()).array();
        for (const QJsonValue &server : servers) {
            const QJsonObject entry = server.toObject();
            _comboBox->addItem(
                entry.value(QStringLiteral("name")).toString(), entry.value(QStringLiteral("url")).toString());
        }
    } else if (theme->forceOverrideServerUrl()) {
        _comboBox->hide();
        _leUrl->setEnabled(false);
    } else {
        _comboBox->hide();
    }

    // The credentials page reads the address through this field. The asterisk has no effect on
    // Next here, because isComplete() is overridden without calling the base version, which is
    // where mandatory fields are tested.
    registerField(QStringLiteral("VuUrl*"), _leUrl);

    WidgetLook::addBusyIndicator(_progressLayout, _progressIndi);

    WizardCommon::setupCustomization(_topLabel, _bottomLabel);
    slotUrlChanged(QString());
    connect(_leUrl, &QLineEdit::textChanged, this, &BrivelSetupPage::slotUrlChanged);
    connect(_leUrl, &QLineEdit::editingFinished, this, &BrivelSetupPage::slotUrlEditFinished);
    connect(_comboBox, &QComboBox::currentIndexChanged, this, &QWizardPage::completeChanged);
    connect(_addCertDial, &QDialog::accepted, this, &BrivelSetupPage::slotCertificateAccepted);
    customizeStyle();
}

void BrivelSetupPage::setDefaultNext()
{
    // wizard() is null until the page has been added to a wizard, as it is during the call from
    // the constructor.
    if (!wizard())
        return;
    if (const auto next = qobject_cast<QPushButton *>(wizard()->button(QWizard::NextButton)))
        next->setDefault(true);
}

void BrivelSetupPage::slotUrlChanged(const QString &url)
{
    setDefaultNext();
    // Any change of the text makes the last answer of the server check void, so validatePage has
    // to ask again.
    _authTypeKnown = false;

    QString newUrl = url;
    // The 9 is the length of "index.php": "cloud/index.php" becomes "cloud/".
    if (newUrl.endsWith(QLatin1String("index.php")))
        newUrl.chop(9);
    if (_vuWizard && _vuWizard->account()) {
        QString webDavPath = _vuWizard->account()->davPath();
        if (newUrl.endsWith(webDavPath))
            newUrl.chop(webDavPath.length());
        // The path is also matched without its final slash. With a path of "/dav/", both
        // "cloud/dav/" and "cloud/dav" become "cloud".
        if (webDavPath.endsWith(QLatin1Char('/'))) {
            webDavPath.chop(1);
            if (newUrl.endsWith(webDavPath))
                newUrl.chop(webDavPath.length());
        }
    }
    // setText fires textChanged and so enters this slot again. The recursion ends because each
    // round shortens the text and a round that cuts nothing sets nothing.
    if (newUrl != url)
        _leUrl->setText(newUrl);
}

void BrivelSetupPage::slotUrlEditFinished()
{
    const QString url = _leUrl->text();
    if (!url.isEmpty() && QUrl(url, QUrl::TolerantMode).isRelative())
        _leUrl->setText(QStringLiteral("https://") + url);
}

bool BrivelSetupPage::isComplete() const
{
    // Either source will do, since only one of the text field and the list is shown.
    const bool hasAddress = !_leUrl->text().isEmpty() || !_comboBox->currentData().toString().isEmpty();
    return hasAddress && !_checking;
}

void BrivelSetupPage::initializePage()
{
    customizeStyle();
    setDefaultNext();
    _leUrl->setFocus();
    // The wizard initialises its start page twice on entry (its restart and the page change): a
    // check already on its way is this entry's.
    if (_checking)
        return;
    WidgetLook::initErrorLabel(_errorLabel);
    // Each new entry asks the server again, even for an unchanged address.
    _authTypeKnown = false;

    const Theme *theme = Theme::instance();
    if (theme->overrideServerUrl().isEmpty())
        return;
    if (theme->forceOverrideServerUrl() && !theme->multipleOverrideServers()) {
        // The locked address is checked without the user's action; the page shows only on error.
        setCommitPage(true);
        setButtonText(QWizard::CommitButton, tr("&Next >"));
        validatePage();
        setVisible(false);
    } else if (!theme->forceOverrideServerUrl() && wizard()) {
        // A preset address that may be edited is probably right, so the focus moves from the field
        // to Next and the user can confirm at once.
        wizard()->button(QWizard::NextButton)->setFocus();
    }
}

int BrivelSetupPage::nextId() const
{
    // Kinds other than LoginFlowV2 lead to the password page. This also holds before the first
    // answer, as _authType starts as Basic.
    return _authType == DetermineAuthTypeJob::LoginFlowV2 ? WizardCommon::PageIdBrowserLogin
                                                          : WizardCommon::PageIdPasswordLogin;
}

QString BrivelSetupPage::url() const
{
    // isHidden() reports only an explicit hide(), so the choice is right even while the whole page
    // is invisible, when isVisible() would be false for both widgets.
    if (!_comboBox->isHidden())
        return _comboBox->currentData().toString();
    return _leUrl->text().simplified();
}

bool BrivelSetupPage::validatePage()
{
    // The flag is not cleared here, unlike _connected on the credentials page; editing the address
    // or entering the page does that.
    if (_authTypeKnown) {
        stopSpinner();
        _checking = false;
        Q_EMIT completeChanged();
        return true;
    }

    // Called directly because the check can start without the field losing focus, for example from
    // initializePage. It has to run before url() is read.
    slotUrlEditFinished();
    const QUrl serverUrl = QUrl::fromUserInput(url());
    if (serverUrl.isValid() && !serverUrl.host(QUrl::FullyDecoded).isEmpty()) {
        _errorLabel->setVisible(false);
        // Set before the signals: completeChanged makes the wizard ask isComplete(), and a
        // receiver of determineAuthType may answer at once through setConnectionError, which
        // resets the flag.
        _checking = true;
        startSpinner();
        Q_EMIT completeChanged();
        Q_EMIT determineAuthType(serverUrl, _proxySettings);
        return false;
    }
    setConnectionError(tr("Server address does not seem to be valid"));
    return false;
}

void BrivelSetupPage::setServerUrl(const QString &url)
{
    _vuUrl = url;
    if (_vuUrl.isEmpty())
        _leUrl->clear();
    else
        _leUrl->setText(_vuUrl);
}

// _checking stays set on purpose: Next remains disabled until validatePage runs again and clears
// it.
void BrivelSetupPage::setAuthType(DetermineAuthTypeJob::AuthType type)
{
    _authTypeKnown = true;
    _authType = type;
    stopSpinner();
}

void BrivelSetupPage::setConnectionError(const QString &message)
{
    // Undoes the hiding done by initializePage for a locked address, so that the user can see the
    // error.
    setVisible(true);
    if (wizard())
        wizard()->button(QWizard::BackButton)->setVisible(true);
    _errorLabel->setText(message);
    _errorLabel->setVisible(!message.isEmpty());
    // Must come before completeChanged, or isComplete() would still return false and Next would
    // stay disabled.
    _checking = false;
    Q_EMIT completeChanged();
    stopSpinner();
}

void BrivelSetupPage::startSpinner()
{
    WidgetLook::setBusy(_progressLayout, _progressIndi, true);
}

void BrivelSetupPage::stopSpinner()
{
    WidgetLook::setBusy(_progressLayout, _progressIndi, false);
}

void BrivelSetupPage::askForClientCertificate()
{
    _addCertDial->open();
}

void BrivelSetupPage::slotCertificateAccepted()
{
    QFile file(_addCertDial->getCertificatePath());
    if (!file.open(QIODevice::ReadOnly)) {
        qCWarning(lcWizard) << "Could not read the client certificate file" << file.fileName() << file.errorString();
        return;
    }
    BrivelWizard::ClientCertificate chosen;
    chosen.bundle = file.readAll();
    chosen.bundlePassword = _addCertDial->getCertificatePasswd().toUtf8();
    // importPkcs12 reads from an open device, so the bytes are wrapped in a buffer; the bundle
    // itself is kept because getCredentials on the credentials page passes it on with its
    // password.
    QBuffer buffer(&chosen.bundle);
    buffer.open(QIODevice::ReadOnly);
    // The bundle's own authorities are not taken: the server's certificate is checked as any other.
    QList<QSslCertificate> authorities;
    // The import fills the local object only, so a failed try leaves the certificate held by the
    // wizard unchanged.
    if (!QSslCertificate::importPkcs12(&buffer, &chosen.key, &chosen.certificate, &authorities, chosen.bundlePassword)
        || chosen.isNull()) {
        _addCertDial->showErrorMessage(tr("Could not load certificate. Maybe wrong password?"));
        _addCertDial->open();
        return;
    }
    // The wizard has to hold the certificate before validatePage below starts the new check.
    if (_vuWizard)
        _vuWizard->setClientCertificate(chosen);
    _addCertDial->reinit();
    validatePage();
}

void BrivelSetupPage::slotStyleChanged()
{
    customizeStyle();
}

void BrivelSetupPage::customizeStyle()
{
    // The spinner takes its contrast from the window colour, which can change with the style, so
    // this runs at construction, on each entry and on style changes.
    _progressIndi->setColor(Theme::isDarkColor(palette().window().color()) ? Qt::white : Qt::black);
    WidgetLook::customizeHintLabel(_descriptionLabel);
}

} // namespace Qiv

#include "moc_brivelsetuppage.cpp"
