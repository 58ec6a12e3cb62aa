#pragma once

// Shared by the propagator tests: items in propagation order, and a propagator over a real journal
// in a fresh folder whose transfer and remote jobs are stood in by scripted jobs. A scripted job
// counts as network work while it runs, records when it starts and ends, and finishes when the
// test's script says: at once, from the event loop, or when the test finishes it.
#include "discovery/syncfileitem.h"
#include "eventloopwait.h"
#include "propagation/brivelpropagator.h"
#include "propagation/propagateignorejob.h"
#include "propagation/propagateitemjob.h"
#include "propagation/propagatevfsupdatemetadatajob.h"
#include "propagation/propagatorcompositejob.h"
#include "syncjournaldb.h"
#include "testtimeouts.h"

#include <QHash>
#include <QPointer>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <algorithm>
#include <memory>

namespace PropagatorTest {

using Qiv::SyncFileItem;
using Qiv::SyncFileItemPtr;
using Qiv::SyncFileItemVector;

inline SyncFileItemPtr makeItem(const QString &file, TirvoEnums::SyncInstructions instruction,
    SyncFileItem::Direction direction, TirvoEnums::ItemType type = TirvoEnums::ItemTypeFile, qint64 size = 1 << 20)
{
    auto item = SyncFileItemPtr::create();
    item->_file = file;
    item->_instruction = instruction;
    item->_direction = direction;
    item->_type = type;
    item->_size = size;
    item->_modtime = 1712345678;
    item->_etag = "etag-" + file.toUtf8();
    return item;
}

inline SyncFileItemPtr makeFolder(
    const QString &file, TirvoEnums::SyncInstructions instruction, SyncFileItem::Direction direction)
{
    return makeItem(file, instruction, direction, TirvoEnums::ItemTypeDirectory, 0);
}

/// An item for the removal of a file or folder, on the side that direction points to.
inline SyncFileItemPtr removal(
    const QString &path, SyncFileItem::Direction direction, TirvoEnums::ItemType type = TirvoEnums::ItemTypeFile)
{
    auto item = makeItem(path, TirvoEnums::TIRVO_INSTRUCTION_REMOVE, direction, type);
    item->_originalFile = path;
    return item;
}

/// An item for a rename or move, on the side that direction points to.
inline SyncFileItemPtr renaming(const QString &from, const QString &to, SyncFileItem::Direction direction,
    TirvoEnums::ItemType type = TirvoEnums::ItemTypeFile)
{
    auto item = makeItem(from, TirvoEnums::TIRVO_INSTRUCTION_RENAME, direction, type);
    item->_originalFile = from;
    item->setRenameTarget(to);
    return item;
}

/// An item for a new folder on the side that direction points to; one for the server has no ETag yet.
inline SyncFileItemPtr folderCreation(const QString &path, SyncFileItem::Direction direction,
    TirvoEnums::SyncInstructions instruction = TirvoEnums::TIRVO_INSTRUCTION_NEW)
{
    auto item = makeItem(path, instruction, direction, TirvoEnums::ItemTypeDirectory, 0);
    item->_originalFile = path;
    if (direction == SyncFileItem::Up)
        item->_etag.clear();
    return item;
}

/// The items sorted as a run hands them over.
inline SyncFileItemVector sorted(SyncFileItemVector items)
{
    std::sort(items.begin(), items.end());
    return items;
}

/// Runs the items through the propagator; the status of its one finished signal, or NoStatus when
/// the run did not end.
inline SyncFileItem::Status runToEnd(Qiv::BrivelPropagator &propagator, SyncFileItemVector items)
{
    QSignalSpy finished(&propagator, &Qiv::BrivelPropagator::finished);
    propagator.start(sorted(std::move(items)));
    if (!TestHelpers::waitUntil([&finished] { return finished.count() > 0; }))
        return SyncFileItem::NoStatus;
    return finished.first().first().value<SyncFileItem::Status>();
}

class ScriptedJob;

/// What the scripted jobs of one run do, and what they saw.
struct JobLog
{
    enum class Finish {
        AtOnce, // inside start
        Queued, // in the next turn of the event loop
        Manual, // when the test calls finishJob
    };
    Finish finish = Finish::Queued;
    /// Whether a job counts as network work (is in the propagator's active job list) while it runs.
    bool countsAsNetworkWork = true;
    /// Whether a job confirms an asynchronous abort.
    bool confirmsAborts = true;
    /// Whether a job that succeeds ends as a confirmed transfer: it writes its item's record and
    /// ends through BrivelPropagator::doneOnceCommitted().
    bool confirmsTransfers = false;
    /// Outcome by destination; Success for the others.
    QHash<QString, SyncFileItem::Status> outcomes;

    QStringList started;
    QStringList completed;
    /// The jobs running when each job started, by destination.
    QHash<QString, QStringList> runningAtStart;
    int maxActive = 0;
    int aborts = 0;
    /// How often the scheduler asked each job to start, by destination.
    QHash<QString, int> asks;
    QList<QPointer<ScriptedJob>> running;

    [[nodiscard]] QStringList runningNames() const;
    /// Finishes the oldest running job.
    void finishOldest();
};

class ScriptedJob : public Qiv::PropagateItemJob
{
public:
    ScriptedJob(Qiv::BrivelPropagator *propagator, const SyncFileItemPtr &item, JobLog *log)
        : PropagateItemJob(propagator, item)
        , _log(log)
    {
    }

    bool isLikelyFinishedQuickly() override { return _item->_size < Qiv::BrivelPropagator::smallFileSize(); }

    /// A running download will still write its whole size.
    [[nodiscard]] qint64 committedDiskSpace() const override
    {
        return _state == Running && _item->_direction == SyncFileItem::Down ? _item->_size : 0;
    }

    bool scheduleSelfOrChild() override
    {
        ++_log->asks[_item->destination()];
        return PropagateItemJob::scheduleSelfOrChild();
    }

    void start() override
    {
        const QString name = _item->destination();
        _log->runningAtStart.insert(name, _log->runningNames());
        _log->started.append(name);
        _log->running.append(this);
        if (_log->countsAsNetworkWork)
            propagator()->_activeJobList.append(this);
        _log->maxActive = std::max(_log->maxActive, int(propagator()->_activeJobList.size()));
        switch (_log->finish) {
        case JobLog::Finish::AtOnce:
            finish(_log->outcomes.value(name, SyncFileItem::Success));
            break;
        case JobLog::Finish::Queued:
            QMetaObject::invokeMethod(
                this, [this, name] { finish(_log->outcomes.value(name, SyncFileItem::Success)); },
                Qt::QueuedConnection);
            break;
        case JobLog::Finish::Manual:
            break;
        }
    }

    void abort(Qiv::PropagatorJob::AbortType abortType) override
    {
        ++_log->aborts;
        if (abortType == Asynchronous && _log->confirmsAborts) {
            QMetaObject::invokeMethod(
                this,
                [this] {
                    finish(SyncFileItem::NormalError);
                    emit abortFinished();
                },
                Qt::QueuedConnection);
        }
    }

    void finish(SyncFileItem::Status status)
    {
        if (_state != Running)
            return;
        propagator()->_activeJobList.removeOne(this);
        _log->running.removeAll(this);
        _log->completed.append(_item->destination());
        const bool failed = status != SyncFileItem::Success && status != SyncFileItem::Conflict
            && status != SyncFileItem::FileIgnored && status != SyncFileItem::Restoration;
        if (_log->confirmsTransfers && !failed) {
            QVERIFY(bool(propagator()->updateMetadata(*_item)));
            propagator()->doneOnceCommitted(this, status);
            return;
        }
        done(status, failed ? QStringLiteral("scripted failure") : QString(), Qiv::ErrorCategory::NoError);
    }

private:
    JobLog *_log;
};

inline QStringList JobLog::runningNames() const
{
    QStringList names;
    for (const auto &job : running) {
        if (job)
            names.append(job->_item->destination());
    }
    return names;
}

inline void JobLog::finishOldest()
{
    QVERIFY(!running.isEmpty());
    running.first()->finish(outcomes.value(running.first()->_item->destination(), SyncFileItem::Success));
}

/// A propagator whose jobs are scripted, except those that neither talk to the server nor change
/// local files (ignored items, placeholder state refreshes).
class ScriptedPropagator : public Qiv::BrivelPropagator
{
public:
    ScriptedPropagator(const QString &localDir, Qiv::SyncJournalDb *journal, QSet<QString> &blockList, JobLog *log)
        : BrivelPropagator(Qiv::AccountPtr(), localDir, QStringLiteral("/"), journal, blockList)
        , _log(log)
    {
    }

    // Tests put the propagator in the middle of an abort without running one.
    using BrivelPropagator::_abortRequested;

    Qiv::PropagateItemJob *createJob(const SyncFileItemPtr &item) override
    {
        Qiv::PropagateItemJob *job = BrivelPropagator::createJob(item);
        if (!job || qobject_cast<Qiv::PropagateIgnoreJob *>(job)
            || qobject_cast<Qiv::PropagateVfsUpdateMetadataJob *>(job))
            return job;
        delete job;
        return new ScriptedJob(this, item, _log);
    }

    /// The items set aside for a bulk upload run as scripted jobs too.
    Qiv::PropagatorJob *createBulkUploadJob(const std::deque<SyncFileItemPtr> &items) override
    {
        auto job = new Qiv::PropagatorCompositeJob(this);
        job->_pendingItems = QList<SyncFileItemPtr>(items.cbegin(), items.cend());
        return job;
    }

private:
    JobLog *_log;
};

/// A sync folder with its journal in a fresh temporary folder, and the propagator of one run.
struct Fixture
{
    QTemporaryDir dir;
    QString localPath = dir.path() + QStringLiteral("/sync/");
    Qiv::SyncJournalDb journal {dir.filePath(QStringLiteral(".sync_0123456789ab.db"))};
    QSet<QString> blockList;
    JobLog log;
    std::unique_ptr<ScriptedPropagator> propagator;

    Fixture()
    {
        QDir().mkpath(localPath);
        propagator = std::make_unique<ScriptedPropagator>(localPath, &journal, blockList, &log);
    }

    /// Makes the local folders of folder items, so that their journal records get an inode.
    void makeLocalFolders(const SyncFileItemVector &items)
    {
        for (const auto &item : items) {
            if (item->isDirectory())
                QDir(localPath).mkpath(item->destination());
        }
    }

    /// Runs the items through the propagator; the status of its one finished signal.
    SyncFileItem::Status run(SyncFileItemVector items) { return runToEnd(*propagator, std::move(items)); }
};

/// A propagator without account or journal, for tests of the parts it owns (its bandwidth manager).
struct BarePropagator
{
    QSet<QString> bulkUploadBlockList;
    Qiv::BrivelPropagator propagator {nullptr, QDir::tempPath(), QStringLiteral("/"), nullptr, bulkUploadBlockList};
};

} // namespace PropagatorTest
