#pragma once

#include "network/abstractnetworkjob.h"

#include <QMap>

namespace Qiv {

/// Sets WebDAV properties of one path with PROPPATCH.
class ProppatchJob : public AbstractNetworkJob
{
    Q_OBJECT
public:
    /// path is relative to the account's WebDAV root.
    ProppatchJob(const AccountPtr &account, const QString &path, QObject *parent = nullptr);

    void start() override;

    /// Keys are a namespace URI, a colon and the local name (split at the last colon); a key
    /// without a colon has no namespace. Values are sent as text, escaped where XML needs it.
    void setProperties(const QMap<QByteArray, QByteArray> &properties);
    [[nodiscard]] QMap<QByteArray, QByteArray> properties() const;

Q_SIGNALS:
    void success();
    void finishedWithError();

private Q_SLOTS:
    bool finished() override;

private:
    QMap<QByteArray, QByteArray> _properties;
};

} // namespace Qiv
