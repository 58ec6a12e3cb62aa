#pragma once

#include "network/abstractnetworkjob.h"

#include <QByteArray>
#include <QLoggingCategory>
#include <QNetworkRequest>
#include <QUrlQuery>

namespace Qiv {

Q_DECLARE_LOGGING_CATEGORY(lcCseJob)

/// The base of the requests about one encrypted folder in the server's end-to-end-encryption API:
/// the path is the API's base path, the resource ("meta-data/", "lock/", "encrypted/") and the
/// folder's file id. One request per job; only HTTP status 200 counts as success.
class E2eeFolderApiJob : public AbstractNetworkJob
{
    Q_OBJECT
protected:
    E2eeFolderApiJob(const AccountPtr &account, const QString &resource, const QByteArray &fileId, QObject *parent);

    /// The server speaks version 2 of the API (at least 2.0 in its capabilities).
    [[nodiscard]] bool usesApiVersion2() const;
    /// Sends the request to the job's path with the query; every request carries "OCS-APIREQUEST".
    void sendFolderRequest(const QByteArray &verb, const QUrlQuery &query, QNetworkRequest request = QNetworkRequest(),
        const QByteArray &body = QByteArray());
    /// The reply's HTTP status; 0 when no response arrived.
    [[nodiscard]] int httpStatus() const;
    /// The reply's body, for the log of failures.
    [[nodiscard]] QByteArray replyBody() const;

    QByteArray _fileId;
};

} // namespace Qiv
