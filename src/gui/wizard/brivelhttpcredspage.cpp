/*
 * Collects a user name and password and holds the wizard on this page until the login has been
 * checked. The check takes two passes through validatePage: the first emits connectToVuUrl and
 * returns false, setConnected then raises _connected, and the next pass consumes that flag and
 * lets the wizard go on. initializePage starts the same check by itself when the address carries a
 * user name. getCredentials builds its result from the fields as they stand at the time of the
 * call.
 */
#include "wizard/brivelhttpcredspage.h"

#include "config/theme.h"
#include "creds/httpcredentialsgui.h"
#include "style/qprogressindicator.h"
#include "style/widgetlook.h"
#include "wizard/brivelwizard.h"
#include "wizard/wizardcommon.h"

#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QVBoxLayout>

namespace Qiv {

// The parent must be a BrivelWizard, because initializePage and validatePage dereference the
// result of the cast directly.
BrivelHttpCredsPage::BrivelHttpCredsPage(QWidget *parent)
    : AbstractCredentialsWizardPage(parent)
    , _topLabel(new QLabel(this))
    , _tokenLabel(new QLabel(this))
    , _errorLabel(new QLabel(this))
    , _usernameLabel(new QLabel(tr("&Username"), this))
    , _leUsername(new QLineEdit(this))
    , _passwordLabel(new QLabel(tr("&Password"), this))
    , _lePassword(new QLineEdit(this))
    , _resultLayout(new QHBoxLayout)
    , _bottomLabel(new QLabel(this))
    , _progressIndi(new QProgressIndicator(this))
    , _vuWizard(qobject_cast<BrivelWizard *>(parent))
{
    _leUsername->setObjectName(QStringLiteral("leUsername"));
    _lePassword->setObjectName(QStringLiteral("lePassword"));
    _lePassword->setEchoMode(QLineEdit::Password);
    _usernameLabel->setBuddy(_leUsername);
    _passwordLabel->setBuddy(_lePassword);
    _topLabel->setTextFormat(Qt::RichText);
    _bottomLabel->setTextFormat(Qt::RichText);
    _tokenLabel->setTextFormat(Qt::RichText);
    _tokenLabel->setWordWrap(true);
    _tokenLabel->setOpenExternalLinks(true);
    _errorLabel->setTextFormat(Qt::RichText);
    _errorLabel->setOpenExternalLinks(true);

    const auto form = new QFormLayout;
    form->addRow(_usernameLabel, _leUsername);
    form->addRow(_passwordLabel, _lePassword);
    const auto layout = new QVBoxLayout(this);
    layout->addWidget(_topLabel);
    layout->addWidget(_tokenLabel);
    layout->addLayout(form);
    layout->addWidget(_errorLabel);
    layout->addLayout(_resultLayout);
    layout->addStretch();
    layout->addWidget(_bottomLabel);

    // The asterisk makes a field mandatory: the stock QWizardPage::isComplete() returns false
    // while the text still equals its initial value, which is empty for both.
    registerField(QStringLiteral("VuUser*"), _leUsername);
    registerField(QStringLiteral("VuPasswd*"), _lePassword);

    const Theme *theme = Theme::instance();
    // Types other than 1 and 2 keep the "Username" label from the initialiser list.
    switch (theme->userIDType()) {
    case 1:
        _usernameLabel->setText(tr("&Email"));
        break;
    case 2:
        _usernameLabel->setText(theme->customUserID());
        break;
    default:
        break;
    }
    _leUsername->setPlaceholderText(theme->userIDHint());

    setTitle(WizardCommon::titleTemplate().arg(tr("Connect to %1").arg(theme->appNameGUI())));
    setSubTitle(WizardCommon::subTitleTemplate().arg(tr("Enter user credentials")));

    WidgetLook::addBusyIndicator(_resultLayout, _progressIndi);

    // Both labels start hidden, and the top one is passed on only if the theme has media for it.
    _topLabel->hide();
    _bottomLabel->hide();
    const QVariant top = Theme::instance()->customMedia(Theme::vUSetupTop);
    if (!top.isNull())
        WizardCommon::setupCustomMedia(top, _topLabel);
    WizardCommon::setupCustomMedia(Theme::instance()->customMedia(Theme::vUSetupBottom), _bottomLabel);
}

void BrivelHttpCredsPage::initializePage()
{
    WidgetLook::initErrorLabel(_errorLabel);

    const AccountPtr account = _vuWizard->account();
    if (const auto httpCreds = qobject_cast<HttpCredentials *>(account->credentials())) {
        // A known user name is only a prefill: the password stays as it is and the user still has
        // to press Next. An empty name leaves the field alone.
        if (const QString user = httpCreds->fetchUser(); !user.isEmpty())
            _leUsername->setText(user);
    } else {
        // The account's address never carries user information; the typed address may.
        QUrl url = account->url();
        if (url.userName().isEmpty())
            url = QUrl::fromUserInput(_vuWizard->vuUrl());
        // FullyDecoded turns percent escapes back into what the user means, so a name written as
        // "ann%40home" in the address fills the field as "ann@home".
        const QString user = url.userName(QUrl::FullyDecoded);
        _leUsername->setText(user);
        _lePassword->setText(url.password(QUrl::FullyDecoded));
        // The fields must be filled before the signal goes out, since getCredentials reads them.
        // Without a user name in the address nothing is sent and the page waits for input.
        if (!user.isEmpty()) {
            _errorLabel->setVisible(false);
            startSpinner();
            Q_EMIT completeChanged();
            Q_EMIT connectToVuUrl(field(QStringLiteral("VuUrl")).toString().simplified());
        }
    }

    QString tokenText = HttpCredentialsGui::requestAppPasswordText(account.data());
    Theme::replaceLinkColorStringBackgroundAware(tokenText);
    _tokenLabel->setText(tokenText);
    _tokenLabel->setVisible(!tokenText.isEmpty());
    _leUsername->setFocus();
}

// QWizard calls this when the user goes back. The stock version would restore the fields' earlier
// values, so a prefilled password could stay in the page.
void BrivelHttpCredsPage::cleanupPage()
{
    _leUsername->clear();
    _lePassword->clear();
}

bool BrivelHttpCredsPage::validatePage()
{
    // Only the user name is tested here; an empty password gets past this line.
    if (_leUsername->text().isEmpty())
        return false;

    // The flag is good for one pass: it is cleared here so that a later Next on this page checks
    // the login again.
    if (_connected) {
        _connected = false;
        Q_EMIT completeChanged();
        stopSpinner();
        return true;
    }

    _errorLabel->setVisible(false);
    startSpinner();
    // The server sees the typed credentials, not a session of an earlier try.
    _vuWizard->account()->clearCookieJar();
    Q_EMIT completeChanged();
    Q_EMIT connectToVuUrl(field(QStringLiteral("VuUrl")).toString().simplified());
    return false;
}

AbstractCredentials *BrivelHttpCredsPage::getCredentials() const
{
    // The client certificate chosen on the server page, if any, goes with the login.
    const auto vuWizard = qobject_cast<BrivelWizard *>(wizard());
    const BrivelWizard::ClientCertificate certificate
        = vuWizard ? vuWizard->clientCertificate() : BrivelWizard::ClientCertificate();
    // Each call creates a new object and the page keeps no pointer to it. Outside a BrivelWizard
    // the certificate parts are simply empty.
    return new HttpCredentialsGui(
        _leUsername->text(), _lePassword->text(), certificate.bundle, certificate.bundlePassword);
}

// This only records the success. The page is left when validatePage runs again and finds the flag
// set.
void BrivelHttpCredsPage::setConnected()
{
    _connected = true;
    stopSpinner();
}

// An empty message hides the label but still ends the attempt. The label renders rich text, so
// markup in the message takes effect.
void BrivelHttpCredsPage::setErrorString(const QString &message)
{
    _errorLabel->setText(message);
    _errorLabel->setVisible(!message.isEmpty());
    Q_EMIT completeChanged();
    stopSpinner();
}

void BrivelHttpCredsPage::startSpinner()
{
    WidgetLook::setBusy(_resultLayout, _progressIndi, true);
}

void BrivelHttpCredsPage::stopSpinner()
{
    WidgetLook::setBusy(_resultLayout, _progressIndi, false);
}

} // namespace Qiv

#include "moc_brivelhttpcredspage.cpp"
