/*
 * Hands out a payload piece by piece, from a file or from memory; one remaining count bounds both,
 * and a failed open, seek or read ends it for good.
 */
#include "payloadreader.h"

#include <QFile>

namespace Qiv::Testing {

PayloadReader::PayloadReader(const Payload &payload)
    : _payload(payload)
    , _remaining(payload.size())
{
    if (!payload.isFile() || _remaining == 0)
        return;
    _file = std::make_unique<QFile>(payload.filePath());
    _error = !_file->open(QIODevice::ReadOnly) || !_file->seek(payload.fileOffset());
}

// Defined here because unique_ptr's deleter needs the complete QFile, which the header only
// forward-declares.
PayloadReader::~PayloadReader() = default;

QByteArray PayloadReader::read(qint64 maxSize)
{
    const qint64 count = qMin(maxSize, _remaining);
    if (count <= 0 || _error)
        return {};
    QByteArray piece;
    if (_file) {
        piece = _file->read(count);
        if (piece.isEmpty()) {
            // The file ended early or cannot be read: no more bytes will come.
            _error = true;
            return {};
        }
    } else {
        piece = _payload.bytes().mid(_position, count);
    }
    // Counts the bytes received, not those requested, since a file read may return fewer.
    _position += piece.size();
    _remaining -= piece.size();
    return piece;
}

} // namespace Qiv::Testing
