/*
 * Turns a byte stream into complete HTTP requests with a state machine. feed() adds bytes to a
 * buffer and repeats step() until it needs more input or fails; a step takes what it can use from
 * the front of the buffer and sets the next phase. The head prepares a body builder, which then
 * receives the body by length or chunk by chunk. Completion resets the state for a further request
 * in the same buffer, while an error is final and makes later feeds return nothing.
 */
#include "requestparser.h"

#include "contentchecksum.h"

#include <QUrl>

namespace Qiv::Testing {

namespace {
const QByteArray crlf = QByteArrayLiteral("\r\n");
}

RequestParser::RequestParser() = default;

RequestParser::~RequestParser() = default;

QList<ServerRequest> RequestParser::feed(const QByteArray &data)
{
    QList<ServerRequest> completed;
    if (hasError())
        return completed;
    _buffer += data;
    // One call can complete several requests; those completed before an error are still returned.
    while (step(completed)) { }
    return completed;
}

void RequestParser::fail(const QString &error)
{
    _error = error;
    _buffer.clear();
    _body.reset();
}

bool RequestParser::appendBody(const QByteArray &bytes)
{
    if (_body->append(bytes))
        return true;
    // The message is composed before fail() runs, because fail() destroys the builder that it is
    // read from.
    fail(QStringLiteral("cannot store the request body: %1").arg(_body->errorString()));
    return false;
}

// Advances the state machine by one step; false when more bytes are needed or parsing failed.
bool RequestParser::step(QList<ServerRequest> &completed)
{
    if (hasError())
        return false;

    // Stores the body in one of two places, by whether it was spooled to a file, and sets the size
    // in both cases. Returning true lets step() go on with a request that is already buffered
    // behind this one.
    const auto finishRequest = [&] {
        const Payload body = _body->take();
        _current.bodySize = body.size();
        if (body.isFile())
            _current.spooledBody = body;
        else
            _current.body = body.bytes();
        completed.append(_current);
        _current = ServerRequest();
        _body.reset();
        _phase = Phase::Head;
        return true;
    };

    switch (_phase) {
    case Phase::Head: {
        // Nothing is consumed until the whole terminator is there, so a head split over several
        // reads is found later.
        const auto end = _buffer.indexOf("\r\n\r\n");
        if (end < 0)
            return false;
        const QByteArray head = _buffer.left(end);
        _buffer.remove(0, end + 4);
        if (!parseHead(head))
            return false;
        _body = std::make_unique<PayloadBuilder>(_spool);
        // A body with a checksum to verify is hashed on its way in, not read again afterwards.
        for (const auto &entry : ContentChecksum::parseList(_current.header("VU-Checksum")))
            _body->computeChecksum(entry.first);
        if (auto place = _bodyTarget ? _bodyTarget(_current) : BodyPlace(); place.file)
            _body->writeInto(std::move(place));
        // This runs before the length is checked, so the handler also sees heads whose
        // Content-Length is then refused.
        if (_headHandler)
            _headHandler(_current);
        // Chunked coding takes precedence over a Content-Length in the same head.
        if (_current.header("Transfer-Encoding").toLower().contains("chunked")) {
            _phase = Phase::ChunkSize;
            return true;
        }
        const QByteArray lengthText = _current.header("Content-Length").trimmed();
        bool ok = true;
        _remaining = lengthText.isEmpty() ? 0 : lengthText.toLongLong(&ok);
        if (!ok || _remaining < 0) {
            fail(QStringLiteral("invalid Content-Length"));
            return false;
        }
        // A request without a body must finish here, since the FixedBody phase waits for at least
        // one byte.
        if (_remaining == 0)
            return finishRequest();
        _phase = Phase::FixedBody;
        return true;
    }
    case Phase::FixedBody: {
        if (_buffer.isEmpty())
            return false;
        // With 10 bytes remaining and 14 buffered, 10 go to the body and 4 stay as the start of
        // the next request.
        const qint64 take = qMin<qint64>(_remaining, _buffer.size());
        if (!appendBody(take == _buffer.size() ? _buffer : _buffer.left(take)))
            return false;
        _buffer.remove(0, take);
        _remaining -= take;
        return _remaining == 0 ? finishRequest() : false;
    }
    case Phase::ChunkSize: {
        const auto end = _buffer.indexOf(crlf);
        if (end < 0)
            return false;
        QByteArray sizeText = _buffer.left(end);
        _buffer.remove(0, end + 2);
        // Chunk extensions are ignored: "1a;name=value" is read as hexadecimal 1a, a chunk of 26
        // bytes.
        if (const auto semicolon = sizeText.indexOf(';'); semicolon >= 0)
            sizeText.truncate(semicolon);
        bool ok = false;
        _remaining = sizeText.trimmed().toLongLong(&ok, 16);
        if (!ok || _remaining < 0) {
            fail(QStringLiteral("invalid chunk size"));
            return false;
        }
        _phase = _remaining == 0 ? Phase::ChunkTrailer : Phase::ChunkData;
        return true;
    }
    case Phase::ChunkData: {
        // The chunk's data and the line break after it.
        if (_buffer.size() < _remaining + 2)
            return false;
        if (_buffer.mid(_remaining, 2) != crlf) {
            fail(QStringLiteral("chunk not terminated"));
            return false;
        }
        if (!appendBody(_buffer.left(_remaining)))
            return false;
        _buffer.remove(0, _remaining + 2);
        _phase = Phase::ChunkSize;
        return true;
    }
    case Phase::ChunkTrailer: {
        // Trailer fields are read and dropped up to the empty line.
        const auto end = _buffer.indexOf(crlf);
        if (end < 0)
            return false;
        _buffer.remove(0, end + 2);
        // A line break at position 0 is the empty line that ends the request; after any other line
        // the next step reads on.
        return end == 0 ? finishRequest() : true;
    }
    }
    return false;
}

bool RequestParser::parseHead(const QByteArray &head)
{
    const QList<QByteArray> lines = head.split('\n');
    // Trimming removes the carriage return left by the split. The parts must be separated by
    // single spaces, as a double space yields an empty fourth part and is refused.
    const QList<QByteArray> requestLine = lines.first().trimmed().split(' ');
    if (requestLine.size() != 3 || !requestLine.at(2).startsWith("HTTP/")) {
        fail(QStringLiteral("malformed request line"));
        return false;
    }
    _current.method = requestLine.at(0);
    _current.target = requestLine.at(1);
    _current.httpVersion = requestLine.at(2);

    QByteArray pathPart = _current.target;
    // An absolute-form target ("http://host/path") names the path after the authority.
    if (const auto scheme = pathPart.indexOf("://"); scheme > 0 && !pathPart.startsWith('/')) {
        const auto pathStart = pathPart.indexOf('/', scheme + 3);
        pathPart = pathStart < 0 ? QByteArray("/") : pathPart.mid(pathStart);
    }
    QByteArray queryPart;
    // The query is split off before the path is decoded, so an encoded "%3F" stays part of the
    // path.
    if (const auto question = pathPart.indexOf('?'); question >= 0) {
        queryPart = pathPart.mid(question + 1);
        pathPart.truncate(question);
    }
    _current.path = QUrl::fromPercentEncoding(pathPart);
    _current.query = QUrlQuery(QString::fromLatin1(queryPart));

    for (qsizetype i = 1; i < lines.size(); ++i) {
        const QByteArray line = lines.at(i).trimmed();
        if (line.isEmpty())
            continue;
        // Only the first colon separates, so "Host: a:80" has the value "a:80"; a line with no
        // name before the colon is refused.
        const auto colon = line.indexOf(':');
        if (colon <= 0) {
            fail(QStringLiteral("malformed header line"));
            return false;
        }
        _current.headers.append({line.left(colon).trimmed(), line.mid(colon + 1).trimmed()});
    }
    return true;
}

} // namespace Qiv::Testing
