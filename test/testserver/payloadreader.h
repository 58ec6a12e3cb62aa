#pragma once

#include "payload.h"

#include <QByteArray>
#include <memory>

class QFile;

namespace Qiv::Testing {

/// Reads a payload from start to end in pieces, without loading it whole.
class PayloadReader
{
public:
    explicit PayloadReader(const Payload &payload);
    ~PayloadReader();
    PayloadReader(const PayloadReader &) = delete;
    PayloadReader &operator=(const PayloadReader &) = delete;

    /// The next piece of at most maxSize bytes; empty at the end or on a read error.
    QByteArray read(qint64 maxSize);
    [[nodiscard]] qint64 remaining() const { return _remaining; }
    /// Whether the file could not be opened or read.
    [[nodiscard]] bool hasError() const { return _error; }

private:
    Payload _payload;
    qint64 _position = 0;
    qint64 _remaining = 0;
    std::unique_ptr<QFile> _file;
    bool _error = false;
};

} // namespace Qiv::Testing
