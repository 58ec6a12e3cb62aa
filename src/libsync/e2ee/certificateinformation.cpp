/*
 * Holds one encryption certificate with its private key or token handle and answers whether it may
 * encrypt or decrypt. The constructors settle four validity flags, which canEncrypt() and
 * userCertificateNeedsMigration() later combine. The getters for OpenSSL objects parse PEM on
 * first use and store the result in a ParsedKeys block that copies share, so its mutex must be
 * held around each access. Changing the key or clearing the object swaps in a new block rather
 * than emptying the shared one, which leaves the copies intact.
 */
#include "e2ee/certificateinformation.h"

#include "e2ee/bio.h"
#include "e2ee/encryptionhelper.h"
#include "e2ee/pkey.h"

#include <QCryptographicHash>
#include <QHash>
#include <QMutex>
#include <QSslCertificateExtension>
#include <algorithm>
#include <libp11.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <optional>
#include <utility>

namespace Qiv {

/// What was read from PEM, filled on first use. Reading keys from PEM costs far more than the RSA
/// operation of a short message, and the same keys serve every operation of an account.
struct CertificateInformation::ParsedKeys
{
    // Runs when the last copy sharing the block lets go of it, so the remembered plain texts do
    // not outlive their holders.
    ~ParsedKeys()
    {
        for (QByteArray &plainText : decryptions)
            EncryptionHelper::wipe(plainText);
    }

    // Guards all the fields below: copies of one CertificateInformation may be used from several
    // threads and still fill the same block.
    QMutex mutex;
    // An empty optional means "not read yet", while an engaged one may hold a null key. A failed
    // read is therefore remembered too and is not repeated on each call.
    std::optional<PKey> publicKey;
    std::optional<PKey> privateKey;
    std::optional<std::unique_ptr<X509, decltype(&X509_free)>> certificate;
    /// Plain texts by padding and cipher text: a folder's metadata key comes with every document.
    QHash<QPair<int, QByteArray>, QByteArray> decryptions;
};

CertificateInformation::CertificateInformation()
    : _parsed(std::make_shared<ParsedKeys>())
{
}

CertificateInformation::CertificateInformation(
    CertificateType certificateType, const QByteArray &privateKey, QSslCertificate &&certificate)
    : _parsed(std::make_shared<ParsedKeys>())
    , _privateKeyData(privateKey)
    , _certificate(std::move(certificate))
    , _certificateType(certificateType)
{
    switch (_certificateType) {
    case SoftwareCorvynCertificate:
        doNotCheckEncryptionCertificate();
        break;
    case HardwareCertificate:
        checkEncryptionCertificate();
        break;
    }
}

// The private key data stays empty here; getEvpPrivateKey() and canDecrypt() go by the token
// handle instead.
CertificateInformation::CertificateInformation(PKCS11_cert_st *hardwareCertificate, QSslCertificate &&certificate)
    : _tokenCertificate(hardwareCertificate)
    , _parsed(std::make_shared<ParsedKeys>())
    , _certificate(std::move(certificate))
    , _certificateType(HardwareCertificate)
{
    checkEncryptionCertificate();
}

// Delegating to the default constructor gives this object a ParsedKeys block to swap away. Without
// it the moved-from object would be left with a null _parsed, which the getters dereference
// without a check.
CertificateInformation::CertificateInformation(CertificateInformation &&other) noexcept
    : CertificateInformation()
{
    swap(other);
}

CertificateInformation::~CertificateInformation()
{
    EncryptionHelper::wipe(_privateKeyData);
}

CertificateInformation &CertificateInformation::operator=(CertificateInformation other)
{
    // The old value leaves with `other`, whose destructor wipes its key.
    swap(other);
    return *this;
}

// Move construction and assignment both go through here, so a new data member needs its own line,
// or it would keep its old value after an assignment.
void CertificateInformation::swap(CertificateInformation &other) noexcept
{
    std::swap(_tokenCertificate, other._tokenCertificate);
    _parsed.swap(other._parsed);
    _privateKeyData.swap(other._privateKeyData);
    _certificate.swap(other._certificate);
    std::swap(_certificateType, other._certificateType);
    std::swap(_certificateExpired, other._certificateExpired);
    std::swap(_certificateNotYetValid, other._certificateNotYetValid);
    std::swap(_certificateRevoked, other._certificateRevoked);
    std::swap(_certificateInvalid, other._certificateInvalid);
}

// The private key plays no part: two objects without a certificate compare equal, and so do two
// with the same certificate but different keys. Callers that care about the key ask hasSameKeyAs()
// as well.
bool CertificateInformation::operator==(const CertificateInformation &other) const
{
    return _certificate.digest(QCryptographicHash::Sha256) == other._certificate.digest(QCryptographicHash::Sha256);
}

bool CertificateInformation::hasSameKeyAs(const CertificateInformation &other) const
{
    return _privateKeyData == other._privateKeyData && _tokenCertificate == other._tokenCertificate;
}

void CertificateInformation::clear()
{
    _tokenCertificate = nullptr;
    // A new block, not a cleared one: copies made earlier go on using the old block with their own
    // key.
    _parsed = std::make_shared<ParsedKeys>();
    EncryptionHelper::wipe(_privateKeyData);
    _certificate = QSslCertificate();
    setAllFlags(true);
}

QList<QSslError> CertificateInformation::verify() const
{
    QList<QSslError> result = QSslCertificate::verify({_certificate});
    const QList<QSslCertificateExtension> extensions = _certificate.extensions();
    const bool emailProtection = std::any_of(extensions.cbegin(), extensions.cend(), [](const auto &extension) {
        if (extension.oid() != QLatin1String("2.5.29.37"))
            return false;
        const QVariantList usages = extension.value().toList();
        return std::any_of(usages.cbegin(), usages.cend(),
            [](const QVariant &usage) { return usage.toString() == QLatin1String("E-mail Protection"); });
    });
    if (!emailProtection)
        result.append(QSslError(QSslError::InvalidPurpose));
    return result;
}

bool CertificateInformation::isSelfSigned() const
{
    return _certificate.isSelfSigned();
}

QSslKey CertificateInformation::getSslPublicKey() const
{
    return _certificate.publicKey();
}

// The first call parses the key under the lock, and later calls get a shared copy of the stored
// one. A null certificate key is only logged: the outcome of reading its empty PEM is stored like
// any other, so the warning appears once per block.
PKey CertificateInformation::getEvpPublicKey() const
{
    const QMutexLocker lock(&_parsed->mutex);
    if (!_parsed->publicKey) {
        const QSslKey publicKey = _certificate.publicKey();
        if (publicKey.isNull())
            qCWarning(lcCse) << "Public key is null. Could not encrypt.";
        Bio bio;
        bio.write(publicKey.toPem());
        _parsed->publicKey = PKey::readPublicKey(bio);
    }
    return _parsed->publicKey->sharedCopy();
}

PKCS11_key_st *CertificateInformation::getPkcs11PrivateKey() const
{
    return _tokenCertificate ? PKCS11_find_key(_tokenCertificate) : nullptr;
}

// The token path returns before the lock because it neither reads nor fills the shared block. A
// software key is parsed once, like the public key.
PKey CertificateInformation::getEvpPrivateKey() const
{
    // A token's key object is asked for every time: a new token session replaces it.
    if (_tokenCertificate)
        return PKey::readHardwarePrivateKey(getPkcs11PrivateKey());
    const QMutexLocker lock(&_parsed->mutex);
    if (!_parsed->privateKey) {
        if (_privateKeyData.isEmpty())
            qCWarning(lcCse) << "Private key is empty. Could not encrypt.";
        Bio bio;
        bio.write(_privateKeyData);
        _parsed->privateKey = PKey::readPrivateKey(bio);
    }
    return _parsed->privateKey->sharedCopy();
}

// The pointer belongs to the shared block, so it must not be freed by the caller. It stays valid
// only as long as some object still holds that block; clear() or setPrivateKeyData() on the last
// holder ends it.
X509 *CertificateInformation::getX509Certificate() const
{
    const QMutexLocker lock(&_parsed->mutex);
    if (!_parsed->certificate) {
        Bio bio;
        X509 *certificate = _certificate.isNull() || !bio.write(_certificate.toPem())
            ? nullptr
            : PEM_read_bio_X509(bio, nullptr, nullptr, nullptr);
        _parsed->certificate.emplace(certificate, &X509_free);
    }
    return _parsed->certificate->get();
}

std::optional<QByteArray> CertificateInformation::rememberedDecryption(
    int paddingMode, const QByteArray &base64Data) const
{
    const QMutexLocker lock(&_parsed->mutex);
    // Padding is part of the lookup key, so a text decrypted under one padding is not returned for
    // a request with the other.
    const auto found = _parsed->decryptions.constFind({paddingMode, base64Data});
    if (found == _parsed->decryptions.cend())
        return std::nullopt;
    return *found;
}

void CertificateInformation::rememberDecryption(
    int paddingMode, const QByteArray &base64Data, const QByteArray &plainText) const
{
    constexpr qsizetype maximumKept = 16;
    const QMutexLocker lock(&_parsed->mutex);
    // The table is emptied as a whole instead of tracking age. With 16 texts kept, the next call
    // wipes all 16 and leaves just the new one.
    if (_parsed->decryptions.size() >= maximumKept) {
        for (QByteArray &kept : _parsed->decryptions)
            EncryptionHelper::wipe(kept);
        _parsed->decryptions.clear();
    }
    _parsed->decryptions.insert({paddingMode, base64Data}, plainText);
}

const QSslCertificate &CertificateInformation::getCertificate() const
{
    return _certificate;
}

// A token handle suffices in place of a certificate at the first test, but the flags count for
// both kinds. A default-constructed object fails already at the first test.
bool CertificateInformation::canEncrypt() const
{
    if (!_tokenCertificate && _certificate.isNull())
        return false;
    return !_certificateExpired && !_certificateNotYetValid && !_certificateRevoked && !_certificateInvalid;
}

// The validity flags are left out on purpose of reading old data: an expired certificate can no
// longer encrypt, yet its key still decrypts what was encrypted before.
bool CertificateInformation::canDecrypt() const
{
    return _tokenCertificate || !_privateKeyData.isEmpty();
}

bool CertificateInformation::userCertificateNeedsMigration() const
{
    // Only token certificates are reported; a software certificate has its flags cleared by its
    // constructor without a check.
    if (!_tokenCertificate)
        return false;
    return _certificateExpired || _certificateNotYetValid || _certificateRevoked || _certificateInvalid;
}

bool CertificateInformation::sensitiveDataRemaining() const
{
    return _tokenCertificate || !_privateKeyData.isEmpty() || !_certificate.isNull();
}

QByteArray CertificateInformation::sha256Fingerprint() const
{
    return _certificate.digest(QCryptographicHash::Sha256).toBase64();
}

QByteArray CertificateInformation::getPrivateKeyData() const
{
    return _privateKeyData;
}

// The parsed private key and the remembered plain texts belong to the old key, so they have to go
// together with it. The certificate and its flags stay as they are.
void CertificateInformation::setPrivateKeyData(const QByteArray &privateKey)
{
    // Copies made before keep what was read of the old key.
    _parsed = std::make_shared<ParsedKeys>();
    EncryptionHelper::wipe(_privateKeyData);
    _privateKeyData = privateKey;
}

void CertificateInformation::doNotCheckEncryptionCertificate()
{
    setAllFlags(false);
}

void CertificateInformation::checkEncryptionCertificate()
{
    // Starting from cleared flags keeps the findings of an earlier check out of this one.
    setAllFlags(false);
    const QList<QSslError> errors = QSslCertificate::verify({_certificate});
    // The loop looks at all errors, so several flags can be set at once: a certificate that is
    // expired and also has an unknown issuer sets both the expired and the invalid flag. Errors
    // without a flag of their own count as invalid.
    for (const QSslError &error : errors) {
        qCWarning(lcCse) << "certificate validation error" << error;
        switch (error.error()) {
        case QSslError::NoError:
            break;
        case QSslError::CertificateNotYetValid:
            _certificateNotYetValid = true;
            break;
        case QSslError::CertificateExpired:
            _certificateExpired = true;
            break;
        case QSslError::CertificateRevoked:
            _certificateRevoked = true;
            break;
        default:
            _certificateInvalid = true;
            break;
        }
    }
}

void CertificateInformation::setAllFlags(bool value)
{
    _certificateExpired = value;
    _certificateNotYetValid = value;
    _certificateRevoked = value;
    _certificateInvalid = value;
}

} // namespace Qiv
