#pragma once

#include "e2ee/e2eefolderapijob.h"

#include <QPointer>

namespace Qiv {

class SyncJournalDb;

/// Releases the lock of an encrypted folder, optionally discarding the metadata changes made under
/// it. Once the server answered, the journal forgets the lock's token.
class UnlockEncryptFolderApiJob : public E2eeFolderApiJob
{
    Q_OBJECT
public:
    UnlockEncryptFolderApiJob(const AccountPtr &account, const QByteArray &fileId, const QByteArray &token,
        SyncJournalDb *journalDb, QObject *parent = nullptr);

    [[nodiscard]] bool shouldRollbackMetadataChanges() const { return _shouldRollbackMetadataChanges; }

public Q_SLOTS:
    void start() override;
    void setShouldRollbackMetadataChanges(bool shouldRollbackMetadataChanges);

Q_SIGNALS:
    /// The reply was handled (before success or error).
    void done();
    void success(const QByteArray &fileId);
    void error(const QByteArray &fileId, int httpReturnCode, const QString &errorMessage);

protected:
    bool finished() override;

private:
    QByteArray _token;
    QPointer<SyncJournalDb> _journalDb;
    bool _shouldRollbackMetadataChanges = false;
};

} // namespace Qiv
