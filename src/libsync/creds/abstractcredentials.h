#pragma once

#include <QObject>
#include <QString>

class QNetworkAccessManager;
class QNetworkReply;

namespace Qiv {

class AbstractNetworkJob;
class Account;

/// The base of every kind of credentials. An account owns exactly one credentials object: it makes
/// the network access manager that signs the account's requests, loads and stores the secrets,
/// and judges from failed replies whether the server refused them.
class AbstractCredentials : public QObject
{
    Q_OBJECT
public:
    AbstractCredentials();

    /// Binds the credentials to their account; a second binding stops the process.
    /// Overrides call the base first.
    virtual void setAccount(Account *account);

    /// A short lower-case name of the kind of credentials ("dummy", "http", ...).
    [[nodiscard]] virtual QString authType() const = 0;
    [[nodiscard]] virtual QString user() const = 0;
    [[nodiscard]] virtual QString password() const = 0;
    /// The app password the server issued to this client, while these credentials hold it in
    /// memory; empty for credentials that hold none.
    [[nodiscard]] virtual QString appPassword() const;
    /// A new manager without parent that signs the account's requests; the caller owns it.
    [[nodiscard]] virtual QNetworkAccessManager *createQNAM() const = 0;
    /// Whether everything needed to sign requests is there.
    [[nodiscard]] virtual bool ready() const = 0;
    /// Starts loading the secrets; `fetched` reports the end, possibly before this returns.
    /// appName names another application whose entries are taken over during a migration.
    virtual void fetchFromKeychain(const QString &appName = QString()) = 0;
    /// Obtains the secret from the user; `asked` reports the end.
    virtual void askFromUser() = 0;
    /// False when the finished reply shows that the server refused these credentials.
    virtual bool stillValid(QNetworkReply *reply) = 0;
    /// Writes the login name to the account's settings and the secrets to the keychain.
    virtual void persist() = 0;
    /// Forgets the secret in memory and in the keychain.
    virtual void invalidateToken() = 0;
    /// invalidateToken(), and also what is kept only to help a later question.
    virtual void forgetSensitiveData() = 0;
    /// For an account that is removed: forgetSensitiveData(), and every secret kept for a later
    /// login of the same account (such as a client certificate) is deleted from the keychain too.
    virtual void forgetAllSecrets() { forgetSensitiveData(); }
    /// Asked when a reply of the job failed: true when the credentials resent the job themselves.
    virtual bool retryIfNeeded(AbstractNetworkJob *job);

    [[nodiscard]] bool fetchAttempted() const { return _wasFetched; }

    /// The name of a keychain entry: user, ":", the URL ending in "/", and ":" with the account id
    /// unless that is empty. Empty (with a warning) when the URL or the user is empty.
    /// appName does not enter the name.
    static QString keychainKey(
        const QString &url, const QString &user, const QString &accountId, const QString &appName = QString());

Q_SIGNALS:
    void fetched();
    void asked();
    void credentialsPersisted();

protected:
    Account *_account = nullptr;
    bool _wasFetched = false;
};

} // namespace Qiv
