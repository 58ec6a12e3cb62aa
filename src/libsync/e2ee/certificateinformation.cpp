#include "e2ee/certificateinformation.h"

#include "e2ee/bio.h"
#include "e2ee/encryptionhelper.h"
#include "e2ee/pkey.h"

#include <QCryptographicHash>
#include <QSslCertificateExtension>
#include <algorithm>
#include <libp11.h>
#include <utility>

namespace Qiv {

CertificateInformation::CertificateInformation() = default;

CertificateInformation::CertificateInformation(
    CertificateType certificateType, const QByteArray &privateKey, QSslCertificate &&certificate)
    : _privateKeyData(privateKey)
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

CertificateInformation::CertificateInformation(PKCS11_cert_st *hardwareCertificate, QSslCertificate &&certificate)
    : _tokenCertificate(hardwareCertificate)
    , _certificate(std::move(certificate))
    , _certificateType(HardwareCertificate)
{
    checkEncryptionCertificate();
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

void CertificateInformation::swap(CertificateInformation &other) noexcept
{
    std::swap(_tokenCertificate, other._tokenCertificate);
    _privateKeyData.swap(other._privateKeyData);
    _certificate.swap(other._certificate);
    std::swap(_certificateType, other._certificateType);
    std::swap(_certificateExpired, other._certificateExpired);
    std::swap(_certificateNotYetValid, other._certificateNotYetValid);
    std::swap(_certificateRevoked, other._certificateRevoked);
    std::swap(_certificateInvalid, other._certificateInvalid);
}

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

PKey CertificateInformation::getEvpPublicKey() const
{
    const QSslKey publicKey = _certificate.publicKey();
    if (publicKey.isNull())
        qCWarning(lcCse) << "Public key is null. Could not encrypt.";
    Bio bio;
    bio.write(publicKey.toPem());
    return PKey::readPublicKey(bio);
}

PKCS11_key_st *CertificateInformation::getPkcs11PrivateKey() const
{
    return _tokenCertificate ? PKCS11_find_key(_tokenCertificate) : nullptr;
}

PKey CertificateInformation::getEvpPrivateKey() const
{
    if (_tokenCertificate)
        return PKey::readHardwarePrivateKey(getPkcs11PrivateKey());
    if (_privateKeyData.isEmpty())
        qCWarning(lcCse) << "Private key is empty. Could not encrypt.";
    Bio bio;
    bio.write(_privateKeyData);
    return PKey::readPrivateKey(bio);
}

const QSslCertificate &CertificateInformation::getCertificate() const
{
    return _certificate;
}

bool CertificateInformation::canEncrypt() const
{
    if (!_tokenCertificate && _certificate.isNull())
        return false;
    return !_certificateExpired && !_certificateNotYetValid && !_certificateRevoked && !_certificateInvalid;
}

bool CertificateInformation::canDecrypt() const
{
    return _tokenCertificate || !_privateKeyData.isEmpty();
}

bool CertificateInformation::userCertificateNeedsMigration() const
{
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

void CertificateInformation::setPrivateKeyData(const QByteArray &privateKey)
{
    EncryptionHelper::wipe(_privateKeyData);
    _privateKeyData = privateKey;
}

void CertificateInformation::doNotCheckEncryptionCertificate()
{
    setAllFlags(false);
}

void CertificateInformation::checkEncryptionCertificate()
{
    setAllFlags(false);
    const QList<QSslError> errors = QSslCertificate::verify({_certificate});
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
