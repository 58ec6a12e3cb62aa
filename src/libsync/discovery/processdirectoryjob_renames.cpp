#include "account/account.h"
#include "discovery/discoveryphase.h"
#include "discovery/discoveryrecordwriter.h"
#include "discovery/movetrace.h"
#include "discovery/processdirectoryjob.h"
#include "discovery/processdirectoryjob_p.h"
#include "filesystembase.h"
#include "jobs/dav/requestetagjob.h"
#include "logline.h"
#include "syncjournaldb.h"
#include "utility.h"
#include "vio/tirvo_vio_local.h"

#include <QFileInfo>

namespace Qiv {

bool ProcessDirectoryJob::detectServerRename(const SyncFileItemPtr &item, PathTuple &path, const LocalInfo &localEntry,
    const RemoteInfo &serverEntry, const SyncJournalFileRecord &dbEntry, bool *async)
{
    bool done = false;
    const auto checkCandidate = [&](const SyncJournalFileRecord &base) {
        if (done || !base.isValid())
            return;
        if (base._type == TirvoEnums::ItemTypeVirtualFileDehydration) {
            done = true;
            return;
        }
        if (base._type == TirvoEnums::ItemTypeVirtualFileDownload) {
            item->_type = TirvoEnums::ItemTypeVirtualFileDownload;
            done = true;
            return;
        }
        if (base.isDirectory() != item->isDirectory()) {
            qCInfo(lcDiscovery) << "file types different, not a rename";
            done = true;
            return;
        }
        // A file moved and changed on the server, its size and time kept, is only known by its ETag:
        // the move alone would leave the old content here.
        if (!serverEntry.isDirectory
            && (base._modtime != serverEntry.modtime || base._fileSize != serverEntry.size
                || base._etag != serverEntry.etag)) {
            qCInfo(lcDiscovery) << "file metadata different, forcing a download of the new file";
            done = true;
            return;
        }
        const QString originalPath = base.path();
        if (!FileSystem::isSafeRelativePath(originalPath)) {
            qCWarning(lcDiscovery) << "The journal holds a path that cannot be used, not a rename:" << originalPath;
            done = true;
            return;
        }
        if (_phase->isRenamed(originalPath)) {
            qCInfo(lcDiscovery) << "folder already has a rename entry, skipping";
            return;
        }
        if (!base._e2eMangledName->isEmpty()) {
            qCWarning(lcDiscovery) << "Encrypted file can not rename";
            done = true;
            return;
        }

        // The source must still be there unchanged locally, at the place where local renames found
        // so far put it.
        const QString adjustedOriginalPath = _phase->adjustRenamedPath(originalPath, SyncFileItem::Up);
        const QString localPath = _phase->fullLocalPath(adjustedOriginalPath);
        if (base.isDirectory()) {
            if (!QFileInfo(localPath).isDir()) {
                qCInfo(lcDiscovery) << "Local directory does not exist anymore." << adjustedOriginalPath;
                return;
            }
        } else {
            tirvo_file_stat_t stat;
            if (tirvo_vio_local_stat(localPath, &stat, false) != 0) {
                qCInfo(lcDiscovery) << "Local file does not exist anymore." << adjustedOriginalPath;
                return;
            }
            // Moved as it is, the local file would keep content that it may no longer have.
            SyncDecision::LocalFacts source;
            source.size = stat.size;
            source.modtime = stat.modtime;
            source.inode = stat.inode;
            source.modtimeNsec = stat.modtime_nsec;
            source.changeTimeNsec = stat.ctime_nsec;
            if (stat.type == TirvoEnums::ItemTypeDirectory
                || !SyncDecision::showsRecordedMetadata(source, ProcessDirectoryJobDetail::recordFacts(base))) {
                qCInfo(lcDiscovery) << "File has changed locally, not a rename." << originalPath;
                return;
            }
        }

        if (base._type == TirvoEnums::ItemTypeVirtualFile)
            item->_type = TirvoEnums::ItemTypeVirtualFile;

        // The server's listing no longer showed the source: its removal here is cancelled.
        if (const SyncFileItemPtr deleted = _phase->_deletedItems.value(originalPath);
            deleted && deleted->_direction == SyncFileItem::Down) {
            _phase->findAndCancelDeletedJob(originalPath);
            applyServerRename(item, originalPath, base, path);
            done = true;
            return;
        }

        // Otherwise the server must confirm that the source is gone; anything but "not found"
        // means that the entry is not a move.
        writeDiscoveryTrace(item);
        ++_asyncJobsInFlight;
        auto job = new RequestEtagJob(_phase->_account, _phase->_remoteRootPath + originalPath, this);
        connect(job, &RequestEtagJob::finishedWithResult, this, [=, this](const HttpResult<QByteArray> &etag) mutable {
            asyncStepDone();
            if (hasEnded())
                return;
            if (etag || etag.error().code != 404 || _phase->isRenamed(originalPath)) {
                qCInfo(lcDiscovery) << "The source of a possible rename is still on the server:" << originalPath;
                postProcessServerNew(item, path, localEntry, serverEntry, dbEntry);
                return;
            }
            _phase->findAndCancelDeletedJob(originalPath);
            applyServerRename(item, originalPath, base, path);
            // A change of the server's like any other: a folder replaced here by a file keeps it.
            _childChanged = true;
            processFileFinalize(item, path, item->isDirectory(), NormalQuery, _serverQueryMode);
        });
        _phase->startRequest(job);
        done = true;
        *async = true;
    };
    return _phase->_journal->getFileRecordsByFileId(serverEntry.fileId, checkCandidate);
}

// Picks, among the records with the server entry's file id, one whose move to this path is stored
// as a trace. If several qualify, the last one visited wins. The result is invalid both when none
// fits and when the journal cannot be read.
SyncJournalFileRecord ProcessDirectoryJob::recordOfTracedMove(const QString &path, const RemoteInfo &serverEntry) const
{
    SyncJournalFileRecord source;
    SyncJournalDb &journal = *_phase->_journal;
    if (!journal.getFileRecordsByFileId(serverEntry.fileId, [&](const SyncJournalFileRecord &record) {
            // The entry's own record can have the same file id, but it is no move.
            if (record.path() != path && MoveTrace::isStored(journal, record.path(), path))
                source = record;
        })) {
        qCWarning(lcDiscovery) << "Could not look up the records of the file id of" << path;
        return {};
    }
    if (source.isValid())
        qCInfo(lcDiscovery) << "The server's entry is an earlier move that was not recorded:" << source.path() << path;
    return source;
}

// Finds the record that an entry left under its old path when both sides made the same move. Three
// sources are tried in turn: the record under the old folder, a stored move trace, and the local
// inode. Whatever they give must pass the same closing test; an invalid record means that no such
// move was proved.
SyncJournalFileRecord ProcessDirectoryJob::recordMovedOnBothSides(
    const QString &path, const LocalInfo &localEntry, const RemoteInfo &serverEntry) const
{
    SyncJournalFileRecord base;
    const bool onServer = serverEntry.isValid();
    // An empty file id would match any record that has none either.
    if ((onServer && serverEntry.fileId.isEmpty()) || localEntry.isVirtualFile)
        return {};
    // The entries of a folder that both sides moved keep their records under its old path until
    // it is recorded under the new one: what is gone or of another type here is found there, by
    // the server entry's file id, or by the local entry's inode where the server put another
    // item in its place or has none.
    const QString name = onServer ? serverEntry.name : localEntry.name;
    // If folder A became B on both sides, the entry x in B is looked up as A/x. Without an old
    // folder the lookup is skipped and base stays invalid.
    if (const QString oldFolder = _phase->_foldersMovedOnBothSides.value(_folderPath._originalPath);
        !oldFolder.isEmpty() && !_phase->_journal->getFileRecord((oldFolder + u'/' + name).toUtf8(), &base)) {
        qCWarning(lcDiscovery) << "Could not look up the record of" << name << "in" << oldFolder;
        return {};
    }
    // Inode 0 proves nothing: without the test, two unknown inodes would count as the same file.
    const bool sameHere = base.isValid() && localEntry.isValid() && localEntry.inode != 0
        && base._inode == localEntry.inode && base.isDirectory() == localEntry.isDirectory;
    // Without a server entry there is no file id to search by, so only the local identity can
    // prove the record. Past this line a missing server entry implies sameHere, and both fallbacks
    // are skipped.
    if (!onServer && !sameHere)
        return {};
    // A record found under the old folder is dropped too if it belongs to another item.
    if (!base.isValid() || (base._fileId != serverEntry.fileId && !sameHere)) {
        base = recordOfTracedMove(path, serverEntry);
    }
    if (!base.isValid() || (base._fileId != serverEntry.fileId && !sameHere)) {
        // The inode can link the two entries only if the local one exists and has the server
        // entry's type.
        if (!localEntry.isValid() || localEntry.isDirectory != serverEntry.isDirectory)
            return {};
        if (!_phase->_journal->getFileRecordByInode(localEntry.inode, &base)) {
            // Without the record both entries count as new, and a conflict keeps both versions.
            qCWarning(lcDiscovery) << "Could not look up the record of inode" << quint64(localEntry.inode);
            return {};
        }
        // Inodes are reused, so a folder's record may turn up for a file.
        if (base.isDirectory() != localEntry.isDirectory)
            return {};
    }
    const QString basePath = base.path();
    // Placeholders and pending downloads or dehydrations do not qualify.
    const bool plainType = base._type == TirvoEnums::ItemTypeFile || base._type == TirvoEnums::ItemTypeDirectory;
    // A record found by inode must also carry the server's file id, as sameHere is false on that
    // route. A source that still exists on disk was not moved away.
    if (!base.isValid() || (base._fileId != serverEntry.fileId && !sameHere) || !plainType
        || !base._e2eMangledName->isEmpty() || !FileSystem::isSafeRelativePath(basePath) || _phase->isRenamed(basePath)
        || QFileInfo::exists(_phase->fullLocalPath(basePath))) {
        return {};
    }
    qCInfo(lcDiscovery) << "Moved to the same name on both sides:" << basePath;
    // Without the server's permissions the record differs from the server's entry: the entry gets
    // its record under the new name even where nothing else changed.
    base._remotePerm = RemotePermissions();
    // The stored ETag could let the folder pass for unchanged, although its entries have yet to be
    // recorded under the new path.
    if (base.isDirectory())
        base._etag.clear();
    return base;
}

void ProcessDirectoryJob::applyServerRename(
    const SyncFileItemPtr &item, const QString &sourcePath, const SyncJournalFileRecord &base, PathTuple &path)
{
    const QString adjustedSourcePath = _phase->adjustRenamedPath(sourcePath, SyncFileItem::Up);
    _phase->_serverRenames.insert(sourcePath, path._targetPath);
    const SyncDecision::Decision decision = SyncDecision::decideMovedOnServer();
    item->_modtime = base._modtime;
    item->_inode = base._inode;
    item->_instruction = decision.instruction;
    item->_direction = decision.direction;
    item->setRenameTarget(path._targetPath);
    item->_file = adjustedSourcePath;
    item->_originalFile = sourcePath;
    path._originalPath = sourcePath;
    path._localPath = adjustedSourcePath;
    qCInfo(lcDiscovery) << "Rename detected (down) " << item->_file << " -> " << item->renameTarget();
}

// Where isRename() holds, the source needs RenameAllowed and the folder's add permission does not
// matter; otherwise both MoveAllowed and the add permission are needed. Unset permissions count as
// allowed.
ProcessDirectoryJob::MovePermissions ProcessDirectoryJob::checkMovePermissions(
    RemotePermissions srcPerm, const QString &srcPath, bool isDirectory) const
{
    const RemotePermissions destPerms = folderPermissionsForNewEntries();
    const bool isRename = this->isRename(srcPath);

    MovePermissions result;
    // Kept apart from targetOk, because processLocalMove() needs it after a refusal. For a rename
    // in a folder that takes no new entries, targetOk is true and targetNewOk false.
    result.targetNewOk = destPerms.isUnset()
        || destPerms.testBit(isDirectory ? RemotePermissions::AddFolderAllowed : RemotePermissions::AddFileAllowed);
    result.targetOk = isRename || result.targetNewOk;
    result.sourceOk = srcPerm.isUnset()
        || srcPerm.testBit(isRename ? RemotePermissions::RenameAllowed : RemotePermissions::MoveAllowed);
    return result;
}

void ProcessDirectoryJob::detectLocalRename(const SyncFileItemPtr &item, const PathTuple &path,
    const LocalInfo &localEntry, const RemoteInfo &serverEntry, const SyncJournalFileRecord &dbEntry,
    QueryMode recurseQueryServer)
{
    SyncJournalFileRecord base;
    if (!_phase->_journal->getFileRecordByInode(localEntry.inode, &base)) {
        dbError();
        return;
    }
    // A record left under the old name of a folder that both sides moved stands for the item at the
    // folder's new name, on the server as here.
    const QString basePath = _phase->pathMovedOnBothSides(base.path());
    if (base.isDirectory() && basePath != base.path())
        _phase->noteFolderMovedOnBothSides(basePath, base.path());
    const auto decide = [=, this](bool isMove) {
        processLocalMove(item, path, localEntry, serverEntry, dbEntry, recurseQueryServer, base, basePath, isMove);
    };
    // The first failing test says that the entry is no move.
    if (!base.isValid()) {
        if (lcDiscovery().isInfoEnabled())
            (LogLine() << "Not a move, no item in db with inode" << quint64(localEntry.inode)).write(lcDiscovery());
        decide(false);
        return;
    }
    if (!FileSystem::isSafeRelativePath(basePath)) {
        qCWarning(lcDiscovery) << "Not a move, the journal holds a path that cannot be used:" << basePath;
        decide(false);
        return;
    }
    if (path._targetPath.startsWith(basePath + u'/')) {
        // The server moved the folder that received the entry into the entry itself: the server's
        // move stands, and the entry goes up as new at its place there.
        qCInfo(lcDiscovery) << "Not a move, the target lies inside the source" << basePath << path._targetPath;
        decide(false);
        return;
    }
    if (TirvoEnums::isDirectoryType(base._type) != item->isDirectory()) {
        qCInfo(lcDiscovery) << "Not a move, types don't match" << base._type << item->_type << localEntry.type;
        decide(false);
        return;
    }
    if (_dirItem && !_dirItem->isDirectory()) {
        // The folder stays here only in a conflict copy, beside the server's file, and the entry
        // with it: on the server the source goes as the user took it away.
        qCInfo(lcDiscovery) << "Not a move, the server holds a file in place of the folder"
                            << _folderPath._originalPath;
        decide(false);
        return;
    }
    if (!base.isVirtualFile() && !localEntry.isDirectory
        && (base._modtime != localEntry.modtime || base._fileSize != localEntry.size)) {
        qCInfo(lcDiscovery).nospace() << "Not a move, mtime or size differs, "
                                      << "modtime:" << base._modtime << " " << localEntry.modtime << ", "
                                      << "size:" << base._fileSize << " " << localEntry.size;
        decide(false);
        return;
    }
    if (QFileInfo::exists(_phase->fullLocalPath(basePath))
        && !(Utility::fsCasePreserving() && basePath.compare(path._localPath, Qt::CaseInsensitive) == 0
            && basePath != path._localPath)) {
        qCInfo(lcDiscovery) << "Not a move, base file still exists at" << basePath;
        decide(false);
        return;
    }
    const auto checkRenamed = [=, this] {
        if (_phase->isRenamed(basePath)) {
            qCInfo(lcDiscovery) << "Not a move, base path already renamed";
            decide(false);
            return;
        }
        decide(true);
    };
    if (base._checksumHeader.isEmpty() || item->_type != TirvoEnums::ItemTypeFile
        || base._type != TirvoEnums::ItemTypeFile) {
        checkRenamed();
        return;
    }
    computeLocalChecksum(base._checksumHeader, _phase->fullLocalPath(path._localPath), item, [=](bool computed) {
        if (computed) {
            qCInfo(lcDiscovery) << "checking checksum of potential rename " << path._originalPath
                                << item->_checksumHeader << base._checksumHeader;
            if (item->_checksumHeader != base._checksumHeader) {
                qCInfo(lcDiscovery) << "Not a move, checksums differ";
                decide(false);
                return;
            }
        }
        checkRenamed();
    });
}

void ProcessDirectoryJob::processLocalMove(const SyncFileItemPtr &item, PathTuple path, const LocalInfo &localEntry,
    const RemoteInfo &serverEntry, const SyncJournalFileRecord &dbEntry, QueryMode recurseQueryServer,
    const SyncJournalFileRecord &base, const QString &basePath, bool isMove)
{
    const bool baseIsEncrypted
        = base._encryptionStatus != EncryptionStatusEnums::JournalDbEncryptionStatus::NotEncrypted;
    const bool isE2eeMove = isMove && (baseIsEncrypted || _isInsideEncryptedTree);
    if (isE2eeMove) {
        qCDebug(lcDiscovery) << "requesting permanent deletion for" << basePath;
        _phase->_permanentDeletionRequests.insert(basePath);
    }

    if (!isMove || isE2eeMove) {
        // Uploaded as new; a move involving encryption is never propagated as a rename.
        if (baseIsEncrypted) {
            item->_e2eEncryptionStatus = EncryptionStatusEnums::fromDbEncryptionStatus(base._encryptionStatus);
            item->_e2eEncryptionServerCapability = EncryptionStatusEnums::fromEndToEndEncryptionApiVersion(
                _phase->_account->capabilities().clientSideEncryptionVersion());
            if (item->_e2eEncryptionStatus != item->_e2eEncryptionServerCapability)
                item->_e2eEncryptionStatus = item->_e2eEncryptionServerCapability;
        }
        checkUnknownPlaceholder(item, localEntry, path);
        completeLocalAnalysis(item, path, localEntry, serverEntry, dbEntry, recurseQueryServer);
        return;
    }

    const bool isExternalStorage = base._remotePerm.testBit(RemotePermissions::MountedFlag) && base.isDirectory();
    const bool serverHasMountRootProperty = _phase->_account->serverHasMountRootProperty();
    const MovePermissions permissions = checkMovePermissions(base._remotePerm, basePath, item->isDirectory());
    if (!permissions.sourceOk || !permissions.targetOk || (isExternalStorage && serverHasMountRootProperty)) {
        qCInfo(lcDiscovery).nospace() << "Move without permission to rename base file, "
                                      << "source:" << permissions.sourceOk << ", target:" << permissions.targetOk
                                      << ", targetNew:" << permissions.targetNewOk
                                      << ", isExternalStorage:" << isExternalStorage
                                      << ", serverHasMountRootProperty:" << serverHasMountRootProperty
                                      << ", base._remotePerm:" << base._remotePerm.toString()
                                      << ", base.path():" << basePath;
        // Uploaded as new, if the permissions allow that.
        checkUnknownPlaceholder(item, localEntry, path);
        completeLocalAnalysis(item, path, localEntry, serverEntry, dbEntry, recurseQueryServer);
        if (permissions.targetNewOk && !isExternalStorage)
            return; // the source may be deleted on the server
        // The source must not be deleted on the server: it comes back locally instead.
        if (_phase->findAndCancelDeletedJob(basePath).first) {
            qCInfo(lcDiscovery) << "Undid remove instruction on source" << basePath;
            if (!_phase->_recordWriter->deleteRecord(basePath, true))
                qCWarning(lcDiscovery) << "Failed to delete a file record from the local DB" << basePath;
            _phase->_journal->schedulePathForRemoteDiscovery(basePath.toUtf8());
            _phase->_anotherSyncNeeded = true;
        } else {
            qCInfo(lcDiscovery) << "Preventing future remove on source" << basePath;
            _phase->_restoreInsteadOfDelete.insert(basePath + u'/', true);
        }
        return;
    }

    if (const auto [cancelled, oldEtag] = _phase->findAndCancelDeletedJob(basePath); cancelled) {
        // The source's analysis found it gone and unchanged on the server: the move is certain.
        applyLocalRename(item, basePath, base, path);
        completeLocalAnalysis(
            item, path, localEntry, serverEntry, dbEntry, oldEtag == base._etag ? ParentNotChanged : NormalQuery);
        return;
    }

    // The source is analysed later, or not at all: the server tells whether it is still there.
    QString serverOriginalPath = _phase->_remoteRootPath + _phase->adjustRenamedPath(basePath, SyncFileItem::Down);
    if (base.isVirtualFile() && isVfsWithSuffix())
        chopVirtualFileSuffix(serverOriginalPath);
    writeDiscoveryTrace(item);
    ++_asyncJobsInFlight;
    auto job = new RequestEtagJob(_phase->_account, serverOriginalPath, this);
    connect(job, &RequestEtagJob::finishedWithResult, this, [=, this](const HttpResult<QByteArray> &etag) mutable {
        if (hasEnded())
            return;
        // A folder's ETag changes with its content, and its MOVE goes without If-Match: the source
        // must still be the recorded folder, not an item another device put in its place (a server
        // that names no file id is taken at its folder's word).
        const bool sameFileId = base._fileId.isEmpty() || job->fileId().isEmpty() || job->fileId() == base._fileId;
        const bool sourceAsRecorded
            = etag && (item->isDirectory() ? job->isCollection() && sameFileId : *etag == base._etag);
        const bool renameStands = sourceAsRecorded && !_phase->isRenamed(basePath)
            && (!isAnyParentBeingRestored(basePath) || isRename(basePath));
        QueryMode folderQueryServer = recurseQueryServer;
        if (renameStands) {
            _phase->findAndCancelDeletedJob(basePath);
            applyLocalRename(item, basePath, base, path);
            folderQueryServer = *etag == base._etag ? ParentNotChanged : NormalQuery;
        } else {
            qCInfo(lcDiscovery) << "Can't rename because the etag has changed, the directory is gone or replaced, "
                                   "or we are restoring one of the file's parents."
                                << basePath;
            checkUnknownPlaceholder(item, localEntry, path);
        }
        processFileFinalize(item, path, item->isDirectory(), NormalQuery, folderQueryServer);
        asyncStepDone();
    });
    _phase->startRequest(job);
}

void ProcessDirectoryJob::checkUnknownPlaceholder(
    const SyncFileItemPtr &item, const LocalInfo &localEntry, const PathTuple &path)
{
    if (!localEntry.isVirtualFile)
        return;
    SyncDecision::Facts facts = decisionFacts(*item, localEntry, RemoteInfo(), SyncJournalFileRecord());
    facts.flags.notMovedHere = true;
    facts.flags.dehydratedPlaceholder
        = _phase->_syncOptions._vfs->isDehydratedPlaceholder(_phase->_localRootPath + path._localPath);
    const SyncDecision::Decision decision = SyncDecision::decide(facts);
    qCWarning(lcDiscovery) << "Virtual file without db entry for" << path._localPath << ":" << decision.reason;
    item->_instruction = decision.instruction;
    item->_direction = decision.direction;
}

// The counterpart of applyServerRename() for a move made locally and still to be done on the
// server. If the server moved A to C and the user moved A/x to D/x, basePath is A/x, the path to
// rename on the server is C/x and the target D/x.
void ProcessDirectoryJob::applyLocalRename(
    const SyncFileItemPtr &item, const QString &basePath, const SyncJournalFileRecord &base, PathTuple &path)
{
    const QString adjustedOriginalPath = _phase->adjustRenamedPath(basePath, SyncFileItem::Down);
    _phase->_localRenames.insert(basePath, path._targetPath);
    item->setRenameTarget(path._targetPath);
    path._serverPath = adjustedOriginalPath;
    item->_file = adjustedOriginalPath;
    path._originalPath = basePath;
    item->_originalFile = basePath;
    // A rename changes neither content nor identity, so the item takes over what the journal
    // knows.
    item->_modtime = base._modtime;
    item->_inode = base._inode;
    item->_fileId = base._fileId;
    item->_remotePerm = base._remotePerm;
    item->_isShared = base._isShared;
    item->_sharedByMe = base._sharedByMe;
    item->_lastShareStateFetchedTimestamp = base._lastShareStateFetchedTimestamp;
    item->_etag = base._etag;
    item->_type = base._type;
    item->_instruction = TirvoEnums::TIRVO_INSTRUCTION_RENAME;
    item->_direction = SyncFileItem::Up;
    // The type becomes what the file is at present, since a rename neither downloads nor
    // dehydrates: a placeholder waiting for its download is still virtual, and a file waiting for
    // dehydration still has its content.
    if (item->_type == TirvoEnums::ItemTypeVirtualFileDownload) {
        item->_type = TirvoEnums::ItemTypeVirtualFile;
    } else if (item->_type == TirvoEnums::ItemTypeVirtualFileDehydration) {
        item->_type = TirvoEnums::ItemTypeFile;
        qCInfo(lcDiscovery) << "Changing item type from virtual to normal file" << item->_file;
    }
    qCInfo(lcDiscovery) << "Rename detected (up) " << item->_file << " -> " << item->renameTarget();
}

} // namespace Qiv
