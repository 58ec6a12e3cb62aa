#pragma once

#include "network/abstractnetworkjob.h"

namespace Qiv {

/// Carries any one request for a caller and hands the finished reply back.
class SimpleNetworkJob : public AbstractNetworkJob
{
    Q_OBJECT
public:
    explicit SimpleNetworkJob(const AccountPtr &account, QObject *parent = nullptr);

    /// Sends the request and starts the job; the reply belongs to the job. The body device stays
    /// the caller's and must live until the job has finished.
    QNetworkReply *startRequest(const QByteArray &verb, const QUrl &url,
        const QNetworkRequest &request = QNetworkRequest(), QIODevice *requestBody = nullptr);
    /// The same with a body device that the job takes over and deletes with itself.
    QNetworkReply *startRequest(const QByteArray &verb, const QUrl &url, const QNetworkRequest &request,
        std::unique_ptr<QIODevice> requestBody);

Q_SIGNALS:
    void finishedSignal(QNetworkReply *reply);

private Q_SLOTS:
    bool finished() override;
};

} // namespace Qiv
