#include "propagation/transfer/polljob.h"

#include "account/account.h"
#include "network/accessmanager.h"
#include "network/httplogger.h"
#include "propagation/replyerrors.h"
#include "syncjournaldb.h"
#include "timings.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QLoggingCategory>
#include <QTimer>

namespace Qiv {

Q_LOGGING_CATEGORY(lcPollJob, "corvyn.sync.networkjob.poll", QtInfoMsg)

namespace {
constexpr auto requestTimeout = std::chrono::milliseconds(120 * 1000);
} // namespace

PollJob::PollJob(const AccountPtr &account, const QString &pollPath, const SyncFileItemPtr &item,
    SyncJournalDb *journal, const QString &localPath, QObject *parent)
    : AbstractNetworkJob(account, pollPath, parent)
    , _journal(journal)
    , _localPath(localPath)
    , _item(item)
{
}

void PollJob::start()
{
    setTimeout(requestTimeout.count());

    // The status location is a path on the account's host, outside the account's own path. Only
    // scheme, host and port are taken over: user information never goes into the URL.
    const QUrl accountUrl = account()->url().adjusted(QUrl::RemoveUserInfo);
    QString text = accountUrl.scheme() + QLatin1String("://") + accountUrl.authority();
    if (!path().startsWith(QLatin1Char('/')))
        text += QLatin1Char('/');
    text += path();
    sendRequest("GET", QUrl::fromUserInput(text));
    AbstractNetworkJob::start();
}

void PollJob::removePollInfo()
{
    SyncJournalDb::PollInfo info;
    info._path = _item->_file;
    // Should the removal fail, the next run asks for the outcome once more.
    if (!_journal->setPollInfo(info))
        qCWarning(lcPollJob) << "Could not remove the poll record of" << _item->_file;
    _journal->commit(QStringLiteral("remove poll info"));
}

bool PollJob::finished()
{
    QNetworkReply *reply = this->reply();
    const auto error = reply->error();
    if (error != QNetworkReply::NoError) {
        _item->_httpErrorCode = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        _item->setRequestId(requestId());
        _item->_status = classifyError(error, _item->_httpErrorCode);
        _item->setErrorString(errorString());
        const auto exception = getExceptionFromReply(reply);
        _item->setErrorExceptionName(QString::fromUtf8(exception.first));
        _item->setErrorExceptionMessage(QString::fromUtf8(exception.second));

        if (_item->_status != SyncFileItem::FatalError && _item->_httpErrorCode < 400) {
            // A transient failure (the connection closed again): ask once more a little later.
            QTimer::singleShot(Timings::current().pollRetryAfterError, this, &PollJob::start);
            return false;
        }
        // Without a connection, or while the server is unavailable, the next run asks again.
        if (_item->_status != SyncFileItem::FatalError && _item->_httpErrorCode != 503)
            removePollInfo();
        Q_EMIT finishedSignal();
        return true;
    }

    const QByteArray body = reply->readAll().trimmed();
    QJsonParseError parseError {};
    const QJsonDocument document = QJsonDocument::fromJson(body, &parseError);
    const QJsonObject status = document.object();
    qCInfo(lcPollJob) << ">" << HttpLogger::quotableBody(body) << "<"
                      << reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt() << status
                      << parseError.errorString();

    if (parseError.error != QJsonParseError::NoError) {
        _item->setErrorString(tr("Invalid JSON reply from the poll URL"));
        _item->_status = SyncFileItem::NormalError;
        Q_EMIT finishedSignal();
        return true;
    }

    const QString state = status.value(QLatin1String("status")).toString();
    if (state == QLatin1String("init") || state == QLatin1String("started")) {
        QTimer::singleShot(Timings::current().pollInterval, this, &PollJob::start);
        return false;
    }

    _item->setResponseTimeStamp(responseTimestamp());
    _item->_httpErrorCode = status.value(QLatin1String("errorCode")).toInt();

    if (state == QLatin1String("finished")) {
        _item->_status = SyncFileItem::Success;
        _item->_fileId = status.value(QLatin1String("fileId")).toString().toUtf8();

        SyncJournalFileRecord record;
        if (_journal->getFileRecord(_item->destination().toUtf8(), &record) && record.isValid()
            && record._etag != _item->_etag)
            _item->updateLockStateFromDbRecord(record);
        _item->_etag = parseEtag(status.value(QLatin1String("ETag")).toString().toUtf8().constData());
    } else {
        // An error reported by the server's job; its error code selects the status as for a reply.
        _item->_status = classifyError(QNetworkReply::UnknownContentError, _item->_httpErrorCode);
        _item->setErrorString(status.value(QLatin1String("errorMessage")).toString());
    }

    removePollInfo();
    Q_EMIT finishedSignal();
    return true;
}

} // namespace Qiv

#include "moc_polljob.cpp"
