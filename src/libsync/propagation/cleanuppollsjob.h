#pragma once

#include "account/accountfwd.h"
#include "discovery/syncfileitem.h"
#include "network/basejob.h"
#include "syncjournaldb.h"

#include <QList>
#include <QSharedPointer>

namespace Qiv {

class Vfs;

/// Finishes the uploads of earlier runs that the server completes in the background, before a new
/// run starts: asks the server for the outcome of each poll record of the journal, one at a time,
/// and records the successful ones. Ends once, with finished or aborted (re-emits of result()), and
/// then deletes itself.
class CleanupPollsJob : public BaseJob
{
    Q_OBJECT

public:
    /// Takes the journal's poll records; localPath ends with "/".
    CleanupPollsJob(AccountPtr account, SyncJournalDb *journal, const QString &localPath, QSharedPointer<Vfs> vfs,
        QObject *parent = nullptr);
    ~CleanupPollsJob() override;

    /// Polls the next record, or ends.
    void start();

Q_SIGNALS:
    void finished();
    /// A poll ended in a fatal error, or its outcome could not be recorded; no further record is polled.
    void aborted(const QString &error, Qiv::ErrorCategory errorCategory);

private Q_SLOTS:
    void slotPollFinished();

private:
    void abortWith(const QString &error);
    void emitFinishedSignals() override;

    QList<SyncJournalDb::PollInfo> _pollInfos;
    AccountPtr _account;
    SyncJournalDb *_journal;
    QString _localPath;
    QSharedPointer<Vfs> _vfs;
};

} // namespace Qiv
