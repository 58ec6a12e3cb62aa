#pragma once

#include "discovery/syncfileitem.h"
#include "network/abstractnetworkjob.h"

namespace Qiv {

class SyncJournalDb;

/// Follows an upload that the server completes in the background: asks the status location the
/// server named until the job there has ended, and writes the outcome (status, error, file id,
/// ETag) into the item. The journal's poll record of the item is removed once the answer is final.
/// finishedSignal() is emitted once, when there is a final outcome.
class PollJob : public AbstractNetworkJob
{
    Q_OBJECT
public:
    /// pollPath is the server path the server named (absolute on the server's host).
    PollJob(const AccountPtr &account, const QString &pollPath, const SyncFileItemPtr &item, SyncJournalDb *journal,
        const QString &localPath, QObject *parent);

    /// Sends one status request; the job repeats it by itself while the server is still working.
    void start() override;

    [[nodiscard]] const SyncFileItemPtr &item() const { return _item; }

Q_SIGNALS:
    void finishedSignal();

protected:
    bool finished() override;

private:
    /// Removes the item's poll record: the server's answer is final.
    void removePollInfo();

    SyncJournalDb *_journal;
    QString _localPath;
    SyncFileItemPtr _item;
};

} // namespace Qiv
