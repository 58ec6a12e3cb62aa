#pragma once

// The test file of the file benchmarks: random blocks, and a read that puts it in the page cache.

#include <QByteArray>
#include <QFile>
#include <QRandomGenerator>
#include <QString>
#include <algorithm>

namespace BenchHelpers {

/// Writes `size` bytes of random blocks, each block different, into the file; false when that failed.
inline bool writeTestFile(const QString &path, qint64 size)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    QByteArray block(4 * 1024 * 1024, Qt::Uninitialized);
    QRandomGenerator generator(1234);
    generator.fillRange(reinterpret_cast<quint32 *>(block.data()), block.size() / sizeof(quint32));
    for (qint64 written = 0; written < size; written += block.size()) {
        // Vary each block so that no two are alike.
        block[0] = static_cast<char>(written >> 22);
        const qint64 length = std::min<qint64>(block.size(), size - written);
        if (file.write(block.constData(), length) != length)
            return false;
    }
    return file.flush();
}

/// Reads the file once so that every contender finds it in the page cache.
inline void warmCache(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return;
    QByteArray buffer(4 * 1024 * 1024, Qt::Uninitialized);
    while (file.read(buffer.data(), buffer.size()) > 0) { }
}

} // namespace BenchHelpers
