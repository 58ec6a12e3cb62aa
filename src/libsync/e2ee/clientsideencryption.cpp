/*
 * Sets up a user's end-to-end encryption keys and answers what can be done with them. initialize()
 * chooses between a hardware token and software keys. The software path is a chain of asynchronous
 * steps, each started by the handler of the one before: certificate, private key and mnemonic come
 * from the keychain and are then compared with the server. If an entry is missing, the chain turns
 * to the server, whose certificate must be signed by the server's key before the private key is
 * requested. Failure ends in initializationFinished() just as success does, so listeners must ask
 * isInitialized() for the outcome.
 */
#include "e2ee/clientsideencryption.h"

#include "account/account.h"
#include "creds/abstractcredentials.h"
#include "e2ee/bio.h"
#include "e2ee/clientsideencryption_p.h"
#include "e2ee/encryptionhelper.h"
#include "jobs/ocs/jsonapijob.h"
#include "keychain/keychainchunk.h"

#include <QFutureWatcher>
#include <QJsonObject>
#include <QPointer>
#include <QSslConfiguration>
#include <QUrlQuery>
#include <QWidget>
#include <algorithm>
#include <openssl/engine.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>

namespace Qiv {

using namespace ClientSideEncryptionDetail;

namespace ClientSideEncryptionDetail {

// Null when the bytes could not be written or hold no PEM certificate; callers test the pointer
// before use.
X509Ptr readCertificate(const QByteArray &pem)
{
    Bio bio;
    if (!bio.write(pem))
        return nullptr;
    return X509Ptr(PEM_read_bio_X509(bio, nullptr, nullptr, nullptr));
}

PKey readPublicKey(const QByteArray &pem)
{
    Bio bio;
    bio.write(pem);
    return PKey::readPublicKey(bio);
}

bool isSignedBy(const X509Ptr &certificate, const PKey &key)
{
    // X509_verify() gives 1 for a match, 0 for a mismatch and a negative number for an error, so
    // only 1 may pass. It checks the signature alone, not the validity dates.
    const bool valid = certificate && key && X509_verify(certificate.get(), key) == 1;
    // A failed check leaves entries in this thread's error queue; left there, they would turn up
    // in the text of a later, unrelated handleErrors().
    ERR_clear_error();
    return valid;
}

// A missing level or one of another type turns into an empty object, so callers see empty values
// instead of having to check each step.
QJsonObject ocsData(const QJsonDocument &json)
{
    return json.object().value(u"ocs").toObject().value(u"data").toObject();
}

} // namespace ClientSideEncryptionDetail

namespace {
/// How often the certificate is fetched again when the server's key does not validate it.
constexpr int MaxCertificateValidationRounds = 3;

/// True when the certificate's public key is the public half of the private key (PEM).
bool certificateBelongsToPrivateKey(const QSslCertificate &certificate, const QByteArray &privateKeyPem)
{
    const X509Ptr x509 = readCertificate(certificate.toPem());
    Bio bio;
    bio.write(privateKeyPem);
    const PKey privateKey = PKey::readPrivateKey(bio);
    // A certificate or key that could not be read counts as a mismatch.
    const bool matches = x509 && privateKey && X509_check_private_key(x509.get(), privateKey) == 1;
    ERR_clear_error();
    return matches;
}
} // namespace

// A server reporting version 1.2 gets the path with "v1", one reporting 2.0 or more gets "v2". A
// null account is logged and still yields the "v1" path.
QString e2eeBaseUrl(const QSharedPointer<Account> &account)
{
    QString version = QStringLiteral("v1");
    if (!account)
        qCWarning(lcCse) << "Account must be not null!";
    else if (account->capabilities().clientSideEncryptionVersion() >= 2.0)
        version = QStringLiteral("v2");
    return QStringLiteral("ocs/v2.php/apps/end_to_end_encryption/api/%1/").arg(version);
}

ClientSideEncryption::ClientSideEncryption()
{
    // Registered by name so that signals carrying this type can be delivered through queued
    // connections.
    qRegisterMetaType<QHash<QString, CorvynSslCertificate>>("QHash<QString,Qiv::CorvynSslCertificate>");
}

ClientSideEncryption::~ClientSideEncryption()
{
    EncryptionHelper::wipe(_mnemonic);
    EncryptionHelper::wipe(_cachedTokenPin);
}

void ClientSideEncryption::setAccount(const QSharedPointer<Account> &account)
{
    _account = account;
}

ClientSideEncryptionTokenSelector *ClientSideEncryption::usbTokenInformation()
{
    return &_usbTokenInformation;
}

// The mnemonic stands for the whole software key set because mnemonicKeyFetched() takes it last,
// after the private key has been read. A certificate or private key alone does not count as
// initialized.
bool ClientSideEncryption::isInitialized() const
{
    return useTokenBasedEncryption() || !_mnemonic.isEmpty();
}

// The key is looked up on the token at each call rather than kept as a flag, so a certificate
// whose key object is not found is treated as a software one. Padding, certificate type and the
// can-encrypt answers all follow from this.
bool ClientSideEncryption::useTokenBasedEncryption() const
{
    return _certificateInformation.getPkcs11PrivateKey() != nullptr;
}

QSslKey ClientSideEncryption::getPublicKey() const
{
    return _certificateInformation.getSslPublicKey();
}

QByteArray ClientSideEncryption::getPrivateKey() const
{
    return _certificateInformation.getPrivateKeyData();
}

void ClientSideEncryption::setPrivateKey(const QByteArray &privateKey)
{
    _certificateInformation.setPrivateKeyData(privateKey);
}

const CertificateInformation &ClientSideEncryption::getCertificateInformation() const
{
    return _certificateInformation;
}

QSslCertificate ClientSideEncryption::getCertificate() const
{
    return _certificateInformation.getCertificate();
}

QByteArray ClientSideEncryption::certificateSha256Fingerprint() const
{
    return _certificateInformation.sha256Fingerprint();
}

// The certificate in use is tried first, then those found on tokens. Without a match the result is
// an empty object, which can neither encrypt nor decrypt.
CertificateInformation ClientSideEncryption::getCertificateInformationByFingerprint(const QByteArray &fingerprint) const
{
    if (_certificateInformation.sha256Fingerprint() == fingerprint)
        return _certificateInformation;
    const auto found = std::find_if(_tokenCertificates.cbegin(), _tokenCertificates.cend(),
        [&fingerprint](
            const CertificateInformation &certificate) { return certificate.sha256Fingerprint() == fingerprint; });
    return found != _tokenCertificates.cend() ? *found : CertificateInformation();
}

CertificateInformation ClientSideEncryption::getTokenCertificateByFingerprint(const QByteArray &fingerprint) const
{
    return getCertificateInformationByFingerprint(fingerprint);
}

// Keeping the objects by their PEM text lets repeated operations for one user share the parsed
// public key. They hold no private key, so they serve for encryption only. At 256 entries the
// whole table is dropped before the next insertion.
CertificateInformation ClientSideEncryption::certificateInformationForPem(const QByteArray &pem) const
{
    // A folder has few users; many different certificates only pass through.
    constexpr qsizetype maximumKept = 256;
    if (const auto found = _certificatesByPem.constFind(pem); found != _certificatesByPem.cend())
        return *found;
    if (_certificatesByPem.size() >= maximumKept)
        _certificatesByPem.clear();
    return *_certificatesByPem.insert(pem,
        CertificateInformation(CertificateInformation::SoftwareCorvynCertificate, {}, QSslCertificate(pem, QSsl::Pem)));
}

// Encryption and decryption have to use the same padding, so data encrypted with a token key
// cannot be read with the padding of the software path.
int ClientSideEncryption::paddingMode() const
{
    return useTokenBasedEncryption() ? RSA_PKCS1_PADDING : RSA_PKCS1_OAEP_PADDING;
}

ENGINE *ClientSideEncryption::sslEngine()
{
    // ENGINE_get_default_RSA belongs to OpenSSL's deprecated engine interface, which hardware-token
    // keys still go through.
    QT_WARNING_PUSH
    QT_WARNING_DISABLE_DEPRECATED
    return ENGINE_get_default_RSA();
    QT_WARNING_POP
}

// For a token the validity flags of its certificate decide; for software keys the mnemonic alone
// does.
bool ClientSideEncryption::canEncrypt() const
{
    return useTokenBasedEncryption() ? _certificateInformation.canEncrypt() : !_mnemonic.isEmpty();
}

// Unlike canEncrypt(), this ignores the certificate's validity, so existing data stays readable
// with a token whose certificate has expired.
bool ClientSideEncryption::canDecrypt() const
{
    return useTokenBasedEncryption() || !_mnemonic.isEmpty();
}

bool ClientSideEncryption::userCertificateNeedsMigration() const
{
    return useTokenBasedEncryption() && _certificateInformation.userCertificateNeedsMigration();
}

void ClientSideEncryption::setCertificate(const QSslCertificate &certificate)
{
    // The type must be worked out before the assignment below, since it depends on the certificate
    // information being replaced.
    const auto type = useTokenBasedEncryption() ? CertificateInformation::HardwareCertificate
                                                : CertificateInformation::SoftwareCorvynCertificate;
    // The private key is carried over into the new object, which would otherwise hold none.
    // fetchAndValidatePublicKeyFromServer() later decides its next step by whether a key is held.
    _certificateInformation
        = CertificateInformation(type, _certificateInformation.getPrivateKeyData(), QSslCertificate(certificate));
}

void ClientSideEncryption::setEncryptionCertificate(CertificateInformation certificateInfo)
{
    // The same certificate may come with another key (a key set up again for it).
    if (_certificateInformation == certificateInfo && _certificateInformation.hasSameKeyAs(certificateInfo))
        return;
    // Read before the replacement, so that the migration signal goes out only when the answer
    // really changes. The other two signals are sent for each replacement.
    const bool neededMigration = _certificateInformation.userCertificateNeedsMigration();
    _certificateInformation = std::move(certificateInfo);
    Q_EMIT canEncryptChanged();
    Q_EMIT canDecryptChanged();
    if (_certificateInformation.userCertificateNeedsMigration() != neededMigration)
        Q_EMIT userCertificateNeedsMigrationChanged();
}

// The colons on both sides match a whole field of an OpenSSL error line, so the same words inside
// a longer message do not count.
bool ClientSideEncryption::checkEncryptionErrorForHardwareTokenResetState(const QByteArray &errorString)
{
    return errorString.contains(":Device removed:") || errorString.contains(":Session handle invalid:")
        || errorString.contains(":Object handle invalid:");
}

// Sends 64 random bytes through encryption and decryption and compares the result with the input.
// A failure at any step, including an empty array from the random generator, gives false.
bool ClientSideEncryption::checkEncryptionIsWorking(const CertificateInformation &currentCertificate)
{
    qCInfo(lcCse) << "check encryption is working before enabling end-to-end encryption feature";
    const QByteArray data = EncryptionHelper::generateRandom(64);
    if (data.isEmpty())
        return false;

    const auto encrypted = EncryptionHelper::encryptStringAsymmetric(currentCertificate, paddingMode(), *this, data);
    if (!encrypted) {
        qCWarning(lcCse) << "encryption error";
        return false;
    }
    qCDebug(lcCse) << "encryption is working with" << currentCertificate.sha256Fingerprint();

    const auto decrypted
        = EncryptionHelper::decryptStringAsymmetric(currentCertificate, paddingMode(), *this, *encrypted);
    if (!decrypted) {
        qCWarning(lcCse) << "encryption error";
        return false;
    }
    qCDebug(lcCse) << "decryption is working with" << currentCertificate.sha256Fingerprint();

    // The decrypted text is decoded from Base64 before it is compared with the raw random bytes;
    // comparing it directly would report a mismatch.
    if (QByteArray::fromBase64(*decrypted) != data) {
        qCInfo(lcCse) << "recovered data does not match the initial data after encryption and decryption of it";
        return false;
    }
    qCInfo(lcCse) << "end-to-end encryption is working with" << currentCertificate.sha256Fingerprint();
    return true;
}

// Logs subject and issuer of each CA certificate in the default TLS configuration, and leaves that
// configuration as it is.
void ClientSideEncryption::addExtraRootCertificates()
{
    qCDebug(lcCse) << "existing CA certificates";
    const QList<QSslCertificate> caCertificates = QSslConfiguration::defaultConfiguration().caCertificates();
    for (const QSslCertificate &certificate : caCertificates)
        qCDebug(lcCse) << certificate.subjectDisplayName() << certificate.issuerDisplayName();
}

// The user name is the first part of the keychain entry names; it is empty once the account is
// gone or has no credentials.
QString ClientSideEncryption::credentialsUser() const
{
    const auto account = _account.toStrongRef();
    return account && account->credentials() ? account->credentials()->user() : QString();
}

bool ClientSideEncryption::sensitiveDataRemaining() const
{
    return !getPrivateKey().isEmpty() || !getCertificate().isNull() || !_mnemonic.isEmpty()
        || _usbTokenInformation.isSetup();
}

void ClientSideEncryption::failedToInitialize()
{
    // Keys are dropped before the signal, so that a listener reacting to it does not pick up the
    // rejected ones.
    forgetSensitiveData();
    Q_EMIT initializationFinished();
}

// Without an account nothing happens, and no signal is sent. If the server lacks the feature, the
// signal follows at once. Software keys start the keychain chain; with an enforced token, a token
// already set up is used directly, and otherwise a search begins, provided key generation and
// asking the user are both allowed.
void ClientSideEncryption::initialize(QWidget *settingsDialog)
{
    qCInfo(lcCse) << "Initializing";
    const auto account = _account.toStrongRef();
    if (!account)
        return;
    // Each attempt gets the full number of certificate validation rounds, whatever an earlier one
    // used up.
    _certificateValidationRounds = 0;
    if (!account->capabilities().clientSideEncryptionAvailable()) {
        qCInfo(lcCse) << "No Client side encryption available on server.";
        Q_EMIT initializationFinished();
        return;
    }

    if (!account->enforceUseHardwareTokenEncryption()) {
        fetchCertificateFromKeyChain();
        return;
    }

    addExtraRootCertificates();
    if (_usbTokenInformation.isSetup()) {
        initializeHardwareTokenEncryption(settingsDialog);
        return;
    }
    if (!account->e2eEncryptionKeysGenerationAllowed() || !account->askUserForMnemonic()) {
        Q_EMIT initializationFinished();
        return;
    }
    Q_EMIT startingDiscoveryEncryptionUsbToken();
    auto watcher = new QFutureWatcher<void>(this);
    // The dialog may be closed while the search runs; the QPointer then turns null instead of
    // dangling. With this object as context, the handler is not called after its destruction.
    connect(watcher, &QFutureWatcherBase::finished, this, [this, watcher, dialog = QPointer<QWidget>(settingsDialog)] {
        if (_usbTokenInformation.isSetup())
            initializeHardwareTokenEncryption(dialog);
        else
            Q_EMIT initializationFinished();
        // Deferred deletion, because the watcher is still emitting the signal that runs this
        // handler.
        watcher->deleteLater();
        Q_EMIT finishedDiscoveryEncryptionUsbToken();
    });
    // The future is set after connecting, so a search that finishes at once does not go unnoticed.
    watcher->setFuture(_usbTokenInformation.searchForCertificates(account));
}

// Starts one link of the keychain chain: the entry is named by the user plus the suffix, and the
// slot decides which link comes next. If the account is gone, the chain stops here.
void ClientSideEncryption::readOwnEntry(
    const QString &suffix, void (ClientSideEncryption::*slot)(KeychainChunk::ReadJob *))
{
    const auto account = _account.toStrongRef();
    if (!account)
        return;
    auto job = new KeychainChunk::ReadJob(account.data(), credentialsUser() + suffix, false);
    connect(job, &KeychainChunk::ReadJob::finished, this, slot);
    job->start();
}

// The handler is moved into the connection and so lives as long as the job's connection does;
// callers need not keep it.
void ClientSideEncryption::writeOwnEntry(const QString &suffix, const QByteArray &data, KeychainHandler handler)
{
    const auto account = _account.toStrongRef();
    if (!account)
        return;
    auto job = new KeychainChunk::WriteJob(account.data(), credentialsUser() + suffix, data);
    connect(job, &KeychainChunk::WriteJob::finished, this,
        [handler = std::move(handler)](KeychainChunk::WriteJob *finished) { handler(finished); });
    job->start();
}

void ClientSideEncryption::getFromServer(const QString &resource, JsonHandler handler, const QUrlQuery &query)
{
    const auto account = _account.toStrongRef();
    if (!account)
        return;
    // Requests hold the account, which holds this object: they are not its children, or the last
    // request to go could delete its own parent. This object is only their receiver.
    auto job = new JsonApiJob(account, e2eeBaseUrl(account) + resource);
    job->addQueryParams(query);
    // Handlers capture this object by pointer. Making it the receiver cuts the connection when it
    // is destroyed, so a late reply does not reach them.
    connect(job, &JsonApiJob::jsonReceived, this, std::move(handler));
    job->start();
}

void ClientSideEncryption::fetchCertificateFromKeyChain()
{
    readOwnEntry(certificateSuffix, &ClientSideEncryption::publicCertificateFetched);
}

// First step of the keychain chain. A read error, an empty entry or one that holds no certificate
// leads to the separate public key entry; only a usable certificate moves on directly to the
// private key.
void ClientSideEncryption::publicCertificateFetched(KeychainChunk::ReadJob *incoming)
{
    if (incoming->error() != QKeychain::NoError || incoming->binaryData().isEmpty()) {
        fetchPublicKeyFromKeyChain();
        return;
    }
    setCertificate(QSslCertificate(incoming->binaryData(), QSsl::Pem));
    // A text that is not PEM gives a null certificate, which is treated like a missing entry.
    if (getCertificate().isNull()) {
        fetchPublicKeyFromKeyChain();
        return;
    }
    qCInfo(lcCse) << "Public key fetched from keychain";
    readOwnEntry(privateKeySuffix, &ClientSideEncryption::privateKeyFetched);
}

void ClientSideEncryption::fetchPublicKeyFromKeyChain()
{
    readOwnEntry(publicKeySuffix, &ClientSideEncryption::publicKeyFetched);
}

// Fallback for a missing certificate entry. The key read here is not stored, so the chain goes on
// without a local certificate, and checkServerHasSavedKeys() has to allow for that.
void ClientSideEncryption::publicKeyFetched(KeychainChunk::ReadJob *incoming)
{
    if (incoming->error() != QKeychain::NoError || incoming->binaryData().isEmpty()) {
        getPublicKeyFromServer();
        return;
    }
    // The key only shows that the entry is usable.
    if (QSslKey(incoming->binaryData(), QSsl::Rsa, QSsl::Pem, QSsl::PublicKey).isNull()) {
        getPublicKeyFromServer();
        return;
    }
    readOwnEntry(privateKeySuffix, &ClientSideEncryption::privateKeyFetched);
}

void ClientSideEncryption::privateKeyFetched(KeychainChunk::ReadJob *incoming)
{
    if (incoming->error() != QKeychain::NoError || incoming->binaryData().isEmpty()) {
        // Without the private key the keys are taken from the server as a whole.
        forgetSensitiveData();
        getPublicKeyFromServer();
        return;
    }
    setPrivateKey(incoming->binaryData());
    qCInfo(lcCse) << "Private key fetched from keychain";
    readOwnEntry(mnemonicSuffix, &ClientSideEncryption::mnemonicKeyFetched);
}

// Last of the keychain entries, read as text. An incomplete set is of no use, so without the
// mnemonic the certificate and private key already taken are dropped and the server is asked
// instead.
void ClientSideEncryption::mnemonicKeyFetched(KeychainChunk::ReadJob *incoming)
{
    if (incoming->error() != QKeychain::NoError || incoming->textData().isEmpty()) {
        forgetSensitiveData();
        getPublicKeyFromServer();
        return;
    }
    setMnemonic(incoming->textData());
    qCInfo(lcCse) << "Mnemonic key fetched from keychain";
    checkServerHasSavedKeys();
}

// Any status other than 200 takes the failure branch, not just 404. Both callbacks are copied into
// the request's handler, so they must not refer to locals of the caller.
template<typename OnSuccess, typename OnFailure>
void ClientSideEncryption::checkUserKeyOnServer(const QString &keyType, OnSuccess onSuccess, OnFailure onFailure)
{
    getFromServer(keyType, [onSuccess, onFailure](const QJsonDocument &json, int statusCode) {
        if (statusCode == 200)
            onSuccess(json);
        else
            onFailure();
    });
}

// Checks the keychain's keys against the server in two requests. The public-key reply must match
// the local certificate and private key; the private-key reply only has to exist. The second
// request starts from the handler of the first, so initializationFinished() is emitted once, by
// whichever step ends the chain.
void ClientSideEncryption::checkServerHasSavedKeys()
{
    const auto keysMissing = [this] {
        qCInfo(lcCse) << "server is missing keys. deleting local keys";
        failedToInitialize();
    };
    checkUserKeyOnServer(
        QStringLiteral("public-key"),
        [this, keysMissing](const QJsonDocument &json) {
            // Keys from the keychain that are not the ones the server holds for the user are stale:
            // other clients encrypt for the server's certificate.
            const QSslCertificate serverCertificate = ownCertificateFromReply(json);
            // No local certificate is held when the keychain had just the public key. The
            // comparison is then skipped, and the private key check below decides alone.
            const bool sameCertificate = getCertificate().isNull()
                || serverCertificate.digest(QCryptographicHash::Sha256)
                    == getCertificate().digest(QCryptographicHash::Sha256);
            // Equal certificates are not enough: the stored private key could belong to another
            // pair, and nothing encrypted for the server's certificate could then be decrypted.
            if (!sameCertificate || !certificateBelongsToPrivateKey(serverCertificate, getPrivateKey())) {
                qCWarning(lcCse) << "The server's certificate for the user differs from the keys in the keychain. "
                                    "deleting local keys";
                failedToInitialize();
                return;
            }
            checkUserKeyOnServer(
                QStringLiteral("private-key"), [this](const QJsonDocument &) { Q_EMIT initializationFinished(); },
                keysMissing);
        },
        keysMissing);
}

// The reply maps user names to PEM certificates, and the entry of the account's own DAV user is
// picked. A missing entry or account gives a null certificate, which later checks reject.
QSslCertificate ClientSideEncryption::ownCertificateFromReply(const QJsonDocument &json) const
{
    const auto account = _account.toStrongRef();
    if (!account)
        return QSslCertificate();
    const QString pem = ocsData(json).value(u"public-keys").toObject().value(account->davUser()).toString();
    return QSslCertificate(pem.toLocal8Bit(), QSsl::Pem);
}

void ClientSideEncryption::getPublicKeyFromServer()
{
    getFromServer(QStringLiteral("public-key"), [this](const QJsonDocument &json, int statusCode) {
        const auto account = _account.toStrongRef();
        if (!account)
            return;
        // Only 404 says that the user has no key yet. Other failures must not lead to key
        // generation, because a key pair may well exist on the server.
        if (statusCode == 404) {
            qCDebug(lcCse) << "No public key on the server";
            if (account->e2eEncryptionKeysGenerationAllowed()) {
                generateKeyPair();
            } else {
                qCDebug(lcCse) << "User did not allow E2E keys generation.";
                failedToInitialize();
            }
            return;
        }
        if (statusCode != 200) {
            qCWarning(lcCse) << "Error while requesting public key: " << statusCode;
            failedToInitialize();
            return;
        }
        // Stored first, since checkServerPublicKeyValidity() reads the certificate from this
        // object once the server's key arrives.
        setCertificate(ownCertificateFromReply(json));
        fetchAndValidatePublicKeyFromServer();
    });
}

// Asks for the server's own key and lets it vouch for the user's certificate. The server key is
// kept only after that check has passed.
void ClientSideEncryption::fetchAndValidatePublicKeyFromServer()
{
    getFromServer(QStringLiteral("server-key"), [this](const QJsonDocument &json, int statusCode) {
        if (statusCode != 200) {
            qCWarning(lcCse) << "Error while requesting server public key: " << statusCode;
            failedToInitialize();
            return;
        }
        const QByteArray serverKey = ocsData(json).value(u"public-key").toString().toLatin1();
        if (checkServerPublicKeyValidity(serverKey)) {
            _serverPublicKey = serverKey;
            // A private key already held need not be downloaded, so encryptPrivateKey() continues
            // with it; otherwise the encrypted one is requested from the server.
            if (!getPrivateKey().isEmpty())
                encryptPrivateKey();
            else
                getPrivateKeyFromServer();
            return;
        }
        qCWarning(lcCse) << "Error invalid server public key";
        // The counter goes up before the comparison: with a limit of 3, the first and second
        // failure fetch the certificate again and the third gives up. Without the limit, a server
        // with a mismatched pair would keep the two requests going round forever.
        if (++_certificateValidationRounds >= MaxCertificateValidationRounds) {
            qCWarning(lcCse) << "The server's key did not validate the user's certificate"
                             << _certificateValidationRounds << "times: giving up";
            failedToInitialize();
            return;
        }
        // The rejected certificate is dropped before a new one is requested.
        forgetSensitiveData();
        getPublicKeyFromServer();
    });
}

// Checks that the user's certificate carries a signature made with the server's key. A missing or
// unreadable certificate or server key counts as invalid, so the caller handles these cases like a
// wrong signature.
bool ClientSideEncryption::checkServerPublicKeyValidity(const QByteArray &serverPublicKeyString) const
{
    const X509Ptr certificate = readCertificate(getCertificate().toPem());
    if (!certificate) {
        qCInfo(lcCse) << "Client certificate is invalid. Could not check it against the server public key";
        return false;
    }
    if (!isSignedBy(certificate, readPublicKey(serverPublicKeyString))) {
        qCInfo(lcCse) << "Client certificate is not valid against the server public key";
        return false;
    }
    qCDebug(lcCse) << "Client certificate is valid against server public key";
    return true;
}

// Last request of the server path. On failure it reports the end of initialization without calling
// failedToInitialize(), so the validated certificate stays in place; with no mnemonic set,
// isInitialized() remains false for software keys.
void ClientSideEncryption::getPrivateKeyFromServer()
{
    getFromServer(QStringLiteral("private-key"), [this](const QJsonDocument &json, int statusCode) {
        if (statusCode == 404) {
            qCWarning(lcCse) << "No private key on the server: setup is incomplete.";
            Q_EMIT initializationFinished();
            return;
        }
        if (statusCode != 200) {
            qCWarning(lcCse) << "Error while requesting the private key:" << statusCode;
            Q_EMIT initializationFinished();
            return;
        }
        // The key is still encrypted at this point. A reply without the field passes on an empty
        // array.
        decryptPrivateKey(ocsData(json).value(u"private-key").toString().toLocal8Bit());
    });
}

} // namespace Qiv

#include "moc_clientsideencryption.cpp"
