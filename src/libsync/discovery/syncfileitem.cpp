/*
 * Converts sync items from and to journal records and builds them from the properties of a server
 * listing. An item made from a listing asks for no action yet; one turned into a record goes under
 * its destination, with transitional types settled. Inode, modification time and change time
 * together form a file's local look, which is taken from disk, carried through the journal and
 * compared in one place. Items sort by destination so that a folder comes right before its
 * contents.
 */
#include "discovery/syncfileitem.h"

#include "checksums.h"
#include "jobs/dav/davxml.h"
#include "network/accessmanager.h"
#include "platform/filesystem.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDebug>
#include <QLoggingCategory>
#include <algorithm>
#include <type_traits>

namespace Qiv {

Q_LOGGING_CATEGORY(lcFileItem, "corvyn.sync.fileitem", QtInfoMsg)

namespace {

/// A property value parsed as a decimal number; 0 when it is no number (or the property is absent).
template<typename Number>
Number toNumber(const QString &text)
{
    // The whole text must be a number: 12 gives 12, 12abc gives 0. The type's sign picks the
    // parser, so that large unsigned values are not refused at the signed limit.
    bool ok = false;
    Number value = 0;
    if constexpr (std::is_signed_v<Number>)
        value = text.toLongLong(&ok);
    else
        value = text.toULongLong(&ok);
    return ok ? value : 0;
}

// All three must agree. Writing to a file in place keeps its inode but moves its times, while a
// file put in its place normally has another inode.
bool showsState(const FileSystem::RegularFileStat &look, quint64 inode, qint64 modtimeNsec, qint64 changeTimeNsec)
{
    return look.inode == inode && look.modTimeNsec == modtimeNsec && look.changeTimeNsec == changeTimeNsec;
}

} // namespace

SyncFileItemPtr SyncFileItem::fromSyncJournalFileRecord(const SyncJournalFileRecord &rec)
{
    return fromSyncJournalFileRecord(rec, rec.path());
}

// Restores an item from the journal under the given path, which may differ from the record's own.
// Instruction and direction are not set here, so the caller has to say what is to be done with it.
SyncFileItemPtr SyncFileItem::fromSyncJournalFileRecord(const SyncJournalFileRecord &rec, const QString &file)
{
    auto item = SyncFileItemPtr::create();
    item->_file = file;
    item->_inode = rec._inode;
    item->_localModtimeNsec = rec._modtimeNsec;
    item->_localChangeTimeNsec = rec._changeTimeNsec;
    item->_modtime = rec._modtime;
    // Keeps the low three bits of the stored number, so the cast gets a value from 0 to 7.
    item->_type = static_cast<TirvoEnums::ItemType>(rec._type & 7);
    item->_etag = rec._etag;
    item->_fileId = rec._fileId;
    item->_size = rec._fileSize;
    item->_remotePerm = rec._remotePerm;
    item->_serverHasIgnoredFiles = rec._ignoredChildrenRemote;
    item->_checksumHeader = rec._checksumHeader;
    item->setEncryptedFileName(QString::fromUtf8(*rec._e2eMangledName));
    item->_e2eEncryptionStatus = EncryptionStatusEnums::fromDbEncryptionStatus(rec._encryptionStatus);
    // Only one status is read from the record, so both fields start from it.
    item->_e2eEncryptionServerCapability = item->_e2eEncryptionStatus;
    item->updateLockStateFromDbRecord(rec);
    item->_isShared = rec._isShared;
    item->_sharedByMe = rec._sharedByMe;
    item->_lastShareStateFetchedTimestamp = rec._lastShareStateFetchedTimestamp;
    item->_isLivePhoto = rec._isLivePhoto;
    item->setLivePhotoFile(*rec._livePhotoFile);
    item->setFolderQuota(*rec._folderQuota);
    return item;
}

// The context and the English text are the keys of the translation; changing either loses the
// translated message.
QString SyncFileItem::unsolvedConflictCopyText(bool uploaded)
{
    return uploaded ? QCoreApplication::translate("Qiv::SyncFileItem", "Unresolved conflict.")
                    : QCoreApplication::translate("Qiv::SyncFileItem",
                        "Conflict: Server version downloaded, local copy renamed and not uploaded.");
}

// Builds the record to store for the item. With LocalLook::Held the inode and times remembered in
// the item are used; otherwise they are read from localFileName. The item itself stays unchanged.
SyncJournalFileRecord SyncFileItem::toSyncJournalFileRecordWithInode(const QString &localFileName, LocalLook look) const
{
    SyncJournalFileRecord rec;
    // For a rename this is the new name, so the record belongs to the place where the file ends
    // up.
    rec._path = destination().toUtf8();
    rec._modtime = _modtime;

    // A download or dehydration in progress is no state to remember: the journal keeps what the
    // file is once the item is done.
    rec._type = _type;
    if (rec._type == TirvoEnums::ItemTypeVirtualFileDownload) {
        rec._type = TirvoEnums::ItemTypeFile;
        qCInfo(lcFileItem) << "Changing item type from ItemTypeVirtualFileDownload to normal file to avoid wrong "
                              "record type in database"
                           << rec._path;
    } else if (rec._type == TirvoEnums::ItemTypeVirtualFileDehydration) {
        rec._type = TirvoEnums::ItemTypeVirtualFile;
    }

    rec._etag = _etag;
    rec._fileId = _fileId;
    rec._fileSize = _size;
    rec._remotePerm = _remotePerm;
    rec._isShared = _isShared;
    rec._sharedByMe = _sharedByMe;
    rec._lastShareStateFetchedTimestamp = _lastShareStateFetchedTimestamp;
    rec._ignoredChildrenRemote = _serverHasIgnoredFiles;
    rec._checksumHeader = _checksumHeader;
    rec._e2eMangledName = encryptedFileName().toUtf8();
    rec._encryptionStatus = EncryptionStatusEnums::toDbEncryptionStatus(_e2eEncryptionStatus);

    // The values are given by position, so their order must follow the struct's.
    // updateLockStateFromDbRecord() reads them back.
    rec._lockInfo = SyncJournalFileLockInfo {_locked == SyncFileItemEnums::LockStatus::LockedItem,
        lockOwnerDisplayName(), lockOwnerId(), static_cast<qint64>(lockOwnerType()), lockEditorApp(), lockTime(),
        lockTimeout(), lockToken()};

    rec._isLivePhoto = _isLivePhoto;
    rec._livePhotoFile = livePhotoFile();
    rec._folderQuota = folderQuota();

    rec._inode = _inode;
    rec._modtimeNsec = _localModtimeNsec;
    rec._changeTimeNsec = _localChangeTimeNsec;
    // Reading the disk again here would record a change made since the item's look was taken as if
    // it were already known.
    if (look == LocalLook::Held)
        return rec;
    // The times tell a file's states apart; a folder's are not compared.
    if (const auto now = isDirectory() ? std::nullopt : FileSystem::regularFileStat(localFileName)) {
        // All three come from one look at the file, so they belong to the same state.
        rec._inode = now->inode;
        rec._modtimeNsec = now->modTimeNsec;
        rec._changeTimeNsec = now->changeTimeNsec;
    } else if (!FileSystem::getInode(localFileName, &rec._inode)) {
        // The failure is only logged, and the record is returned all the same.
        qCWarning(lcFileItem) << "Failed to query the 'inode' for file " << localFileName;
    }
    return rec;
}

// Sets the state that showsLocalLook() compares with and that a record made with LocalLook::Held
// takes over.
void SyncFileItem::takeLocalLook(const FileSystem::RegularFileStat &look)
{
    _inode = look.inode;
    _localModtimeNsec = look.modTimeNsec;
    _localChangeTimeNsec = look.changeTimeNsec;
}

bool SyncFileItem::showsLocalLook(const FileSystem::RegularFileStat &look) const
{
    return showsState(look, _inode, _localModtimeNsec, _localChangeTimeNsec);
}

// Compares with the record alone; no item is involved.
bool SyncFileItem::showsRecordedLook(const FileSystem::RegularFileStat &look, const SyncJournalFileRecord &record)
{
    return showsState(look, record._inode, record._modtimeNsec, record._changeTimeNsec);
}

// Takes over every lock field even when the record says unlocked, so that no owner or token of an
// earlier lock is left in the item.
void SyncFileItem::updateLockStateFromDbRecord(const SyncJournalFileRecord &dbRecord)
{
    const auto &lock = *dbRecord._lockInfo;
    _locked = lock._locked ? SyncFileItemEnums::LockStatus::LockedItem : SyncFileItemEnums::LockStatus::UnlockedItem;
    setLockOwnerId(lock._lockOwnerId);
    setLockOwnerDisplayName(lock._lockOwnerDisplayName);
    setLockOwnerType(static_cast<SyncFileItemEnums::LockOwnerType>(lock._lockOwnerType));
    setLockEditorApp(lock._lockOwnerEditor);
    setLockTime(lock._lockTime);
    setLockTimeout(lock._lockTimeout);
    setLockToken(lock._lockToken);
}

// Builds an item from the properties of one server entry. Absent properties read as empty text,
// which gives 0 for numbers and "not set" for the flags. Where an empty value must be told from a
// missing one, the property is searched for first and the field otherwise keeps its default.
SyncFileItemPtr SyncFileItem::fromProperties(const QString &filePath, const ListingProperties &properties,
    RemotePermissions::MountedPermissionAlgorithm algorithm)
{
    auto item = SyncFileItemPtr::create();
    item->_file = filePath;
    item->_originalFile = filePath;

    const bool isDirectory = properties.value(QStringLiteral("resourcetype")).contains(u"collection");
    item->_type = isDirectory ? TirvoEnums::ItemTypeDirectory : TirvoEnums::ItemTypeFile;
    item->_size = isDirectory ? 0 : toNumber<qint64>(properties.value(QStringLiteral("size")));
    item->_fileId = properties.value(QStringLiteral("id")).toUtf8();

    if (const auto permissions = properties.constFind(QStringLiteral("permissions")); permissions != properties.cend())
        item->_remotePerm = RemotePermissions::fromServerString(*permissions, algorithm, properties);
    // Comes after the permissions are parsed, as their assignment would wipe the flag. Either
    // property can mark the item as shared.
    if (!properties.value(QStringLiteral("share-types")).isEmpty())
        item->_remotePerm.setBit(RemotePermissions::SharedFlag);
    item->_isShared = item->_remotePerm.testBit(RemotePermissions::SharedFlag);
    item->_lastShareStateFetchedTimestamp = QDateTime::currentMSecsSinceEpoch();

    // The value tells that the item is encrypted but not how, so one fixed version is entered as
    // both status and capability.
    if (properties.value(QStringLiteral("is-encrypted")) == u"1") {
        item->_e2eEncryptionStatus = EncryptionStatusEnums::ItemEncryptionStatus::EncryptedMigratedV2_0;
        item->_e2eEncryptionServerCapability = item->_e2eEncryptionStatus;
    }

    item->_locked = properties.value(QStringLiteral("lock")) == u"1" ? SyncFileItemEnums::LockStatus::LockedItem
                                                                     : SyncFileItemEnums::LockStatus::UnlockedItem;
    item->setLockOwnerDisplayName(properties.value(QStringLiteral("lock-owner-displayname")));
    item->setLockOwnerId(properties.value(QStringLiteral("lock-owner")));
    item->setLockEditorApp(properties.value(QStringLiteral("lock-owner-editor")));
    item->setLockOwnerType(static_cast<SyncFileItemEnums::LockOwnerType>(
        toNumber<quint64>(properties.value(QStringLiteral("lock-owner-type")))));
    item->setLockTime(static_cast<qint64>(toNumber<quint64>(properties.value(QStringLiteral("lock-time")))));
    item->setLockTimeout(static_cast<qint64>(toNumber<quint64>(properties.value(QStringLiteral("lock-timeout")))));
    item->setLockToken(properties.value(QStringLiteral("lock-token")));

    const auto lastModified = DavXml::parseHttpDate(properties.value(QStringLiteral("getlastmodified")));
    // A date that cannot be read leaves the default instead of an invalid time.
    if (lastModified.isValid())
        item->_modtime = FileSystem::nearestSyncedModTime(lastModified.toSecsSinceEpoch());

    if (const auto etag = properties.constFind(QStringLiteral("getetag")); etag != properties.cend())
        item->_etag = parseEtag(etag->toUtf8().constData());
    if (const auto checksums = properties.constFind(QStringLiteral("checksums")); checksums != properties.cend())
        item->_checksumHeader = findBestChecksum(checksums->toUtf8());

    // The presence of the property marks a live photo, even if its value is empty.
    if (const auto livePhoto = properties.constFind(QStringLiteral("metadata-files-live-photo"));
        livePhoto != properties.cend()) {
        item->_isLivePhoto = true;
        item->setLivePhotoFile(*livePhoto);
    }

    if (isDirectory) {
        const auto used = properties.constFind(QLatin1String(FolderQuota::usedBytesC));
        const auto available = properties.constFind(QLatin1String(FolderQuota::availableBytesC));
        // One value without the other gives no usable quota, so both are needed.
        if (used != properties.cend() && available != properties.cend())
            item->setFolderQuota({DavXml::parseQuotaBytes(*used), DavXml::parseQuotaBytes(*available)});
    }

    // The item describes what the server has and asks for no action.
    item->_direction = None;
    item->_instruction = TirvoEnums::TIRVO_INSTRUCTION_NONE;
    return item;
}

// Orders destinations as if the slash came before all other characters, so that a folder is
// followed directly by its contents: a, a/b, a-b. In plain character order a-b would come before
// a/b, as the hyphen (0x2D) is below the slash (0x2F).
bool operator<(const SyncFileItem &item1, const SyncFileItem &item2)
{
    const QString destination1 = item1.destination();
    const QString destination2 = item2.destination();
    // Either iterator may be at its end, so both are tested for that before they are read below.
    const auto [end1, end2]
        = std::mismatch(destination1.cbegin(), destination1.cend(), destination2.cbegin(), destination2.cend());
    // Holds for equal paths too: an item must not sort before itself, or sorting would be
    // undefined.
    if (end2 == destination2.cend())
        return false;
    // The first path is the start of the second, as with a and a/b: the folder goes first.
    if (end1 == destination1.cend())
        return true;
    if (*end1 == u'/')
        return true;
    if (*end2 == u'/')
        return false;
    return *end1 < *end2;
}

QDebug operator<<(QDebug debug, RemotePermissions permissions)
{
    // Restores the stream's settings on return, so that noquote() does not affect what the caller
    // prints next.
    QDebugStateSaver saver(debug);
    debug.noquote() << permissions.toString();
    return debug;
}

} // namespace Qiv

#include "moc_syncfileitem.cpp"
