// Reading a stored document of version 2: its users, the signature, the metadata key and the encrypted
// list of files and folders.
#include "e2ee/certificateinformation.h"
#include "e2ee/clientsideencryption.h"
#include "e2ee/encryptionhelper.h"
#include "e2ee/foldermetadata.h"
#include "e2ee/foldermetadata_p.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <algorithm>

namespace Qiv {

using namespace FolderMetadataDetail;

namespace {

/// The value of the last member called name at the top level of a JSON object's text, as written
/// (a string with its quotes); empty without one. The text is one that QJsonDocument read as an
/// object, which keeps the last of members of the same name.
QByteArrayView topLevelMemberText(QByteArrayView json, QByteArrayView name)
{
    // Overwritten by each match, so the last one wins. In
    // {"counter":1,"a":{"counter":7},"counter":5} the result is 5, as the 7 lies at depth 2. The
    // result is a view and lives no longer than the text.
    QByteArrayView found;
    QByteArrayView lastString;
    int depth = 0;
    for (qsizetype i = 0; i < json.size(); ++i) {
        const char c = json[i];
        if (c == '"') {
            // A string is consumed as a whole, so braces and colons inside it don't disturb depth
            // or matching. A backslash also skips the character after it, which keeps an escaped
            // quote from ending the string.
            const qsizetype start = i + 1;
            for (++i; i < json.size() && json[i] != '"'; ++i) {
                if (json[i] == '\\')
                    ++i;
            }
            // A text that breaks off inside a string, or right after a backslash, leaves i at or
            // beyond the end; min keeps the slice within bounds.
            lastString = json.sliced(start, std::min(i, json.size()) - start);
        } else if (c == '{' || c == '[') {
            ++depth;
        } else if (c == '}' || c == ']') {
            --depth;
        } else if (c == ':' && depth == 1 && lastString == name) {
            // In a valid text the member's name is the string just before.
            qsizetype start = i + 1;
            while (start < json.size() && QByteArrayView(" \t\r\n").contains(json[start]))
                ++start;
            qsizetype end = start;
            while (end < json.size() && !QByteArrayView(",}] \t\r\n").contains(json[end]))
                ++end;
            // The index i stays at the colon, so the outer loop still walks over the value and
            // counts its braces.
            found = json.sliced(start, end - start);
        }
    }
    return found;
}

/// The counter when the member's text is a JSON integer from 0 to FolderMetadata::maxCounter that the
/// parsed value holds as well. QJsonValue keeps a number as a double where it is no integer of 64
/// bits, and takes 5.0 or 1e3 for integers: only the text tells an integer exactly.
std::optional<quint64> counterOf(const QJsonValue &value, QByteArrayView text)
{
    // Nineteen digits stay below the limit of 64 unsigned bits, so the conversion can't overflow.
    // "0" passes, while "07", "-1", "5.0" and "1e3" do not.
    const bool digitsOnly = !text.isEmpty() && text.size() <= 19 && (text.size() == 1 || text.front() != '0')
        && std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
    if (!digitsOnly)
        return std::nullopt;
    bool ok = false;
    const quint64 counter = text.toByteArray().toULongLong(&ok);
    // The parsed value has to agree with the text. The default of -1 stands for a value that is no
    // integer, and a counter of at most 19 digits can't equal it.
    if (!ok || counter > FolderMetadata::maxCounter || value.toInteger(-1) != qint64(counter))
        return std::nullopt;
    return counter;
}

} // namespace

// Each step relies on those before it: the signature is tested with the users' certificates, the
// inner part needs the metadata key, and the key is checked against the checksums before any file
// is taken over. A failing step ends the read, and _isMetadataValid is set only after the last
// one.
void FolderMetadata::setupExistingMetadata(const QJsonDocument &document)
{
    if (_existingMetadataVersion == MetadataVersion::VersionUndefined) {
        qCWarning(lcCseMetadata) << "Could not setup metadata. Incorrect version" << _existingMetadataVersion;
        reportError();
        return;
    }
    if (!isVersion2OrLater(_existingMetadataVersion)) {
        // Signatures belong to version 2, so a document of an older version that comes with one is
        // refused instead of being read without checking it.
        if (!_initialSignature.isEmpty()) {
            qCWarning(lcCseMetadata) << "Could not setup legacy metadata with a V2 signature.";
            reportError();
            return;
        }
        setupExistingMetadataLegacy(document);
        return;
    }

    qCDebug(lcCseMetadata) << "Setting up latest metadata version" << _existingMetadataVersion;
    const QJsonObject documentObject = document.object();

    if (!readFolderUsers(documentObject))
        return;

    // Comes before anything in the document is decrypted.
    if (!checkSignature(document))
        return;

    // A child folder has no users, so this changes nothing there and both keys must have been set
    // beforehand.
    decryptOwnMetadataKey();

    _fileDrop = documentObject[filedropJsonKey].toObject();
    // Does not depend on the metadata key: each drop has a key of its own, encrypted for the
    // account. It can therefore precede the check below.
    if (!parseFileDropPart(document)) {
        qCWarning(lcCseMetadata) << "Could not parse filedrop part";
        return;
    }

    // Catches three cases at once: the account is not among the users, its copy could not be
    // decrypted, or a child folder was given no key.
    if (_metadataKeyForDecryption.isEmpty() || _metadataKeyForEncryption.isEmpty()) {
        qCWarning(lcCseMetadata) << "Could not setup metadata key!";
        reportError();
        return;
    }

    // The text is kept beside the parsed object because the counter is checked by its digits as
    // written.
    QByteArray innerText;
    if (!decryptMetadataPart(documentObject, &innerText))
        return;
    const QJsonObject inner = QJsonDocument::fromJson(innerText).object();
    if (!readKeyChecksumsAndCounter(inner, innerText))
        return;
    if (!readFilesAndFolders(inner))
        return;
    _isMetadataValid = true;
}

bool FolderMetadata::readFolderUsers(const QJsonObject &documentObject)
{
    const QJsonArray users = documentObject[usersJsonKey].toArray();
    // A root folder must list users and a child folder must not. Both wrong cases make the two
    // sides equal: root with an empty list, or child with a filled one.
    if (_isRootEncryptedFolder == users.isEmpty()) {
        qCCritical(lcCseMetadata) << (_isRootEncryptedFolder ? "is root encrypted folder" : "is child encrypted folder")
                                  << users;
        qCWarning(lcCseMetadata) << "Could not decrypt metadata key. Users array is invalid!";
        reportError();
        return false;
    }
    for (const QJsonValue &user : users) {
        const QJsonObject userObject = user.toObject();
        const UserWithFolderAccess folderUser {userObject[userIdJsonKey].toString(),
            userObject[certificateJsonKey].toString().toUtf8(),
            userObject[encryptedMetadataKeyJsonKey].toString().toUtf8()};
        // Keyed by user ID, so a later entry with the same ID replaces the earlier one.
        _folderUsers.insert(folderUser.userId, folderUser);
    }
    return true;
}

// A signature must be present for every folder, but only a root folder has the user certificates
// to test it with. For a child folder _signerUserId stays as it was.
bool FolderMetadata::checkSignature(const QJsonDocument &document)
{
    if (_initialSignature.isEmpty()) {
        qCWarning(lcCseMetadata) << "Signature is empty";
        reportError();
        return false;
    }
    if (_isRootEncryptedFolder) {
        _signerUserId = verifiedSigner(document);
        if (_signerUserId.isEmpty()) {
            qCWarning(lcCseMetadata) << "Could not parse encrypred folder metadata. Failed to verify signature!";
            reportError();
            return false;
        }
    }
    return true;
}

void FolderMetadata::decryptOwnMetadataKey()
{
    const auto ownUser = _folderUsers.constFind(_account->davUser());
    if (ownUser != _folderUsers.constEnd()) {
        // The key copy was encrypted for the certificate stored in the entry, which may differ
        // from the account's current one, so the fingerprint comes from the entry.
        const QByteArray fingerprint
            = _account->e2e()->certificateInformationForPem(ownUser->certificatePem).sha256Fingerprint();
        const QByteArray key
            = QByteArray::fromBase64(decryptDataWithPrivateKey(ownUser->encryptedMetadataKey, fingerprint));
        // Set even when decryption failed: both keys are then empty, and setupExistingMetadata
        // stops on that.
        _metadataKeyForEncryption = key;
        _metadataKeyForDecryption = key;
        // Remembered so that updateUsersEncryptedMetadataKey can tell that this entry needs no new
        // encryption.
        if (!key.isEmpty())
            _ownUserAsRead = *ownUser;
    }
}

bool FolderMetadata::decryptMetadataPart(const QJsonObject &documentObject, QByteArray *innerText)
{
    const QJsonObject metadataObject = documentObject[metadataJsonKey].toObject();
    _metadataNonce = QByteArray::fromBase64(metadataObject[nonceJsonKey].toString().toUtf8());
    const QString cipherTextWithNonce = metadataObject[cipherTextJsonKey].toString();
    // Only the part before the first '|' is cipher text: "QUJD|bm9uY2U=" gives "QUJD", decoded
    // "ABC". The nonce comes from its own member above. Without a '|' the whole text is used.
    const QByteArray cipherText = QByteArray::fromBase64(cipherTextWithNonce.section(QLatin1Char('|'), 0, 0).toUtf8());
    const QByteArray plainText
        = EncryptionHelper::decryptThenUnGzipData(_metadataKeyForDecryption, cipherText, _metadataNonce);
    if (plainText.isEmpty()) {
        qCWarning(lcCseMetadata) << "Could not decrypt cipher text!";
        reportError();
        return false;
    }

    *innerText = plainText;
    return true;
}

// Takes over the checksums before the key is verified, since verifyMetadataKey looks in
// _keyChecksums.
bool FolderMetadata::readKeyChecksumsAndCounter(const QJsonObject &inner, const QByteArray &innerText)
{
    QSet<QByteArray> keyChecksums;
    for (const QJsonValue &checksum : inner[keyChecksumsJsonKey].toArray()) {
        const QByteArray text = checksum.toVariant().toString().toUtf8();
        if (!text.isEmpty())
            keyChecksums.insert(text);
    }
    // A document without checksums leaves those already held in place, and the key is then checked
    // against them.
    if (!keyChecksums.isEmpty())
        _keyChecksums = keyChecksums;

    if (!verifyMetadataKey(_metadataKeyForDecryption)) {
        qCWarning(lcCseMetadata) << "Could not verify metadataKey!";
        reportError();
        return false;
    }

    // A malformed counter is no reason to refuse the document: it is logged and _counter keeps its
    // value. A missing one is passed over silently.
    if (const auto counter = counterOf(inner[counterJsonKey], topLevelMemberText(innerText, counterJsonKey.toLatin1())))
        _counter = *counter;
    else if (inner.contains(counterJsonKey))
        qCWarning(lcCseMetadata) << "Ignoring a counter that is no integer from 0 to" << maxCounter;
    return true;
}

// Gathers files and folders in a local list and hands it to setEntries at the end, so one bad
// entry leaves the present entries untouched.
bool FolderMetadata::readFilesAndFolders(const QJsonObject &inner)
{
    QList<EncryptedFile> files;
    const QJsonObject filesObject = inner[filesJsonKey].toObject();
    for (auto it = filesObject.constBegin(); it != filesObject.constEnd(); ++it) {
        const EncryptedFile file = parseEncryptedFileFromJson(it.key(), it.value());
        // An empty name is how parseEncryptedFileFromJson signals a rejected entry.
        if (file.originalFilename.isEmpty()) {
            qCWarning(lcCseMetadata) << "Could not setup metadata. Encrypted file" << it.key()
                                     << "metadata is invalid.";
            reportError();
            return false;
        }
        files.append(file);
    }
    const QJsonObject foldersObject = inner[foldersJsonKey].toObject();
    for (auto it = foldersObject.constBegin(); it != foldersObject.constEnd(); ++it) {
        const QString folderName = it.value().toString();
        // toString gives an empty text for anything but a string, so a value of the wrong type
        // ends here too.
        if (folderName.isEmpty()) {
            qCWarning(lcCseMetadata) << "Could not setup metadata. Encrypted folder" << it.key()
                                     << "metadata has an empty file name.";
            reportError();
            return false;
        }
        if (!isOriginalFilenameValid(folderName) || !isOriginalFilenameValid(it.key())) {
            qCWarning(lcCseMetadata) << "Could not setup metadata. Encrypted folder" << it.key()
                                     << "metadata has an invalid file name.";
            reportError();
            return false;
        }
        // A folder is stored as a mere pair of encrypted and plain name, so key, vector, tag and
        // mimetype stay empty.
        EncryptedFile folder;
        folder.encryptedFilename = it.key();
        folder.originalFilename = folderName;
        files.append(folder);
    }
    setEntries(files);
    return true;
}

// Returns the first user whose certificate both carries the user's ID as common name and verifies
// the signature, or an empty string if there is none.
QString FolderMetadata::verifiedSigner(const QJsonDocument &document) const
{
    const QByteArray cmsContent = QByteArray::fromBase64(_initialSignature);
    // What is verified is the base64 text of the prepared document and not the raw JSON, so writer
    // and reader must prepare it byte for byte alike.
    const QByteArray signedData = prepareMetadataForSignature(document).toBase64();
    QStringList userIds = _folderUsers.keys();
    // Sorting makes the outcome the same on each run, whatever order the user table yields.
    userIds.sort();
    for (const QString &userId : std::as_const(userIds)) {
        const QByteArray &pem = _folderUsers[userId].certificatePem;
        // A certificate only speaks for the user it was issued to.
        const QSslCertificate certificate = _account->e2e()->certificateInformationForPem(pem).getCertificate();
        if (userId.isEmpty() || !certificate.subjectInfo(QSslCertificate::CommonName).contains(userId))
            continue;
        // Only this user's certificate is passed, so a success can be attributed to that user.
        if (_account->e2e()->verifySignatureCryptographicMessageSyntax(cmsContent, signedData, {pem}))
            return userId;
    }
    return {};
}

// Used for listed files and for dropped ones. A rejected entry comes back with an empty
// originalFilename, which callers have to test; for an empty name the error report is left to
// them.
FolderMetadata::EncryptedFile FolderMetadata::parseEncryptedFileFromJson(
    const QString &encryptedFilename, const QJsonValue &fileJSON) const
{
    const QJsonObject fileObject = fileJSON.toObject();
    const QString filename = fileObject[filenameJsonKey].toString();
    if (filename.isEmpty()) {
        qCWarning(lcCseMetadata) << "skipping encrypted file" << encryptedFilename << "metadata has an empty file name";
        return {};
    }
    // The encrypted name is a path segment on the server: it follows the same rule.
    if (!isOriginalFilenameValid(filename) || !isOriginalFilenameValid(encryptedFilename)) {
        qCWarning(lcCseMetadata) << "skipping encrypted file" << encryptedFilename
                                 << "metadata has an invalid file name";
        reportError();
        return {};
    }
    EncryptedFile file;
    file.encryptedFilename = encryptedFilename;
    file.authenticationTag = QByteArray::fromBase64(fileObject[authenticationTagJsonKey].toString().toUtf8());
    file.initializationVector = QByteArray::fromBase64(fileObject[initializationVectorJsonKey].toString().toUtf8());
    // The vector may be stored under either name, and initializationVector takes precedence when
    // both are there.
    if (file.initializationVector.isEmpty())
        file.initializationVector = QByteArray::fromBase64(fileObject[nonceJsonKey].toString().toUtf8());
    file.originalFilename = filename;
    file.encryptionKey = QByteArray::fromBase64(fileObject[keyJsonKey].toString().toUtf8());
    file.mimetype = fileObject[mimetypeJsonKey].toString().toUtf8();
    if (file.mimetype == inodeDirectoryMimetype)
        file.mimetype = directoryMimetype;
    return file;
}

} // namespace Qiv
