#include "engine/syncengine.h"

#include "account/account.h"
#include "account/capabilities.h"
#include "asserts.h"
#include "config/configfile.h"
#include "discovery/discoveryphase.h"
#include "discovery/processdirectoryjob.h"
#include "e2ee/clientsideencryption.h"
#include "e2ee/encryptionhelper.h"
#include "e2ee/unlockencryptfolderapijob.h"
#include "engine/syncfilestatustracker.h"
#include "excludedfiles.h"
#include "filesystembase.h"
#include "jobs/dav/deletejob.h"
#include "platform/filesystem.h"
#include "progress/progressinfo.h"
#include "propagation/brivelpropagator.h"
#include "propagation/cleanuppollsjob.h"
#include "syncjournaldb.h"
#include "utility.h"
#include "vfs.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLoggingCategory>
#include <QSslSocket>
#include <QSysInfo>
#include <algorithm>
#include <optional>
#include <utility>

namespace Qiv {

Q_LOGGING_CATEGORY(lcEngine, "corvyn.sync.engine", QtInfoMsg)

namespace {
/// Discovery reports the folder it lists at most this often.
constexpr qint64 folderProgressIntervalMsec = 200;

/// Whether the character right after a path prefix separates it from what follows: "/", or any
/// character below it, so that "A.txt" and "A b" count as lying inside "A" as "A/b" does.
bool separatesPrefix(const QString &path, qsizetype prefixLength)
{
    return path.at(prefixLength) <= u'/';
}

/// Every file record of the journal; false when the journal could not be read to its end.
bool allFileRecords(const QString &localPath, SyncJournalDb &journal, QList<SyncJournalFileRecord> &records)
{
    if (journal.getFilesBelowPath({}, [&records](const SyncJournalFileRecord &record) { records.append(record); }))
        return true;
    qCWarning(lcEngine) << "Failed to get files below path" << localPath;
    return false;
}
} // namespace

SyncEngine::SyncEngine(AccountPtr account, const QString &localPath, const SyncOptions &syncOptions,
    const QString &remotePath, SyncJournalDb *journal)
    : _account(std::move(account))
    , _localPath(localPath)
    , _remotePath(remotePath)
    , _journal(journal)
    , _progressInfo(std::make_unique<ProgressInfo>())
    , _syncOptions(syncOptions)
{
    qRegisterMetaType<SyncFileItem>("SyncFileItem");
    qRegisterMetaType<SyncFileItemPtr>("SyncFileItemPtr");
    qRegisterMetaType<SyncFileItem::Status>("SyncFileItem::Status");
    qRegisterMetaType<SyncFileStatus>("SyncFileStatus");
    qRegisterMetaType<SyncFileItemVector>("SyncFileItemVector");
    qRegisterMetaType<SyncFileItem::Direction>("SyncFileItem::Direction");

    QIV_ASSERT(_localPath.endsWith(QLatin1Char('/')));

    _excludedFiles = std::make_unique<ExcludedFiles>(_localPath);
    _syncFileStatusTracker = std::make_unique<SyncFileStatusTracker>(this);

    _touchedFilesClearTimer.setSingleShot(true);
    connect(&_touchedFilesClearTimer, &QTimer::timeout, this, &SyncEngine::slotClearTouchedFiles);

    // Whatever the outcome, the next run's discovery knows when this one ended; a run refused for its
    // root leaves the journal alone.
    connect(this, &SyncEngine::finished, this, [this] {
        if (_localRootRefused)
            return;
        if (!_journal->keyValueStoreSet(
                QStringLiteral("last_sync"), Utility::qDateTimeToTime_t(QDateTime::currentDateTimeUtc())))
            qCWarning(lcEngine) << "Could not record the time of the last sync";
    });
}

SyncEngine::~SyncEngine()
{
    abort();
    if (_isSyncRunning) {
        // An aborted propagator reports its end too late for this engine; other engines may run.
        s_anySyncRunning = false;
        _propagator.reset();
    }
    _excludedFiles.reset();
}

void SyncEngine::setLocalDiscoveryOptions(LocalDiscoveryEnums::LocalDiscoveryStyle style, std::set<QString> paths)
{
    _discoveryStyle = style;
    _pathsToDiscoverLocally = std::move(paths);
    if (lcEngine().isDebugEnabled() && !_pathsToDiscoverLocally.empty()) {
        qCDebug(lcEngine) << "paths to discover locally"
                          << QStringList(_pathsToDiscoverLocally.cbegin(), _pathsToDiscoverLocally.cend());
    }

    // A path inside another one is walked anyway: keep the outermost ones only.
    QString outer;
    for (auto it = _pathsToDiscoverLocally.begin(); it != _pathsToDiscoverLocally.end();) {
        if (!outer.isNull() && it->startsWith(outer) && (outer.endsWith(u'/') || separatesPrefix(*it, outer.size()))) {
            it = _pathsToDiscoverLocally.erase(it);
        } else {
            outer = *it;
            ++it;
        }
    }
}

bool SyncEngine::shouldDiscoverLocally(const QString &path) const
{
    if (_discoveryStyle == LocalDiscoveryEnums::FilesystemOnly)
        return true;

    // The listed paths starting with the path sort right from it on: the path itself, or folders
    // below it (the path leads to them).
    auto it = _pathsToDiscoverLocally.lower_bound(path);
    if (it != _pathsToDiscoverLocally.end() && it->startsWith(path)) {
        if (path.isEmpty() || it->size() == path.size())
            return true;
        for (; it != _pathsToDiscoverLocally.end() && it->startsWith(path); ++it) {
            if (it->size() > path.size() && it->at(path.size()) == u'/')
                return true;
        }
    } else if (it != _pathsToDiscoverLocally.begin()) {
        // A listed path that the path lies inside sorts right before it.
        const QString &listed = *std::prev(it);
        if (path.startsWith(listed)
            && (listed.endsWith(u'/') || (path.size() > listed.size() && separatesPrefix(path, listed.size()))))
            return true;
    }
    qCDebug(lcEngine) << path << "no local discovery needed";
    return false;
}

void SyncEngine::slotAddTouchedFile(const QString &fileName)
{
    const Timings &timings = Timings::current();
    const auto now = timings.steadyNow();
    while (!_touchedFilesByTime.isEmpty() && now - _touchedFilesByTime.firstKey() > timings.touchedFileLifetime) {
        const auto oldest = _touchedFilesByTime.begin();
        const auto last = _lastTouchByFile.constFind(oldest.value());
        if (last != _lastTouchByFile.cend() && last.value() == oldest.key())
            _lastTouchByFile.erase(last);
        _touchedFilesByTime.erase(oldest);
    }
    const QString cleaned = QDir::cleanPath(fileName);
    _touchedFilesByTime.insert(now, cleaned);
    _lastTouchByFile.insert(cleaned, now);
}

bool SyncEngine::wasFileTouched(const QString &fileName) const
{
    const Timings &timings = Timings::current();
    const auto last = _lastTouchByFile.constFind(fileName);
    return last != _lastTouchByFile.cend() && timings.steadyNow() - last.value() <= timings.touchedFileLifetime;
}

void SyncEngine::wipeVirtualFiles(const QString &localPath, SyncJournalDb &journal, Vfs &vfs)
{
    qCInfo(lcEngine) << "Wiping virtual files inside" << localPath;
    // The records are read before any is deleted, so that the walk never sees its own changes.
    QList<SyncJournalFileRecord> records;
    allFileRecords(localPath, journal, records);
    for (const auto &record : std::as_const(records)) {
        if (record._type != TirvoEnums::ItemTypeVirtualFile && record._type != TirvoEnums::ItemTypeVirtualFileDownload
            && record._type != TirvoEnums::ItemTypeVirtualDirectory)
            continue;
        qCDebug(lcEngine) << "Removing db record for" << record.path();
        if (!journal.deleteFileRecord(record.path())) {
            // Without its placeholder the remaining record would read as a file deleted locally.
            qCWarning(lcEngine) << "Could not update delete file record" << record.path();
            continue;
        }

        // A placeholder without data goes; one that holds its data, or any other file, stays.
        const QString localFile = localPath + record.path();
        if (FileSystem::fileExists(localFile) && vfs.isDehydratedPlaceholder(localFile)) {
            qCDebug(lcEngine) << "Removing local dehydrated placeholder" << record.path();
            QFile::remove(localFile);
        }
    }
    journal.forceRemoteDiscoveryNextSync();
}

void SyncEngine::switchToVirtualFiles(const QString &localPath, SyncJournalDb &journal, Vfs &vfs)
{
    qCInfo(lcEngine) << "Convert to virtual files inside" << localPath;
    QList<SyncJournalFileRecord> records;
    allFileRecords(localPath, journal, records);
    for (const auto &record : std::as_const(records)) {
        if (FileSystem::isExcludeFile(record.path()))
            continue;
        const QString localFile = localPath + record.path();
        const auto result = vfs.convertToPlaceholder(localFile, SyncFileItem(), localFile, Vfs::AllMetadata);
        if (!result)
            qCWarning(lcEngine) << "Could not convert file to placeholder" << result.error();
    }
}

void SyncEngine::slotClearTouchedFiles()
{
    _touchedFilesByTime.clear();
    _lastTouchByFile.clear();
}

void SyncEngine::startSync()
{
    // One run at a time, in this engine and in the process; a refused start has no effect at all.
    if (s_anySyncRunning || _isSyncRunning)
        return;

    s_anySyncRunning = true;
    _isSyncRunning = true;
    _followUpSync = FollowUpNone;
    _youngFilesOldEnoughAt = QDateTime();
    _touchedFilesClearTimer.stop();
    _hasRemovals = false;
    _hasKeptSyncedFiles = false;
    _encryptedFoldersUnlocked = false;
    _conflictFilesSeen.clear();
    _progressInfo->reset();
    // Each run reports the root's ETag, so that the caller can compare later polls with it.
    _rootEtag.clear();

    // Nothing inside the folder is read before it is known to be the one synced.
    _localRootRefused = false;
    if (!checkLocalRoot())
        return;

    // Uploads that the server completes in the background are settled first, once per start.
    if (_journal->exists() && !_journal->getPollInfos().isEmpty()) {
        qCInfo(lcEngine) << "Finish Poll jobs before starting a sync";
        _cleanupPollsJob = new CleanupPollsJob(_account, _journal, _localPath, _syncOptions._vfs, this);
        connect(_cleanupPollsJob, &CleanupPollsJob::finished, this, &SyncEngine::startDiscovery);
        connect(_cleanupPollsJob, &CleanupPollsJob::aborted, this, &SyncEngine::slotCleanPollsJobAborted);
        _cleanupPollsJob->start();
        return;
    }
    startDiscovery();
}

void SyncEngine::slotCleanPollsJobAborted(const QString &error, ErrorCategory category)
{
    Q_EMIT syncError(error, category);
    finalize(false);
}

bool SyncEngine::unlockEncryptedFolders(const QList<QPair<QByteArray, QByteArray>> &lockedFolders)
{
    ClientSideEncryption *e2e = _account->e2e();
    QList<QPair<QByteArray, QByteArray>> tokens;
    for (const auto &[folderId, encryptedToken] : lockedFolders) {
        const std::optional<QByteArray> token = EncryptionHelper::decryptStringAsymmetric(
            e2e->getCertificateInformation(), e2e->paddingMode(), *e2e, encryptedToken);
        if (!token || token->isEmpty()) {
            qCWarning(lcEngine) << "decrypt failed";
            return false;
        }
        tokens.append({folderId, QByteArray::fromBase64(*token)});
    }
    for (const auto &[folderId, token] : std::as_const(tokens)) {
        qCInfo(lcEngine) << "start unlock job for folderId:" << folderId;
        auto *unlockJob = new UnlockEncryptFolderApiJob(_account, folderId, token, _journal, this);
        unlockJob->setShouldRollbackMetadataChanges(true);
        _encryptedFolderUnlocks.append(unlockJob);
        // The journal has forgotten the token once the server answered.
        connect(unlockJob, &UnlockEncryptFolderApiJob::done, this, [this, unlockJob] {
            _encryptedFolderUnlocks.removeAll(unlockJob);
            if (_encryptedFolderUnlocks.isEmpty())
                startDiscovery();
        });
        unlockJob->start();
    }
    return true;
}

void SyncEngine::scheduleEncryptedFoldersForRediscovery()
{
    const auto serverStatus
        = EncryptionStatusEnums::toDbEncryptionStatus(EncryptionStatusEnums::fromEndToEndEncryptionApiVersion(
            _account->capabilities().clientSideEncryptionVersion()));
    QList<QByteArray> paths;
    _journal->listAllE2eeFoldersWithEncryptionStatusLessThan(
        static_cast<int>(serverStatus), [&paths](const SyncJournalFileRecord &record) { paths.append(record._path); });
    for (const QByteArray &path : std::as_const(paths))
        _journal->schedulePathForRemoteDiscovery(path);
}

void SyncEngine::failSync(const QString &message)
{
    Q_EMIT syncError(message, ErrorCategory::GenericError);
    finalize(false);
}

bool SyncEngine::checkLocalRoot()
{
    const SyncRootIdentity found = SyncRootIdentity::read(_localPath);
    const QString folder = QDir::toNativeSeparators(QDir::cleanPath(_localPath));
    QString error;
    switch (found.kind()) {
    case SyncRootIdentity::Missing:
    case SyncRootIdentity::NotAFolder:
        // Gone (deleted, or renamed away) for now: it may come back, so the run is retried later.
        _followUpSync = FollowUpDelayed;
        failSync(QStringLiteral("Unable to find local sync folder."));
        return false;
    case SyncRootIdentity::Link:
        error = tr("The local folder %1 has been replaced by a symbolic link. It is not synced: remove the folder "
                   "connection and add the folder again.")
                    .arg(folder);
        break;
    case SyncRootIdentity::Folder:
        if (_localRootIdentity.isValid() && found != _localRootIdentity) {
            error = tr("The local folder %1 has been replaced by another folder. It is not synced: remove the folder "
                       "connection and add the folder again.")
                        .arg(folder);
        } else if (_journal->hasVanished()) {
            error = tr("The sync database of the local folder %1 has disappeared. The folder is not synced: remove "
                       "the folder connection and add the folder again.")
                        .arg(folder);
        }
        break;
    }
    if (!error.isEmpty()) {
        qCWarning(lcEngine) << "Refusing to sync" << _localPath << "recorded as" << _localRootIdentity.toString()
                            << "found" << found.kind() << found.toString() << "journal vanished"
                            << _journal->hasVanished();
        _localRootRefused = true;
        failSync(error);
        return false;
    }
    if (!_localRootIdentity.isValid()) {
        qCInfo(lcEngine) << "The local root" << _localPath << "is" << found.toString();
        _localRootIdentity = found;
    }
    return true;
}

void SyncEngine::startDiscovery()
{
    if (_journal->exists()) {
        // A folder that an earlier run left locked may hold metadata stored under the lock, which the
        // unlock rolls back: discovery waits for the server's answers, as it must not read that.
        const auto lockedFolders = _journal->e2EeLockedFolders();
        if (!lockedFolders.isEmpty()) {
            if (_encryptedFoldersUnlocked) {
                failSync(tr("An encrypted folder locked by an earlier sync could not be unlocked: the server did not "
                            "answer."));
                return;
            }
            _encryptedFoldersUnlocked = true;
            if (!unlockEncryptedFolders(lockedFolders))
                failSync(tr("An encrypted folder locked by an earlier sync could not be unlocked: the lock's token "
                            "could not be decrypted."));
            return;
        }
        scheduleEncryptedFoldersForRediscovery();
    }

    const qint64 minFree = criticalFreeSpaceLimit();
    const qint64 freeBytes = Utility::freeDiskSpace(_localPath);
    if (freeBytes >= 0) {
        if (freeBytes < minFree) {
            qCWarning(lcEngine) << "Too little space available at" << _localPath << ". Have" << freeBytes
                                << "bytes and require at least" << minFree << "bytes";
            _followUpSync = FollowUpDelayed;
            failSync(tr("Only %1 are available, need at least %2 to start")
                         .arg(Utility::octetsToString(freeBytes), Utility::octetsToString(minFree)));
            return;
        }
        qCInfo(lcEngine) << "There are" << freeBytes << "bytes available at" << _localPath;
    } else {
        qCWarning(lcEngine) << "Could not determine free space available at" << _localPath;
    }

    _discoveredItems.clear();
    _needsPropagation = false;

    if (_journal->exists())
        qCInfo(lcEngine) << "Sync with existing sync journal";
    else
        qCInfo(lcEngine) << "New sync (no sync journal exists)";
    qCInfo(lcEngine).noquote() << "Using Qt " + QString::fromLatin1(qVersion()) + " SSL library "
            + QSslSocket::sslLibraryVersionString() + " on " + QSysInfo::prettyProductName();

    if (!_journal->open()) {
        qCWarning(lcEngine) << "No way to create a sync journal!";
        failSync(tr("Unable to open or create the local sync database. Make sure you have write access in the sync "
                    "folder."));
        return;
    }
    // What discovery records (metadata-only updates above all) is committed in one go when it has
    // finished; a run that ends earlier commits it in finalize. Each record repeats a change already
    // made on disk, so a lost transaction only makes the next run repeat it.
    _journal->commitIfNeededAndStartNewTransaction(QStringLiteral("Discovery"));
    _journal->clearEtagStorageFilter();
    _excludedFiles->setExcludeConflictFiles(!_account->capabilities().uploadConflictFiles());
    _lastDiscoveryStyle = _discoveryStyle;

    if (_syncOptions._vfs->mode() == Vfs::WithSuffix && _syncOptions._vfs->fileSuffix().isEmpty()) {
        failSync(tr("Using virtual files with suffix, but suffix is not set"));
        return;
    }

    bool ok = false;
    const QStringList selectiveSyncBlackList
        = _journal->getSelectiveSyncList(SyncJournalDb::SelectiveSyncBlackList, &ok);
    if (!ok) {
        qCWarning(lcEngine) << "Could not retrieve selective sync list from DB";
        failSync(tr("Unable to read the blacklist from the local database"));
        return;
    }
    qCInfo(lcEngine) << (selectiveSyncBlackList.isEmpty() ? "NOT Using Selective Sync" : "Using Selective Sync");

    processCaseClashConflictsBeforeDiscovery();

    _stopWatch.start();
    _progressInfo->_status = ProgressInfo::Starting;
    Q_EMIT transmissionProgress(*_progressInfo);

    qCInfo(lcEngine) << "#### Discovery start ####################################################";
    qCInfo(lcEngine) << "Server" << _account->serverVersion() << (_account->isHttp2Supported() ? "Using HTTP/2" : "");
    _progressInfo->_status = ProgressInfo::Discovering;
    Q_EMIT transmissionProgress(*_progressInfo);

    _remnantReadOnlyItems.clear();

    _discoveryPhase = std::make_unique<DiscoveryPhase>();
    DiscoveryPhase &phase = *_discoveryPhase;
    phase._filesystemPermissionsReliable = _filesystemPermissionsAreReliable;
    phase._acceptedInvalidFileNames = _acceptedInvalidFileNames;
    phase._account = _account;
    phase._excludedFiles = _excludedFiles.get();

    const QString excludeFilePath = _localPath + QStringLiteral(".sync-exclude.lst");
    if (QFile::exists(excludeFilePath)) {
        _excludedFiles->addExcludeFilePath(excludeFilePath);
        _excludedFiles->reloadExcludeFiles();
    }

    phase._journal = _journal;
    phase._localRootPath = Utility::trailingSlashPath(_localPath);
    phase._remoteRootPath = Utility::trailingSlashPath(_remotePath);
    phase._syncOptions = _syncOptions;
    phase._shouldDiscoverLocally = [this](const QString &path) { return shouldDiscoverLocally(path); };
    phase.setSelectiveSyncBlackList(selectiveSyncBlackList);
    phase.setSelectiveSyncWhiteList(_journal->getSelectiveSyncList(SyncJournalDb::SelectiveSyncWhiteList, &ok));
    if (!ok) {
        qCWarning(lcEngine) << "Unable to read selective sync list, aborting.";
        failSync(tr("Unable to read from the sync journal."));
        return;
    }

    const Capabilities &capabilities = _account->capabilities();
    phase._forbiddenFileNames = capabilities.forbiddenFilenames();
    phase._forbiddenBaseNames = capabilities.forbiddenFilenameBasenames();
    phase._forbiddenExtensions = capabilities.forbiddenFilenameExtensions();
    phase._forbiddenCharacters = capabilities.forbiddenFilenameCharacters();
    if (!phase._forbiddenFileNames.isEmpty() && !phase._forbiddenBaseNames.isEmpty()
        && !phase._forbiddenExtensions.isEmpty() && !phase._forbiddenCharacters.isEmpty()) {
        _enforceWindowsFileNameCompatibility = true;
        phase._enforceWindowsFileNameCompatibility = true;
    }
    QString invalidFileNamePattern = capabilities.invalidFilenameRegex();
    if (invalidFileNamePattern.isNull() && _account->serverVersionInt() < Account::makeServerVersion(8, 1, 0))
        invalidFileNamePattern = QStringLiteral("[\\\\:?*\"<>|]");
    if (!invalidFileNamePattern.isEmpty())
        phase._invalidFileNameRegex = QRegularExpression(invalidFileNamePattern);
    phase._serverBlacklistedFiles = capabilities.blacklistedFiles();
    phase._ignoreHiddenFiles = _ignoreHiddenFiles;

    connect(&phase, &DiscoveryPhase::itemDiscovered, this, &SyncEngine::slotItemDiscovered);
    connect(&phase, &DiscoveryPhase::newBigFolder, this, &SyncEngine::newBigFolder);
    connect(&phase, &DiscoveryPhase::existingFolderNowBig, this, &SyncEngine::existingFolderNowBig);
    connect(&phase, &DiscoveryPhase::fatalError, this, [this](const QString &errorString, ErrorCategory category) {
        Q_EMIT syncError(errorString, category);
        finalize(false);
    });
    connect(&phase, &DiscoveryPhase::finished, this, &SyncEngine::slotDiscoveryFinished);
    connect(&phase, &DiscoveryPhase::silentlyExcluded, _syncFileStatusTracker.get(),
        &SyncFileStatusTracker::slotAddSilentlyExcluded);
    connect(
        &phase, &DiscoveryPhase::remnantReadOnlyFolderDiscovered, this, &SyncEngine::remnantReadOnlyFolderDiscovered);
    connect(&phase, &DiscoveryPhase::addErrorToGui, this, &SyncEngine::addErrorToGui);

    const qint64 lastSyncTime = _journal->keyValueStoreGetInt(QStringLiteral("last_sync"), 0);
    ProcessDirectoryJob *rootJob = nullptr;
    if (_singleItemDiscoveryOptions.isValid())
        phase._exclusiveFiles = QStringList {_singleItemDiscoveryOptions.filePath};
    if (_singleItemDiscoveryOptions.isValid() && _singleItemDiscoveryOptions.discoveryDirItem) {
        phase._dataFingerprint = _journal->dataFingerprint();
        const QString &discoveryPath = _singleItemDiscoveryOptions.discoveryPath;
        const ProcessDirectoryJob::PathTuple path {discoveryPath, discoveryPath, discoveryPath, discoveryPath};
        SyncJournalFileRecord record;
        const bool known
            = _journal->getFileRecord(_singleItemDiscoveryOptions.discoveryDirItem->_file.toUtf8(), &record)
            && record.isValid();
        PinState pinState = PinState::AlwaysLocal;
        if (_syncOptions._vfs && _syncOptions._vfs->mode() != Vfs::Off) {
            pinState = PinState::OnlineOnly;
            if (known) {
                const auto stored = _journal->internalPinStates().rawForPath(discoveryPath.toUtf8());
                pinState = stored && *stored != PinState::Inherited ? *stored : PinState::Unspecified;
            }
        }
        rootJob = new ProcessDirectoryJob(&phase, pinState, path, _singleItemDiscoveryOptions.discoveryDirItem, {},
            known ? ProcessDirectoryJob::NormalQuery : ProcessDirectoryJob::ParentDontExist, lastSyncTime, &phase);
    } else {
        rootJob = new ProcessDirectoryJob(&phase, PinState::AlwaysLocal, lastSyncTime, &phase);
    }
    connect(rootJob, &ProcessDirectoryJob::etag, this, &SyncEngine::slotRootEtagReceived);
    connect(rootJob, &ProcessDirectoryJob::updatedRootFolderQuota, _account.data(), &Account::rootFolderQuotaChanged);
    connect(rootJob, &ProcessDirectoryJob::rootFileIdReceived, this, &SyncEngine::slotRootFileIdReceived);
    _discoveryStartTime = _stopWatch.startTime();
    phase.startJob(rootJob);
}

void SyncEngine::processCaseClashConflictsBeforeDiscovery()
{
    QSet<QByteArray> parents;
    const QByteArrayList paths = _journal->caseClashConflictRecordPaths();
    for (const QByteArray &path : paths) {
        const qsizetype slash = path.lastIndexOf('/');
        if (slash >= 0)
            parents.insert(path.left(slash));
    }
    for (const QByteArray &parent : std::as_const(parents))
        _journal->schedulePathForRemoteDiscovery(parent);
}

void SyncEngine::slotFolderDiscovered(bool local, const QString &folder)
{
    if (_lastFolderProgressTime.isValid() && _lastFolderProgressTime.elapsed() < folderProgressIntervalMsec)
        return;
    _lastFolderProgressTime.start();
    if (local) {
        _progressInfo->_currentDiscoveredLocalFolder = folder;
        _progressInfo->_currentDiscoveredRemoteFolder.clear();
    } else {
        _progressInfo->_currentDiscoveredRemoteFolder = folder;
        _progressInfo->_currentDiscoveredLocalFolder.clear();
    }
    Q_EMIT transmissionProgress(*_progressInfo);
}

void SyncEngine::slotRootEtagReceived(const QByteArray &etag, const QDateTime &time)
{
    if (!_rootEtag.isEmpty())
        return;
    qCDebug(lcEngine) << "Root etag:" << etag;
    _rootEtag = etag;
    Q_EMIT rootEtag(_rootEtag, time);
}

void SyncEngine::slotRootFileIdReceived(qint64 fileId)
{
    if (_rootFileIdKnown)
        return;
    _rootFileId = fileId;
    _rootFileIdKnown = true;
    Q_EMIT rootFileIdReceived(fileId);
}

void SyncEngine::slotDiscoveryFinished()
{
    if (!_discoveryPhase)
        return;

    qCInfo(lcEngine) << "#### Discovery end #################################################### "
                     << _stopWatch.addLapTime(QStringLiteral("Discovery Finished")) << "ms";

    // The items came in discovery's order; one sort gives the order of propagation. Of two equal
    // items the later one goes first.
    std::reverse(_discoveredItems.begin(), _discoveredItems.end());
    std::stable_sort(_discoveredItems.begin(), _discoveredItems.end());

    if (!_journal->open()) {
        qCWarning(lcEngine) << "Bailing out, DB failure";
        failSync(tr("Cannot open the sync journal"));
        return;
    }
    _journal->commit(QStringLiteral("Post discovery"));

    _progressInfo->_currentDiscoveredLocalFolder.clear();
    _progressInfo->_currentDiscoveredRemoteFolder.clear();
    _progressInfo->_status = ProgressInfo::Reconciling;
    Q_EMIT transmissionProgress(*_progressInfo);

    if (shouldRestartSync()) {
        qCInfo(lcEngine) << "Restarting sync as discovery results might be incomplete.";
        _followUpSync = FollowUpDelayed;
        _restartedAfterIncompleteDiscovery = true;
        finalize(false);
        return;
    }
    _restartedAfterIncompleteDiscovery = false;

    if (handleMassDeletion())
        return;

    // Entries made locally where the server does not allow them stay on disk; their items are
    // reported as ignored with the reason.
    if (!_remnantReadOnlyItems.isEmpty()) {
        QStringList paths;
        for (const SyncFileItemPtr &item : std::as_const(_remnantReadOnlyItems))
            paths.append(item->_file);
        qCInfo(lcEngine) << "keeping local entries in read-only folders:" << paths.join(QStringLiteral(", "));
    }

    finishSync();
}

bool SyncEngine::shouldRestartSync() const
{
    if (_restartedAfterIncompleteDiscovery)
        return false;
    if (_syncOptions._vfs && _syncOptions._vfs->mode() != Vfs::WindowsCfApi)
        return false;
    return std::any_of(_discoveredItems.cbegin(), _discoveredItems.cend(), [](const SyncFileItemPtr &item) {
        return item->_instruction == TirvoEnums::TIRVO_INSTRUCTION_REMOVE && item->_direction == SyncFileItem::Up;
    });
}

void SyncEngine::cancelSyncOrContinue(bool cancel)
{
    if (!_isSyncRunning)
        return;
    if (cancel) {
        qCInfo(lcEngine) << "User aborted sync";
        finalize(false);
    } else {
        finishSync();
    }
}

void SyncEngine::finishSync()
{
    const QByteArray storedFingerprint = _journal->dataFingerprint();
    if (!storedFingerprint.isEmpty() && _discoveryPhase && _discoveryPhase->_dataFingerprint != storedFingerprint) {
        qCInfo(lcEngine) << "data fingerprint changed, assume restore from backup" << storedFingerprint
                         << _discoveryPhase->_dataFingerprint;
        restoreOldFiles(_discoveredItems);
    }

    if (_discoveryPhase) {
        if (_discoveryPhase->_anotherSyncNeeded) {
            if (!_discoveryPhase->_filesNeedingScheduledSync.isEmpty())
                slotScheduleFilesDelayedSync();
            else if (_followUpSync == FollowUpNone)
                _followUpSync = FollowUpImmediate;
        }
        if (!_discoveryPhase->_filesToUnschedule.isEmpty())
            slotUnscheduleFilesDelayedSync();
        if (_discoveryPhase->_hasDownloadRemovedItems && _discoveryPhase->_hasUploadErrorItems)
            _followUpSync = FollowUpImmediate;
    }

    qCInfo(lcEngine) << "#### Reconcile (aboutToPropagate) #################################################### "
                     << _stopWatch.addLapTime(QStringLiteral("Reconcile (aboutToPropagate)")) << "ms";
    _pathsToDiscoverLocally.clear();
    Q_EMIT aboutToPropagate(_discoveredItems);
    qCInfo(lcEngine) << "#### Reconcile (aboutToPropagate OK) #################################################### "
                     << _stopWatch.addLapTime(QStringLiteral("Reconcile (aboutToPropagate OK)")) << "ms";

    _progressInfo->_status = ProgressInfo::Propagating;
    Q_EMIT transmissionProgress(*_progressInfo);
    _progressInfo->startEstimateUpdates();

    _journal->commit(QStringLiteral("post treewalk"));

    _propagator
        = QSharedPointer<BrivelPropagator>::create(_account, _localPath, _remotePath, _journal, _bulkUploadBlockList);
    _propagator->setSyncOptions(_syncOptions);
    // Local entries that changed since discovery began may not have been seen; no deletion touches them.
    _propagator->_discoveryStartTime = _discoveryStartTime;
    connect(_propagator.data(), &BrivelPropagator::itemCompleted, this, &SyncEngine::slotItemCompleted);
    connect(_propagator.data(), &BrivelPropagator::progress, this, &SyncEngine::slotProgress);
    connect(_propagator.data(), &BrivelPropagator::finished, this, &SyncEngine::slotPropagationFinished,
        Qt::QueuedConnection);
    connect(_propagator.data(), &BrivelPropagator::seenLockedFile, this, &SyncEngine::seenLockedFile);
    connect(_propagator.data(), &BrivelPropagator::touchedFile, this, &SyncEngine::slotAddTouchedFile);
    connect(_propagator.data(), &BrivelPropagator::insufficientLocalStorage, this,
        &SyncEngine::slotInsufficientLocalStorage);
    connect(_propagator.data(), &BrivelPropagator::insufficientRemoteStorage, this,
        &SyncEngine::slotInsufficientRemoteStorage);
    connect(_propagator.data(), &BrivelPropagator::newItem, this, &SyncEngine::slotNewItem);

    setNetworkLimits(_uploadLimit, _downloadLimit);

    // A run that looked at some paths only knows nothing about the side records of the others.
    if (isRestrictedRun()) {
        qCInfo(lcEngine) << "Restricted run: keeping the resume, temporary and blacklist records of other items";
    } else {
        deleteStaleDownloadInfos(_discoveredItems);
        deleteStaleUploadInfos(_discoveredItems);
        deleteStaleErrorBlacklistEntries(_discoveredItems);
    }
    _journal->commit(QStringLiteral("post stale entry removal"));

    if (_needsPropagation)
        Q_EMIT started();

    // The job tree takes the items over; the list itself goes now, not (emptied, with its room for
    // every item) at the end of the run.
    _propagator->start(std::exchange(_discoveredItems, {}));

    qCInfo(lcEngine) << "#### Post-Reconcile end #################################################### "
                     << _stopWatch.addLapTime(QStringLiteral("Post-Reconcile Finished")) << "ms";
}

void SyncEngine::slotItemCompleted(const SyncFileItemPtr &item, ErrorCategory category)
{
    _progressInfo->setProgressComplete(*item);
    Q_EMIT transmissionProgress(*_progressInfo);
    Q_EMIT itemCompleted(item, category);
    detectFileLock(item);
}

void SyncEngine::slotProgress(const SyncFileItem &item, qint64 current)
{
    _progressInfo->setProgressItem(item, current);
    Q_EMIT transmissionProgress(*_progressInfo);
}

void SyncEngine::slotNewItem(const SyncFileItemPtr &item)
{
    _progressInfo->adjustTotalsForFile(*item);
}

void SyncEngine::slotPropagationFinished(SyncFileItem::Status status)
{
    if (_propagator->_needsAnotherSync && _followUpSync == FollowUpNone)
        _followUpSync = FollowUpImmediate;
    _youngFilesOldEnoughAt = _propagator->youngFilesOldEnoughAt();

    if ((status == SyncFileItem::Success || status == SyncFileItem::BlacklistedError) && _discoveryPhase
        && !_journal->setDataFingerprint(_discoveryPhase->_dataFingerprint))
        qCWarning(lcEngine) << "Could not store the server's data fingerprint";

    conflictRecordMaintenance();
    caseClashConflictRecordMaintenance();
    if (!_journal->deleteStaleFlagsEntries())
        qCWarning(lcEngine) << "Could not delete the pin states of paths that are gone";
    _journal->commit(QStringLiteral("All Finished."), false);

    _progressInfo->_lastCompletedItem = SyncFileItem();
    _progressInfo->_status = ProgressInfo::Finished;
    Q_EMIT transmissionProgress(*_progressInfo);

    finalize(status == SyncFileItem::Success);
}

void SyncEngine::finalize(bool success)
{
    // A run that ended before propagation leaves nothing of discovery uncommitted.
    _journal->commit(QStringLiteral("Sync finished"), false);
    // The checkpoint waits for the disk: it comes once no request of the run waits for this thread.
    _journal->walCheckpoint();
    _singleItemDiscoveryOptions = {};
    qCInfo(lcEngine) << "Sync run took " << _stopWatch.addLapTime(QStringLiteral("Sync Finished")) << "ms";
    _stopWatch.stop();

    for (const auto &unlockJob : std::as_const(_encryptedFolderUnlocks)) {
        if (unlockJob)
            unlockJob->disconnect(this);
    }
    _encryptedFolderUnlocks.clear();
    if (_cleanupPollsJob) {
        _cleanupPollsJob->disconnect(this);
        _cleanupPollsJob->deleteLater();
        _cleanupPollsJob = nullptr;
    }
    if (_discoveryPhase) {
        // A run that ended early (a failed server listing) may leave local folder listings
        // running; they end before the owner learns that the run is over.
        _discoveryPhase->waitForLocalListings();
        // A discovery phase that already reported its end or an error says nothing more to this run.
        _discoveryPhase->disconnect(this);
        _discoveryPhase.release()->deleteLater();
    }
    s_anySyncRunning = false;
    _isSyncRunning = false;

    // Cleared before finished: a receiver may start the next run at once.
    _conflictFilesSeen.clear();
    _reportedSummaryErrors.clear();
    _pathsToDiscoverLocally.clear();
    _discoveryStyle = LocalDiscoveryEnums::FilesystemOnly;
    _touchedFilesClearTimer.start(Timings::current().touchedFilesClearDelay);
    _acceptedInvalidFileNames.clear();
    _pendingQuestion.reset();
    // A run that ended before propagation holds no items until the next one.
    _discoveredItems = {};

    Q_EMIT finished(success);

    // Only now: the propagator's own call that ended the run has returned long ago (queued).
    _propagator.reset();
}

void SyncEngine::abort()
{
    if (_propagator) {
        qCInfo(lcEngine) << "Aborting sync in propagator...";
        _propagator->abort();
    } else if (_discoveryPhase) {
        qCInfo(lcEngine) << "Aborting sync in discovery...";
        finalize(false);
    } else if (_cleanupPollsJob || !_encryptedFolderUnlocks.isEmpty()) {
        qCInfo(lcEngine) << "Aborting sync before discovery...";
        finalize(false);
    }
}

void SyncEngine::restoreOldFiles(SyncFileItemVector &items)
{
    for (const SyncFileItemPtr &item : std::as_const(items)) {
        if (item->_direction != SyncFileItem::Down || item->_isSelectiveSync)
            continue;
        switch (item->_instruction) {
        case TirvoEnums::TIRVO_INSTRUCTION_SYNC:
            qCWarning(lcEngine) << "restoreOldFiles: RESTORING" << item->_file;
            item->_instruction = TirvoEnums::TIRVO_INSTRUCTION_CONFLICT;
            break;
        case TirvoEnums::TIRVO_INSTRUCTION_REMOVE:
            if (item->_type != TirvoEnums::ItemTypeVirtualFile
                && item->_type != TirvoEnums::ItemTypeVirtualFileDownload) {
                qCWarning(lcEngine) << "restoreOldFiles: RESTORING" << item->_file;
                item->_instruction = TirvoEnums::TIRVO_INSTRUCTION_NEW;
                item->_direction = SyncFileItem::Up;
            }
            break;
        default:
            break;
        }
    }
}

void SyncEngine::detectFileLock(const SyncFileItemPtr &item)
{
    if (item->isDirectory() || item->_instruction != TirvoEnums::TIRVO_INSTRUCTION_NEW
        || item->_direction != SyncFileItem::Up || item->_status != SyncFileItem::Success
        || item->_locked == SyncFileItemEnums::LockStatus::LockedItem || !_account->capabilities().filesLockAvailable()
        || !FileSystem::isMatchingOfficeFileExtension(item->_file))
        return;

    SyncJournalFileRecord record;
    if (!_journal->getFileRecord(item->_file.toUtf8(), &record) || !record.isValid()) {
        qCWarning(lcEngine) << "Newly-created office file just uploaded but not in sync journal. Not going to lock it."
                            << item->_file;
        return;
    }
    const QString localFile = _localPath + item->_file;
    const QStringList lockFiles = FileSystem::findAllLockFilesInDir(QFileInfo(localFile).absolutePath());
    for (const QString &lockFile : lockFiles) {
        const QString pattern = FileSystem::filePathLockFilePatternMatch(lockFile);
        const auto target = FileSystem::lockFileTargetFilePath(lockFile, pattern);
        if (target.type == FileSystem::FileLockingInfo::Type::Locked && target.path == localFile) {
            qCInfo(lcEngine) << "Newly-created office file lock detected. Let FolderWatcher take it from here..."
                             << item->_file;
            Q_EMIT lockFileDetected(lockFile);
        }
    }
}

void SyncEngine::setNetworkLimits(int upload, int download)
{
    _uploadLimit = upload;
    _downloadLimit = download;
    if (!_propagator)
        return;
    _propagator->_uploadLimit = upload;
    _propagator->_downloadLimit = download;
    if (upload != 0 || download != 0)
        qCInfo(lcEngine) << "Network Limits (down/up) " << download << upload;
}

void SyncEngine::slotItemDiscovered(const SyncFileItemPtr &item)
{
    Q_EMIT itemDiscovered(item);
    // Discovery has logged the trace; only a removal's deletion log line needs it again. Dropped
    // here, each item's trace is freed right after it was made, before the next item is allocated,
    // instead of staying for every file until propagation begins.
    if (item->_instruction != TirvoEnums::TIRVO_INSTRUCTION_REMOVE)
        item->_discoveryTrace.clear();
    const bool conflictFile = Utility::isConflictFile(item->_file);
    if (conflictFile)
        _conflictFilesSeen.insert(item->_file);

    switch (item->_instruction) {
    case TirvoEnums::TIRVO_INSTRUCTION_UPDATE_METADATA:
        if (!item->isDirectory()) {
            if (item->_direction == SyncFileItem::Down) {
                updateLocalFileMetadata(item);
            } else {
                // Only a recorded file gets its local metadata updated.
                _hasKeptSyncedFiles = true;
                updateLocalRecordMetadata(*item);
            }
            return;
        }
        break;
    case TirvoEnums::TIRVO_INSTRUCTION_NONE:
        if (!item->isDirectory())
            _hasKeptSyncedFiles = true;
        _syncFileStatusTracker->slotCheckAndRemoveSilentlyExcluded(item->_file);
        if (conflictFile && _account->capabilities().uploadConflictFiles()) {
            item->_errorString = tr("Unresolved conflict.");
            item->_instruction = TirvoEnums::TIRVO_INSTRUCTION_IGNORE;
            item->_status = SyncFileItem::Conflict;
        }
        return;
    case TirvoEnums::TIRVO_INSTRUCTION_REMOVE:
        if (!item->_isSelectiveSync)
            _hasRemovals = true;
        break;
    default:
        break;
    }

    checkErrorBlacklisting(*item);
    _needsPropagation = true;
    // Sorted once when discovery has finished.
    _discoveredItems.append(item);
    _progressInfo->adjustTotalsForFile(*item);
    if (item->isDirectory())
        slotFolderDiscovered(item->_etag.isEmpty(), item->_file);
}

void SyncEngine::updateLocalFileMetadata(const SyncFileItemPtr &item)
{
    const QString filePath = _localPath + item->_file;
    const auto readOnlyByServer = [](RemotePermissions permissions) {
        return !permissions.isUnset() && !permissions.testBit(RemotePermissions::WriteAllowed);
    };
    const bool isReadOnly = readOnlyByServer(item->_remotePerm);

    SyncJournalFileRecord previous;
    bool modified = false;
    if (_journal->getFileRecord(item->_file.toUtf8(), &previous) && previous.isValid()
        && previous._remotePerm.testBit(RemotePermissions::WriteAllowed)
            != item->_remotePerm.testBit(RemotePermissions::WriteAllowed))
        modified = FileSystem::setFileReadOnlyWeak(filePath, isReadOnly);
    if (item->_isPermissionsInvalid)
        FileSystem::setFileReadOnly(filePath, isReadOnly);
    if (item->_size != previous._fileSize)
        modified = true;
    if (previous.isValid())
        _hasKeptSyncedFiles = true;

    SyncJournalFileRecord record = item->toSyncJournalFileRecordWithInode(filePath);
    // The recorded checksum is kept only while it is that of the file: a file changed alike on
    // both sides, found equal by size and time, has a checksum nobody knows yet.
    if (record._checksumHeader.isEmpty() && record._fileSize == previous._fileSize
        && record._modtime == previous._modtime)
        record._checksumHeader = previous._checksumHeader;
    record._ignoredChildrenRemote = record._ignoredChildrenRemote || previous._ignoredChildrenRemote;

    const auto fail = [this, &item](const QString &message) {
        item->_instruction = TirvoEnums::TIRVO_INSTRUCTION_ERROR;
        item->_errorString = message;
        Q_EMIT itemCompleted(item, ErrorCategory::GenericError);
    };
    Vfs *vfs = _syncOptions._vfs.data();
    if (item->_type == TirvoEnums::ItemTypeFile && vfs->mode() != Vfs::Off) {
        const auto result = vfs->convertToPlaceholder(filePath, *item, {}, Vfs::DatabaseMetadata);
        if (!result) {
            item->_status = SyncFileItem::NormalError;
            fail(tr("Could not update file: %1").arg(result.error()));
            return;
        }
        modified = true;
    }

    if (item->_type == TirvoEnums::ItemTypeVirtualFile) {
        const auto exemptOwnerType = _account->capabilities().filesLockTypeAvailable()
            ? SyncFileItemEnums::LockOwnerType::TokenLock
            : SyncFileItemEnums::LockOwnerType::UserLock;
        if (item->_locked == SyncFileItemEnums::LockStatus::LockedItem
            && (item->_lockOwnerType != exemptOwnerType || item->_lockOwnerId != _account->davUser())) {
            qCDebug(lcEngine) << filePath << "file is locked: making it read only";
            FileSystem::setFileReadOnly(filePath, true);
        } else {
            qCDebug(lcEngine) << filePath << "file is not locked: making it"
                              << (isReadOnly ? "read only" : "read write");
            FileSystem::setFileReadOnlyWeak(filePath, isReadOnly);
        }
    }

    if (modified && item->_type == TirvoEnums::ItemTypeVirtualFile) {
        const auto result = vfs->updateMetadata(*item, filePath, {});
        if (!result) {
            item->_status = SyncFileItem::NormalError;
            fail(tr("Could not update virtual file metadata: %1").arg(result.error()));
            return;
        }
    } else if (item->_modtime != previous._modtime && !FileSystem::setModTime(filePath, item->_modtime)) {
        fail(tr("Could not update file metadata: %1").arg(filePath));
        return;
    }

    if (!_journal->setFileRecord(record)) {
        item->_status = SyncFileItem::NormalError;
        item->_instruction = TirvoEnums::TIRVO_INSTRUCTION_ERROR;
        item->_errorString = tr("Could not set file record to local DB: %1").arg(QString::fromUtf8(record._path));
        qCWarning(lcEngine) << "Could not set file record to local DB" << record._path;
    }
    Q_EMIT itemCompleted(item, ErrorCategory::NoError);
}

void SyncEngine::updateLocalRecordMetadata(const SyncFileItem &item)
{
    SyncJournalFileLockInfo lockInfo;
    lockInfo._locked = item._locked == SyncFileItemEnums::LockStatus::LockedItem;
    lockInfo._lockOwnerDisplayName = item._lockOwnerDisplayName;
    lockInfo._lockOwnerId = item._lockOwnerId;
    lockInfo._lockOwnerType = static_cast<qint64>(item._lockOwnerType);
    lockInfo._lockOwnerEditor = item._lockEditorApp;
    lockInfo._lockTime = item._lockTime;
    lockInfo._lockTimeout = item._lockTimeout;
    lockInfo._lockToken = item._lockToken;
    if (!_journal->updateLocalMetadata(item._file, item._modtime, item._size, item._inode, lockInfo))
        qCWarning(lcEngine) << "Could not update local metadata for file" << item._file;
}

bool SyncEngine::checkErrorBlacklisting(SyncFileItem &item)
{
    const SyncJournalErrorBlacklistRecord entry = _journal->errorBlacklistEntry(item._file);
    item._hasBlacklistEntry = false;
    if (!entry.isValid())
        return false;
    item._hasBlacklistEntry = true;

    const qint64 now = Utility::qDateTimeToTime_t(Timings::current().currentDateTimeUtc());
    const qint64 waitSeconds = entry._lastTryTime + entry._ignoreDuration - now;
    if (waitSeconds <= 0) {
        qCInfo(lcEngine) << "blacklist entry for " << item._file << " has expired!";
        return false;
    }

    if (item._direction == SyncFileItem::Up) {
        if (item._modtime == 0 || entry._lastTryModtime == 0)
            return false;
        if (item._modtime != entry._lastTryModtime) {
            qCInfo(lcEngine) << item._file << " is blacklisted, but has changed mtime!";
            return false;
        }
        if (item._renameTarget != entry._renameTarget) {
            qCInfo(lcEngine) << item._file << " is blacklisted, but rename target changed from" << entry._renameTarget;
            return false;
        }
    } else if (item._direction == SyncFileItem::Down) {
        if (item._etag.isEmpty() || entry._lastTryEtag.isEmpty()) {
            qCInfo(lcEngine) << item._file << "one ETag is empty, no blacklisting";
            return false;
        }
        if (item._etag != entry._lastTryEtag) {
            qCInfo(lcEngine) << item._file << " is blacklisted, but has changed etag!";
            return false;
        }
    }

    qCInfo(lcEngine) << "Item is on blacklist: " << entry._path << "retries:" << entry._retryCount << "for another"
                     << waitSeconds << "s";
    item._instruction = TirvoEnums::TIRVO_INSTRUCTION_IGNORE;
    item._status = SyncFileItem::BlacklistedError;
    item._errorString = tr("%1 (skipped due to earlier error, trying again in %2)")
                            .arg(entry._errorString, Utility::durationToDescriptiveString1(waitSeconds * 1000));
    if (entry._errorCategory == SyncJournalErrorBlacklistRecord::InsufficientRemoteStorage)
        slotInsufficientRemoteStorage();
    return true;
}

void SyncEngine::reportSummaryError(const QString &message, ErrorCategory category)
{
    if (_reportedSummaryErrors.contains(message))
        return;
    _reportedSummaryErrors.insert(message);
    Q_EMIT syncError(message, category);
}

void SyncEngine::slotInsufficientRemoteStorage()
{
    reportSummaryError(tr("There is insufficient space available on the server for some uploads."),
        ErrorCategory::InsufficientRemoteStorage);
}

void SyncEngine::slotSummaryError(const QString &message)
{
    reportSummaryError(message, ErrorCategory::GenericError);
}

void SyncEngine::slotInsufficientLocalStorage()
{
    slotSummaryError(tr("Disk space is low: Downloads that would reduce free space below %1 were skipped.")
                         .arg(Utility::octetsToString(freeSpaceLimit())));
}

bool SyncEngine::isRestrictedRun() const
{
    return _singleItemDiscoveryOptions.isValid() || _lastDiscoveryStyle == LocalDiscoveryEnums::DatabaseAndFilesystem;
}

namespace {
/// A download or upload of a whole file.
bool isFileTransfer(const SyncFileItem &item)
{
    switch (item._instruction) {
    case TirvoEnums::TIRVO_INSTRUCTION_NEW:
    case TirvoEnums::TIRVO_INSTRUCTION_CONFLICT:
    case TirvoEnums::TIRVO_INSTRUCTION_SYNC:
    case TirvoEnums::TIRVO_INSTRUCTION_TYPE_CHANGE:
        return item._type == TirvoEnums::ItemTypeFile;
    default:
        return false;
    }
}

QSet<QString> transferredFiles(const SyncFileItemVector &items, SyncFileItem::Direction direction)
{
    QSet<QString> files;
    for (const SyncFileItemPtr &item : items) {
        if (item->_direction == direction && isFileTransfer(*item))
            files.insert(item->_file);
    }
    return files;
}
} // namespace

void SyncEngine::deleteStaleDownloadInfos(const SyncFileItemVector &items)
{
    // A folder moved away (or swapped for a link) while a download in it was under way took the
    // temporary file along: the folder is found again by its inode, under its name of this run.
    // The folders by inode are gathered only when a stale download asks, which is rare.
    std::optional<QHash<quint64, QString>> folderOfInode;
    const auto moved = [&](const QString &temporaryFile) -> QString {
        const QFileInfo temporary(temporaryFile);
        const QString folder = temporary.path();
        SyncJournalFileRecord record;
        if (folder == QLatin1String(".") || !_journal->getFileRecord(folder.toUtf8(), &record) || !record.isValid()
            || !record.isDirectory() || record._inode == 0)
            return QString();
        if (!folderOfInode) {
            folderOfInode.emplace();
            for (const SyncFileItemPtr &item : items) {
                if (item->isDirectory() && item->_inode != 0)
                    folderOfInode->insert(item->_inode, item->_file);
            }
        }
        const QString movedTo = folderOfInode->value(record._inode);
        if (movedTo.isEmpty() || movedTo == folder)
            return QString();
        qCInfo(lcEngine) << "The temporary file" << temporaryFile << "of a stale download is in" << movedTo << "where"
                         << folder << "went";
        return movedTo + u'/' + temporary.fileName();
    };
    const auto staleInfos
        = _journal->getAndDeleteStaleDownloadInfos(transferredFiles(items, SyncFileItem::Down), moved);
    for (const auto &info : staleInfos)
        FileSystem::remove(_propagator->fullLocalPath(info._tmpfile));
}

void SyncEngine::deleteStaleUploadInfos(const SyncFileItemVector &items)
{
    const QList<uint> transferIds = _journal->deleteStaleUploadInfos(transferredFiles(items, SyncFileItem::Up));
    if (!_account->capabilities().chunkingNg())
        return;
    for (const uint transferId : transferIds) {
        if (transferId == 0)
            continue;
        const QUrl url = Utility::concatUrlPath(_account->url(),
            QStringLiteral("remote.php/dav/uploads/") + _account->davUser() + u'/' + QString::number(transferId));
        (new DeleteJob(_account, url, {}, this))->start();
    }
}

void SyncEngine::deleteStaleErrorBlacklistEntries(const SyncFileItemVector &items)
{
    QSet<QString> blacklisted;
    for (const SyncFileItemPtr &item : items) {
        if (item->_hasBlacklistEntry)
            blacklisted.insert(item->_file);
    }
    if (!_journal->deleteStaleErrorBlacklistEntries(blacklisted))
        qCWarning(lcEngine) << "Could not delete StaleErrorBlacklistEntries from DB";
}

void SyncEngine::conflictRecordMaintenance()
{
    const QByteArrayList conflictRecordPaths = _journal->conflictRecordPaths();
    for (const QByteArray &path : conflictRecordPaths) {
        if (!FileSystem::fileExists(_propagator->fullLocalPath(QString::fromUtf8(path)))
            && !_journal->deleteConflictRecord(path))
            qCWarning(lcEngine) << "Could not delete the conflict record of" << path;
    }

    for (const QString &path : std::as_const(_conflictFilesSeen)) {
        if (!Utility::isConflictFile(path))
            qCCritical(lcEngine) << "A seen conflict file is not a conflict file" << path;
        const QByteArray encodedPath = path.toUtf8();
        if (conflictRecordPaths.contains(encodedPath))
            continue;
        ConflictRecord record;
        record._path = encodedPath;
        record._initialBasePath = Utility::conflictFileBaseNameFromPattern(encodedPath);
        SyncJournalFileRecord baseRecord;
        if (_journal->getFileRecord(record._initialBasePath, &baseRecord) && baseRecord.isValid())
            record._baseFileId = baseRecord._fileId;
        if (!_journal->setConflictRecord(record))
            qCWarning(lcEngine) << "Could not record the conflict file" << path;
    }
}

void SyncEngine::caseClashConflictRecordMaintenance()
{
    const QByteArrayList paths = _journal->caseClashConflictRecordPaths();
    for (const QByteArray &path : paths) {
        const QString decodedPath = QString::fromUtf8(path);
        if (!FileSystem::fileExists(_propagator->fullLocalPath(decodedPath))
            && !_journal->deleteCaseClashConflictByPathRecord(decodedPath))
            qCWarning(lcEngine) << "Could not delete the case clash record of" << decodedPath;
    }
}

bool SyncEngine::keepsSyncedFile() const
{
    if (_hasKeptSyncedFiles)
        return true;
    // Files that change, move or come back are kept as well when the journal knew them before the
    // run; propagation has not touched their records yet.
    return std::any_of(_discoveredItems.cbegin(), _discoveredItems.cend(), [this](const SyncFileItemPtr &item) {
        if (item->isDirectory() || item->_instruction == TirvoEnums::TIRVO_INSTRUCTION_REMOVE
            || item->_instruction == TirvoEnums::TIRVO_INSTRUCTION_IGNORE)
            return false;
        SyncJournalFileRecord record;
        return _journal->getFileRecord(item->_originalFile.toUtf8(), &record) && record.isValid();
    });
}

bool SyncEngine::handleMassDeletion()
{
    // The side most removals are made on.
    const auto removalDirection = [this] {
        int sideSum = 0;
        for (const SyncFileItemPtr &item : std::as_const(_discoveredItems)) {
            if (item->_instruction == TirvoEnums::TIRVO_INSTRUCTION_REMOVE)
                sideSum += item->_direction == SyncFileItem::Down ? 1 : -1;
        }
        return sideSum >= 0 ? SyncFileItem::Down : SyncFileItem::Up;
    };

    // The question is whether the run removes every file that an earlier run synced: new files on
    // either side, which nothing could have synced yet, never count as kept.
    const bool allFilesDeleted = _hasRemovals && !keepsSyncedFile();

    // The command-line client has nobody to ask: a run that would remove every synced file on one
    // side is declined, deletes nothing and leaves the journal as it was, so that the next run finds
    // the same removals again.
    if (_syncOptions.isCmd()) {
        if (!allFilesDeleted)
            return false;
        qCWarning(lcEngine) << "Every file would be removed, and there is nobody to ask: declining the run";
        failSync(removalDirection() == SyncFileItem::Up
                ? tr("All files would be deleted on the server because none are left in the local folder. "
                     "Nothing was deleted. If this is intended, delete them on the server.")
                : tr("All local files would be deleted because none are left on the server. "
                     "Nothing was deleted. If this is intended, delete them locally."));
        return true;
    }

    // The desktop program asks only when the user wants to be asked.
    const ConfigFile config;
    if (!config.promptDeleteFiles())
        return false;
    int deletionCount = 0;
    for (const SyncFileItemPtr &item : std::as_const(_discoveredItems)) {
        if (item->_instruction != TirvoEnums::TIRVO_INSTRUCTION_REMOVE)
            continue;
        if (!item->isDirectory()) {
            ++deletionCount;
            continue;
        }
        const bool listed
            = _journal->listFilesInPath(item->_file.toUtf8(), [&deletionCount](const SyncJournalFileRecord &record) {
                  if (record._type == TirvoEnums::ItemTypeFile
                      || record._type == TirvoEnums::ItemTypeVirtualFileDehydration)
                      ++deletionCount;
              });
        if (!listed)
            qCDebug(lcEngine) << "unable to find the number of files within a deleted folder:" << item->_file;
    }
    const bool thresholdExceeded = deletionCount > config.deleteFilesThreshold();
    if (!allFilesDeleted && !thresholdExceeded)
        return false;

    qCWarning(lcEngine) << "Many files are going to be deleted, asking the user";
    promptUserBeforePropagation([this, direction = removalDirection()](const std::function<void(bool)> &callback) {
        Q_EMIT aboutToRemoveAllFiles(direction, callback);
    });
    return true;
}

void SyncEngine::promptUserBeforePropagation(const std::function<void(const std::function<void(bool)> &)> &ask)
{
    // The question belongs to this run: the answer counts once, and not after the run or the engine
    // has ended.
    _pendingQuestion = std::make_unique<QObject>();
    ask([this, guard = QPointer<QObject>(_pendingQuestion.get())](bool cancel) {
        if (!guard)
            return;
        _pendingQuestion.reset();
        cancelSyncOrContinue(cancel);
    });
}

} // namespace Qiv

#include "moc_syncengine.cpp"
