#pragma once

#include "payload.h"

#include <QByteArray>
#include <QList>
#include <QPair>
#include <QSslCertificate>
#include <QString>
#include <QUrlQuery>

namespace Qiv::Testing {

/// One HTTP request as the test server received it, and its entry in the server's request log.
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
    /// The body, when the server kept it in memory.
    QByteArray body;
    /// The body, when it was larger than the server keeps in memory (a temporary file); empty
    /// otherwise. The request log drops it, so that the file goes away after the request.
    Payload spooledBody;
    /// The size of the body, wherever it is.
    qint64 bodySize = 0;

    /// Milliseconds since the server started listening when the request was complete.
    qint64 receivedAtMsec = 0;
    /// Microseconds since the server started listening when the head of the request had arrived.
    qint64 startedAtUsec = 0;
    /// Microseconds since the server started listening when the last byte of the response was
    /// handed to the connection, or when the connection closed without one; 0 while in flight.
    qint64 finishedAtUsec = 0;
    /// The status the server answered with; 0 while in flight and for requests it never answered.
    int responseStatus = 0;
    /// Running number of the connection that carried the request (1 for the first).
    int connectionId = 0;
    bool encrypted = false;
    /// The certificate the client presented on an HTTPS connection (null when none).
    QSslCertificate clientCertificate;

    /// The body, in memory or in its temporary file.
    [[nodiscard]] Payload payload() const;
    /// The value of the first header of that name, compared without regard to case; null when absent.
    [[nodiscard]] QByteArray header(const QByteArray &name) const;
    [[nodiscard]] bool hasHeader(const QByteArray &name) const;
    /// The number of headers of that name (compared without regard to case).
    [[nodiscard]] int headerCount(const QByteArray &name) const;
};

} // namespace Qiv::Testing
