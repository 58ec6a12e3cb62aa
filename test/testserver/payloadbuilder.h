#pragma once

#include "payload.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <memory>
#include <vector>

class QTemporaryFile;

namespace Qiv::Testing {

/// Where the server keeps bytes that are too large for memory: request bodies and assembled
/// contents beyond the limit go into temporary files in the directory.
struct SpoolSettings
{
    /// Empty: everything stays in memory, whatever its size.
    QString directory;
    qint64 memoryLimit = 16 * 1024 * 1024;
};

/// Collects bytes into a payload: in memory up to the spool limit, in a temporary file beyond it.
namespace ContentChecksum {
class Hasher;
}

class GrowingFile;

/// Where the body of a request is written as it arrives: into a growing file from an offset on.
/// Without a file the body is kept or spooled as usual.
struct BodyPlace
{
    std::shared_ptr<GrowingFile> file;
    qint64 offset = 0;
};

class PayloadBuilder
{
public:
    explicit PayloadBuilder(const SpoolSettings &settings);
    ~PayloadBuilder();
    PayloadBuilder(const PayloadBuilder &) = delete;
    PayloadBuilder &operator=(const PayloadBuilder &) = delete;

    /// Computes a checksum of that type over the bytes appended from now on; the payload taken
    /// knows it. Unsupported types are left out.
    void computeChecksum(const QByteArray &type);
    /// Writes the bytes appended from now on into that file from the place's offset on instead of
    /// keeping them; the payload taken is their range of it.
    void writeInto(BodyPlace place);
    /// Appends bytes; false when the temporary file cannot be written (see errorString()).
    bool append(const QByteArray &bytes);
    /// Appends a payload piece by piece; false on a read or write error.
    bool append(const Payload &payload);
    [[nodiscard]] qint64 size() const { return _size; }
    [[nodiscard]] QString errorString() const { return _error; }

    /// The collected bytes; the builder starts empty again.
    Payload take();

private:
    bool spill();

    SpoolSettings _settings;
    QByteArray _bytes;
    std::unique_ptr<QTemporaryFile> _file;
    BodyPlace _target;
    qint64 _size = 0;
    QString _error;
    std::vector<std::unique_ptr<ContentChecksum::Hasher>> _hashers;
};

} // namespace Qiv::Testing
