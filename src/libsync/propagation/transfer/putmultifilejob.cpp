#include "propagation/transfer/putmultifilejob.h"

#include "account/account.h"
#include "network/httplogger.h"
#include "network/uploaddevice.h"

#include <QLoggingCategory>

namespace Qiv {

Q_LOGGING_CATEGORY(lcPutMultiFileJob, "corvyn.sync.networkjob.put.multi", QtInfoMsg)

PutMultiFileJob::PutMultiFileJob(
    const AccountPtr &account, const QUrl &url, std::vector<SingleUploadFileData> parts, QObject *parent)
    : AbstractNetworkJob(account, QString(), parent)
    , _parts(std::move(parts))
    , _url(url)
{
}

PutMultiFileJob::~PutMultiFileJob()
{
    // The reply reads from the body and its devices: it goes before them.
    delete reply();
}

void PutMultiFileJob::start()
{
    QNetworkRequest request;
    request.setPriority(QNetworkRequest::LowPriority);
    for (const auto &part : _parts) {
        // The bandwidth manager does not hold a part back.
        part._device->setChoked(false);
        part._device->setBandwidthLimited(false);

        // The part's bytes are read from its device while the request is sent, never held whole.
        QHttpPart httpPart;
        for (auto it = part._headers.cbegin(); it != part._headers.cend(); ++it)
            httpPart.setRawHeader(it.key(), it.value());
        // An empty file has an empty body: its device has nothing to read.
        if (part._device->size() > 0)
            httpPart.setBodyDevice(part._device.get());
        _body.append(httpPart);
    }

    sendRequest("POST", _url, request, &_body);

    if (reply()->error() != QNetworkReply::NoError)
        qCWarning(lcPutMultiFileJob) << " Network error: " << reply()->errorString();

    connect(reply(), &QNetworkReply::uploadProgress, this, [this](qint64 sent, qint64 total) {
        qCDebug(lcPutMultiFileJob) << requestId() << "upload progress" << sent << total;
        Q_EMIT uploadProgress(sent, total);
    });
    connect(this, &AbstractNetworkJob::networkActivity, account().data(), &Account::propagatorNetworkActivity);
    _requestTimer.start();
    AbstractNetworkJob::start();
}

bool PutMultiFileJob::finished()
{
    qCInfo(lcPutMultiFileJob) << "POST of" << HttpLogger::loggableUrl(reply()->request().url()) << path()
                              << "FINISHED WITH STATUS" << replyStatusString()
                              << reply()->attribute(QNetworkRequest::HttpStatusCodeAttribute)
                              << reply()->attribute(QNetworkRequest::HttpReasonPhraseAttribute);

    for (const auto &part : _parts) {
        if (!part._device->isOpen())
            continue;
        if (part._device->readFailed())
            qCWarning(lcPutMultiFileJob) << "oneDevice has error:" << part._device->errorString();
        part._device->close();
    }

    Q_EMIT finishedSignal();
    return true;
}

} // namespace Qiv

#include "moc_putmultifilejob.cpp"
