/*
 * Fills a spool file from writes at different offsets while feeding the hashers strictly from
 * front to back. write() stores the bytes, then either hashes them at once or notes their range in
 * _writtenAhead; hashWrittenAhead() catches up from disk when a gap closes. Payloads refer to the
 * file by name and share _owner, so they can outlive the GrowingFile.
 */
#include "growingfile.h"

#include "contentchecksum.h"

#include <QDir>
#include <QTemporaryFile>

namespace Qiv::Testing {

namespace {
constexpr qint64 readPieceSize = 1024 * 1024;
}

std::shared_ptr<GrowingFile> GrowingFile::create(const QString &directory, const QList<QByteArray> &checksumTypes)
{
    QTemporaryFile temporary(QDir(directory).filePath(QStringLiteral("spool-XXXXXX")));
    if (!temporary.open())
        return nullptr;
    // The temporary object only picks a unique name; with automatic removal it would delete the
    // file on leaving this function.
    temporary.setAutoRemove(false);
    std::shared_ptr<GrowingFile> file(new GrowingFile);
    file->_owner = std::make_shared<SpoolFile>(temporary.fileName());
    file->_file.setFileName(temporary.fileName());
    // Unbuffered, so that written bytes are visible at once to payloads that read the file by its
    // name.
    if (!file->_file.open(QIODevice::ReadWrite | QIODevice::Unbuffered))
        return nullptr;
    for (const QByteArray &type : checksumTypes) {
        if (ContentChecksum::isSupported(type))
            file->_hashers.push_back(std::make_unique<ContentChecksum::Hasher>(type));
    }
    return file;
}

GrowingFile::~GrowingFile() = default;

bool GrowingFile::write(qint64 offset, QByteArrayView bytes)
{
    if (!_file.seek(offset) || _file.write(bytes.data(), bytes.size()) != bytes.size())
        return false;
    const qint64 end = offset + bytes.size();
    _size = qMax(_size, end);
    // With 100 bytes hashed, 50 bytes at 300 are noted as 300 to 350; 50 more at 350 extend that
    // to 400. Once hashing reaches 300, a single pass covers both.
    if (offset != _hashedSize) {
        // Bytes that continue a range written ahead extend it.
        const auto next = _writtenAhead.upperBound(offset);
        if (next != _writtenAhead.begin() && std::prev(next).value() == offset)
            std::prev(next).value() = end;
        else
            _writtenAhead.insert(offset, end);
        return true;
    }
    for (const auto &hasher : _hashers)
        hasher->addData(bytes);
    _hashedSize = end;
    return hashWrittenAhead();
}

bool GrowingFile::hashWrittenAhead()
{
    while (!_writtenAhead.isEmpty() && _writtenAhead.firstKey() == _hashedSize) {
        const qint64 end = _writtenAhead.first();
        _writtenAhead.erase(_writtenAhead.begin());
        // Nothing to hash, so the range is only counted, without reading it.
        if (_hashers.empty()) {
            _hashedSize = end;
            continue;
        }
        if (!_file.seek(_hashedSize))
            return false;
        while (_hashedSize < end) {
            const QByteArray piece = _file.read(qMin(readPieceSize, end - _hashedSize));
            // Nothing read before the end of the range is a failure; a short piece is fine, as the
            // loop continues after it.
            if (piece.isEmpty())
                return false;
            for (const auto &hasher : _hashers)
                hasher->addData(piece);
            _hashedSize += piece.size();
        }
    }
    return true;
}

Payload GrowingFile::range(qint64 offset, qint64 length) const
{
    return Payload::fromFile(_file.fileName(), offset, length, _owner);
}

Payload GrowingFile::whole() const
{
    Payload payload = range(0, _size);
    // Beyond a gap the hashers have not seen all bytes, so their results would not describe the
    // whole file.
    if (_hashedSize < _size)
        return payload;
    QList<QPair<QByteArray, QByteArray>> checksums;
    for (const auto &hasher : _hashers)
        checksums.append({hasher->type(), hasher->result()});
    payload.setKnownChecksums(checksums);
    return payload;
}

} // namespace Qiv::Testing
