/*
 * Bytes written through one handle are read back through a second descriptor and fed to a running
 * digest, block by block. The positions keep one order, hashed up to announced up to written:
 * addWritten() counts, announce() flushes and publishes the count under the mutex, and
 * hashNextBlock() moves the hashed end. result() joins the worker before it reads the digest or
 * the failure flag, so these need no lock.
 */
#include "trailingchecksum.h"

#include "checksumcalculator.h"

#include <QFile>
#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

namespace Qiv {

namespace {
/// How much the writer may get ahead before the thread is woken.
constexpr qint64 trailingAnnounceStep = 4 * 1024 * 1024;
/// The piece read back and hashed at once.
constexpr qint64 trailingBlockSize = 1024 * 1024;
} // namespace

TrailingChecksum::TrailingChecksum(QFileDevice *file, const QByteArray &checksumType)
    : _file(file)
    , _fileName(file->fileName())
    , _checksum(checksumType)
    , _writtenEnd(file->pos())
    , _announcedEnd(_writtenEnd)
    , _hashedEnd(_writtenEnd)
{
    if (!_checksum.isValid()) {
        _failed = true;
        return;
    }
    _fd = ::open(QFile::encodeName(_fileName).constData(), O_RDONLY | O_CLOEXEC);
    if (_fd < 0) {
        qCWarning(lcChecksumCalculator) << "Could not open" << _fileName
                                        << "to hash it while it is written:" << qt_error_string(errno);
        _failed = true;
    }
}

TrailingChecksum::~TrailingChecksum()
{
    if (_thread.joinable()) {
        {
            std::lock_guard lock(_mutex);
            _stopping = true;
        }
        _wakeUp.notify_one();
        _thread.join();
    }
    if (_fd >= 0)
        ::close(_fd);
}

void TrailingChecksum::addWritten(qint64 bytes)
{
    _writtenEnd += bytes;
    // Without a descriptor, after result(), or less than 4 MiB past the last announcement,
    // counting is enough: with writes of 1 MiB the fourth one announces.
    if (_fd < 0 || _hasResult || _writtenEnd - _announcedEnd < trailingAnnounceStep)
        return;
    announce();
    if (!_thread.joinable())
        _thread = std::thread(&TrailingChecksum::run, this);
}

void TrailingChecksum::announce()
{
    // Closing a file already flushes its buffer, so only an open one needs it here.
    if (_file->isOpen())
        _file->flush();
    {
        std::lock_guard lock(_mutex);
        _announcedEnd = _writtenEnd;
    }
    _wakeUp.notify_one();
}

QByteArray TrailingChecksum::result()
{
    if (_hasResult)
        return _result;
    // Set before any work, so that a failed run is not repeated and later calls return the same
    // value.
    _hasResult = true;
    if (_fd < 0)
        return _result;
    announce();
    if (_thread.joinable()) {
        {
            std::lock_guard lock(_mutex);
            _finishing = true;
        }
        _wakeUp.notify_one();
        _thread.join();
    } else {
        while (_hashedEnd < _writtenEnd && hashNextBlock(_writtenEnd)) { }
    }
    if (!_failed)
        _result = _checksum.result();
    return _result;
}

void TrailingChecksum::run()
{
    for (;;) {
        qint64 end = 0;
        {
            std::unique_lock lock(_mutex);
            _wakeUp.wait(lock, [this] { return _stopping || _finishing || _announcedEnd > _hashedEnd; });
            // Finishing first drains what was announced, while stopping leaves at once with the
            // rest unread.
            if (_stopping || _announcedEnd == _hashedEnd)
                return;
            end = _announcedEnd;
        }
        if (!hashNextBlock(end))
            return;
    }
}

bool TrailingChecksum::hashNextBlock(qint64 end)
{
    _buffer.resize(qMin(trailingBlockSize, end - _hashedEnd));
    const ssize_t count = ::pread(_fd, _buffer.data(), size_t(_buffer.size()), _hashedEnd);
    // Nothing was hashed and _hashedEnd stays, so the caller's loop tries the same position again.
    if (count < 0 && errno == EINTR)
        return true;
    if (count <= 0) {
        qCWarning(lcChecksumCalculator) << "Could not read back" << _fileName << "at" << _hashedEnd << ":"
                                        << (count < 0 ? qt_error_string(errno) : QStringLiteral("the file is shorter"));
        _failed = true;
        return false;
    }
    if (!_checksum.addData(QByteArrayView(_buffer.constData(), count))) {
        _failed = true;
        return false;
    }
    _hashedEnd += count;
    return true;
}

} // namespace Qiv
