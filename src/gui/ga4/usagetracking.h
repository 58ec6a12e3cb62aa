#pragma once

#include <QObject>

namespace Qiv {

class AccountManager;

/// Feeds the analytics front from the account registry. Each added account, and each removal
/// that leaves accounts behind, configures the client for the first account (consent from the
/// "sendData" setting, the account, the client id) and reports a login; removing the last account
/// reports a logout at once and then clears the client id and the account.
class UsageTracking : public QObject
{
    Q_OBJECT
public:
    explicit UsageTracking(AccountManager *accounts, QObject *parent = nullptr);

    /// The client id of a user: the SHA-256 digest of the user name in UTF-8, in 64 lower-case
    /// hexadecimal digits. The same user has the same id on every machine.
    static QString clientId(const QString &userName);

private:
    void startTracking();
    void stopTracking();

    AccountManager *_accounts;
};

} // namespace Qiv
