#include "network/httpresponseparser.h"

#include <QCoreApplication>
#include <algorithm>
#include <array>
#include <string_view>

namespace Qiv {

namespace {
constexpr qint64 maxHeadSize = 64 * 1024;
/// The longest chunk-size line (size and extensions, without its line end), however it arrives.
constexpr qsizetype maxChunkSizeLine = 1024;

QString parserError(const char *text)
{
    return QCoreApplication::translate("HttpResponseParser", text);
}

/// Whether the character may appear in a token (a header field's name).
constexpr bool isTokenCharacter(unsigned char c)
{
    constexpr std::string_view separators = "()<>@,;:\\\"/[]?={} \t";
    return c > 32 && c < 127 && separators.find(char(c)) == std::string_view::npos;
}

/// isTokenCharacter() of each byte.
constexpr auto tokenCharacters = [] {
    std::array<bool, 256> table {};
    for (int c = 0; c < 256; ++c)
        table[c] = isTokenCharacter(static_cast<unsigned char>(c));
    return table;
}();

bool isToken(QByteArrayView name)
{
    return !name.isEmpty()
        && std::all_of(name.begin(), name.end(), [](char c) { return tokenCharacters[static_cast<unsigned char>(c)]; });
}

/// A non-negative decimal number of digits only; -1 otherwise (or when too large).
qint64 parseLength(QByteArrayView text, int base)
{
    if (text.isEmpty() || text.size() > 15)
        return -1;
    bool ok = false;
    const qint64 value = text.toLongLong(&ok, base);
    if (!ok || value < 0)
        return -1;
    for (const char c : text) {
        if (!(base == 16 ? std::isxdigit(static_cast<unsigned char>(c)) : std::isdigit(static_cast<unsigned char>(c))))
            return -1;
    }
    return value;
}
} // namespace

HttpResponseParser::HttpResponseParser(qint64 maxBodySize)
    : _maxBodySize(maxBodySize)
{
}

bool HttpResponseParser::fail(const QString &error)
{
    _state = State::Failed;
    _errorString = error;
    _keepAlive = false;
    return false;
}

bool HttpResponseParser::takeLine(QByteArrayView *line)
{
    const qsizetype end = _pending.indexOf('\n', _consumed);
    if (end < 0)
        return false;
    *line = QByteArrayView(_pending).sliced(_consumed, end - _consumed);
    if (line->endsWith('\r'))
        line->chop(1);
    _consumed = end + 1;
    return true;
}

bool HttpResponseParser::feed(const QByteArray &bytes)
{
    if (_state == State::Failed)
        return false;
    if (bytes.isEmpty())
        return true;
    if (_state == State::Done)
        return fail(parserError("The server sent data after its response."));
    _received = true;
    _pending.append(bytes);

    const bool parsed = parsePending();
    if (_consumed == _pending.size())
        _pending.clear();
    else
        _pending.remove(0, _consumed);
    _consumed = 0;
    return parsed;
}

bool HttpResponseParser::parsePending()
{
    while (_state != State::Done && _state != State::Failed) {
        switch (_state) {
        case State::StatusLine:
        case State::HeaderFields:
        case State::Trailer: {
            QByteArrayView line;
            const bool complete = takeLine(&line);
            _headSize += complete ? line.size() + 2 : 0;
            if (_headSize > maxHeadSize || (!complete && _headSize + unconsumed().size() > maxHeadSize))
                return fail(parserError("The server's response header is too large."));
            if (!complete)
                return true;
            if (_state == State::StatusLine) {
                if (!parseStatusLine(line))
                    return false;
            } else if (line.isEmpty()) {
                if (_state == State::Trailer)
                    _state = State::Done;
                else if (!endOfHead())
                    return false;
            } else if (_state == State::HeaderFields && !parseHeaderLine(line)) {
                return false;
            }
            break;
        }
        case State::Body: {
            const QByteArrayView rest = unconsumed();
            if (rest.isEmpty())
                return true;
            const qint64 take = _remaining < 0 ? rest.size() : qMin<qint64>(_remaining, rest.size());
            if (!appendBody(rest.data(), take))
                return false;
            _consumed += take;
            if (_remaining >= 0) {
                _remaining -= take;
                if (_remaining == 0)
                    _state = State::Done;
            }
            break;
        }
        case State::ChunkSize: {
            QByteArrayView line;
            if (!takeLine(&line)) {
                // A carriage return at the end may still be the line's own end.
                const QByteArrayView rest = unconsumed();
                if (rest.size() - (rest.endsWith('\r') ? 1 : 0) > maxChunkSizeLine)
                    return fail(parserError("The server's response has a malformed chunk."));
                return true;
            }
            if (line.size() > maxChunkSizeLine)
                return fail(parserError("The server's response has a malformed chunk."));
            // The size may be followed by extensions, which are ignored.
            const qsizetype extensions = line.indexOf(';');
            const qint64 size = parseLength((extensions < 0 ? line : line.first(extensions)).trimmed(), 16);
            if (size < 0)
                return fail(parserError("The server's response has a malformed chunk."));
            _remaining = size;
            _state = size == 0 ? State::Trailer : State::ChunkData;
            break;
        }
        case State::ChunkData: {
            const QByteArrayView rest = unconsumed();
            if (rest.isEmpty())
                return true;
            const qint64 take = qMin<qint64>(_remaining, rest.size());
            if (!appendBody(rest.data(), take))
                return false;
            _consumed += take;
            _remaining -= take;
            if (_remaining == 0)
                _state = State::ChunkDataEnd;
            break;
        }
        case State::ChunkDataEnd: {
            QByteArrayView line;
            if (!takeLine(&line))
                return unconsumed().size() < 2 || fail(parserError("The server's response has a malformed chunk."));
            if (!line.isEmpty())
                return fail(parserError("The server's response has a malformed chunk."));
            _state = State::ChunkSize;
            break;
        }
        case State::Done:
        case State::Failed:
            break;
        }
    }
    if (_state == State::Done && !unconsumed().isEmpty())
        return fail(parserError("The server sent data after its response."));
    return _state != State::Failed;
}

bool HttpResponseParser::finishAtEnd()
{
    if (_state == State::Body && _remaining < 0) {
        _state = State::Done;
        return true;
    }
    if (_state == State::Done)
        return true;
    if (_state != State::Failed)
        fail(_received ? parserError("The connection closed before the server's response was complete.")
                       : parserError("The connection closed without a response."));
    return false;
}

bool HttpResponseParser::parseStatusLine(QByteArrayView line)
{
    // "HTTP/1.1 200 OK"; the reason phrase may be empty.
    if (line.size() < 12 || !line.startsWith("HTTP/1.") || line.at(8) != ' ' || (line.size() > 12 && line.at(12) != ' ')
        || (line.at(7) != '0' && line.at(7) != '1'))
        return fail(parserError("The server's response has a malformed status line."));
    bool ok = false;
    const QByteArrayView code = line.sliced(9, 3);
    const int status = code.toInt(&ok);
    if (!ok || !std::isdigit(static_cast<unsigned char>(code.at(0))) || status < 100 || status > 599)
        return fail(parserError("The server's response has a malformed status line."));
    _statusCode = status;
    _reasonPhrase = line.size() > 13 ? line.sliced(13).toByteArray() : QByteArray();
    _http10 = line.at(7) == '0';
    _keepAlive = !_http10;
    _headers.clear();
    _state = State::HeaderFields;
    return true;
}

bool HttpResponseParser::parseHeaderLine(QByteArrayView line)
{
    const qsizetype colon = line.indexOf(':');
    if (colon <= 0 || !isToken(line.first(colon)))
        return fail(parserError("The server's response has a malformed header field."));
    _headers.append({line.first(colon).toByteArray(), line.sliced(colon + 1).trimmed().toByteArray()});
    return true;
}

bool HttpResponseParser::endOfHead()
{
    if (_statusCode < 200) {
        // An interim response: the real one follows. A switch of protocols was never asked for.
        if (_statusCode == 101)
            return fail(parserError("The server switched protocols without being asked to."));
        _state = State::StatusLine;
        return true;
    }

    qint64 contentLength = -1;
    bool chunked = false;
    bool otherCoding = false;
    for (const auto &[name, value] : std::as_const(_headers)) {
        if (name.compare("Content-Length", Qt::CaseInsensitive) == 0) {
            // Repeated lengths, in one field or several, are one length when they all agree.
            for (const auto &part : value.split(',')) {
                const qint64 length = parseLength(part.trimmed(), 10);
                if (length < 0 || (contentLength >= 0 && contentLength != length))
                    return fail(parserError("The server's response has an invalid Content-Length."));
                contentLength = length;
            }
        } else if (name.compare("Transfer-Encoding", Qt::CaseInsensitive) == 0) {
            const QByteArray last = value.split(',').last().trimmed();
            chunked = last.compare("chunked", Qt::CaseInsensitive) == 0;
            otherCoding = !chunked;
        } else if (name.compare("Connection", Qt::CaseInsensitive) == 0) {
            for (const auto &option : value.split(',')) {
                if (option.trimmed().compare("close", Qt::CaseInsensitive) == 0)
                    _keepAlive = false;
                else if (option.trimmed().compare("keep-alive", Qt::CaseInsensitive) == 0 && _http10)
                    _keepAlive = true;
            }
        }
    }

    // A server must not send both; which of the two frames the body is then anybody's guess, the
    // mark of a split or smuggled response: the answer is not taken at all.
    if ((chunked || otherCoding) && contentLength >= 0)
        return fail(parserError("The server's response has both a Transfer-Encoding and a Content-Length."));
    if (contentLength >= 0) {
        // One length, in one field, as the reply's callers read it.
        const auto isLength
            = [](const Header &header) { return header.first.compare("Content-Length", Qt::CaseInsensitive) == 0; };
        const auto first = std::find_if(_headers.begin(), _headers.end(), isLength);
        first->second = QByteArray::number(contentLength);
        _headers.erase(std::remove_if(first + 1, _headers.end(), isLength), _headers.end());
    }

    if (_statusCode == 204 || _statusCode == 304) {
        _state = State::Done;
    } else if (chunked) {
        _state = State::ChunkSize;
    } else if (otherCoding || contentLength < 0) {
        _keepAlive = false;
        _remaining = -1;
        _state = State::Body;
    } else {
        _remaining = contentLength;
        _state = contentLength == 0 ? State::Done : State::Body;
    }
    return true;
}

bool HttpResponseParser::appendBody(const char *data, qint64 size)
{
    if (_maxBodySize >= 0 && _bodySize + size > _maxBodySize)
        return fail(parserError("The server's response body is too large."));
    _body.append(data, size);
    _bodySize += size;
    return true;
}

} // namespace Qiv
