#pragma once

#include "creds/abstractcredentials.h"

#include <QByteArray>
#include <QSslCertificate>
#include <QSslKey>
#include <QString>
#include <functional>

class QAuthenticator;

namespace Qiv {

namespace KeychainChunk {
class ReadJob;
class WriteJob;
} // namespace KeychainChunk

/// The credentials of an account that logs in with a user name and a password, optionally with a
/// TLS client certificate and its private key. Every request of the account is signed by the
/// access manager they make. The user name is a credential setting of the account; the password,
/// the client certificate and the client key live in the keychain only, never in the settings file.
///
/// Obtaining the password from the user (askFromUser) is left to the desktop program and the
/// command-line client, which derive from this class.
class HttpCredentials : public AbstractCredentials
{
    Q_OBJECT
public:
    /// Not ready; the secrets come from fetchFromKeychain().
    HttpCredentials();
    /// Ready at once, also with an empty password. A PKCS#12 bundle is unpacked here; only its
    /// certificate and key are kept (and later stored in the keychain).
    HttpCredentials(const QString &user, const QString &password, const QByteArray &clientCertBundle = {},
        const QByteArray &clientCertPassword = {});

    void setAccount(Account *account) override;
    [[nodiscard]] QString authType() const override;
    [[nodiscard]] QString user() const override;
    [[nodiscard]] QString password() const override;
    [[nodiscard]] QNetworkAccessManager *createQNAM() const override;
    [[nodiscard]] bool ready() const override;
    /// Reads the client certificate, the client key and the password from the keychain, first
    /// under the names with the account id, then once under the legacy names without it. Entries
    /// found under legacy names, and a client-certificate bundle an older client left in the
    /// settings file, are moved to the current keychain entries. `fetched` is emitted exactly once.
    void fetchFromKeychain(const QString &appName = QString()) override;
    /// False when the reply shows that the server refused the login.
    bool stillValid(QNetworkReply *reply) override;
    /// Stores the user name in the account's settings, and the client certificate, client key and
    /// password in the keychain.
    void persist() override;
    /// Forgets the password (keeping it as the previous password) and deletes its keychain entry.
    void invalidateToken() override;
    /// invalidateToken(), and forgets the previous password too.
    void forgetSensitiveData() override;
    /// forgetSensitiveData(), and the client certificate and key are deleted from the keychain,
    /// under the current and the legacy names.
    void forgetAllSecrets() override;
    /// Resends the job when its reply asks for it.
    bool retryIfNeeded(AbstractNetworkJob *job) override;
    /// Whether the user has accepted the server's certificate otherwise; false here.
    [[nodiscard]] virtual bool sslIsTrusted() { return false; }

    /// Takes the user name from the account's credential settings and returns it.
    QString fetchUser();
    /// Unpacks the client-certificate bundle into the client key and certificate; true when there
    /// is no bundle.
    bool unpackClientCertBundle();

    [[nodiscard]] QSslKey clientSslKey() const { return _clientSslKey; }
    [[nodiscard]] QSslCertificate clientSslCertificate() const { return _clientSslCertificate; }
    /// Authorities trusted beside the system's while the client certificate is presented; none here.
    [[nodiscard]] virtual QList<QSslCertificate> clientCaCertificates() const { return {}; }
    /// The keychain's error text of the last failed password read; empty when the entry was missing.
    [[nodiscard]] QString fetchErrorString() const { return _fetchErrorString; }
    /// The password held before the last invalidateToken().
    [[nodiscard]] QString previousPassword() const { return _previousPassword; }

private Q_SLOTS:
    void slotAuthentication(QNetworkReply *reply, QAuthenticator *authenticator);

protected:
    /// Writes the client certificate and key (when held) to the keychain, then calls `then`.
    void writeClientCertificate(const std::function<void()> &then);

    QString _user;
    QString _password;
    QString _previousPassword;
    QString _fetchErrorString;
    bool _ready = false;
    QByteArray _clientCertBundle;
    QByteArray _clientCertPassword;
    QSslKey _clientSslKey;
    QSslCertificate _clientSslCertificate;
    /// While set, keychain entries are read under the legacy names without account id.
    bool _keychainMigration = false;

private:
    using ReadHandler = void (HttpCredentials::*)(KeychainChunk::ReadJob *);
    void startRead(const QString &key, bool legacyKey, ReadHandler handler);
    void startWrite(
        const QString &key, const QByteArray &data, const char *failureWarning, std::function<void(bool)> done);
    void fetchFromKeychainHelper();
    void slotReadClientCertPasswordJobDone(KeychainChunk::ReadJob *job);
    void slotReadClientCertPEMJobDone(KeychainChunk::ReadJob *job);
    void slotReadClientKeyPEMJobDone(KeychainChunk::ReadJob *job);
    void slotReadPasswordFromKeychain();
    void slotReadJobDone(KeychainChunk::ReadJob *job);
    void slotWritePasswordToKeychain();
    /// Once the certificate and key from a bundle in the settings file are in the keychain, removes
    /// the bundle from the settings and its password from the keychain.
    void removeSettingsClientCertBundle();
    void deleteLegacyKeychainEntries();

    /// The client certificate came from a bundle in the settings file and is not yet in the keychain.
    bool _clientCertFromSettingsBundle = false;
};

} // namespace Qiv
