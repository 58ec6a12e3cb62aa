#include "engine/syncengine.h"

#include "asserts.h"
#include "engine/syncfilestatustracker.h"
#include "excludedfiles.h"
#include "syncjournaldb.h"
#include "utility.h"

#include <QDateTime>

namespace Qiv {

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

    // Whatever the outcome, the next run's discovery knows when this one ended.
    connect(this, &SyncEngine::finished, this, [this] {
        _journal->keyValueStoreSet(
            QStringLiteral("last_sync"), Utility::qDateTimeToTime_t(QDateTime::currentDateTimeUtc()));
    });
}

SyncEngine::~SyncEngine()
{
    _excludedFiles.reset();
}

} // namespace Qiv
