#pragma once

#include "network/abstractnetworkjob.h"
#include "network/httperror.h"

#include <QDateTime>

namespace Qiv {

/// Asks the server for the ETag of one path with a depth-0 PROPFIND, and for what the path names: its
/// file id and whether it is a collection.
class RequestEtagJob : public AbstractNetworkJob
{
    Q_OBJECT
public:
    /// path is relative to the account's WebDAV root.
    RequestEtagJob(const AccountPtr &account, const QString &path, QObject *parent = nullptr);

    void start() override;

    /// Whether the reply named the path a collection. Valid in slots connected to the signals.
    [[nodiscard]] bool isCollection() const { return _isCollection; }
    /// The file id the reply gave the path, empty when it gave none. Valid in slots connected to
    /// the signals.
    [[nodiscard]] QByteArray fileId() const { return _fileId; }

Q_SIGNALS:
    /// The ETag and the server's time of the reply (invalid without a usable "Date" header).
    void etagRetrieved(const QByteArray &etag, const QDateTime &time);
    /// The ETag, or the error. A multistatus reply that carries no ETag is an error too.
    void finishedWithResult(const Qiv::HttpResult<QByteArray> &etag);

private:
    bool finished() override;

    bool _isCollection = false;
    QByteArray _fileId;
};

} // namespace Qiv
