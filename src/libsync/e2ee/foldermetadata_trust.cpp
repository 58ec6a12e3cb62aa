// Whether a document read may be trusted after what the journal holds of the folder, and what it
// then holds.
#include "e2ee/clientsideencryption.h"
#include "e2ee/foldermetadata.h"
#include "e2ee/foldermetadata_p.h"
#include "syncjournaldb.h"

#include <QCryptographicHash>
#include <algorithm>

namespace Qiv {

using namespace FolderMetadataDetail;

bool FolderMetadata::isTrustedAfter(const EncryptedFolderTrust &seen)
{
    _errorString.clear();
    if (!_isMetadataValid) {
        _errorString = tr("The folder's metadata could not be read.");
    } else if (static_cast<int>(existingMetadataEncryptionStatus()) < static_cast<int>(seen.encryptionStatus)) {
        _errorString = tr("The server sent an older version of the folder's metadata than the one seen before.");
    } else if (isVersion2OrLater(_existingMetadataVersion) && _counter < seen.counter) {
        _errorString = tr("The server sent an older copy of the folder's metadata than the one seen before.");
    } else if (_isRootEncryptedFolder && isVersion2OrLater(_existingMetadataVersion)) {
        if (!seen.userIds.isEmpty() && !seen.userIds.contains(_signerUserId) && _signerUserId != _account->davUser())
            _errorString = tr("The folder's metadata was signed by a user who had no access to it before.");
        else if (!_keyChecksums.contains(seen.keyChecksums))
            _errorString = tr("The folder's metadata no longer lists every key the folder was encrypted with.");
        else if (const QString userId = userWithUnvouchedCertificate(seen); !userId.isEmpty())
            //: %1: a user id
            _errorString = tr("The folder's metadata lists a certificate for %1 that neither was accepted before nor "
                              "is signed by the server's key.")
                               .arg(userId);
    }
    if (_errorString.isEmpty())
        return true;
    qCWarning(lcCseMetadata) << "Refusing the metadata:" << _errorString;
    reportError();
    return false;
}

QString FolderMetadata::userWithUnvouchedCertificate(const EncryptedFolderTrust &seen) const
{
    // A server can list a user known to the folder with a certificate of its own making, and have
    // the next write encrypt the folder's key for it: only the certificate accepted before, or one
    // the server's key signed, speaks for a user.
    const QByteArray serverKey = _account->e2e()->serverPublicKey();
    const bool firstSight = seen.userIds.isEmpty();
    QStringList userIds = _folderUsers.keys();
    userIds.sort();
    for (const QString &userId : std::as_const(userIds)) {
        const QSslCertificate certificate
            = _account->e2e()->certificateInformationForPem(_folderUsers[userId].certificatePem).getCertificate();
        const QByteArray pinned = seen.certificateFingerprints.value(userId);
        const bool changed = !pinned.isEmpty() && pinned != certificate.digest(QCryptographicHash::Sha256).toHex();
        const bool unvouched = (firstSight && !serverKey.isEmpty()) || changed;
        if (unvouched
            && (serverKey.isEmpty() || !ClientSideEncryption::isPeerCertificateUsable(userId, certificate, serverKey)))
            return userId;
    }
    return QString();
}

EncryptedFolderTrust FolderMetadata::trustAfterAcceptance(const EncryptedFolderTrust &seen) const
{
    EncryptedFolderTrust trust = seen;
    const bool written = _encryptedMetadataVersion != MetadataVersion::VersionUndefined && !_writtenTakenAsRead;
    const MetadataVersion version = written ? _encryptedMetadataVersion : _existingMetadataVersion;
    trust.counter = std::max(seen.counter, written ? newCounter().value_or(_counter) : _counter);
    trust.encryptionStatus = std::max(seen.encryptionStatus, fromMedataVersionToItemEncryptionStatus(version));
    if (_isRootEncryptedFolder && isVersion2OrLater(version)) {
        trust.userIds = QSet<QString>(_folderUsers.keyBegin(), _folderUsers.keyEnd());
        trust.certificateFingerprints.clear();
        for (auto it = _folderUsers.cbegin(); it != _folderUsers.cend(); ++it) {
            const QSslCertificate certificate
                = _account->e2e()->certificateInformationForPem(it->certificatePem).getCertificate();
            trust.certificateFingerprints.insert(it.key(), certificate.digest(QCryptographicHash::Sha256).toHex());
        }
        trust.keyChecksums.unite(_keyChecksums);
    }
    return trust;
}

bool FolderMetadata::acceptInJournal(SyncJournalDb &journal, const QByteArray &folderId)
{
    if (!_hasInitialMetadata)
        return true;
    EncryptedFolderTrust seen;
    // Without the record nothing can vouch for the document.
    if (!journal.getE2EeFolderTrust(folderId, &seen)) {
        qCWarning(lcCseMetadata) << "Could not read what was accepted before of folder" << folderId;
        _errorString = tr("The sync journal could not be read.");
        return false;
    }
    if (!isTrustedAfter(seen))
        return false;
    // Read while this client may still hold a lock of the folder, the document may be one stored
    // under that lock, which goes again when the lock is released rolling it back: remembered, it
    // would make the document of before look like an older copy.
    if (!journal.e2EeLockedFolder(folderId).isEmpty())
        return true;
    if (!journal.setE2EeFolderTrust(folderId, trustAfterAcceptance(seen)))
        qCWarning(lcCseMetadata) << "Could not record the metadata of folder" << folderId;
    return true;
}

} // namespace Qiv
