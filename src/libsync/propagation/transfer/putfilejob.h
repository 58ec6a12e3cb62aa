#pragma once

#include "network/abstractnetworkjob.h"

#include <QElapsedTimer>
#include <QMap>
#include <QPointer>
#include <chrono>
#include <memory>

namespace Qiv {

class UploadDevice;

/// Sends one PUT whose body is an upload device: a whole file, or one chunk of it. The reply is
/// evaluated by the receiver of finishedSignal().
class PUTFileJob : public AbstractNetworkJob
{
    Q_OBJECT
public:
    /// path is relative to the account's WebDAV root.
    PUTFileJob(const AccountPtr &account, const QString &path, std::unique_ptr<UploadDevice> device,
        const QMap<QByteArray, QByteArray> &headers, int chunk, QObject *parent = nullptr);
    PUTFileJob(const AccountPtr &account, const QUrl &url, std::unique_ptr<UploadDevice> device,
        const QMap<QByteArray, QByteArray> &headers, int chunk, QObject *parent = nullptr);

    void start() override;

    /// The job's own error (the body could not be read), else the request's.
    [[nodiscard]] QString errorString() const override;

    [[nodiscard]] int chunk() const { return _chunk; }
    /// Whether the body device has handed out its whole range.
    [[nodiscard]] bool deviceAtEnd() const;
    /// The time since the request was sent.
    [[nodiscard]] std::chrono::milliseconds msSinceStart() const
    {
        return std::chrono::milliseconds(_requestTimer.elapsed());
    }

Q_SIGNALS:
    void finishedSignal();
    void uploadProgress(qint64 sent, qint64 total);

protected:
    void newReplyHook(QNetworkReply *reply) override;
    bool finished() override;
    /// Lowered to half the body's share of a bandwidth limit that holds the body back.
    [[nodiscard]] qint64 minimumTransferRate() const override;

private:
    QPointer<UploadDevice> _device;
    QMap<QByteArray, QByteArray> _headers;
    QString _errorString;
    QUrl _url;
    QElapsedTimer _requestTimer;
    int _chunk = 0;
};

} // namespace Qiv
