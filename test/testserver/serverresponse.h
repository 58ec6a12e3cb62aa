#pragma once

#include <QByteArray>
#include <QList>
#include <QPair>

namespace Qiv::Testing {

/// What the test server does with one request: an HTTP response and the way it is delivered
/// (at once, late, in small pieces, never, or not at all because the connection is closed).
class ServerResponse
{
public:
    using Header = QPair<QByteArray, QByteArray>;

    enum class Delivery {
        /// Send the response (after the delay, trickled when asked).
        Reply,
        /// Read the request and never answer; the connection stays open.
        Hang,
        /// Read the request and close the connection without answering.
        CloseBeforeReply,
    };

    ServerResponse() = default;
    explicit ServerResponse(int status, const QByteArray &body = {}, const QByteArray &contentType = {});

    static ServerResponse redirect(int status, const QByteArray &location);
    static ServerResponse hang();
    static ServerResponse closeConnection();

    /// Adds a header (several of the same name are allowed); returns the response for chaining.
    ServerResponse &withHeader(const QByteArray &name, const QByteArray &value);
    /// Waits this long after the request before sending anything.
    ServerResponse &withDelay(int msec);
    /// Sends the head at once and then the body in pieces of chunkSize bytes, one every intervalMsec.
    ServerResponse &trickled(int chunkSize, int intervalMsec);

    [[nodiscard]] int status() const { return _status; }
    [[nodiscard]] const QByteArray &body() const { return _body; }
    [[nodiscard]] const QList<Header> &headers() const { return _headers; }
    [[nodiscard]] QByteArray header(const QByteArray &name) const;
    [[nodiscard]] Delivery delivery() const { return _delivery; }
    [[nodiscard]] int delayMsec() const { return _delayMsec; }
    [[nodiscard]] int trickleChunkSize() const { return _trickleChunkSize; }
    [[nodiscard]] int trickleIntervalMsec() const { return _trickleIntervalMsec; }

    /// Status line and headers, with a Content-Length added unless the response names one
    /// (or, for HEAD requests, the length of the body that a GET would carry).
    [[nodiscard]] QByteArray serializedHead() const;
    /// Whether the connection is to be closed after this response ("Connection: close").
    [[nodiscard]] bool closesConnection() const;

private:
    int _status = 200;
    QByteArray _body;
    QList<Header> _headers;
    Delivery _delivery = Delivery::Reply;
    int _delayMsec = 0;
    int _trickleChunkSize = 0;
    int _trickleIntervalMsec = 0;
};

} // namespace Qiv::Testing
