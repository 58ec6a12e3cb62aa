#pragma once

#include <QByteArray>
#include <QList>
#include <QPair>
#include <QString>
#include <memory>

namespace Qiv::Testing {

class SpoolFile;

/// Bytes that the test server stores or sends: held in memory, or a range of a file on disk. A
/// payload over a temporary file shares the ownership of that file, which goes away with the last
/// payload that refers to it. Payloads are cheap to copy.
class Payload
{
public:
    Payload() = default;
    Payload(const QByteArray &bytes);
    /// The bytes from offset to offset + size of a file; `owner` keeps a temporary file alive.
    static Payload fromFile(
        const QString &path, qint64 offset, qint64 size, std::shared_ptr<SpoolFile> owner = nullptr);

    [[nodiscard]] qint64 size() const { return isFile() ? _size : _bytes.size(); }
    [[nodiscard]] bool isEmpty() const { return size() == 0; }
    [[nodiscard]] bool isFile() const { return !_path.isEmpty(); }
    [[nodiscard]] const QString &filePath() const { return _path; }
    [[nodiscard]] qint64 fileOffset() const { return _offset; }
    [[nodiscard]] const std::shared_ptr<SpoolFile> &owner() const { return _owner; }

    /// All bytes; a file range is read from disk, so this is meant for small payloads. Empty when the
    /// file cannot be read.
    [[nodiscard]] QByteArray bytes() const;
    /// The part from offset on, of at most length bytes (negative: up to the end).
    [[nodiscard]] Payload mid(qint64 offset, qint64 length = -1) const;

    /// A checksum of the whole payload computed while its bytes arrived; empty when none of that
    /// type (compared without regard to case) was.
    [[nodiscard]] QByteArray knownChecksum(const QByteArray &type) const;
    /// The checksums computed while the bytes arrived, as (type, value) pairs.
    void setKnownChecksums(const QList<QPair<QByteArray, QByteArray>> &checksums) { _checksums = checksums; }

private:
    QByteArray _bytes;
    QString _path;
    qint64 _offset = 0;
    qint64 _size = 0;
    std::shared_ptr<SpoolFile> _owner;
    QList<QPair<QByteArray, QByteArray>> _checksums;
};

/// A temporary file of the server (a request body or assembled content on its way into place). It
/// is deleted when its last owner goes, unless it was moved elsewhere and released.
class SpoolFile
{
public:
    explicit SpoolFile(const QString &path);
    ~SpoolFile();
    SpoolFile(const SpoolFile &) = delete;
    SpoolFile &operator=(const SpoolFile &) = delete;

    [[nodiscard]] const QString &path() const { return _path; }
    /// The file now lives on under another name: it is not deleted.
    void release() { _released = true; }

private:
    QString _path;
    bool _released = false;
};

} // namespace Qiv::Testing
