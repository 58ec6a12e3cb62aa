/*
 * Defines the member names of the stored documents, the directory types, the key size and the test
 * that separates version 2 from the older formats. Reading and writing share these names, so
 * altering the text of one makes existing documents unreadable.
 */
#pragma once

// The JSON names and helpers that the folder metadata's source files share; not part of its
// interface.

#include "e2ee/foldermetadata.h"

#include <QByteArray>
#include <QString>

namespace Qiv::FolderMetadataDetail {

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
// Read just when a version 1 document is migrated; what encryptedMetadataLegacy writes has the
// single metadataKey instead.
const auto metadataKeysJsonKey = QStringLiteral("metadataKeys");
const auto checksumJsonKey = QStringLiteral("checksum");

const QByteArray directoryMimetype = QByteArrayLiteral("httpd/unix-directory");
// Replaced by the type above when a file is read.
const QByteArray inodeDirectoryMimetype = QByteArrayLiteral("inode/directory");

// In bytes, so 128 bits. New keys have this length, and verifyMetadataKey hashes as many bytes.
constexpr int metadataKeySize = 16;

// The versions are listed by name: one added to the enum but not here would be read as a legacy
// document.
inline bool isVersion2OrLater(FolderMetadata::MetadataVersion version)
{
    return version == FolderMetadata::MetadataVersion::Version2_0
        || version == FolderMetadata::MetadataVersion::Version2_1;
}

} // namespace Qiv::FolderMetadataDetail
