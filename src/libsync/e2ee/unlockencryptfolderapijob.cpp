/*
 * Asks the server to release a folder's lock, identified by the token in a header, and then tidies
 * the journal. setShouldRollbackMetadataChanges() has an effect only before start(), which reads
 * the flag while building the query. finished() deals with the journal first, then emits done(),
 * then success() or error().
 */
#include "e2ee/unlockencryptfolderapijob.h"

#include "syncjournaldb.h"

namespace Qiv {

UnlockEncryptFolderApiJob::UnlockEncryptFolderApiJob(const AccountPtr &account, const QByteArray &fileId,
    const QByteArray &token, SyncJournalDb *journalDb, QObject *parent)
    : E2eeFolderApiJob(account, QStringLiteral("lock/"), fileId, parent)
    , _token(token)
    , _journalDb(journalDb)
{
}

void UnlockEncryptFolderApiJob::setShouldRollbackMetadataChanges(bool shouldRollbackMetadataChanges)
{
    _shouldRollbackMetadataChanges = shouldRollbackMetadataChanges;
}

void UnlockEncryptFolderApiJob::start()
{
    QNetworkRequest request;
    request.setRawHeader("e2e-token", _token);
    QUrlQuery query;
    if (_shouldRollbackMetadataChanges)
        query.addQueryItem(QStringLiteral("abort"), QStringLiteral("true"));
    sendFolderRequest("DELETE", query, request);
    qCDebug(lcCseJob) << "unlock folder started for:" << path() << " for fileId: " << _fileId;
}

bool UnlockEncryptFolderApiJob::finished()
{
    // The status decides two things separately. 200 drops the journal entry and succeeds, 404
    // drops it and ends in error(), and 0 keeps it and ends in error(). A journal that was
    // destroyed meanwhile reads as null and is skipped.
    const int status = httpStatus();
    qCDebug(lcCseJob) << "unlock folder finished with code" << status << " for:" << path()
                      << " for fileId: " << _fileId;
    // Without an answer the lock may still be held: the token stays for a later attempt.
    if (status != 0 && _journalDb && !_journalDb->deleteE2EeLockedFolder(_fileId))
        qCWarning(lcCseJob) << "Could not forget the lock token of" << _fileId << "in the journal";
    // Sent for both outcomes, after the journal step, so a directly connected slot sees the
    // journal already updated.
    Q_EMIT done();
    if (status != 200) {
        qCWarning(lcCseJob) << "error unlocking file" << path() << errorString() << status << "Full Error Log"
                            << replyBody();
        Q_EMIT error(_fileId, status, errorString());
        return true;
    }
    Q_EMIT success(_fileId);
    return true;
}

} // namespace Qiv

#include "moc_unlockencryptfolderapijob.cpp"
