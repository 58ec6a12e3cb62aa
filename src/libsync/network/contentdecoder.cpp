#include "network/contentdecoder.h"

#include <QCoreApplication>
#include <zlib.h>

namespace Qiv {

namespace {
/// Decoded bytes per encoded byte beyond which a body is refused. Listings compress 10 to 35 times,
/// the most regular ones (names and ETags that count up, no checksums) the most; a body that
/// inflates a hundredfold and more holds little but repetition, such as a few kilobytes that would
/// decode to a value of hundreds of megabytes.
constexpr qint64 maxExpansionRatio = 100;
/// Decoded bytes before the ratio is judged: the start of a small body says little about it.
constexpr qint64 expansionCheckStart = 1024 * 1024;
} // namespace

struct ContentDecoder::Stream
{
    z_stream zlib {};
};

ContentDecoder::ContentDecoder()
    : _stream(std::make_unique<Stream>())
{
}

ContentDecoder::~ContentDecoder()
{
    inflateEnd(&_stream->zlib);
}

std::unique_ptr<ContentDecoder> ContentDecoder::create(QByteArrayView coding)
{
    const QByteArray name = coding.trimmed().toByteArray().toLower();
    if (name != "gzip" && name != "x-gzip" && name != "deflate")
        return nullptr;
    std::unique_ptr<ContentDecoder> decoder(new ContentDecoder);
    // Both the gzip and the zlib wrapping are recognised by their header; "deflate" is the latter.
    if (inflateInit2(&decoder->_stream->zlib, MAX_WBITS + 32) != Z_OK)
        return nullptr;
    return decoder;
}

void ContentDecoder::addInput(const QByteArray &input)
{
    if (_consumed == _pending.size()) {
        _pending = input;
        _consumed = 0;
    } else {
        _pending = _pending.sliced(_consumed) + input;
        _consumed = 0;
    }
}

bool ContentDecoder::hasPendingInput() const
{
    return _consumed < _pending.size();
}

bool ContentDecoder::decode(qint64 maxBytes, QByteArray *output)
{
    output->clear();
    if (!hasPendingInput() || maxBytes <= 0)
        return _errorString.isEmpty();
    if (_complete) {
        _errorString = QCoreApplication::translate("ContentDecoder", "Data after the end of the compressed body.");
        return false;
    }
    output->resize(maxBytes);
    z_stream &zlib = _stream->zlib;
    zlib.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(_pending.constData() + _consumed));
    zlib.avail_in = static_cast<uInt>(_pending.size() - _consumed);
    zlib.next_out = reinterpret_cast<Bytef *>(output->data());
    zlib.avail_out = static_cast<uInt>(maxBytes);
    const int status = inflate(&zlib, Z_NO_FLUSH);
    _consumed = _pending.size() - zlib.avail_in;
    output->truncate(maxBytes - zlib.avail_out);
    const auto decoded = qint64(zlib.total_out);
    if (decoded > expansionCheckStart && decoded > maxExpansionRatio * qint64(zlib.total_in)) {
        output->clear();
        _errorString = QCoreApplication::translate(
            "ContentDecoder", "The compressed body inflates far beyond what any answer holds.");
        return false;
    }
    if (_consumed == _pending.size()) {
        _pending.clear();
        _consumed = 0;
    }
    if (status == Z_STREAM_END) {
        _complete = true;
        if (hasPendingInput()) {
            _errorString = QCoreApplication::translate("ContentDecoder", "Data after the end of the compressed body.");
            return false;
        }
        return true;
    }
    // No progress with input and room left: the stream cannot go on.
    const bool stuck = status == Z_BUF_ERROR && zlib.avail_in > 0 && zlib.avail_out > 0;
    if ((status != Z_OK && status != Z_BUF_ERROR) || stuck) {
        _errorString = QCoreApplication::translate("ContentDecoder", "The compressed body is damaged.");
        return false;
    }
    return true;
}

} // namespace Qiv
