#pragma once

#include "payload.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QFile>
#include <QList>
#include <QMap>
#include <QString>
#include <memory>
#include <vector>

namespace Qiv::Testing {

namespace ContentChecksum {
class Hasher;
}

/// A temporary file that the bodies of several requests fill, each from its own offset on, hashed
/// in order as the bytes arrive: the chunks of an upload, written where the assembled file needs
/// them, so that the assembly neither copies nor reads them again. Bytes that continue the hashed
/// beginning of the file are hashed at once; bytes written beyond a gap are hashed from the file
/// when the gap before them closes. The ranges written must not overlap.
class GrowingFile
{
public:
    /// A new empty file in the directory whose bytes are hashed with the supported ones of the
    /// checksum types; none when it cannot be created.
    static std::shared_ptr<GrowingFile> create(const QString &directory, const QList<QByteArray> &checksumTypes);
    ~GrowingFile();
    GrowingFile(const GrowingFile &) = delete;
    GrowingFile &operator=(const GrowingFile &) = delete;

    /// Writes bytes from the offset on; false when they cannot be written or the bytes after the
    /// hashed beginning cannot be read back for hashing (see errorString()).
    bool write(qint64 offset, QByteArrayView bytes);
    /// The end of the bytes written furthest into the file.
    [[nodiscard]] qint64 size() const { return _size; }
    /// How many bytes from the start on are written without a gap, and hashed.
    [[nodiscard]] qint64 hashedSize() const { return _hashedSize; }
    [[nodiscard]] QString errorString() const { return _file.errorString(); }
    /// The bytes from offset on, of that length; they keep the file alive.
    [[nodiscard]] Payload range(qint64 offset, qint64 length) const;
    /// Whether the payload is a range of this file.
    [[nodiscard]] bool holds(const Payload &payload) const { return payload.isFile() && payload.owner() == _owner; }
    /// All bytes; when they were written without a gap, with the checksums computed while they arrived.
    [[nodiscard]] Payload whole() const;

private:
    GrowingFile() = default;
    /// Hashes the ranges written ahead that the hashed beginning now reaches, reading them back.
    bool hashWrittenAhead();

    QFile _file;
    std::shared_ptr<SpoolFile> _owner;
    std::vector<std::unique_ptr<ContentChecksum::Hasher>> _hashers;
    qint64 _size = 0;
    qint64 _hashedSize = 0;
    /// The ranges written beyond a gap after the hashed beginning: their start and end.
    QMap<qint64, qint64> _writtenAhead;
};

} // namespace Qiv::Testing
