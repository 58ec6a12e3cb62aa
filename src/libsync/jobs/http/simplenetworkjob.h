#pragma once

#include "network/abstractnetworkjob.h"

namespace Qiv {

/// Carries any one request for a caller and hands the finished reply back.
class SimpleNetworkJob : public AbstractNetworkJob
{
    Q_OBJECT
public:
    explicit SimpleNetworkJob(const AccountPtr &account, QObject *parent = nullptr);

    /// Sends the request and starts the job; the reply belongs to the job.
    QNetworkReply *startRequest(const QByteArray &verb, const QUrl &url,
        const QNetworkRequest &request = QNetworkRequest(), QIODevice *requestBody = nullptr);

Q_SIGNALS:
    void finishedSignal(QNetworkReply *reply);

private Q_SLOTS:
    bool finished() override;
};

} // namespace Qiv
