#pragma once

#include "syncitemenums.h"

#include <QByteArray>
#include <QHash>
#include <QSet>
#include <QString>

namespace Qiv {

/// What this client has accepted before of an encrypted folder's metadata, so that a server can
/// neither forge, replay nor downgrade a document: the users of the top-level folder who may sign,
/// the checksums of the tree's metadata keys, the highest counter of the folder's own document, the
/// encryption status recorded for the folder, and the certificate accepted for each user. Empty
/// members mean nothing was seen yet.
struct EncryptedFolderTrust
{
    QSet<QString> userIds;
    QSet<QByteArray> keyChecksums;
    quint64 counter = 0;
    EncryptionStatusEnums::ItemEncryptionStatus encryptionStatus
        = EncryptionStatusEnums::ItemEncryptionStatus::NotEncrypted;
    /// The SHA-256 fingerprint (hexadecimal) of the certificate accepted for each user id; a user
    /// recorded before fingerprints were kept has none.
    QHash<QString, QByteArray> certificateFingerprints;

    friend bool operator==(const EncryptedFolderTrust &, const EncryptedFolderTrust &) = default;
};

} // namespace Qiv
