#pragma once

#include "e2ee/certificateinformation.h"
#include "e2ee/clientsideencryptiontokenselector.h"
#include "e2ee/corvynsslcertificate.h"
#include "e2ee/pkcs11context.h"
#include "e2ee/pkcs11slotlist.h"
#include "e2ee/pkey.h"

#include <QByteArray>
#include <QHash>
#include <QJsonDocument>
#include <QList>
#include <QObject>
#include <QSharedPointer>
#include <QSslCertificate>
#include <QSslKey>
#include <QString>
#include <QStringList>
#include <QUrlQuery>
#include <QWeakPointer>
#include <functional>
#include <openssl/types.h>
#include <utility>

class QWidget;

namespace Qiv {

class Account;
class ClientSideEncryptionPrompt;

namespace KeychainChunk {
class DeleteJob;
class Job;
class ReadJob;
class WriteJob;
} // namespace KeychainChunk

/// The relative path of the server's end-to-end-encryption API for the account ("…/api/v1/" or,
/// from API version 2.0 on, "…/api/v2/"); callers append the resource.
QString e2eeBaseUrl(const QSharedPointer<Account> &account);

/// The end-to-end-encryption keys of one account: the mnemonic, the user's certificate with its
/// private key (in software or on a hardware token) and the certificates found on the token. The
/// account holds one and binds it right after it is created.
///
/// initialize() sets the keys up: from the keychain, checked against the server; restored from the
/// server's copy of the private key with the mnemonic the user types; newly made, signed by the
/// server and backed up there under a new mnemonic; or taken from a hardware token. Every way ends
/// with initializationFinished. Keychain entries (service: the application name) are named after
/// the credentials' user, a suffix ("_e2e-certificate", "_e2e-private", "_e2e-public",
/// "_e2e-mnemonic"), the server URL and the account id. Questions and warnings go through
/// ClientSideEncryptionPrompt.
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
    /// Hands the chosen token certificate's fingerprint to the account.
    void saveCertificateIdentification() const;
    /// Keeps the token PIN for 24 hours (each call starts its own timer) or until it is forgotten.
    void cacheTokenPin(const QString &pin);

    /// True while a private key, a certificate, a mnemonic or a chosen token certificate is held.
    [[nodiscard]] bool sensitiveDataRemaining() const;
    /// Forgets the sensitive data, then reports initializationFinished with false.
    void failedToInitialize();
    /// True when the user's certificate is signed by the server's public key (PEM).
    [[nodiscard]] bool checkServerPublicKeyValidity(const QByteArray &serverPublicKeyString) const;
    /// The server's public key (PEM) as last fetched with the user's keys, which signs every user's
    /// certificate; empty until then.
    [[nodiscard]] QByteArray serverPublicKey() const { return _serverPublicKey; }
    void setServerPublicKey(const QByteArray &serverPublicKey) { _serverPublicKey = serverPublicKey; }
    /// Whether another user's certificate may be used: its common name is the user id and it is
    /// currently valid; with a server key (PEM), also signed by that key.
    [[nodiscard]] static bool isPeerCertificateUsable(
        const QString &userId, const QSslCertificate &certificate, const QByteArray &serverPublicKey = {});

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
    /// Another user's certificate (PEM) as a software certificate information without private key.
    /// Read once and kept for the account: every metadata document of a folder lists the same
    /// users' certificates.
    [[nodiscard]] CertificateInformation certificateInformationForPem(const QByteArray &pem) const;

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

    /// A certificate signing request (PEM) for the key pair's public key, signed with the private
    /// key, whose subject's common name is the account's user id; empty when it cannot be made.
    /// Makes a mnemonic when none is known. The key pair comes back as the second member.
    std::pair<QByteArray, PKey> generateCSR(PKey keyPair, PKey privateKey);

public Q_SLOTS:
    /// Sets the account's keys up (parent window for the token's dialogs, may be null).
    void initialize(QWidget *settingsDialog);
    /// Opens the account's hardware token with its PIN and takes the chosen certificate; also run
    /// with no window after the token lost its session.
    void initializeHardwareTokenEncryption(QWidget *settingsDialog);
    /// Lists the trusted CA certificates in the debug log.
    void addExtraRootCertificates();
    /// Deletes the private key, certificate and mnemonic from the keychain and drops every secret held.
    void forgetSensitiveData();
    /// Asks the server for the certificates of the users; certificatesFetchedFromServer answers.
    void getUsersPublicKeyFromServer(const QStringList &userIds);
    /// Reads the cached certificate of another user; certificateFetchedFromKeychain answers.
    void fetchCertificateFromKeyChain(const QString &userId);
    /// Caches another user's certificate in the keychain; certificateWriteComplete follows.
    void writeCertificate(const QString &userId, const QSslCertificate &certificate);
    /// Forgets the chosen token certificate and the certificates found, so that another can be chosen.
    void migrateCertificate();

Q_SIGNALS:
    /// The end of a set-up; true only when a new mnemonic was made and stored.
    void initializationFinished(bool isNewMnemonicGenerated = false);
    void sensitiveDataForgotten();
    void privateKeyDeleted();
    void certificateDeleted();
    void mnemonicDeleted();
    /// Another user's cached certificate; null when none is cached or it is not usable.
    void certificateFetchedFromKeychain(QSslCertificate certificate);
    /// The certificates found for the users asked for, by user id; empty on every failure.
    void certificatesFetchedFromServer(const QHash<QString, Qiv::CorvynSslCertificate> &results);
    void certificateWriteComplete(const QSslCertificate &certificate);
    void startingDiscoveryEncryptionUsbToken();
    void finishedDiscoveryEncryptionUsbToken();
    void canEncryptChanged();
    void canDecryptChanged();
    void userCertificateNeedsMigrationChanged();

private Q_SLOTS:
    void generateKeyPair();
    void encryptPrivateKey();
    void publicCertificateFetched(Qiv::KeychainChunk::ReadJob *incoming);
    void publicKeyFetched(Qiv::KeychainChunk::ReadJob *incoming);
    void publicKeyFetchedForUserId(Qiv::KeychainChunk::ReadJob *incoming);
    void privateKeyFetched(Qiv::KeychainChunk::ReadJob *incoming);
    void mnemonicKeyFetched(Qiv::KeychainChunk::ReadJob *incoming);
    void handlePrivateKeyDeleted(const Qiv::KeychainChunk::DeleteJob *incoming);
    void handleCertificateDeleted(const Qiv::KeychainChunk::DeleteJob *incoming);
    void handleMnemonicDeleted(const Qiv::KeychainChunk::DeleteJob *incoming);
    void checkAllSensitiveDataDeleted();
    void getPrivateKeyFromServer();
    void getPublicKeyFromServer();
    void fetchAndValidatePublicKeyFromServer();
    void decryptPrivateKey(const QByteArray &key);
    void fetchCertificateFromKeyChain();
    void fetchPublicKeyFromKeyChain();
    void writePrivateKey();
    void writeCertificate();
    void completeHardwareTokenInitialization(QWidget *settingsDialog);
    void setMnemonic(const QString &mnemonic);

private:
    using JsonHandler = std::function<void(const QJsonDocument &, int)>;
    using KeychainHandler = std::function<void(KeychainChunk::Job *)>;

    /// A GET of the resource below the account's end-to-end API; the reply goes to the handler.
    void getFromServer(const QString &resource, JsonHandler handler, const QUrlQuery &query = {});
    /// Reads the user's own entry with the suffix; the finished job goes to the slot.
    void readOwnEntry(const QString &suffix, void (ClientSideEncryption::*slot)(KeychainChunk::ReadJob *));
    /// Writes the user's own entry with the suffix; the finished job goes to the handler.
    void writeOwnEntry(const QString &suffix, const QByteArray &data, KeychainHandler handler);
    /// Checks that the server holds the user's certificate and private key and that its certificate
    /// is the one loaded from the keychain.
    void checkServerHasSavedKeys();
    /// GETs the key type and calls the success or the failure handler by the reply.
    template<typename OnSuccess, typename OnFailure>
    void checkUserKeyOnServer(const QString &keyType, OnSuccess onSuccess, OnFailure onFailure);
    /// Writes the mnemonic to the keychain and then calls the continuation with the finished job.
    void writeMnemonic(KeychainHandler continuation);
    void writeKeyPair(PKey keyPair, const QByteArray &csr);
    void sendSignRequestCSR(PKey keyPair, const QByteArray &csr);
    /// Stores the token certificate on the server as the user's certificate.
    void sendPublicKey();
    /// Opens a session on the token's slot and logs in with the PIN; false when the set-up ended
    /// (reported, or this object is gone).
    bool logInToToken(PKCS11_slot_st *slot, QWidget *settingsDialog);
    /// Logs in with the cached PIN or asks for one until the token takes it; false when the set-up
    /// ended (the question was cancelled, or this object is gone).
    bool askPinAndLogIn(PKCS11_slot_st *slot, QWidget *settingsDialog);
    /// Adds the slot's certificates that are not self-signed, each with its key on the token; false
    /// when the set-up failed.
    bool collectTokenCertificates(PKCS11_slot_st *slot, QList<CertificateInformation> &found);
    /// Takes the certificate with the chosen fingerprint (any, when none is chosen) after checking that
    /// it may be used and that encryption works with it, and stores it on the server; false when the
    /// set-up ended.
    bool useChosenTokenCertificate(const QList<CertificateInformation> &found, QWidget *settingsDialog);
    /// Shows the passphrase question (pre-filled with the last attempt) and tries the answer on
    /// the stored private key off the GUI thread.
    void askPassphraseAndRestore(const QByteArray &storedKey, const QString &lastAttempt);
    void restoreWithPassphrase(const QByteArray &storedKey, const QString &passphrase);
    /// The user's certificate in the reply to a GET of "public-key"; null when there is none.
    [[nodiscard]] QSslCertificate ownCertificateFromReply(const QJsonDocument &json) const;
    /// The credentials' user name; empty when the account or its credentials are gone.
    [[nodiscard]] QString credentialsUser() const;
    void clearCachedTokenPin();

    QWeakPointer<Account> _account;
    QString _mnemonic;
    ClientSideEncryptionTokenSelector _usbTokenInformation;
    CertificateInformation _certificateInformation;
    QList<CertificateInformation> _tokenCertificates;
    QString _cachedTokenPin;
    // The context outlives the slots enumerated with it.
    Pkcs11Context _pkcs11Context {Pkcs11Context::State::EmptyContext};
    Pkcs11SlotList _tokenSlots;
    /// Rounds of fetching the certificate again because the server's key did not validate it.
    int _certificateValidationRounds = 0;
    QByteArray _serverPublicKey;
    /// certificateInformationForPem()'s certificates by their PEM text.
    mutable QHash<QByteArray, CertificateInformation> _certificatesByPem;
    /// A token set-up is running (its dialogs run nested event loops).
    bool _tokenInitializationRunning = false;
    /// Counts the changes of the mnemonic, so that a late deletion leaves a newer mnemonic alone.
    quint64 _mnemonicGeneration = 0;
};

} // namespace Qiv
