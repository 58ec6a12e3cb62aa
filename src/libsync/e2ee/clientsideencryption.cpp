// ENGINE_get_default_RSA belongs to OpenSSL's deprecated engine interface, which hardware-token
// keys still go through.
#define OPENSSL_SUPPRESS_DEPRECATED

#include "e2ee/clientsideencryption.h"

#include "account/account.h"
#include "account/keychainchunk.h"
#include "creds/abstractcredentials.h"
#include "e2ee/bio.h"
#include "e2ee/clientsideencryptionprompt.h"
#include "e2ee/encryptionhelper.h"
#include "e2ee/pkeyctx.h"
#include "e2ee/signpublickeyapijob.h"
#include "e2ee/storeprivatekeyapijob.h"
#include "e2ee/storepublickeyapijob.h"
#include "e2ee/wordlist.h"
#include "jobs/ocs/jsonapijob.h"
#include "openssltask.h"
#include "utility.h"

#include <QFutureWatcher>
#include <QJsonArray>
#include <QJsonObject>
#include <QPointer>
#include <QScopeGuard>
#include <QSslConfiguration>
#include <QTimer>
#include <QUrlQuery>
#include <QWidget>
#include <algorithm>
#include <chrono>
#include <libp11.h>
#include <memory>
#include <openssl/cms.h>
#include <openssl/engine.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>

namespace Qiv {

namespace {
constexpr int MnemonicWordCount = 12;
constexpr int PrivateKeySaltLength = 40;
constexpr int RsaKeyBits = 2048;
/// How often the certificate is fetched again when the server's key does not validate it.
constexpr int MaxCertificateValidationRounds = 3;
constexpr std::chrono::seconds TokenPinLifetime {86400};

const QString certificateSuffix = QStringLiteral("_e2e-certificate");
const QString privateKeySuffix = QStringLiteral("_e2e-private");
const QString publicKeySuffix = QStringLiteral("_e2e-public");
const QString mnemonicSuffix = QStringLiteral("_e2e-mnemonic");

template<typename T, void (*release)(T *)>
struct OpenSslDeleter
{
    void operator()(T *handle) const { release(handle); }
};
using Cms = std::unique_ptr<CMS_ContentInfo, OpenSslDeleter<CMS_ContentInfo, CMS_ContentInfo_free>>;
using X509Ptr = std::unique_ptr<X509, OpenSslDeleter<X509, X509_free>>;

void freeX509Stack(STACK_OF(X509) * stack)
{
    sk_X509_pop_free(stack, X509_free);
}
using X509Stack = std::unique_ptr<STACK_OF(X509), OpenSslDeleter<STACK_OF(X509), freeX509Stack>>;

using X509ReqPtr = std::unique_ptr<X509_REQ, OpenSslDeleter<X509_REQ, X509_REQ_free>>;
using X509NamePtr = std::unique_ptr<X509_NAME, OpenSslDeleter<X509_NAME, X509_NAME_free>>;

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

/// The key's private half as unencrypted PEM; empty when it cannot be written.
QByteArray unencryptedPrivateKeyPem(EVP_PKEY *key)
{
    Bio bio;
    if (PEM_write_bio_PrivateKey(bio, key, nullptr, nullptr, 0, nullptr, nullptr) <= 0)
        return {};
    return BIO2ByteArray(bio);
}

/// True when the certificate (PEM) is signed with the key.
bool isSignedBy(const X509Ptr &certificate, const PKey &key)
{
    const bool valid = certificate && key && X509_verify(certificate.get(), key) == 1;
    ERR_clear_error();
    return valid;
}

/// True when the certificate's public key is the public half of the private key (PEM).
bool certificateBelongsToPrivateKey(const QSslCertificate &certificate, const QByteArray &privateKeyPem)
{
    const X509Ptr x509 = readCertificate(certificate.toPem());
    Bio bio;
    bio.write(privateKeyPem);
    const PKey privateKey = PKey::readPrivateKey(bio);
    const bool matches = x509 && privateKey && X509_check_private_key(x509.get(), privateKey) == 1;
    ERR_clear_error();
    return matches;
}

/// The passphrase of a mnemonic: every space removed, in lower case, so that the words may be typed
/// with any spacing and letter case.
QString passphraseOf(const QString &mnemonic)
{
    QString withoutSpaces = mnemonic;
    withoutSpaces.remove(QLatin1Char(' '));
    QString passphrase = withoutSpaces.toLower();
    EncryptionHelper::wipe(withoutSpaces);
    return passphrase;
}

/// The private key of a stored private-key text, tried with the current key derivation first and
/// then with the two older ones; empty when none decrypts it. Takes seconds: run it off the GUI thread.
QByteArray decryptWithDerivations(const QString &passphrase, const QByteArray &storedKey)
{
    const QByteArray salt = EncryptionHelper::extractPrivateKeySalt(storedKey);
    using Derivation = QByteArray (*)(const QString &, const QByteArray &);
    for (const Derivation derive : {&EncryptionHelper::generatePassword,
             &EncryptionHelper::deprecatedSha1GeneratePassword, &EncryptionHelper::deprecatedGeneratePassword}) {
        QByteArray key = derive(passphrase, salt);
        QByteArray privateKey = key.isEmpty() ? QByteArray() : EncryptionHelper::decryptPrivateKey(key, storedKey);
        EncryptionHelper::wipe(key);
        if (!privateKey.isEmpty())
            return privateKey;
    }
    return {};
}

/// The object at "ocs" / "data" of an OCS reply.
QJsonObject ocsData(const QJsonDocument &json)
{
    return json.object().value(u"ocs").toObject().value(u"data").toObject();
}

/// Whether a keychain deletion succeeded (a missing entry counts as deleted); logs the outcome.
bool entryDeleted(const KeychainChunk::DeleteJob *incoming, const char *entry)
{
    const bool deleted = incoming->error() == QKeychain::NoError || incoming->error() == QKeychain::EntryNotFound;
    if (deleted)
        qCDebug(lcCse).nospace() << entry << " successfully deleted from keychain. Clearing.";
    else
        qCWarning(lcCse).nospace() << entry << " could not be deleted: " << incoming->errorString();
    return deleted;
}
} // namespace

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

bool ClientSideEncryption::isInitialized() const
{
    return useTokenBasedEncryption() || !_mnemonic.isEmpty();
}

bool ClientSideEncryption::useTokenBasedEncryption() const
{
    return _certificateInformation.getPkcs11PrivateKey() != nullptr;
}

QString ClientSideEncryption::getMnemonic() const
{
    return _mnemonic;
}

void ClientSideEncryption::generateMnemonic()
{
    const QStringList words = WordList::getRandomWords(MnemonicWordCount);
    if (words.size() != MnemonicWordCount) {
        qCWarning(lcCse) << "Could not draw the words of a new mnemonic";
        return;
    }
    setMnemonic(words.join(QLatin1Char(' ')));
}

void ClientSideEncryption::setMnemonic(const QString &mnemonic)
{
    if (_mnemonic == mnemonic)
        return;
    EncryptionHelper::wipe(_mnemonic);
    _mnemonic = mnemonic;
    ++_mnemonicGeneration;
    Q_EMIT canEncryptChanged();
    Q_EMIT canDecryptChanged();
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

int ClientSideEncryption::paddingMode() const
{
    return useTokenBasedEncryption() ? RSA_PKCS1_PADDING : RSA_PKCS1_OAEP_PADDING;
}

ENGINE *ClientSideEncryption::sslEngine()
{
    return ENGINE_get_default_RSA();
}

bool ClientSideEncryption::canEncrypt() const
{
    return useTokenBasedEncryption() ? _certificateInformation.canEncrypt() : !_mnemonic.isEmpty();
}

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
    const auto type = useTokenBasedEncryption() ? CertificateInformation::HardwareCertificate
                                                : CertificateInformation::SoftwareCorvynCertificate;
    _certificateInformation
        = CertificateInformation(type, _certificateInformation.getPrivateKeyData(), QSslCertificate(certificate));
}

void ClientSideEncryption::setEncryptionCertificate(CertificateInformation certificateInfo)
{
    // The same certificate may come with another key (a key set up again for it).
    if (_certificateInformation == certificateInfo && _certificateInformation.hasSameKeyAs(certificateInfo))
        return;
    const bool neededMigration = _certificateInformation.userCertificateNeedsMigration();
    _certificateInformation = std::move(certificateInfo);
    Q_EMIT canEncryptChanged();
    Q_EMIT canDecryptChanged();
    if (_certificateInformation.userCertificateNeedsMigration() != neededMigration)
        Q_EMIT userCertificateNeedsMigrationChanged();
}

bool ClientSideEncryption::checkEncryptionErrorForHardwareTokenResetState(const QByteArray &errorString)
{
    return errorString.contains(":Device removed:") || errorString.contains(":Session handle invalid:")
        || errorString.contains(":Object handle invalid:");
}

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

    if (QByteArray::fromBase64(*decrypted) != data) {
        qCInfo(lcCse) << "recovered data does not match the initial data after encryption and decryption of it";
        return false;
    }
    qCInfo(lcCse) << "end-to-end encryption is working with" << currentCertificate.sha256Fingerprint();
    return true;
}

QByteArray ClientSideEncryption::generateSignatureCryptographicMessageSyntax(const QByteArray &data) const
{
    const auto clearErrors = qScopeGuard(ERR_clear_error);
    X509 *certificate = _certificateInformation.getX509Certificate();
    if (!certificate) {
        qCInfo(lcCse) << "Could not read the certificate to sign with";
        return {};
    }
    const PKey privateKey = _certificateInformation.getEvpPrivateKey();
    Bio dataBio;
    if (!privateKey || !dataBio.write(data))
        return {};

    const Cms signature(CMS_sign(certificate, privateKey, nullptr, dataBio, CMS_DETACHED));
    if (!signature)
        return {};
    Bio signatureBio;
    if (i2d_CMS_bio(signatureBio, signature.get()) != 1)
        return {};
    return BIO2ByteArray(signatureBio);
}

bool ClientSideEncryption::verifySignatureCryptographicMessageSyntax(
    const QByteArray &cmsContent, const QByteArray &data, const QList<QByteArray> &certificatePems) const
{
    const auto clearErrors = qScopeGuard(ERR_clear_error);
    Bio cmsBio;
    if (!cmsBio.write(cmsContent))
        return false;
    const Cms signature(d2i_CMS_bio(cmsBio, nullptr));
    if (!signature)
        return false;

    const X509Stack signers(sk_X509_new_null());
    if (!signers)
        return false;
    for (const QByteArray &pem : certificatePems) {
        X509 *certificate = certificateInformationForPem(pem).getX509Certificate();
        if (certificate && X509_up_ref(certificate) == 1 && sk_X509_push(signers.get(), certificate) <= 0)
            X509_free(certificate);
    }

    Bio dataBio;
    if (!dataBio.write(data))
        return false;
    // Only the listed certificates may have signed; certificates carried in the signature are
    // ignored, and the signer's own chain is not validated against a trust store.
    if (CMS_verify(signature.get(), signers.get(), nullptr, dataBio, nullptr,
            CMS_DETACHED | CMS_NO_SIGNER_CERT_VERIFY | CMS_NOINTERN)
        != 1) {
        return false;
    }

    STACK_OF(CMS_SignerInfo) *signerInfos = CMS_get0_SignerInfos(signature.get());
    for (int certificateIndex = 0; certificateIndex < sk_X509_num(signers.get()); ++certificateIndex) {
        X509 *certificate = sk_X509_value(signers.get(), certificateIndex);
        for (int signerIndex = 0; signerIndex < sk_CMS_SignerInfo_num(signerInfos); ++signerIndex) {
            if (CMS_SignerInfo_cert_cmp(sk_CMS_SignerInfo_value(signerInfos, signerIndex), certificate) == 0)
                return true;
        }
    }
    return false;
}

void ClientSideEncryption::addExtraRootCertificates()
{
    qCDebug(lcCse) << "existing CA certificates";
    const QList<QSslCertificate> caCertificates = QSslConfiguration::defaultConfiguration().caCertificates();
    for (const QSslCertificate &certificate : caCertificates)
        qCDebug(lcCse) << certificate.subjectDisplayName() << certificate.issuerDisplayName();
}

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
    forgetSensitiveData();
    Q_EMIT initializationFinished();
}

void ClientSideEncryption::initialize(QWidget *settingsDialog)
{
    qCInfo(lcCse) << "Initializing";
    const auto account = _account.toStrongRef();
    if (!account)
        return;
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
    connect(watcher, &QFutureWatcherBase::finished, this, [this, watcher, dialog = QPointer<QWidget>(settingsDialog)] {
        if (_usbTokenInformation.isSetup())
            initializeHardwareTokenEncryption(dialog);
        else
            Q_EMIT initializationFinished();
        watcher->deleteLater();
        Q_EMIT finishedDiscoveryEncryptionUsbToken();
    });
    watcher->setFuture(_usbTokenInformation.searchForCertificates(account));
}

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
    connect(job, &JsonApiJob::jsonReceived, this, std::move(handler));
    job->start();
}

void ClientSideEncryption::fetchCertificateFromKeyChain()
{
    readOwnEntry(certificateSuffix, &ClientSideEncryption::publicCertificateFetched);
}

void ClientSideEncryption::publicCertificateFetched(KeychainChunk::ReadJob *incoming)
{
    if (incoming->error() != QKeychain::NoError || incoming->binaryData().isEmpty()) {
        fetchPublicKeyFromKeyChain();
        return;
    }
    setCertificate(QSslCertificate(incoming->binaryData(), QSsl::Pem));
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
            const bool sameCertificate = getCertificate().isNull()
                || serverCertificate.digest(QCryptographicHash::Sha256)
                    == getCertificate().digest(QCryptographicHash::Sha256);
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
        setCertificate(ownCertificateFromReply(json));
        fetchAndValidatePublicKeyFromServer();
    });
}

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
            if (!getPrivateKey().isEmpty())
                encryptPrivateKey();
            else
                getPrivateKeyFromServer();
            return;
        }
        qCWarning(lcCse) << "Error invalid server public key";
        if (++_certificateValidationRounds >= MaxCertificateValidationRounds) {
            qCWarning(lcCse) << "The server's key did not validate the user's certificate"
                             << _certificateValidationRounds << "times: giving up";
            failedToInitialize();
            return;
        }
        forgetSensitiveData();
        getPublicKeyFromServer();
    });
}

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
        decryptPrivateKey(ocsData(json).value(u"private-key").toString().toLocal8Bit());
    });
}

void ClientSideEncryption::decryptPrivateKey(const QByteArray &key)
{
    const auto account = _account.toStrongRef();
    if (!account)
        return;
    if (!account->askUserForMnemonic()) {
        qCDebug(lcCse) << "Not allowed to ask user for mnemonic";
        failedToInitialize();
        return;
    }
    askPassphraseAndRestore(key, QString());
}

void ClientSideEncryption::askPassphraseAndRestore(const QByteArray &storedKey, const QString &lastAttempt)
{
    const auto account = _account.toStrongRef();
    if (!account)
        return;
    const QString label
        = tr("Please enter your end-to-end encryption passphrase:<br><br>Username: %2<br>Account: %3<br>")
              .arg(Utility::escape(credentialsUser()), Utility::escape(account->displayName()));
    // The question runs a nested event loop, during which this object may go.
    const QPointer<ClientSideEncryption> self(this);
    const std::optional<QString> answer
        = ClientSideEncryptionPrompt::current().askPassphrase(tr("Enter E2E passphrase"), label, lastAttempt);
    if (!self)
        return;
    if (!answer) {
        qCDebug(lcCse) << "Cancelled";
        failedToInitialize();
        return;
    }
    restoreWithPassphrase(storedKey, *answer);
}

void ClientSideEncryption::restoreWithPassphrase(const QByteArray &storedKey, const QString &typed)
{
    auto watcher = new QFutureWatcher<QByteArray>(this);
    connect(watcher, &QFutureWatcherBase::finished, this, [this, watcher, storedKey, typed] {
        QByteArray privateKey = watcher->result();
        watcher->deleteLater();
        if (privateKey.isEmpty()) {
            qCInfo(lcCse) << "The passphrase did not decrypt the private key";
            const QPointer<ClientSideEncryption> self(this);
            ClientSideEncryptionPrompt::current().showWarning(nullptr, tr("Wrong passphrase"),
                tr("The passphrase does not unlock the end-to-end encryption key stored on the server. Please check "
                   "the words and try again."));
            if (self)
                askPassphraseAndRestore(storedKey, typed);
            return;
        }

        // Only a passphrase that decrypted the key becomes the mnemonic.
        setPrivateKey(privateKey);
        EncryptionHelper::wipe(privateKey);
        setMnemonic(typed);
        if (!checkEncryptionIsWorking(_certificateInformation)) {
            qCWarning(lcCse) << "The private key stored on the server does not belong to the user's certificate";
            failedToInitialize();
            return;
        }
        writePrivateKey();
        writeCertificate();
        writeMnemonic([this](KeychainChunk::Job *job) {
            if (job->error() != QKeychain::NoError)
                failedToInitialize();
        });
        Q_EMIT initializationFinished();
    });
    // The three key derivations take seconds: they run on the thread pool.
    QString passphrase = passphraseOf(typed);
    watcher->setFuture(runOpenSslTask([passphrase, storedKey]() mutable {
        QByteArray privateKey = decryptWithDerivations(passphrase, storedKey);
        EncryptionHelper::wipe(passphrase);
        return privateKey;
    }));
    EncryptionHelper::wipe(passphrase);
}

void ClientSideEncryption::writeMnemonic(KeychainHandler continuation)
{
    writeOwnEntry(mnemonicSuffix, _mnemonic.toUtf8(), std::move(continuation));
}

void ClientSideEncryption::writePrivateKey()
{
    writeOwnEntry(privateKeySuffix, getPrivateKey(),
        [](KeychainChunk::Job *) { qCInfo(lcCse) << "Private key stored in keychain"; });
}

void ClientSideEncryption::writeCertificate()
{
    writeOwnEntry(certificateSuffix, getCertificate().toPem(),
        [](KeychainChunk::Job *) { qCInfo(lcCse) << "Certificate stored in keychain"; });
}

void ClientSideEncryption::writeCertificate(const QString &userId, const QSslCertificate &certificate)
{
    const auto account = _account.toStrongRef();
    if (!account)
        return;
    auto job = new KeychainChunk::WriteJob(
        AbstractCredentials::keychainKey(account->url().toString(), userId + certificateSuffix, userId),
        certificate.toPem());
    connect(job, &KeychainChunk::WriteJob::finished, this, [this, certificate] {
        qCInfo(lcCse) << "Certificate stored in keychain";
        Q_EMIT certificateWriteComplete(certificate);
    });
    job->start();
}

void ClientSideEncryption::fetchCertificateFromKeyChain(const QString &userId)
{
    const auto account = _account.toStrongRef();
    if (!account)
        return;
    auto job = new KeychainChunk::ReadJob(
        AbstractCredentials::keychainKey(account->url().toString(), userId + certificateSuffix, userId));
    job->setProperty("userId", userId);
    connect(job, &KeychainChunk::ReadJob::finished, this, &ClientSideEncryption::publicKeyFetchedForUserId);
    job->start();
}

void ClientSideEncryption::publicKeyFetchedForUserId(KeychainChunk::ReadJob *incoming)
{
    const QString userId = incoming->property("userId").toString();
    QSslCertificate certificate;
    if (incoming->error() == QKeychain::NoError && !incoming->binaryData().isEmpty())
        certificate = QSslCertificate(incoming->binaryData(), QSsl::Pem);
    if (!certificate.isNull() && !isPeerCertificateUsable(userId, certificate)) {
        qCWarning(lcCse) << "The cached certificate of" << userId << "is not usable";
        certificate = QSslCertificate();
    }
    Q_EMIT certificateFetchedFromKeychain(certificate);
}

bool ClientSideEncryption::isPeerCertificateUsable(
    const QString &userId, const QSslCertificate &certificate, const QByteArray &serverPublicKey)
{
    if (certificate.isNull() || certificate.subjectInfo(QSslCertificate::CommonName) != QStringList {userId})
        return false;
    const QDateTime now = QDateTime::currentDateTimeUtc();
    if (certificate.effectiveDate() > now || certificate.expiryDate() < now)
        return false;
    return serverPublicKey.isEmpty()
        || isSignedBy(readCertificate(certificate.toPem()), readPublicKey(serverPublicKey));
}

void ClientSideEncryption::getUsersPublicKeyFromServer(const QStringList &userIds)
{
    qCInfo(lcCse) << "Retrieving public keys from server, for users:" << userIds;
    QUrlQuery query;
    query.addQueryItem(QStringLiteral("users"),
        QString::fromLatin1(QUrl::toPercentEncoding(
            QString::fromUtf8(QJsonDocument(QJsonArray::fromStringList(userIds)).toJson(QJsonDocument::Compact)))));
    getFromServer(
        QStringLiteral("public-key"),
        [this, userIds](const QJsonDocument &json, int statusCode) {
            if (statusCode == 404) {
                qCInfo(lcCse) << "No public key on the server";
                Q_EMIT certificatesFetchedFromServer({});
                return;
            }
            if (statusCode != 200) {
                qCInfo(lcCse) << "Error while requesting public keys for users: " << statusCode;
                Q_EMIT certificatesFetchedFromServer({});
                return;
            }
            QHash<QString, QSslCertificate> candidates;
            const QJsonObject keys = ocsData(json).value(u"public-keys").toObject();
            for (auto it = keys.begin(); it != keys.end(); ++it) {
                if (userIds.contains(it.key()))
                    candidates.insert(it.key(), QSslCertificate(it.value().toString().toLocal8Bit(), QSsl::Pem));
            }
            if (candidates.isEmpty()) {
                Q_EMIT certificatesFetchedFromServer({});
                return;
            }
            // Every user's certificate is signed by the server's key: a certificate is used only
            // after that key, its common name and its validity have been checked.
            getFromServer(QStringLiteral("server-key"), [this, candidates](const QJsonDocument &json, int statusCode) {
                QHash<QString, CorvynSslCertificate> results;
                if (statusCode != 200) {
                    qCWarning(lcCse) << "Error while requesting the server public key to check users' certificates:"
                                     << statusCode;
                    Q_EMIT certificatesFetchedFromServer(results);
                    return;
                }
                const QByteArray serverKey = ocsData(json).value(u"public-key").toString().toLatin1();
                for (auto it = candidates.cbegin(); it != candidates.cend(); ++it) {
                    if (isPeerCertificateUsable(it.key(), it.value(), serverKey))
                        results.insert(it.key(), CorvynSslCertificate(it.value()));
                    else
                        qCWarning(lcCse) << "Refusing the certificate the server gave for" << it.key();
                }
                Q_EMIT certificatesFetchedFromServer(results);
            });
        },
        query);
}

void ClientSideEncryption::generateKeyPair()
{
    qCInfo(lcCse) << "No public key, generating a pair.";
    PKeyCtx context(EVP_PKEY_RSA);
    if (EVP_PKEY_keygen_init(context) <= 0) {
        qCInfo(lcCse) << "Couldn't initialize the key generator";
        failedToInitialize();
        return;
    }
    if (EVP_PKEY_CTX_set_rsa_keygen_bits(context, RsaKeyBits) <= 0) {
        qCInfo(lcCse) << "Couldn't initialize the key generator bits";
        failedToInitialize();
        return;
    }
    PKey keyPair = PKey::generate(context);
    if (!keyPair) {
        qCInfo(lcCse) << "Could not generate the key";
        failedToInitialize();
        return;
    }
    QByteArray privateKeyPem = unencryptedPrivateKeyPem(keyPair);
    if (privateKeyPem.isEmpty()) {
        qCWarning(lcCse) << "Could not read private key from bio.";
        failedToInitialize();
        return;
    }
    setPrivateKey(privateKeyPem);
    Bio privateKeyBio;
    privateKeyBio.write(privateKeyPem);
    EncryptionHelper::wipe(privateKeyPem);
    PKey signingKey = PKey::readPrivateKey(privateKeyBio);
    qCDebug(lcCse) << "Key correctly generated";

    auto [csr, pair] = generateCSR(std::move(keyPair), std::move(signingKey));
    auto heldPair = std::make_shared<PKey>(std::move(pair));
    writeMnemonic([this, heldPair, csr = csr](KeychainChunk::Job *job) {
        if (job->error() != QKeychain::NoError) {
            failedToInitialize();
            return;
        }
        writeKeyPair(std::move(*heldPair), csr);
    });
}

std::pair<QByteArray, PKey> ClientSideEncryption::generateCSR(PKey keyPair, PKey privateKey)
{
    const auto account = _account.toStrongRef();
    const QByteArray commonName = account ? account->davUser().toLocal8Bit() : QByteArray();
    const std::pair<const char *, QByteArray> subject[] = {
        {"C", "DE"},
        {"ST", "Hamburg"},
        {"L", "Hamburg"},
        {"O", "Corvyn"},
        {"CN", commonName},
    };
    const auto clearErrors = qScopeGuard(ERR_clear_error);

    const X509ReqPtr request(X509_REQ_new());
    const int versionResult = request ? X509_REQ_set_version(request.get(), 0) : 0;
    if (versionResult != 1) {
        const unsigned long error = ERR_get_error();
        qCWarning(lcCse) << "Error setting the version on the certificate signing request" << 0 << versionResult
                         << ERR_lib_error_string(error) << ERR_reason_error_string(error);
        return {QByteArray(), std::move(keyPair)};
    }
    const X509NamePtr name(X509_NAME_new());
    for (const auto &[field, value] : subject) {
        if (!name
            || X509_NAME_add_entry_by_txt(name.get(), field, MBSTRING_ASC,
                   reinterpret_cast<const unsigned char *>(value.constData()), -1, -1, 0)
                != 1) {
            qCWarning(lcCse) << "Error Generating the Certificate while adding" << field << value;
            return {QByteArray(), std::move(keyPair)};
        }
    }
    if (X509_REQ_set_subject_name(request.get(), name.get()) != 1) {
        qCWarning(lcCse) << "Error setting the subject name on the certificate signing request";
        return {QByteArray(), std::move(keyPair)};
    }
    if (X509_REQ_set_pubkey(request.get(), keyPair) != 1) {
        qCWarning(lcCse) << "Error setting the public key on the csr";
        return {QByteArray(), std::move(keyPair)};
    }
    if (X509_REQ_sign(request.get(), privateKey, EVP_sha256()) <= 0) {
        qCWarning(lcCse) << "Error signing the csr with the private key";
        return {QByteArray(), std::move(keyPair)};
    }
    Bio output;
    if (PEM_write_bio_X509_REQ(output, request.get()) <= 0) {
        qCWarning(lcCse) << "Error exporting the csr to the BIO";
        return {QByteArray(), std::move(keyPair)};
    }
    qCDebug(lcCse) << "CSR generated";
    if (_mnemonic.isEmpty())
        generateMnemonic();
    return {BIO2ByteArray(output), std::move(keyPair)};
}

void ClientSideEncryption::writeKeyPair(PKey keyPair, const QByteArray &csr)
{
    const QByteArray privateKeyPem = unencryptedPrivateKeyPem(keyPair);
    if (privateKeyPem.isEmpty()) {
        qCWarning(lcCse) << "Could not read private key from bio.";
        failedToInitialize();
        return;
    }
    auto heldPair = std::make_shared<PKey>(std::move(keyPair));
    writeOwnEntry(privateKeySuffix, privateKeyPem, [this, heldPair, csr](KeychainChunk::Job *privateKeyJob) {
        if (privateKeyJob->error() != QKeychain::NoError) {
            failedToInitialize();
            return;
        }
        Bio publicKeyBio;
        if (PEM_write_bio_PUBKEY(publicKeyBio, *heldPair) <= 0) {
            qCWarning(lcCse) << "Could not read public key from bio.";
            failedToInitialize();
            return;
        }
        writeOwnEntry(publicKeySuffix, BIO2ByteArray(publicKeyBio), [this, heldPair, csr](KeychainChunk::Job *job) {
            if (job->error() != QKeychain::NoError) {
                failedToInitialize();
                return;
            }
            sendSignRequestCSR(std::move(*heldPair), csr);
        });
    });
}

void ClientSideEncryption::sendSignRequestCSR(PKey keyPair, const QByteArray &csr)
{
    const auto account = _account.toStrongRef();
    if (!account)
        return;
    auto job = new SignPublicKeyApiJob(account, e2eeBaseUrl(account) + QStringLiteral("public-key"));
    job->setCsr(csr);
    auto heldPair = std::make_shared<PKey>(std::move(keyPair));
    connect(job, &SignPublicKeyApiJob::jsonReceived, this, [this, heldPair](const QJsonDocument &json, int statusCode) {
        if (statusCode != 200) {
            qCWarning(lcCse) << "The server did not sign the certificate request:" << statusCode;
            failedToInitialize();
            return;
        }
        setCertificate(QSslCertificate(ocsData(json).value(u"public-key").toString().toLocal8Bit(), QSsl::Pem));
        const X509Ptr certificate = readCertificate(getCertificate().toPem());
        if (certificate && X509_check_private_key(certificate.get(), *heldPair) == 1) {
            fetchAndValidatePublicKeyFromServer();
            return;
        }
        while (const unsigned long error = ERR_get_error())
            qCWarning(lcCse) << ERR_lib_error_string(error);
        failedToInitialize();
    });
    job->start();
}

void ClientSideEncryption::encryptPrivateKey()
{
    const auto account = _account.toStrongRef();
    if (!account)
        return;
    if (_mnemonic.isEmpty())
        generateMnemonic();
    QString passphrase = passphraseOf(_mnemonic);
    qCDebug(lcCse) << "Passphrase Generated";
    const QByteArray salt = EncryptionHelper::generateRandom(PrivateKeySaltLength);
    QByteArray privateKeyPem = EncryptionHelper::privateKeyToPem(getPrivateKey());
    if (salt.size() != PrivateKeySaltLength || privateKeyPem.isEmpty()) {
        qCWarning(lcCse) << "Could not prepare the private key for the server";
        EncryptionHelper::wipe(passphrase);
        failedToInitialize();
        return;
    }

    auto watcher = new QFutureWatcher<QByteArray>(this);
    connect(watcher, &QFutureWatcherBase::finished, this, [this, watcher] {
        const QByteArray protectedKey = watcher->result();
        watcher->deleteLater();
        const auto account = _account.toStrongRef();
        if (!account)
            return;
        if (protectedKey.isEmpty()) {
            qCWarning(lcCse) << "Could not encrypt the private key for the server";
            failedToInitialize();
            return;
        }
        auto job = new StorePrivateKeyApiJob(account, e2eeBaseUrl(account) + QStringLiteral("private-key"));
        job->setPrivateKey(protectedKey);
        connect(job, &StorePrivateKeyApiJob::jsonReceived, this, [this](const QJsonDocument &, int statusCode) {
            if (statusCode != 200) {
                qCWarning(lcCse) << "Store private key failed, return code:" << statusCode;
                failedToInitialize();
                return;
            }
            writePrivateKey();
            writeCertificate();
            writeMnemonic([this](KeychainChunk::Job *job) {
                if (job->error() != QKeychain::NoError)
                    failedToInitialize();
                else
                    Q_EMIT initializationFinished(true);
            });
        });
        job->start();
    });
    // The key derivation takes a second or more: it runs on the thread pool.
    watcher->setFuture(runOpenSslTask([passphrase, salt, privateKeyPem]() mutable {
        QByteArray key = EncryptionHelper::generatePassword(passphrase, salt);
        const QByteArray protectedKey
            = key.isEmpty() ? QByteArray() : EncryptionHelper::encryptPrivateKey(key, privateKeyPem, salt);
        EncryptionHelper::wipe(key);
        EncryptionHelper::wipe(passphrase);
        EncryptionHelper::wipe(privateKeyPem);
        return protectedKey;
    }));
    EncryptionHelper::wipe(passphrase);
    EncryptionHelper::wipe(privateKeyPem);
}

void ClientSideEncryption::sendPublicKey()
{
    const auto account = _account.toStrongRef();
    if (!account)
        return;
    auto job = new StorePublicKeyApiJob(account, e2eeBaseUrl(account) + QStringLiteral("public-key"));
    job->setPublicKey(getCertificate().toPem());
    connect(job, &StorePublicKeyApiJob::jsonReceived, this, [this](const QJsonDocument &, int statusCode) {
        if (statusCode == 200) {
            saveCertificateIdentification();
            Q_EMIT initializationFinished();
            return;
        }
        if (statusCode != 409) {
            qCWarning(lcCse) << "Store certificate failed, return code:" << statusCode;
            failedToInitialize();
            return;
        }
        // The server holds a certificate for the user already: only this one will do, since other
        // clients encrypt for the one the server holds.
        getFromServer(QStringLiteral("public-key"), [this](const QJsonDocument &json, int statusCode) {
            const QSslCertificate held = ownCertificateFromReply(json);
            if (statusCode == 200 && !held.isNull()
                && held.digest(QCryptographicHash::Sha256) == getCertificate().digest(QCryptographicHash::Sha256)) {
                saveCertificateIdentification();
                Q_EMIT initializationFinished();
                return;
            }
            qCWarning(lcCse) << "The server holds another certificate for the user:" << statusCode;
            failedToInitialize();
        });
    });
    job->start();
}

void ClientSideEncryption::forgetSensitiveData()
{
    clearCachedTokenPin();
    if (!sensitiveDataRemaining()) {
        checkAllSensitiveDataDeleted();
        return;
    }

    const auto account = _account.toStrongRef();
    const QString user = credentialsUser();
    if (account && !user.isEmpty()) {
        const auto startDeletion
            = [&](const QString &suffix, void (ClientSideEncryption::*handler)(const KeychainChunk::DeleteJob *)) {
                  auto job = new KeychainChunk::DeleteJob(account.data(), user + suffix, false);
                  job->setProperty("mnemonicGeneration", _mnemonicGeneration);
                  connect(job, &KeychainChunk::DeleteJob::finished, this, handler);
                  job->start();
              };
        startDeletion(privateKeySuffix, &ClientSideEncryption::handlePrivateKeyDeleted);
        startDeletion(certificateSuffix, &ClientSideEncryption::handleCertificateDeleted);
        startDeletion(mnemonicSuffix, &ClientSideEncryption::handleMnemonicDeleted);
    } else {
        qCWarning(lcCse) << "Without credentials the end-to-end keys cannot be deleted from the keychain";
    }

    _usbTokenInformation.setSha256Fingerprint({});
    if (account)
        account->setEncryptionCertificateFingerprint({});
    _tokenSlots.reset();
    _certificateInformation.clear();
    _tokenCertificates.clear();
    _pkcs11Context.clear();
    if (user.isEmpty())
        setMnemonic(QString());
    Q_EMIT canDecryptChanged();
    Q_EMIT canEncryptChanged();
    Q_EMIT userCertificateNeedsMigrationChanged();
    if (user.isEmpty())
        checkAllSensitiveDataDeleted();
}

void ClientSideEncryption::handlePrivateKeyDeleted(const KeychainChunk::DeleteJob *incoming)
{
    // The key was dropped when the deletion started; what is held now belongs to a later set-up.
    if (!entryDeleted(incoming, "Private key"))
        return;
    Q_EMIT privateKeyDeleted();
    checkAllSensitiveDataDeleted();
}

void ClientSideEncryption::handleCertificateDeleted(const KeychainChunk::DeleteJob *incoming)
{
    if (!entryDeleted(incoming, "Certificate"))
        return;
    Q_EMIT certificateDeleted();
    checkAllSensitiveDataDeleted();
}

void ClientSideEncryption::handleMnemonicDeleted(const KeychainChunk::DeleteJob *incoming)
{
    if (!entryDeleted(incoming, "Mnemonic"))
        return;
    // A mnemonic set since the deletion started (a restore) stays.
    if (incoming->property("mnemonicGeneration").toULongLong() == _mnemonicGeneration)
        setMnemonic(QString());
    Q_EMIT mnemonicDeleted();
    checkAllSensitiveDataDeleted();
}

void ClientSideEncryption::checkAllSensitiveDataDeleted()
{
    if (!sensitiveDataRemaining()) {
        Q_EMIT sensitiveDataForgotten();
        return;
    }
    qCWarning(lcCse) << "Some sensitive data emaining:"
                     << "Private key:" << (getPrivateKey().isEmpty() ? "is empty" : "is not empty")
                     << "Certificate is null:" << (getCertificate().isNull() ? "true" : "false")
                     << "Mnemonic:" << (_mnemonic.isEmpty() ? "is empty" : "is not empty");
}

void ClientSideEncryption::cacheTokenPin(const QString &pin)
{
    EncryptionHelper::wipe(_cachedTokenPin);
    _cachedTokenPin = pin;
    QTimer::singleShot(TokenPinLifetime, Qt::CoarseTimer, this, [this] {
        if (!_cachedTokenPin.isEmpty())
            clearCachedTokenPin();
    });
}

void ClientSideEncryption::clearCachedTokenPin()
{
    EncryptionHelper::wipe(_cachedTokenPin);
}

void ClientSideEncryption::saveCertificateIdentification() const
{
    if (const auto account = _account.toStrongRef())
        account->setEncryptionCertificateFingerprint(_usbTokenInformation.sha256Fingerprint());
}

void ClientSideEncryption::migrateCertificate()
{
    _usbTokenInformation.clear();
}

void ClientSideEncryption::completeHardwareTokenInitialization(QWidget *settingsDialog)
{
    if (_usbTokenInformation.isSetup())
        initializeHardwareTokenEncryption(settingsDialog);
    else
        Q_EMIT initializationFinished();
}

void ClientSideEncryption::initializeHardwareTokenEncryption(QWidget *settingsDialog)
{
    const auto account = _account.toStrongRef();
    if (!account)
        return;
    // The PIN questions run nested event loops; a token error during the self-test asks for a new
    // session too. One set-up at a time: a nested request is left to the running one.
    if (_tokenInitializationRunning) {
        qCInfo(lcCse) << "The hardware token is being set up already";
        return;
    }
    _tokenInitializationRunning = true;
    const QPointer<ClientSideEncryption> self(this);
    const auto running = qScopeGuard([self] {
        if (self)
            self->_tokenInitializationRunning = false;
    });

    // The new session lives in these until it is kept; the certificates found point into it.
    Pkcs11Context context(Pkcs11Context::State::CreateContext);
    Pkcs11SlotList slotList;
    QList<CertificateInformation> found;
    _tokenSlots.reset();
    _certificateInformation.clear();
    _tokenCertificates.clear();
    _pkcs11Context.clear();

    if (!context.load(account->encryptionHardwareTokenDriverPath().toLatin1())) {
        qCWarning(lcCse) << "loading pkcs11 engine failed:" << pkcs11ErrorReason();
        failedToInitialize();
        return;
    }
    if (!slotList.enumerate(context)) {
        qCWarning(lcCse) << "no slots available" << pkcs11ErrorReason();
        failedToInitialize();
        return;
    }

    PKCS11_SLOT *slot = nullptr;
    for (unsigned int processed = 0; processed < slotList.count(); ++processed) {
        slot = slotList.nextToken(slot);
        if (!slot)
            break;
        Pkcs11SlotList::logSlot(lcCse(), slot);

        int loggedIn = 0;
        if (PKCS11_open_session(slot, 0) != 0) {
            qCWarning(lcCse) << "PKCS11_open_session failed" << pkcs11ErrorReason();
            failedToInitialize();
            return;
        }
        if (PKCS11_is_logged_in(slot, 0, &loggedIn) != 0) {
            qCWarning(lcCse) << "PKCS11_is_logged_in failed" << pkcs11ErrorReason();
            failedToInitialize();
            return;
        }

        bool typed = false;
        for (;;) {
            QString pin = _cachedTokenPin;
            if (pin.isEmpty()) {
                const std::optional<QString> answer = ClientSideEncryptionPrompt::current().askPin(settingsDialog,
                    //: Window title of the PIN question; keep it shorter than the question itself.
                    tr("Input PIN code"), tr("Enter Certificate USB Token PIN:"));
                if (!self)
                    return;
                if (!answer || answer->isEmpty()) {
                    qCWarning(lcCse) << "an USER pin is required";
                    Q_EMIT initializationFinished();
                    return;
                }
                pin = *answer;
                typed = true;
            }
            QByteArray pinBytes = pin.toLatin1();
            const bool accepted = PKCS11_login(slot, 0, pinBytes.constData()) == 0;
            EncryptionHelper::wipe(pinBytes);
            if (accepted) {
                if (typed)
                    cacheTokenPin(pin);
                EncryptionHelper::wipe(pin);
                break;
            }
            EncryptionHelper::wipe(pin);
            clearCachedTokenPin();
            ERR_clear_error();
            ClientSideEncryptionPrompt::current().showWarning(settingsDialog, tr("Invalid PIN. Login failed"),
                tr("Login to the token failed after providing the user PIN. It may be invalid or wrong. Please try "
                   "again!"));
            if (!self)
                return;
            typed = false;
        }

        if (PKCS11_is_logged_in(slot, 0, &loggedIn) != 0) {
            qCWarning(lcCse) << "PKCS11_is_logged_in failed" << pkcs11ErrorReason();
            failedToInitialize();
            return;
        }
        if (!loggedIn) {
            qCWarning(lcCse) << "PKCS11_is_logged_in says user is not logged in, expected to be logged in";
            failedToInitialize();
            return;
        }

        PKCS11_CERT *certificates = nullptr;
        unsigned int certificateCount = 0;
        if (PKCS11_enumerate_certs(slot->token, &certificates, &certificateCount) != 0) {
            qCWarning(lcCse) << "PKCS11_enumerate_certs failed" << pkcs11ErrorReason();
            failedToInitialize();
            return;
        }
        for (unsigned int index = 0; index < certificateCount; ++index) {
            std::optional<QSslCertificate> certificate = tokenCertificate(certificates[index]);
            if (!certificate) {
                qCWarning(lcCse) << "PEM_write_bio_X509 failed" << pkcs11ErrorReason();
                failedToInitialize();
                return;
            }
            if (certificate->isSelfSigned()) {
                qCDebug(lcCse) << "newly found certificate is self signed: goint to ignore it";
                continue;
            }
            PKCS11_KEY *key = PKCS11_find_key(&certificates[index]);
            if (!key) {
                qCWarning(lcCse) << "PKCS11_find_key failed" << pkcs11ErrorReason();
                failedToInitialize();
                return;
            }
            qCDebug(lcCse) << "checking the type of the key associated to the certificate"
                           << certificate->digest(QCryptographicHash::Sha256).toBase64();
            qCDebug(lcCse) << "key type" << Qt::hex << PKCS11_get_key_type(key) << static_cast<void *>(key);

            CertificateInformation tokenCertificate(&certificates[index], std::move(*certificate));
            const QList<QSslError> errors = tokenCertificate.verify();
            for (const QSslError &error : errors)
                qCInfo(lcCse) << "certificate validation error" << error;
            found.append(std::move(tokenCertificate));
        }
    }

    if (found.isEmpty()) {
        failedToInitialize();
        return;
    }
    const QByteArray chosenFingerprint = _usbTokenInformation.sha256Fingerprint();
    const auto chosen
        = std::find_if(found.cbegin(), found.cend(), [&chosenFingerprint](const CertificateInformation &certificate) {
              if (chosenFingerprint.isEmpty() || certificate.sha256Fingerprint() == chosenFingerprint)
                  return true;
              qCDebug(lcCse) << "skipping certificate from" << certificate.getCertificate().subjectDisplayName()
                             << "with fingerprint" << certificate.sha256Fingerprint() << "different from"
                             << chosenFingerprint;
              return false;
          });
    if (chosen == found.cend()) {
        failedToInitialize();
        return;
    }

    // An expired, not yet valid, revoked or untrusted certificate is refused: other users would
    // encrypt for it, and the server would offer it to them.
    if (!chosen->canEncrypt()) {
        qCWarning(lcCse) << "the chosen token certificate cannot be used:" << chosen->verify();
        const QString subject = chosen->getCertificate().subjectDisplayName();
        ClientSideEncryptionPrompt::current().showWarning(settingsDialog, tr("Certificate not usable"),
            tr("The certificate \"%1\" on the hardware token is expired, not yet valid, revoked or not trusted. "
               "End-to-end encryption needs a valid certificate: choose another certificate.")
                .arg(subject));
        if (self)
            failedToInitialize();
        return;
    }
    setEncryptionCertificate(*chosen);
    if (!checkEncryptionIsWorking(_certificateInformation)) {
        qCWarning(lcCse) << "encryption is not properly setup";
        failedToInitialize();
        return;
    }
    sendPublicKey();
    _tokenCertificates = std::move(found);
    _tokenSlots = std::move(slotList);
    _pkcs11Context = std::move(context);
}

} // namespace Qiv

#include "moc_clientsideencryption.cpp"
