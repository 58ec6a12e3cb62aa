#pragma once

#include "e2ee/certificateinformation.h"
#include "e2ee/clientsideencryptiontokenselector.h"
#include "e2ee/pkcs11context.h"

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QSharedPointer>
#include <QSslCertificate>
#include <QSslKey>
#include <QString>
#include <QWeakPointer>
#include <openssl/types.h>

class QWidget;

namespace Qiv {

class Account;

/// The relative path of the server's end-to-end-encryption API for the account ("…/api/v1/" or,
/// from API version 2.0 on, "…/api/v2/"); callers append the resource.
QString e2eeBaseUrl(const QSharedPointer<Account> &account);

/// The end-to-end-encryption keys of one account: the mnemonic, the user's certificate with its
/// private key (in software or on a hardware token) and the certificates found on the token. The
/// account holds one and binds it right after it is created.
class ClientSideEncryption : public QObject
{
    Q_OBJECT
    Q_PROPERTY(bool canEncrypt READ canEncrypt NOTIFY canEncryptChanged)
    Q_PROPERTY(bool canDecrypt READ canDecrypt NOTIFY canDecryptChanged)
    Q_PROPERTY(bool userCertificateNeedsMigration READ userCertificateNeedsMigration NOTIFY
            userCertificateNeedsMigrationChanged)

public:
    /// How an RSA operation failed: the token lost its session and was set up again, so the
    /// operation may be repeated; or anything else.
    enum class EncryptionErrorType {
        RetryOnError = 0,
        FatalError = 1,
    };
    Q_ENUM(EncryptionErrorType)

    ClientSideEncryption();
    /// Wipes the mnemonic.
    ~ClientSideEncryption() override;

    /// Binds the object to its account (a weak reference: the account owns this object).
    void setAccount(const QSharedPointer<Account> &account);

    /// The hardware token chosen for the keys.
    [[nodiscard]] ClientSideEncryptionTokenSelector *usbTokenInformation();

    /// True when a token key or a mnemonic is present.
    [[nodiscard]] bool isInitialized() const;
    /// True when the certificate in use is on a hardware token that holds its private key.
    [[nodiscard]] bool useTokenBasedEncryption() const;

    [[nodiscard]] QString getMnemonic() const;
    /// Makes twelve distinct random words of the word list, joined by single spaces, the mnemonic;
    /// keeps the current one when the random generator fails.
    void generateMnemonic();

    [[nodiscard]] QSslKey getPublicKey() const;
    [[nodiscard]] QByteArray getPrivateKey() const;
    void setPrivateKey(const QByteArray &privateKey);
    [[nodiscard]] const CertificateInformation &getCertificateInformation() const;
    [[nodiscard]] QSslCertificate getCertificate() const;
    [[nodiscard]] QByteArray certificateSha256Fingerprint() const;
    /// The certificate in use or the first token certificate with that fingerprint; an empty
    /// certificate information when none has it.
    [[nodiscard]] CertificateInformation getCertificateInformationByFingerprint(const QByteArray &fingerprint) const;
    [[nodiscard]] CertificateInformation getTokenCertificateByFingerprint(const QByteArray &fingerprint) const;

    /// OpenSSL's RSA padding number for the account: PKCS #1 v1.5 with a token key, else OAEP.
    [[nodiscard]] int paddingMode() const;
    /// OpenSSL's default RSA engine, if one is configured.
    [[nodiscard]] static ENGINE *sslEngine();

    [[nodiscard]] bool canEncrypt() const;
    [[nodiscard]] bool canDecrypt() const;
    [[nodiscard]] bool userCertificateNeedsMigration() const;

    /// Takes the certificate with the private key held so far.
    void setCertificate(const QSslCertificate &certificate);
    /// Makes the certificate information the one in use unless it has the same certificate.
    void setEncryptionCertificate(CertificateInformation certificateInfo);

    /// True when an OpenSSL error text tells that the token session was lost.
    [[nodiscard]] static bool checkEncryptionErrorForHardwareTokenResetState(const QByteArray &errorString);

    /// Encrypts 64 random bytes for the certificate and decrypts them again; true when they come back.
    bool checkEncryptionIsWorking(const CertificateInformation &currentCertificate);

    /// A detached CMS signature (DER) of the data with the certificate and key in use; empty on failure.
    [[nodiscard]] QByteArray generateSignatureCryptographicMessageSyntax(const QByteArray &data) const;
    /// True when the DER signature over the data is valid and made by one of the PEM certificates.
    [[nodiscard]] bool verifySignatureCryptographicMessageSyntax(
        const QByteArray &cmsContent, const QByteArray &data, const QList<QByteArray> &certificatePems) const;

public Q_SLOTS:
    /// Sets the hardware token of the account up again after it lost its session.
    void initializeHardwareTokenEncryption(QWidget *settingsDialog);
    /// Lists the trusted CA certificates in the debug log.
    void addExtraRootCertificates();

Q_SIGNALS:
    void canEncryptChanged();
    void canDecryptChanged();
    void userCertificateNeedsMigrationChanged();

private Q_SLOTS:
    void setMnemonic(const QString &mnemonic);

private:
    QWeakPointer<Account> _account;
    QString _mnemonic;
    ClientSideEncryptionTokenSelector _usbTokenInformation;
    CertificateInformation _certificateInformation;
    QList<CertificateInformation> _tokenCertificates;
    Pkcs11Context _pkcs11Context {Pkcs11Context::State::EmptyContext};
};

} // namespace Qiv
