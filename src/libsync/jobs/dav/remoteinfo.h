#pragma once

#include "remotepermissions.h"
#include "sparsevalue.h"
#include "syncitemenums.h"
#include "syncjournalfilerecord.h"

#include <QByteArray>
#include <QString>

namespace Qiv {

/// A folder's used and available bytes; -1 when the server did not report them.
using FolderQuota = SyncJournalFileRecord::FolderQuota;

/// What few server entries carry: a direct download, a lock's data, a live photo's pair, an
/// encrypted name, a folder's accumulated size and quota.
struct RemoteInfoDetails
{
    /// The on-server name of an entry of an encrypted folder; set from the folder's metadata.
    QString e2eMangledName;

    QString directDownloadUrl;
    QString directDownloadCookies;

    QString lockOwnerDisplayName;
    QString lockOwnerId;
    SyncFileItemEnums::LockOwnerType lockOwnerType = SyncFileItemEnums::LockOwnerType::UserLock;
    QString lockEditorApp;
    qint64 lockTime = 0;
    qint64 lockTimeout = 0;
    QString lockToken;

    /// The name of the paired file of a live photo.
    QString livePhotoFile;

    /// A folder's accumulated size.
    qint64 sizeOfFolder = 0;
    FolderQuota folderQuota;

    bool operator==(const RemoteInfoDetails &) const = default;
};

/// One server entry as a directory listing reports it. Filled from the entry's properties by
/// LsColJob::propertyMapToRemoteInfo; the name is set by whoever reads the listing.
struct RemoteInfo
{
    /// The entry's file name: the last segment of its href.
    QString name;
    QByteArray etag;
    QByteArray fileId;
    /// The best checksum the server offers, as "TYPE:value".
    QByteArray checksumHeader;
    /// Seconds since the epoch.
    qint64 modtime = 0;
    /// Content length in bytes; readers preset -1 so that a missing length stays visible.
    qint64 size = 0;
    /// What few entries carry.
    SparseValue<RemoteInfoDetails> details;
    RemotePermissions remotePerm;
    bool isDirectory = false;
    bool isE2eEncrypted = false;
    bool sharedByMe = false;
    SyncFileItemEnums::LockStatus locked = SyncFileItemEnums::LockStatus::UnlockedItem;
    bool isLivePhoto = false;

    /// True once a name was given.
    [[nodiscard]] bool isValid() const { return !name.isNull(); }
};

} // namespace Qiv

// Strings, numbers, enums and a shared pointer only: a listing's list of many entries grows by moving its memory.
Q_DECLARE_TYPEINFO(Qiv::RemoteInfo, Q_RELOCATABLE_TYPE);
