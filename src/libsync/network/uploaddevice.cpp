/*
 * Feeds one byte range of a local file to the network layer as a request body. Reads go through
 * pread at the range's start plus a counter, so a rewind only has to move that counter. open() has
 * to succeed before reading: it gets the descriptor and cuts the range to the file. A read is then
 * bounded by the rest of the range, the choke flag and, when limited, the quota. The limiter's
 * calls change these bounds and queue readyRead, which brings the reader back after a read that
 * returned 0.
 */
#include "network/uploaddevice.h"

#include "asserts.h"
#include "network/uploadlimiter.h"

#include <QCoreApplication>
#include <QFile>
#include <QLoggingCategory>
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace Qiv {

Q_LOGGING_CATEGORY(lcUploadDevice, "corvyn.sync.uploaddevice", QtInfoMsg)

UploadDevice::UploadDevice(const QString &fileName, qint64 start, qint64 size, UploadLimiter *limiter)
    : _fileName(fileName)
    , _start(start)
    , _size(size)
    , _limiter(limiter)
{
    if (_limiter)
        _limiter->registerUploadDevice(this);
}

UploadDevice::~UploadDevice()
{
    closeFile();
    unregisterFromLimiter();
}

void UploadDevice::unregisterFromLimiter()
{
    if (_limiter)
        _limiter->unregisterUploadDevice(this);
}

bool UploadDevice::open(QIODevice::OpenMode mode)
{
    if (mode & QIODevice::WriteOnly)
        return false;

    // One descriptor and one look at it: the range is cut to the size of the file that was opened.
    closeFile();
    int fd = -1;
    do {
        fd = ::open(QFile::encodeName(_fileName).constData(), O_RDONLY | O_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    struct stat status = {};
    if (fd < 0 || ::fstat(fd, &status) != 0) {
        // errno has to be read before ::close(), which may overwrite it.
        setErrorString(qt_error_string(errno));
        if (fd >= 0)
            ::close(fd);
        return false;
    }
    if (S_ISDIR(status.st_mode)) {
        ::close(fd);
        setErrorString(QCoreApplication::translate("QIODevice", "file to open is a directory"));
        return false;
    }
    _fd = fd;

    // With start 100 and size 50, a file of 120 bytes leaves 20, and one of 80 bytes leaves 0
    // instead of -20. The cut size replaces the old one, so opening again cannot widen the range.
    _size = qMax(qint64(0), qMin(_size, qint64(status.st_size) - _start));
    _read = 0;
    _readFailed = false;
    return QIODevice::open(mode);
}

void UploadDevice::close()
{
    closeFile();
    QIODevice::close();
}

void UploadDevice::closeFile()
{
    if (_fd >= 0)
        ::close(_fd);
    _fd = -1;
}

qint64 UploadDevice::writeData(const char *, qint64)
{
    QIV_ASSERT_X(false, "write to read only device");
    return 0;
}

qint64 UploadDevice::readData(char *data, qint64 maxlen)
{
    if (_size - _read <= 0) {
        // At the end: the limiter has nothing more to hand out to this device.
        unregisterFromLimiter();
        return -1;
    }
    maxlen = qMin(maxlen, _size - _read);
    // 0 means "nothing now", while -1 would end the body.
    if (maxlen <= 0 || _choked)
        return 0;
    // If 4096 bytes are asked for, 3000 are left and the quota is 1000, this read takes 1000 and
    // the next returns 0 until a new quota comes.
    if (_bandwidthLimited) {
        maxlen = qMin(maxlen, _bandwidthQuota);
        if (maxlen <= 0)
            return 0;
        _bandwidthQuota -= maxlen;
    }

    qint64 count = -1;
    do {
        // The explicit offset leaves the descriptor's own file position alone, which duplicates of
        // the descriptor share.
        count = ::pread(_fd, data, size_t(maxlen), off_t(_start + _read));
    } while (count < 0 && errno == EINTR);
    if (count < 0) {
        const QString error = qt_error_string(errno);
        qCWarning(lcUploadDevice) << "Could not read" << _fileName << ":" << error << count;
        setErrorString(error);
        _readFailed = true;
        return -1;
    }
    if (count == 0) {
        // The file ended before the range did: it was shortened while it was being sent. Waiting for
        // more would stall the request until its timeout, so the request fails now.
        qCWarning(lcUploadDevice) << "File" << _fileName << "ended" << (_size - _read)
                                  << "bytes before the end of the range being uploaded";
        setErrorString(fileChangedErrorString());
        _readFailed = true;
        return -1;
    }
    _read += count;
    return count;
}

void UploadDevice::setReadFailure(const QString &errorString)
{
    setErrorString(errorString);
    _readFailed = true;
}

QString UploadDevice::fileChangedErrorString()
{
    return tr("The file was changed while it was being uploaded.");
}

bool UploadDevice::atEnd() const
{
    return _read >= _size;
}

qint64 UploadDevice::bytesAvailable() const
{
    return _size - _read + QIODevice::bytesAvailable();
}

bool UploadDevice::seek(qint64 pos)
{
    // The end itself is a valid position: UploadReply seeks there to mark the body as sent.
    if (!QIODevice::seek(pos) || pos < 0 || pos > _size)
        return false;
    _read = pos;
    return true;
}

void UploadDevice::giveBandwidthQuota(qint64 bytes)
{
    if (atEnd())
        return;
    // Reads draw the quota down; the share keeps the amount as it was given.
    _bandwidthQuota = bytes;
    _bandwidthShare = bytes;
    QMetaObject::invokeMethod(this, &QIODevice::readyRead, Qt::QueuedConnection);
}

void UploadDevice::setBandwidthLimited(bool limited)
{
    _bandwidthLimited = limited;
    QMetaObject::invokeMethod(this, &QIODevice::readyRead, Qt::QueuedConnection);
}

void UploadDevice::setChoked(bool choked)
{
    _choked = choked;
    // Choking needs no wake-up, since the next read simply returns 0.
    if (!_choked)
        QMetaObject::invokeMethod(this, &QIODevice::readyRead, Qt::QueuedConnection);
}

} // namespace Qiv

#include "moc_uploaddevice.cpp"
