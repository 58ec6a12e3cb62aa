/*
 * Gives memory and file payloads one interface, with a non-empty path marking the file kind.
 * Slices of a file only adjust the range and share its SpoolFile, whose destructor deletes the
 * file once the last of them is gone.
 */
#include "payload.h"

#include "payloadreader.h"

#include <QFile>

namespace Qiv::Testing {

Payload::Payload(const QByteArray &bytes)
    : _bytes(bytes)
{
}

Payload Payload::fromFile(const QString &path, qint64 offset, qint64 size, std::shared_ptr<SpoolFile> owner)
{
    Payload payload;
    payload._path = path;
    payload._offset = offset;
    payload._size = size;
    payload._owner = std::move(owner);
    return payload;
}

QByteArray Payload::bytes() const
{
    if (!isFile())
        return _bytes;
    PayloadReader reader(*this);
    return reader.read(_size);
}

// Clamps to the payload: mid(10, 5) of 12 bytes gives the last 2, and in a file range starting at
// 100 they begin at 110. Known checksums are not passed on, as they cover the whole.
Payload Payload::mid(qint64 offset, qint64 length) const
{
    const qint64 start = qBound<qint64>(0, offset, size());
    const qint64 available = size() - start;
    const qint64 count = length < 0 ? available : qMin(length, available);
    if (!isFile())
        return Payload(_bytes.mid(start, count));
    return fromFile(_path, _offset + start, count, _owner);
}

QByteArray Payload::knownChecksum(const QByteArray &type) const
{
    for (const auto &[knownType, value] : _checksums) {
        if (knownType.compare(type, Qt::CaseInsensitive) == 0)
            return value;
    }
    return {};
}

SpoolFile::SpoolFile(const QString &path)
    : _path(path)
{
}

SpoolFile::~SpoolFile()
{
    if (!_released)
        QFile::remove(_path);
}

} // namespace Qiv::Testing
