#pragma once

#include "e2ee/e2eefolderapijob.h"

#include <QJsonDocument>

namespace Qiv {

/// Fetches the encrypted metadata document of one end-to-end-encrypted folder, named by its file id.
class GetMetadataApiJob : public E2eeFolderApiJob
{
    Q_OBJECT
public:
    GetMetadataApiJob(const AccountPtr &account, const QByteArray &fileId, QObject *parent = nullptr);

    /// The signature the server sent with the document (API version 2 and later); empty before the
    /// reply and under version 1.
    [[nodiscard]] const QByteArray &signature() const { return _signature; }

public Q_SLOTS:
    void start() override;

Q_SIGNALS:
    /// The whole OCS reply as received; statusCode is 200. Comes before jsonReceived.
    void replyReceived(const QByteArray &reply, int statusCode);
    /// The whole OCS reply (empty when unreadable); statusCode is 200. The reply is parsed only when
    /// this signal has a receiver.
    void jsonReceived(const QJsonDocument &json, int statusCode);
    void error(const QByteArray &fileId, int httpReturnCode);

protected:
    bool finished() override;

private:
    QByteArray _signature;
};

} // namespace Qiv
