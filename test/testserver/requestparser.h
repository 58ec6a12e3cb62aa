#pragma once

#include "serverrequest.h"

#include <QByteArray>
#include <QList>
#include <QString>

namespace Qiv::Testing {

/// Incremental parser of HTTP/1.1 requests: bytes go in as they arrive on a connection, complete
/// requests come out. Understands Content-Length and chunked transfer coding of request bodies.
class RequestParser
{
public:
    /// Appends received bytes and returns the requests completed by them, in order.
    /// After a malformed request the parser stops and reports an error.
    QList<ServerRequest> feed(const QByteArray &data);

    [[nodiscard]] bool hasError() const { return !_error.isEmpty(); }
    [[nodiscard]] QString errorString() const { return _error; }
    /// Whether a request has begun but is not complete yet.
    [[nodiscard]] bool inProgress() const { return _phase != Phase::Head || !_buffer.isEmpty(); }

private:
    enum class Phase { Head, FixedBody, ChunkSize, ChunkData, ChunkTrailer };

    bool parseHead(const QByteArray &head);
    bool step(QList<ServerRequest> &completed);
    void fail(const QString &error);

    QByteArray _buffer;
    Phase _phase = Phase::Head;
    ServerRequest _current;
    qint64 _remaining = 0;
    QString _error;
};

} // namespace Qiv::Testing
