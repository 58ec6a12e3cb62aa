// The file drop: the entries dropped for this account, decrypted and moved into the folder's files
// under free names.
#include "e2ee/clientsideencryption.h"
#include "e2ee/encryptionhelper.h"
#include "e2ee/foldermetadata.h"
#include "e2ee/foldermetadata_p.h"

#include <QJsonDocument>
#include <algorithm>

namespace Qiv {

using namespace FolderMetadataDetail;

// Takes the file drop from stored document to folder entries in two steps. While a document is
// read, parseFileDropPart collects in _fileDropEntries the drops that carry a usable key for this
// account; drops addressed to others only are left out of that list without an error. Later
// moveFromFileDropToFiles decrypts what was collected, picks a free name for each drop and passes
// it to addEncryptedFile. A malformed entry, or a key copy for this account that can't be
// decrypted, stops either step with reportError and false.
bool FolderMetadata::parseFileDropPart(const QJsonDocument &doc)
{
    const QVariantMap fileDrop = doc.object()[filedropJsonKey].toObject().toVariantMap();
    const QString ownUserId = _account->davUser();
    for (auto it = fileDrop.constBegin(); it != fileDrop.constEnd(); ++it) {
        // The cipher text stays in base64 until moveFromFileDropToFiles decodes it, whereas nonce
        // and tag are decoded right here.
        const QVariantMap entryMap = it.value().toMap();
        FileDropEntry entry {it.key(), entryMap[cipherTextJsonKey].toByteArray(),
            QByteArray::fromBase64(entryMap[nonceJsonKey].toByteArray()),
            QByteArray::fromBase64(entryMap[authenticationTagJsonKey].toByteArray()), {}};
        const QVariantList users = entryMap[usersJsonKey].toList();
        for (const QVariant &user : users) {
            const QVariantMap userMap = user.toMap();
            if (userMap[userIdJsonKey].toString() != ownUserId)
                continue;
            // The decrypted key is itself base64 text, hence the second decoding. The account's
            // current certificate selects the private key, unlike decryptOwnMetadataKey, which
            // goes by the certificate stored with the user.
            const QByteArray key = QByteArray::fromBase64(decryptDataWithPrivateKey(
                userMap[encryptedFiledropKeyJsonKey].toByteArray(), _account->e2e()->certificateSha256Fingerprint()));
            // An empty account ID would match a user without an ID in the comparison above, so it
            // counts as a failure too.
            if (ownUserId.isEmpty() || key.isEmpty()) {
                qCWarning(lcCseMetadata) << "Could not parse filedrop data. encryptedFiledropKey decryption failed";
                reportError();
                return false;
            }
            entry.folderDropUser = {ownUserId, key};
            break;
        }
        // Comes before the filter below, so an incomplete entry fails the read even when it is
        // addressed to somebody else.
        if (entry.cipherText.isEmpty() || entry.nonce.isEmpty() || entry.authenticationTag.isEmpty()) {
            qCWarning(lcCseMetadata) << "Could not parse filedrop data. fileDropEntry is invalid for userId"
                                     << entry.folderDropUser.userId;
            reportError();
            return false;
        }
        if (!entry.folderDropUser.userId.isEmpty() && !entry.folderDropUser.decryptedFiledropKey.isEmpty())
            _fileDropEntries.append(entry);
    }
    return true;
}

QString FolderMetadata::freeOriginalFilename(const QString &originalFilename) const
{
    const auto taken = [this](const QString &name) { return positionOfPlainName(name) >= 0; };
    if (!taken(originalFilename))
        return originalFilename;
    // "report.pdf" becomes "report (file drop).pdf", then "report (file drop 2).pdf" and so on; a
    // leading dot does not start the suffix.
    const qsizetype dot = originalFilename.lastIndexOf(QLatin1Char('.'));
    // Position 0 is excluded: ".profile" has its dot there and becomes ".profile (file drop)", as
    // does a name without a dot. Just the last dot counts, so "a.tar.gz" becomes "a.tar (file
    // drop).gz".
    const qsizetype split = dot > 0 ? dot : originalFilename.size();
    const QString stem = originalFilename.left(split);
    const QString suffix = originalFilename.mid(split);
    QString candidate = stem + QStringLiteral(" (file drop)") + suffix;
    for (int number = 2; taken(candidate); ++number)
        candidate = stem + QStringLiteral(" (file drop %1)").arg(number) + suffix;
    return candidate;
}

// Returns false for an empty list as well, so false does not by itself mean an error. After a
// failure halfway the list is kept, and the drops handled before it have already gone through
// addEncryptedFile.
bool FolderMetadata::moveFromFileDropToFiles()
{
    if (_fileDropEntries.isEmpty())
        return false;
    for (const FileDropEntry &entry : std::as_const(_fileDropEntries)) {
        const QByteArray decrypted = EncryptionHelper::decryptThenUnGzipData(
            entry.folderDropUser.decryptedFiledropKey, QByteArray::fromBase64(entry.cipherText), entry.nonce);
        if (decrypted.isEmpty()) {
            qCWarning(lcCseMetadata) << "Could not decrypt filedrop metadata.";
            reportError();
            return false;
        }
        EncryptedFile file
            = parseEncryptedFileFromJson(entry.encryptedFilename, QJsonDocument::fromJson(decrypted).object());
        if (file.originalFilename.isEmpty()) {
            qCWarning(lcCseMetadata) << "Could parse filedrop metadata. Encrypted file" << entry.encryptedFilename
                                     << "metadata is invalid";
            reportError();
            return false;
        }
        // Entries from the folders list have an empty mimetype, so a dropped file without one
        // would look like a folder.
        if (file.mimetype.isEmpty()) {
            qCWarning(lcCseMetadata) << "Could parse filedrop metadata. mimetype is empty for file"
                                     << file.originalFilename;
            reportError();
            return false;
        }
        // A dropped file never replaces an entry of the folder: it gets a free name beside it.
        const bool sameEntry = std::any_of(_files.cbegin(), _files.cend(),
            [&file](const EncryptedFile &existing) { return existing.encryptedFilename == file.encryptedFilename; });
        // An entry already present under the same encrypted name is skipped here, because its own
        // plain name would count as taken and it would be renamed for clashing with itself.
        if (!sameEntry)
            file.originalFilename = freeOriginalFilename(file.originalFilename);
        if (!addEncryptedFile(file))
            return false;
    }
    // Parsed entries and raw JSON go together, and only once each drop was added.
    _fileDropEntries.clear();
    _fileDrop = {};
    return true;
}

} // namespace Qiv
