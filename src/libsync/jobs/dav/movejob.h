#pragma once

#include "network/abstractnetworkjob.h"

#include <QMap>
#include <QUrl>

namespace Qiv {

/// Moves or renames one remote item with MOVE; the job makes no judgement on the status, its users
/// read the reply.
class MoveJob : public AbstractNetworkJob
{
    Q_OBJECT
public:
    /// Moves the item at path (relative to the account's WebDAV root) to destination, an absolute
    /// server path. An item that exists at the destination is never replaced ("Overwrite: F").
    MoveJob(const AccountPtr &account, const QString &path, const QString &destination, QObject *parent = nullptr);
    /// Moves the item at url to destination with exactly the extra headers given (the overwrite
    /// rule among them, when the caller needs one).
    MoveJob(const AccountPtr &account, const QUrl &url, const QString &destination,
        const QMap<QByteArray, QByteArray> &extraHeaders, QObject *parent = nullptr);

    /// Sends the request header with the value, in place of one of that name given before; with
    /// "If-Match" and an ETag the server moves the item only while it has that ETag (412 otherwise).
    void setExtraHeader(const QByteArray &name, const QByteArray &value);

    void start() override;

Q_SIGNALS:
    void finishedSignal();

private:
    bool finished() override;

    QString _destination;
    QUrl _url;
    QMap<QByteArray, QByteArray> _extraHeaders;
};

} // namespace Qiv
