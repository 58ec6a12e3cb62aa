#pragma once

#include <QByteArray>
#include <QList>
#include <QSslCertificate>
#include <QSslError>
#include <QSslKey>
#include <memory>
#include <openssl/types.h>
#include <optional>

struct PKCS11_cert_st;
struct PKCS11_key_st;

namespace Qiv {

class PKey;

/// One certificate usable for end-to-end encryption: a software certificate with its private key
/// in PEM, or a certificate on a hardware token whose private key stays on the token; with the
/// result of checking whether it may be used. The OpenSSL forms of the certificate, its public key
/// and a software private key are read once, on first use, and shared by the copies; another key
/// (setPrivateKeyData()) or clear() starts afresh.
class CertificateInformation
{
public:
    enum CertificateType : qint32 {
        SoftwareCorvynCertificate = 0,
        HardwareCertificate = 1,
    };

    /// No certificate: it can neither encrypt nor decrypt.
    CertificateInformation();
    /// A software certificate is trusted as it is (its flags cleared without a check); a hardware
    /// certificate is checked; any other type leaves every flag set.
    CertificateInformation(
        CertificateType certificateType, const QByteArray &privateKey, QSslCertificate &&certificate);
    /// A certificate on a hardware token (the handle is not owned), checked at once.
    CertificateInformation(PKCS11_cert_st *hardwareCertificate, QSslCertificate &&certificate);
    /// The private key bytes are wiped when their last holder releases them.
    ~CertificateInformation();
    CertificateInformation(const CertificateInformation &) = default;
    /// The other is left without a certificate, as if made by the default constructor.
    CertificateInformation(CertificateInformation &&other) noexcept;
    CertificateInformation &operator=(CertificateInformation other);

    /// Two certificate informations are equal when their certificates have the same SHA-256 digest.
    [[nodiscard]] bool operator==(const CertificateInformation &other) const;
    /// Whether both hold the same private key: the same key bytes, or the same token certificate.
    [[nodiscard]] bool hasSameKeyAs(const CertificateInformation &other) const;

    /// Drops handle, key and certificate and sets every flag: afterwards it cannot encrypt.
    void clear();

    /// The errors of verifying the certificate on its own, plus an invalid-purpose error when it
    /// lacks the e-mail-protection extended key usage.
    [[nodiscard]] QList<QSslError> verify() const;
    [[nodiscard]] bool isSelfSigned() const;

    [[nodiscard]] QSslKey getSslPublicKey() const;
    /// The certificate's public key as an OpenSSL key; holds null when there is none.
    [[nodiscard]] PKey getEvpPublicKey() const;
    /// The token's private key of the certificate, or null for a software certificate.
    [[nodiscard]] PKCS11_key_st *getPkcs11PrivateKey() const;
    /// The token key or the software private key as an OpenSSL key; holds null when there is none.
    [[nodiscard]] PKey getEvpPrivateKey() const;
    /// The certificate as an OpenSSL object, owned by this object and its copies; null when there is
    /// none.
    [[nodiscard]] X509 *getX509Certificate() const;
    [[nodiscard]] const QSslCertificate &getCertificate() const;

    /// The plain text of data (base64) that this object or a copy decrypted before with the private
    /// key and the padding, while that key is held; none when it is not known.
    [[nodiscard]] std::optional<QByteArray> rememberedDecryption(int paddingMode, const QByteArray &base64Data) const;
    /// Keeps the plain text of a successful decryption for rememberedDecryption(), a few at a time.
    void rememberDecryption(int paddingMode, const QByteArray &base64Data, const QByteArray &plainText) const;

    [[nodiscard]] bool canEncrypt() const;
    [[nodiscard]] bool canDecrypt() const;
    [[nodiscard]] bool userCertificateNeedsMigration() const;
    /// True while a key, a certificate or a token handle is held.
    [[nodiscard]] bool sensitiveDataRemaining() const;

    /// The Base64 text of the SHA-256 digest of the certificate's DER form.
    [[nodiscard]] QByteArray sha256Fingerprint() const;

    [[nodiscard]] QByteArray getPrivateKeyData() const;
    void setPrivateKeyData(const QByteArray &privateKey);

    /// Clears the four validity flags without a check.
    void doNotCheckEncryptionCertificate();
    /// Recomputes the four validity flags from a verification of the certificate on its own.
    void checkEncryptionCertificate();

private:
    struct ParsedKeys;

    void setAllFlags(bool value);
    void swap(CertificateInformation &other) noexcept;

    PKCS11_cert_st *_tokenCertificate = nullptr;
    std::shared_ptr<ParsedKeys> _parsed;
    QByteArray _privateKeyData;
    QSslCertificate _certificate;
    CertificateType _certificateType = SoftwareCorvynCertificate;
    bool _certificateExpired = true;
    bool _certificateNotYetValid = true;
    bool _certificateRevoked = true;
    bool _certificateInvalid = true;
};

} // namespace Qiv
