/*
 * Takes the server's lock on a folder and reports success only after the token is in the journal,
 * if there is one. When the journal still holds a token, start() decrypts it, runs an unlock job
 * with it and is called again by that job's done signal. The second pass sends the lock request if
 * the token is gone and fails if it is still there. finished() then records the new token, or
 * gives the lock back when that does not work.
 */
#include "e2ee/lockencryptfolderapijob.h"

#include "account/account.h"
#include "e2ee/clientsideencryption.h"
#include "e2ee/encryptionhelper.h"
#include "e2ee/unlockencryptfolderapijob.h"
#include "syncjournaldb.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkReply>
#include <QTimer>

namespace Qiv {

LockEncryptFolderApiJob::LockEncryptFolderApiJob(const AccountPtr &account, const QByteArray &fileId,
    const QByteArray &certificateSha256Fingerprint, SyncJournalDb *journalDb, const QSslKey &, QObject *parent)
    : E2eeFolderApiJob(account, QStringLiteral("lock/"), fileId, parent)
    , _certificateFingerprint(certificateSha256Fingerprint)
    , _journalDb(journalDb)
{
}

void LockEncryptFolderApiJob::setCounter(quint64 counter)
{
    _counter = counter;
}

// Runs up to twice per job. Without a journal there is no earlier token to look for, and the
// request goes out at once.
void LockEncryptFolderApiJob::start()
{
    const QByteArray storedToken = _journalDb ? _journalDb->e2EeLockedFolder(_fileId) : QByteArray();
    if (!storedToken.isEmpty()) {
        qCDebug(lcCseJob) << "lock folder started for:" << path() << " for fileId: " << _fileId
                          << " but we need to first lift the previous lock";
        // The unlock has already been tried and the token is still in the journal. Without this
        // check start() and the unlock job would call each other without end.
        if (_previousLockLifted) {
            qCWarning(lcCseJob) << "The server did not answer the unlock of the previous lock of" << _fileId;
            failWithoutRequest(tr("The previous lock of the folder could not be lifted."));
            return;
        }
        ClientSideEncryption *e2e = account()->e2e();
        const std::optional<QByteArray> token = EncryptionHelper::decryptStringAsymmetric(
            e2e->getCertificateInformation(), e2e->paddingMode(), *e2e, storedToken);
        if (!token || token->isEmpty()) {
            qCWarning(lcCseJob) << "decrypt failed";
            // Nobody can use that token any more: keeping it would block every later lock.
            if (!_journalDb->deleteE2EeLockedFolder(_fileId))
                qCWarning(lcCseJob) << "Could not forget the lock token of" << _fileId << "in the journal";
            failWithoutRequest(tr("The token of an earlier lock of the folder could not be decrypted."));
            return;
        }
        _previousLockLifted = true;
        // The decrypted token is in base64, while the unlock job takes it in the form the server
        // sent, as in finished().
        auto unlockJob = new UnlockEncryptFolderApiJob(
            account(), _fileId, QByteArray::fromBase64(*token), _journalDb.data(), this);
        unlockJob->setShouldRollbackMetadataChanges(true);
        connect(unlockJob, &UnlockEncryptFolderApiJob::done, this, &LockEncryptFolderApiJob::start);
        unlockJob->start();
        return;
    }

    QUrlQuery query;
    query.addQueryItem(QStringLiteral("format"), QStringLiteral("json"));
    QNetworkRequest request;
    // The query travels as the form body of the POST.
    request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/x-www-form-urlencoded"));
    // A counter of 0 means that none was set, so no header is sent.
    if (usesApiVersion2() && _counter != 0)
        request.setRawHeader("X-KUV-E2EE-COUNTER", QByteArray::number(_counter));
    sendFolderRequest("POST", query, request);
    qCDebug(lcCseJob) << "lock folder started for:" << path() << " for fileId: " << _fileId;
}

// The delay lets start() return before the error is emitted, so a caller may still connect right
// after it. With no request there is no reply to end the job, hence the deleteLater() here. If the
// job is destroyed first, the timer's call is dropped with it.
void LockEncryptFolderApiJob::failWithoutRequest(const QString &message)
{
    QTimer::singleShot(0, this, [this, message] {
        Q_EMIT error(_fileId, 0, message);
        deleteLater();
    });
}

bool LockEncryptFolderApiJob::finished()
{
    const int status = httpStatus();
    if (status != 200) {
        qCWarning(lcCseJob) << "lock folder finished with code" << status << errorString() << " for:" << path()
                            << " for fileId: " << _fileId;
        Q_EMIT error(_fileId, status, errorString());
        return true;
    }

    const QByteArray token = QJsonDocument::fromJson(reply()->readAll())
                                 .object()[QStringLiteral("ocs")][QStringLiteral("data")][QStringLiteral("e2e-token")]
                                 .toString()
                                 .toUtf8();
    // Without a journal the token is not recorded and goes only to the receiver of success.
    if (_journalDb && !recordToken(token)) {
        // A lock without its record could not be lifted by a run after a crash: it is released at
        // once, and the lock fails.
        auto unlockJob = new UnlockEncryptFolderApiJob(account(), _fileId, token, _journalDb.data(), this);
        connect(unlockJob, &UnlockEncryptFolderApiJob::done, this, [this] {
            Q_EMIT error(_fileId, 0, tr("The lock of the folder could not be recorded, so it was released."));
            deleteLater();
        });
        unlockJob->start();
        // False keeps the job alive until the unlock job, its child, is done; the slot above then
        // reports the error and deletes both.
        return false;
    }
    Q_EMIT success(_fileId, token);
    return true;
}

// A missing public key counts as a failed encryption, so the token is never stored in plain form.
// On false, finished() releases the lock.
bool LockEncryptFolderApiJob::recordToken(const QByteArray &token)
{
    ClientSideEncryption *e2e = account()->e2e();
    const std::optional<QByteArray> encryptedToken = e2e->getPublicKey().isNull()
        ? std::nullopt
        : EncryptionHelper::encryptStringAsymmetric(e2e->getCertificateInformation(), e2e->paddingMode(), *e2e, token);
    if (!encryptedToken) {
        qCWarning(lcCseJob) << "Could not encrypt the lock token of" << _fileId << "for the journal";
        return false;
    }
    if (!_journalDb->setE2EeLockedFolder(_fileId, *encryptedToken)) {
        qCWarning(lcCseJob) << "Could not record the lock token of" << _fileId << "in the journal";
        return false;
    }
    // On disk before anything is done under the lock: a run that ends without unlocking leaves the
    // token to the next one, which releases the lock.
    _journalDb->commit(QStringLiteral("Encrypted folder lock"));
    return true;
}

} // namespace Qiv

#include "moc_lockencryptfolderapijob.cpp"
