#pragma once

#include "network/abstractnetworkjob.h"

#include <QElapsedTimer>
#include <QHttpMultiPart>
#include <QMap>
#include <chrono>
#include <memory>
#include <vector>

namespace Qiv {

class UploadDevice;

/// One file of a bulk upload: the device that reads its bytes (open for reading) and its part
/// headers, "X-File-Path" among them.
struct SingleUploadFileData
{
    std::unique_ptr<UploadDevice> _device;
    QMap<QByteArray, QByteArray> _headers;
};

/// Sends one bulk upload: a POST whose multipart/related body holds one part per file, each read
/// from its device while the request is sent. The receiver of finishedSignal() reads the reply.
class PutMultiFileJob : public AbstractNetworkJob
{
    Q_OBJECT
public:
    PutMultiFileJob(
        const AccountPtr &account, const QUrl &url, std::vector<SingleUploadFileData> parts, QObject *parent = nullptr);
    ~PutMultiFileJob() override;

    void start() override;

    /// The time since the request was sent.
    [[nodiscard]] std::chrono::milliseconds msSinceStart() const
    {
        return std::chrono::milliseconds(_requestTimer.elapsed());
    }

Q_SIGNALS:
    void finishedSignal();
    /// The bytes of the whole body sent so far, and its size.
    void uploadProgress(qint64 sent, qint64 total);

protected:
    bool finished() override;

private:
    QHttpMultiPart _body {QHttpMultiPart::RelatedType};
    std::vector<SingleUploadFileData> _parts;
    QUrl _url;
    QElapsedTimer _requestTimer;
};

} // namespace Qiv
