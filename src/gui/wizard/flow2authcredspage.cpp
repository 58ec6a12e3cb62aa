#include "wizard/flow2authcredspage.h"

#include "creds/credentialsfactory.h"
#include "creds/flow2authwidget.h"
#include "creds/webflowcredentials.h"
#include "wizard/brivelwizard.h"
#include "wizard/wizardcommon.h"

#include <QVBoxLayout>

namespace Qiv {

Flow2AuthCredsPage::Flow2AuthCredsPage(QWidget *parent)
    : AbstractCredentialsWizardPage(parent)
    , _flow2AuthWidget(new Flow2AuthWidget(this))
{
    const auto layout = new QVBoxLayout;
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(_flow2AuthWidget);
    // On a small screen or at a large scale the page scrolls to the button Tab reaches rather than
    // leave it past the screen's edge.
    WizardCommon::layOutScrolling(this, QStringLiteral("browserLoginScrollArea"), layout);

    connect(_flow2AuthWidget, &Flow2AuthWidget::authResult, this, &Flow2AuthCredsPage::slotFlow2AuthResult);
    connect(this, &Flow2AuthCredsPage::styleChanged, _flow2AuthWidget, &Flow2AuthWidget::slotStyleChanged);
    connect(this, &Flow2AuthCredsPage::pollNow, _flow2AuthWidget, &Flow2AuthWidget::slotPollNow);
}

void Flow2AuthCredsPage::initializePage()
{
    const auto vuWizard = qobject_cast<BrivelWizard *>(wizard());
    Q_ASSERT(vuWizard);
    vuWizard->account()->setCredentials(CredentialsFactory::create(QStringLiteral("http")));
    // The setup flow probes an address of another origin before anything is registered.
    _flow2AuthWidget->startAuth(vuWizard->account().data(), Flow2Auth::OtherOrigin::Adopt);
    _flow2AuthWidget->slotStyleChanged();
}

void Flow2AuthCredsPage::cleanupPage()
{
    if (wizard())
        wizard()->show();
    _flow2AuthWidget->resetAuth();
    _user.clear();
    _appPassword.clear();
}

void Flow2AuthCredsPage::slotFlow2AuthResult(
    Flow2Auth::Result result, const QString &, const QString &user, const QString &appPassword)
{
    const auto vuWizard = qobject_cast<BrivelWizard *>(wizard());
    switch (result) {
    case Flow2Auth::LoggedIn:
        _user = user;
        _appPassword = appPassword;
        if (vuWizard)
            Q_EMIT connectToVuUrl(vuWizard->account()->url().toString());
        break;
    case Flow2Auth::NotSupported:
    case Flow2Auth::Error:
        // The user sees the widget's error while the browser had the focus.
        if (vuWizard)
            vuWizard->show();
        break;
    }
}

bool Flow2AuthCredsPage::validatePage()
{
    return !_user.isEmpty() && !_appPassword.isEmpty();
}

bool Flow2AuthCredsPage::isComplete() const
{
    return false;
}

int Flow2AuthCredsPage::nextId() const
{
    const auto vuWizard = qobject_cast<BrivelWizard *>(wizard());
    if (vuWizard && vuWizard->needsToAcceptTermsOfService())
        return WizardCommon::PageIdTermsOfService;
    return WizardCommon::PageIdDataProtection;
}

AbstractCredentials *Flow2AuthCredsPage::getCredentials() const
{
    // The client certificate chosen on the server page, if any, goes with the login.
    const auto vuWizard = qobject_cast<BrivelWizard *>(wizard());
    const BrivelWizard::ClientCertificate certificate
        = vuWizard ? vuWizard->clientCertificate() : BrivelWizard::ClientCertificate();
    return new WebFlowCredentials(_user, _appPassword, certificate.certificate, certificate.key);
}

void Flow2AuthCredsPage::setConnected()
{
    if (const auto vuWizard = qobject_cast<BrivelWizard *>(wizard()))
        vuWizard->bringToTop();
}

void Flow2AuthCredsPage::slotPollNow()
{
    Q_EMIT pollNow();
}

void Flow2AuthCredsPage::slotStyleChanged()
{
    Q_EMIT styleChanged();
}

} // namespace Qiv

#include "moc_flow2authcredspage.cpp"
