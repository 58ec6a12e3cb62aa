/*
 * Gathers bytes in one of three places: a target file set beforehand, memory, or a temporary file
 * once memory exceeds the limit. Each append also feeds the checksums, and take() hands over the
 * result and resets the builder.
 */
#include "payloadbuilder.h"

#include "contentchecksum.h"
#include "growingfile.h"
#include "payloadreader.h"

#include <QDir>
#include <QTemporaryFile>

namespace Qiv::Testing {

namespace {
constexpr qint64 copyPieceSize = 1024 * 1024;
}

PayloadBuilder::PayloadBuilder(const SpoolSettings &settings)
    : _settings(settings)
{
}

PayloadBuilder::~PayloadBuilder()
{
    if (_file)
        _file->setAutoRemove(true);
}

// Moves what memory holds into the file; the memory copy is dropped only after a complete write.
bool PayloadBuilder::spill()
{
    _file = std::make_unique<QTemporaryFile>(QDir(_settings.directory).filePath(QStringLiteral("spool-XXXXXX")));
    if (!_file->open() || _file->write(_bytes) != _bytes.size()) {
        _error = _file->errorString();
        return false;
    }
    _bytes.clear();
    return true;
}

void PayloadBuilder::computeChecksum(const QByteArray &type)
{
    if (ContentChecksum::isSupported(type))
        _hashers.push_back(std::make_unique<ContentChecksum::Hasher>(type));
}

// Belongs before the first append, because write positions and the final range are counted from
// the builder's total size.
void PayloadBuilder::writeInto(BodyPlace place)
{
    _target = std::move(place);
}

bool PayloadBuilder::append(const QByteArray &bytes)
{
    // An error sticks: later appends fail at once until take() clears it.
    if (!_error.isEmpty())
        return false;
    const qint64 offset = _size;
    _size += bytes.size();
    for (const auto &hasher : _hashers)
        hasher->addData(bytes);
    if (_target.file) {
        if (_target.file->write(_target.offset + offset, bytes))
            return true;
        _error = _target.file->errorString();
        return false;
    }
    if (!_file) {
        _bytes += bytes;
        // With a limit of 10, 6 + 4 bytes stay in memory; one more byte moves all 11 to disk.
        if (_settings.directory.isEmpty() || _bytes.size() <= _settings.memoryLimit)
            return true;
        return spill();
    }
    if (_file->write(bytes) != bytes.size()) {
        _error = _file->errorString();
        return false;
    }
    return true;
}

bool PayloadBuilder::append(const Payload &payload)
{
    PayloadReader reader(payload);
    while (reader.remaining() > 0) {
        const QByteArray piece = reader.read(copyPieceSize);
        // Bytes still remain here, so an empty piece means a failed read.
        if (piece.isEmpty()) {
            _error = QStringLiteral("cannot read %1").arg(payload.filePath());
            return false;
        }
        if (!append(piece))
            return false;
    }
    return true;
}

Payload PayloadBuilder::take()
{
    Payload payload;
    if (_target.file) {
        payload = _target.file->range(_target.offset, _size);
        _target = {};
    } else if (_file) {
        _file->close();
        // Deletion passes from the QTemporaryFile to the SpoolFile; otherwise the reset below
        // would remove the file the payload refers to.
        _file->setAutoRemove(false);
        payload = Payload::fromFile(_file->fileName(), 0, _size, std::make_shared<SpoolFile>(_file->fileName()));
        _file.reset();
    } else {
        payload = Payload(_bytes);
    }
    QList<QPair<QByteArray, QByteArray>> checksums;
    for (const auto &hasher : _hashers)
        checksums.append({hasher->type(), hasher->result()});
    payload.setKnownChecksums(checksums);
    // Checksum types have to be requested again for the next payload.
    _hashers.clear();
    _bytes.clear();
    _size = 0;
    _error.clear();
    return payload;
}

} // namespace Qiv::Testing
