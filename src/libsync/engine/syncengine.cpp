#include "engine/syncengine.h"

#include "asserts.h"
#include "engine/syncfilestatustracker.h"
#include "excludedfiles.h"
#include "filesystembase.h"
#include "syncjournaldb.h"
#include "utility.h"
#include "vfs.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QLoggingCategory>

namespace Qiv {

Q_LOGGING_CATEGORY(lcEngine, "corvyn.sync.engine", QtInfoMsg)

namespace {
/// How long a path that the engine changed counts as its own change.
constexpr qint64 touchedFileLifetimeMsec = 3000;
constexpr int touchedFilesClearDelayMsec = 30000;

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
    _touchedFilesClearTimer.setInterval(touchedFilesClearDelayMsec);
    connect(&_touchedFilesClearTimer, &QTimer::timeout, this, &SyncEngine::slotClearTouchedFiles);

    // Whatever the outcome, the next run's discovery knows when this one ended.
    connect(this, &SyncEngine::finished, this, [this] {
        if (!_journal->keyValueStoreSet(
                QStringLiteral("last_sync"), Utility::qDateTimeToTime_t(QDateTime::currentDateTimeUtc())))
            qCWarning(lcEngine) << "Could not record the time of the last sync";
    });
}

SyncEngine::~SyncEngine()
{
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
    QElapsedTimer now;
    now.start();
    while (!_touchedFilesByTime.isEmpty()
        && now.msecsSinceReference() - _touchedFilesByTime.firstKey().msecsSinceReference() > touchedFileLifetimeMsec)
        _touchedFilesByTime.erase(_touchedFilesByTime.begin());
    _touchedFilesByTime.insert(now, QDir::cleanPath(fileName));
}

bool SyncEngine::wasFileTouched(const QString &fileName) const
{
    for (auto it = _touchedFilesByTime.cend(); it != _touchedFilesByTime.cbegin();) {
        --it;
        if (it.value() == fileName)
            return it.key().elapsed() <= touchedFileLifetimeMsec;
    }
    return false;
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
}

} // namespace Qiv
