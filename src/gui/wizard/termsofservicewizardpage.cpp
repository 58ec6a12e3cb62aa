/*
 * Ties the countdown widget, a checker and the wizard together. initializePage() makes a checker
 * for the visit and starts the widget; slotPollNow(), reached from the countdown or the wizard's
 * activation, starts a check. termsOfServiceChecked() then sends the widget back to counting or
 * moves the wizard on. cleanupPage() drops the checker, and both slots do nothing without one.
 */
#include "wizard/termsofservicewizardpage.h"

#include "accounts/termsofservicechecker.h"
#include "wizard/brivelwizard.h"
#include "wizard/termsofservicecheckwidget.h"
#include "wizard/wizardcommon.h"

#include <QVBoxLayout>

namespace Qiv {

TermsOfServiceWizardPage::TermsOfServiceWizardPage(QWidget *parent)
    : QWizardPage(parent)
    , _termsOfServiceCheckWidget(new TermsOfServiceCheckWidget(this))
{
    const auto layout = new QVBoxLayout(this);
    layout->addWidget(_termsOfServiceCheckWidget);
    connect(this, &TermsOfServiceWizardPage::styleChanged, _termsOfServiceCheckWidget,
        &TermsOfServiceCheckWidget::slotStyleChanged);
    connect(
        _termsOfServiceCheckWidget, &TermsOfServiceCheckWidget::pollNow, this, &TermsOfServiceWizardPage::slotPollNow);
}

void TermsOfServiceWizardPage::initializePage()
{
    _vuWizard = qobject_cast<BrivelWizard *>(wizard());
    Q_ASSERT(_vuWizard);
    _termsOfServiceChecker = new TermsOfServiceChecker(_vuWizard->account(), this);
    connect(
        _termsOfServiceChecker, &TermsOfServiceChecker::done, this, &TermsOfServiceWizardPage::termsOfServiceChecked);

    // Set before start(), which opens the address at once.
    _termsOfServiceCheckWidget->setUrl(_vuWizard->account()->url());
    _termsOfServiceCheckWidget->slotStyleChanged();
    _termsOfServiceCheckWidget->start();
    // The unique connection keeps a second initializePage() without a cleanup from doubling the
    // checks per activation.
    connect(_vuWizard, &BrivelWizard::onActivate, this, &TermsOfServiceWizardPage::slotPollNow, Qt::UniqueConnection);
}

void TermsOfServiceWizardPage::cleanupPage()
{
    if (_vuWizard)
        disconnect(_vuWizard, &BrivelWizard::onActivate, this, &TermsOfServiceWizardPage::slotPollNow);
    if (_termsOfServiceChecker)
        _termsOfServiceChecker->deleteLater();
    // Cleared at once because deleteLater() waits for the event loop: a result that arrives in
    // between is ignored.
    _termsOfServiceChecker = nullptr;
}

bool TermsOfServiceWizardPage::isComplete() const
{
    return false;
}

int TermsOfServiceWizardPage::nextId() const
{
    // -1 tells QWizard that no page follows, so with virtual files as the default the folder
    // options are skipped.
    return BrivelWizard::useVirtualFileSyncByDefault() ? -1 : WizardCommon::PageIdFolderOptions;
}

void TermsOfServiceWizardPage::slotPollNow()
{
    if (_termsOfServiceChecker)
        _termsOfServiceChecker->start();
}

void TermsOfServiceWizardPage::termsOfServiceChecked()
{
    if (!_termsOfServiceChecker)
        return;
    // A check without an answer is no signature: the page waits and asks again.
    if (!_termsOfServiceChecker->answered() || _termsOfServiceChecker->needToSign())
        _termsOfServiceCheckWidget->termsNotAcceptedYet();
    else if (_vuWizard)
        _vuWizard->successfulStep();
}

} // namespace Qiv

#include "moc_termsofservicewizardpage.cpp"
