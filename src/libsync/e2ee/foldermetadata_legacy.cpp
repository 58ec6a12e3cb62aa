// The documents of versions 1 and 1.2: a new one, reading a stored one (with the migration from
// version 1), the key checksum and writing one.
#include "e2ee/clientsideencryption.h"
#include "e2ee/encryptionhelper.h"
#include "e2ee/foldermetadata.h"
#include "e2ee/foldermetadata_p.h"

#include <QCryptographicHash>
#include <QJsonDocument>
#include <algorithm>

namespace Qiv {

using namespace FolderMetadataDetail;

// Creates, reads and writes documents in which one metadata key, encrypted for the account,
// protects a private part of each file. Reading first recovers that key, then decrypts the files
// into _files and at last compares the checksum, which depends on the names in _files and so can't
// be computed sooner. Writing goes the other way and uses the same computeMetadataKeyChecksum, so
// both sides hash the encrypted key text as it is stored. On failure reading leaves
// _isMetadataValid unset, and writing returns an empty array.
void FolderMetadata::initEmptyMetadataLegacy()
{
    _metadataKeyForEncryption = EncryptionHelper::generateRandom(metadataKeySize);
    // Nothing stored has to be opened with an older key, so one key serves both directions.
    _metadataKeyForDecryption = _metadataKeyForEncryption;
    // Without random bytes the new folder stays invalid; emitSetupComplete is called either way.
    _isMetadataValid = !_metadataKeyForEncryption.isEmpty();
    emitSetupComplete();
}

// Sets _isMetadataValid at the very end. An early return can leave a part of the files appended,
// so the entries count only when that flag is set.
void FolderMetadata::setupExistingMetadataLegacy(const QJsonDocument &metadata)
{
    qCDebug(lcCseMetadata) << "Setting up legacy existing metadata version" << _existingMetadataVersion;
    const QJsonObject document = metadata.object();
    const QJsonObject metadataObject = document[metadataJsonKey].toObject();
    ClientSideEncryption *e2e = _account->e2e();

    // Cleared first, so the tests for an empty key below tell whether this document supplied one.
    _metadataKeyForDecryption.clear();
    const QByteArray metadataKeyText = metadataObject[metadataKeyJsonKey].toString().toLocal8Bit();
    if (!metadataKeyText.isEmpty()) {
        const QByteArray decrypted = decryptDataWithPrivateKey(metadataKeyText, e2e->certificateSha256Fingerprint());
        // Three layers of base64 here, but two for the keys of the older list below.
        if (!decrypted.isEmpty())
            _metadataKeyForDecryption
                = QByteArray::fromBase64(QByteArray::fromBase64(QByteArray::fromBase64(decrypted)));
    }

    // The fallback is for version 1 alone. It also applies when a metadataKey is present but could
    // not be decrypted.
    if (_metadataKeyForDecryption.isEmpty() && _existingMetadataVersion == MetadataVersion::Version1) {
        qCDebug(lcCseMetadata) << "Migrating from" << _existingMetadataVersion << "to"
                               << latestSupportedMetadataVersion();
        const QJsonObject metadataKeys = metadataObject[metadataKeysJsonKey].toObject();
        if (metadataKeys.isEmpty()) {
            qCWarning(lcCseMetadata) << "Could not migrate. No metadata keys found!";
            reportError();
            return;
        }
        // QJsonObject returns its keys sorted, so this is the last in that order. The check above
        // makes sure the list is not empty, which constLast requires.
        const QString lastKey = metadataKeys.keys().constLast();
        const QByteArray lastKeyText = metadataKeys[lastKey].toString().toLocal8Bit();
        if (!lastKey.isEmpty() && !lastKeyText.isEmpty()) {
            const QByteArray decrypted = decryptDataWithPrivateKey(lastKeyText, e2e->certificateSha256Fingerprint());
            if (!decrypted.isEmpty())
                _metadataKeyForDecryption = QByteArray::fromBase64(QByteArray::fromBase64(decrypted));
        }
    }

    if (_metadataKeyForDecryption.isEmpty()) {
        qCWarning(lcCseMetadata) << "Could not setup existing metadata with missing metadataKeys!";
        reportError();
        return;
    }
    // A key for writing that was set before is kept; otherwise the folder goes on with the key
    // just read.
    if (_metadataKeyForEncryption.isEmpty())
        _metadataKeyForEncryption = _metadataKeyForDecryption;

    // The text is taken still encrypted, because the checksum covers it in this form and not the
    // decrypted key.
    const QByteArray storedMetadataKey = metadataObject[metadataKeyJsonKey].toString().toUtf8();
    const QByteArray storedChecksum = metadataObject[checksumJsonKey].toString().toUtf8();
    // Kept as raw JSON, which encryptedMetadataLegacy puts back unchanged.
    _fileDrop = document[filedropJsonKey].toObject();

    const QJsonObject files = document[filesJsonKey].toObject();
    for (auto it = files.constBegin(); it != files.constEnd(); ++it) {
        const QJsonObject fileObject = it.value().toObject();
        EncryptedFile file;
        file.encryptedFilename = it.key();
        file.authenticationTag = QByteArray::fromBase64(fileObject[authenticationTagJsonKey].toString().toUtf8());
        file.initializationVector = QByteArray::fromBase64(fileObject[initializationVectorJsonKey].toString().toUtf8());
        // Name, key and mimetype sit in an encrypted JSON object, while tag and vector lie
        // readable beside it. If decryption gives no JSON, the object is empty and the check for
        // an empty name below ends the read.
        const QJsonObject privateObject
            = QJsonDocument::fromJson(EncryptionHelper::decryptStringSymmetric(
                                          _metadataKeyForDecryption, fileObject[encryptedJsonKey].toString().toUtf8()))
                  .object();
        const QString filename = privateObject[filenameJsonKey].toString();
        if (filename.isEmpty()) {
            qCWarning(lcCseMetadata) << "Could not setup legacy metadata. Encrypted file" << it.key()
                                     << "metadata has an empty file name.";
            reportError();
            return;
        }
        // Plain and encrypted name follow the same rule, and a single bad name refuses the whole
        // document.
        if (!isOriginalFilenameValid(filename) || !isOriginalFilenameValid(it.key())) {
            qCWarning(lcCseMetadata) << "Could not setup legacy metadata. Encrypted file" << it.key()
                                     << "metadata has an invalid file name.";
            reportError();
            return;
        }
        file.originalFilename = filename;
        file.encryptionKey = QByteArray::fromBase64(privateObject[keyJsonKey].toString().toUtf8());
        file.mimetype = privateObject[mimetypeJsonKey].toString().toUtf8();
        // Two spellings of the directory type are reduced to one, as parseEncryptedFileFromJson
        // does too.
        if (file.mimetype == inodeDirectoryMimetype)
            file.mimetype = directoryMimetype;
        appendEntry(file);
    }

    const QByteArray computedChecksum = computeMetadataKeyChecksum(storedMetadataKey);
    // A version 1 document is accepted whatever its checksum says; for version 1.2 it must match.
    if (computedChecksum == storedChecksum || _existingMetadataVersion == MetadataVersion::Version1) {
        _isMetadataValid = true;
        return;
    }
    qCWarning(lcCseMetadata) << "Failed to validate checksum for legacy metadata!"
                             << "checksum comparison failed"
                             << "server value" << storedChecksum << "client value" << computedChecksum;
    reportError();
}

// Hashes the mnemonic without spaces, the encrypted names in sorted order and the encrypted key
// text, one after another without separators. With mnemonic "x y", names "b" and "a" and key text
// "k", the input is "xyabk". Any change to order or form makes stored checksums fail.
QByteArray FolderMetadata::computeMetadataKeyChecksum(const QByteArray &metadataKey) const
{
    QCryptographicHash hash(QCryptographicHash::Sha256);
    hash.addData(_account->e2e()->getMnemonic().remove(QLatin1Char(' ')).toUtf8());
    QStringList encryptedNames;
    for (const EncryptedFile &file : _files)
        encryptedNames.append(file.encryptedFilename);
    // Makes the result independent of the order of _files, which may differ between writing and
    // reading.
    std::sort(encryptedNames.begin(), encryptedNames.end());
    for (const QString &name : std::as_const(encryptedNames))
        hash.addData(name.toUtf8());
    hash.addData(metadataKey);
    return hash.result().toHex();
}

QByteArray FolderMetadata::encryptedMetadataLegacy()
{
    if (_metadataKeyForEncryption.isEmpty()) {
        qCWarning(lcCseMetadata) << "Metadata generation failed! Empty metadata key!";
        reportError();
        return {};
    }
    const double version = apiVersion();
    // These two base64 layers are part of the stored format, and reading counts on them.
    const QByteArray encryptedMetadataKey = encryptDataWithPublicKey(
        _metadataKeyForEncryption.toBase64().toBase64(), _account->e2e()->getCertificateInformation());
    // encryptDataWithPublicKey has already reported the error.
    if (encryptedMetadataKey.isEmpty())
        return {};

    // The checksum is taken from the very text stored as metadataKey, since that is what the
    // reader will hash.
    const QJsonObject metadataObject {
        {versionJsonKey, version},
        {metadataKeyJsonKey, QString::fromUtf8(encryptedMetadataKey)},
        {checksumJsonKey, QString::fromLatin1(computeMetadataKeyChecksum(encryptedMetadataKey))},
    };

    QJsonObject files;
    for (const EncryptedFile &file : std::as_const(_files)) {
        // A document with such a name would be refused when read, so none is written.
        if (!isOriginalFilenameValid(file.originalFilename)) {
            qCWarning(lcCseMetadata) << "Metadata generation failed. Invalid original file name for encrypted file"
                                     << file.encryptedFilename;
            reportError();
            return {};
        }
        const QJsonObject privateObject {
            {keyJsonKey, QString::fromLatin1(file.encryptionKey.toBase64())},
            {filenameJsonKey, file.originalFilename},
            {mimetypeJsonKey, QString::fromUtf8(file.mimetype)},
        };
        const QByteArray encrypted = EncryptionHelper::encryptStringSymmetric(
            _metadataKeyForEncryption, QJsonDocument(privateObject).toJson(QJsonDocument::Compact));
        if (encrypted.isEmpty()) {
            qCWarning(lcCseMetadata) << "Metadata generation failed!";
            reportError();
            return {};
        }
        files.insert(file.encryptedFilename,
            QJsonObject {
                {encryptedJsonKey, QString::fromLatin1(encrypted)},
                {initializationVectorJsonKey, QString::fromLatin1(file.initializationVector.toBase64())},
                {authenticationTagJsonKey, QString::fromLatin1(file.authenticationTag.toBase64())},
            });
    }

    QJsonObject document {{metadataJsonKey, metadataObject}};
    // An empty list is left out; reading takes a missing member for an empty object.
    if (!files.isEmpty())
        document.insert(filesJsonKey, files);
    if (!_fileDrop.isEmpty())
        document.insert(filedropJsonKey, _fileDrop);

    // Set once everything succeeded, so a failed attempt leaves the recorded version alone.
    _encryptedMetadataVersion
        = fromItemEncryptionStatusToMedataVersion(EncryptionStatusEnums::fromEndToEndEncryptionApiVersion(version));
    return QJsonDocument(document).toJson(QJsonDocument::Indented);
}

} // namespace Qiv
