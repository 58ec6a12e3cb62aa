#pragma once

#include <QByteArray>
#include <QFuture>
#include <QList>
#include <QObject>
#include <QSharedPointer>
#include <QVariant>

namespace Qiv {

class Account;

/// The certificate on a hardware token that holds an account's end-to-end-encryption key,
/// identified by the SHA-256 fingerprint (Base64) of the certificate. A search looks at the tokens
/// without logging in, lists the certificates fit for end-to-end encryption (not self-signed, with
/// the e-mail-protection usage), newest first, and chooses the first one that verifies.
///
/// The search runs on the global thread pool and writes the list and the fingerprint there: wait
/// for its future before reading either.
class ClientSideEncryptionTokenSelector : public QObject
{
    Q_OBJECT
    Q_PROPERTY(bool isSetup READ isSetup NOTIFY isSetupChanged)
    Q_PROPERTY(
        QByteArray sha256Fingerprint READ sha256Fingerprint WRITE setSha256Fingerprint NOTIFY sha256FingerprintChanged)

public:
    explicit ClientSideEncryptionTokenSelector(QObject *parent = nullptr);
    /// Waits for a running search.
    ~ClientSideEncryptionTokenSelector() override;

    /// True when a certificate is chosen.
    [[nodiscard]] bool isSetup() const;
    /// The usable certificates found by the last search that reached a token, each a QVariantMap
    /// with "label", "subject", "issuer", "serialNumber", "validSince", "validUntil",
    /// "sha256Fingerprint" and "certificate".
    [[nodiscard]] QList<QVariant> discoveredCertificates() const;
    [[nodiscard]] QByteArray sha256Fingerprint() const;

    /// Forgets the list and the choice without a signal.
    void clear();

    /// Looks at the tokens of the account's PKCS#11 module on the global thread pool.
    QFuture<void> searchForCertificates(const QSharedPointer<Account> &account);

public Q_SLOTS:
    /// A different fingerprint is stored and announced; isSetupChanged is not emitted.
    void setSha256Fingerprint(const QByteArray &sha256Fingerprint);

Q_SIGNALS:
    void isSetupChanged();
    void sha256FingerprintChanged();
    /// The search could not look at the tokens (module, slots, certificates).
    void failedToInitialize(const QSharedPointer<Qiv::Account> &account);

private:
    /// The search; runs on a pool thread.
    void discoverCertificates(const QSharedPointer<Account> &account);
    /// Chooses the first listed certificate that verifies.
    void processDiscoveredCertificates();

    QList<QVariant> _discoveredCertificates;
    QByteArray _sha256Fingerprint;
    QFuture<void> _search;
};

} // namespace Qiv
