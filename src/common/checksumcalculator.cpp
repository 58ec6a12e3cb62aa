#include "checksumcalculator.h"

#include <QMutexLocker>

namespace Qiv {

Q_LOGGING_CATEGORY(lcChecksumCalculator, "corvyn.common.checksumcalculator", QtInfoMsg)

ChecksumCalculator::ChecksumCalculator(const QString &filePath, const QByteArray &checksumType)
    : _file(std::make_unique<QFile>(filePath))
    , _checksum(checksumType)
{
}

ChecksumCalculator::~ChecksumCalculator()
{
    QMutexLocker locker(&_fileMutex);
    if (_file->isOpen())
        _file->close();
}

QByteArray ChecksumCalculator::calculate()
{
    if (!_checksum.isValid())
        return {};

    qint64 expectedSize = 0;
    {
        QMutexLocker locker(&_fileMutex);
        if (!_file->open(QIODevice::ReadOnly | QIODevice::Unbuffered)) {
            qCWarning(lcChecksumCalculator) << "Could not open file" << _file->fileName()
                                            << "for reading to compute a checksum" << _file->errorString();
            return {};
        }
        expectedSize = _file->size();
    }

    // One buffer for all chunks: at most one chunk of the file is held in memory, less for a small
    // file (room for one more byte sees its end at once; a file growing meanwhile still goes in
    // pieces of a useful size).
    constexpr qint64 smallestBuffer = 64 * 1024;
    const qint64 bufferSize = qBound(smallestBuffer, expectedSize + 1, chunkSize);
    QByteArray buffer(bufferSize, Qt::Uninitialized);
    qint64 totalRead = 0;
    bool complete = false;
    for (;;) {
        QMutexLocker locker(&_fileMutex);
        if (!_file->isOpen())
            break;
        const qint64 bytesRead = _file->read(buffer.data(), bufferSize);
        if (bytesRead < 0) {
            qCWarning(lcChecksumCalculator)
                << "Could not read file" << _file->fileName() << "to compute a checksum" << _file->errorString();
            break;
        }
        if (bytesRead == 0) {
            // End of file: the digest is only valid when at least the size seen at opening was read.
            complete = totalRead >= expectedSize;
            if (!complete) {
                qCWarning(lcChecksumCalculator) << "File" << _file->fileName() << "ended after" << totalRead << "of"
                                                << expectedSize << "bytes while computing a checksum";
            }
            break;
        }
        if (!_checksum.addData(QByteArrayView(buffer.constData(), bytesRead)))
            break;
        totalRead += bytesRead;
    }

    {
        QMutexLocker locker(&_fileMutex);
        if (_file->isOpen())
            _file->close();
    }
    if (!complete)
        return {};
    return _checksum.result();
}

} // namespace Qiv
