#include "discovery/processdirectoryjob.h"

#include "checksums.h"
#include "computechecksum.h"
#include "discovery/discoveryphase.h"
#include "discovery/discoverysingledirectoryjob.h"
#include "discovery/discoverysinglelocaldirectoryjob.h"
#include "e2ee/clientsideencryption.h"
#include "filesystembase.h"
#include "logline.h"
#include "syncjournaldb.h"
#include "utility.h"

#include <QDateTime>
#include <QFileInfo>
#include <QMimeDatabase>
#include <QScopedValueRollback>
#include <QTimer>

namespace Qiv {

namespace {

QString appendName(const QString &base, const QString &name)
{
    return base.isEmpty() ? name : base + u'/' + name;
}

/// A name from the server, the journal or the disk that is one path segment inside its folder.
bool isUsableName(const QString &name)
{
    return !name.contains(u'/') && FileSystem::isSafeRelativePath(name);
}

/// A journal record of a placeholder.
bool isVirtualRecordType(TirvoEnums::ItemType type)
{
    return type == TirvoEnums::ItemTypeVirtualFile || type == TirvoEnums::ItemTypeVirtualFileDownload;
}

/// Modification times that cannot be synced.
bool isInvalidModificationTime(qint64 modtime)
{
    return modtime <= 0 || modtime >= 0xFFFFFFFF;
}

const char *yesNo(bool value)
{
    return value ? "true" : "false";
}

/// An encrypted file on the server is that much larger than its content.
constexpr qint64 e2eeTagSize = 16;
/// The free space of a folder to which no quota applies.
constexpr qint64 unlimitedFreeSpace = -3;
/// Case-clash copies carry it in their names.
const QLatin1StringView caseClashMark("(case clash from");

bool isSpaceExclusion(TIRVO_EXCLUDE_TYPE excluded)
{
    return excluded == TIRVO_EXCLUDE_TRAILING_SPACE || excluded == TIRVO_EXCLUDE_LEADING_SPACE
        || excluded == TIRVO_EXCLUDE_LEADING_TRAILING_SPACE;
}

} // namespace

ProcessDirectoryJob::PathTuple ProcessDirectoryJob::PathTuple::addName(const QString &name) const
{
    PathTuple result;
    result._originalPath = appendName(_originalPath, name);
    const auto childPath = [this, &name, &result](const QString &base) {
        return base == _originalPath ? result._originalPath : appendName(base, name);
    };
    result._targetPath = childPath(_targetPath);
    result._serverPath = childPath(_serverPath);
    result._localPath = childPath(_localPath);
    return result;
}

ProcessDirectoryJob::ProcessDirectoryJob(
    DiscoveryPhase *phase, PinState basePinState, qint64 lastSyncTime, QObject *parent)
    : QObject(parent)
    , _lastSyncTime(lastSyncTime)
    , _phase(phase)
{
    qCDebug(lcDiscovery) << "PREPARING" << phase;
    computePinState(basePinState);
}

ProcessDirectoryJob::ProcessDirectoryJob(const PathTuple &path, const SyncFileItemPtr &dirItem, QueryMode queryLocal,
    QueryMode queryServer, qint64 lastSyncTime, ProcessDirectoryJob *parent)
    : QObject(parent)
    , _dirItem(dirItem)
    , _dirParentItem(parent->_dirItem)
    , _lastSyncTime(lastSyncTime)
    , _serverQueryMode(queryServer)
    , _localQueryMode(queryLocal)
    , _phase(parent->_phase)
    , _folderPath(path)
{
    qCDebug(lcDiscovery) << "PREPARING" << _folderPath._serverPath << _serverQueryMode << _folderPath._localPath
                         << _localQueryMode;
    computePinState(parent->_folderPinState);
}

ProcessDirectoryJob::ProcessDirectoryJob(DiscoveryPhase *phase, PinState basePinState, const PathTuple &path,
    const SyncFileItemPtr &dirItem, const SyncFileItemPtr &parentDirItem, QueryMode queryLocal, qint64 lastSyncTime,
    QObject *parent)
    : QObject(parent)
    , _dirItem(dirItem)
    , _dirParentItem(parentDirItem)
    , _lastSyncTime(lastSyncTime)
    , _localQueryMode(queryLocal)
    , _phase(phase)
    , _folderPath(path)
{
    qCDebug(lcDiscovery) << "PREPARING" << _folderPath._serverPath << _serverQueryMode << _folderPath._localPath
                         << _localQueryMode;
    computePinState(basePinState);
}

void ProcessDirectoryJob::computePinState(PinState parentState)
{
    _folderPinState = parentState;
    if (_localQueryMode != ParentDontExist && QFileInfo::exists(_phase->_localRootPath + _folderPath._localPath)) {
        if (const auto state = _phase->_syncOptions._vfs->queryPinState(_folderPath._localPath))
            _folderPinState = *state;
    }
}

void ProcessDirectoryJob::start()
{
    qCInfo(lcDiscovery) << "STARTING" << _folderPath._serverPath << _serverQueryMode << _folderPath._localPath
                        << _localQueryMode;

    // Discovery never writes case-clash records: reading them once per top job is enough, and keeps
    // each sub-folder from waiting for the journal while the listings read it.
    if (_phase->_topJob == this)
        _phase->_noCaseClashConflictRecords = _phase->_journal->caseClashConflictRecordPaths().isEmpty();

    if (_serverQueryMode == NormalQuery)
        _serverListingJob = startAsyncServerQuery();
    else
        _serverQueryDone = true;

    // The engine may know that nothing changed locally below some folders.
    if (_localQueryMode == NormalQuery && !_phase->_shouldDiscoverLocally(_folderPath._localPath)
        && (_folderPath._localPath == _folderPath._originalPath
            || !_phase->_shouldDiscoverLocally(_folderPath._originalPath))
        && !_phase->isInSelectiveSyncBlackList(_folderPath._originalPath)) {
        _localQueryMode = ParentNotChanged;
        qCDebug(lcDiscovery) << "adjusted discovery policy" << _folderPath._serverPath << _serverQueryMode
                             << _folderPath._localPath << _localQueryMode;
    }

    if (_localQueryMode == NormalQuery) {
        startAsyncLocalQuery();
        return;
    }
    _localQueryDone = true;
    if (_serverQueryDone)
        process();
}

DiscoverySingleDirectoryJob *ProcessDirectoryJob::startAsyncServerQuery()
{
    if (_dirItem && _dirItem->isEncrypted() && _dirItem->_encryptedFileName.isEmpty())
        _phase->_topLevelE2eeFolderPaths.insert(_phase->_remoteRootPath + _dirItem->_file);

    auto serverJob = new DiscoverySingleDirectoryJob(_phase->_account, _folderPath._serverPath, _phase->_remoteRootPath,
        _phase->_topLevelE2eeFolderPaths,
        _dirItem ? _dirItem->_e2eEncryptionStatus : EncryptionStatusEnums::ItemEncryptionStatus::NotEncrypted, this);
    if (!_dirItem)
        serverJob->setIsRootPath(true);
    serverJob->setJournal(_phase->_journal);
    connect(serverJob, &DiscoverySingleDirectoryJob::etag, this, &ProcessDirectoryJob::etag);
    connect(
        serverJob, &DiscoverySingleDirectoryJob::firstDirectoryFileId, this, &ProcessDirectoryJob::rootFileIdReceived);
    connect(serverJob, &DiscoverySingleDirectoryJob::setfolderQuota, this, &ProcessDirectoryJob::setFolderQuota);
    connect(serverJob, &DiscoverySingleDirectoryJob::invalidNameSkipped, this, [this](const QString &name) {
        // Never stored or asked for under another name; the folder is not removed for it either.
        _childSkipped = true;
        Q_EMIT _phase->addErrorToGui(SyncFileItem::NormalError,
            //: %1: the name as the server sent it, percent-encoded
            tr("The server lists an entry whose name is not valid UTF-8, \"%1\"; it is left out.").arg(name),
            _folderPath._originalPath, ErrorCategory::GenericError);
    });
    ++_phase->_activeJobCount;
    ++_asyncJobsInFlight;
    connect(serverJob, &DiscoverySingleDirectoryJob::finished, this, &ProcessDirectoryJob::serverListingFinished);
    connect(serverJob, &DiscoverySingleDirectoryJob::firstDirectoryPermissions, this,
        [this](RemotePermissions permissions) { _folderPermissions = permissions; });
    serverJob->start();
    return serverJob;
}

void ProcessDirectoryJob::startAsyncLocalQuery()
{
    auto localJob = new DiscoverySingleLocalDirectoryJob(_phase->_localRootPath + _folderPath._localPath,
        _folderPath._localPath, _phase->_syncOptions._vfs.data(), _phase->_filesystemPermissionsReliable);
    ++_phase->_activeJobCount;
    ++_asyncJobsInFlight;
    connect(localJob, &DiscoverySingleLocalDirectoryJob::itemDiscovered, _phase, &DiscoveryPhase::itemDiscovered);
    connect(localJob, &DiscoverySingleLocalDirectoryJob::childIgnored, this, [this](bool b) { _childSkipped = b; });
    connect(localJob, &DiscoverySingleLocalDirectoryJob::finishedFatalError, this,
        [this](const QString &errorString) { localListingFailed(errorString, true); });
    connect(localJob, &DiscoverySingleLocalDirectoryJob::finishedNonFatalError, this,
        [this](const QString &errorString) { localListingFailed(errorString, false); });
    connect(localJob, &DiscoverySingleLocalDirectoryJob::finished, this, &ProcessDirectoryJob::localListingFinished);
    _phase->startLocalListing(localJob);
}

void ProcessDirectoryJob::serverListingFinished(const HttpResult<QList<RemoteInfo>> &result)
{
    DiscoverySingleDirectoryJob *serverJob = _serverListingJob;
    _serverListingJob.clear();
    if (_dirItem && _dirItem->isEncrypted()) {
        _dirItem->_isFileDropDetected = serverJob->isFileDropDetected();
        SyncJournalFileRecord record;
        const bool alreadyDownloaded
            = _phase->_journal->getFileRecord(_dirItem->_file.toUtf8(), &record) && record.isValid();
        _dirItem->_encryptedMetadataNeedUpdate = alreadyDownloaded && serverJob->encryptedMetadataNeedUpdate();
        _dirItem->_e2eEncryptionStatus = serverJob->currentEncryptionStatus();
        _dirItem->_e2eEncryptionStatusRemote = serverJob->currentEncryptionStatus();
        _dirItem->_e2eEncryptionServerCapability = serverJob->requiredEncryptionStatus();
        qCDebug(lcDiscovery) << "encryption status" << _dirItem->_e2eEncryptionStatus << "required"
                             << _dirItem->_e2eEncryptionServerCapability;
        // Or-ed: another sync that something else asked for is still needed.
        _phase->_anotherSyncNeeded |= !alreadyDownloaded && serverJob->encryptedMetadataNeedUpdate();
    }
    if (_dirItem) {
        qCDebug(lcDiscovery) << "serverJob has finished for folder:" << _dirItem->_file
                             << " and it has _isFileDropDetected:" << _dirItem->_isFileDropDetected
                             << "with quota bytesUsed:" << _dirItem->_folderQuota.bytesUsed
                             << "bytesAvailable:" << _dirItem->_folderQuota.bytesAvailable;
    }
    --_phase->_activeJobCount;
    --_asyncJobsInFlight;

    if (!result) {
        const HttpError &error = result.error();
        qCWarning(lcDiscovery) << "Server error in directory" << _folderPath._serverPath << error.code;
        if (_dirItem && (error.code >= 403 || serverJob->isMetadataRefused())) {
            // The folder is skipped, the run goes on.
            _dirItem->_instruction = TirvoEnums::TIRVO_INSTRUCTION_IGNORE;
            _dirItem->_errorString = error.message;
            finishWithoutEntries();
            return;
        }
        qCWarning(lcDiscovery) << "Error:" << error.message;
        stopOnFatalError(error.message, ErrorCategory::NetworkError);
        return;
    }

    _serverListing = *result;
    _serverQueryDone = true;
    if (!serverJob->dataFingerprint().isEmpty() && _phase->_dataFingerprint.isEmpty())
        _phase->_dataFingerprint = serverJob->dataFingerprint();
    if (_localQueryDone)
        process();
}

void ProcessDirectoryJob::localListingFinished(const QList<LocalInfo> &entries)
{
    if (_localQueryDone)
        return; // the job no longer waits for it
    --_phase->_activeJobCount;
    --_asyncJobsInFlight;
    _localListing = entries;
    _localQueryDone = true;
    if (_serverQueryDone)
        process();
}

void ProcessDirectoryJob::localListingFailed(const QString &errorString, bool fatal)
{
    if (_localQueryDone)
        return; // the job no longer waits for it
    --_phase->_activeJobCount;
    --_asyncJobsInFlight;
    _localQueryDone = true;
    if (fatal) {
        stopOnFatalError(errorString, ErrorCategory::NetworkError);
        return;
    }
    if (!_dirItem) {
        // The root cannot be listed: nothing can be compared.
        stopOnFatalError(errorString, ErrorCategory::GenericError);
        return;
    }
    _dirItem->_instruction = TirvoEnums::TIRVO_INSTRUCTION_IGNORE;
    _dirItem->_errorString = errorString;
    finishWithoutEntries();
}

void ProcessDirectoryJob::dropListingsInFlight()
{
    if (_serverListingJob) {
        disconnect(_serverListingJob, nullptr, this, nullptr);
        _serverListingJob->abort();
        _serverListingJob.clear();
        --_phase->_activeJobCount;
        --_asyncJobsInFlight;
    }
    if (!_localQueryDone && _localQueryMode == NormalQuery) {
        // Its result is dropped when it arrives.
        _localQueryDone = true;
        --_phase->_activeJobCount;
        --_asyncJobsInFlight;
    }
}

void ProcessDirectoryJob::finishWithoutEntries()
{
    dropListingsInFlight();
    _asyncJobsInFlight = -1;
    Q_EMIT finished();
}

void ProcessDirectoryJob::stopOnFatalError(const QString &errorString, ErrorCategory category)
{
    dropListingsInFlight();
    // The discovery ends here: the job never reports its folder as done.
    _asyncJobsInFlight = -1;
    Q_EMIT _phase->fatalError(errorString, category);
}

void ProcessDirectoryJob::dbError()
{
    stopOnFatalError(tr("Error while reading the database"), ErrorCategory::GenericError);
}

void ProcessDirectoryJob::process()
{
    QIV_ASSERT(_localQueryDone && _serverQueryDone);

    // Names are compared as they are spelled: the composed and the decomposed form of one text are
    // two names here, on disk as in the journal.
    std::map<QString, Entries> entries;
    for (RemoteInfo &serverEntry : _serverListing) {
        Entries &entry = entries[serverEntry.name];
        entry.serverEntry = std::move(serverEntry);
    }
    _serverListing.clear();

    const QByteArray folderPath = _folderPath._originalPath.toUtf8();
    const bool isVfsSuffix = isVfsWithSuffix();
    const auto addJournalRecord = [&](const SyncJournalFileRecord &record) {
        QString name
            = QString::fromUtf8(folderPath.isEmpty() ? QByteArrayView(record._path)
                                                     : QByteArrayView(record._path).sliced(folderPath.size() + 1));
        if (isVfsSuffix
            && (record._type == TirvoEnums::ItemTypeVirtualFile
                || record._type == TirvoEnums::ItemTypeVirtualFileDownload)) {
            chopVirtualFileSuffix(name);
        }
        SyncJournalFileRecord &dbEntry = entries[name].dbEntry;
        dbEntry = record;
        setupDbPinStateActions(dbEntry);
    };
    // Read here rather than beside the directory on the pool: the pool's threads would take turns
    // at the journal, each waiting for the others, which costs more than the reading itself.
    if (!_phase->_journal->listFilesInPath(folderPath, addJournalRecord)) {
        dbError();
        return;
    }

    for (const LocalInfo &localEntry : std::as_const(_localListing))
        entries[localEntry.name].localEntry = localEntry;

    if (isVfsSuffix) {
        // A placeholder is listed under its suffixed name; it stands for the plain name. Done after
        // all local entries are in, so that the result does not depend on the listing's order.
        for (const LocalInfo &localEntry : std::as_const(_localListing)) {
            if (!localEntry.isVirtualFile)
                continue;
            const QString &suffixedKey = localEntry.name;
            const auto suffixed = entries.find(suffixedKey);
            if (suffixed == entries.end() || !suffixed->second.localEntry.isValid())
                continue;
            const bool hasOtherData = suffixed->second.serverEntry.isValid() || suffixed->second.dbEntry.isValid();
            QString plainName = suffixedKey;
            chopVirtualFileSuffix(plainName);
            if (plainName == suffixedKey)
                continue;
            Entries &plain = entries[plainName];
            if (!plain.localEntry.isValid()) {
                std::swap(plain.localEntry, suffixed->second.localEntry);
                if (!hasOtherData)
                    entries.erase(suffixed);
            } else if (!hasOtherData) {
                suffixed->second.nameForPath = plainName;
            }
        }
    }
    _localListing.clear();

    // Read once for the whole listing: the capabilities only change between two turns of the event
    // loop, and the entries are processed in one.
    std::optional<ForbiddenNames> forbiddenNames;
    for (auto &[name, entry] : entries) {
        if (hasEnded())
            return; // a fatal error ended the discovery
        if (!isUsableName(name)) {
            // Joined to the sync root it would name a place outside the folder.
            qCWarning(lcDiscovery) << "Refusing an entry whose name cannot be used:" << _folderPath._originalPath
                                   << name;
            Q_EMIT _phase->addErrorToGui(SyncFileItem::NormalError,
                tr("The folder holds an entry whose name cannot be used; it is left out."), _folderPath._originalPath,
                ErrorCategory::GenericError);
            _childSkipped = true;
            continue;
        }
        PathTuple path = _folderPath.addName(entry.nameForPath.isEmpty() ? name : entry.nameForPath);
        if (!_phase->_exclusiveFiles.isEmpty() && !_phase->_exclusiveFiles.contains(path._serverPath)) {
            qCInfo(lcDiscovery) << "Skipping a file:" << path._serverPath
                                << "as it is not listed in the _exclusiveFiles";
            continue;
        }

        if (isVfsSuffix) {
            if (entry.dbEntry.isValid())
                path._originalPath = QString::fromUtf8(entry.dbEntry._path);
            else if (entry.localEntry.isVirtualFile)
                path._originalPath = appendName(_folderPath._originalPath, entry.localEntry.name);
            if (entry.localEntry.isValid()) {
                path._localPath = appendName(_folderPath._localPath, entry.localEntry.name);
            } else if (entry.dbEntry._type == TirvoEnums::ItemTypeVirtualFile
                || entry.dbEntry._type == TirvoEnums::ItemTypeVirtualFileDownload) {
                addVirtualFileSuffix(path._localPath);
            }
        }
        if (!entry.serverEntry.e2eMangledName.isEmpty()) {
            // The mangled name is relative to the server root; the remote folder starts and ends with "/".
            path._serverPath = entry.serverEntry.e2eMangledName.mid(_phase->_remoteRootPath.size() - 1);
        }

        const bool isHidden = entry.localEntry.isHidden || (!name.isEmpty() && name.startsWith(u'.'));
        const bool isEncryptedFolderButE2eIsNotSetup = entry.serverEntry.isValid() && entry.serverEntry.isE2eEncrypted
            && !_phase->_account->e2e()->isInitialized();
        if (isEncryptedFolderButE2eIsNotSetup) {
            qCWarning(lcDiscovery) << "The folder" << path._originalPath
                                   << "is end-to-end encrypted and no end-to-end encryption keys are set up: it is "
                                      "left out of the sync";
            checkAndUpdateSelectiveSyncListsForE2eeFolders(path._serverPath + u'/');
        }
        const bool isBlacklisted = _serverQueryMode == InBlackList || isEncryptedFolderButE2eIsNotSetup
            || _phase->isInSelectiveSyncBlackList(path._originalPath);

        if (handleExcluded(path._targetPath, entry, entries, isHidden, isBlacklisted, forbiddenNames))
            continue;
        if (isBlacklisted) {
            processBlacklisted(path, entry.localEntry, entry.dbEntry);
            continue;
        }
        entry.serverEntry.etag = Utility::normalizeEtag(entry.serverEntry.etag);
        processFile(std::move(path), entry.localEntry, entry.serverEntry, entry.dbEntry);
    }

    // A single-item discovery restricts the first processed folder only.
    _phase->_exclusiveFiles.clear();
    QTimer::singleShot(0, _phase, &DiscoveryPhase::scheduleMoreJobs);
}

bool ProcessDirectoryJob::isVfsWithSuffix() const
{
    return _phase->_syncOptions._vfs->mode() == Vfs::WithSuffix;
}

bool ProcessDirectoryJob::hasVirtualFileSuffix(const QString &str) const
{
    return isVfsWithSuffix() && str.endsWith(_phase->_syncOptions._vfs->fileSuffix());
}

void ProcessDirectoryJob::chopVirtualFileSuffix(QString &str) const
{
    if (!isVfsWithSuffix())
        return;
    if (hasVirtualFileSuffix(str))
        str.chop(_phase->_syncOptions._vfs->fileSuffix().size());
    else
        qCDebug(lcDiscovery) << "has no suffix" << str;
}

void ProcessDirectoryJob::addVirtualFileSuffix(QString &str) const
{
    str.append(_phase->_syncOptions._vfs->fileSuffix());
}

void ProcessDirectoryJob::setupDbPinStateActions(SyncJournalFileRecord &record)
{
    if (!isVfsWithSuffix())
        return;
    PinState pinState = _folderPinState;
    if (const auto stored = _phase->_journal->internalPinStates().rawForPath(record._path);
        stored && *stored != PinState::Inherited) {
        pinState = *stored;
    }
    if (record._type == TirvoEnums::ItemTypeVirtualFile && pinState == PinState::AlwaysLocal)
        record._type = TirvoEnums::ItemTypeVirtualFileDownload;
    if (record._type == TirvoEnums::ItemTypeFile && pinState == PinState::OnlineOnly)
        record._type = TirvoEnums::ItemTypeVirtualFileDehydration;
}

bool ProcessDirectoryJob::handleExcluded(const QString &path, const Entries &entries,
    const std::map<QString, Entries> &allEntries, bool isHidden, bool isBlacklisted,
    std::optional<ForbiddenNames> &forbiddenNames)
{
    const bool isDirectory = entries.serverEntry.isDirectory || entries.localEntry.isDirectory;
    TIRVO_EXCLUDE_TYPE excluded = _phase->_excludedFiles->traversalPatternMatch(
        path, isDirectory ? TirvoEnums::ItemTypeDirectory : TirvoEnums::ItemTypeFile);

    if (excluded == TIRVO_EXCLUDE_NONE && path.endsWith(u' '))
        excluded = TIRVO_EXCLUDE_TRAILING_SPACE;

    const bool isKnown = entries.serverEntry.isValid() || entries.dbEntry.isValid();
    const bool spacesAllowed = !_phase->_enforceWindowsFileNameCompatibility
        || _phase->_leadingAndTrailingSpacesFilesAllowed.contains(_phase->_localRootPath + path);
    if (isSpaceExclusion(excluded) && (spacesAllowed || isKnown))
        excluded = TIRVO_EXCLUDE_NONE;

    bool matchesInvalidPattern = false;
    if (excluded == TIRVO_EXCLUDE_NONE && !isKnown && !_phase->_invalidFileNameRegex.pattern().isEmpty()
        && path.contains(_phase->_invalidFileNameRegex)) {
        excluded = TIRVO_EXCLUDE_INVALID_NAME;
        matchesInvalidPattern = true;
    }

    // An entry with a journal record is never excluded as hidden.
    if (excluded == TIRVO_EXCLUDE_NONE && !entries.dbEntry.isValid() && isHidden && _phase->_ignoreHiddenFiles)
        excluded = TIRVO_EXCLUDE_HIDDEN;

    // Names the server forbids, for entries that exist only locally.
    const QString &localName = entries.localEntry.name;
    bool forbiddenName = false;
    bool forbiddenBaseName = false;
    bool forbiddenExtension = false;
    QString forbiddenCharacter;
    QString extension;
    if (excluded == TIRVO_EXCLUDE_NONE && !localName.isEmpty() && !isKnown) {
        const QStringList parts = localName.split(u'.');
        const QString &baseName = parts.first();
        if (parts.size() >= 2)
            extension = parts.last();
        if (!forbiddenNames) {
            const Capabilities &capabilities = _phase->_account->capabilities();
            forbiddenNames
                = ForbiddenNames {capabilities.forbiddenFilenames(), capabilities.forbiddenFilenameBasenames(),
                    capabilities.forbiddenFilenameExtensions(), capabilities.forbiddenFilenameCharacters()};
        }
        forbiddenName = forbiddenNames->names.contains(localName);
        forbiddenBaseName = forbiddenNames->baseNames.contains(baseName);
        forbiddenExtension = forbiddenNames->extensions.contains(extension);
        const QStringList &characters = forbiddenNames->characters;
        const auto character = std::find_if(
            characters.cbegin(), characters.cend(), [&localName](const QString &c) { return localName.contains(c); });
        if (character != characters.cend())
            forbiddenCharacter = *character;
        if (forbiddenName || forbiddenBaseName || forbiddenExtension || !forbiddenCharacter.isEmpty()
            || _phase->_serverBlacklistedFiles.contains(localName)) {
            excluded = TIRVO_EXCLUDE_SERVER_FORBIDDEN;
        }
    }

    // An entry that exists locally but could not be examined is set aside: without it, its journal
    // record would read as a local deletion.
    if (excluded == TIRVO_EXCLUDE_NONE && entries.localEntry.isValid()
        && entries.localEntry.type == TirvoEnums::ItemTypeSkip) {
        excluded = TIRVO_EXCLUDE_STAT_FAILED;
    }

    if (excluded == TIRVO_EXCLUDE_NONE && !entries.localEntry.isSymLink)
        return false;
    if (excluded == TIRVO_EXCLUDE_SILENT || excluded == TIRVO_EXCLUDE_AND_DELETE) {
        Q_EMIT _phase->silentlyExcluded(path);
        return true;
    }

    auto item = SyncFileItemPtr::create();
    item->_file = path;
    item->_originalFile = path;
    item->_instruction = TirvoEnums::TIRVO_INSTRUCTION_IGNORE;

    QString caseClashCopyKeepReason;
    if (excluded == TIRVO_EXCLUDE_CASE_CLASH_COPY
        && canRemoveCaseClashConflictedCopy(path, entries.localEntry, allEntries, &caseClashCopyKeepReason)) {
        item->_instruction = TirvoEnums::TIRVO_INSTRUCTION_REMOVE;
        item->_direction = SyncFileItem::Down;
        item->_type = TirvoEnums::ItemTypeFile;
        // The removal checks that the copy did not change after it was seen here.
        item->_previousModtime = entries.localEntry.modtime;
        item->_previousSize = entries.localEntry.size;
        item->_inode = entries.localEntry.inode;
        Q_EMIT _phase->itemDiscovered(item);
        return true;
    }

    if (entries.localEntry.isSymLink) {
        item->_errorString = tr("Symbolic links are not supported in syncing.");
    } else {
        switch (excluded) {
        case TIRVO_EXCLUDE_NONE:
        case TIRVO_EXCLUDE_SILENT:
        case TIRVO_EXCLUDE_AND_DELETE:
            break;
        case TIRVO_EXCLUDE_BY_PATTERN:
            item->_errorString = tr("File is listed on the ignore list.");
            break;
        case TIRVO_EXCLUDE_INVALID_NAME: {
            static constexpr QStringView invalidCharacters = u"\\:?*\"<>|";
            const auto invalidCharacter = std::find_if(
                invalidCharacters.begin(), invalidCharacters.end(), [&path](QChar c) { return path.contains(c); });
            if (path.endsWith(u'.')) {
                item->_errorString = tr("File names ending with a period are not supported on this file system.");
            } else if (invalidCharacter != invalidCharacters.end()) {
                const QString character = *invalidCharacter;
                item->_errorString = isDirectory
                    //: %1: the invalid character
                    ? tr("Folder names containing the character \"%1\" are not supported on this file system.")
                          .arg(character)
                    //: %1: the invalid character
                    : tr("File names containing the character \"%1\" are not supported on this file system.")
                          .arg(character);
            } else if (matchesInvalidPattern) {
                item->_errorString = isDirectory ? tr("Folder name contains at least one invalid character")
                                                 : tr("File name contains at least one invalid character");
            } else {
                item->_errorString = isDirectory ? tr("Folder name is a reserved name on this file system.")
                                                 : tr("File name is a reserved name on this file system.");
            }
            item->_status = SyncFileItem::FileNameInvalid;
            break;
        }
        case TIRVO_EXCLUDE_TRAILING_SPACE:
        case TIRVO_EXCLUDE_LEADING_SPACE:
        case TIRVO_EXCLUDE_LEADING_TRAILING_SPACE:
            item->_errorString = excluded == TIRVO_EXCLUDE_TRAILING_SPACE ? tr("Filename contains trailing spaces.")
                : excluded == TIRVO_EXCLUDE_LEADING_SPACE                 ? tr("Filename contains leading spaces.")
                                                          : tr("Filename contains leading and trailing spaces.");
            item->_status = SyncFileItem::FileNameInvalid;
            if (entries.localEntry.isValid()
                && !maybeRenameForWindowsCompatibility(_phase->_localRootPath + item->_file, excluded)) {
                item->_errorString += QStringLiteral(" %1").arg(tr("Cannot be renamed or uploaded."));
            }
            break;
        case TIRVO_EXCLUDE_NAME_TOO_LONG:
            item->_errorString = tr("Filename is too long.");
            item->_status = SyncFileItem::FileNameInvalid;
            break;
        case TIRVO_EXCLUDE_HIDDEN:
            item->_errorString = tr("File/Folder is ignored because it's hidden.");
            break;
        case TIRVO_EXCLUDE_STAT_FAILED:
            item->_errorString = tr("Stat failed.");
            break;
        case TIRVO_EXCLUDE_CONFLICT_COPY:
            item->_errorString = tr("Conflict: Server version downloaded, local copy renamed and not uploaded.");
            item->_status = SyncFileItem::Conflict;
            break;
        case TIRVO_EXCLUDE_CASE_CLASH_COPY:
            if (!caseClashCopyKeepReason.isEmpty()) {
                item->_errorString = caseClashCopyKeepReason;
                item->_status = SyncFileItem::FileIgnored;
                break;
            }
            item->_errorString = tr("Case Clash Conflict: Server file downloaded and renamed to avoid clash.");
            item->_status = SyncFileItem::FileNameClash;
            break;
        case TIRVO_EXCLUDE_UNENCODABLE:
            item->_errorString = tr("The filename cannot be encoded on your file system.");
            break;
        case TIRVO_EXCLUDE_SERVER_FORBIDDEN: {
            const QString message = tr("The filename is blacklisted on the server.");
            QString reason;
            if (forbiddenName)
                reason = tr("Reason: the entire filename is forbidden.");
            if (forbiddenBaseName)
                reason = tr("Reason: the filename has a forbidden base name (filename start).");
            if (forbiddenExtension)
                reason = tr("Reason: the file has a forbidden extension (.%1).").arg(extension);
            if (!forbiddenCharacter.isEmpty())
                reason = tr("Reason: the filename contains a forbidden character (%1).").arg(forbiddenCharacter);
            item->_errorString = reason.isEmpty() ? message : QStringLiteral("%1 %2").arg(message, reason);
            // Renaming fixes no forbidden name: nothing is renamed, and nothing added to the reason.
            item->_status = SyncFileItem::FileNameInvalidOnServer;
            break;
        }
        }
    }

    if (_dirItem) {
        if (item->_status == SyncFileItem::FileNameInvalid)
            _dirItem->_hasInvalidNameChild = true;
        if (item->_status == SyncFileItem::FileNameClash)
            _dirItem->_hasNameClashChild = true;
    }

    _childSkipped = true;
    if (isBlacklisted)
        Q_EMIT _phase->silentlyExcluded(path);
    else
        Q_EMIT _phase->itemDiscovered(item);
    return true;
}

bool ProcessDirectoryJob::canRemoveCaseClashConflictedCopy(
    const QString &path, const LocalInfo &localEntry, const std::map<QString, Entries> &allEntries, QString *keepReason)
{
    const ConflictRecord conflictRecord = _phase->_journal->caseConflictRecordByPath(path);
    if (!conflictRecord.isValid()) {
        // Without the record the original name is unknown: the copy stays.
        return false;
    }
    const QString originalBaseFileName
        = QFileInfo(_phase->_localRootPath + u'/' + QString::fromUtf8(conflictRecord._initialBasePath)).fileName();

    const bool originalOnServer = allEntries.find(originalBaseFileName) != allEntries.cend();
    if (originalOnServer) {
        int serverEntriesOfThatName = 0;
        for (const auto &[name, entries] : allEntries) {
            if (name.compare(originalBaseFileName, Qt::CaseInsensitive) == 0 && entries.serverEntry.isValid()
                && ++serverEntriesOfThatName > 1) {
                return false;
            }
        }
    }

    // The copy goes without the trash: only as it was made, never with the user's edits.
    QByteArray checksumType;
    QByteArray checksum;
    if (conflictRecord._copySize < 0 || conflictRecord._copyModtime < 0
        || !parseChecksumHeader(conflictRecord._copyChecksum, &checksumType, &checksum) || checksum.isEmpty()) {
        qCInfo(lcDiscovery) << "the case clash of" << path << "is gone, but its state when made is unknown: kept";
        *keepReason = tr("The case clash of this copy is solved, but the copy is kept: it is not known whether it "
                         "changed since it was made.");
        return false;
    }
    const bool unchanged = localEntry.isValid() && !localEntry.isDirectory && !localEntry.isSymLink
        && localEntry.size == conflictRecord._copySize && localEntry.modtime == conflictRecord._copyModtime
        && ComputeChecksum::computeNow(_phase->_localRootPath + path, checksumType) == checksum;
    if (!unchanged) {
        qCInfo(lcDiscovery) << "the case clash of" << path << "is gone, but the copy changed since it was made: kept";
        *keepReason = tr("The case clash of this copy is solved, but the copy is kept: it changed since it was made.");
        return false;
    }
    if (!originalOnServer) {
        qCDebug(lcDiscovery) << "original entry:" << originalBaseFileName
                             << "is no longer on the server, remove conflicted copy:" << path;
        return true;
    }
    qCDebug(lcDiscovery) << "original entry:" << originalBaseFileName
                         << "is present on the server, but there is no case-clash conflict anymore, remove conflicted "
                            "copy:"
                         << path;
    _phase->_anotherSyncNeeded = true;
    return true;
}

bool ProcessDirectoryJob::maybeRenameForWindowsCompatibility(
    const QString &absoluteFileName, TIRVO_EXCLUDE_TYPE excludeReason)
{
    if (!_phase->_enforceWindowsFileNameCompatibility)
        return true;
    if (_phase->_leadingAndTrailingSpacesFilesAllowed.contains(absoluteFileName))
        return true;
    if (!isSpaceExclusion(excludeReason))
        return true;

    const QFileInfo fileInfo(absoluteFileName);
    const QString oldName = fileInfo.fileName();
    QString newName = oldName;
    while (!newName.isEmpty() && newName.back().isSpace())
        newName.chop(1);
    // Leading spaces stay: nothing to rename then, and the name still cannot be uploaded.
    if (newName.isEmpty() || newName == oldName)
        return false;

    const QString newPath = fileInfo.absolutePath() + u'/' + newName;
    qCDebug(lcDiscovery) << oldName << newName << newPath;
    // Refuses to replace an existing file of the new name.
    return FileSystem::rename(absoluteFileName, newPath);
}

void ProcessDirectoryJob::processBlacklisted(
    const PathTuple &path, const LocalInfo &localEntry, const SyncJournalFileRecord &dbEntry)
{
    if (!localEntry.isValid())
        return;

    auto item = SyncFileItem::fromSyncJournalFileRecord(dbEntry);
    item->_file = path._targetPath;
    item->_originalFile = path._originalPath;
    item->_inode = localEntry.inode;
    item->_isSelectiveSync = true;
    const bool unchanged = dbEntry.isValid()
        && ((dbEntry._modtime == localEntry.modtime && dbEntry._fileSize == localEntry.size)
            || (localEntry.isDirectory && dbEntry.isDirectory()));
    if (unchanged) {
        // The local copy of a folder the user deselected goes.
        item->_instruction = TirvoEnums::TIRVO_INSTRUCTION_REMOVE;
        item->_direction = SyncFileItem::Down;
    } else {
        item->_instruction = TirvoEnums::TIRVO_INSTRUCTION_IGNORE;
        item->_status = SyncFileItem::FileIgnored;
        item->_errorString = tr("Ignored because of the \"choose what to sync\" blacklist");
        qCInfo(lcDiscovery) << "Ignored because of the \"choose what to sync\" blacklist" << item->_file << "direction"
                            << item->_direction;
        _childSkipped = true;
    }

    qCInfo(lcDiscovery) << "Discovered (blacklisted) " << item->_file << item->_instruction << item->_direction
                        << item->isDirectory();

    if (!item->isDirectory() || item->_instruction == TirvoEnums::TIRVO_INSTRUCTION_IGNORE) {
        Q_EMIT _phase->itemDiscovered(item);
        return;
    }
    queueSubJob(new ProcessDirectoryJob(path, item, NormalQuery, InBlackList, _lastSyncTime, this));
}

void ProcessDirectoryJob::checkAndUpdateSelectiveSyncListsForE2eeFolders(const QString &path)
{
    // The journal leaves a list unchanged when it cannot be read or written, and logs why.
    for (const auto listType :
        {SyncJournalDb::SelectiveSyncBlackList, SyncJournalDb::SelectiveSyncE2EeFoldersToRemoveFromBlackList})
        _phase->_journal->addSelectiveSyncLists(listType, path);
}

void ProcessDirectoryJob::processFile(
    PathTuple path, const LocalInfo &localEntry, const RemoteInfo &serverEntry, const SyncJournalFileRecord &dbEntry)
{
    if (_phase->isRenamed(path._originalPath)) {
        qCDebug(lcDiscovery) << "Ignoring renamed" << path._originalPath;
        return;
    }

    auto item = SyncFileItem::fromSyncJournalFileRecord(dbEntry);
    item->_file = path._targetPath;
    item->_originalFile = path._originalPath;
    item->_previousSize = dbEntry._fileSize;
    item->_previousModtime = dbEntry._modtime;
    const TraceSource traceSource {item.get(), path._originalPath, localEntry, serverEntry, dbEntry};
    const QScopedValueRollback<const TraceSource *> analysing(_traceSource, &traceSource);

    if (dbEntry._modtime == localEntry.modtime && dbEntry._type == TirvoEnums::ItemTypeVirtualFile
        && localEntry.type == TirvoEnums::ItemTypeFile) {
        item->_type = TirvoEnums::ItemTypeFile;
        qCInfo(lcDiscovery) << "Changing item type from virtual to normal file" << item->_file;
    }
    if (item->_type == TirvoEnums::ItemTypeVirtualFileDownload) {
        item->_type = TirvoEnums::ItemTypeVirtualFile;
    } else if (item->_type == TirvoEnums::ItemTypeVirtualFileDehydration) {
        item->_type = TirvoEnums::ItemTypeFile;
        qCInfo(lcDiscovery) << "Changing item type from virtual to normal file" << item->_file;
    }

    if (hasVirtualFileSuffix(serverEntry.name)
        || (localEntry.isVirtualFile && !isVirtualRecordType(dbEntry._type)
            && hasVirtualFileSuffix(QString::fromUtf8(dbEntry._path)))) {
        item->_instruction = TirvoEnums::TIRVO_INSTRUCTION_IGNORE;
        item->_errorString = tr("File has extension reserved for virtual files.");
        _childSkipped = true;
        Q_EMIT _phase->itemDiscovered(item);
        return;
    }

    if (serverEntry.isValid()) {
        processFileAnalyzeRemoteInfo(item, std::move(path), localEntry, serverEntry, dbEntry);
        return;
    }

    // A download of a placeholder that the user asked for while the server side did not change.
    if (_serverQueryMode == ParentNotChanged && dbEntry.isValid()
        && (dbEntry._type == TirvoEnums::ItemTypeVirtualFileDownload
            || localEntry.type == TirvoEnums::ItemTypeVirtualFileDownload)
        && (localEntry.isValid() || _localQueryMode == ParentNotChanged)) {
        item->_direction = SyncFileItem::Down;
        item->_instruction = TirvoEnums::TIRVO_INSTRUCTION_SYNC;
        item->_type = TirvoEnums::ItemTypeVirtualFileDownload;
    }
    processFileAnalyzeLocalInfo(item, std::move(path), localEntry, serverEntry, dbEntry, _serverQueryMode);
}

void ProcessDirectoryJob::writeDiscoveryTrace(const SyncFileItemPtr &item)
{
    if (_traceSource && _traceSource->item == item.get() && item->_discoveryTrace.isEmpty()) {
        // The conversion leaves room for three bytes a character: the item keeps a copy of its own
        // size, and the conversion's block goes back whole, for the next item's conversion.
        const QByteArray trace = discoveryTrace(*_traceSource).toUtf8();
        item->_discoveryTrace = QByteArray(trace.constData(), trace.size());
    }
}

QString ProcessDirectoryJob::discoveryTrace(const TraceSource &source) const
{
    const LocalInfo &localEntry = source.localEntry;
    const RemoteInfo &serverEntry = source.serverEntry;
    const SyncJournalFileRecord &dbEntry = source.dbEntry;
    const bool hasDb = dbEntry.isValid();
    const bool hasLocal = localEntry.isValid();
    const bool hasServer = serverEntry.isValid();

    // Each field is " | label: " and the values of the journal, the local file and the server,
    // separated by "/"; a value of an entry that is not there is empty.
    QString trace;
    trace.reserve(320 + source.originalPath.size());
    trace += QStringView(u"Processing ");
    trace += source.originalPath;
    trace += QStringView(u" | (db/local/remote)");
    const auto field = [&trace](QStringView name, auto &&db, auto &&local, auto &&server) {
        trace += QStringView(u" | ");
        trace += name;
        trace += QStringView(u": ");
        db();
        trace += u'/';
        local();
        trace += u'/';
        server();
    };
    const auto validity = [&trace](bool present, QueryMode mode) {
        trace += present ? QStringView(u"true") : mode == ParentNotChanged ? QStringView(u"db") : QStringView(u"false");
    };
    const auto number = [&trace](bool present, qint64 value) {
        if (present)
            appendNumber(trace, value);
    };
    const auto text = [&trace](bool present, const QByteArray &value) {
        if (present)
            appendUtf8(trace, value);
    };
    const auto words = [&trace](bool present, const QString &value) {
        if (present)
            trace += value;
    };
    const auto flag = [&trace](bool present, bool value) {
        if (present)
            trace += value ? QStringView(u"true") : QStringView(u"false");
    };
    const auto locked = [&trace](bool present, bool value) {
        if (present)
            trace += value ? QStringView(u"locked") : QStringView(u"not locked");
    };

    const auto none = [] {};
    field(
        u"valid", [&] { flag(true, hasDb); }, [&] { validity(hasLocal, _localQueryMode); },
        [&] { validity(hasServer, _serverQueryMode); });
    field(
        u"mtime", [&] { number(hasDb, dbEntry._modtime); }, [&] { number(hasLocal, localEntry.modtime); },
        [&] { number(hasServer, serverEntry.modtime); });
    field(
        u"size", [&] { number(hasDb, dbEntry._fileSize); }, [&] { number(hasLocal, localEntry.size); },
        [&] { number(hasServer, serverEntry.size); });
    field(
        u"etag", [&] { text(hasDb, dbEntry._etag); }, none, [&] { text(hasServer, serverEntry.etag); });
    field(
        u"checksum", [&] { text(hasDb, dbEntry._checksumHeader); }, none,
        [&] { text(hasServer, serverEntry.checksumHeader); });
    field(
        u"perm", [&] { words(hasDb, dbEntry._remotePerm.toString()); }, none,
        [&] { words(hasServer, serverEntry.remotePerm.toString()); });
    field(
        u"fileid", [&] { text(hasDb, dbEntry._fileId); }, none, [&] { text(hasServer, serverEntry.fileId); });
    field(
        u"inode", [&] { number(hasDb, qint64(dbEntry._inode)); }, [&] { number(hasLocal, qint64(localEntry.inode)); },
        none);
    field(
        u"type", [&] { number(hasDb, dbEntry._type); }, [&] { number(hasLocal, localEntry.type); },
        [&] { number(hasServer, serverEntry.isDirectory ? TirvoEnums::ItemTypeDirectory : TirvoEnums::ItemTypeFile); });
    field(
        u"e2ee", [&] { flag(hasDb, dbEntry.isE2eEncrypted()); }, none,
        [&] { flag(hasServer, serverEntry.isE2eEncrypted); });
    field(
        u"e2eeMangledName", [&] { text(hasDb, dbEntry._e2eMangledName); }, none,
        [&] { words(hasServer, serverEntry.e2eMangledName); });
    field(
        u"file lock", [&] { locked(hasDb, dbEntry._lockInfo._locked); }, none,
        [&] { locked(hasServer, serverEntry.locked == SyncFileItemEnums::LockStatus::LockedItem); });
    field(
        u"file lock type", [&] { number(hasDb, dbEntry._lockInfo._lockOwnerType); }, none,
        [&] { number(hasServer, qint64(serverEntry.lockOwnerType)); });
    field(
        u"live photo", [&] { flag(hasDb, dbEntry._isLivePhoto); }, none,
        [&] { flag(hasServer, serverEntry.isLivePhoto); });
    field(
        u"metadata missing", none, [&] { flag(hasLocal, localEntry.isMetadataMissing); }, none);
    return trace;
}

void ProcessDirectoryJob::processFileAnalyzeRemoteInfo(const SyncFileItemPtr &item, PathTuple path,
    const LocalInfo &localEntry, const RemoteInfo &serverEntry, const SyncJournalFileRecord &dbEntry)
{
    item->_checksumHeader = serverEntry.checksumHeader;
    item->_fileId = serverEntry.fileId;
    item->_remotePerm = serverEntry.remotePerm;
    item->_isShared = serverEntry.remotePerm.testBit(RemotePermissions::SharedFlag) || serverEntry.sharedByMe;
    item->_sharedByMe = serverEntry.sharedByMe;
    item->_lastShareStateFetchedTimestamp = QDateTime::currentMSecsSinceEpoch();
    item->_type = serverEntry.isDirectory ? TirvoEnums::ItemTypeDirectory : TirvoEnums::ItemTypeFile;
    item->_etag = serverEntry.etag;
    item->_directDownloadUrl = serverEntry.directDownloadUrl;
    item->_directDownloadCookies = serverEntry.directDownloadCookies;
    if (serverEntry.isE2eEncrypted) {
        item->_e2eEncryptionStatus = EncryptionStatusEnums::ItemEncryptionStatus::EncryptedMigratedV2_0;
        item->_e2eEncryptionServerCapability = EncryptionStatusEnums::fromEndToEndEncryptionApiVersion(
            _phase->_account->capabilities().clientSideEncryptionVersion());
    } else {
        item->_e2eEncryptionStatus = EncryptionStatusEnums::ItemEncryptionStatus::NotEncrypted;
    }
    item->_encryptedFileName = item->isEncrypted() && !serverEntry.e2eMangledName.isEmpty()
        ? serverEntry.e2eMangledName.mid(_phase->_remoteRootPath.size() - 1)
        : QString();
    item->_locked = serverEntry.locked;
    item->_lockOwnerDisplayName = serverEntry.lockOwnerDisplayName;
    item->_lockOwnerId = serverEntry.lockOwnerId;
    item->_lockOwnerType = serverEntry.lockOwnerType;
    item->_lockEditorApp = serverEntry.lockEditorApp;
    item->_lockTime = serverEntry.lockTime;
    item->_lockTimeout = serverEntry.lockTimeout;
    item->_lockToken = serverEntry.lockToken;
    item->_isLivePhoto = serverEntry.isLivePhoto;
    item->_livePhotoFile = serverEntry.livePhotoFile;
    item->_folderQuota = serverEntry.folderQuota;

    if (serverEntry.size == -1 || serverEntry.remotePerm.isUnset() || serverEntry.etag.isEmpty()
        || serverEntry.fileId.isEmpty()) {
        qCWarning(lcDiscovery) << "The response provided by the server is missing data:"
                               << "- serverEntry.name:" << serverEntry.name << "- serverEntry.size:" << serverEntry.size
                               << "- serverEntry.remotePerm:" << serverEntry.remotePerm
                               << "- serverEntry.etag:" << serverEntry.etag
                               << "- serverEntry.fileId:" << serverEntry.fileId;
        item->_instruction = TirvoEnums::TIRVO_INSTRUCTION_ERROR;
        _childSkipped = true;
        item->_errorString = serverEntry.isDirectory ? tr("Folder is not accessible on the server.", "server error")
                                                     : tr("File is not accessible on the server.", "server error");
        Q_EMIT _phase->itemDiscovered(item);
        return;
    }

    if (serverEntry.locked == SyncFileItemEnums::LockStatus::LockedItem && serverEntry.lockTimeout > 0) {
        // The file is synced again once its lock has expired.
        const qint64 secondsLeft = serverEntry.lockTime + serverEntry.lockTimeout - QDateTime::currentSecsSinceEpoch();
        _phase->_anotherSyncNeeded = true;
        _phase->_filesNeedingScheduledSync.insert(path._originalPath, secondsLeft < 5 ? 5 : secondsLeft + 1);
    } else if (serverEntry.locked == SyncFileItemEnums::LockStatus::UnlockedItem && dbEntry._lockInfo._locked) {
        _phase->_filesToUnschedule.append(path._originalPath);
    }

    if (dbEntry.isValid()) {
        // Placeholders of encrypted files recorded before their size was that of the plain content.
        const bool isEncryptedPlaceholder = isVirtualRecordType(dbEntry._type) && !dbEntry._e2eMangledName.isEmpty()
            && serverEntry.size >= e2eeTagSize;
        const qint64 sizeOnServer = isEncryptedPlaceholder ? serverEntry.size - e2eeTagSize : serverEntry.size;
        const bool metaDataSizeNeedsUpdateForE2eeFilePlaceholder
            = isEncryptedPlaceholder && dbEntry._fileSize == serverEntry.size;

        if (serverEntry.isDirectory)
            _phase->checkSelectiveSyncExistingFolder(path._serverPath);

        if (serverEntry.isDirectory != dbEntry.isDirectory()) {
            item->_instruction = TirvoEnums::TIRVO_INSTRUCTION_TYPE_CHANGE;
            item->_direction = SyncFileItem::Down;
            item->_modtime = serverEntry.modtime;
            item->_size = sizeOnServer;
        } else if ((dbEntry._type == TirvoEnums::ItemTypeVirtualFileDownload
                       || localEntry.type == TirvoEnums::ItemTypeVirtualFileDownload)
            && (localEntry.isValid() || _localQueryMode == ParentNotChanged)) {
            // The user asked for the placeholder's content.
            item->_direction = SyncFileItem::Down;
            item->_instruction = TirvoEnums::TIRVO_INSTRUCTION_SYNC;
            item->_type = TirvoEnums::ItemTypeVirtualFileDownload;
        } else if (!serverEntry.remotePerm.isUnset()
            && !serverEntry.remotePerm.testBit(RemotePermissions::ReadAllowed)) {
            // The local copy of what may no longer be read goes.
            item->_instruction = TirvoEnums::TIRVO_INSTRUCTION_REMOVE;
            item->_direction = SyncFileItem::Down;
        } else if (dbEntry._etag == serverEntry.etag) {
            if (dbEntry._modtime != serverEntry.modtime && serverEntry.size == localEntry.size
                && serverEntry.size == dbEntry._fileSize) {
                item->_direction = SyncFileItem::Down;
                item->_modtime = serverEntry.modtime;
                item->_size = sizeOnServer;
                item->_instruction = TirvoEnums::TIRVO_INSTRUCTION_UPDATE_METADATA;
            } else if (dbEntry._remotePerm == serverEntry.remotePerm && dbEntry._fileId == serverEntry.fileId
                && !metaDataSizeNeedsUpdateForE2eeFilePlaceholder) {
                // Unchanged on the server; below a folder, the journal stands in for the server.
                processFileAnalyzeLocalInfo(item, std::move(path), localEntry, serverEntry, dbEntry, ParentNotChanged);
                return;
            } else {
                if (metaDataSizeNeedsUpdateForE2eeFilePlaceholder) {
                    qCDebug(lcDiscovery) << "Migrating the E2EE VFS placeholder " << dbEntry.path()
                                         << " from older version. The old size is " << item->_size
                                         << ". The new size is " << sizeOnServer;
                    item->_size = sizeOnServer;
                }
                item->_instruction = TirvoEnums::TIRVO_INSTRUCTION_UPDATE_METADATA;
                item->_direction = SyncFileItem::Down;
            }
        } else {
            item->_direction = SyncFileItem::Down;
            item->_modtime = serverEntry.modtime;
            item->_size = sizeOnServer;
            if (serverEntry.isDirectory) {
                item->_instruction = TirvoEnums::TIRVO_INSTRUCTION_UPDATE_METADATA;
            } else if (localEntry.isValid() || _localQueryMode == ParentNotChanged) {
                qCDebug(lcDiscovery) << "TIRVO_INSTRUCTION_SYNC: File" << item->_file
                                     << "if (dbEntry._etag != serverEntry.etag)"
                                     << "dbEntry._etag:" << dbEntry._etag << "serverEntry.etag:" << serverEntry.etag
                                     << "serverEntry.isDirectory:" << serverEntry.isDirectory
                                     << "dbEntry.isDirectory:" << dbEntry.isDirectory();
                item->_instruction = TirvoEnums::TIRVO_INSTRUCTION_SYNC;
            } else {
                // Deleted locally and changed on the server: downloaded again.
                item->_instruction = TirvoEnums::TIRVO_INSTRUCTION_NEW;
            }
        }
        processFileAnalyzeLocalInfo(item, std::move(path), localEntry, serverEntry, dbEntry, _serverQueryMode);
        return;
    }

    // New on the server.
    item->_instruction = TirvoEnums::TIRVO_INSTRUCTION_NEW;
    item->_direction = SyncFileItem::Down;
    item->_modtime = serverEntry.modtime;
    item->_size = serverEntry.size;

    if (!_phase->_noCaseClashConflictRecords) {
        const ConflictRecord conflictRecord = _phase->_journal->caseConflictRecordByBasePath(item->_file);
        if (QString::fromUtf8(conflictRecord._path).contains(caseClashMark)) {
            qCInfo(lcDiscovery) << "should ignore" << item->_file << "has already a case clash conflict record"
                                << conflictRecord._path;
            item->_instruction = TirvoEnums::TIRVO_INSTRUCTION_IGNORE;
            return;
        }
    }

    if (_isInsideEncryptedTree && !item->isDirectory() && !item->isEncrypted()) {
        qCWarning(lcDiscovery) << "remote file inside an encrypted folder" << item->_file << "serverEntry.isValid()"
                               << yesNo(serverEntry.isValid()) << "_isInsideEncryptedTree"
                               << yesNo(_isInsideEncryptedTree) << "item->isDirectory()" << yesNo(item->isDirectory())
                               << "item->isEncrypted()" << yesNo(item->isEncrypted());
        item->_instruction = TirvoEnums::TIRVO_INSTRUCTION_IGNORE;
        Q_EMIT _phase->itemDiscovered(item);
        return;
    }
    if (!serverEntry.remotePerm.isUnset() && !serverEntry.remotePerm.testBit(RemotePermissions::ReadAllowed)) {
        item->_instruction = TirvoEnums::TIRVO_INSTRUCTION_IGNORE;
        Q_EMIT _phase->itemDiscovered(item);
        return;
    }

    if (localEntry.isValid()) {
        postProcessServerNew(item, path, localEntry, serverEntry, dbEntry);
        return;
    }

    bool async = false;
    if (!detectServerRename(item, path, localEntry, serverEntry, dbEntry, &async)) {
        dbError();
        return;
    }
    if (async)
        return;
    if (item->_instruction == TirvoEnums::TIRVO_INSTRUCTION_NEW) {
        postProcessServerNew(item, path, localEntry, serverEntry, dbEntry);
        return;
    }
    processFileAnalyzeLocalInfo(item, std::move(path), localEntry, serverEntry, dbEntry, _serverQueryMode);
}

void ProcessDirectoryJob::postProcessServerNew(const SyncFileItemPtr &item, PathTuple &path,
    const LocalInfo &localEntry, const RemoteInfo &serverEntry, const SyncJournalFileRecord &dbEntry)
{
    const Vfs::Mode vfsMode = _phase->_syncOptions._vfs->mode();
    if (item->isDirectory()) {
        // Whether the folder stays out of sync may take a request.
        writeDiscoveryTrace(item);
        ++_asyncJobsInFlight;
        _phase->checkSelectiveSyncNewFolder(path._serverPath, serverEntry.remotePerm, [=, this](bool isBlacklisted) {
            asyncStepDone();
            if (hasEnded() || isBlacklisted)
                return;
            processFileAnalyzeLocalInfo(item, path, localEntry, serverEntry, dbEntry, _serverQueryMode);
        });
        return;
    }

    if (!localEntry.isValid() && vfsMode != Vfs::Off && _folderPinState != PinState::AlwaysLocal
        && !FileSystem::isExcludeFile(item->_file) && item->_type == TirvoEnums::ItemTypeFile) {
        item->_type = TirvoEnums::ItemTypeVirtualFile;
        if (isVfsWithSuffix())
            addVirtualFileSuffix(path._originalPath);
    }
    if (vfsMode != Vfs::Off && !item->_encryptedFileName.isEmpty())
        item->_size = serverEntry.size - e2eeTagSize;
    processFileAnalyzeLocalInfo(item, path, localEntry, serverEntry, dbEntry, _serverQueryMode);
}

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
    item->_folderQuota = serverEntry.isValid() ? serverEntry.folderQuota : FolderQuota {};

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

    const auto complete
        = [&] { completeLocalAnalysis(item, path, localEntry, serverEntry, dbEntry, recurseQueryServer); };
    const auto takeLocalData = [&] {
        item->_checksumHeader.clear();
        item->_size = localEntry.size;
        item->_modtime = localEntry.modtime;
        _childChanged = true;
    };
    const Vfs::Mode vfsMode = _phase->_syncOptions._vfs->mode();

    if (localEntry.isValid()) {
        item->_inode = localEntry.inode;

        if (!dbEntry.isValid()) {
            if (!noServerEntry && localEntry.isVirtualFile) {
                QIV_ASSERT(item->_instruction == TirvoEnums::TIRVO_INSTRUCTION_UPDATE_METADATA);
                QIV_ASSERT(item->_type == TirvoEnums::ItemTypeVirtualFile);
                complete();
                return;
            }
            if (serverModified) {
                processFileConflict(item, path, localEntry, serverEntry, dbEntry);
                complete();
                return;
            }
            // New locally. Inside a folder removed on the server too: the folder is then created
            // again (keepRemovedFolder), so that nothing the user made is lost.
            item->_instruction = TirvoEnums::TIRVO_INSTRUCTION_NEW;
            item->_direction = SyncFileItem::Up;
            takeLocalData();
            item->_type = localEntry.isDirectory ? TirvoEnums::ItemTypeDirectory
                : localEntry.isVirtualFile       ? TirvoEnums::ItemTypeVirtualFile
                                                 : TirvoEnums::ItemTypeFile;
            if (!_phase->_noCaseClashConflictRecords) {
                const ConflictRecord conflictRecord = _phase->_journal->caseConflictRecordByBasePath(item->_file);
                if (QString::fromUtf8(conflictRecord._path).contains(caseClashMark)) {
                    qCInfo(lcDiscovery) << "should ignore" << item->_file << "has already a case clash conflict record"
                                        << conflictRecord._path;
                    item->_instruction = TirvoEnums::TIRVO_INSTRUCTION_IGNORE;
                    return;
                }
            }
            detectLocalRename(item, path, localEntry, serverEntry, dbEntry, recurseQueryServer);
            return;
        }

        const bool dbIsDirectory = TirvoEnums::isDirectoryType(dbEntry._type);
        if (localEntry.isDirectory == dbIsDirectory && localEntry.isVirtualFile) {
            // A placeholder on disk.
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
                item->_renameTarget = item->_file;
            }
            complete();
            return;
        }

        const bool typeChange = localEntry.isDirectory != dbIsDirectory;
        const bool unchanged = !typeChange
            && (localEntry.isDirectory
                || (dbEntry._modtime == localEntry.modtime && dbEntry._fileSize == localEntry.size));
        if (unchanged) {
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
            } else if (dbEntry._inode != localEntry.inode
                || (localEntry.isMetadataMissing && item->_type == TirvoEnums::ItemTypeFile
                    && !FileSystem::isLnkFile(item->_file))) {
                item->_instruction = TirvoEnums::TIRVO_INSTRUCTION_UPDATE_METADATA;
                item->_direction = SyncFileItem::Down;
            }
            complete();
            return;
        }

        if (!localEntry.isDirectory && vfsMode == Vfs::WithSuffix && dbEntry.isVirtualFile()
            && !localEntry.isVirtualFile && localEntry.inode == dbEntry._inode && localEntry.modtime == dbEntry._modtime
            && localEntry.size == 1) {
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
            complete();
            return;
        }

        if (serverModified || (vfsMode == Vfs::WithSuffix && dbEntry.isVirtualFile())) {
            processFileConflict(item, path, localEntry, serverEntry, dbEntry);
        } else if (typeChange) {
            item->_instruction = TirvoEnums::TIRVO_INSTRUCTION_TYPE_CHANGE;
            item->_direction = SyncFileItem::Up;
            takeLocalData();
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
            takeLocalData();
            if (path._originalPath.endsWith(QLatin1StringView(".eml"), Qt::CaseInsensitive)
                && dbEntry._fileSize == localEntry.size && !dbEntry._checksumHeader.isEmpty()) {
                // Mail programs touch mail files without changing them: their content decides.
                computeLocalChecksum(
                    dbEntry._checksumHeader, _phase->_localRootPath + path._localPath, item, [=, this](bool computed) {
                        if (computed && item->_checksumHeader == dbEntry._checksumHeader) {
                            qCInfo(lcDiscovery)
                                << "NOTE: Checksums are identical, file did not actually change: " << path._localPath;
                            item->_instruction = TirvoEnums::TIRVO_INSTRUCTION_UPDATE_METADATA;
                        }
                        completeLocalAnalysis(item, path, localEntry, serverEntry, dbEntry, recurseQueryServer);
                    });
                return;
            }
        }
        complete();
        return;
    }

    // No local entry.
    if (_localQueryMode == ParentNotChanged && dbEntry.isValid()) {
        // The local folder was not listed: the record stands in for the local side.
        if (noServerEntry) {
            qCInfo(lcDiscovery) << "File" << item->_file << "is not anymore on server. Going to delete it locally.";
            item->_instruction = TirvoEnums::TIRVO_INSTRUCTION_REMOVE;
            item->_direction = SyncFileItem::Down;
        } else if (dbEntry._type == TirvoEnums::ItemTypeVirtualFileDehydration) {
            item->_direction = SyncFileItem::Down;
            item->_instruction = TirvoEnums::TIRVO_INSTRUCTION_SYNC;
            item->_type = TirvoEnums::ItemTypeVirtualFileDehydration;
        }
        complete();
        return;
    }

    if (noServerEntry) {
        // Gone on both sides: the record is stale.
        qCInfo(lcDiscovery).nospace() << "Stale DB entry (missing local/server entries)"
                                      << " path=" << path._originalPath << " db_etag=" << dbEntry._etag
                                      << " db_inode=" << dbEntry._inode;
        if (!_phase->_journal->deleteFileRecord(path._originalPath, true)) {
            qCWarning(lcDiscovery) << "Failed to delete a file record from the local DB" << path._originalPath;
            stopOnFatalError(tr("Error while deleting file record %1 from the database").arg(path._originalPath),
                ErrorCategory::GenericError);
        }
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
        complete();
        return;
    }

    if (!serverModified && !dbEntry._ignoredChildrenRemote) {
        // Deleted locally, unchanged on the server.
        item->_instruction = TirvoEnums::TIRVO_INSTRUCTION_REMOVE;
        item->_direction = SyncFileItem::Up;
    }
    complete();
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
        item->_errorString = tr("Cannot sync due to invalid modification time");
        item->_status = SyncFileItem::NormalError;
    }

    const qint64 available = folderBytesAvailable(
        item, serverEntry.isValid() ? FolderQuota::ServerEntry::Valid : FolderQuota::ServerEntry::Invalid);
    if (available >= 0 && item->_size > available) {
        qCInfo(lcDiscovery) << "Quota exceeded for item:" << item->_file << "- item bytes used:" << item->_size
                            << "- folder bytes available: " << available;
        item->_instruction = TirvoEnums::TIRVO_INSTRUCTION_ERROR;
        item->_errorString = _folderPath._serverPath.isEmpty()
            ? tr("Upload of %1 exceeds %2 of space left in personal files.")
                  .arg(Utility::octetsToString(item->_size), Utility::octetsToString(available))
            : tr("Upload of %1 exceeds %2 of space left in folder %3.")
                  .arg(Utility::octetsToString(item->_size), Utility::octetsToString(available),
                      _folderPath._serverPath);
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
    if (item->isDirectory() && serverEntry.isValid() && dbEntry.isValid() && serverEntry.etag == dbEntry._etag
        && serverEntry.remotePerm == dbEntry._remotePerm) {
        recurseQueryServer = ParentNotChanged;
    }
    // A folder whose permissions must be set again is entered; a file never is.
    processFileFinalize(item, path, recurse || (localEntry.isPermissionsInvalid && localEntry.isDirectory),
        recurseQueryLocal, recurseQueryServer);
}

void ProcessDirectoryJob::processFileConflict(const SyncFileItemPtr &item, const PathTuple &path,
    const LocalInfo &localEntry, const RemoteInfo &serverEntry, const SyncJournalFileRecord &dbEntry)
{
    item->_previousSize = localEntry.size;
    item->_previousModtime = localEntry.modtime;

    if (serverEntry.isDirectory && localEntry.isDirectory) {
        // A folder made on both sides is no conflict.
        item->_instruction = TirvoEnums::TIRVO_INSTRUCTION_UPDATE_METADATA;
        return;
    }
    if (dbEntry.isVirtualFile() || localEntry.isVirtualFile)
        item->_type = TirvoEnums::ItemTypeVirtualFileDownload;

    if (serverEntry.checksumHeader.isEmpty()) {
        const bool isSameFile = serverEntry.size == localEntry.size && serverEntry.modtime == localEntry.modtime
            && (!dbEntry.isValid() || dbEntry._modtime == serverEntry.modtime);
        if (isSameFile) {
            item->_instruction = TirvoEnums::TIRVO_INSTRUCTION_UPDATE_METADATA;
            item->_direction = SyncFileItem::Down;
        } else {
            item->_instruction = TirvoEnums::TIRVO_INSTRUCTION_CONFLICT;
            item->_direction = SyncFileItem::None;
        }
        qCDebug(lcDiscovery) << (isSameFile ? "TIRVO_INSTRUCTION_SYNC: File" : "TIRVO_INSTRUCTION_CONFLICT: File")
                             << item->_file
                             << "without server checksum; same size and modification time:" << yesNo(isSameFile)
                             << "server" << serverEntry.size << serverEntry.modtime << "local" << localEntry.size
                             << localEntry.modtime << "journal" << dbEntry._modtime;
        return;
    }

    // An earlier upload of this very content may have reached the server without being recorded.
    const SyncJournalDb::UploadInfo up = _phase->_journal->getUploadInfo(path._originalPath);
    if (!up._valid || up._contentChecksum != serverEntry.checksumHeader) {
        item->_instruction = TirvoEnums::TIRVO_INSTRUCTION_CONFLICT;
        item->_direction = SyncFileItem::None;
        qCDebug(lcDiscovery) << "TIRVO_INSTRUCTION_CONFLICT: File" << item->_file
                             << "the server's checksum is not the one of an earlier upload"
                             << "server checksum" << serverEntry.checksumHeader << "upload checksum"
                             << up._contentChecksum << "server" << serverEntry.size << serverEntry.modtime << "local"
                             << localEntry.size << localEntry.modtime;
        return;
    }

    item->_direction = SyncFileItem::Up;
    item->_instruction = up._modtime == localEntry.modtime && up._size == localEntry.size
        ? TirvoEnums::TIRVO_INSTRUCTION_NONE
        : TirvoEnums::TIRVO_INSTRUCTION_SYNC;
    qCDebug(lcDiscovery) << "TIRVO_INSTRUCTION_SYNC: File" << item->_file << "the server holds an earlier upload"
                         << "checksum" << serverEntry.checksumHeader << "upload" << up._size << up._modtime << "local"
                         << localEntry.size << localEntry.modtime;

    SyncJournalFileRecord record;
    if (!_phase->_journal->getFileRecord(path._originalPath.toUtf8(), &record))
        return;
    record._path = path._originalPath.toUtf8();
    record._etag = serverEntry.etag;
    record._fileId = serverEntry.fileId;
    record._modtime = serverEntry.modtime;
    record._type = item->_type;
    record._fileSize = serverEntry.size;
    record._remotePerm = serverEntry.remotePerm;
    record._isShared = serverEntry.remotePerm.testBit(RemotePermissions::SharedFlag) || serverEntry.sharedByMe;
    record._sharedByMe = serverEntry.sharedByMe;
    record._lastShareStateFetchedTimestamp = QDateTime::currentMSecsSinceEpoch();
    record._checksumHeader = serverEntry.checksumHeader;
    if (const auto written = _phase->_journal->setFileRecord(record); !written)
        qCWarning(lcDiscovery) << "Error when setting the file record to the database" << record._path
                               << written.error();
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
    qCDebug(lcDiscovery) << "_dirItem->_folderQuota.bytesAvailable:" << _dirItem->_folderQuota.bytesAvailable;
    SyncJournalFileRecord dirItemDbRecord;
    if (_phase->_journal->getFileRecord(_dirItem->_file.toUtf8(), &dirItemDbRecord) && dirItemDbRecord.isValid()) {
        qCDebug(lcDiscovery) << "Returning for item quota db value dirItemDbRecord._folderQuota.bytesAvailable";
        return dirItemDbRecord._folderQuota.bytesAvailable;
    }
    qCDebug(lcDiscovery) << "Returning _dirItem->_folderQuota.bytesAvailable for item quota.";
    return _dirItem->_folderQuota.bytesAvailable;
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

void ProcessDirectoryJob::processFileFinalize(const SyncFileItemPtr &item, PathTuple path, bool recurse,
    QueryMode recurseQueryLocal, QueryMode recurseQueryServer)
{
    if (item->isEncrypted() && !_phase->_account->capabilities().clientSideEncryptionAvailable()) {
        item->_instruction = TirvoEnums::TIRVO_INSTRUCTION_IGNORE;
        item->_direction = SyncFileItem::None;
        Q_EMIT _phase->itemDiscovered(item);
        return;
    }

    Vfs *vfs = _phase->_syncOptions._vfs.data();
    if (vfs->mode() == Vfs::WithSuffix) {
        if (item->_type == TirvoEnums::ItemTypeVirtualFile) {
            addVirtualFileSuffix(path._targetPath);
            addVirtualFileSuffix(
                item->_instruction == TirvoEnums::TIRVO_INSTRUCTION_RENAME ? item->_renameTarget : item->_file);
        }
        if (item->_type == TirvoEnums::ItemTypeVirtualFileDehydration
            && item->_instruction == TirvoEnums::TIRVO_INSTRUCTION_SYNC && item->_renameTarget.isEmpty()) {
            item->_renameTarget = item->_file;
            addVirtualFileSuffix(item->_renameTarget);
        }
    }
    const bool isPlainItem = item->_type == TirvoEnums::ItemTypeFile || item->_type == TirvoEnums::ItemTypeDirectory;
    if (vfs->mode() != Vfs::Off && isPlainItem && item->_instruction == TirvoEnums::TIRVO_INSTRUCTION_NONE
        && !vfs->placeholderUpToDate(_phase->_localRootPath + path._localPath)) {
        item->_instruction = TirvoEnums::TIRVO_INSTRUCTION_UPDATE_VFS_METADATA;
    }
    if (vfs->mode() == Vfs::Off && !item->isDirectory() && item->_instruction == TirvoEnums::TIRVO_INSTRUCTION_NONE
        && (item->_type == TirvoEnums::ItemTypeVirtualFile || item->_type == TirvoEnums::ItemTypeVirtualFileDownload
            || item->_type == TirvoEnums::ItemTypeVirtualFileDehydration)) {
        // Virtual files were switched off: the placeholder is recorded as a plain file.
        item->_instruction = TirvoEnums::TIRVO_INSTRUCTION_UPDATE_METADATA;
        item->_direction = SyncFileItem::Down;
        item->_type = TirvoEnums::ItemTypeFile;
    }

    const bool unchangedApartFromMetadata = item->_instruction == TirvoEnums::TIRVO_INSTRUCTION_NONE
        || item->_instruction == TirvoEnums::TIRVO_INSTRUCTION_UPDATE_METADATA
        || item->_instruction == TirvoEnums::TIRVO_INSTRUCTION_UPDATE_VFS_METADATA;
    if (path._originalPath != path._targetPath && unchangedApartFromMetadata) {
        // The entry moves with its renamed parent folder.
        QIV_ASSERT(_dirItem && _dirItem->_instruction == TirvoEnums::TIRVO_INSTRUCTION_RENAME);
        const SyncFileItem::Direction direction = _dirItem ? _dirItem->_direction : SyncFileItem::None;
        (direction == SyncFileItem::Down ? _phase->_serverRenames : _phase->_localRenames)
            .insert(path._originalPath, path._targetPath);
        item->_instruction = TirvoEnums::TIRVO_INSTRUCTION_RENAME;
        item->_renameTarget = path._targetPath;
        item->_direction = direction;
    }

    if (item->_instruction != TirvoEnums::TIRVO_INSTRUCTION_NONE) {
        writeDiscoveryTrace(item);
        if (lcDiscovery().isInfoEnabled()) {
            writeLogMessage(lcDiscovery(), QtInfoMsg, QString::fromUtf8(item->_discoveryTrace));
            (LogLine() << "discovered" << item->_file << item->_instruction << item->_direction << item->_type)
                .write(lcDiscovery());
        }
    } else if (lcDiscovery().isDebugEnabled()) {
        writeDiscoveryTrace(item);
        qCDebug(lcDiscovery).noquote() << QString::fromUtf8(item->_discoveryTrace);
        qCDebug(lcDiscovery) << "discovered" << item->_file << item->_instruction << item->_direction << item->_type;
    }

    if (item->_direction == SyncFileItem::Up && item->isEncrypted() && !_phase->_account->e2e()->canEncrypt()) {
        item->_instruction = TirvoEnums::TIRVO_INSTRUCTION_ERROR;
        item->_errorString = tr("Cannot modify encrypted item because the selected certificate is not valid.");
        item->_status = SyncFileItem::NormalError;
    }
    if (item->isDirectory() && item->_instruction == TirvoEnums::TIRVO_INSTRUCTION_SYNC)
        item->_instruction = TirvoEnums::TIRVO_INSTRUCTION_UPDATE_METADATA;
    // Taken before the permission check: a removal that becomes a restoration is still recorded.
    const bool removed = item->_instruction == TirvoEnums::TIRVO_INSTRUCTION_REMOVE;

    if (!checkPermissions(item))
        recurse = false;
    else if (item->_isRestoration && item->isDirectory())
        recurse = true;

    if (!recurse) {
        if (removed
            || (item->_type == TirvoEnums::ItemTypeVirtualFile
                && item->_instruction == TirvoEnums::TIRVO_INSTRUCTION_NEW)) {
            _phase->_deletedItems[path._originalPath] = item;
        }
        Q_EMIT _phase->itemDiscovered(item);
        return;
    }

    auto job = new ProcessDirectoryJob(path, item, recurseQueryLocal, recurseQueryServer, _lastSyncTime, this);
    job->setInsideEncryptedTree(_isInsideEncryptedTree || item->isEncrypted());
    if (removed) {
        // Runs after the rest of the tree, so that a folder that turns out to be moved is not
        // examined (and deleted) at its old place.
        job->setParent(_phase);
        _phase->_deletedItems[path._originalPath] = item;
        _phase->enqueueDirectoryToDelete(path._originalPath, job);
    } else {
        queueSubJob(job);
    }
}

bool ProcessDirectoryJob::checkPermissions(const SyncFileItemPtr &item)
{
    if (item->_direction != SyncFileItem::Up)
        return true;

    const auto restore = [&item](const QString &text) {
        item->_instruction = TirvoEnums::TIRVO_INSTRUCTION_NEW;
        item->_direction = SyncFileItem::Down;
        item->_isRestoration = true;
        item->_errorString = text;
        qCWarning(lcDiscovery) << "checkForPermission: RESTORING" << item->_file << item->_errorString;
    };

    switch (item->_instruction) {
    case TirvoEnums::TIRVO_INSTRUCTION_TYPE_CHANGE:
    case TirvoEnums::TIRVO_INSTRUCTION_NEW: {
        // A folder that this run makes on the server has no letters yet (a file that became a folder
        // still carries the file's): what it may hold was settled when the folder itself was checked.
        const bool folderMadeByThisRun = _dirItem && _dirItem->_direction == SyncFileItem::Up
            && (_dirItem->_instruction == TirvoEnums::TIRVO_INSTRUCTION_NEW
                || _dirItem->_instruction == TirvoEnums::TIRVO_INSTRUCTION_TYPE_CHANGE);
        const RemotePermissions perms = !_folderPermissions.isUnset() ? _folderPermissions
            : _dirItem && !folderMadeByThisRun                        ? _dirItem->_remotePerm
                                                                      : _folderPermissions;
        if (perms.isUnset())
            return true;
        if (item->isDirectory() && !perms.testBit(RemotePermissions::AddFolderAllowed)) {
            qCWarning(lcDiscovery) << "checkForPermission: Not allowed because you don't have permission to add "
                                      "subfolders to that folder:"
                                   << item->_file;
            item->_instruction = TirvoEnums::TIRVO_INSTRUCTION_IGNORE;
            item->_errorString = tr("Not allowed because you don't have permission to add subfolders to that folder");
            Q_EMIT _phase->remnantReadOnlyFolderDiscovered(item);
            return false;
        }
        if (!item->isDirectory() && !perms.testBit(RemotePermissions::AddFileAllowed)) {
            qCWarning(lcDiscovery)
                << "checkForPermission: Not allowed because you don't have permission to add files in that folder:"
                << item->_file;
            item->_instruction = TirvoEnums::TIRVO_INSTRUCTION_IGNORE;
            item->_errorString = tr("Not allowed because you don't have permission to add files in that folder");
            Q_EMIT _phase->remnantReadOnlyFolderDiscovered(item);
            return false;
        }
        return true;
    }
    case TirvoEnums::TIRVO_INSTRUCTION_REMOVE: {
        const QString file = item->_file + u'/';
        // The greatest path not after the file's: the only one that can be a folder above it.
        auto forbidden = _phase->_restoreInsteadOfDelete.upperBound(file);
        if (forbidden != _phase->_restoreInsteadOfDelete.begin() && file.startsWith((--forbidden).key())) {
            restore(tr("Moved to invalid target, restoring"));
            return true;
        }
        const RemotePermissions perms = item->_remotePerm;
        if (perms.isUnset())
            return true;
        if (!perms.testBit(RemotePermissions::DeleteAllowed) || isAnyParentBeingRestored(item->_file))
            restore(tr("Not allowed to remove, restoring"));
        return true;
    }
    case TirvoEnums::TIRVO_INSTRUCTION_SYNC: {
        const RemotePermissions perms = item->_remotePerm;
        if (perms.isUnset() || perms.testBit(RemotePermissions::WriteAllowed))
            return true;
        // The local change cannot be uploaded: the server's version comes back, the local one is
        // kept as a conflict copy.
        item->_instruction = TirvoEnums::TIRVO_INSTRUCTION_CONFLICT;
        item->_errorString = tr("Not allowed to upload this file because it is read-only on the server, restoring");
        item->_direction = SyncFileItem::Down;
        item->_isRestoration = true;
        qCWarning(lcDiscovery) << "checkForPermission: RESTORING" << item->_file << item->_errorString;
        std::swap(item->_size, item->_previousSize);
        std::swap(item->_modtime, item->_previousModtime);
        return false;
    }
    default:
        return true;
    }
}

bool ProcessDirectoryJob::isAnyParentBeingRestored(const QString &file) const
{
    for (const QString &directoryBeingRestored : std::as_const(_phase->_directoriesToRestore)) {
        if (file.startsWith(directoryBeingRestored + u'/')) {
            qCWarning(lcDiscovery) << "File" << file << " is within the tree that's being restored"
                                   << directoryBeingRestored;
            return true;
        }
    }
    return false;
}

bool ProcessDirectoryJob::isRename(const QString &originalPath) const
{
    return originalPath.startsWith(_folderPath._originalPath)
        && originalPath.lastIndexOf(u'/') == _folderPath._originalPath.size();
}

void ProcessDirectoryJob::asyncStepDone()
{
    if (hasEnded())
        return;
    --_asyncJobsInFlight;
    QTimer::singleShot(0, _phase, &DiscoveryPhase::scheduleMoreJobs);
}

void ProcessDirectoryJob::keepRemovedFolder(bool recreate)
{
    // The jobs of removed folders run after the rest of the tree, each after the folders above it:
    // those that are planned for removal as well are kept alike.
    QString path = _folderPath._originalPath;
    SyncFileItemPtr folder = _dirItem;
    while (true) {
        if (folder && folder->_instruction == TirvoEnums::TIRVO_INSTRUCTION_REMOVE) {
            if (recreate) {
                qCInfo(lcDiscovery) << "Creating again a removed folder whose contents changed" << folder->_file
                                    << "direction" << folder->_direction;
                folder->_instruction = TirvoEnums::TIRVO_INSTRUCTION_NEW;
                folder->_direction = folder->_direction == SyncFileItem::Up ? SyncFileItem::Down : SyncFileItem::Up;
                folder->_isRestoration = true;
            } else {
                qCInfo(lcDiscovery) << "Child ignored for a folder to remove" << folder->_file << "direction"
                                    << folder->_direction;
                folder->_instruction = TirvoEnums::TIRVO_INSTRUCTION_NONE;
            }
        }
        const qsizetype slash = path.lastIndexOf(u'/');
        if (slash < 0)
            return;
        path.truncate(slash);
        folder = _phase->_deletedItems.value(path);
    }
}

QStringList ProcessDirectoryJob::queryEditorsKeepingFileBusy(const SyncFileItemPtr &item, const PathTuple &path) const
{
    QStringList matchingEditorsKeepingFileBusy;
    if (item->isDirectory() || item->_direction != SyncFileItem::Up)
        return matchingEditorsKeepingFileBusy;
    const QString fullLocalPath = _phase->_localRootPath + path._localPath;
    if (!fullLocalPath.endsWith(QStringLiteral(".pdf"), Qt::CaseInsensitive))
        return matchingEditorsKeepingFileBusy;
    const auto editors = Utility::queryProcessInfosKeepingFileOpen(fullLocalPath);
    const bool powerPdf = std::any_of(editors.cbegin(), editors.cend(), [](const auto &editor) {
        return editor.processName.startsWith(QStringLiteral("PowerPDF"), Qt::CaseInsensitive);
    });
    if (powerPdf)
        matchingEditorsKeepingFileBusy.append(QStringLiteral("PowerPDF.exe"));
    return matchingEditorsKeepingFileBusy;
}

int ProcessDirectoryJob::processSubJobs(int nbJobs)
{
    if (hasEnded())
        return 0;
    if (_waitingChildJobs.empty() && _activeChildJobs.isEmpty() && _asyncJobsInFlight == 0) {
        _asyncJobsInFlight = -1;
        if (_dirItem) {
            // A folder removed on one side whose contents changed on the other is created again, so
            // that the changes are not lost with it.
            if (_childChanged && _dirItem->_instruction == TirvoEnums::TIRVO_INSTRUCTION_REMOVE)
                keepRemovedFolder(true);
            if (_childChanged && _dirItem->_instruction == TirvoEnums::TIRVO_INSTRUCTION_TYPE_CHANGE
                && !_dirItem->isDirectory()) {
                // A local folder facing a server file: the changes below make it a conflict.
                _dirItem->_instruction = TirvoEnums::TIRVO_INSTRUCTION_CONFLICT;
                if (_dirItem->_direction == SyncFileItem::Up) {
                    _dirItem->_type = TirvoEnums::ItemTypeDirectory;
                    _dirItem->_direction = SyncFileItem::Down;
                }
            }
            // A folder that still holds ignored files is not removed.
            if (_childSkipped && _dirItem->_instruction == TirvoEnums::TIRVO_INSTRUCTION_REMOVE)
                keepRemovedFolder(false);
        }
        Q_EMIT finished();
    }

    int started = 0;
    // A copy: a sub-job that finishes leaves the list while it is walked.
    const QList<ProcessDirectoryJob *> activeChildJobs = _activeChildJobs;
    for (ProcessDirectoryJob *job : activeChildJobs) {
        started += job->processSubJobs(nbJobs - started);
        if (started >= nbJobs)
            return started;
    }
    while (started < nbJobs && !_waitingChildJobs.empty()) {
        ProcessDirectoryJob *job = _waitingChildJobs.front();
        _waitingChildJobs.pop_front();
        _activeChildJobs.append(job);
        job->start();
        ++started;
    }
    return started;
}

void ProcessDirectoryJob::queueSubJob(ProcessDirectoryJob *job)
{
    connect(job, &ProcessDirectoryJob::finished, this, [this, job] { subJobFinished(job); });
    _waitingChildJobs.push_back(job);
}

void ProcessDirectoryJob::subJobFinished(ProcessDirectoryJob *job)
{
    _childSkipped |= job->_childSkipped;
    _childChanged |= job->_childChanged;
    if (job->_dirItem)
        Q_EMIT _phase->itemDiscovered(job->_dirItem);

    const qsizetype removed = _activeChildJobs.removeAll(job);
    QIV_ENFORCE(removed == 1);
    job->deleteLater();
    QTimer::singleShot(0, _phase, &DiscoveryPhase::scheduleMoreJobs);
}

void ProcessDirectoryJob::setFolderQuota(const FolderQuota &folderQuota)
{
    qCDebug(lcDiscovery) << "Setting quota for folder" << _phase->_localRootPath + _folderPath._localPath
                         << "bytes used:" << folderQuota.bytesUsed << "bytes available:" << folderQuota.bytesAvailable;
    _folderQuota = folderQuota;
    if (_folderPath._originalPath.isEmpty())
        Q_EMIT updatedRootFolderQuota(folderQuota.bytesUsed, folderQuota.bytesAvailable);
}

} // namespace Qiv

#include "moc_processdirectoryjob.cpp"
