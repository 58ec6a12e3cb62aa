#pragma once

#include "e2ee/e2eefolderapijob.h"

#include <QPointer>
#include <QSslKey>

namespace Qiv {

class SyncJournalDb;

/// Locks an encrypted folder for a metadata change and records the lock's token in the journal,
/// encrypted for the user's own key, until the unlock. A token left there by an earlier run is
/// lifted first (with the changes made under it discarded), once per job. A lock whose token
/// cannot be recorded is released again and reported as an error, never as success.
class LockEncryptFolderApiJob : public E2eeFolderApiJob
{
    Q_OBJECT
public:
    LockEncryptFolderApiJob(const AccountPtr &account, const QByteArray &fileId,
        const QByteArray &certificateSha256Fingerprint, SyncJournalDb *journalDb, const QSslKey &publicKey,
        QObject *parent = nullptr);

    /// The counter of the metadata about to be written, announced under API version 2 (0: none).
    void setCounter(quint64 counter);

public Q_SLOTS:
    void start() override;

Q_SIGNALS:
    void success(const QByteArray &fileId, const QByteArray &token);
    void error(const QByteArray &fileId, int httpErrorCode, const QString &errorMessage);

protected:
    bool finished() override;

private:
    /// Reports the error from the event loop when no request could be sent, and releases the job.
    void failWithoutRequest(const QString &message);
    /// Stores the token in the journal, encrypted for the user's own key; false when it cannot be
    /// encrypted or stored.
    bool recordToken(const QByteArray &token);

    QByteArray _certificateFingerprint;
    QPointer<SyncJournalDb> _journalDb;
    quint64 _counter = 0;
    bool _previousLockLifted = false;
};

} // namespace Qiv
