// Forgetting the keys: their keychain entries deleted, every secret held dropped.
#include "account/account.h"
#include "e2ee/clientsideencryption.h"
#include "e2ee/clientsideencryption_p.h"
#include "e2ee/encryptionhelper.h"
#include "keychain/keychainchunk.h"

namespace Qiv {

using namespace ClientSideEncryptionDetail;

namespace {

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

// Memory is cleared at once, except that the mnemonic waits for its keychain entry to go when
// there is a user name. The three deletions finish later, in no fixed order, and each successful
// one runs checkAllSensitiveDataDeleted() again.
void ClientSideEncryption::forgetSensitiveData()
{
    // Comes before the early return because sensitiveDataRemaining() does not count the PIN, which
    // would otherwise stay cached.
    clearCachedTokenPin();
    if (!sensitiveDataRemaining()) {
        // With nothing held no job is started, so sensitiveDataForgotten is emitted from here.
        checkAllSensitiveDataDeleted();
        return;
    }

    const auto account = _account.toStrongRef();
    const QString user = credentialsUser();
    if (account && !user.isEmpty()) {
        const auto startDeletion
            = [&](const QString &suffix, void (ClientSideEncryption::*handler)(const KeychainChunk::DeleteJob *)) {
                  auto job = new KeychainChunk::DeleteJob(account.data(), user + suffix, false);
                  // Stamps the job with the count at its start. If it starts at 3 and a restore
                  // raises the count to 4, handleMnemonicDeleted() sees 3 against 4 and keeps the
                  // new mnemonic.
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

    // A chosen token certificate counts as sensitive data, so the final check cannot pass while
    // this fingerprint is set.
    _usbTokenInformation.setSha256Fingerprint({});
    if (account)
        account->setEncryptionCertificateFingerprint({});
    // The slots were enumerated with the context, so they are released before it is cleared below.
    _tokenSlots.reset();
    _certificateInformation.clear();
    _tokenCertificates.clear();
    _pkcs11Context.clear();
    // Without a user name no deletion job runs, so no handler would clear the mnemonic later.
    if (user.isEmpty())
        setMnemonic(QString());
    // Emitted only after the keys are dropped, so that a receiver reading the properties gets the
    // new state.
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

// When the deletion fails the mnemonic stays held, and sensitiveDataRemaining() keeps reporting
// it.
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

// Once nothing is held, each further successful deletion emits sensitiveDataForgotten again, so
// receivers must cope with repeats.
void ClientSideEncryption::checkAllSensitiveDataDeleted()
{
    if (!sensitiveDataRemaining()) {
        Q_EMIT sensitiveDataForgotten();
        return;
    }
    // Also reached in a normal run, when the private key's or certificate's entry is deleted
    // before the mnemonic's.
    qCWarning(lcCse) << "Some sensitive data emaining:"
                     << "Private key:" << (getPrivateKey().isEmpty() ? "is empty" : "is not empty")
                     << "Certificate is null:" << (getCertificate().isNull() ? "true" : "false")
                     << "Mnemonic:" << (_mnemonic.isEmpty() ? "is empty" : "is not empty");
}

} // namespace Qiv
