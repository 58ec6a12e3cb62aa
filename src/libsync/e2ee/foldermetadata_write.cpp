// Writing the document of version 2: the encrypted list of files and folders, the users and the
// signature; the written document taken as the one read.
#include "e2ee/clientsideencryption.h"
#include "e2ee/encryptionhelper.h"
#include "e2ee/foldermetadata.h"
#include "e2ee/foldermetadata_p.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <algorithm>
#include <numeric>

namespace Qiv {

using namespace FolderMetadataDetail;

// Gives back an empty object when the entry is null or its original name is not valid.
// writeFilesAndFolders takes that as failure and stops the whole write, so a bad entry is never
// left out silently. The key, nonce and tag are raw bytes and go in as base64.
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

// Builds the exact bytes the signature covers. The file drop and each user's file drop key are
// taken out, so a change to them alone leaves the signature valid. A QJsonObject keeps its members
// sorted and the text is compact, so neither insertion order nor the indentation of the stored
// document matters.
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
        // The loop worked on copies, so the stripped users have to replace the array in the
        // object.
        object.insert(usersJsonKey, users);
    }
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

// Returns the document to store, or an empty array on failure. The order of the steps matters: the
// key is settled before anything is encrypted with it, and the users are in place before the
// signature is made. The counter goes into the document, but _counter itself moves on only in
// takeWrittenAsRead.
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

    // Checked before the key and the users are touched, so running out of counters changes
    // neither.
    const std::optional<quint64> counter = newCounter();
    if (!counter) {
        qCWarning(lcCseMetadata) << "Metadata generation failed! The counter" << _counter
                                 << "is the largest a document carries.";
        reportError();
        return {};
    }
    if (!prepareMetadataKeyForWriting())
        return {};

    QByteArray files;
    QByteArray folders;
    if (!writeFilesAndFolders(&files, &folders))
        return {};

    QJsonArray keyChecksums;
    if (!writeKeyChecksums(&keyChecksums))
        return {};

    QJsonObject metadataObject;
    if (!encryptMetadataPart(innerDocument(*counter, files, folders, keyChecksums), &metadataObject))
        return {};

    QJsonObject document {
        {metadataJsonKey, metadataObject},
        {versionJsonKey, QString::number(apiVersion(), 'f', 1)},
    };

    if (!writeFolderUsers(&document))
        return {};
    if (!_fileDrop.isEmpty())
        document.insert(filedropJsonKey, _fileDrop);

    // What is signed is the base64 of the compact, stripped form, not the indented text returned
    // below.
    const QJsonDocument jsonDocument(document);
    const QByteArray signature = _account->e2e()->generateSignatureCryptographicMessageSyntax(
        prepareMetadataForSignature(jsonDocument).toBase64());
    if (signature.isEmpty()) {
        // An unsigned document would make the folder unreadable for every peer.
        qCWarning(lcCseMetadata) << "Metadata generation failed! Could not sign the metadata.";
        reportError();
        return {};
    }
    // Set only once every step has succeeded. A failed write leaves the signature and version of
    // the last good one, so takeWrittenAsRead and trustAfterAcceptance do not count it as written.
    // Clearing the flag lets takeWrittenAsRead act on this new document.
    _metadataSignature = signature.toBase64();
    _encryptedMetadataVersion = latestSupportedMetadataVersion();
    _writtenTakenAsRead = false;
    return jsonDocument.toJson(QJsonDocument::Indented);
}

bool FolderMetadata::prepareMetadataKeyForWriting()
{
    // Only a root folder without users whose document read is no later than version 1.2 gets a new
    // key here. Otherwise the key must already be set: for a nested folder nothing in this method
    // makes one, and an empty key ends the write.
    if (_isRootEncryptedFolder && _folderUsers.isEmpty()
        && static_cast<int>(_existingMetadataVersion) <= static_cast<int>(MetadataVersion::Version1_2)) {
        createNewMetadataKeyForEncryption();
    }
    if (_metadataKeyForEncryption.isEmpty()) {
        qCWarning(lcCseMetadata) << "Encrypting metadata failed! Empty metadata key!";
        return false;
    }
    // Done after the key may have been replaced, because writeFolderUsers copies each user's
    // certificate and encrypted key just as they stand.
    if (_isRootEncryptedFolder) {
        updateSelfCertificate();
        updateUsersEncryptedMetadataKey();
    }
    return true;
}

// Fills both arrays with member text that innerDocument puts between braces. The sorted order and
// the text of each entry are kept between writes, so a later write converts only entries without
// text. This relies on entries keeping their position, name and kind in _files: whatever changes
// or removes one must also reset _writtenOrder and _writtenMembers.
bool FolderMetadata::writeFilesAndFolders(QByteArray *files, QByteArray *folders)
{
    // In the order a JSON object keeps its members: the files, then the folders, each by encrypted
    // name. Of two entries of one kind with one name the later one wins. The entries appended
    // since the last write are sorted and merged into its order, both stably: the same order as
    // all of them sorted by position.
    const auto writtenBefore = [this](qsizetype left, qsizetype right) {
        const EncryptedFile &a = _files.at(left);
        const EncryptedFile &b = _files.at(right);
        return a.isDirectory() != b.isDirectory() ? !a.isDirectory() : a.encryptedFilename < b.encryptedFilename;
    };
    // Example with four files named b, a, c, a: if the first two were written before, the order is
    // 1, 0. The new positions 2, 3 are sorted to 3, 2, and the merge gives 1, 3, 0, 2. Position 1
    // is then skipped below in favour of 3, the later a.
    const qsizetype ordered = _writtenOrder.size();
    _writtenOrder.resize(_files.size());
    std::iota(_writtenOrder.begin() + ordered, _writtenOrder.end(), ordered);
    std::stable_sort(_writtenOrder.begin() + ordered, _writtenOrder.end(), writtenBefore);
    std::inplace_merge(_writtenOrder.begin(), _writtenOrder.begin() + ordered, _writtenOrder.end(), writtenBefore);
    const QList<qsizetype> &order = _writtenOrder;
    for (qsizetype at = 0; at < order.size(); ++at) {
        const EncryptedFile &file = _files.at(order.at(at));
        // Sorting has made duplicates neighbours, so looking one ahead is enough. A file and a
        // folder of the same name are both written.
        if (at + 1 < order.size()) {
            const EncryptedFile &next = _files.at(order.at(at + 1));
            if (next.isDirectory() == file.isDirectory() && next.encryptedFilename == file.encryptedFilename)
                continue;
        }
        QByteArray &member = _writtenMembers[order.at(at)];
        if (member.isEmpty()) {
            // A folder's value is just its name. A folder with an invalid name goes to
            // convertFileToJsonObject as well, whose empty object then fails the write.
            const QJsonValue value = file.isDirectory() && isOriginalFilenameValid(file.originalFilename)
                ? QJsonValue(file.originalFilename)
                : QJsonValue(convertFileToJsonObject(&file));
            if (value.isObject() && value.toObject().isEmpty()) {
                qCWarning(lcCseMetadata) << "Metadata generation failed for file" << file.encryptedFilename;
                return false;
            }
            // The member is the object's text without its braces.
            member = QJsonDocument(QJsonObject {{file.encryptedFilename, value}}).toJson(QJsonDocument::Compact);
            member.chop(1);
            member.remove(0, 1);
        }
        QByteArray *members = file.isDirectory() ? folders : files;
        if (!members->isEmpty())
            members->append(',');
        members->append(member);
    }
    return true;
}

// Joins ready-made text instead of building a JSON object, so the kept member texts are used as
// they are. With counter 5 and no entries or checksums the result is
// {"counter":5,"files":{},"folders":{}}.
QByteArray FolderMetadata::innerDocument(
    quint64 counter, const QByteArray &files, const QByteArray &folders, const QJsonArray &keyChecksums) const
{
    // The members in the order a JSON object keeps them: counter, files, folders, keyChecksums. The
    // counter is written as an integer, with every digit.
    QByteArray head
        = QJsonDocument(QJsonObject {{counterJsonKey, QJsonValue(qint64(counter))}}).toJson(QJsonDocument::Compact);
    // Drops the closing brace so that more members can follow. The tail below loses its opening
    // brace instead and keeps the closing one, which then ends the whole document.
    head.chop(1);
    const QByteArray tail = keyChecksums.isEmpty()
        ? QByteArray()
        : QJsonDocument(QJsonObject {{keyChecksumsJsonKey, keyChecksums}}).toJson(QJsonDocument::Compact).mid(1);
    const QByteArray filesName = filesJsonKey.toLatin1();
    const QByteArray foldersName = foldersJsonKey.toLatin1();
    QByteArray inner;
    inner.reserve(head.size() + files.size() + folders.size() + tail.size() + 32);
    inner.append(head).append(",\"").append(filesName).append("\":{").append(files);
    inner.append("},\"").append(foldersName).append("\":{").append(folders).append('}');
    if (tail.isEmpty())
        inner.append('}');
    else
        inner.append(',').append(tail);
    return inner;
}

// A nested folder succeeds with an empty array, and innerDocument then leaves the member out. For
// a root folder every checksum has to be written, since isTrustedAfter refuses a document that
// lacks one accepted before.
bool FolderMetadata::writeKeyChecksums(QJsonArray *keyChecksums) const
{
    if (_isRootEncryptedFolder) {
        for (const QByteArray &checksum : std::as_const(_keyChecksums))
            keyChecksums->append(QString::fromLatin1(checksum));
        if (keyChecksums->isEmpty()) {
            qCWarning(lcCseMetadata) << "Empty keyChecksums while shouldn't be empty!";
            return false;
        }
    }
    return true;
}

bool FolderMetadata::encryptMetadataPart(const QByteArray &inner, QJsonObject *metadataObject)
{
    // A fresh nonce for each write, as the same key can encrypt many documents. Its length is that
    // of the key constant.
    const QByteArray nonce = EncryptionHelper::generateRandom(metadataKeySize);
    QByteArray authenticationTag;
    const QByteArray cipherText
        = EncryptionHelper::gzipThenEncryptData(_metadataKeyForEncryption, inner, nonce, authenticationTag);
    // An empty result is how a failed step shows; metadataObject is then left untouched.
    if (nonce.isEmpty() || cipherText.isEmpty() || authenticationTag.isEmpty()) {
        qCWarning(lcCseMetadata) << "Metadata generation failed! Could not encrypt the metadata.";
        reportError();
        return false;
    }

    *metadataObject = QJsonObject {
        {cipherTextJsonKey, QString::fromLatin1(cipherText.toBase64() + '|' + nonce.toBase64())},
        {nonceJsonKey, QString::fromLatin1(nonce.toBase64())},
        {authenticationTagJsonKey, QString::fromLatin1(authenticationTag.toBase64())},
    };
    return true;
}

// Adds the users to a root folder's document only; a nested one gets no such member. The encrypted
// key is inserted without a base64 step, so it must already be text.
bool FolderMetadata::writeFolderUsers(QJsonObject *document) const
{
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
            return false;
        }
        document->insert(usersJsonKey, users);
    }
    return true;
}

// Makes the object look as if the document just written had been read from the server. It acts
// once per successful write: a second call would move the counter on again, past the one in the
// document.
void FolderMetadata::takeWrittenAsRead(const QByteArray &document)
{
    if (_encryptedMetadataVersion == MetadataVersion::VersionUndefined || _writtenTakenAsRead)
        return;
    // Matches the counter in the document only if _counter has not changed since encryptedMetadata
    // ran.
    _counter = newCounter().value_or(_counter);
    _hasInitialMetadata = true;
    _initialMetadataText = QString::fromUtf8(document);
    _initialSignature = _metadataSignature;
    _existingMetadataVersion = _encryptedMetadataVersion;
    _writtenTakenAsRead = true;
}

} // namespace Qiv
