#include "propagation/transfer/temporaryfilefolder.h"

#include "platform/filesystem.h"

#include <QFile>
#include <QLoggingCategory>
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace Qiv {

Q_LOGGING_CATEGORY(lcTemporaryFileFolder, "corvyn.sync.propagator.temporaryfilefolder", QtInfoMsg)

TemporaryFileFolder::~TemporaryFileFolder()
{
    release();
}

bool TemporaryFileFolder::hold(const QString &path, int file)
{
    release();
    const QByteArray encoded = QFile::encodeName(path);
    const qsizetype slash = encoded.lastIndexOf('/');
    struct stat opened;
    if (slash < 0 || ::fstat(file, &opened) != 0)
        return false;
    const int folder
        = ::open(encoded.left(qMax<qsizetype>(slash, 1)).constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (folder < 0)
        return false;
    // The folder opened by its path after the file may be another one than the file's.
    const QByteArray name = encoded.mid(slash + 1);
    struct stat entry;
    if (::fstatat(folder, name.constData(), &entry, AT_SYMLINK_NOFOLLOW) != 0 || entry.st_dev != opened.st_dev
        || entry.st_ino != opened.st_ino) {
        ::close(folder);
        return false;
    }
    _folder = folder;
    _path = path;
    _name = name;
    _device = quint64(opened.st_dev);
    _inode = quint64(opened.st_ino);
    return true;
}

void TemporaryFileFolder::release()
{
    if (_folder >= 0)
        ::close(_folder);
    _folder = -1;
}

bool TemporaryFileFolder::removeIfMovedAway()
{
    if (_folder < 0)
        return false;
    const auto isTheFile = [this](const struct stat &status) {
        return S_ISREG(status.st_mode) && quint64(status.st_dev) == _device && quint64(status.st_ino) == _inode;
    };
    struct stat atPath;
    if (::lstat(QFile::encodeName(_path).constData(), &atPath) == 0 && isTheFile(atPath))
        return false;
    if (QString error;
        !FileSystem::removeFileIfExpected(_folder, _name, {_device, _inode, std::nullopt, std::nullopt}, &error)) {
        qCWarning(lcTemporaryFileFolder) << "left the temporary file" << _path
                                         << "in the folder it was made in:" << error;
        return false;
    }
    qCInfo(lcTemporaryFileFolder) << "removed the temporary file" << _path
                                  << "from the folder it was made in, which moved away with it";
    release();
    return true;
}

} // namespace Qiv
