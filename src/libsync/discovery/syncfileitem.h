#pragma once

#include "jobs/dav/remoteinfo.h"
#include "remotepermissions.h"
#include "sparsevalue.h"
#include "syncitemenums.h"
#include "syncjournalfilerecord.h"
#include "tirvoenums.h"

#include <QByteArray>
#include <QList>
#include <QMap>
#include <QMetaType>
#include <QSharedPointer>
#include <QString>

class QDebug;

namespace Qiv {

namespace FileSystem {
struct RegularFileStat;
}

/// The category of an item or sync error, set by the propagation jobs and carried unchanged to the GUI.
enum class ErrorCategory {
    NoError = 0,
    GenericError = 1,
    NetworkError = 2,
    InsufficientRemoteStorage = 3,
};

class SyncFileItem;
using SyncFileItemPtr = QSharedPointer<SyncFileItem>;
using SyncFileItemVector = QList<SyncFileItemPtr>;

/// One file or folder in one sync run. Discovery fills in what it found in the journal, on the local
/// disk and on the server and what must happen (_instruction, _direction); the propagator carries it
/// out and writes the outcome (_status, errorString(), the HTTP details) back.
class SyncFileItem
{
    Q_GADGET

public:
    // The numbers are written to the sync-run log and compared numerically: they never change.
    enum Direction {
        None = 0,
        Up = 1, // towards the server
        Down = 2, // towards the local disk
    };
    Q_ENUM(Direction)

    /// Special handling asked for a removal.
    enum class SynchronizationOptions {
        NormalSynchronization = 0,
        WantsPermanentDeletion = 1,
        MoveToClientTrashBin = 2,
    };
    Q_ENUM(SynchronizationOptions)

    enum Status {
        NoStatus = 0,
        FatalError = 1,
        NormalError = 2,
        SoftError = 3,
        Conflict = 4,
        FileIgnored = 5,
        FileLocked = 6,
        Restoration = 7,
        FileNameInvalid = 8,
        FileNameInvalidOnServer = 9,
        FileNameClash = 10,
        DetailError = 11,
        BlacklistedError = 12,
        Success = 13,
    };
    Q_ENUM(Status)

    /// A folder's used and available bytes, -1 when unknown; the same value the journal and the
    /// listings carry.
    using FolderQuota = SyncJournalFileRecord::FolderQuota;

    /// A new item with what the journal recorded: path, kind, metadata, encryption, lock, sharing,
    /// live-photo and quota data. Instruction, direction and status keep their defaults.
    static SyncFileItemPtr fromSyncJournalFileRecord(const SyncJournalFileRecord &rec);
    /// The same for the item at file, whatever path the record names.
    static SyncFileItemPtr fromSyncJournalFileRecord(const SyncJournalFileRecord &rec, const QString &file);

    /// A new item from the properties of one PROPFIND entry (names without namespace).
    static SyncFileItemPtr fromProperties(const QString &filePath, const ListingProperties &properties,
        RemotePermissions::MountedPermissionAlgorithm algorithm);

    /// Where the journal record of a done item takes the local file's inode and times from.
    enum class LocalLook {
        /// A look at the file now, after the program's own action on it (a download moved into
        /// place, a rename, new permissions or times).
        Now,
        /// The item's own (_inode and the local times): a look the program took earlier and has
        /// checked since, such as that at a file that was sent, or discovery's.
        Held,
    };

    /// The journal record of the item at its destination, with the local file's inode and times
    /// as `look` says. A look now reads them from the file at localFileName; when that fails the
    /// item's own are kept.
    [[nodiscard]] SyncJournalFileRecord toSyncJournalFileRecordWithInode(
        const QString &localFileName, LocalLook look = LocalLook::Now) const;

    /// Takes the local file's inode and times from a look at it.
    void takeLocalLook(const FileSystem::RegularFileStat &look);
    /// Whether a look at the local file shows the state the item holds: the same inode and times.
    [[nodiscard]] bool showsLocalLook(const FileSystem::RegularFileStat &look) const;
    /// The same for the state a journal record names.
    [[nodiscard]] static bool showsRecordedLook(
        const FileSystem::RegularFileStat &look, const SyncJournalFileRecord &record);

    /// What a sync tells of a conflict copy that waits to be solved: one that went to the server as
    /// well (when the server takes conflict copies), or one kept on this computer only.
    [[nodiscard]] static QString unsolvedConflictCopyText(bool uploaded);

    /// Replaces the item's lock data by the journal record's.
    void updateLockStateFromDbRecord(const SyncJournalFileRecord &dbRecord);

    /// Where the item is after the run: the rename target of a rename, else its path.
    [[nodiscard]] QString destination() const
    {
        const QString &target = renameTarget();
        return target.isEmpty() ? _file : target;
    }

    [[nodiscard]] bool isDirectory() const
    {
        return _type == TirvoEnums::ItemTypeDirectory || _type == TirvoEnums::ItemTypeVirtualDirectory;
    }

    [[nodiscard]] bool isEncrypted() const
    {
        return _e2eEncryptionStatus != EncryptionStatusEnums::ItemEncryptionStatus::NotEncrypted;
    }

    /// The fields that few items set live behind one pointer, which stays null while all of them have
    /// their defaults (items copied from one another share them until one of the copies changes one).
    /// The getters give the defaults of the fields not set; a reference they return is valid until
    /// the item is changed or destroyed.
    /// The translated error text of the item's outcome (most items have none).
    [[nodiscard]] const QString &errorString() const { return details()._errorString; }
    void setErrorString(const QString &text) { setDetail(&Details::_errorString, text); }
    [[nodiscard]] const QString &renameTarget() const { return details()._renameTarget; }
    void setRenameTarget(const QString &target) { setDetail(&Details::_renameTarget, target); }
    [[nodiscard]] const QString &encryptedFileName() const { return details()._encryptedFileName; }
    void setEncryptedFileName(const QString &name) { setDetail(&Details::_encryptedFileName, name); }
    [[nodiscard]] const QString &errorExceptionName() const { return details()._errorExceptionName; }
    void setErrorExceptionName(const QString &name) { setDetail(&Details::_errorExceptionName, name); }
    [[nodiscard]] const QString &errorExceptionMessage() const { return details()._errorExceptionMessage; }
    void setErrorExceptionMessage(const QString &message) { setDetail(&Details::_errorExceptionMessage, message); }
    [[nodiscard]] const QByteArray &responseTimeStamp() const { return details()._responseTimeStamp; }
    void setResponseTimeStamp(const QByteArray &date) { setDetail(&Details::_responseTimeStamp, date); }
    [[nodiscard]] const QByteArray &requestId() const { return details()._requestId; }
    void setRequestId(const QByteArray &id) { setDetail(&Details::_requestId, id); }
    [[nodiscard]] const QByteArray &discoveryTrace() const { return details()._discoveryTrace; }
    void setDiscoveryTrace(const QByteArray &trace) { setDetail(&Details::_discoveryTrace, trace); }
    /// The rare fields of the item's server entry as its listing gave them: a direct download, a lock,
    /// a live photo's pair, a folder's size and quota, and the listing's encrypted name (relative to
    /// the server's root; the item's own is encryptedFileName()).
    [[nodiscard]] const RemoteInfoDetails &serverDetails() const { return details()._server; }
    void setServerDetails(const RemoteInfoDetails &server) { setDetail(&Details::_server, server); }
    [[nodiscard]] const QString &directDownloadUrl() const { return serverDetails().directDownloadUrl; }
    void setDirectDownloadUrl(const QString &url) { setServerDetail(&RemoteInfoDetails::directDownloadUrl, url); }
    [[nodiscard]] const QString &directDownloadCookies() const { return serverDetails().directDownloadCookies; }
    [[nodiscard]] const QString &lockOwnerId() const { return serverDetails().lockOwnerId; }
    void setLockOwnerId(const QString &id) { setServerDetail(&RemoteInfoDetails::lockOwnerId, id); }
    [[nodiscard]] const QString &lockOwnerDisplayName() const { return serverDetails().lockOwnerDisplayName; }
    void setLockOwnerDisplayName(const QString &name)
    {
        setServerDetail(&RemoteInfoDetails::lockOwnerDisplayName, name);
    }
    [[nodiscard]] SyncFileItemEnums::LockOwnerType lockOwnerType() const { return serverDetails().lockOwnerType; }
    void setLockOwnerType(SyncFileItemEnums::LockOwnerType type)
    {
        setServerDetail(&RemoteInfoDetails::lockOwnerType, type);
    }
    [[nodiscard]] const QString &lockEditorApp() const { return serverDetails().lockEditorApp; }
    void setLockEditorApp(const QString &app) { setServerDetail(&RemoteInfoDetails::lockEditorApp, app); }
    [[nodiscard]] qint64 lockTime() const { return serverDetails().lockTime; }
    void setLockTime(qint64 time) { setServerDetail(&RemoteInfoDetails::lockTime, time); }
    [[nodiscard]] qint64 lockTimeout() const { return serverDetails().lockTimeout; }
    void setLockTimeout(qint64 timeout) { setServerDetail(&RemoteInfoDetails::lockTimeout, timeout); }
    [[nodiscard]] const QString &lockToken() const { return serverDetails().lockToken; }
    void setLockToken(const QString &token) { setServerDetail(&RemoteInfoDetails::lockToken, token); }
    [[nodiscard]] const QString &livePhotoFile() const { return serverDetails().livePhotoFile; }
    void setLivePhotoFile(const QString &file) { setServerDetail(&RemoteInfoDetails::livePhotoFile, file); }
    [[nodiscard]] const FolderQuota &folderQuota() const { return serverDetails().folderQuota; }
    void setFolderQuota(const FolderQuota &quota) { setServerDetail(&RemoteInfoDetails::folderQuota, quota); }

    /// Path relative to the sync root, "/"-separated, without leading slash; for a rename the source path.
    QString _file;
    /// The path before renames, as the journal knows it.
    QString _originalFile;
    QByteArray _etag;
    QByteArray _fileId;
    /// The content checksum: its type, a colon and the value.
    QByteArray _checksumHeader;

    /// Seconds since the epoch.
    qint64 _modtime = 0;
    qint64 _size = 0;
    quint64 _inode = 0;
    /// The local file's modification time and status change time to the file system's full
    /// precision (nanoseconds since the epoch), from the same look as _inode; 0 when not known.
    qint64 _localModtimeNsec = 0;
    qint64 _localChangeTimeNsec = 0;
    /// Size and modification time the journal recorded before this run.
    qint64 _previousSize = 0;
    qint64 _previousModtime = 0;
    /// When the share state was read, milliseconds since the epoch.
    qint64 _lastShareStateFetchedTimestamp = 0;

    /// Number of files the item counts for in the progress totals.
    qint32 _affectedItems = 1;
    /// HTTP status of the last request for the item.
    quint16 _httpErrorCode = 0;
    RemotePermissions _remotePerm;

    TirvoEnums::SyncInstructions _instruction : 16 = TirvoEnums::TIRVO_INSTRUCTION_NONE;
    TirvoEnums::ItemType _type : 3 = TirvoEnums::ItemTypeSkip;
    Direction _direction : 3 = None;
    /// The server folder holds entries that the client ignores.
    bool _serverHasIgnoredFiles : 1 = false;
    /// A valid error-blacklist entry exists for the item.
    bool _hasBlacklistEntry : 1 = false;
    /// The failure may be blacklisted whatever its status.
    bool _errorMayBeBlacklisted : 1 = false;
    /// The folder's server listing was stopped for its pace: its blacklist entry holds the
    /// listing back too.
    bool _listingFailed : 1 = false;
    /// Discovery did not list the item's local side: its journal record stood in for it.
    bool _localSideFromRecord : 1 = false;
    /// Discovery skipped the folder without comparing what it holds (a listing failed); the item
    /// may have the server's type, a file's where the server replaced the folder by one.
    bool _contentUnseen : 1 = false;
    Status _status : 4 = NoStatus;
    /// The item undoes a local change that the user may not make.
    bool _isRestoration : 1 = false;
    /// The item is removed locally because selective sync excludes it.
    bool _isSelectiveSync : 1 = false;

    EncryptionStatusEnums::ItemEncryptionStatus _e2eEncryptionStatus : 3
        = EncryptionStatusEnums::ItemEncryptionStatus::NotEncrypted;
    /// The status that the server's end-to-end API version calls for.
    EncryptionStatusEnums::ItemEncryptionStatus _e2eEncryptionServerCapability : 3
        = EncryptionStatusEnums::ItemEncryptionStatus::NotEncrypted;
    /// The status of the encrypted metadata now on the server.
    EncryptionStatusEnums::ItemEncryptionStatus _e2eEncryptionStatusRemote : 3
        = EncryptionStatusEnums::ItemEncryptionStatus::NotEncrypted;
    SyncFileItemEnums::LockStatus _locked : 2 = SyncFileItemEnums::LockStatus::UnlockedItem;
    SynchronizationOptions _synchronizationOptions : 3 = SynchronizationOptions::NormalSynchronization;

    bool _isShared : 1 = false;
    bool _sharedByMe : 1 = false;
    /// The encrypted folder holds file-drop entries to merge into its metadata.
    bool _isFileDropDetected : 1 = false;
    /// The encrypted folder's metadata must be migrated to the current format.
    bool _encryptedMetadataNeedUpdate : 1 = false;
    /// Folder items: an excluded entry directly inside had an invalid name, or clashed with another name.
    bool _hasInvalidNameChild : 1 = false;
    bool _hasNameClashChild : 1 = false;
    /// The file is one half of a live photo (the other half: livePhotoFile()).
    bool _isLivePhoto : 1 = false;
    /// The local permissions differ from the server's and must be set again.
    bool _isPermissionsInvalid : 1 = false;
    /// A download found the server's content in the local file already: only the record followed
    /// the server, and the item is no change of the folder.
    bool _contentWasCurrent : 1 = false;
    /// An abort that the run's owner asked for (a pause, a termination) stopped the item before it
    /// was done: a SoftError that is no problem of the item's own, which the next run syncs.
    bool _stoppedOnRequest : 1 = false;

private:
    struct Details
    {
        /// See errorString().
        QString _errorString;
        /// Target path of a rename, relative to the sync root.
        QString _renameTarget;
        /// The mangled name of an end-to-end-encrypted item on the server.
        QString _encryptedFileName;
        /// Exception name and message from the server's error reply.
        QString _errorExceptionName;
        QString _errorExceptionMessage;
        /// The Date header of the server's reply to the last request for the item.
        QByteArray _responseTimeStamp;
        /// X-Request-ID of the last request for the item.
        QByteArray _requestId;
        /// How discovery saw the entry in the journal, locally and on the server; kept for removals,
        /// whose deletion log lines carry it (the engine drops the others' as it receives the items).
        /// Kept as UTF-8 (its text is nearly all ASCII), in half the memory of a string.
        QByteArray _discoveryTrace;
        /// See serverDetails().
        RemoteInfoDetails _server;

        bool operator==(const Details &) const = default;
    };
    [[nodiscard]] const Details &details() const { return *_details; }

    template<typename Value>
    void setDetail(Value Details::*field, const Value &value)
    {
        editDetail(
            [field](auto &details) -> auto & { return details.*field; }, value);
    }
    template<typename Value>
    void setServerDetail(Value RemoteInfoDetails::*field, const Value &value)
    {
        editDetail(
            [field](auto &details) -> auto & { return details._server.*field; }, value);
    }
    /// Sets the field that access gives of the details, held or not, to the value.
    template<typename Access, typename Value>
    void editDetail(const Access &access, const Value &value)
    {
        if (access(*_details) == value)
            return;
        access(_details.edit()) = value;
        // Back at the defaults, the item holds none of its own.
        if (*_details == Details())
            _details = Details();
    }

    SparseValue<Details> _details;
};

/// The order in which a run propagates its items: by destination, with "/" sorting before every
/// other character, so that a folder's contents directly follow the folder.
bool operator<(const SyncFileItem &item1, const SyncFileItem &item2);

/// Orders the items pointed to; also the order the meta-type system uses for SyncFileItemPtr.
inline bool operator<(const SyncFileItemPtr &item1, const SyncFileItemPtr &item2)
{
    return *item1 < *item2;
}

/// Writes the permission letters.
QDebug operator<<(QDebug debug, RemotePermissions permissions);

/// The classification of item outcomes.
namespace Progress {
/// Outcomes that the user should see as a problem.
inline bool isWarningKind(SyncFileItem::Status status)
{
    return status >= SyncFileItem::FatalError && status <= SyncFileItem::BlacklistedError;
}
inline bool isIgnoredKind(SyncFileItem::Status status)
{
    return status == SyncFileItem::FileIgnored;
}
} // namespace Progress

} // namespace Qiv

Q_DECLARE_METATYPE(Qiv::SyncFileItem)
Q_DECLARE_METATYPE(Qiv::SyncFileItemPtr)
