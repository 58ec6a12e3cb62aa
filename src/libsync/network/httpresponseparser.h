#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QList>
#include <QPair>
#include <QString>
#include <utility>

namespace Qiv {

/// Reads one HTTP/1.1 response from the bytes of a connection as they arrive: the status line, the
/// header fields (at most 64 KiB in all), then a body delimited by "Content-Length", by
/// "Transfer-Encoding: chunked" or by the end of the connection. Interim 1xx responses are skipped.
/// Lengths repeated with the same value are one length (headers() then holds one field with it);
/// lengths that differ, or a length beside a transfer coding, make the response malformed.
/// Anything malformed, or a body larger than the bound, stops it with an error. The body is kept
/// until it is taken, which a caller that streams it does as it arrives.
class HttpResponseParser
{
public:
    using Header = QPair<QByteArray, QByteArray>;

    /// A body larger than maxBodySize bytes is an error.
    explicit HttpResponseParser(qint64 maxBodySize);

    /// Replaces the bound of the body (a negative size: no bound), for example once the head
    /// shows a body that is streamed.
    void setMaxBodySize(qint64 maxBodySize) { _maxBodySize = maxBodySize; }

    /// Consumes the bytes; false once the response is malformed (errorString() tells why).
    bool feed(const QByteArray &bytes);
    /// The connection ended: a body delimited by the end of the connection is then complete;
    /// any other unfinished response is not. False when the response is not complete.
    bool finishAtEnd();

    /// Whether anything was received.
    [[nodiscard]] bool hasReceived() const { return _received; }
    [[nodiscard]] bool headComplete() const { return _state >= State::Body; }
    [[nodiscard]] bool isComplete() const { return _state == State::Done; }
    [[nodiscard]] bool hasFailed() const { return _state == State::Failed; }
    [[nodiscard]] QString errorString() const { return _errorString; }

    [[nodiscard]] int statusCode() const { return _statusCode; }
    [[nodiscard]] QByteArray reasonPhrase() const { return _reasonPhrase; }
    /// The header fields in the order received, names as sent.
    [[nodiscard]] const QList<Header> &headers() const { return _headers; }
    /// The body bytes received and not taken yet.
    [[nodiscard]] const QByteArray &body() const { return _body; }
    /// Hands out the body bytes received since the last call.
    [[nodiscard]] QByteArray takeBody() { return std::exchange(_body, QByteArray()); }
    /// The body bytes received in all, taken or not.
    [[nodiscard]] qint64 bodySize() const { return _bodySize; }
    /// Whether the connection may carry another request after this response.
    [[nodiscard]] bool keepAlive() const { return _keepAlive; }

private:
    enum class State { StatusLine, HeaderFields, Body, ChunkSize, ChunkData, ChunkDataEnd, Trailer, Done, Failed };

    bool fail(const QString &error);
    /// Consumes what it can of the pending bytes; false once the response is malformed.
    bool parsePending();
    bool parseStatusLine(QByteArrayView line);
    bool parseHeaderLine(QByteArrayView line);
    bool endOfHead();
    bool appendBody(const char *data, qint64 size);
    /// Takes one line ending in CRLF (or LF) from the pending bytes, without its end.
    bool takeLine(QByteArrayView *line);
    /// The pending bytes not consumed yet.
    [[nodiscard]] QByteArrayView unconsumed() const { return QByteArrayView(_pending).sliced(_consumed); }

    qint64 _maxBodySize = 0;
    State _state = State::StatusLine;
    QByteArray _pending;
    /// The bytes at the start of _pending that have been consumed; dropped when feed() returns.
    qsizetype _consumed = 0;
    qint64 _headSize = 0;
    bool _received = false;
    int _statusCode = 0;
    QByteArray _reasonPhrase;
    QList<Header> _headers;
    QByteArray _body;
    qint64 _bodySize = 0;
    qint64 _remaining = -1; // body or chunk bytes still expected; -1: until the connection ends
    bool _http10 = false;
    bool _keepAlive = true;
    QString _errorString;
};

} // namespace Qiv
