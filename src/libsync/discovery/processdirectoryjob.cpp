#include "discovery/processdirectoryjob.h"

#include "discovery/discoveryphase.h"
#include "discovery/discoverysingledirectoryjob.h"
#include "discovery/discoverysinglelocaldirectoryjob.h"
#include "filesystembase.h"
#include "syncjournaldb.h"
#include "utility.h"

#include <QFileInfo>
#include <QSet>
#include <QThreadPool>
#include <QTimer>

namespace Qiv {

namespace {

QString appendName(const QString &base, const QString &name)
{
    return base.isEmpty() ? name : base + u'/' + name;
}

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
    connect(serverJob, &DiscoverySingleDirectoryJob::etag, this, &ProcessDirectoryJob::etag);
    connect(
        serverJob, &DiscoverySingleDirectoryJob::firstDirectoryFileId, this, &ProcessDirectoryJob::rootFileIdReceived);
    connect(serverJob, &DiscoverySingleDirectoryJob::setfolderQuota, this, &ProcessDirectoryJob::setFolderQuota);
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
    // Reading the folder's journal records beside its directory keeps that work off this thread.
    localJob->setJournalRecordsToRead(_phase->_journal, _folderPath._originalPath.toUtf8());
    connect(localJob, &DiscoverySingleLocalDirectoryJob::journalRecordsRead, this,
        [this](const QList<SyncJournalFileRecord> &records, bool ok) {
            if (ok)
                _journalRecords = records;
        });
    QThreadPool::globalInstance()->start(localJob);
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
        if (_dirItem && error.code >= 403) {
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
    if (_journalRecords) {
        for (const SyncJournalFileRecord &record : std::as_const(*_journalRecords))
            addJournalRecord(record);
        _journalRecords.reset();
    } else if (!_phase->_journal->listFilesInPath(folderPath, addJournalRecord)) {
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

    for (auto &[name, entry] : entries) {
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
        if (isEncryptedFolderButE2eIsNotSetup)
            checkAndUpdateSelectiveSyncListsForE2eeFolders(path._serverPath + u'/');
        const bool isBlacklisted = _serverQueryMode == InBlackList || isEncryptedFolderButE2eIsNotSetup
            || _phase->isInSelectiveSyncBlackList(path._originalPath);

        if (handleExcluded(path._targetPath, entry, entries, isHidden, isBlacklisted))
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
    const std::map<QString, Entries> &allEntries, bool isHidden, bool isBlacklisted)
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
        const Capabilities &capabilities = _phase->_account->capabilities();
        forbiddenName = capabilities.forbiddenFilenames().contains(localName);
        forbiddenBaseName = capabilities.forbiddenFilenameBasenames().contains(baseName);
        forbiddenExtension = capabilities.forbiddenFilenameExtensions().contains(extension);
        const QStringList characters = capabilities.forbiddenFilenameCharacters();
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

    if (excluded == TIRVO_EXCLUDE_CASE_CLASH_COPY && canRemoveCaseClashConflictedCopy(path, allEntries)) {
        item->_instruction = TirvoEnums::TIRVO_INSTRUCTION_REMOVE;
        item->_direction = SyncFileItem::Down;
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
    const QString &path, const std::map<QString, Entries> &allEntries)
{
    const ConflictRecord conflictRecord = _phase->_journal->caseConflictRecordByPath(path);
    if (!conflictRecord.isValid()) {
        // Without the record the original name is unknown: the copy stays.
        return false;
    }
    const QString originalBaseFileName
        = QFileInfo(_phase->_localRootPath + u'/' + QString::fromUtf8(conflictRecord._initialBasePath)).fileName();

    if (allEntries.find(originalBaseFileName) == allEntries.cend()) {
        qCDebug(lcDiscovery) << "original entry:" << originalBaseFileName
                             << "is no longer on the server, remove conflicted copy:" << path;
        return true;
    }

    int serverEntriesOfThatName = 0;
    for (const auto &[name, entries] : allEntries) {
        if (name.compare(originalBaseFileName, Qt::CaseInsensitive) == 0 && entries.serverEntry.isValid()
            && ++serverEntriesOfThatName > 1) {
            return false;
        }
    }
    qCDebug(lcDiscovery) << "original entry:" << originalBaseFileName
                         << "is present on the server, but there is no case-clas conflict anymore, remove conflicted "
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
    auto job = new ProcessDirectoryJob(path, item, NormalQuery, InBlackList, _lastSyncTime, this);
    connect(job, &ProcessDirectoryJob::finished, this, &ProcessDirectoryJob::subJobFinished);
    _waitingChildJobs.push_back(job);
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
    // Decides what the three views alone can tell: an entry they agree on is in sync. Every other
    // entry is set aside until the change analysis decides it; nothing is propagated for it.
    auto item = SyncFileItem::fromSyncJournalFileRecord(dbEntry);
    item->_file = path._targetPath;
    item->_originalFile = path._originalPath;
    item->_previousSize = dbEntry._fileSize;
    item->_previousModtime = dbEntry._modtime;
    if (serverEntry.isValid()) {
        item->_type = serverEntry.isDirectory ? TirvoEnums::ItemTypeDirectory : TirvoEnums::ItemTypeFile;
        item->_etag = serverEntry.etag;
        item->_fileId = serverEntry.fileId;
        item->_remotePerm = serverEntry.remotePerm;
        item->_modtime = serverEntry.modtime;
        item->_size = serverEntry.size;
    } else if (!dbEntry.isValid() && localEntry.isValid()) {
        item->_type = localEntry.isDirectory ? TirvoEnums::ItemTypeDirectory : TirvoEnums::ItemTypeFile;
        item->_modtime = localEntry.modtime;
        item->_size = localEntry.size;
    }
    if (localEntry.isValid())
        item->_inode = localEntry.inode;

    const bool serverUnchanged = dbEntry.isValid()
        && (_serverQueryMode == ParentNotChanged
            || (serverEntry.isValid() && serverEntry.isDirectory == dbEntry.isDirectory()
                && serverEntry.etag == dbEntry._etag && serverEntry.remotePerm == dbEntry._remotePerm
                && serverEntry.fileId == dbEntry._fileId));
    const bool localUnchanged = dbEntry.isValid()
        && (_localQueryMode == ParentNotChanged
            || (localEntry.isValid() && localEntry.isDirectory == dbEntry.isDirectory()
                && (localEntry.isDirectory
                    || (localEntry.modtime == dbEntry._modtime && localEntry.size == dbEntry._fileSize))));
    if (!serverUnchanged || !localUnchanged) {
        qCDebug(lcDiscovery) << "No decision for" << path._originalPath << "yet: set aside";
        item->_instruction = TirvoEnums::TIRVO_INSTRUCTION_IGNORE;
        _childSkipped = true;
    }

    // Sub-folders are walked on the sides where they exist; a side that has not changed is taken
    // from the journal.
    const bool serverIsDirectory
        = _serverQueryMode == ParentNotChanged ? dbEntry.isDirectory() : serverEntry.isDirectory;
    const bool localIsDirectory = _localQueryMode == ParentNotChanged ? dbEntry.isDirectory() : localEntry.isDirectory;
    const bool recurse = (serverIsDirectory || localIsDirectory)
        && (_localQueryMode == NormalQuery || _serverQueryMode == NormalQuery);
    const QueryMode recurseQueryLocal = _localQueryMode == ParentNotChanged ? ParentNotChanged
        : localEntry.isDirectory                                            ? NormalQuery
                                                                            : ParentDontExist;
    QueryMode recurseQueryServer = ParentDontExist;
    if (_serverQueryMode == ParentNotChanged) {
        if (dbEntry.isValid())
            recurseQueryServer = ParentNotChanged;
    } else if (serverEntry.isDirectory) {
        const bool sameAsJournal = dbEntry.isDirectory() && serverEntry.etag == dbEntry._etag
            && serverEntry.remotePerm == dbEntry._remotePerm;
        recurseQueryServer = sameAsJournal ? ParentNotChanged : NormalQuery;
    }
    processFileFinalize(item, std::move(path), recurse, recurseQueryLocal, recurseQueryServer);
}

void ProcessDirectoryJob::processFileFinalize(const SyncFileItemPtr &item, PathTuple path, bool recurse,
    QueryMode recurseQueryLocal, QueryMode recurseQueryServer)
{
    if (item->_instruction != TirvoEnums::TIRVO_INSTRUCTION_NONE) {
        qCInfo(lcDiscovery) << "discovered" << item->_file << item->_instruction << item->_direction << item->_type;
    } else {
        qCDebug(lcDiscovery) << "discovered" << item->_file << item->_instruction << item->_direction << item->_type;
    }

    const bool removed = item->_instruction == TirvoEnums::TIRVO_INSTRUCTION_REMOVE;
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
        connect(job, &ProcessDirectoryJob::finished, this, &ProcessDirectoryJob::subJobFinished);
        _waitingChildJobs.push_back(job);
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
    if (_waitingChildJobs.empty() && _activeChildJobs.isEmpty() && _asyncJobsInFlight == 0) {
        _asyncJobsInFlight = -1;
        if (_dirItem) {
            if (_childChanged && _dirItem->_instruction == TirvoEnums::TIRVO_INSTRUCTION_TYPE_CHANGE
                && !_dirItem->isDirectory()) {
                // A local folder facing a server file: the changes below make it a conflict.
                _dirItem->_instruction = TirvoEnums::TIRVO_INSTRUCTION_CONFLICT;
                if (_dirItem->_direction == SyncFileItem::Up) {
                    _dirItem->_type = TirvoEnums::ItemTypeDirectory;
                    _dirItem->_direction = SyncFileItem::Down;
                }
            }
            if (_childSkipped && _dirItem->_instruction == TirvoEnums::TIRVO_INSTRUCTION_REMOVE) {
                // A folder that still holds ignored files is not removed.
                qCInfo(lcDiscovery) << "Child ignored for a folder to remove" << _dirItem->_file << "direction"
                                    << _dirItem->_direction;
                _dirItem->_instruction = TirvoEnums::TIRVO_INSTRUCTION_NONE;
            }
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

void ProcessDirectoryJob::subJobFinished()
{
    auto job = qobject_cast<ProcessDirectoryJob *>(sender());
    QIV_ENFORCE(job);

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
