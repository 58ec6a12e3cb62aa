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

void LockEncryptFolderApiJob::start()
{
    const QByteArray storedToken = _journalDb ? _journalDb->e2EeLockedFolder(_fileId) : QByteArray();
    if (!storedToken.isEmpty()) {
        qCDebug(lcCseJob) << "lock folder started for:" << path() << " for fileId: " << _fileId
                          << " but we need to first lift the previous lock";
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
    if (usesApiVersion2() && _counter != 0)
        request.setRawHeader("X-KUV-E2EE-COUNTER", QByteArray::number(_counter));
    sendFolderRequest("POST", query, request);
    qCDebug(lcCseJob) << "lock folder started for:" << path() << " for fileId: " << _fileId;
}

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
    ClientSideEncryption *e2e = account()->e2e();
    if (!e2e->getPublicKey().isNull()) {
        const std::optional<QByteArray> encryptedToken = EncryptionHelper::encryptStringAsymmetric(
            e2e->getCertificateInformation(), e2e->paddingMode(), *e2e, token);
        // The lock is held either way: the caller gets the token so that it can release it.
        if (!encryptedToken)
            qCWarning(lcCseJob) << "Could not encrypt the lock token of" << _fileId << "for the journal";
        else if (_journalDb && !_journalDb->setE2EeLockedFolder(_fileId, *encryptedToken))
            qCWarning(lcCseJob) << "Could not record the lock token of" << _fileId << "in the journal";
    }
    Q_EMIT success(_fileId, token);
    return true;
}

} // namespace Qiv
