#include "discovery/processdirectoryjob.h"

#include "discovery/discoveryphase.h"
#include "discovery/discoverysingledirectoryjob.h"
#include "discovery/discoverysinglelocaldirectoryjob.h"
#include "discovery/processdirectoryjob_p.h"
#include "e2ee/clientsideencryption.h"
#include "logline.h"
#include "syncjournaldb.h"
#include "timings.h"
#include "utility.h"

#include <QFileInfo>
#include <QHash>
#include <QTimer>
#include <algorithm>

namespace Qiv {

using namespace ProcessDirectoryJobDetail;

namespace {

QString appendName(const QString &base, const QString &name)
{
    return base.isEmpty() ? name : base + u'/' + name;
}

/// A name from the server, the journal or the disk that is one path segment inside its folder.
bool isUsableName(const QString &name)
{
    return !name.isEmpty() && name != u"." && name != u".." && !name.contains(u'/') && !name.contains(QChar(0));
}

/// Whether the item is a local file in the place of a server folder.
bool isFolderReplacedLocally(const SyncFileItem &item)
{
    return item._instruction == TirvoEnums::TIRVO_INSTRUCTION_TYPE_CHANGE && !item.isDirectory();
}

/// The folder's decision revised by what is known of its contents.
void reviseFolderByContents(SyncFileItem &folder, SyncDecision::Contents contents)
{
    const SyncDecision::Decision decision = SyncDecision::decideFolderByContents(decisionOf(folder), contents);
    qCInfo(lcDiscovery) << folder._file << decision.reason << "direction" << decision.direction;
    takeDecision(folder, decision);
    if (decision.restoration)
        folder._isRestoration = true;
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
    if (_localQueryMode != ParentDontExist && QFileInfo::exists(_phase->fullLocalPath(_folderPath._localPath))) {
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
    if (_localQueryMode == ParentNotChanged)
        noteLocalSideFromRecord();
    _localQueryDone = true;
    if (_serverQueryDone)
        process();
}

DiscoverySingleDirectoryJob *ProcessDirectoryJob::startAsyncServerQuery()
{
    if (_dirItem && _dirItem->isEncrypted() && _dirItem->encryptedFileName().isEmpty())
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
    // The listing counts among those in flight until it is gone rather than until it reported: one
    // that ended keeps its reply and parser until the event loop goes on, and the listings that end
    // in one turn of the loop would otherwise be alive on top of the limit.
    ++_phase->_activeJobCount;
    connect(serverJob, &QObject::destroyed, _phase, [phase = _phase] {
        --phase->_activeJobCount;
        phase->scheduleMoreJobs();
    });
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
    connect(localJob, &DiscoverySingleLocalDirectoryJob::replacedByFile, this, [this] { _replacedByFile = true; });
    connect(localJob, &DiscoverySingleLocalDirectoryJob::finishedFatalError, this,
        [this](const QString &errorString) { localListingFailed(errorString, LocalListingFailure::Fatal); });
    connect(localJob, &DiscoverySingleLocalDirectoryJob::finishedNonFatalError, this,
        [this](const QString &errorString) { localListingFailed(errorString, LocalListingFailure::Skipped); });
    connect(localJob, &DiscoverySingleLocalDirectoryJob::finishedWithFolderError, this,
        [this](const QString &errorString) { localListingFailed(errorString, LocalListingFailure::FolderError); });
    connect(localJob, &DiscoverySingleLocalDirectoryJob::finished, this, &ProcessDirectoryJob::localListingFinished);
    // The records are read beside the listing rather than when the folder is processed: the
    // processing of the folders listed before goes on meanwhile.
    localJob->readRecordsFrom(_phase->_journal, _folderPath._originalPath.toUtf8());
    connect(localJob, &DiscoverySingleLocalDirectoryJob::recordsRead, this,
        [this](bool read, const QList<SyncJournalFileRecord> &records) { _journalRecords.emplace(read, records); });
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
                             << "with quota bytesUsed:" << _dirItem->folderQuota().bytesUsed
                             << "bytesAvailable:" << _dirItem->folderQuota().bytesAvailable;
    }
    --_asyncJobsInFlight;

    if (!result) {
        const HttpError &error = result.error();
        qCWarning(lcDiscovery) << "Server error in directory" << _folderPath._serverPath << error.code;
        const bool serverMoveNotMade = _dirItem && _dirItem->_instruction == TirvoEnums::TIRVO_INSTRUCTION_RENAME
            && _dirItem->_direction == SyncFileItem::Down;
        if (serverMoveNotMade) {
            // The server's move of this folder is not carried out here, and the removal of its source
            // that the move took over is gone with it: the next run lists the source's folders again,
            // and the destination's, which another move may have taken away meanwhile; this run
            // records no etag for either.
            _phase->_journal->schedulePathForRemoteDiscovery(_dirItem->_originalFile.toUtf8());
            _phase->_journal->schedulePathForRemoteDiscovery(_dirItem->renameTarget().toUtf8());
            _phase->_anotherSyncNeeded = true;
        }
        if (_dirItem && (error.code >= 403 || serverJob->isMetadataRefused())) {
            // The folder is skipped, the run goes on. Nothing below it was seen: a folder above it
            // that was removed is kept, and the next run lists it again, the folders above it
            // keeping no etag of this run (a new folder has no record that could bring it back).
            _dirItem->_instruction = TirvoEnums::TIRVO_INSTRUCTION_IGNORE;
            _dirItem->setErrorString(error.message);
            _childSkipped = true;
            if (!serverMoveNotMade)
                _phase->_journal->schedulePathForRemoteDiscovery(_dirItem->_file.toUtf8());
            // A failed answer may pass when asked again; a refused metadata does not.
            _phase->_anotherSyncNeeded |= !serverJob->isMetadataRefused();
            finishWithoutEntries();
            return;
        }
        if (_dirItem && serverJob->isListingTooSlow()) {
            // Only this folder fails, to be listed again later; nothing below it changes meanwhile,
            // and a folder above it that was removed is kept.
            _dirItem->_instruction = TirvoEnums::TIRVO_INSTRUCTION_ERROR;
            _dirItem->setErrorString(error.message);
            // Held back for the blacklist's wait: the next runs sync the rest without waiting for
            // this folder again.
            _dirItem->_listingFailed = true;
            _childSkipped = true;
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

void ProcessDirectoryJob::localListingFailed(const QString &errorString, LocalListingFailure failure)
{
    if (_localQueryDone)
        return; // the job no longer waits for it
    --_phase->_activeJobCount;
    --_asyncJobsInFlight;
    _localQueryDone = true;
    if (failure == LocalListingFailure::Fatal) {
        stopOnFatalError(errorString, ErrorCategory::NetworkError);
        return;
    }
    if (!_dirItem) {
        // The root cannot be listed: nothing can be compared.
        stopOnFatalError(errorString, ErrorCategory::GenericError);
        return;
    }
    _dirItem->setErrorString(errorString);
    if (failure == LocalListingFailure::FolderError) {
        // The user sees the folder fail; nothing below it was compared, so the folders above keep
        // their etags and the next run lists it again.
        _dirItem->_instruction = TirvoEnums::TIRVO_INSTRUCTION_ERROR;
        _dirItem->_status = SyncFileItem::NormalError;
        _childSkipped = true;
        finishWithoutEntries();
        return;
    }
    _dirItem->_instruction = TirvoEnums::TIRVO_INSTRUCTION_IGNORE;
    // Nothing of the server's side below a replaced folder was compared: the item fails softly, so
    // that the folders above keep their etags and the next run lists them again.
    if (_replacedByFile)
        _dirItem->_status = SyncFileItem::SoftError;
    finishWithoutEntries();
}

void ProcessDirectoryJob::dropListingsInFlight()
{
    if (_serverListingJob) {
        // It still counts among the listings in flight until it is gone.
        disconnect(_serverListingJob, nullptr, this, nullptr);
        _serverListingJob->abort();
        _serverListingJob.clear();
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
    if (_dirItem) {
        _dirItem->_contentUnseen = true;
        // The job of a removed folder runs on its own, after the rest of the tree: what it could
        // not see reaches the removed folders above it here rather than through a parent job.
        if (_childSkipped)
            keepRemovedFolder(false);
    }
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

    FolderEntries entries;
    if (!mergeListings(entries))
        return;

    // Read once for the whole listing: the capabilities only change between two turns of the event
    // loop, and the entries are processed in one.
    std::optional<ForbiddenNames> forbiddenNames;
    for (const Entries &entry : entries.entries) {
        if (hasEnded())
            return; // a fatal error ended the discovery
        if (entry.hasSide())
            processEntry(entry.name, entry, entries, forbiddenNames);
    }

    // A single-item discovery restricts the first processed folder only.
    _phase->_exclusiveFiles.clear();
    // At once rather than after the listings that arrived meanwhile: those are processed while the
    // next ones are read.
    _phase->scheduleMoreJobs();
}

const RemoteInfo &ProcessDirectoryJob::Entries::serverEntry() const
{
    static const RemoteInfo none;
    return server ? *server : none;
}

const SyncJournalFileRecord &ProcessDirectoryJob::Entries::dbEntry() const
{
    static const SyncJournalFileRecord none;
    return db ? *db : none;
}

const LocalInfo &ProcessDirectoryJob::Entries::localEntry() const
{
    static const LocalInfo none;
    return local ? *local : none;
}

size_t ProcessDirectoryJob::FolderEntries::position(const QString &name) const
{
    return size_t(std::lower_bound(entries.cbegin(), entries.cend(), name,
                      [](const Entries &entry, const QString &key) { return entry.name < key; })
        - entries.cbegin());
}

const ProcessDirectoryJob::Entries *ProcessDirectoryJob::FolderEntries::find(const QString &name) const
{
    const size_t at = position(name);
    return at < entries.size() && entries[at].name == name && entries[at].hasSide() ? &entries[at] : nullptr;
}

bool ProcessDirectoryJob::mergeListings(FolderEntries &folder)
{
    // Names are compared as they are spelled: the composed and the decomposed form of one text are
    // two names here, on disk as in the journal.
    // The entries point into the listings, which the folder's entries take over and keep until they
    // are processed: a large folder's entries are held once, never copied. Both listings are put in
    // the order of their names and walked side by side, so the entries come in that order without
    // an index beside them.
    const QByteArray folderPath = _folderPath._originalPath.toUtf8();
    if (_journalRecords) {
        auto &[read, records] = *_journalRecords;
        if (!read) {
            dbError();
            return false;
        }
        folder.records = std::move(records);
        _journalRecords.reset();
    } else if (!_phase->_journal->takeFilesInPath(folderPath,
                   [&folder](SyncJournalFileRecord &&record) { folder.records.append(std::move(record)); })) {
        dbError();
        return false;
    }
    folder.serverListing = std::exchange(_serverListing, {});
    folder.localListing = std::exchange(_localListing, {});
    const auto byName = [](const auto &a, const auto &b) { return a.name < b.name; };
    // A listing is put in the order of its names through pointers to its entries: the entries are
    // never moved, nor the listing, which the job that read it may still share, copied. The server
    // may list a name twice, and then its later entry counts: for one name, the entries keep the
    // order of the listing.
    const auto inNameOrder = [](const auto &listing) {
        std::vector<const typename std::decay_t<decltype(listing)>::value_type *> ordered;
        ordered.reserve(size_t(listing.size()));
        for (const auto &entry : listing)
            ordered.push_back(&entry);
        std::stable_sort(
            ordered.begin(), ordered.end(), [](const auto *a, const auto *b) { return a->name < b->name; });
        return ordered;
    };
    std::vector<const RemoteInfo *> serverByName = inNameOrder(std::as_const(folder.serverListing));
    const std::vector<const LocalInfo *> localByName = inNameOrder(std::as_const(folder.localListing));

    std::vector<Entries> &entries = folder.entries;
    // The sides mostly name the same entries: room for the longest, as a folder without changes
    // needs; the names that the others add grow it.
    entries.reserve(std::max(serverByName.size(), localByName.size()));
    const auto entryOf = [&entries](const QString &name) -> Entries & {
        if (entries.empty() || entries.back().name != name)
            entries.push_back({name});
        return entries.back();
    };
    auto server = serverByName.cbegin();
    auto local = localByName.cbegin();
    while (server != serverByName.cend() || local != localByName.cend()) {
        if (local == localByName.cend() || (server != serverByName.cend() && !((*local)->name < (*server)->name))) {
            entryOf((*server)->name).server = *server;
            ++server;
        } else {
            entryOf((*local)->name).local = *local;
            ++local;
        }
    }
    serverByName = {};

    // A record's name follows its folder's path and a slash; the root's records have no folder path.
    const qsizetype nameStart = folderPath.isEmpty() ? 0 : folderPath.size() + 1;
    const bool isVfsSuffix = isVfsWithSuffix();
    // Records of names that neither listing has, in the records' order: of two records of one name,
    // the later counts.
    std::vector<Entries> recordsOnly;
    // The records mostly come in the order of their names (the order they were made in): each is
    // first looked for in the entry after the previous record's, and only then in the whole folder.
    size_t next = 0;
    for (SyncJournalFileRecord &record : folder.records) {
        QString name = QString::fromUtf8(QByteArrayView(record._path).sliced(nameStart));
        if (isVfsSuffix
            && (record._type == TirvoEnums::ItemTypeVirtualFile
                || record._type == TirvoEnums::ItemTypeVirtualFileDownload)) {
            chopVirtualFileSuffix(name);
        }
        setupDbPinStateActions(record);
        const size_t at = next < entries.size() && entries[next].name == name ? next : folder.position(name);
        if (at < entries.size() && entries[at].name == name) {
            entries[at].db = &record;
            next = at + 1;
        } else {
            recordsOnly.push_back({std::move(name), {}, nullptr, &record});
        }
    }
    if (!recordsOnly.empty()) {
        std::stable_sort(recordsOnly.begin(), recordsOnly.end(), byName);
        const qsizetype listed = qsizetype(entries.size());
        for (Entries &entry : recordsOnly) {
            if (qsizetype(entries.size()) > listed && entries.back().name == entry.name)
                entries.back() = std::move(entry);
            else
                entries.push_back(std::move(entry));
        }
        std::inplace_merge(entries.begin(), entries.begin() + listed, entries.end(), byName);
    }

    if (isVfsSuffix) {
        // A placeholder is listed under its suffixed name; it stands for the plain name. Done after
        // all local entries are in, so that the result does not depend on the listing's order.
        for (const LocalInfo *localEntry : localByName) {
            if (!localEntry->isVirtualFile)
                continue;
            const QString &suffixedKey = localEntry->name;
            const Entries *suffixedFound = folder.find(suffixedKey);
            if (!suffixedFound || !suffixedFound->localEntry().isValid())
                continue;
            QString plainName = suffixedKey;
            chopVirtualFileSuffix(plainName);
            if (plainName == suffixedKey)
                continue;
            const size_t plainAt = folder.position(plainName);
            if (plainAt == entries.size() || entries[plainAt].name != plainName)
                entries.insert(entries.begin() + qsizetype(plainAt), {plainName});
            Entries &plain = entries[plainAt];
            Entries &suffixed = entries[folder.position(suffixedKey)];
            const bool hasOtherData = suffixed.server || suffixed.dbEntry().isValid();
            if (!plain.localEntry().isValid()) {
                // Without other data the suffixed name is left without any side: no name leads to it.
                std::swap(plain.local, suffixed.local);
            } else if (!hasOtherData) {
                suffixed.nameForPath = plainName;
            }
        }
    }
    return true;
}

void ProcessDirectoryJob::processEntry(const QString &name, const Entries &entry, const FolderEntries &entries,
    std::optional<ForbiddenNames> &forbiddenNames)
{
    const bool isVfsSuffix = isVfsWithSuffix();
    if (!isUsableName(name)) {
        // Joined to the sync root it would name a place outside the folder.
        qCWarning(lcDiscovery) << "Refusing an entry whose name cannot be used:" << _folderPath._originalPath << name;
        Q_EMIT _phase->addErrorToGui(SyncFileItem::NormalError,
            tr("The folder holds an entry whose name cannot be used; it is left out."), _folderPath._originalPath,
            ErrorCategory::GenericError);
        _childSkipped = true;
        return;
    }
    PathTuple path = _folderPath.addName(entry.nameForPath->isEmpty() ? name : *entry.nameForPath);
    if (!_phase->_exclusiveFiles.isEmpty() && !_phase->_exclusiveFiles.contains(path._serverPath)) {
        qCInfo(lcDiscovery) << "Skipping a file:" << path._serverPath << "as it is not listed in the _exclusiveFiles";
        return;
    }

    if (isVfsSuffix) {
        if (entry.dbEntry().isValid())
            path._originalPath = QString::fromUtf8(entry.dbEntry()._path);
        else if (entry.localEntry().isVirtualFile)
            path._originalPath = appendName(_folderPath._originalPath, entry.localEntry().name);
        if (entry.localEntry().isValid()) {
            path._localPath = appendName(_folderPath._localPath, entry.localEntry().name);
        } else if (entry.dbEntry()._type == TirvoEnums::ItemTypeVirtualFile
            || entry.dbEntry()._type == TirvoEnums::ItemTypeVirtualFileDownload) {
            addVirtualFileSuffix(path._localPath);
        }
    }
    const RemoteInfo &serverEntry = entry.serverEntry();
    if (!serverEntry.details->e2eMangledName.isEmpty()) {
        // The mangled name is relative to the server root; the remote folder starts and ends with "/".
        path._serverPath = serverEntry.details->e2eMangledName.mid(_phase->_remoteRootPath.size() - 1);
    }

    const bool isHidden = entry.localEntry().isHidden || (!name.isEmpty() && name.startsWith(u'.'));
    const bool isEncryptedFolderButE2eIsNotSetup
        = serverEntry.isValid() && serverEntry.isE2eEncrypted && !_phase->_account->e2e()->isInitialized();
    if (isEncryptedFolderButE2eIsNotSetup) {
        qCWarning(lcDiscovery) << "The folder" << path._originalPath
                               << "is end-to-end encrypted and no end-to-end encryption keys are set up: it is "
                                  "left out of the sync";
        checkAndUpdateSelectiveSyncListsForE2eeFolders(path._serverPath + u'/');
    }
    const bool isBlacklisted = _serverQueryMode == InBlackList || isEncryptedFolderButE2eIsNotSetup
        || _phase->isInSelectiveSyncBlackList(path._originalPath);

    if (handleExcluded(path._targetPath, entry, entries, isHidden, isBlacklisted, forbiddenNames))
        return;
    if (isBlacklisted) {
        processBlacklisted(path, entry.localEntry(), entry.dbEntry());
        return;
    }
    // The ETag as the journal keeps it, normalized once more.
    if (const QByteArray etag = Utility::normalizeEtag(serverEntry.etag); etag != serverEntry.etag) {
        RemoteInfo normalized = serverEntry;
        normalized.etag = etag;
        processFile(std::move(path), entry.localEntry(), normalized, entry.dbEntry());
        return;
    }
    processFile(std::move(path), entry.localEntry(), serverEntry, entry.dbEntry());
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

void ProcessDirectoryJob::processFileFinalize(const SyncFileItemPtr &item, PathTuple path, bool recurse,
    QueryMode recurseQueryLocal, QueryMode recurseQueryServer)
{
    if (item->isEncrypted() && !_phase->_account->capabilities().clientSideEncryptionAvailable()) {
        item->_instruction = TirvoEnums::TIRVO_INSTRUCTION_IGNORE;
        item->_direction = SyncFileItem::None;
        Q_EMIT _phase->itemDiscovered(item);
        return;
    }

    adjustForVirtualFiles(item, path);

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
        item->setRenameTarget(path._targetPath);
        item->_direction = direction;
    }

    logDiscoveredItem(item);

    if (item->_direction == SyncFileItem::Up && item->isEncrypted() && !_phase->_account->e2e()->canEncrypt()) {
        item->_instruction = TirvoEnums::TIRVO_INSTRUCTION_ERROR;
        item->setErrorString(tr("Cannot modify encrypted item because the selected certificate is not valid."));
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

    if (recurseQueryServer == NormalQuery && isListingHeldBack(*item)) {
        // Reported as held back by the engine's blacklist check; the folder above keeps its old
        // state, so that this folder is listed again once its wait is over.
        item->_instruction = TirvoEnums::TIRVO_INSTRUCTION_IGNORE;
        item->_direction = SyncFileItem::None;
        _childSkipped = true;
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
        if (isFolderReplacedLocally(*item))
            _phase->_foldersReplacedLocally[path._originalPath] = item;
        queueSubJob(job);
    }
}

bool ProcessDirectoryJob::isListingHeldBack(const SyncFileItem &item) const
{
    // Only a folder that stays as it is, or one the server has and this side does not yet: a change
    // here (a removal, a rename, a type change) is never held back.
    const bool unchangedHere = item._instruction == TirvoEnums::TIRVO_INSTRUCTION_NONE
        || item._instruction == TirvoEnums::TIRVO_INSTRUCTION_UPDATE_METADATA
        || (item._instruction == TirvoEnums::TIRVO_INSTRUCTION_NEW && item._direction == SyncFileItem::Down);
    if (!unchangedHere)
        return false;
    const SyncJournalErrorBlacklistRecord entry = _phase->_journal->errorBlacklistEntry(item._file);
    if (!entry.isValid() || entry._errorCategory != SyncJournalErrorBlacklistRecord::FolderListing)
        return false;
    // A last try ahead of now (the clock was set back since) counts from now.
    const qint64 now = Utility::qDateTimeToTime_t(Timings::current().currentDateTimeUtc());
    return std::min(entry._lastTryTime, now) + entry._ignoreDuration > now;
}

void ProcessDirectoryJob::adjustForVirtualFiles(const SyncFileItemPtr &item, PathTuple &path)
{
    Vfs *vfs = _phase->_syncOptions._vfs.data();
    if (vfs->mode() == Vfs::WithSuffix) {
        if (item->_type == TirvoEnums::ItemTypeVirtualFile) {
            addVirtualFileSuffix(path._targetPath);
            if (item->_instruction == TirvoEnums::TIRVO_INSTRUCTION_RENAME) {
                QString target = item->renameTarget();
                addVirtualFileSuffix(target);
                item->setRenameTarget(target);
            } else {
                addVirtualFileSuffix(item->_file);
            }
        }
        if (item->_type == TirvoEnums::ItemTypeVirtualFileDehydration
            && item->_instruction == TirvoEnums::TIRVO_INSTRUCTION_SYNC && item->renameTarget().isEmpty()) {
            QString target = item->_file;
            addVirtualFileSuffix(target);
            item->setRenameTarget(target);
        }
    }
    SyncDecision::PlaceholderFacts placeholder;
    placeholder.vfsOn = vfs->mode() != Vfs::Off;
    SyncDecision::Decision decision = SyncDecision::decideByPlaceholder(decisionOf(*item), placeholder);
    if (decision.lookUpPlaceholder) {
        placeholder.upToDate = vfs->placeholderUpToDate(_phase->_localRootPath + path._localPath);
        placeholder.upToDateKnown = true;
        decision = SyncDecision::decideByPlaceholder(decisionOf(*item), placeholder);
    }
    takeDecision(*item, decision);
}

void ProcessDirectoryJob::logDiscoveredItem(const SyncFileItemPtr &item)
{
    // Only a removal keeps its trace, for its deletion log line; the others' is written for the log
    // alone, so that the item takes no room for it.
    if (item->_instruction == TirvoEnums::TIRVO_INSTRUCTION_REMOVE)
        writeDiscoveryTrace(item);
    const bool changed = item->_instruction != TirvoEnums::TIRVO_INSTRUCTION_NONE;
    if (changed ? !lcDiscovery().isInfoEnabled() : !lcDiscovery().isDebugEnabled())
        return;
    const QString trace = item->discoveryTrace().isEmpty() && _traceSource && _traceSource->item == item.get()
        ? discoveryTrace(*_traceSource)
        : QString::fromUtf8(item->discoveryTrace());
    if (changed) {
        writeLogMessage(lcDiscovery(), QtInfoMsg, trace);
        (LogLine() << "discovered" << item->_file << item->_instruction << item->_direction << item->_type)
            .write(lcDiscovery());
    } else {
        qCDebug(lcDiscovery).noquote() << trace;
        qCDebug(lcDiscovery) << "discovered" << item->_file << item->_instruction << item->_direction << item->_type;
    }
}

RemotePermissions ProcessDirectoryJob::folderPermissionsForNewEntries() const
{
    if (!_folderPermissions.isUnset() || !_dirItem)
        return _folderPermissions;
    // A folder that this run makes on the server has no letters yet (a file that became a folder
    // still carries the file's): what it may hold was settled when the folder itself was checked.
    const bool folderMadeByThisRun = _dirItem->_direction == SyncFileItem::Up
        && (_dirItem->_instruction == TirvoEnums::TIRVO_INSTRUCTION_NEW
            || _dirItem->_instruction == TirvoEnums::TIRVO_INSTRUCTION_TYPE_CHANGE);
    return folderMadeByThisRun ? _folderPermissions : _dirItem->_remotePerm;
}

bool ProcessDirectoryJob::checkPermissions(const SyncFileItemPtr &item)
{
    SyncDecision::PermissionFacts facts;
    facts.isDirectory = item->isDirectory();
    facts.folderPermissions = folderPermissionsForNewEntries();
    facts.permissions = item->_remotePerm;
    SyncDecision::Decision decision = SyncDecision::decideByPermissions(decisionOf(*item), facts);
    if (decision.lookUpRestores) {
        const QString file = item->_file + u'/';
        // The greatest path not after the file's: the only one that can be a folder above it.
        auto forbidden = _phase->_restoreInsteadOfDelete.upperBound(file);
        facts.invalidMoveTarget
            = forbidden != _phase->_restoreInsteadOfDelete.begin() && file.startsWith((--forbidden).key());
        facts.parentRestored = isAnyParentBeingRestored(item->_file);
        facts.restoresKnown = true;
        decision = SyncDecision::decideByPermissions(decisionOf(*item), facts);
    }
    takeDecision(*item, decision);
    if (decision.restoration)
        item->_isRestoration = true;

    const auto restoring = [&item](const QString &text) {
        item->setErrorString(text);
        qCWarning(lcDiscovery) << "checkForPermission: RESTORING" << item->_file << item->errorString();
    };
    switch (decision.failure) {
    case SyncDecision::Failure::AddFolderNotAllowed:
        qCWarning(lcDiscovery) << "checkForPermission: Not allowed because you don't have permission to add "
                                  "subfolders to that folder:"
                               << item->_file;
        item->setErrorString(tr("Not allowed because you don't have permission to add subfolders to that folder"));
        Q_EMIT _phase->remnantReadOnlyFolderDiscovered(item);
        return false;
    case SyncDecision::Failure::AddFileNotAllowed:
        qCWarning(lcDiscovery)
            << "checkForPermission: Not allowed because you don't have permission to add files in that folder:"
            << item->_file;
        item->setErrorString(tr("Not allowed because you don't have permission to add files in that folder"));
        Q_EMIT _phase->remnantReadOnlyFolderDiscovered(item);
        return false;
    case SyncDecision::Failure::MovedToInvalidTarget:
        restoring(tr("Moved to invalid target, restoring"));
        return true;
    case SyncDecision::Failure::RemoveNotAllowed:
        restoring(tr("Not allowed to remove, restoring"));
        return true;
    case SyncDecision::Failure::WriteNotAllowed:
        // The local change cannot be uploaded: the server's version comes back, the local one is
        // kept as a conflict copy.
        restoring(tr("Not allowed to upload this file because it is read-only on the server, restoring"));
        std::swap(item->_size, item->_previousSize);
        std::swap(item->_modtime, item->_previousModtime);
        return false;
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
        if (folder && folder->_instruction == TirvoEnums::TIRVO_INSTRUCTION_REMOVE)
            reviseFolderByContents(
                *folder, recreate ? SyncDecision::Contents::Changed : SyncDecision::Contents::Ignored);
        const qsizetype slash = path.lastIndexOf(u'/');
        if (slash < 0)
            return;
        path.truncate(slash);
        folder = _phase->_deletedItems.value(path);
        // The folder's own job has ended before this one ran: the change reaches it here.
        if (const SyncFileItemPtr replaced = _phase->_foldersReplacedLocally.value(path);
            recreate && replaced && isFolderReplacedLocally(*replaced))
            reviseFolderByContents(*replaced, SyncDecision::Contents::Changed);
    }
}

void ProcessDirectoryJob::noteLocalSideFromRecord()
{
    // A removal of a folder that holds this one compares what it finds here with the records. The
    // jobs of removed folders run after the rest of the tree, the folders above ended before.
    if (_dirItem)
        _dirItem->_localSideFromRecord = true;
    QString path = _folderPath._originalPath;
    for (qsizetype slash = path.lastIndexOf(u'/'); slash > 0; slash = path.lastIndexOf(u'/')) {
        path.truncate(slash);
        if (const SyncFileItemPtr folder = _phase->_deletedItems.value(path))
            folder->_localSideFromRecord = true;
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
            if (_childChanged && isFolderReplacedLocally(*_dirItem))
                reviseFolderByContents(*_dirItem, SyncDecision::Contents::Changed);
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
