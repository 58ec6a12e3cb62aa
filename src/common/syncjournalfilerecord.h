#pragma once

#include "remotepermissions.h"
#include "sparsevalue.h"
#include "syncitemenums.h"
#include "tirvoenums.h"

#include <QByteArray>
#include <QMetaType>
#include <QString>

namespace Qiv {

/// The server-side lock of a file as the journal keeps it.
struct SyncJournalFileLockInfo
{
    bool _locked = false;
    QString _lockOwnerDisplayName;
    QString _lockOwnerId;
    /// A SyncFileItemEnums::LockOwnerType value.
    qint64 _lockOwnerType = 0;
    QString _lockOwnerEditor;
    qint64 _lockTime = 0;
    qint64 _lockTimeout = 0;
    QString _lockToken;

    bool operator==(const SyncJournalFileLockInfo &) const = default;
};

/// One synchronised item (file, folder or placeholder) as the journal records it after the last
/// successful sync. A record whose path is empty stands for "not in the journal".
class SyncJournalFileRecord
{
public:
    /// A folder's used and available bytes; -1 when the server did not report them.
    struct FolderQuota
    {
        /// The names of the server's properties that report the quota.
        static constexpr char usedBytesC[] = "quota-used-bytes";
        static constexpr char availableBytesC[] = "quota-available-bytes";

        /// Whether an item has an entry on the server, whose folder's listing reported the quota.
        enum class ServerEntry { Invalid = 0, Valid = 1 };

        qint64 bytesUsed = -1;
        qint64 bytesAvailable = -1;

        bool operator==(const FolderQuota &) const = default;
    };

    bool isValid() const { return !_path.isEmpty(); }

    /// The leading decimal digits of the file id: the numeric id the server knows the item by.
    QByteArray numericFileId() const;

    QString path() const { return QString::fromUtf8(_path); }
    bool isDirectory() const { return _type == TirvoEnums::ItemTypeDirectory; }
    bool isFile() const
    {
        return _type == TirvoEnums::ItemTypeFile || _type == TirvoEnums::ItemTypeVirtualFileDehydration;
    }
    bool isVirtualFile() const
    {
        return _type == TirvoEnums::ItemTypeVirtualFile || _type == TirvoEnums::ItemTypeVirtualFileDownload;
    }
    bool isE2eEncrypted() const
    {
        return _encryptionStatus != EncryptionStatusEnums::JournalDbEncryptionStatus::NotEncrypted;
    }

    /// Whether the record keeps the local file's full-precision times; records written by versions
    /// before they were kept do not.
    bool hasLocalTimes() const { return _changeTimeNsec != 0; }

    // The members are ordered so that a folder's many records take little room: the small ones
    // last, and what few records carry behind pointers that stay null while it has its defaults.
    QByteArray _path;
    quint64 _inode = 0;
    qint64 _modtime = 0;
    /// The local file's modification time and status change time to the file system's full
    /// precision, nanoseconds since the epoch, from the same look at the file as the inode; 0 when
    /// not known.
    qint64 _modtimeNsec = 0;
    qint64 _changeTimeNsec = 0;
    QByteArray _etag;
    QByteArray _fileId;
    qint64 _fileSize = 0;
    QByteArray _checksumHeader;
    SparseValue<QByteArray> _e2eMangledName;
    SparseValue<SyncJournalFileLockInfo> _lockInfo;
    SparseValue<QString> _livePhotoFile;
    SparseValue<FolderQuota> _folderQuota;
    qint64 _lastShareStateFetchedTimestamp = 0;
    TirvoEnums::ItemType _type = TirvoEnums::ItemTypeSkip;
    EncryptionStatusEnums::JournalDbEncryptionStatus _encryptionStatus
        = EncryptionStatusEnums::JournalDbEncryptionStatus::NotEncrypted;
    RemotePermissions _remotePerm;
    bool _ignoredChildrenRemote = false;
    bool _isShared = false;
    bool _sharedByMe = false;
    bool _isLivePhoto = false;
};

/// Compares what identifies an item's synchronised state: path, inode, modification time, local
/// times, kind, etag, file id, size, permissions, ignored-children flag and checksum. Encryption,
/// lock, sharing, live-photo and quota data do not take part.
bool operator==(const SyncJournalFileRecord &lhs, const SyncJournalFileRecord &rhs);

} // namespace Qiv

Q_DECLARE_METATYPE(Qiv::SyncJournalFileRecord)
