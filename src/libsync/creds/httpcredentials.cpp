/*
 * Loads, stores and drops a password login with an optional client certificate, through keychain
 * jobs that each start the next one from their finished handler. Reading goes certificate, key,
 * password and ends in slotReadJobDone(), which may run the whole chain once more under legacy
 * names. Writing goes certificate, key, password, and a failed step does not stop the ones after
 * it. Keychain names are built from _user, so it must be filled before a job starts. A refused
 * login is marked as a property on the reply by slotAuthentication() and read back by
 * stillValid().
 */
#include "creds/httpcredentials.h"

#include "account/account.h"
#include "asserts.h"
#include "creds/httpcredentialsaccessmanager.h"
#include "keychain/keychainchunk.h"
#include "network/abstractnetworkjob.h"
#include "network/httplogger.h"

#include <QAuthenticator>
#include <QBuffer>
#include <QLoggingCategory>
#include <QNetworkReply>
#include <QTimer>

namespace Qiv {

Q_LOGGING_CATEGORY(lcHttpCredentials, "corvyn.sync.credentials.http", QtInfoMsg)

namespace {
// The keys starting with an underscore are suffixes to the user name: for "user1" the certificate
// entry is "user1_clientCertificatePEM". The password entry is the bare user name. Changing one of
// these strings makes stored entries unfindable.
const QString userC = QStringLiteral("user");
const QString clientCertBundleC = QStringLiteral("clientCertPkcs12");
const QString clientCertPasswordC = QStringLiteral("_clientCertPassword");
const QString clientCertificatePEMC = QStringLiteral("_clientCertificatePEM");
const QString clientKeyPEMC = QStringLiteral("_clientKeyPEM");
// Set on the reply in slotAuthentication() and looked up in stillValid(), so both must use the
// same name.
constexpr char authenticationFailedC[] = "brivel-authentication-failed";
constexpr char needRetryC[] = "brivel-need-retry";
} // namespace

HttpCredentials::HttpCredentials() = default;

HttpCredentials::HttpCredentials(const QString &user, const QString &password, const QByteArray &clientCertBundle,
    const QByteArray &clientCertPassword)
    : _user(user)
    , _password(password)
    , _ready(true)
    , _clientCertBundle(clientCertBundle)
    , _clientCertPassword(clientCertPassword)
{
    // Unpacked outside the assertion, so the import does not depend on how the macro treats its
    // argument.
    const bool unpacked = unpackClientCertBundle();
    QIV_ASSERT_X(unpacked, "pkcs12 client cert bundle passed to HttpCredentials must be valid");
    // Only the certificate and key are kept: they are what persist() stores.
    _clientCertBundle.clear();
    _clientCertPassword.clear();
}

void HttpCredentials::setAccount(Account *account)
{
    // Must come first, because fetchUser() reads the setting through the account. A user name
    // given to the constructor is kept.
    AbstractCredentials::setAccount(account);
    if (_user.isEmpty())
        fetchUser();
}

QString HttpCredentials::authType() const
{
    return QStringLiteral("http");
}

QString HttpCredentials::user() const
{
    return _user;
}

QString HttpCredentials::password() const
{
    return _password;
}

QNetworkAccessManager *HttpCredentials::createQNAM() const
{
    const auto manager = new HttpCredentialsAccessManager(this);
    // The slot changes the reply and is not const, while this method is, hence the const_cast on
    // the receiver. With this object as receiver the connection ends when the credentials are
    // destroyed.
    connect(manager, &QNetworkAccessManager::authenticationRequired, const_cast<HttpCredentials *>(this),
        &HttpCredentials::slotAuthentication);
    return manager;
}

bool HttpCredentials::ready() const
{
    return _ready;
}

// Overwrites the held name even when the setting is absent, which leaves it empty. The setting is
// written by persist().
QString HttpCredentials::fetchUser()
{
    _user = _account->credentialSetting(userC).toString();
    return _user;
}

bool HttpCredentials::unpackClientCertBundle()
{
    if (_clientCertBundle.isEmpty())
        return true;

    // The buffer reads the member's bytes in place, so _clientCertBundle must stay untouched until
    // the import returns. _clientCertPassword has to be set before this point.
    QBuffer certBuffer(&_clientCertBundle);
    certBuffer.open(QIODevice::ReadOnly);
    // Fresh objects: the import fills them in place, and a failed import changes nothing held.
    QSslKey key;
    QSslCertificate certificate;
    // Needed to receive the authorities in the bundle; they are dropped when the method returns.
    QList<QSslCertificate> caCertificates;
    if (!QSslCertificate::importPkcs12(&certBuffer, &key, &certificate, &caCertificates, _clientCertPassword))
        return false;
    _clientSslKey = key;
    _clientSslCertificate = certificate;
    return true;
}

void HttpCredentials::startRead(const QString &key, bool legacyKey, ReadHandler handler)
{
    // Without parent: the job finishes even when these credentials are gone, and deletes itself.
    const auto job = new KeychainChunk::ReadJob(_account, key, legacyKey);
    // Connected with this object as context, so the handler is skipped when the credentials are
    // destroyed before the job finishes.
    connect(job, &KeychainChunk::ReadJob::finished, this, handler);
    job->start();
}

// Calls `done` after a failed write too, with false, so a chain of writes goes on. The warning is
// kept as a bare pointer until the job finishes, so pass a string literal.
void HttpCredentials::startWrite(
    const QString &key, const QByteArray &data, const char *failureWarning, std::function<void(bool)> done)
{
    const auto job = new KeychainChunk::WriteJob(_account, key, data);
    connect(job, &KeychainChunk::WriteJob::finished, this,
        [failureWarning, done = std::move(done)](KeychainChunk::WriteJob *job) {
            const bool written = job->error() == QKeychain::NoError;
            if (!written)
                qCWarning(lcHttpCredentials) << failureWarning << job->error() << job->errorString();
            done(written);
        });
    job->start();
}

void HttpCredentials::fetchFromKeychain(const QString &)
{
    _wasFetched = true;
    fetchUser();

    // With a password already held the keychain is not asked, and `fetched` comes before this call
    // returns.
    if (_ready) {
        Q_EMIT fetched();
        return;
    }
    // Each fetch starts with the current names, even if the last one ended in the legacy round.
    _keychainMigration = false;
    fetchFromKeychainHelper();
}

void HttpCredentials::fetchFromKeychainHelper()
{
    // Older clients kept a PKCS#12 bundle in the settings file, with its password in the keychain.
    _clientCertBundle = _account->credentialSetting(clientCertBundleC).toByteArray();
    // The setting stays until its contents are stored in the keychain, so the legacy round comes
    // through here again. The bundle's password is read under its current name in both rounds.
    if (!_clientCertBundle.isEmpty()) {
        startRead(_user + clientCertPasswordC, false, &HttpCredentials::slotReadClientCertPasswordJobDone);
        return;
    }
    startRead(_user + clientCertificatePEMC, _keychainMigration, &HttpCredentials::slotReadClientCertPEMJobDone);
}

void HttpCredentials::slotReadClientCertPasswordJobDone(KeychainChunk::ReadJob *job)
{
    // A missing password is only logged: the unpacking is still tried, with an empty one.
    if (job->error() != QKeychain::NoError)
        qCWarning(lcHttpCredentials) << "Could not retrieve client cert password from keychain" << job->errorString();
    else
        _clientCertPassword = job->binaryData();

    // The flag needs both parts, because it later allows the bundle to be removed from the
    // settings. A bundle that cannot be unpacked leaves the flag alone, and the login goes on
    // without it.
    if (unpackClientCertBundle())
        _clientCertFromSettingsBundle = !_clientSslCertificate.isNull() && !_clientSslKey.isNull();
    else
        qCWarning(lcHttpCredentials) << "Could not unpack client cert bundle";
    _clientCertBundle.clear();
    _clientCertPassword.clear();

    slotReadPasswordFromKeychain();
}

void HttpCredentials::slotReadClientCertPEMJobDone(KeychainChunk::ReadJob *job)
{
    const QByteArray data = job->binaryData();
    // A missing entry is normal for an account without a client certificate, so it is not logged
    // and the chain goes on. Of several certificates in the data the first is used.
    if (job->error() == QKeychain::NoError && !data.isEmpty()) {
        const auto certificates = QSslCertificate::fromData(data, QSsl::Pem);
        if (!certificates.isEmpty())
            _clientSslCertificate = certificates.first();
    }
    startRead(_user + clientKeyPEMC, _keychainMigration, &HttpCredentials::slotReadClientKeyPEMJobDone);
}

void HttpCredentials::slotReadClientKeyPEMJobDone(KeychainChunk::ReadJob *job)
{
    const QByteArray data = job->binaryData();
    if (job->error() == QKeychain::NoError && !data.isEmpty()) {
        // QSslKey must be told the algorithm and is null when the data does not fit it, so the
        // three are tried in turn until one loads.
        for (const auto algorithm : {QSsl::Rsa, QSsl::Dsa, QSsl::Ec}) {
            _clientSslKey = QSslKey(data, algorithm, QSsl::Pem, QSsl::PrivateKey);
            if (!_clientSslKey.isNull())
                break;
        }
        if (_clientSslKey.isNull())
            qCWarning(lcHttpCredentials) << "Could not load SSL key into Qt!";
    }
    slotReadPasswordFromKeychain();
}

void HttpCredentials::slotReadPasswordFromKeychain()
{
    startRead(_user, _keychainMigration, &HttpCredentials::slotReadJobDone);
}

void HttpCredentials::slotReadJobDone(KeychainChunk::ReadJob *job)
{
    const QKeychain::Error error = job->error();
    // Only a missing entry leads to the legacy round; other keychain errors end the fetch. The
    // flag set here keeps a second miss from starting a third round.
    if (error == QKeychain::EntryNotFound && !_keychainMigration) {
        qCWarning(lcHttpCredentials) << "Could not find keychain entries, attempting to read from legacy locations";
        _keychainMigration = true;
        fetchFromKeychainHelper();
        return;
    }

    _password = job->textData();
    if (_user.isEmpty())
        qCWarning(lcHttpCredentials) << "Strange: User is empty!";

    // An empty password counts as a failed read even when the keychain reports no error.
    if (error == QKeychain::NoError && !_password.isEmpty()) {
        _ready = true;
    } else {
        _fetchErrorString = error == QKeychain::EntryNotFound ? QString() : job->errorString();
        _password.clear();
        _ready = false;
    }
    Q_EMIT fetched();

    // _ready is looked at again after the signal, so a directly connected slot that invalidates
    // the login also stops the migration.
    if (_keychainMigration && _ready) {
        // Everything found under the legacy names goes to the names with account id.
        persist();
        deleteLegacyKeychainEntries();
        qCWarning(lcHttpCredentials) << "Migrated old keychain entries";
    } else if (_clientCertFromSettingsBundle && !_user.isEmpty()) {
        // The password is already under its current name here, so only the certificate and key are
        // written, with nothing to follow.
        writeClientCertificate({});
    }
}

void HttpCredentials::deleteLegacyKeychainEntries()
{
    for (const QString &key : {_user, QString(_user + clientKeyPEMC), QString(_user + clientCertificatePEMC)})
        (new KeychainChunk::DeleteJob(_account, key, true))->start();
}

bool HttpCredentials::stillValid(QNetworkReply *reply)
{
    if (reply->error() == QNetworkReply::AuthenticationRequiredError)
        return false;
    // Other errors say nothing about the login: a reply that failed because the host was not found
    // leaves it valid. A cancelled one counts as refused only with the mark from
    // slotAuthentication().
    return !(
        reply->error() == QNetworkReply::OperationCanceledError && reply->property(authenticationFailedC).toBool());
}

void HttpCredentials::persist()
{
    // Without a user name there is no keychain name to write to.
    if (_user.isEmpty())
        return;

    _account->setCredentialSetting(userC, _user);
    Q_EMIT _account->wantsAccountSaved(_account->sharedFromThis());
    // The password is written once the certificate step is over, whether or not that step
    // succeeded.
    writeClientCertificate([this] { slotWritePasswordToKeychain(); });
}

void HttpCredentials::writeClientCertificate(const std::function<void()> &then)
{
    // Runs once at the end of each path below. The bundle in the settings is given up only when
    // the new entries were written; `then` is called in either case.
    const auto continueWith = [this, then](bool written) {
        if (written && _clientCertFromSettingsBundle)
            removeSettingsClientCertBundle();
        if (then)
            then();
    };

    if (_clientSslCertificate.isNull()) {
        // Nothing was written, so false keeps a bundle in the settings. `then` runs before this
        // method returns.
        continueWith(false);
        return;
    }
    startWrite(_user + clientCertificatePEMC, _clientSslCertificate.toPem(),
        "Could not write client cert to credentials", [this, continueWith](bool certificateWritten) {
            if (_clientSslKey.isNull()) {
                continueWith(certificateWritten);
                return;
            }
            // Both results count: with the certificate written but the key failed, true && false
            // leaves the bundle in the settings, so the key is not lost.
            startWrite(_user + clientKeyPEMC, _clientSslKey.toPem(), "Could not write client key to credentials",
                [continueWith, certificateWritten](
                    bool keyWritten) { continueWith(certificateWritten && keyWritten); });
        });
}

void HttpCredentials::removeSettingsClientCertBundle()
{
    // Cleared first, so that a later write does not go through the removal again.
    _clientCertFromSettingsBundle = false;
    _account->removeCredentialSetting(clientCertBundleC);
    Q_EMIT _account->wantsAccountSaved(_account->sharedFromThis());
    (new KeychainChunk::DeleteJob(_account, _user + clientCertPasswordC, false))->start();
    qCInfo(lcHttpCredentials) << "Moved the client certificate from the settings file to the keychain";
}

void HttpCredentials::slotWritePasswordToKeychain()
{
    // The keychain holds no empty secrets: an empty password removes the entry instead.
    if (_password.isEmpty()) {
        (new KeychainChunk::DeleteJob(_account, _user, false))->start();
        return;
    }
    startWrite(_user, _password.toUtf8(), "Error while writing password", [](bool) {});
}

void HttpCredentials::invalidateToken()
{
    // A second call finds the password empty and must not overwrite the previous one with nothing.
    if (!_password.isEmpty())
        _previousPassword = _password;
    _password.clear();
    _ready = false;

    fetchUser();

    // Without a key there is no entry to delete. The password has been dropped from memory by now,
    // but cookies and cached connections are left as they are.
    if (keychainKey(_account->url().toString(), _user, _account->id()).isEmpty()) {
        qCWarning(lcHttpCredentials) << "InvalidateToken: User is empty, bailing out!";
        return;
    }

    _account->clearCookieJar();
    (new KeychainChunk::DeleteJob(_account, _user, false))->start();

    // The access manager may have cached the old credentials for its connections.
    QTimer::singleShot(0, _account, &Account::clearQNAMCache);
}

void HttpCredentials::forgetSensitiveData()
{
    invalidateToken();
    // Has to follow invalidateToken(), which has just copied the password into this field.
    _previousPassword.clear();
}

void HttpCredentials::forgetAllSecrets()
{
    forgetSensitiveData();
    if (_user.isEmpty())
        return;
    // Two entries under two naming schemes make four delete jobs. The names need _user, which
    // invalidateToken() has just read again from the settings.
    for (const bool legacy : {false, true}) {
        for (const QString &key : {QString(_user + clientKeyPEMC), QString(_user + clientCertificatePEMC)})
            (new KeychainChunk::DeleteJob(_account, key, legacy))->start();
    }
    _clientSslKey.clear();
    _clientSslCertificate.clear();
}

bool HttpCredentials::retryIfNeeded(AbstractNetworkJob *job)
{
    const auto reply = job->reply();
    // A reply without the property gives an invalid QVariant, which reads as false, so the job is
    // not resent.
    if (!reply || !reply->property(needRetryC).toBool())
        return false;
    return job->retry();
}

void HttpCredentials::slotAuthentication(QNetworkReply *reply, QAuthenticator *)
{
    // The login goes with every request: a challenge means the server refused it. Leaving the
    // authenticator empty ends the request with an authentication error that stillValid() sees.
    if (!_ready)
        return;
    qCWarning(lcHttpCredentials) << "Stop request: Authentication failed for " << HttpLogger::loggableUrl(reply->url());
    reply->setProperty(authenticationFailedC, true);
}

} // namespace Qiv

#include "moc_httpcredentials.cpp"
