#include "propagation/transfer/bodyfilewriter.h"

#include "checksums.h"
#include "runningchecksum.h"

#include <QFile>
#include <QLoggingCategory>
#include <QThreadPool>
#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace Qiv {

Q_LOGGING_CATEGORY(lcBodyFileWriter, "corvyn.sync.propagator.bodyfilewriter", QtInfoMsg)

namespace {
qint64 nanoseconds(const struct timespec &time)
{
    return qint64(time.tv_sec) * 1000000000 + time.tv_nsec;
}

FileSystem::RegularFileStat regularFileStat(const struct stat &status)
{
    return {qint64(status.st_size), status.st_mtime, nanoseconds(status.st_mtim), nanoseconds(status.st_ctim),
        quint64(status.st_ino)};
}

/// The regular file of that name in the folder, as FileSystem::regularFileStat() tells of one.
std::optional<FileSystem::RegularFileStat> regularFileAt(int folder, const char *name)
{
    struct stat status;
    if (::fstatat(folder, name, &status, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(status.st_mode) || status.st_mtime == 0)
        return std::nullopt;
    return regularFileStat(status);
}

bool isSameEntry(int first, int second)
{
    struct stat firstStatus;
    struct stat secondStatus;
    return ::fstat(first, &firstStatus) == 0 && ::fstat(second, &secondStatus) == 0
        && firstStatus.st_dev == secondStatus.st_dev && firstStatus.st_ino == secondStatus.st_ino;
}

/// Where a walk that did not reach its folder found no real folder; empty for a folder that went
/// away altogether, which is no link in the way.
QString wayBlockedAt(const FileSystem::ParentFolderWalk &walk)
{
    return walk.fd < 0 && walk.error != ENOENT ? walk.stoppedAt : QString();
}

// One thread for the writes of the whole process: the files of a sync go mostly into the same few
// folders, and two threads at once would only wait for each other's hold of a folder.
QThreadPool &writerThread()
{
    static QThreadPool *pool = [] {
        auto *threads = new QThreadPool;
        threads->setMaxThreadCount(1);
        return threads;
    }();
    return *pool;
}
} // namespace

std::shared_ptr<BodyFileWriter> BodyFileWriter::create()
{
    return {new BodyFileWriter, [](BodyFileWriter *object) { object->deleteLater(); }};
}

BodyFileWriter::~BodyFileWriter()
{
    if (_folder >= 0)
        ::close(_folder);
}

void BodyFileWriter::start(
    const QString &root, const QString &relativePath, QByteArray body, time_t modTime, const QByteArray &checksumType)
{
    // The task holds the writer until finished() is delivered or dropped with its receivers.
    writerThread().start(
        [self = shared_from_this(), root, relativePath, body = std::move(body), modTime, checksumType] {
            self->write(root, relativePath, body, modTime, checksumType);
            QMetaObject::invokeMethod(self.get(), &BodyFileWriter::finished, Qt::QueuedConnection);
        });
}

void BodyFileWriter::write(const QString &root, const QString &relativePath, const QByteArray &body, time_t modTime,
    const QByteArray &checksumType)
{
    const FileSystem::ParentFolderWalk walk = FileSystem::walkToParentFolder(root, relativePath);
    if (walk.fd < 0) {
        _stoppedAt = wayBlockedAt(walk);
        _errorString = qt_error_string(walk.error);
        return;
    }
    _folder = walk.fd;
    _fileName = QFile::encodeName(relativePath.mid(relativePath.lastIndexOf(u'/') + 1));
    const int file
        = ::openat(_folder, _fileName.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (file < 0) {
        _nameTaken = errno == EEXIST;
        _errorString = qt_error_string(errno);
        return;
    }
    const auto remember = [this](const struct stat &status) {
        _identity = regularFileStat(status);
        _device = quint64(status.st_dev);
    };
    // A file that fails is removed as its descriptor sees it then.
    const auto fail = [&] {
        _errorString = qt_error_string(errno);
        struct stat status;
        if (::fstat(file, &status) == 0)
            remember(status);
        ::close(file);
        removeWritten();
    };
    for (qint64 written = 0; written < body.size();) {
        const ssize_t result = ::write(file, body.constData() + written, size_t(body.size() - written));
        if (result < 0 && errno == EINTR)
            continue;
        if (result <= 0) {
            if (result == 0)
                errno = ENOSPC;
            fail();
            return;
        }
        written += result;
    }
    if (modTime > 0) {
        const struct timespec times[2] = {{modTime, 0}, {modTime, 0}};
        _timeSet = ::futimens(file, times) == 0;
        if (!_timeSet)
            qCWarning(lcBodyFileWriter) << "could not set the time of" << _fileName.left(200) << qt_error_string(errno);
    }
    // The owner may write what it downloaded, whatever the process's mask took away.
    struct stat status;
    if (::fstat(file, &status) != 0
        || ((status.st_mode & S_IWUSR) == 0
            && (::fchmod(file, (status.st_mode & 07777) | S_IWUSR) != 0 || ::fstat(file, &status) != 0))) {
        fail();
        return;
    }
    remember(status);
    if (::close(file) != 0) {
        _errorString = qt_error_string(errno);
        removeWritten();
        return;
    }
    RunningChecksum checksum(checksumType);
    if (checksum.addData(body) && checksum.isValid())
        _checksumHeader = makeChecksumHeader(checksumType, checksum.result());
    _succeeded = true;
}

void BodyFileWriter::place(const QString &root, const QString &relativePath)
{
    writerThread().start([self = shared_from_this(), root, relativePath] {
        self->rename(root, relativePath);
        QMetaObject::invokeMethod(self.get(), &BodyFileWriter::placed, Qt::QueuedConnection);
    });
}

void BodyFileWriter::rename(const QString &root, const QString &relativePath)
{
    const FileSystem::ParentFolderWalk walk = FileSystem::walkToParentFolder(root, relativePath);
    const bool sameFolder = walk.fd >= 0 && isSameEntry(walk.fd, _folder);
    if (walk.fd >= 0)
        ::close(walk.fd);
    if (!sameFolder) {
        // A folder that went away altogether took the written file with it.
        _stoppedAt = wayBlockedAt(walk);
        _placing = Placing::FolderChanged;
        return;
    }
    if (regularFileAt(_folder, _fileName.constData()) != _identity) {
        _placing = Placing::FileChanged;
        return;
    }
    const QByteArray target = QFile::encodeName(relativePath.mid(relativePath.lastIndexOf(u'/') + 1));
    if (::renameat2(_folder, _fileName.constData(), _folder, target.constData(), RENAME_NOREPLACE) != 0) {
        // Without a rename that replaces nothing, the owner looks at the place itself.
        _placing = errno == EEXIST || errno == EINVAL || errno == ENOSYS ? Placing::TargetTaken : Placing::Failed;
        _errorString = qt_error_string(errno);
        return;
    }
    _placedLook = regularFileAt(_folder, target.constData());
    _placing = Placing::Placed;
}

std::optional<FileSystem::RegularFileStat> BodyFileWriter::writtenLook() const
{
    return regularFileAt(_folder, _fileName.constData());
}

bool BodyFileWriter::removeWritten()
{
    QString error;
    if (FileSystem::removeFileIfExpected(
            _folder, _fileName, {_device, _identity.inode, _identity.size, _identity.modTimeNsec}, &error))
        return true;
    qCWarning(lcBodyFileWriter) << "left" << _fileName.left(200) << "as it is:" << error;
    return false;
}

} // namespace Qiv

#include "moc_bodyfilewriter.cpp"
