/*
 * Puts dummy credentials back when the user leaves a login page with Back, and picks the page that
 * follows it, both by way of the BrivelWizard the page sits in.
 */
#include "wizard/abstractcredswizardpage.h"

#include "creds/credentialsfactory.h"
#include "creds/dummycredentials.h"
#include "wizard/brivelwizard.h"
#include "wizard/wizardcommon.h"

namespace Qiv {

void AbstractCredentialsWizardPage::cleanupPage()
{
    const auto vuWizard = qobject_cast<BrivelWizard *>(wizard());
    if (!vuWizard || !vuWizard->account())
        return;
    const AccountPtr account = vuWizard->account();
    if (!qobject_cast<DummyCredentials *>(account->credentials()))
        account->setCredentials(CredentialsFactory::create(QStringLiteral("dummy")));
}

int AbstractCredentialsWizardPage::nextId() const
{
    const auto vuWizard = qobject_cast<BrivelWizard *>(wizard());
    if (!vuWizard)
        return -1;
    // The terms come before the file mode is looked at; -1 makes this the wizard's last page.
    if (vuWizard->needsToAcceptTermsOfService())
        return WizardCommon::PageIdTermsOfService;
    return BrivelWizard::useVirtualFileSyncByDefault() ? -1 : WizardCommon::PageIdFolderOptions;
}

} // namespace Qiv

#include "moc_abstractcredswizardpage.cpp"
