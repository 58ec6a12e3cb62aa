#pragma once

#include "payload.h"

#include <QByteArray>
#include <QString>
#include <memory>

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
class PayloadBuilder
{
public:
    explicit PayloadBuilder(const SpoolSettings &settings);
    ~PayloadBuilder();
    PayloadBuilder(const PayloadBuilder &) = delete;
    PayloadBuilder &operator=(const PayloadBuilder &) = delete;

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
    qint64 _size = 0;
    QString _error;
};

} // namespace Qiv::Testing
