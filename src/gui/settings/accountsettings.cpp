#include "settings/accountsettings.h"

#include "app/accountstate.h"
#include "settings/networksettings.h"

#include <QVBoxLayout>

namespace Qiv {

AccountSettings::AccountSettings(AccountState *accountState, QWidget *parent)
    : QWidget(parent)
    , _accountState(accountState)
    , _networkSettings(new NetworkSettings(accountState->account(), this))
{
    auto layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(_networkSettings);
}

void AccountSettings::slotStyleChanged()
{
    update();
}

} // namespace Qiv

#include "moc_accountsettings.cpp"
