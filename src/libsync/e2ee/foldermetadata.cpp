#include "e2ee/foldermetadata.h"

#include "checksums.h"
#include "e2ee/certificateinformation.h"
#include "e2ee/clientsideencryption.h"
#include "e2ee/encryptedfoldermetadatahandler.h"
#include "e2ee/encryptionhelper.h"
#include "services/clientstatusreporting.h"
#include "syncjournaldb.h"
#include "utility.h"

#include <QCryptographicHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QTimer>
#include <algorithm>
#include <utility>

namespace Qiv {

Q_LOGGING_CATEGORY(lcCseMetadata, "corvyn.metadata", QtInfoMsg)

namespace {

const auto metadataJsonKey = QStringLiteral("metadata");
const auto usersJsonKey = QStringLiteral("users");
const auto filedropJsonKey = QStringLiteral("filedrop");
const auto versionJsonKey = QStringLiteral("version");
const auto cipherTextJsonKey = QStringLiteral("ciphertext");
const auto nonceJsonKey = QStringLiteral("nonce");
const auto authenticationTagJsonKey = QStringLiteral("authenticationTag");
const auto userIdJsonKey = QStringLiteral("userId");
const auto certificateJsonKey = QStringLiteral("certificate");
const auto encryptedMetadataKeyJsonKey = QStringLiteral("encryptedMetadataKey");
const auto encryptedFiledropKeyJsonKey = QStringLiteral("encryptedFiledropKey");
const auto counterJsonKey = QStringLiteral("counter");
const auto filesJsonKey = QStringLiteral("files");
const auto foldersJsonKey = QStringLiteral("folders");
const auto keyChecksumsJsonKey = QStringLiteral("keyChecksums");
const auto keyJsonKey = QStringLiteral("key");
const auto filenameJsonKey = QStringLiteral("filename");
const auto mimetypeJsonKey = QStringLiteral("mimetype");
const auto initializationVectorJsonKey = QStringLiteral("initializationVector");
const auto encryptedJsonKey = QStringLiteral("encrypted");
const auto metadataKeyJsonKey = QStringLiteral("metadataKey");
const auto metadataKeysJsonKey = QStringLiteral("metadataKeys");
const auto checksumJsonKey = QStringLiteral("checksum");

const QByteArray directoryMimetype = QByteArrayLiteral("httpd/unix-directory");
const QByteArray inodeDirectoryMimetype = QByteArrayLiteral("inode/directory");

constexpr int metadataKeySize = 16;

/// Whether the "files" member is exactly what FolderMetadata::convertFileToJsonObject() writes for
/// the entry read from it.
bool isWrittenForm(const QJsonObject &member, const FolderMetadata::EncryptedFile &file)
{
    const auto holds = [&member](const QString &key, const QString &text) {
        const QJsonValue value = member.value(key);
        return value.isString() && value.toString() == text;
    };
    return member.size() == 5 && !file.isDirectory()
        && holds(keyJsonKey, QString::fromLatin1(file.encryptionKey.toBase64()))
        && holds(filenameJsonKey, file.originalFilename) && holds(mimetypeJsonKey, QString::fromUtf8(file.mimetype))
        && holds(nonceJsonKey, QString::fromLatin1(file.initializationVector.toBase64()))
        && holds(authenticationTagJsonKey, QString::fromLatin1(file.authenticationTag.toBase64()));
}

bool isVersion2OrLater(FolderMetadata::MetadataVersion version)
{
    return version == FolderMetadata::MetadataVersion::Version2_0
        || version == FolderMetadata::MetadataVersion::Version2_1;
}

} // namespace

bool FolderMetadata::EncryptedFile::isDirectory() const
{
    return mimetype.isEmpty() || mimetype == directoryMimetype || mimetype == inodeDirectoryMimetype;
}

FolderMetadata::FolderMetadata(const AccountPtr &account, const QString &remoteFolderRoot, const QByteArray &metadata,
    const RootEncryptedFolderInfo &rootEncryptedFolderInfo, const QByteArray &signature, FolderType folderType,
    QObject *parent)
    : FolderMetadata(account, remoteFolderRoot, !metadata.isEmpty(), QJsonDocument::fromJson(metadata),
        rootEncryptedFolderInfo, signature, folderType, parent)
{
}

FolderMetadata::FolderMetadata(const AccountPtr &account, const QString &remoteFolderRoot, const QJsonDocument &reply,
    const RootEncryptedFolderInfo &rootEncryptedFolderInfo, const QByteArray &signature, FolderType folderType,
    QObject *parent)
    : FolderMetadata(account, remoteFolderRoot, true, reply, rootEncryptedFolderInfo, signature, folderType, parent)
{
}

FolderMetadata::FolderMetadata(const AccountPtr &account, const QString &remoteFolderRoot, bool hasMetadata,
    const QJsonDocument &reply, const RootEncryptedFolderInfo &rootEncryptedFolderInfo, const QByteArray &signature,
    FolderType folderType, QObject *parent)
    : QObject(parent)
    , _account(account)
    , _remoteFolderRoot(Utility::noLeadingSlashPath(Utility::noTrailingSlashPath(remoteFolderRoot)))
    , _hasInitialMetadata(hasMetadata)
    , _initialMetadataText(metadataTextOfReply(reply))
    , _initialDocument(QJsonDocument::fromJson(_initialMetadataText.toUtf8()))
    , _isRootEncryptedFolder(folderType == FolderType::Root)
    , _metadataKeyForEncryption(rootEncryptedFolderInfo.keyForEncryption)
    , _metadataKeyForDecryption(rootEncryptedFolderInfo.keyForDecryption)
    , _keyChecksums(rootEncryptedFolderInfo.keyChecksums)
    , _existingMetadataVersion(versionOfDocument(_initialDocument.object()))
    , _initialSignature(signature)
{
    if (!_isRootEncryptedFolder && !rootEncryptedFolderInfo.keysSet() && !rootEncryptedFolderInfo.path.isEmpty()) {
        startFetchRootE2eeFolderMetadata(rootEncryptedFolderInfo.path);
        return;
    }
    initMetadata();
}

FolderMetadata::~FolderMetadata() = default;

void FolderMetadata::initMetadata()
{
    if (!_hasInitialMetadata) {
        initEmptyMetadata();
        return;
    }
    qCDebug(lcCseMetadata) << "Setting up existing metadata";
    setupExistingMetadata(std::exchange(_initialDocument, {}));
    if (_metadataKeyForDecryption.isEmpty() || _metadataKeyForEncryption.isEmpty())
        qCWarning(lcCseMetadata) << "Failed to setup FolderMetadata. Could not parse/create metadataKey!";
    emitSetupComplete();
}

void FolderMetadata::startFetchRootE2eeFolderMetadata(const QString &path)
{
    _encryptedFolderMetadataHandler = std::make_unique<EncryptedFolderMetadataHandler>(_account,
        Utility::trailingSlashPath(_remoteFolderRoot) + path, _remoteFolderRoot, nullptr, QStringLiteral("/"));
    connect(_encryptedFolderMetadataHandler.get(), &EncryptedFolderMetadataHandler::fetchFinished, this,
        &FolderMetadata::slotRootE2eeFolderMetadataReceived);
    _encryptedFolderMetadataHandler->fetchMetadata(
        RootEncryptedFolderInfo::makeDefault(), EncryptedFolderMetadataHandler::FetchMode::AllowEmptyMetadata);
}

void FolderMetadata::slotRootE2eeFolderMetadataReceived(int statusCode, const QString &message)
{
    if (statusCode == 200) {
        const QSharedPointer<FolderMetadata> rootMetadata = _encryptedFolderMetadataHandler->folderMetadata();
        if (rootMetadata && rootMetadata->isValid() && rootMetadata->isVersion2AndUp()) {
            _metadataKeyForEncryption = rootMetadata->binaryMetadataKeyForEncryption();
            if (isVersion2AndUp()) {
                _metadataKeyForDecryption = rootMetadata->binaryMetadataKeyForDecryption();
                _keyChecksums = rootMetadata->keyChecksums();
            }
        }
    } else {
        qCWarning(lcCseMetadata) << "Could not fetch root folder metadata" << statusCode << message;
        reportError();
    }
    initMetadata();
}

void FolderMetadata::initEmptyMetadata()
{
    if (apiVersion() < 2.0) {
        initEmptyMetadataLegacy();
        return;
    }
    if (_isRootEncryptedFolder) {
        ClientSideEncryption *e2e = _account->e2e();
        const auto certificateType = e2e->useTokenBasedEncryption() ? CertificateType::HardwareCertificate
                                                                    : CertificateType::SoftwareCorvynCertificate;
        if (!addUser(_account->davUser(), e2e->getCertificate(), certificateType)) {
            qCWarning(lcCseMetadata) << "Empty metadata setup failed. Could not add first user.";
            reportError();
            emitSetupComplete();
            return;
        }
        _metadataKeyForDecryption = _metadataKeyForEncryption;
    } else if (_metadataKeyForEncryption.isEmpty()) {
        // Without the top-level folder's key the new document could never be written.
        qCWarning(lcCseMetadata) << "Empty metadata setup failed. The top-level folder's metadata key is missing.";
        reportError();
        emitSetupComplete();
        return;
    }
    _isMetadataValid = true;
    emitSetupComplete();
}

void FolderMetadata::initEmptyMetadataLegacy()
{
    _metadataKeyForEncryption = EncryptionHelper::generateRandom(metadataKeySize);
    _metadataKeyForDecryption = _metadataKeyForEncryption;
    _isMetadataValid = !_metadataKeyForEncryption.isEmpty();
    emitSetupComplete();
}

void FolderMetadata::emitSetupComplete()
{
    QTimer::singleShot(0, this, &FolderMetadata::setupComplete);
}

void FolderMetadata::setupExistingMetadata(const QJsonDocument &document)
{
    if (_existingMetadataVersion == MetadataVersion::VersionUndefined) {
        qCWarning(lcCseMetadata) << "Could not setup metadata. Incorrect version" << _existingMetadataVersion;
        reportError();
        return;
    }
    if (!isVersion2OrLater(_existingMetadataVersion)) {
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

    const QJsonArray users = documentObject[usersJsonKey].toArray();
    if (_isRootEncryptedFolder == users.isEmpty()) {
        qCCritical(lcCseMetadata) << (_isRootEncryptedFolder ? "is root encrypted folder" : "is child encrypted folder")
                                  << users;
        qCWarning(lcCseMetadata) << "Could not decrypt metadata key. Users array is invalid!";
        reportError();
        return;
    }
    for (const QJsonValue &user : users) {
        const QJsonObject userObject = user.toObject();
        const UserWithFolderAccess folderUser {userObject[userIdJsonKey].toString(),
            userObject[certificateJsonKey].toString().toUtf8(),
            userObject[encryptedMetadataKeyJsonKey].toString().toUtf8()};
        _folderUsers.insert(folderUser.userId, folderUser);
    }

    if (_initialSignature.isEmpty()) {
        qCWarning(lcCseMetadata) << "Signature is empty";
        reportError();
        return;
    }
    if (_isRootEncryptedFolder) {
        _signerUserId = verifiedSigner(document);
        if (_signerUserId.isEmpty()) {
            qCWarning(lcCseMetadata) << "Could not parse encrypred folder metadata. Failed to verify signature!";
            reportError();
            return;
        }
    }

    const auto ownUser = _folderUsers.constFind(_account->davUser());
    if (ownUser != _folderUsers.constEnd()) {
        const QByteArray fingerprint
            = _account->e2e()->certificateInformationForPem(ownUser->certificatePem).sha256Fingerprint();
        const QByteArray key
            = QByteArray::fromBase64(decryptDataWithPrivateKey(ownUser->encryptedMetadataKey, fingerprint));
        _metadataKeyForEncryption = key;
        _metadataKeyForDecryption = key;
        if (!key.isEmpty())
            _ownUserAsRead = *ownUser;
    }

    _fileDrop = documentObject[filedropJsonKey].toObject();
    if (!parseFileDropPart(document)) {
        qCWarning(lcCseMetadata) << "Could not parse filedrop part";
        return;
    }

    if (_metadataKeyForDecryption.isEmpty() || _metadataKeyForEncryption.isEmpty()) {
        qCWarning(lcCseMetadata) << "Could not setup metadata key!";
        reportError();
        return;
    }

    const QJsonObject metadataObject = documentObject[metadataJsonKey].toObject();
    _metadataNonce = QByteArray::fromBase64(metadataObject[nonceJsonKey].toString().toUtf8());
    const QString cipherTextWithNonce = metadataObject[cipherTextJsonKey].toString();
    const QByteArray cipherText = QByteArray::fromBase64(cipherTextWithNonce.section(QLatin1Char('|'), 0, 0).toUtf8());
    const QByteArray plainText
        = EncryptionHelper::decryptThenUnGzipData(_metadataKeyForDecryption, cipherText, _metadataNonce);
    if (plainText.isEmpty()) {
        qCWarning(lcCseMetadata) << "Could not decrypt cipher text!";
        reportError();
        return;
    }

    const QJsonObject inner = QJsonDocument::fromJson(plainText).object();
    QSet<QByteArray> keyChecksums;
    for (const QJsonValue &checksum : inner[keyChecksumsJsonKey].toArray()) {
        const QByteArray text = checksum.toVariant().toString().toUtf8();
        if (!text.isEmpty())
            keyChecksums.insert(text);
    }
    if (!keyChecksums.isEmpty())
        _keyChecksums = keyChecksums;

    if (!verifyMetadataKey(_metadataKeyForDecryption)) {
        qCWarning(lcCseMetadata) << "Could not verify metadataKey!";
        reportError();
        return;
    }

    bool counterRead = false;
    const quint64 counter = inner[counterJsonKey].toVariant().toULongLong(&counterRead);
    if (counterRead)
        _counter = counter;

    QList<EncryptedFile> files;
    const QJsonObject filesObject = inner[filesJsonKey].toObject();
    for (auto it = filesObject.constBegin(); it != filesObject.constEnd(); ++it) {
        const EncryptedFile file = parseEncryptedFileFromJson(it.key(), it.value());
        if (file.originalFilename.isEmpty()) {
            qCWarning(lcCseMetadata) << "Could not setup metadata. Encrypted file" << it.key()
                                     << "metadata is invalid.";
            reportError();
            return;
        }
        if (isWrittenForm(it.value().toObject(), file))
            _writtenFormsAsRead.insert(it.key(), {file, it.value()});
        files.append(file);
    }
    const QJsonObject foldersObject = inner[foldersJsonKey].toObject();
    for (auto it = foldersObject.constBegin(); it != foldersObject.constEnd(); ++it) {
        const QString folderName = it.value().toString();
        if (folderName.isEmpty()) {
            qCWarning(lcCseMetadata) << "Could not setup metadata. Encrypted folder" << it.key()
                                     << "metadata has an empty file name.";
            reportError();
            return;
        }
        if (!isOriginalFilenameValid(folderName) || !isOriginalFilenameValid(it.key())) {
            qCWarning(lcCseMetadata) << "Could not setup metadata. Encrypted folder" << it.key()
                                     << "metadata has an invalid file name.";
            reportError();
            return;
        }
        EncryptedFile folder;
        folder.encryptedFilename = it.key();
        folder.originalFilename = folderName;
        files.append(folder);
    }
    _files = files;
    _isMetadataValid = true;
}

QString FolderMetadata::verifiedSigner(const QJsonDocument &document) const
{
    const QByteArray cmsContent = QByteArray::fromBase64(_initialSignature);
    const QByteArray signedData = prepareMetadataForSignature(document).toBase64();
    QStringList userIds = _folderUsers.keys();
    userIds.sort();
    for (const QString &userId : std::as_const(userIds)) {
        const QByteArray &pem = _folderUsers[userId].certificatePem;
        // A certificate only speaks for the user it was issued to.
        const QSslCertificate certificate = _account->e2e()->certificateInformationForPem(pem).getCertificate();
        if (userId.isEmpty() || !certificate.subjectInfo(QSslCertificate::CommonName).contains(userId))
            continue;
        if (_account->e2e()->verifySignatureCryptographicMessageSyntax(cmsContent, signedData, {pem}))
            return userId;
    }
    return {};
}

QByteArray FolderMetadata::decryptDataWithPrivateKey(
    const QByteArray &base64Data, const QByteArray &certificateFingerprint) const
{
    ClientSideEncryption *e2e = _account->e2e();
    const std::optional<QByteArray> decrypted = EncryptionHelper::decryptStringAsymmetric(
        e2e->getCertificateInformationByFingerprint(certificateFingerprint), e2e->paddingMode(), *e2e, base64Data);
    if (!decrypted || decrypted->isEmpty()) {
        qCWarning(lcCseMetadata) << "ERROR. Could not decrypt the metadata key";
        reportError();
        return {};
    }
    return *decrypted;
}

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

bool FolderMetadata::parseFileDropPart(const QJsonDocument &doc)
{
    const QVariantMap fileDrop = doc.object()[filedropJsonKey].toObject().toVariantMap();
    const QString ownUserId = _account->davUser();
    for (auto it = fileDrop.constBegin(); it != fileDrop.constEnd(); ++it) {
        const QVariantMap entryMap = it.value().toMap();
        FileDropEntry entry {it.key(), entryMap[cipherTextJsonKey].toByteArray(),
            QByteArray::fromBase64(entryMap[nonceJsonKey].toByteArray()),
            QByteArray::fromBase64(entryMap[authenticationTagJsonKey].toByteArray()), {}};
        const QVariantList users = entryMap[usersJsonKey].toList();
        for (const QVariant &user : users) {
            const QVariantMap userMap = user.toMap();
            if (userMap[userIdJsonKey].toString() != ownUserId)
                continue;
            const QByteArray key = QByteArray::fromBase64(decryptDataWithPrivateKey(
                userMap[encryptedFiledropKeyJsonKey].toByteArray(), _account->e2e()->certificateSha256Fingerprint()));
            if (ownUserId.isEmpty() || key.isEmpty()) {
                qCWarning(lcCseMetadata) << "Could not parse filedrop data. encryptedFiledropKey decryption failed";
                reportError();
                return false;
            }
            entry.folderDropUser = {ownUserId, key};
            break;
        }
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

void FolderMetadata::setupExistingMetadataLegacy(const QJsonDocument &metadata)
{
    qCDebug(lcCseMetadata) << "Setting up legacy existing metadata version" << _existingMetadataVersion;
    const QJsonObject document = metadata.object();
    const QJsonObject metadataObject = document[metadataJsonKey].toObject();
    ClientSideEncryption *e2e = _account->e2e();

    _metadataKeyForDecryption.clear();
    const QByteArray metadataKeyText = metadataObject[metadataKeyJsonKey].toString().toLocal8Bit();
    if (!metadataKeyText.isEmpty()) {
        const QByteArray decrypted = decryptDataWithPrivateKey(metadataKeyText, e2e->certificateSha256Fingerprint());
        if (!decrypted.isEmpty())
            _metadataKeyForDecryption
                = QByteArray::fromBase64(QByteArray::fromBase64(QByteArray::fromBase64(decrypted)));
    }

    if (_metadataKeyForDecryption.isEmpty() && _existingMetadataVersion == MetadataVersion::Version1) {
        qCDebug(lcCseMetadata) << "Migrating from" << _existingMetadataVersion << "to"
                               << latestSupportedMetadataVersion();
        const QJsonObject metadataKeys = metadataObject[metadataKeysJsonKey].toObject();
        if (metadataKeys.isEmpty()) {
            qCWarning(lcCseMetadata) << "Could not migrate. No metadata keys found!";
            reportError();
            return;
        }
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
    if (_metadataKeyForEncryption.isEmpty())
        _metadataKeyForEncryption = _metadataKeyForDecryption;

    const QByteArray storedMetadataKey = metadataObject[metadataKeyJsonKey].toString().toUtf8();
    const QByteArray storedChecksum = metadataObject[checksumJsonKey].toString().toUtf8();
    _fileDrop = document[filedropJsonKey].toObject();

    const QJsonObject files = document[filesJsonKey].toObject();
    for (auto it = files.constBegin(); it != files.constEnd(); ++it) {
        const QJsonObject fileObject = it.value().toObject();
        EncryptedFile file;
        file.encryptedFilename = it.key();
        file.authenticationTag = QByteArray::fromBase64(fileObject[authenticationTagJsonKey].toString().toUtf8());
        file.initializationVector = QByteArray::fromBase64(fileObject[initializationVectorJsonKey].toString().toUtf8());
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
        if (!isOriginalFilenameValid(filename) || !isOriginalFilenameValid(it.key())) {
            qCWarning(lcCseMetadata) << "Could not setup legacy metadata. Encrypted file" << it.key()
                                     << "metadata has an invalid file name.";
            reportError();
            return;
        }
        file.originalFilename = filename;
        file.encryptionKey = QByteArray::fromBase64(privateObject[keyJsonKey].toString().toUtf8());
        file.mimetype = privateObject[mimetypeJsonKey].toString().toUtf8();
        if (file.mimetype == inodeDirectoryMimetype)
            file.mimetype = directoryMimetype;
        _files.append(file);
    }

    const QByteArray computedChecksum = computeMetadataKeyChecksum(storedMetadataKey);
    if (computedChecksum == storedChecksum || _existingMetadataVersion == MetadataVersion::Version1) {
        _isMetadataValid = true;
        return;
    }
    qCWarning(lcCseMetadata) << "Failed to validate checksum for legacy metadata!"
                             << "checksum comparison failed"
                             << "server value" << storedChecksum << "client value" << computedChecksum;
    reportError();
}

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
    if (file.initializationVector.isEmpty())
        file.initializationVector = QByteArray::fromBase64(fileObject[nonceJsonKey].toString().toUtf8());
    file.originalFilename = filename;
    file.encryptionKey = QByteArray::fromBase64(fileObject[keyJsonKey].toString().toUtf8());
    file.mimetype = fileObject[mimetypeJsonKey].toString().toUtf8();
    if (file.mimetype == inodeDirectoryMimetype)
        file.mimetype = directoryMimetype;
    return file;
}

QJsonObject FolderMetadata::convertFileToJsonObject(const EncryptedFile *encryptedFile) const
{
    if (!encryptedFile || !isOriginalFilenameValid(encryptedFile->originalFilename)) {
        qCWarning(lcCseMetadata) << "Metadata generation failed. Invalid original file name.";
        return {};
    }
    return {
        {keyJsonKey, QString::fromLatin1(encryptedFile->encryptionKey.toBase64())},
        {filenameJsonKey, encryptedFile->originalFilename},
        {mimetypeJsonKey, QString::fromUtf8(encryptedFile->mimetype)},
        {nonceJsonKey, QString::fromLatin1(encryptedFile->initializationVector.toBase64())},
        {authenticationTagJsonKey, QString::fromLatin1(encryptedFile->authenticationTag.toBase64())},
    };
}

FolderMetadata::MetadataVersion FolderMetadata::setupVersionFromExistingMetadata(const QByteArray &metadata)
{
    return versionOfDocument(
        QJsonDocument::fromJson(metadataTextOfReply(QJsonDocument::fromJson(metadata)).toUtf8()).object());
}

QString FolderMetadata::metadataTextOfReply(const QJsonDocument &reply)
{
    return reply.object()[QStringLiteral("ocs")][QStringLiteral("data")][QStringLiteral("meta-data")].toString();
}

FolderMetadata::MetadataVersion FolderMetadata::versionOfDocument(const QJsonObject &document)
{
    const QJsonObject metadataObject = document[metadataJsonKey].toObject();

    QString version;
    if (metadataObject.contains(versionJsonKey)) {
        const QJsonValue value = metadataObject[versionJsonKey];
        if (value.isString())
            version = value.toString();
        else if (value.isDouble())
            version = QString::number(value.toDouble(), 'f', 1);
    } else if (document.contains(versionJsonKey)) {
        const QVariant value = document[versionJsonKey].toVariant();
        if (value.typeId() == QMetaType::QString)
            version = value.toString();
        else if (value.typeId() == QMetaType::Double)
            version = QString::number(value.toDouble(), 'f', 1);
        else if (value.typeId() == QMetaType::LongLong || value.typeId() == QMetaType::Int)
            version = QString::number(value.toLongLong()) + QStringLiteral(".0");
    } else {
        return MetadataVersion::Version1;
    }

    if (version == u"1.2")
        return MetadataVersion::Version1_2;
    if (version == u"2.0" || version == u"2")
        return MetadataVersion::Version2_0;
    if (version == u"2.1")
        return MetadataVersion::Version2_1;
    return MetadataVersion::Version1;
}

QByteArray FolderMetadata::prepareMetadataForSignature(const QJsonDocument &fullMetadata)
{
    QJsonObject object = fullMetadata.object();
    object.remove(filedropJsonKey);
    if (object.contains(usersJsonKey)) {
        QJsonArray users;
        for (const QJsonValue &user : object[usersJsonKey].toArray()) {
            QJsonObject userObject = user.toObject();
            userObject.remove(encryptedFiledropKeyJsonKey);
            users.append(userObject);
        }
        object.insert(usersJsonKey, users);
    }
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

bool FolderMetadata::isOriginalFilenameValid(const QString &originalFilename)
{
    return !originalFilename.isEmpty() && originalFilename != u"." && originalFilename != u".."
        && !originalFilename.contains(QLatin1Char('/')) && !originalFilename.contains(QLatin1Char('\\'))
        && !originalFilename.contains(QChar::Null);
}

EncryptionStatusEnums::ItemEncryptionStatus FolderMetadata::fromMedataVersionToItemEncryptionStatus(
    MetadataVersion metadataVersion)
{
    using Status = EncryptionStatusEnums::ItemEncryptionStatus;
    switch (metadataVersion) {
    case MetadataVersion::Version1:
        return Status::Encrypted;
    case MetadataVersion::Version1_2:
        return Status::EncryptedMigratedV1_2;
    case MetadataVersion::Version2_0:
    case MetadataVersion::Version2_1:
        return Status::EncryptedMigratedV2_0;
    case MetadataVersion::VersionUndefined:
        break;
    }
    return Status::NotEncrypted;
}

FolderMetadata::MetadataVersion FolderMetadata::fromItemEncryptionStatusToMedataVersion(
    EncryptionStatusEnums::ItemEncryptionStatus encryptionStatus)
{
    using Status = EncryptionStatusEnums::ItemEncryptionStatus;
    switch (encryptionStatus) {
    case Status::Encrypted:
        return MetadataVersion::Version1;
    case Status::EncryptedMigratedV1_2:
        return MetadataVersion::Version1_2;
    case Status::EncryptedMigratedV2_0:
        return MetadataVersion::Version2_0;
    case Status::NotEncrypted:
        break;
    }
    return MetadataVersion::VersionUndefined;
}

bool FolderMetadata::isVersion2AndUp() const
{
    return isVersion2OrLater(_existingMetadataVersion);
}

EncryptionStatusEnums::ItemEncryptionStatus FolderMetadata::existingMetadataEncryptionStatus() const
{
    return fromMedataVersionToItemEncryptionStatus(_existingMetadataVersion);
}

EncryptionStatusEnums::ItemEncryptionStatus FolderMetadata::encryptedMetadataEncryptionStatus() const
{
    return fromMedataVersionToItemEncryptionStatus(_encryptedMetadataVersion);
}

FolderMetadata::MetadataVersion FolderMetadata::latestSupportedMetadataVersion() const
{
    return fromItemEncryptionStatusToMedataVersion(
        EncryptionStatusEnums::fromEndToEndEncryptionApiVersion(apiVersion()));
}

bool FolderMetadata::encryptedMetadataNeedUpdate() const
{
    return static_cast<int>(_existingMetadataVersion) < static_cast<int>(latestSupportedMetadataVersion());
}

double FolderMetadata::apiVersion() const
{
    return _account->capabilities().clientSideEncryptionVersion();
}

bool FolderMetadata::verifyMetadataKey(const QByteArray &metadataKey) const
{
    if (!isVersion2OrLater(_existingMetadataVersion))
        return true;
    if (metadataKey.size() < metadataKeySize)
        return false;
    return _keyChecksums.isEmpty() || _keyChecksums.contains(calcSha256(metadataKey.left(metadataKeySize)));
}

QByteArray FolderMetadata::computeMetadataKeyChecksum(const QByteArray &metadataKey) const
{
    QCryptographicHash hash(QCryptographicHash::Sha256);
    hash.addData(_account->e2e()->getMnemonic().remove(QLatin1Char(' ')).toUtf8());
    QStringList encryptedNames;
    for (const EncryptedFile &file : _files)
        encryptedNames.append(file.encryptedFilename);
    std::sort(encryptedNames.begin(), encryptedNames.end());
    for (const QString &name : std::as_const(encryptedNames))
        hash.addData(name.toUtf8());
    hash.addData(metadataKey);
    return hash.result().toHex();
}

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
    trust.counter = std::max(seen.counter, written ? newCounter() : _counter);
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

bool FolderMetadata::addEncryptedFile(const EncryptedFile &f)
{
    if (!_isMetadataValid) {
        qCWarning(lcCseMetadata) << "Could not add encrypted file to non-initialized metadata!";
        return false;
    }
    if (!isOriginalFilenameValid(f.originalFilename) || !isOriginalFilenameValid(f.encryptedFilename)) {
        qCWarning(lcCseMetadata) << "Could not add encrypted file with invalid original file name.";
        reportError();
        return false;
    }
    removeEncryptedFile(f.originalFilename);
    _files.append(f);
    return true;
}

bool FolderMetadata::removeEncryptedFile(const QString &originalFilename)
{
    const auto it = std::find_if(_files.begin(), _files.end(),
        [&originalFilename](const EncryptedFile &file) { return file.originalFilename == originalFilename; });
    if (it == _files.end())
        return false;
    _files.erase(it);
    return true;
}

void FolderMetadata::removeAllEncryptedFiles()
{
    _files.clear();
}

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
    if (userId.isEmpty() || certificate.isNull() || !certificateInformation.canEncrypt()) {
        qCWarning(lcCseMetadata) << "Could not add a folder user. Invalid userId or certificate." << userId
                                 << (certificate.isNull() ? "user certificate is invalid" : "user certificate is valid")
                                 << (certificateInformation.canEncrypt()
                                            ? "certificate of share receiver user can encrypt"
                                            : "certificate of share receiver user cannot encrypt");
        return false;
    }
    createNewMetadataKeyForEncryption();
    _folderUsers.insert(userId,
        {userId, certificate.toPem(), encryptDataWithPublicKey(_metadataKeyForEncryption, certificateInformation)});
    updateUsersEncryptedMetadataKey();
    return true;
}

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

void FolderMetadata::updateSelfCertificate()
{
    const QSslCertificate certificate = _account->e2e()->getCertificate();
    const auto it = _folderUsers.find(_account->davUser());
    // Without a certificate of its own the account keeps the one stored rather than none.
    if (it != _folderUsers.end() && !certificate.isNull())
        it->certificatePem = certificate.toPem();
}

QString FolderMetadata::freeOriginalFilename(const QString &originalFilename) const
{
    const auto taken = [this](const QString &name) {
        return std::any_of(_files.cbegin(), _files.cend(),
            [&name](const EncryptedFile &file) { return file.originalFilename == name; });
    };
    if (!taken(originalFilename))
        return originalFilename;
    // "report.pdf" becomes "report (file drop).pdf", then "report (file drop 2).pdf" and so on; a
    // leading dot does not start the suffix.
    const qsizetype dot = originalFilename.lastIndexOf(QLatin1Char('.'));
    const qsizetype split = dot > 0 ? dot : originalFilename.size();
    const QString stem = originalFilename.left(split);
    const QString suffix = originalFilename.mid(split);
    QString candidate = stem + QStringLiteral(" (file drop)") + suffix;
    for (int number = 2; taken(candidate); ++number)
        candidate = stem + QStringLiteral(" (file drop %1)").arg(number) + suffix;
    return candidate;
}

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
        if (file.mimetype.isEmpty()) {
            qCWarning(lcCseMetadata) << "Could parse filedrop metadata. mimetype is empty for file"
                                     << file.originalFilename;
            reportError();
            return false;
        }
        // A dropped file never replaces an entry of the folder: it gets a free name beside it.
        const bool sameEntry = std::any_of(_files.cbegin(), _files.cend(),
            [&file](const EncryptedFile &existing) { return existing.encryptedFilename == file.encryptedFilename; });
        if (!sameEntry)
            file.originalFilename = freeOriginalFilename(file.originalFilename);
        if (!addEncryptedFile(file))
            return false;
    }
    _fileDropEntries.clear();
    _fileDrop = {};
    return true;
}

QByteArray FolderMetadata::encryptedMetadata()
{
    if (!_isMetadataValid) {
        qCWarning(lcCseMetadata) << "Could not encrypt non-initialized metadata!";
        return {};
    }
    if (EncryptionStatusEnums::fromEndToEndEncryptionApiVersion(apiVersion())
        != EncryptionStatusEnums::ItemEncryptionStatus::EncryptedMigratedV2_0) {
        // Peers that read version 2 would lose the users, the signature and the counter.
        if (isVersion2OrLater(_existingMetadataVersion)) {
            qCWarning(lcCseMetadata) << "Refusing to write version 2 metadata in the legacy form";
            return {};
        }
        return encryptedMetadataLegacy();
    }

    if (_isRootEncryptedFolder && _folderUsers.isEmpty()
        && static_cast<int>(_existingMetadataVersion) <= static_cast<int>(MetadataVersion::Version1_2)) {
        createNewMetadataKeyForEncryption();
    }
    if (_metadataKeyForEncryption.isEmpty()) {
        qCWarning(lcCseMetadata) << "Encrypting metadata failed! Empty metadata key!";
        return {};
    }
    if (_isRootEncryptedFolder) {
        updateSelfCertificate();
        updateUsersEncryptedMetadataKey();
    }

    // A JSON object keeps its members sorted: taken in that order, each one is appended, where one
    // in any other order moves half of the members already there. Of two entries with one name the
    // later one still wins.
    QList<const EncryptedFile *> entries;
    entries.reserve(_files.size());
    for (const EncryptedFile &file : std::as_const(_files))
        entries.append(&file);
    std::stable_sort(entries.begin(), entries.end(), [](const EncryptedFile *left, const EncryptedFile *right) {
        return left->encryptedFilename < right->encryptedFilename;
    });
    QJsonObject files;
    QJsonObject folders;
    for (const EncryptedFile *file : std::as_const(entries)) {
        // An entry as read is taken as it was read: building it again is most of the writing.
        const auto asRead = _writtenFormsAsRead.constFind(file->encryptedFilename);
        const QJsonObject fileObject = asRead != _writtenFormsAsRead.cend() && asRead->first == *file
            ? asRead->second.toObject()
            : convertFileToJsonObject(file);
        if (fileObject.isEmpty()) {
            qCWarning(lcCseMetadata) << "Metadata generation failed for file" << file->encryptedFilename;
            return {};
        }
        if (file->isDirectory())
            folders.insert(file->encryptedFilename, file->originalFilename);
        else
            files.insert(file->encryptedFilename, fileObject);
    }

    QJsonArray keyChecksums;
    if (_isRootEncryptedFolder) {
        for (const QByteArray &checksum : std::as_const(_keyChecksums))
            keyChecksums.append(QString::fromLatin1(checksum));
        if (keyChecksums.isEmpty()) {
            qCWarning(lcCseMetadata) << "Empty keyChecksums while shouldn't be empty!";
            return {};
        }
    }

    QJsonObject inner {
        {counterJsonKey, QJsonValue::fromVariant(QVariant::fromValue(newCounter()))},
        {filesJsonKey, files},
        {foldersJsonKey, folders},
    };
    if (!keyChecksums.isEmpty())
        inner.insert(keyChecksumsJsonKey, keyChecksums);

    const QByteArray nonce = EncryptionHelper::generateRandom(metadataKeySize);
    QByteArray authenticationTag;
    const QByteArray cipherText = EncryptionHelper::gzipThenEncryptData(
        _metadataKeyForEncryption, QJsonDocument(inner).toJson(QJsonDocument::Compact), nonce, authenticationTag);
    if (nonce.isEmpty() || cipherText.isEmpty() || authenticationTag.isEmpty()) {
        qCWarning(lcCseMetadata) << "Metadata generation failed! Could not encrypt the metadata.";
        reportError();
        return {};
    }

    const QJsonObject metadataObject {
        {cipherTextJsonKey, QString::fromLatin1(cipherText.toBase64() + '|' + nonce.toBase64())},
        {nonceJsonKey, QString::fromLatin1(nonce.toBase64())},
        {authenticationTagJsonKey, QString::fromLatin1(authenticationTag.toBase64())},
    };
    QJsonObject document {
        {metadataJsonKey, metadataObject},
        {versionJsonKey, QString::number(apiVersion(), 'f', 1)},
    };

    if (_isRootEncryptedFolder) {
        QJsonArray users;
        for (const UserWithFolderAccess &user : std::as_const(_folderUsers)) {
            users.append(QJsonObject {
                {userIdJsonKey, user.userId},
                {certificateJsonKey, QString::fromUtf8(user.certificatePem)},
                {encryptedMetadataKeyJsonKey, QString::fromUtf8(user.encryptedMetadataKey)},
            });
        }
        if (users.isEmpty()) {
            qCWarning(lcCseMetadata) << "Empty folderUsers while shouldn't be empty!";
            return {};
        }
        document.insert(usersJsonKey, users);
    }
    if (!_fileDrop.isEmpty())
        document.insert(filedropJsonKey, _fileDrop);

    const QJsonDocument jsonDocument(document);
    const QByteArray signature = _account->e2e()->generateSignatureCryptographicMessageSyntax(
        prepareMetadataForSignature(jsonDocument).toBase64());
    if (signature.isEmpty()) {
        // An unsigned document would make the folder unreadable for every peer.
        qCWarning(lcCseMetadata) << "Metadata generation failed! Could not sign the metadata.";
        reportError();
        return {};
    }
    _metadataSignature = signature.toBase64();
    _encryptedMetadataVersion = latestSupportedMetadataVersion();
    _writtenTakenAsRead = false;
    return jsonDocument.toJson(QJsonDocument::Indented);
}

void FolderMetadata::takeWrittenAsRead(const QByteArray &document)
{
    if (_encryptedMetadataVersion == MetadataVersion::VersionUndefined || _writtenTakenAsRead)
        return;
    _counter = newCounter();
    _hasInitialMetadata = true;
    _initialMetadataText = QString::fromUtf8(document);
    _initialSignature = _metadataSignature;
    _existingMetadataVersion = _encryptedMetadataVersion;
    _writtenTakenAsRead = true;
}

QSet<QString> FolderMetadata::encryptedNamesInUse() const
{
    QSet<QString> names;
    names.reserve(_files.size() + _fileDrop.size());
    for (const EncryptedFile &file : _files)
        names.insert(file.encryptedFilename);
    for (auto it = _fileDrop.constBegin(); it != _fileDrop.constEnd(); ++it)
        names.insert(it.key());
    return names;
}

std::optional<FolderMetadata::EncryptedFile> FolderMetadata::fileNamed(const QString &originalFilename) const
{
    const auto it = std::find_if(_files.cbegin(), _files.cend(),
        [&originalFilename](const EncryptedFile &file) { return file.originalFilename == originalFilename; });
    if (it == _files.cend())
        return std::nullopt;
    return *it;
}

QByteArray FolderMetadata::encryptedMetadataLegacy()
{
    if (_metadataKeyForEncryption.isEmpty()) {
        qCWarning(lcCseMetadata) << "Metadata generation failed! Empty metadata key!";
        reportError();
        return {};
    }
    const double version = apiVersion();
    const QByteArray encryptedMetadataKey = encryptDataWithPublicKey(
        _metadataKeyForEncryption.toBase64().toBase64(), _account->e2e()->getCertificateInformation());
    if (encryptedMetadataKey.isEmpty())
        return {};

    const QJsonObject metadataObject {
        {versionJsonKey, version},
        {metadataKeyJsonKey, QString::fromUtf8(encryptedMetadataKey)},
        {checksumJsonKey, QString::fromLatin1(computeMetadataKeyChecksum(encryptedMetadataKey))},
    };

    QJsonObject files;
    for (const EncryptedFile &file : std::as_const(_files)) {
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
    if (!files.isEmpty())
        document.insert(filesJsonKey, files);
    if (!_fileDrop.isEmpty())
        document.insert(filedropJsonKey, _fileDrop);

    _encryptedMetadataVersion
        = fromItemEncryptionStatusToMedataVersion(EncryptionStatusEnums::fromEndToEndEncryptionApiVersion(version));
    return QJsonDocument(document).toJson(QJsonDocument::Indented);
}

void FolderMetadata::reportError() const
{
    _account->reportClientStatus(ClientStatusReportingStatus::E2EeErrorGeneral);
}

} // namespace Qiv

#include "moc_foldermetadata.cpp"
