/*
 * Works through the poll records one after another in a loop driven by signals: start() takes a
 * record from _pollInfos and starts a PollJob, then slotPollFinished() stores the outcome and
 * calls start() again. The list is read once, in the constructor, and the job ends when it is
 * empty. A fatal error leaves the loop through abortWith().
 */
#include "propagation/cleanuppollsjob.h"

#include "asserts.h"
#include "propagation/brivelpropagator.h"
#include "propagation/transfer/polljob.h"
#include "vfs.h"

#include <QLoggingCategory>

namespace Qiv {

Q_LOGGING_CATEGORY(lcCleanupPolls, "corvyn.sync.propagator.cleanuppolls", QtInfoMsg)

CleanupPollsJob::CleanupPollsJob(
    AccountPtr account, SyncJournalDb *journal, const QString &localPath, QSharedPointer<Vfs> vfs, QObject *parent)
    : BaseJob(parent)
    , _pollInfos(journal->getPollInfos())
    , _account(std::move(account))
    , _journal(journal)
    , _localPath(localPath)
    , _vfs(std::move(vfs))
{
}

CleanupPollsJob::~CleanupPollsJob() = default;

void CleanupPollsJob::start()
{
    if (_pollInfos.isEmpty()) {
        emitResult();
        return;
    }

    // Taking the record out of the list is what ends the loop: with two records, the third start()
    // finds the list empty and emits the result.
    const SyncJournalDb::PollInfo info = _pollInfos.takeFirst();
    auto item = SyncFileItemPtr::create();
    item->_file = info._path;
    // Only uploads of files leave poll records.
    item->_type = TirvoEnums::ItemTypeFile;
    item->_modtime = info._modtime;
    item->_size = info._fileSize;
    auto *job = new PollJob(_account, info._pollPath, item, _journal, _localPath, this);
    connect(job, &PollJob::finishedSignal, this, &CleanupPollsJob::slotPollFinished);
    job->start();
}

void CleanupPollsJob::slotPollFinished()
{
    auto *job = qobject_cast<PollJob *>(sender());
    QIV_ASSERT(job);
    if (!job)
        return;
    const SyncFileItemPtr item = job->item();

    if (item->_status == SyncFileItem::Success) {
        // The metadata is written before the upload record is cleared, so a database failure here
        // leaves that record in place.
        const auto recorded
            = BrivelPropagator::staticUpdateMetadata(*item, _localPath, _vfs.data(), _journal, Vfs::AllMetadata);
        if (!recorded) {
            qCWarning(lcCleanupPolls) << "database error" << recorded.error();
            item->_status = SyncFileItem::FatalError;
            item->setErrorString(tr("Error writing metadata to the database"));
            abortWith(item->errorString());
            return;
        }
        if (!_journal->setUploadInfo(item->_file, SyncJournalDb::UploadInfo()))
            qCWarning(lcCleanupPolls) << "Could not remove the upload record of" << item->_file;
    } else if (item->_status == SyncFileItem::FatalError) {
        abortWith(item->errorString());
        return;
    } else {
        // The record stays as the poll left it; this pass does not ask again.
        qCWarning(lcCleanupPolls) << "There was an error with file " << item->_file << item->errorString();
    }
    start();
}

void CleanupPollsJob::abortWith(const QString &error)
{
    // The error must be set before emitResult(), because emitFinishedSignals() chooses between
    // aborted and finished by hasError().
    setError(SyncFileItem::FatalError, error);
    emitResult();
}

void CleanupPollsJob::emitFinishedSignals()
{
    if (hasError())
        emit aborted(errorText(), ErrorCategory::GenericError);
    else
        emit finished();
}

} // namespace Qiv

#include "moc_cleanuppollsjob.cpp"
