// A key pair made on this device: its signing request, its keychain entries, the server's signature, and
// the certificate stored on the server.
#include "account/account.h"
#include "e2ee/bio.h"
#include "e2ee/clientsideencryption.h"
#include "e2ee/clientsideencryption_p.h"
#include "e2ee/encryptionhelper.h"
#include "e2ee/pkeyctx.h"
#include "e2ee/signpublickeyapijob.h"
#include "e2ee/storepublickeyapijob.h"
#include "keychain/keychainchunk.h"

#include <QScopeGuard>
#include <memory>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>

namespace Qiv {

using namespace ClientSideEncryptionDetail;

namespace {
// Sets up a new key pair as a chain of steps, the later ones started from the handler of the step
// before. generateKeyPair makes the pair and has its request built, then the mnemonic, the private
// key and the public key go to the keychain, and the request goes to the server. The certificate
// that comes back must match the pair before fetchAndValidatePublicKeyFromServer takes over. The
// pair itself is moved from step to step. sendPublicKey stands apart from this chain and stores
// the current certificate on the server.
constexpr int RsaKeyBits = 2048;

using X509ReqPtr = std::unique_ptr<X509_REQ, OpenSslDeleter<X509_REQ, X509_REQ_free>>;
using X509NamePtr = std::unique_ptr<X509_NAME, OpenSslDeleter<X509_NAME, X509_NAME_free>>;

/// The key's private half as unencrypted PEM; empty when it cannot be written.
QByteArray unencryptedPrivateKeyPem(EVP_PKEY *key)
{
    Bio bio;
    // With no cipher and no passphrase given, OpenSSL writes the key in the clear, so the caller
    // holds secret text from here on.
    if (PEM_write_bio_PrivateKey(bio, key, nullptr, nullptr, 0, nullptr, nullptr) <= 0)
        return {};
    return BIO2ByteArray(bio);
}
} // namespace

void ClientSideEncryption::generateKeyPair()
{
    qCInfo(lcCse) << "No public key, generating a pair.";
    PKeyCtx context(EVP_PKEY_RSA);
    // The key size can be set only on a context already initialised for key generation, so the
    // order of these two calls matters.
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
    // The key is read back from its PEM to get a second handle: signingKey signs the request and
    // ends there, while keyPair travels on through the chain.
    privateKeyBio.write(privateKeyPem);
    // The wipe has to come after both uses of the PEM, in setPrivateKey and in the bio.
    EncryptionHelper::wipe(privateKeyPem);
    PKey signingKey = PKey::readPrivateKey(privateKeyBio);
    qCDebug(lcCse) << "Key correctly generated";

    auto [csr, pair] = generateCSR(std::move(keyPair), std::move(signingKey));
    // The shared pointer keeps the pair alive until the keychain job ends. It also lets the
    // handler move the pair out although a lambda's captures are const; after that move the held
    // pair is spent, so the handler serves one call.
    auto heldPair = std::make_shared<PKey>(std::move(pair));
    // The mnemonic is stored before the keys: when the keychain refuses it, neither key entry is
    // written and no request reaches the server.
    writeMnemonic([this, heldPair, csr = csr](KeychainChunk::Job *job) {
        if (job->error() != QKeychain::NoError) {
            failedToInitialize();
            return;
        }
        writeKeyPair(std::move(*heldPair), csr);
    });
}

// Builds the request and hands the key pair back with it. When a step fails the request is empty,
// but the pair is still returned, because it was moved in and the caller has no other handle to
// it.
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
    // OpenSSL's error queue belongs to the thread; clearing it on each way out keeps errors from
    // here from being reported by a later, unrelated call.
    const auto clearErrors = qScopeGuard(ERR_clear_error);

    const X509ReqPtr request(X509_REQ_new());
    // A request that could not be allocated counts as result 0, so one branch handles both
    // failures. The value 0 stands for version 1, the one PKCS#10 version.
    const int versionResult = request ? X509_REQ_set_version(request.get(), 0) : 0;
    if (versionResult != 1) {
        const unsigned long error = ERR_get_error();
        qCWarning(lcCse) << "Error setting the version on the certificate signing request" << 0 << versionResult
                         << ERR_lib_error_string(error) << ERR_reason_error_string(error);
        return {QByteArray(), std::move(keyPair)};
    }
    const X509NamePtr name(X509_NAME_new());
    for (const auto &[field, value] : subject) {
        // Length -1 makes OpenSSL read up to the terminating zero, position -1 appends, and the
        // last 0 starts a new name component, so the entries keep the order of the table.
        if (!name
            || X509_NAME_add_entry_by_txt(name.get(), field, MBSTRING_ASC,
                   reinterpret_cast<const unsigned char *>(value.constData()), -1, -1, 0)
                != 1) {
            qCWarning(lcCse) << "Error Generating the Certificate while adding" << field << value;
            return {QByteArray(), std::move(keyPair)};
        }
    }
    // The request takes a copy of the name, so the name is still freed by its own pointer.
    if (X509_REQ_set_subject_name(request.get(), name.get()) != 1) {
        qCWarning(lcCse) << "Error setting the subject name on the certificate signing request";
        return {QByteArray(), std::move(keyPair)};
    }
    if (X509_REQ_set_pubkey(request.get(), keyPair) != 1) {
        qCWarning(lcCse) << "Error setting the public key on the csr";
        return {QByteArray(), std::move(keyPair)};
    }
    // Signing comes last because the signature covers the subject and the public key set above.
    // Success is the signature's length, 256 bytes for a 2048-bit RSA key, and not 1, hence the
    // different test.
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
    // A mnemonic that exists already is kept. A new one is made here at the latest, since
    // generateKeyPair writes it to the keychain next.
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
    // The entries are written one after the other, private key first, so an error in either stops
    // the chain before the server is asked to sign.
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
        // The handler captures the pair again because the outer handler, and its captures, may be
        // gone when this job finishes.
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
    // The pair is kept until the reply arrives, as the certificate can only be compared with it
    // then.
    connect(job, &SignPublicKeyApiJob::jsonReceived, this, [this, heldPair](const QJsonDocument &json, int statusCode) {
        if (statusCode != 200) {
            qCWarning(lcCse) << "The server did not sign the certificate request:" << statusCode;
            failedToInitialize();
            return;
        }
        setCertificate(QSslCertificate(ocsData(json).value(u"public-key").toString().toLocal8Bit(), QSsl::Pem));
        const X509Ptr certificate = readCertificate(getCertificate().toPem());
        // X509_check_private_key returns 1 when the certificate's public key belongs to the pair.
        // A certificate for some other key would be useless, as nothing encrypted for it could be
        // decrypted here; an unreadable one gives a null pointer and fails too.
        if (certificate && X509_check_private_key(certificate.get(), *heldPair) == 1) {
            fetchAndValidatePublicKeyFromServer();
            return;
        }
        // ERR_get_error removes the oldest entry and returns 0 once the queue is empty, so the
        // loop logs the whole queue and leaves it empty.
        while (const unsigned long error = ERR_get_error())
            qCWarning(lcCse) << ERR_lib_error_string(error);
        failedToInitialize();
    });
    job->start();
}

void ClientSideEncryption::sendPublicKey()
{
    const auto account = _account.toStrongRef();
    if (!account)
        return;
    auto job = new StorePublicKeyApiJob(account, e2eeBaseUrl(account) + QStringLiteral("public-key"));
    job->setPublicKey(getCertificate().toPem());
    connect(job, &StorePublicKeyApiJob::jsonReceived, this, [this](const QJsonDocument &, int statusCode) {
        // The fingerprint is saved only after the server has accepted the certificate, or, in the
        // 409 case below, has proved to hold the same one.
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
            // A reply without a readable certificate gives a null one, which is refused before the
            // SHA-256 digests are compared. The status tested here is that of this second request,
            // not the 409.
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

} // namespace Qiv
