// ENGINE_get_default_RSA belongs to OpenSSL's deprecated engine interface, which hardware-token
// keys still go through.
#define OPENSSL_SUPPRESS_DEPRECATED

#include "e2ee/clientsideencryption.h"

#include "account/account.h"
#include "e2ee/bio.h"
#include "e2ee/encryptionhelper.h"
#include "e2ee/pkey.h"
#include "e2ee/wordlist.h"

#include <QScopeGuard>
#include <QSslConfiguration>
#include <algorithm>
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

X509Ptr readCertificate(const QByteArray &pem)
{
    Bio bio;
    if (!bio.write(pem))
        return nullptr;
    return X509Ptr(PEM_read_bio_X509(bio, nullptr, nullptr, nullptr));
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

ClientSideEncryption::ClientSideEncryption() = default;

ClientSideEncryption::~ClientSideEncryption()
{
    EncryptionHelper::wipe(_mnemonic);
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
    if (_certificateInformation == certificateInfo)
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
    const X509Ptr certificate = readCertificate(_certificateInformation.getCertificate().toPem());
    if (!certificate) {
        qCInfo(lcCse) << "Could not read the certificate to sign with";
        return {};
    }
    const PKey privateKey = _certificateInformation.getEvpPrivateKey();
    Bio dataBio;
    if (!privateKey || !dataBio.write(data))
        return {};

    const Cms signature(CMS_sign(certificate.get(), privateKey, nullptr, dataBio, CMS_DETACHED));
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
        X509Ptr certificate = readCertificate(pem);
        if (certificate && sk_X509_push(signers.get(), certificate.get()) > 0)
            certificate.release();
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

void ClientSideEncryption::initializeHardwareTokenEncryption(QWidget *settingsDialog)
{
    // The token set-up arrives with the hardware-token support; until then there is no token
    // session to renew, and a retried operation runs with the same key.
    Q_UNUSED(settingsDialog)
    qCInfo(lcCse) << "No hardware token is set up for end-to-end encryption";
}

void ClientSideEncryption::addExtraRootCertificates()
{
    qCDebug(lcCse) << "existing CA certificates";
    const QList<QSslCertificate> caCertificates = QSslConfiguration::defaultConfiguration().caCertificates();
    for (const QSslCertificate &certificate : caCertificates)
        qCDebug(lcCse) << certificate.subjectDisplayName() << certificate.issuerDisplayName();
}

} // namespace Qiv
