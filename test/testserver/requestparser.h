#pragma once

#include "payloadbuilder.h"
#include "serverrequest.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <functional>
#include <memory>

namespace Qiv::Testing {

/// Incremental parser of HTTP/1.1 requests: bytes go in as they arrive on a connection, complete
/// requests come out. Understands Content-Length and chunked transfer coding of request bodies;
/// bodies beyond the spool limit go into temporary files as they arrive.
class RequestParser
{
public:
    using HeadHandler = std::function<void(const ServerRequest &head)>;
    using BodyTarget = std::function<BodyPlace(const ServerRequest &head)>;

    RequestParser();
    ~RequestParser();

    /// Where large bodies go; by default everything stays in memory.
    void setSpool(const SpoolSettings &settings) { _spool = settings; }
    /// Called with each request as soon as its head is complete, before its body arrives.
    void setHeadHandler(HeadHandler handler) { _headHandler = std::move(handler); }
    /// Asked with each request's head where its body goes; none: the spool decides.
    void setBodyTarget(BodyTarget target) { _bodyTarget = std::move(target); }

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
    bool appendBody(const QByteArray &bytes);
    void fail(const QString &error);

    SpoolSettings _spool = {QString(), 0};
    HeadHandler _headHandler;
    BodyTarget _bodyTarget;
    QByteArray _buffer;
    Phase _phase = Phase::Head;
    ServerRequest _current;
    std::unique_ptr<PayloadBuilder> _body;
    qint64 _remaining = 0;
    QString _error;
};

} // namespace Qiv::Testing
