#pragma once

#include "network/abstractnetworkjob.h"

#include <QMap>
#include <QUrl>

namespace Qiv {

/// Creates one remote folder with MKCOL.
class MkColJob : public AbstractNetworkJob
{
    Q_OBJECT
public:
    /// path is relative to the account's WebDAV root.
    MkColJob(const AccountPtr &account, const QString &path, QObject *parent = nullptr);
    MkColJob(const AccountPtr &account, const QString &path, const QMap<QByteArray, QByteArray> &extraHeaders,
        QObject *parent = nullptr);
    /// Creates the folder at a full URL.
    MkColJob(const AccountPtr &account, const QUrl &url, const QMap<QByteArray, QByteArray> &extraHeaders,
        QObject *parent = nullptr);

    void start() override;

Q_SIGNALS:
    void finishedWithError(QNetworkReply *reply);
    void finishedWithoutError();

private:
    bool finished() override;

    QUrl _url;
    QMap<QByteArray, QByteArray> _extraHeaders;
};

} // namespace Qiv
