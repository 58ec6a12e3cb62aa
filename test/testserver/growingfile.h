#pragma once

#include "payload.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QFile>
#include <QList>
#include <QString>
#include <memory>
#include <vector>

namespace Qiv::Testing {

namespace ContentChecksum {
class Hasher;
}

/// A temporary file that the bodies of several requests extend one after another, hashed as the
/// bytes arrive: the chunks of an upload, written where the assembled file needs them, so that
/// the assembly neither copies nor reads them again.
class GrowingFile
{
public:
    /// A new empty file in the directory whose bytes are hashed with the supported ones of the
    /// checksum types; none when it cannot be created.
    static std::shared_ptr<GrowingFile> create(const QString &directory, const QList<QByteArray> &checksumTypes);
    ~GrowingFile();
    GrowingFile(const GrowingFile &) = delete;
    GrowingFile &operator=(const GrowingFile &) = delete;

    /// Appends bytes at the end; false when they cannot be written (see errorString()).
    bool append(QByteArrayView bytes);
    [[nodiscard]] qint64 size() const { return _size; }
    [[nodiscard]] QString errorString() const { return _file.errorString(); }
    /// The bytes from offset on, of that length; they keep the file alive.
    [[nodiscard]] Payload range(qint64 offset, qint64 length) const;
    /// Whether the payload is a range of this file.
    [[nodiscard]] bool holds(const Payload &payload) const { return payload.isFile() && payload.owner() == _owner; }
    /// All bytes, with the checksums computed while they arrived.
    [[nodiscard]] Payload whole() const;

private:
    GrowingFile() = default;

    QFile _file;
    std::shared_ptr<SpoolFile> _owner;
    std::vector<std::unique_ptr<ContentChecksum::Hasher>> _hashers;
    qint64 _size = 0;
};

} // namespace Qiv::Testing
