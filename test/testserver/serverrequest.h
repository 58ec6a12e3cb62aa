#pragma once

#include <QByteArray>
#include <QList>
#include <QPair>
#include <QSslCertificate>
#include <QString>
#include <QUrlQuery>

namespace Qiv::Testing {

/// One HTTP request as the test server received it.
struct ServerRequest
{
    using Header = QPair<QByteArray, QByteArray>;

    QByteArray method;
    /// The request target exactly as sent (path and query, percent-encoded).
    QByteArray target;
    /// The decoded path of the target.
    QString path;
    QUrlQuery query;
    QByteArray httpVersion;
    /// The headers in the order they were sent, names as sent.
    QList<Header> headers;
    QByteArray body;

    /// Milliseconds since the server started listening when the request was complete.
    qint64 receivedAtMsec = 0;
    /// Running number of the connection that carried the request (1 for the first).
    int connectionId = 0;
    bool encrypted = false;
    /// The certificate the client presented on an HTTPS connection (null when none).
    QSslCertificate clientCertificate;

    /// The value of the first header of that name, compared without regard to case; null when absent.
    [[nodiscard]] QByteArray header(const QByteArray &name) const;
    [[nodiscard]] bool hasHeader(const QByteArray &name) const;
    /// The number of headers of that name (compared without regard to case).
    [[nodiscard]] int headerCount(const QByteArray &name) const;
};

} // namespace Qiv::Testing
