/*
 * Pairs a folder descriptor with a file's name, device and inode, so the file can be found again
 * after its folder has moved. hold() records the identity from the open file and keeps the
 * descriptor only if the entry there matches. Later checks apply the same test twice: through the
 * held descriptor and through a fresh walk from the root. The file is removed only when the first
 * finds it and the second does not.
 */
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

bool TemporaryFileFolder::hold(const QString &root, const QString &relativePath, int file)
{
    release();
    struct stat opened;
    if (::fstat(file, &opened) != 0)
        return false;
    // Without a slash lastIndexOf() gives -1, so mid(0) keeps the whole path: "a/b.tmp" and
    // "b.tmp" both give "b.tmp".
    _name = QFile::encodeName(relativePath.mid(relativePath.lastIndexOf(u'/') + 1));
    _device = quint64(opened.st_dev);
    _inode = quint64(opened.st_ino);
    // The folder reached after the file was opened may be another one than the file's.
    const FileSystem::ParentFolderWalk walk = FileSystem::walkToParentFolder(root, relativePath);
    // Compares against _name, _device and _inode, so these must be set before this call.
    if (!isTheFile(walk.fd)) {
        if (walk.fd >= 0)
            ::close(walk.fd);
        return false;
    }
    // From here the object owns the walk's descriptor, and release() closes it.
    _folder = walk.fd;
    _root = root;
    _relativePath = relativePath;
    return true;
}

void TemporaryFileFolder::release()
{
    if (_folder >= 0)
        ::close(_folder);
    // Marks nothing as held, so a repeated release, such as the destructor's, does not close a
    // reused descriptor number.
    _folder = -1;
}

bool TemporaryFileFolder::isTheFile(int folder) const
{
    struct stat status;
    // An inode number is unique only within its device, so both are compared. A link bearing the
    // name fails S_ISREG, even if it points to the file.
    return folder >= 0 && ::fstatat(folder, _name.constData(), &status, AT_SYMLINK_NOFOLLOW) == 0
        && S_ISREG(status.st_mode) && quint64(status.st_dev) == _device && quint64(status.st_ino) == _inode;
}

bool TemporaryFileFolder::isReachedFromRoot() const
{
    if (_folder < 0)
        return false;
    // Walks anew on each call, since the held descriptor stays with the folder wherever it is
    // moved.
    const FileSystem::ParentFolderWalk walk = FileSystem::walkToParentFolder(_root, _relativePath);
    const bool reached = isTheFile(walk.fd);
    if (walk.fd >= 0)
        ::close(walk.fd);
    return reached;
}

bool TemporaryFileFolder::removeIfMovedAway()
{
    // A file gone from the held folder, as one placed is, leaves nothing to remove.
    if (!isTheFile(_folder) || isReachedFromRoot())
        return false;
    // The entry may change after the checks above, so the removal gets the expected identity too.
    if (QString error;
        !FileSystem::removeFileIfExpected(_folder, _name, {_device, _inode, std::nullopt, std::nullopt}, &error)) {
        qCWarning(lcTemporaryFileFolder) << "left the temporary file" << _relativePath.right(200)
                                         << "in the folder it was made in:" << error;
        return false;
    }
    qCInfo(lcTemporaryFileFolder) << "removed the temporary file" << _relativePath.right(200)
                                  << "from the folder it was made in, which moved away with it";
    release();
    return true;
}

} // namespace Qiv
