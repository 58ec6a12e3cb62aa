#pragma once

#include "runningchecksum.h"

#include <QByteArray>
#include <QFile>
#include <QLoggingCategory>
#include <QMutex>
#include <QString>
#include <memory>

namespace Qiv {

Q_DECLARE_LOGGING_CATEGORY(lcChecksumCalculator)

/// Streams one file through one checksum algorithm (see RunningChecksum). Made for a single
/// computation: construct it, call calculate() once, destroy it (never while calculate() runs on
/// another thread).
class ChecksumCalculator
{
public:
    /// Size of the pieces the file is read in.
    static constexpr qint64 chunkSize = 500 * 1024;

    ChecksumCalculator(const QString &filePath, const QByteArray &checksumType);
    ~ChecksumCalculator();
    ChecksumCalculator(const ChecksumCalculator &) = delete;
    ChecksumCalculator &operator=(const ChecksumCalculator &) = delete;

    /// The lower-case hexadecimal checksum of the whole file. A null byte array when the type is
    /// unknown, the file cannot be opened, or it could not be read to its end (a read error, or a
    /// file that ended before the size it had when it was opened): a partial digest is never returned.
    [[nodiscard]] QByteArray calculate();

private:
    std::unique_ptr<QFile> _file;
    RunningChecksum _checksum;
    QMutex _fileMutex;
};

} // namespace Qiv
