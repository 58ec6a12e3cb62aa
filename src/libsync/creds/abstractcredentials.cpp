/*
 * Supplies the defaults that concrete credentials inherit, namely no app password and no resending
 * of failed jobs, and builds the names under which secrets are filed in the keychain.
 */
#include "creds/abstractcredentials.h"

#include "asserts.h"

#include <QLoggingCategory>

namespace Qiv {

Q_LOGGING_CATEGORY(lcCredentials, "corvyn.sync.credentials", QtInfoMsg)

AbstractCredentials::AbstractCredentials() = default;

void AbstractCredentials::setAccount(Account *account)
{
    QIV_ENFORCE_X(!_account, "should only setAccount once");
    _account = account;
}

QString AbstractCredentials::appPassword() const
{
    return QString();
}

bool AbstractCredentials::retryIfNeeded(AbstractNetworkJob *)
{
    return false;
}

QString AbstractCredentials::keychainKey(
    const QString &url, const QString &user, const QString &accountId, const QString &)
{
    if (url.isEmpty()) {
        qCWarning(lcCredentials) << "Empty url in keyChain, error!";
        return QString();
    }
    if (user.isEmpty()) {
        qCWarning(lcCredentials) << "Error: User is empty!";
        return QString();
    }

    // The added slash makes both spellings of a URL name the same entry: user "ann", URL "srv/a"
    // and id "7" give "ann:srv/a/:7". Changing this format would orphan entries already stored.
    QString key = user + QLatin1Char(':') + url;
    if (!url.endsWith(QLatin1Char('/')))
        key += QLatin1Char('/');
    if (!accountId.isEmpty())
        key += QLatin1Char(':') + accountId;
    return key;
}

} // namespace Qiv

#include "moc_abstractcredentials.cpp"
