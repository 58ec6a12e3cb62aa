#pragma once

#include "payload.h"

#include <QByteArray>
#include <QList>
#include <QPair>

namespace Qiv::Testing {

/// What the test server does with one request: an HTTP response and the way it is delivered
/// (at once, late, in small pieces, cut short, never, or not at all because the connection is
/// closed). The body is a payload, so that large files are sent from disk piece by piece.
class ServerResponse
{
public:
    using Header = QPair<QByteArray, QByteArray>;

    enum class Delivery {
        /// Send the response (after the delay, trickled when asked, cut short when asked).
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
    /// Replaces every header of that name by one with the value (an empty value removes them).
    ServerResponse &setHeader(const QByteArray &name, const QByteArray &value);
    ServerResponse &setStatus(int status);
    ServerResponse &setBody(const Payload &body);
    /// Waits this long after the request before sending anything.
    ServerResponse &withDelay(int msec);
    /// Sends the head at once and then the body in pieces of chunkSize bytes, one every intervalMsec.
    ServerResponse &trickled(int chunkSize, int intervalMsec);
    /// Announces the whole body but sends only its first `bytes` bytes, then closes the connection.
    ServerResponse &truncated(qint64 bytes);

    [[nodiscard]] int status() const { return _status; }
    /// The body's bytes (read from disk for a file payload: meant for small bodies).
    [[nodiscard]] QByteArray body() const { return _body.bytes(); }
    [[nodiscard]] const Payload &payload() const { return _body; }
    [[nodiscard]] const QList<Header> &headers() const { return _headers; }
    [[nodiscard]] QByteArray header(const QByteArray &name) const;
    [[nodiscard]] Delivery delivery() const { return _delivery; }
    [[nodiscard]] int delayMsec() const { return _delayMsec; }
    [[nodiscard]] int trickleChunkSize() const { return _trickleChunkSize; }
    [[nodiscard]] int trickleIntervalMsec() const { return _trickleIntervalMsec; }
    /// How many body bytes are sent before the connection is cut; negative: all of them.
    [[nodiscard]] qint64 truncatedAt() const { return _truncatedAt; }

    /// Status line and headers, with a Content-Length added unless the response names one (for
    /// HEAD requests the length of the body that a GET would carry).
    [[nodiscard]] QByteArray serializedHead() const;
    /// Whether the connection is to be closed after this response ("Connection: close").
    [[nodiscard]] bool closesConnection() const;
    /// Whether a response of this status carries a body at all.
    [[nodiscard]] bool mayHaveBody() const;

private:
    int _status = 200;
    Payload _body;
    QList<Header> _headers;
    Delivery _delivery = Delivery::Reply;
    int _delayMsec = 0;
    int _trickleChunkSize = 0;
    int _trickleIntervalMsec = 0;
    qint64 _truncatedAt = -1;
};

/// The text of an HTTP status ("Not Found" for 404); "Status" for codes it does not know.
QByteArray reasonPhrase(int status);

/// A date as HTTP headers and WebDAV properties write it ("Fri, 01 Mar 2024 12:30:00 GMT").
QByteArray httpDate(qint64 secondsSinceEpoch);

} // namespace Qiv::Testing
