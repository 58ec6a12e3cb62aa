#pragma once

#include "network/abstractnetworkjob.h"

namespace Qiv {

/// Sends any verb to a path of the user's WebDAV tree, or to a full URL, and hands the finished
/// reply back; the caller reads status and error from it.
class SimpleFileJob : public AbstractNetworkJob
{
    Q_OBJECT
public:
    /// path is relative to the account's WebDAV root.
    SimpleFileJob(const AccountPtr &account, const QString &path, QObject *parent = nullptr);

    /// Sends to the job's path. The body device stays the caller's and must live until the job has
    /// finished.
    QNetworkReply *startRequest(
        const QByteArray &verb, const QNetworkRequest &request = QNetworkRequest(), QIODevice *requestBody = nullptr);
    QNetworkReply *startRequest(const QByteArray &verb, const QUrl &url,
        const QNetworkRequest &request = QNetworkRequest(), QIODevice *requestBody = nullptr);

Q_SIGNALS:
    void finishedSignal(QNetworkReply *reply);

protected Q_SLOTS:
    bool finished() override;

private:
    QByteArray _verb;
};

} // namespace Qiv
