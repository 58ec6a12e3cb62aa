// The directory job's analysis of one entry, second half: the local side against the journal, combined
// with the server side's decision; conflicts, the quota check and checksums of local files.
#include "checksums.h"
#include "computechecksum.h"
#include "discovery/discoveryphase.h"
#include "discovery/discoveryrecordwriter.h"
#include "discovery/foldercreationtrace.h"
#include "discovery/processdirectoryjob.h"
#include "discovery/processdirectoryjob_p.h"
#include "filesystembase.h"
#include "platform/filesystem.h"
#include "syncjournaldb.h"
#include "utility.h"

#include <QDateTime>
#include <QMimeDatabase>

namespace Qiv {

using namespace ProcessDirectoryJobDetail;

namespace {

/// Modification times that cannot be synced.
bool isInvalidModificationTime(qint64 modtime)
{
    return !FileSystem::isSyncedModTime(modtime);
}

/// The free space of a folder to which no quota applies.
constexpr qint64 unlimitedFreeSpace = -3;

/// The record takes the server's entry, as discovery listed it, at the path.
void takeServerEntry(SyncJournalFileRecord &record, const QString &path, const RemoteInfo &serverEntry)
{
    record._path = path.toUtf8();
    record._etag = serverEntry.etag;
    record._fileId = serverEntry.fileId;
    record._modtime = serverEntry.modtime;
    record._fileSize = serverEntry.size;
    record._remotePerm = serverEntry.remotePerm;
    record._isShared = serverEntry.remotePerm.testBit(RemotePermissions::SharedFlag) || serverEntry.sharedByMe;
    record._sharedByMe = serverEntry.sharedByMe;
    record._lastShareStateFetchedTimestamp = QDateTime::currentMSecsSinceEpoch();
    record._checksumHeader = serverEntry.checksumHeader;
}

} // namespace

void ProcessDirectoryJob::processFileAnalyzeLocalInfo(const SyncFileItemPtr &item, PathTuple path,
    const LocalInfo &localEntry, const RemoteInfo &serverEntry, const SyncJournalFileRecord &dbEntry,
    QueryMode recurseQueryServer)
{
    // Where the server side was not listed, the journal record stands in for it.
    const bool noServerEntry = _serverQueryMode == ParentNotChanged ? !dbEntry.isValid() : !serverEntry.isValid();
    if (noServerEntry)
        recurseQueryServer = ParentDontExist;
    bool serverModified = item->_instruction
        & (TirvoEnums::TIRVO_INSTRUCTION_NEW | TirvoEnums::TIRVO_INSTRUCTION_SYNC | TirvoEnums::TIRVO_INSTRUCTION_RENAME
            | TirvoEnums::TIRVO_INSTRUCTION_TYPE_CHANGE);

    if (_isInsideEncryptedTree && serverModified && !item->isDirectory()
        && item->_e2eEncryptionStatus == EncryptionStatusEnums::ItemEncryptionStatus::NotEncrypted) {
        qCWarning(lcDiscovery) << "remote file inside an encrypted folder" << item->_file << "serverModified"
                               << yesNo(serverModified) << "_isInsideEncryptedTree" << yesNo(_isInsideEncryptedTree)
                               << "item->isDirectory()" << yesNo(item->isDirectory()) << "item->isEncrypted()"
                               << yesNo(item->isEncrypted());
        item->_instruction = TirvoEnums::TIRVO_INSTRUCTION_IGNORE;
    }
    item->setFolderQuota(serverEntry.isValid() ? serverEntry.details->folderQuota : FolderQuota {});

    // A server change of a file that is only a placeholder here just refreshes the placeholder.
    const bool hasLocalVirtual
        = localEntry.isVirtualFile || (_localQueryMode == ParentNotChanged && dbEntry.isVirtualFile());
    if (item->_instruction != TirvoEnums::TIRVO_INSTRUCTION_TYPE_CHANGE && serverModified
        && item->_type != TirvoEnums::ItemTypeVirtualFileDownload && hasLocalVirtual) {
        item->_instruction = TirvoEnums::TIRVO_INSTRUCTION_UPDATE_METADATA;
        item->_type = TirvoEnums::ItemTypeVirtualFile;
        serverModified = false;
    }
    if (dbEntry.isVirtualFile() && (!localEntry.isValid() || localEntry.isVirtualFile)
        && item->_instruction != TirvoEnums::TIRVO_INSTRUCTION_TYPE_CHANGE
        && item->_type != TirvoEnums::ItemTypeVirtualFileDownload) {
        item->_type = TirvoEnums::ItemTypeVirtualFile;
    }
    if (serverModified)
        _childChanged = true;

    if (localEntry.isValid()) {
        item->_inode = localEntry.inode;
        item->_localModtimeNsec = localEntry.modtimeNsec;
        item->_localChangeTimeNsec = localEntry.changeTimeNsec;
        if (!dbEntry.isValid()) {
            analyzeLocalNew(
                item, path, localEntry, serverEntry, dbEntry, recurseQueryServer, noServerEntry, serverModified);
        } else {
            analyzeLocalChange(
                item, path, localEntry, serverEntry, dbEntry, recurseQueryServer, noServerEntry, serverModified);
        }
        return;
    }
    analyzeLocalMissing(
        item, path, localEntry, serverEntry, dbEntry, recurseQueryServer, noServerEntry, serverModified);
}

void ProcessDirectoryJob::takeLocalData(const SyncFileItemPtr &item, const LocalInfo &localEntry)
{
    item->_checksumHeader.clear();
    item->_size = localEntry.size;
    item->_modtime = localEntry.modtime;
    _childChanged = true;
}

void ProcessDirectoryJob::analyzeLocalNew(const SyncFileItemPtr &item, const PathTuple &path,
    const LocalInfo &localEntry, const RemoteInfo &serverEntry, const SyncJournalFileRecord &dbEntry,
    QueryMode recurseQueryServer, bool noServerEntry, bool serverModified)
{
    if (!noServerEntry && localEntry.isVirtualFile) {
        QIV_ASSERT(item->_instruction == TirvoEnums::TIRVO_INSTRUCTION_UPDATE_METADATA);
        QIV_ASSERT(item->_type == TirvoEnums::ItemTypeVirtualFile);
        completeLocalAnalysis(item, path, localEntry, serverEntry, dbEntry, recurseQueryServer);
        return;
    }
    // A download may have placed the server's version here before its run ended without recording
    // it; where the server was not listed, nothing says what the server holds now.
    const QByteArray placed = localEntry.isDirectory || localEntry.isVirtualFile || _serverQueryMode == ParentNotChanged
        ? QByteArray()
        : placedChecksum(path);
    if (!placed.isEmpty()) {
        compareContentWithRecord(item, path, dbEntry, placed, [=, this](LocalFileState state) {
            settleLocalNew(item, path, localEntry, serverEntry, dbEntry, recurseQueryServer, noServerEntry,
                serverModified, state == LocalFileState::PlacedContent ? placed : QByteArray());
        });
        return;
    }
    settleLocalNew(
        item, path, localEntry, serverEntry, dbEntry, recurseQueryServer, noServerEntry, serverModified, QByteArray());
}

void ProcessDirectoryJob::settleLocalNew(const SyncFileItemPtr &item, const PathTuple &path,
    const LocalInfo &localEntry, const RemoteInfo &serverEntry, const SyncJournalFileRecord &dbEntry,
    QueryMode recurseQueryServer, bool noServerEntry, bool serverModified, const QByteArray &placed)
{
    if (!placed.isEmpty()) {
        // The download's own file, as if recorded at the placed version: what the server did since
        // stands, a folder in its place, another version, or the same one, whose record is written.
        if (noServerEntry) {
            item->_type = TirvoEnums::ItemTypeFile;
            item->_size = localEntry.size;
            item->_modtime = localEntry.modtime;
        } else if (serverEntry.isDirectory) {
            item->_instruction = TirvoEnums::TIRVO_INSTRUCTION_TYPE_CHANGE;
        } else {
            item->_instruction = serverEntry.checksumHeader == placed ? TirvoEnums::TIRVO_INSTRUCTION_UPDATE_METADATA
                                                                      : TirvoEnums::TIRVO_INSTRUCTION_SYNC;
        }
        item->_direction = SyncFileItem::Down;
        settleLocalChange(item, path, localEntry, serverEntry, dbEntry, recurseQueryServer, noServerEntry, true,
            LocalFileState::PlacedContent);
        return;
    }
    if (serverModified) {
        processFileConflict(item, path, localEntry, serverEntry, dbEntry,
            [=, this] { completeLocalAnalysis(item, path, localEntry, serverEntry, dbEntry, recurseQueryServer); });
        return;
    }
    // New locally. Inside a folder removed on the server too: the folder is then created
    // again (keepRemovedFolder), so that nothing the user made is lost.
    item->_instruction = TirvoEnums::TIRVO_INSTRUCTION_NEW;
    item->_direction = SyncFileItem::Up;
    takeLocalData(item, localEntry);
    item->_type = localEntry.isDirectory ? TirvoEnums::ItemTypeDirectory
        : localEntry.isVirtualFile       ? TirvoEnums::ItemTypeVirtualFile
                                         : TirvoEnums::ItemTypeFile;
    if (ignoreForCaseClashRecord(item)) {
        return;
    }
    detectLocalRename(item, path, localEntry, serverEntry, dbEntry, recurseQueryServer);
}

void ProcessDirectoryJob::analyzeLocalChange(const SyncFileItemPtr &item, const PathTuple &path,
    const LocalInfo &localEntry, const RemoteInfo &serverEntry, const SyncJournalFileRecord &dbEntry,
    QueryMode recurseQueryServer, bool noServerEntry, bool serverModified)
{
    const bool dbIsDirectory = TirvoEnums::isDirectoryType(dbEntry._type);
    if (localEntry.isDirectory == dbIsDirectory && localEntry.isVirtualFile) {
        analyzeLocalPlaceholder(item, path, localEntry, serverEntry, dbEntry, recurseQueryServer, noServerEntry);
        return;
    }

    const bool typeChange = localEntry.isDirectory != dbIsDirectory;
    if (!typeChange && !localEntry.isDirectory && dbEntry._type == TirvoEnums::ItemTypeFile) {
        // Nearly every file is settled by its metadata: the entries are copied for a later call only
        // when its content is to be read.
        const auto state = stateByMetadata(path, localEntry, dbEntry);
        const QByteArray placed = state == LocalFileState::Recorded ? QByteArray() : placedChecksum(path);
        if (state && placed.isEmpty()) {
            settleLocalChange(item, path, localEntry, serverEntry, dbEntry, recurseQueryServer, noServerEntry,
                serverModified, *state);
            return;
        }
        compareContentWithRecord(item, path, dbEntry, placed, [=, this](LocalFileState state) {
            settleLocalChange(
                item, path, localEntry, serverEntry, dbEntry, recurseQueryServer, noServerEntry, serverModified, state);
        });
        return;
    }
    // A folder is as recorded while it is one; a placeholder's record while it has its size and time.
    const bool unchanged = !typeChange
        && (localEntry.isDirectory || (dbEntry._modtime == localEntry.modtime && dbEntry._fileSize == localEntry.size));
    settleLocalChange(item, path, localEntry, serverEntry, dbEntry, recurseQueryServer, noServerEntry, serverModified,
        unchanged ? LocalFileState::Recorded : LocalFileState::Changed);
}

bool ProcessDirectoryJob::showsRecordedMetadata(qint64 size, qint64 modtime, quint64 inode, qint64 modtimeNsec,
    qint64 changeTimeNsec, const SyncJournalFileRecord &record)
{
    return size == record._fileSize && modtime == record._modtime && inode == record._inode
        && (!record.hasLocalTimes()
            || (modtimeNsec == record._modtimeNsec && changeTimeNsec == record._changeTimeNsec));
}

std::optional<ProcessDirectoryJob::LocalFileState> ProcessDirectoryJob::stateByMetadata(
    const PathTuple &path, const LocalInfo &localEntry, const SyncJournalFileRecord &dbEntry)
{
    // The run records the times of a record without them.
    if (showsRecordedMetadata(localEntry.size, localEntry.modtime, localEntry.inode, localEntry.modtimeNsec,
            localEntry.changeTimeNsec, dbEntry)) {
        return LocalFileState::Recorded;
    }
    // Other content, or a file that lost its time, which a branch of its own settles.
    if (localEntry.size != dbEntry._fileSize
        || (isInvalidModificationTime(localEntry.modtime) && localEntry.modtime != dbEntry._modtime)) {
        return LocalFileState::Changed;
    }
    if (dbEntry._checksumHeader.isEmpty()) {
        qCInfo(lcDiscovery) << "File" << path._localPath
                            << "changed its metadata, and no checksum of its recorded content is known";
        return LocalFileState::Changed;
    }
    return std::nullopt;
}

QByteArray ProcessDirectoryJob::placedChecksum(const PathTuple &path) const
{
    return _phase->_journal->getDownloadInfo(path._originalPath)._placedChecksum;
}

void ProcessDirectoryJob::compareContentWithRecord(const SyncFileItemPtr &item, const PathTuple &path,
    const SyncJournalFileRecord &dbEntry, const QByteArray &placed, const std::function<void(LocalFileState)> &done)
{
    // The local checksum decides only; the item goes on with the one it has (the server's).
    const QByteArray listedChecksum = item->_checksumHeader;
    const QByteArray &readAs = dbEntry._checksumHeader.isEmpty() ? placed : dbEntry._checksumHeader;
    computeLocalChecksum(readAs, _phase->fullLocalPath(path._localPath), item, [=](bool computed) {
        const QByteArray local = computed ? item->_checksumHeader : QByteArray();
        item->_checksumHeader = listedChecksum;
        const LocalFileState state = !local.isEmpty() && local == dbEntry._checksumHeader
            ? LocalFileState::RecordedContent
            : !local.isEmpty() && local == placed ? LocalFileState::PlacedContent
                                                  : LocalFileState::Changed;
        qCInfo(lcDiscovery) << "File" << path._localPath << "changed its metadata;"
                            << (state == LocalFileState::RecordedContent ? "its content is the recorded one"
                                       : state == LocalFileState::PlacedContent
                                       ? "its content is the one an unrecorded download placed"
                                       : "its content changed");
        done(state);
    });
}

void ProcessDirectoryJob::settleLocalChange(const SyncFileItemPtr &item, const PathTuple &path,
    const LocalInfo &localEntry, const RemoteInfo &serverEntry, const SyncJournalFileRecord &dbEntry,
    QueryMode recurseQueryServer, bool noServerEntry, bool serverModified, LocalFileState state)
{
    const Vfs::Mode vfsMode = _phase->_syncOptions._vfs->mode();
    const bool typeChange = localEntry.isDirectory != TirvoEnums::isDirectoryType(dbEntry._type);
    const bool plainFile = !localEntry.isDirectory && dbEntry._type == TirvoEnums::ItemTypeFile;
    // The version that a download placed is a server's one the record lags behind: no change here,
    // so that the server's deletion or later change stands, unless the server is back at the record.
    if (state == LocalFileState::PlacedContent && !noServerEntry && !serverModified)
        state = LocalFileState::Changed;
    if (state != LocalFileState::Changed) {
        if (state != LocalFileState::Recorded) {
            // What follows compares with the file as it is.
            item->_previousSize = localEntry.size;
            item->_previousModtime = localEntry.modtime;
        }
        if (noServerEntry) {
            item->_instruction = TirvoEnums::TIRVO_INSTRUCTION_REMOVE;
            item->_direction = SyncFileItem::Down;
        } else if (dbEntry._type == TirvoEnums::ItemTypeVirtualFileDehydration
            || localEntry.type == TirvoEnums::ItemTypeVirtualFileDehydration) {
            item->_direction = SyncFileItem::Down;
            item->_instruction = TirvoEnums::TIRVO_INSTRUCTION_SYNC;
            item->_type = TirvoEnums::ItemTypeVirtualFileDehydration;
        } else if (serverModified) {
            // The server's change stands.
        } else if (state == LocalFileState::RecordedContent
            && item->_instruction == TirvoEnums::TIRVO_INSTRUCTION_NONE) {
            // Nothing to transfer: the record takes the file's new metadata, a new time as the file
            // has it (the server keeps its own).
            item->_instruction = TirvoEnums::TIRVO_INSTRUCTION_UPDATE_METADATA;
            item->_direction = localEntry.modtime == dbEntry._modtime ? SyncFileItem::Down : SyncFileItem::Up;
            item->_size = localEntry.size;
            item->_modtime = localEntry.modtime;
        } else if (dbEntry._inode != localEntry.inode
            || (plainFile && !dbEntry.hasLocalTimes() && item->_instruction == TirvoEnums::TIRVO_INSTRUCTION_NONE)
            || (localEntry.isMetadataMissing && item->_type == TirvoEnums::ItemTypeFile
                && !FileSystem::isLnkFile(item->_file))) {
            item->_instruction = TirvoEnums::TIRVO_INSTRUCTION_UPDATE_METADATA;
            item->_direction = SyncFileItem::Down;
        }
        completeLocalAnalysis(item, path, localEntry, serverEntry, dbEntry, recurseQueryServer);
        return;
    }

    if (!localEntry.isDirectory && vfsMode == Vfs::WithSuffix && dbEntry.isVirtualFile() && !localEntry.isVirtualFile
        && localEntry.inode == dbEntry._inode && localEntry.modtime == dbEntry._modtime && localEntry.size == 1) {
        // The user removed the suffix of a placeholder to get its content.
        item->_direction = SyncFileItem::Down;
        if (noServerEntry) {
            item->_instruction = TirvoEnums::TIRVO_INSTRUCTION_REMOVE;
            item->_type = TirvoEnums::ItemTypeFile;
        } else {
            item->_instruction = TirvoEnums::TIRVO_INSTRUCTION_SYNC;
            item->_type = TirvoEnums::ItemTypeVirtualFileDownload;
            item->_previousSize = 1;
        }
        completeLocalAnalysis(item, path, localEntry, serverEntry, dbEntry, recurseQueryServer);
        return;
    }

    if (serverModified || (vfsMode == Vfs::WithSuffix && dbEntry.isVirtualFile())) {
        processFileConflict(item, path, localEntry, serverEntry, dbEntry,
            [=, this] { completeLocalAnalysis(item, path, localEntry, serverEntry, dbEntry, recurseQueryServer); });
        return;
    }
    if (typeChange) {
        item->_instruction = TirvoEnums::TIRVO_INSTRUCTION_TYPE_CHANGE;
        item->_direction = SyncFileItem::Up;
        takeLocalData(item, localEntry);
        item->_type = localEntry.isDirectory ? TirvoEnums::ItemTypeDirectory : TirvoEnums::ItemTypeFile;
    } else if (dbEntry._modtime > 0 && isInvalidModificationTime(localEntry.modtime)
        && dbEntry._fileSize == localEntry.size) {
        // The file lost its modification time, not its content: the recorded time is kept.
        item->_instruction = TirvoEnums::TIRVO_INSTRUCTION_UPDATE_METADATA;
        item->_direction = SyncFileItem::Down;
        item->_size = localEntry.size > 0 ? localEntry.size : dbEntry._fileSize;
        item->_modtime = dbEntry._modtime;
        item->_previousModtime = dbEntry._modtime;
        item->_type = localEntry.isDirectory ? TirvoEnums::ItemTypeDirectory : TirvoEnums::ItemTypeFile;
        _childChanged = true;
    } else {
        item->_instruction = noServerEntry ? TirvoEnums::TIRVO_INSTRUCTION_NEW : TirvoEnums::TIRVO_INSTRUCTION_SYNC;
        item->_direction = SyncFileItem::Up;
        takeLocalData(item, localEntry);
    }
    completeLocalAnalysis(item, path, localEntry, serverEntry, dbEntry, recurseQueryServer);
}

void ProcessDirectoryJob::analyzeLocalPlaceholder(const SyncFileItemPtr &item, const PathTuple &path,
    const LocalInfo &localEntry, const RemoteInfo &serverEntry, const SyncJournalFileRecord &dbEntry,
    QueryMode recurseQueryServer, bool noServerEntry)
{
    // A placeholder on disk.
    const Vfs::Mode vfsMode = _phase->_syncOptions._vfs->mode();
    if (noServerEntry) {
        item->_instruction = TirvoEnums::TIRVO_INSTRUCTION_REMOVE;
        item->_direction = SyncFileItem::Down;
    } else if (dbEntry.isVirtualFile() || vfsMode != Vfs::WithSuffix) {
        // Nothing changed here.
    } else if (dbEntry._modtime != localEntry.modtime || dbEntry._fileSize != localEntry.size) {
        qCInfo(lcDiscovery) << "Virtual file with non-virtual db entry, ignoring:" << item->_file;
        item->_instruction = TirvoEnums::TIRVO_INSTRUCTION_IGNORE;
    } else {
        // The user gave a hydrated file the placeholder suffix: it is to be dehydrated.
        qCInfo(lcDiscovery) << "Base file was renamed to virtual file:" << item->_file;
        item->_direction = SyncFileItem::Down;
        item->_instruction = TirvoEnums::TIRVO_INSTRUCTION_SYNC;
        item->_type = TirvoEnums::ItemTypeVirtualFileDehydration;
        addVirtualFileSuffix(item->_file);
        item->setRenameTarget(item->_file);
    }
    completeLocalAnalysis(item, path, localEntry, serverEntry, dbEntry, recurseQueryServer);
}

void ProcessDirectoryJob::analyzeLocalMissing(const SyncFileItemPtr &item, const PathTuple &path,
    const LocalInfo &localEntry, const RemoteInfo &serverEntry, const SyncJournalFileRecord &dbEntry,
    QueryMode recurseQueryServer, bool noServerEntry, bool serverModified)
{
    // No local entry.
    if (_localQueryMode == ParentNotChanged && dbEntry.isValid()) {
        // The local folder was not listed: the record stands in for the local side.
        item->_localSideFromRecord = true;
        if (noServerEntry) {
            qCInfo(lcDiscovery) << "File" << item->_file << "is not anymore on server. Going to delete it locally.";
            item->_instruction = TirvoEnums::TIRVO_INSTRUCTION_REMOVE;
            item->_direction = SyncFileItem::Down;
        } else if (dbEntry._type == TirvoEnums::ItemTypeVirtualFileDehydration) {
            item->_direction = SyncFileItem::Down;
            item->_instruction = TirvoEnums::TIRVO_INSTRUCTION_SYNC;
            item->_type = TirvoEnums::ItemTypeVirtualFileDehydration;
        }
        completeLocalAnalysis(item, path, localEntry, serverEntry, dbEntry, recurseQueryServer);
        return;
    }

    if (noServerEntry) {
        // Gone on both sides: the record is stale.
        qCInfo(lcDiscovery).nospace() << "Stale DB entry (missing local/server entries)"
                                      << " path=" << path._originalPath << " db_etag=" << dbEntry._etag
                                      << " db_inode=" << dbEntry._inode;
        // Until discovery ends an entry that both sides moved may still be compared with it.
        _phase->_staleRecords.append(path._originalPath);
        return;
    }

    if (dbEntry._isLivePhoto
        && QMimeDatabase()
               .mimeTypeForFile(item->_file, QMimeDatabase::MatchExtension)
               .inherits(QStringLiteral("video/quicktime"))) {
        // The video half of a live photo was deleted locally: it is fetched again.
        qCInfo(lcDiscovery) << "Live photo video file deletion detected, redownloading" << item->_file;
        item->_direction = SyncFileItem::Down;
        item->_instruction = TirvoEnums::TIRVO_INSTRUCTION_SYNC;
        completeLocalAnalysis(item, path, localEntry, serverEntry, dbEntry, recurseQueryServer);
        return;
    }

    if (!serverModified && !dbEntry._ignoredChildrenRemote) {
        // Deleted locally, unchanged on the server.
        item->_instruction = TirvoEnums::TIRVO_INSTRUCTION_REMOVE;
        item->_direction = SyncFileItem::Up;
    }
    completeLocalAnalysis(item, path, localEntry, serverEntry, dbEntry, recurseQueryServer);
}

void ProcessDirectoryJob::completeLocalAnalysis(const SyncFileItemPtr &item, const PathTuple &path,
    const LocalInfo &localEntry, const RemoteInfo &serverEntry, const SyncJournalFileRecord &dbEntry,
    QueryMode recurseQueryServer)
{
    bool recurse = item->isDirectory() || localEntry.isDirectory || serverEntry.isDirectory;
    // A local folder facing a server file that becomes a conflict copy is not entered.
    if (item->_instruction == TirvoEnums::TIRVO_INSTRUCTION_CONFLICT && !item->isDirectory())
        recurse = false;
    if (_localQueryMode != NormalQuery && _serverQueryMode != NormalQuery)
        recurse = false;

    const bool checksModificationTime = item->_direction == SyncFileItem::Down
        || (item->_direction == SyncFileItem::None
            && (item->_instruction
                & (TirvoEnums::TIRVO_INSTRUCTION_CONFLICT | TirvoEnums::TIRVO_INSTRUCTION_NEW
                    | TirvoEnums::TIRVO_INSTRUCTION_SYNC)));
    if (checksModificationTime && isInvalidModificationTime(item->_modtime)) {
        item->_instruction = TirvoEnums::TIRVO_INSTRUCTION_ERROR;
        item->setErrorString(tr("Cannot sync due to invalid modification time"));
        item->_status = SyncFileItem::NormalError;
    }

    const qint64 available = folderBytesAvailable(
        item, serverEntry.isValid() ? FolderQuota::ServerEntry::Valid : FolderQuota::ServerEntry::Invalid);
    if (available >= 0 && item->_size > available) {
        qCInfo(lcDiscovery) << "Quota exceeded for item:" << item->_file << "- item bytes used:" << item->_size
                            << "- folder bytes available: " << available;
        item->_instruction = TirvoEnums::TIRVO_INSTRUCTION_ERROR;
        item->setErrorString(_folderPath._serverPath.isEmpty()
                ? tr("Upload of %1 exceeds %2 of space left in personal files.")
                      .arg(Utility::octetsToString(item->_size), Utility::octetsToString(available))
                : tr("Upload of %1 exceeds %2 of space left in folder %3.")
                      .arg(Utility::octetsToString(item->_size), Utility::octetsToString(available),
                          _folderPath._serverPath));
        item->_status = SyncFileItem::NormalError;
        // Tried again once space may have been freed.
        _phase->_anotherSyncNeeded = true;
        _phase->_filesNeedingScheduledSync.insert(path._originalPath, 60);
    }

    if (dbEntry.isValid() && item->isDirectory()) {
        item->_e2eEncryptionStatus = EncryptionStatusEnums::fromDbEncryptionStatus(dbEntry._encryptionStatus);
        if (item->isEncrypted()) {
            item->_e2eEncryptionServerCapability = EncryptionStatusEnums::fromEndToEndEncryptionApiVersion(
                _phase->_account->capabilities().clientSideEncryptionVersion());
        }
    }

    if (localEntry.isPermissionsInvalid && item->_instruction == TirvoEnums::TIRVO_INSTRUCTION_NONE) {
        item->_instruction = TirvoEnums::TIRVO_INSTRUCTION_UPDATE_METADATA;
        item->_direction = SyncFileItem::Down;
    }
    item->_isPermissionsInvalid = localEntry.isPermissionsInvalid;

    const QueryMode recurseQueryLocal = _localQueryMode == ParentNotChanged                      ? ParentNotChanged
        : (localEntry.isDirectory || item->_instruction == TirvoEnums::TIRVO_INSTRUCTION_RENAME) ? NormalQuery
                                                                                                 : ParentDontExist;
    if (item->_instruction == TirvoEnums::TIRVO_INSTRUCTION_TYPE_CHANGE && item->_direction == SyncFileItem::Up
        && item->isDirectory() && !serverEntry.isDirectory) {
        // The folder that replaced a file here has nothing below it on the server, where the file
        // still is: a listing there would answer with the file, and its letters would stand for
        // what the new folder may hold.
        recurseQueryServer = ParentDontExist;
    } else if (item->isDirectory() && serverEntry.isValid() && dbEntry.isValid() && serverEntry.etag == dbEntry._etag
        && serverEntry.remotePerm == dbEntry._remotePerm) {
        recurseQueryServer = ParentNotChanged;
    }
    // A folder whose permissions must be set again is entered; a file never is.
    processFileFinalize(item, path, recurse || (localEntry.isPermissionsInvalid && localEntry.isDirectory),
        recurseQueryLocal, recurseQueryServer);
}

void ProcessDirectoryJob::processFileConflict(const SyncFileItemPtr &item, const PathTuple &path,
    const LocalInfo &localEntry, const RemoteInfo &serverEntry, const SyncJournalFileRecord &dbEntry,
    const std::function<void()> &done)
{
    item->_previousSize = localEntry.size;
    item->_previousModtime = localEntry.modtime;

    if (serverEntry.isDirectory && localEntry.isDirectory) {
        // A folder made on both sides is no conflict.
        item->_instruction = TirvoEnums::TIRVO_INSTRUCTION_UPDATE_METADATA;
        done();
        return;
    }
    if (dbEntry.isVirtualFile() || localEntry.isVirtualFile)
        item->_type = TirvoEnums::ItemTypeVirtualFileDownload;

    if (serverEntry.checksumHeader.isEmpty()) {
        // Two files are the same only when their contents are: without the server's checksum, the
        // download's bytes tell, and a conflict copy is made only when they differ.
        item->_instruction = TirvoEnums::TIRVO_INSTRUCTION_CONFLICT;
        item->_direction = SyncFileItem::None;
        qCDebug(lcDiscovery) << "TIRVO_INSTRUCTION_CONFLICT: File" << item->_file
                             << "without server checksum; its content is compared once downloaded"
                             << "server" << serverEntry.size << serverEntry.modtime << "local" << localEntry.size
                             << localEntry.modtime << "journal" << dbEntry._modtime;
        done();
        return;
    }

    // An earlier upload of this very content may have reached the server without being recorded.
    const SyncJournalDb::UploadInfo up = _phase->_journal->getUploadInfo(path._originalPath);
    if (!holdsUpload(serverEntry, up)) {
        item->_instruction = TirvoEnums::TIRVO_INSTRUCTION_CONFLICT;
        item->_direction = SyncFileItem::None;
        qCDebug(lcDiscovery) << "TIRVO_INSTRUCTION_CONFLICT: File" << item->_file
                             << "the server's checksum is not the one of an earlier upload"
                             << "server checksum" << serverEntry.checksumHeader << "upload checksum"
                             << up._contentChecksum << "server" << serverEntry.size << serverEntry.modtime << "local"
                             << localEntry.size << localEntry.modtime;
        done();
        return;
    }

    // The server holds that upload. Whether the file still holds its content only the content
    // tells: a new time or inode alone (a touch, an editor's save of the same bytes) is no edit,
    // and the same size and time may hide one.
    const QByteArray listedChecksum = item->_checksumHeader;
    computeLocalChecksum(up._contentChecksum, _phase->fullLocalPath(path._localPath), item, [=, this](bool computed) {
        const bool uploadedContent = computed && item->_checksumHeader == up._contentChecksum;
        item->_checksumHeader = listedChecksum;
        if (uploadedContent) {
            // Nothing to transfer: the record takes the file's metadata, a new time as the file
            // has it (the server keeps its own).
            item->_instruction = TirvoEnums::TIRVO_INSTRUCTION_UPDATE_METADATA;
            item->_direction = localEntry.modtime == serverEntry.modtime ? SyncFileItem::Down : SyncFileItem::Up;
            item->_size = localEntry.size;
            item->_modtime = localEntry.modtime;
        } else {
            item->_instruction = TirvoEnums::TIRVO_INSTRUCTION_SYNC;
            item->_direction = SyncFileItem::Up;
        }
        qCInfo(lcDiscovery) << "File" << item->_file << "the server holds an earlier upload; the file"
                            << (uploadedContent ? "holds its content" : "changed since") << "checksum"
                            << serverEntry.checksumHeader << "upload" << up._size << up._modtime << "local"
                            << localEntry.size << localEntry.modtime;
        SyncJournalFileRecord record;
        recordServerSide(item, path, serverEntry, &record);
        done();
    });
}

bool ProcessDirectoryJob::recordServerSide(const SyncFileItemPtr &item, const PathTuple &path,
    const RemoteInfo &serverEntry, SyncJournalFileRecord *record) const
{
    if (!_phase->_journal->getFileRecord(path._originalPath.toUtf8(), record))
        return false;
    takeServerEntry(*record, path._originalPath, serverEntry);
    record->_type = item->_type;
    if (const auto written = _phase->_recordWriter->writeRecord(*record); !written) {
        qCWarning(lcDiscovery) << "Error when setting the file record to the database" << record->_path
                               << written.error();
        return false;
    }
    return true;
}

SyncJournalFileRecord ProcessDirectoryJob::recordOfUnrecordedUpload(
    const QString &path, const RemoteInfo &serverEntry) const
{
    if (serverEntry.isDirectory)
        return {};
    const SyncJournalDb::UploadInfo up = _phase->_journal->getUploadInfo(path);
    if (!holdsUpload(serverEntry, up) || up._size != serverEntry.size)
        return {};
    qCInfo(lcDiscovery) << "The server's file is an earlier upload that was not recorded:" << path;
    SyncJournalFileRecord record;
    takeServerEntry(record, path, serverEntry);
    record._type = TirvoEnums::ItemTypeFile;
    return record;
}

SyncJournalFileRecord ProcessDirectoryJob::recordOfUnrecordedFolder(const QString &path, const RemoteInfo &serverEntry)
{
    SyncJournalDb &journal = *_phase->_journal;
    if (!FolderCreationTrace::isStored(journal, path))
        return {};
    FolderCreationTrace::remove(journal, path);
    qCInfo(lcDiscovery) << "The server's folder is an earlier creation that was not recorded:" << path;
    SyncJournalFileRecord record;
    takeServerEntry(record, path, serverEntry);
    record._etag.clear();
    record._type = TirvoEnums::ItemTypeDirectory;
    if (const auto written = _phase->_recordWriter->writeRecord(record); !written) {
        qCWarning(lcDiscovery) << "Error when setting the file record to the database" << record._path
                               << written.error();
        return {};
    }
    return record;
}

qint64 ProcessDirectoryJob::folderBytesAvailable(
    const SyncFileItemPtr &item, FolderQuota::ServerEntry serverEntry) const
{
    const bool isTypeChange = item->_instruction == TirvoEnums::TIRVO_INSTRUCTION_TYPE_CHANGE;
    const bool isUpload = item->_instruction & (TirvoEnums::TIRVO_INSTRUCTION_SYNC | TirvoEnums::TIRVO_INSTRUCTION_NEW);
    qCDebug(lcDiscovery) << "Checking quota for item:" << item->_file << "isTypeChange?" << isTypeChange
                         << "isUpdateMetadataOrRename?" << !isUpload << "isFileDownloadOrDirectory?"
                         << (item->_direction != SyncFileItem::Up || item->isDirectory()) << "_dirItem?"
                         << bool(_dirItem) << "_dirParentItem?" << bool(_dirParentItem) << "item->_size:" << item->_size
                         << "_folderQuota.bytesAvailable:" << _folderQuota.bytesAvailable
                         << "_folderQuota.bytesUsed:" << _folderQuota.bytesUsed;
    if (isTypeChange || item->_size == 0 || item->_direction != SyncFileItem::Up || item->isDirectory() || !isUpload) {
        qCDebug(lcDiscovery) << "Returning unlimited free space (-3) for item quota.";
        return unlimitedFreeSpace;
    }
    if (serverEntry == FolderQuota::ServerEntry::Valid) {
        qCDebug(lcDiscovery) << "Returning cached _folderQuota.bytesAvailable for item quota.";
        return _folderQuota.bytesAvailable;
    }
    if (!_dirItem) {
        qCDebug(lcDiscovery) << "Returning unlimited free space (-3) for item quota with no _dirItem.";
        return unlimitedFreeSpace;
    }
    qCDebug(lcDiscovery) << "_dirItem->_folderQuota.bytesAvailable:" << _dirItem->folderQuota().bytesAvailable;
    SyncJournalFileRecord dirItemDbRecord;
    if (_phase->_journal->getFileRecord(_dirItem->_file.toUtf8(), &dirItemDbRecord) && dirItemDbRecord.isValid()) {
        qCDebug(lcDiscovery) << "Returning for item quota db value dirItemDbRecord._folderQuota.bytesAvailable";
        return dirItemDbRecord._folderQuota->bytesAvailable;
    }
    qCDebug(lcDiscovery) << "Returning _dirItem->_folderQuota.bytesAvailable for item quota.";
    return _dirItem->folderQuota().bytesAvailable;
}

void ProcessDirectoryJob::computeLocalChecksum(
    const QByteArray &header, const QString &path, const SyncFileItemPtr &item, const std::function<void(bool)> &done)
{
    const QByteArray type = parseChecksumHeaderType(header);
    if (type.isEmpty()) {
        done(false);
        return;
    }
    writeDiscoveryTrace(item);
    qCInfo(lcDiscovery) << "Reading" << item->_file << "for its checksum";
    // Reading a whole file would hold up every other folder: it is read on the thread pool.
    auto computation = new ComputeChecksum(this);
    computation->setChecksumType(type);
    ++_asyncJobsInFlight;
    connect(computation, &ComputeChecksum::done, this,
        [this, computation, item, done](const QByteArray &checksumType, const QByteArray &checksum) {
            computation->deleteLater();
            asyncStepDone();
            if (hasEnded())
                return;
            const bool computed = !checksum.isEmpty();
            if (computed)
                item->_checksumHeader = makeChecksumHeader(checksumType, checksum);
            done(computed);
        });
    computation->start(path);
}

} // namespace Qiv
