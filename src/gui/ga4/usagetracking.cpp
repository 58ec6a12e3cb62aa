/*
 * Keeps the analytics client in step with the list of accounts. The account manager's signals
 * drive it: one method configures the client from the first account and reports a login, the other
 * reports a logout and clears the client. Both work through a short-lived DataCollectionWrapper.
 */
#include "ga4/usagetracking.h"

#include "accounts/accountmanager.h"
#include "config/configfile.h"
#include "creds/abstractcredentials.h"
#include "ga4/datacollectionwrapper.h"

#include <QCryptographicHash>
#include <QLoggingCategory>

namespace Qiv {

Q_LOGGING_CATEGORY(lcUsageTracking, "corvyn.gui.ga4.usagetracking", QtInfoMsg)

UsageTracking::UsageTracking(AccountManager *accounts, QObject *parent)
    : QObject(parent)
    , _accounts(accounts)
{
    connect(accounts, &AccountManager::accountAdded, this, &UsageTracking::startTracking);
    connect(accounts, &AccountManager::accountRemoved, this, [this] {
        // This relies on the removed account having left the list by the time the signal arrives.
        if (_accounts->accounts().isEmpty())
            stopTracking();
        else
            startTracking();
    });
}

QString UsageTracking::clientId(const QString &userName)
{
    // The name is hashed exactly as given, so "Anna" and "anna" get different ids.
    return QString::fromLatin1(QCryptographicHash::hash(userName.toUtf8(), QCryptographicHash::Sha256).toHex());
}

void UsageTracking::startTracking()
{
    const QList<AccountStatePtr> accounts = _accounts->accounts();
    if (accounts.isEmpty())
        return;
    const AccountPtr account = accounts.constFirst()->account();
    const AbstractCredentials *credentials = account->credentials();
    DataCollectionWrapper front;
    DataCollectionWrapper::initDataCollection();
    // The setting is read afresh on each run. Consent, account and client id all come before the
    // login, which needs them in place to be sent.
    front.setSendData(ConfigFile().sendData());
    front.setAccount(account);
    front.setClientID(clientId(credentials ? credentials->user() : QString()));
    front.login();
}

void UsageTracking::stopTracking()
{
    qCInfo(lcUsageTracking) << "Reporting a logout: the last account was removed";
    DataCollectionWrapper front;
    // The logout goes first because sending it still needs the client id and the account cleared
    // below.
    front.accountRemoved();
    front.setClientID(QString());
    front.setAccount(AccountPtr());
}

} // namespace Qiv
