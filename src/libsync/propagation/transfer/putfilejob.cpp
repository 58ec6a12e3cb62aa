/*
 * Sends a PUT whose body is read from a device the job owns, and signals its receivers once the
 * request has ended. The constructors take over device, headers and target; start() builds the
 * request from them, and newReplyHook() forwards the upload progress of a reply. finished() stores
 * a read error of the body before it emits finishedSignal(), so a receiver that calls
 * errorString() already gets that text.
 */
#include "propagation/transfer/putfilejob.h"

#include "account/account.h"
#include "logline.h"
#include "network/httplogger.h"
#include "network/uploaddevice.h"
#include "propagation/transfer/bandwidthmanager.h"

#include <QLoggingCategory>

namespace Qiv {

Q_LOGGING_CATEGORY(lcPutJob, "corvyn.sync.networkjob.put", QtInfoMsg)

PUTFileJob::PUTFileJob(const AccountPtr &account, const QString &path, std::unique_ptr<UploadDevice> device,
    const QMap<QByteArray, QByteArray> &headers, int chunk, QObject *parent)
    : AbstractNetworkJob(account, path, parent)
    , _device(device.release())
    , _headers(headers)
    , _chunk(chunk)
{
    // The QObject parent replaces the unique_ptr as owner: the device dies with the job, and the
    // QPointer turns null if it is deleted earlier.
    _device->setParent(this);
}

PUTFileJob::PUTFileJob(const AccountPtr &account, const QUrl &url, std::unique_ptr<UploadDevice> device,
    const QMap<QByteArray, QByteArray> &headers, int chunk, QObject *parent)
    : PUTFileJob(account, QString(), std::move(device), headers, chunk, parent)
{
    _url = url;
}

void PUTFileJob::start()
{
    QNetworkRequest request;
    for (auto it = _headers.cbegin(); it != _headers.cend(); ++it)
        request.setRawHeader(it.key(), it.value());
    request.setPriority(QNetworkRequest::LowPriority);

    // The path constructor leaves _url invalid, which selects the address built from the account's
    // WebDAV root.
    const QUrl url = _url.isValid() ? _url : makeDavUrl(path());
    sendRequest("PUT", url, request, _device.data());

    if (reply()->error() != QNetworkReply::NoError)
        qCWarning(lcPutJob) << " Network error: " << reply()->errorString();

    connect(this, &AbstractNetworkJob::networkActivity, account().data(), &Account::propagatorNetworkActivity);
    _requestTimer.start();
    AbstractNetworkJob::start();
}

void PUTFileJob::newReplyHook(QNetworkReply *reply)
{
    // Every reply (a resend too) reports its progress as the job's.
    connect(reply, &QNetworkReply::uploadProgress, this, [this](qint64 sent, qint64 total) {
        qCDebug(lcPutJob) << requestId() << "upload progress" << sent << total;
        Q_EMIT uploadProgress(sent, total);
    });
}

bool PUTFileJob::deviceAtEnd() const
{
    return _device && _device->atEnd();
}

qint64 PUTFileJob::minimumTransferRate() const
{
    const qint64 minimum = AbstractNetworkJob::minimumTransferRate();
    if (!_device || !_device->isBandwidthLimited())
        return minimum;
    // The quota can lower the base rate but not raise it: a base of 2000 with a pace of 500 gives
    // 500, with a pace of 5000 it stays 2000.
    return std::min(minimum, BandwidthManager::paceWithinQuota(_device->bandwidthShare()));
}

QString PUTFileJob::errorString() const
{
    return _errorString.isEmpty() ? AbstractNetworkJob::errorString() : _errorString;
}

bool PUTFileJob::finished()
{
    if (_device) {
        // A read failure counts only if the request failed too; its text is taken before the
        // device is closed.
        if (reply()->error() != QNetworkReply::NoError && _device->readFailed())
            _errorString = _device->errorString();
        _device->close();
    }

    if (lcPutJob().isInfoEnabled()) {
        LogLine line;
        line << "PUT of" << HttpLogger::loggableRequestUrl(*reply()) << "FINISHED WITH STATUS" << replyStatusString()
             << reply()->attribute(QNetworkRequest::HttpStatusCodeAttribute)
             << reply()->attribute(QNetworkRequest::HttpReasonPhraseAttribute);
        line.write(lcPutJob());
    }

    Q_EMIT finishedSignal();
    return true;
}

} // namespace Qiv

#include "moc_putfilejob.cpp"
