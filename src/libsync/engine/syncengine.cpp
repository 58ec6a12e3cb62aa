#include "engine/syncengine.h"

#include "asserts.h"
#include "engine/syncfilestatustracker.h"
#include "excludedfiles.h"
#include "syncjournaldb.h"
#include "utility.h"

#include <QDateTime>
#include <QLoggingCategory>

namespace Qiv {

Q_LOGGING_CATEGORY(lcEngine, "corvyn.sync.engine", QtInfoMsg)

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
        if (!_journal->keyValueStoreSet(
                QStringLiteral("last_sync"), Utility::qDateTimeToTime_t(QDateTime::currentDateTimeUtc())))
            qCWarning(lcEngine) << "Could not record the time of the last sync";
    });
}

SyncEngine::~SyncEngine()
{
    _excludedFiles.reset();
}

} // namespace Qiv
