#include "jobs/dav/lockfilejob.h"

#include <QLoggingCategory>
#include <QXmlStreamReader>

namespace Qiv {

Q_LOGGING_CATEGORY(lcLockFileJob, "corvyn.sync.networkjob.lockfile", QtInfoMsg)

namespace {
/// The text of the first element of that local name anywhere in the reply; null when absent.
QString elementText(const QByteArray &body, QStringView localName)
{
    QXmlStreamReader reader(body);
    while (!reader.atEnd()) {
        if (reader.readNext() == QXmlStreamReader::StartElement && reader.name() == localName)
            return reader.readElementText();
    }
    return {};
}
} // namespace

LockFileJob::LockFileJob(const AccountPtr &account, SyncJournalDb *journal, const QString &path,
    const QString &remoteRootPath, const QString &localRootPath, const QString &etag,
    SyncFileItemEnums::LockStatus requestedLockState, SyncFileItemEnums::LockOwnerType requestedLockType,
    QObject *parent)
    : AbstractNetworkJob(account, path, parent)
    , _journal(journal)
    , _remoteRootPath(remoteRootPath)
    , _localRootPath(localRootPath.endsWith(QLatin1Char('/')) ? localRootPath : localRootPath + QLatin1Char('/'))
    , _ifMatchEtag(etag)
    , _requestedLock(requestedLockState)
    , _requestedLockType(requestedLockType)
{
}

void LockFileJob::start()
{
    qCInfo(lcLockFileJob) << "start with path:" << path() << "lock state:" << _requestedLock
                          << "lock owner type:" << _requestedLockType;

    QNetworkRequest request;
    request.setRawHeader("X-User-Lock", "1");
    if (account()->capabilities().filesLockTypeAvailable()) {
        if (_requestedLockType == SyncFileItemEnums::LockOwnerType::UserLock)
            request.setRawHeader("X-User-Lock-Type", "0");
        else if (_requestedLockType == SyncFileItemEnums::LockOwnerType::TokenLock)
            request.setRawHeader("X-User-Lock-Type", "2");
    }

    QByteArray verb = "UNLOCK";
    if (_requestedLock == SyncFileItemEnums::LockStatus::LockedItem) {
        verb = "LOCK";
        request.setRawHeader("If-Match", '"' + _ifMatchEtag.toLatin1() + '"');
    }
    sendRequest(verb, makeDavUrl(path()), request);
    AbstractNetworkJob::start();
}

bool LockFileJob::finished()
{
    if (reply()->error() == QNetworkReply::NoError) {
        qCInfo(lcLockFileJob) << "success" << path() << _requestedLock << _requestedLockType;
        Q_EMIT finishedWithoutError();
        return true;
    }

    qCInfo(lcLockFileJob) << "finished with error" << reply()->error() << reply()->errorString() << _requestedLock
                          << _requestedLockType << _ifMatchEtag;
    const int httpStatus = reply()->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    if (httpStatus == 423) {
        Q_EMIT finishedWithError(httpStatus, QString(), lockOwnerOfReply(reply()->readAll()));
    } else if (httpStatus == 412 && _requestedLock == SyncFileItemEnums::LockStatus::UnlockedItem
        && !replyReportsLocked(reply()->readAll())) {
        // Unlocking a file that is not locked any more.
        Q_EMIT finishedWithoutError();
    } else {
        Q_EMIT finishedWithError(httpStatus, reply()->errorString(), QString());
    }
    return true;
}

QString LockFileJob::lockOwnerOfReply(const QByteArray &body)
{
    const bool userLock
        = elementText(body, u"lock-owner-type").toInt() == int(SyncFileItemEnums::LockOwnerType::UserLock);
    return elementText(body, userLock ? u"lock-owner-displayname" : u"lock-owner-editor");
}

bool LockFileJob::replyReportsLocked(const QByteArray &body)
{
    return elementText(body, u"lock").toInt() == int(SyncFileItemEnums::LockStatus::LockedItem);
}

} // namespace Qiv
