// The metadata keys: a new key, the folder's users and the copy of the key encrypted for each, the
// account's own certificate, and the check of a key against the folder's checksums.
#include "checksums.h"
#include "e2ee/certificateinformation.h"
#include "e2ee/clientsideencryption.h"
#include "e2ee/encryptionhelper.h"
#include "e2ee/foldermetadata.h"
#include "e2ee/foldermetadata_p.h"

namespace Qiv {

using namespace FolderMetadataDetail;

// Encrypts and decrypts keys with the account's certificates and keeps the users of a root folder
// in step with its metadata key. addUser and removeUser follow one order: draw a new key, change
// _folderUsers, then let updateUsersEncryptedMetadataKey encrypt that key for the users; run
// earlier, the last step would spread the former key. _metadataKeyForEncryption is the key for
// writing, _metadataKeyForDecryption the one that opened the stored document, and the two differ
// once a new key was drawn. Child folders have no users, so changes to users are refused there.
QByteArray FolderMetadata::decryptDataWithPrivateKey(
    const QByteArray &base64Data, const QByteArray &certificateFingerprint) const
{
    ClientSideEncryption *e2e = _account->e2e();
    const std::optional<QByteArray> decrypted = EncryptionHelper::decryptStringAsymmetric(
        e2e->getCertificateInformationByFingerprint(certificateFingerprint), e2e->paddingMode(), *e2e, base64Data);
    // An empty plain text is treated like a failed decryption, so callers need to test for an
    // empty result only. Any base64 layers inside the result are theirs to remove.
    if (!decrypted || decrypted->isEmpty()) {
        qCWarning(lcCseMetadata) << "ERROR. Could not decrypt the metadata key";
        reportError();
        return {};
    }
    return *decrypted;
}

// Callers put on one base64 layer less than the reading side takes off: encryptedMetadataLegacy
// encodes twice and setupExistingMetadataLegacy decodes three times. Change both sides together.
QByteArray FolderMetadata::encryptDataWithPublicKey(
    const QByteArray &binaryDatadata, const CertificateInformation &certificateInformation) const
{
    ClientSideEncryption *e2e = _account->e2e();
    const std::optional<QByteArray> encrypted
        = EncryptionHelper::encryptStringAsymmetric(certificateInformation, e2e->paddingMode(), *e2e, binaryDatadata);
    if (!encrypted || encrypted->isEmpty()) {
        qCWarning(lcCseMetadata) << "fail to encryptDataWithPublicKey";
        reportError();
        return {};
    }
    return *encrypted;
}

// Versions before 2 have no such checksums and pass. From version 2 on, a key needs at least 16
// bytes and its first 16 are hashed, so a longer key is judged by its beginning. Without a list of
// checksums the length decides.
bool FolderMetadata::verifyMetadataKey(const QByteArray &metadataKey) const
{
    if (!isVersion2OrLater(_existingMetadataVersion))
        return true;
    if (metadataKey.size() < metadataKeySize)
        return false;
    return _keyChecksums.isEmpty() || _keyChecksums.contains(calcSha256(metadataKey.left(metadataKeySize)));
}

// Adds the new key's checksum to those held, so verifyMetadataKey accepts it and the former keys
// stay listed. The users' copies are not touched: the caller has to run
// updateUsersEncryptedMetadataKey afterwards.
void FolderMetadata::createNewMetadataKeyForEncryption()
{
    if (!_isRootEncryptedFolder)
        return;
    _metadataKeyForEncryption = EncryptionHelper::generateRandom(metadataKeySize);
    if (!_metadataKeyForEncryption.isEmpty())
        _keyChecksums.insert(calcSha256(_metadataKeyForEncryption));
}

void FolderMetadata::updateUsersEncryptedMetadataKey()
{
    if (!_isRootEncryptedFolder) {
        qCWarning(lcCseMetadata) << "Could not update folder users in a non top level folder.";
        return;
    }
    // Leaves before the loop, so the users keep the copies they have when no key could be
    // generated.
    if (_metadataKeyForEncryption.isEmpty()) {
        qCWarning(lcCseMetadata) << "Could not update folder users with empty metadataKey!";
        return;
    }
    for (UserWithFolderAccess &user : _folderUsers) {
        // The account's own entry that opened the key read stays as it is while key and certificate
        // stay: its cipher text is then one the account decrypted already.
        const bool ownEntryAsRead = !_ownUserAsRead.userId.isEmpty() && user.userId == _ownUserAsRead.userId
            && user.certificatePem == _ownUserAsRead.certificatePem
            && user.encryptedMetadataKey == _ownUserAsRead.encryptedMetadataKey
            && _metadataKeyForEncryption == _metadataKeyForDecryption;
        // After addUser the two keys differ, so the own entry is encrypted anew like the others.
        // With the key unchanged it is skipped, unless updateSelfCertificate stored another
        // certificate.
        if (ownEntryAsRead)
            continue;
        const QByteArray encryptedKey = encryptDataWithPublicKey(
            _metadataKeyForEncryption, _account->e2e()->certificateInformationForPem(user.certificatePem));
        if (encryptedKey.isEmpty()) {
            qCWarning(lcCseMetadata) << "Could not update folder users with empty encryptedMetadataKey!";
            continue;
        }
        user.encryptedMetadataKey = encryptedKey;
    }
}

bool FolderMetadata::addUser(const QString &userId, const QSslCertificate &certificate, CertificateType certificateType)
{
    if (!_isRootEncryptedFolder) {
        qCWarning(lcCseMetadata) << "Could not add a folder user to a non top level folder.";
        return false;
    }
    const CertificateInformation certificateInformation(certificateType == CertificateType::HardwareCertificate
            ? CertificateInformation::HardwareCertificate
            : CertificateInformation::SoftwareCorvynCertificate,
        {}, QSslCertificate(certificate));
    // Checked before the key is drawn, so a refused call leaves both key and users as they were.
    if (userId.isEmpty() || certificate.isNull() || !certificateInformation.canEncrypt()) {
        qCWarning(lcCseMetadata) << "Could not add a folder user. Invalid userId or certificate." << userId
                                 << (certificate.isNull() ? "user certificate is invalid" : "user certificate is valid")
                                 << (certificateInformation.canEncrypt()
                                            ? "certificate of share receiver user can encrypt"
                                            : "certificate of share receiver user cannot encrypt");
        return false;
    }
    createNewMetadataKeyForEncryption();
    // The key must exist by now, as the new entry is encrypted with it. An entry of the same ID is
    // replaced, so adding a user again swaps the certificate.
    _folderUsers.insert(userId,
        {userId, certificate.toPem(), encryptDataWithPublicKey(_metadataKeyForEncryption, certificateInformation)});
    // The other users still hold copies of the former key until this runs.
    updateUsersEncryptedMetadataKey();
    return true;
}

// The new key keeps the removed user's old copy from opening what is written afterwards. An ID
// that is not in the list still leads to a new key and to true.
bool FolderMetadata::removeUser(const QString &userId)
{
    if (!_isRootEncryptedFolder) {
        qCWarning(lcCseMetadata) << "Could not add remove folder user from a non top level folder.";
        return false;
    }
    if (userId.isEmpty()) {
        qCWarning(lcCseMetadata) << "Could not remove a folder user. Invalid userId.";
        return false;
    }
    createNewMetadataKeyForEncryption();
    _folderUsers.remove(userId);
    updateUsersEncryptedMetadataKey();
    return true;
}

// Changes the certificate alone. The encrypted key beside it still belongs to the old certificate
// until updateUsersEncryptedMetadataKey runs.
void FolderMetadata::updateSelfCertificate()
{
    const QSslCertificate certificate = _account->e2e()->getCertificate();
    const auto it = _folderUsers.find(_account->davUser());
    // Without a certificate of its own the account keeps the one stored rather than none.
    if (it != _folderUsers.end() && !certificate.isNull())
        it->certificatePem = certificate.toPem();
}

} // namespace Qiv
