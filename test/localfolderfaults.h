#pragma once

// Local folders that cannot be listed the usual way: a tree deeper than the system takes by a full
// path (made, read, written and removed relative to its folders), and folders whose opening fails as on a broken disk
// or a tree that changed meanwhile.
#include "vio/tirvo_vio_local.h"

#include <QByteArray>
#include <QFile>
#include <QString>
#include <QStringList>
#include <cerrno>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace TestHelpers {

/// Makes folders inside base, one in another, until the innermost one's path is longer than
/// minimumLength bytes, and writes content into a file named fileName there. Made relative to each
/// folder's descriptor, since no path call takes the whole path. The innermost folder's path
/// relative to base (ending with the file's name), or an empty text when making it failed.
inline QString makeDeepTree(
    const QString &base, qsizetype minimumLength, const QByteArray &fileName, const QByteArray &content)
{
    const QByteArray name(200, 'd');
    int fd = ::open(QFile::encodeName(base).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    QByteArray relative;
    qsizetype length = QFile::encodeName(base).size();
    while (fd >= 0 && length <= minimumLength) {
        const int made = ::mkdirat(fd, name.constData(), 0755);
        const int next = made == 0 ? ::openat(fd, name.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC) : -1;
        ::close(fd);
        fd = next;
        relative += name + '/';
        length += name.size() + 1;
    }
    if (fd < 0)
        return {};
    const int file = ::openat(fd, fileName.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    ::close(fd);
    const bool written = file >= 0 && ::write(file, content.constData(), size_t(content.size())) == content.size();
    if (file >= 0)
        ::close(file);
    return written ? QFile::decodeName(relative + fileName) : QString();
}

/// Opens the folder at relativeFolder below base, one folder at a time relative to the one before
/// (so at any depth), no link followed; -1 when that fails.
inline int openDeepFolder(const QString &base, const QString &relativeFolder)
{
    int fd = ::open(QFile::encodeName(base).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    for (const QString &name : relativeFolder.split(u'/', Qt::SkipEmptyParts)) {
        if (fd < 0)
            break;
        const int next
            = ::openat(fd, QFile::encodeName(name).constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        ::close(fd);
        fd = next;
    }
    return fd;
}

/// The content of the file at relativePath below base, at any depth; empty when it cannot be read.
inline QByteArray readDeepFile(const QString &base, const QString &relativePath)
{
    const int folder = openDeepFolder(base, relativePath.section(u'/', 0, -2));
    const int fd = folder < 0 ? -1
                              : ::openat(folder, QFile::encodeName(relativePath.section(u'/', -1)).constData(),
                                  O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (folder >= 0)
        ::close(folder);
    QFile file;
    if (fd < 0 || !file.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle))
        return {};
    return file.readAll();
}

/// Gives the file at relativePath below base, at any depth, that content in place and that
/// modification time (seconds since the epoch); false on failure.
inline bool writeDeepFile(
    const QString &base, const QString &relativePath, const QByteArray &content, qint64 modificationTime)
{
    const int folder = openDeepFolder(base, relativePath.section(u'/', 0, -2));
    const int fd = folder < 0 ? -1
                              : ::openat(folder, QFile::encodeName(relativePath.section(u'/', -1)).constData(),
                                  O_WRONLY | O_TRUNC | O_NOFOLLOW | O_CLOEXEC);
    if (folder >= 0)
        ::close(folder);
    const struct timespec times[2] = {{time_t(modificationTime), 0}, {time_t(modificationTime), 0}};
    const bool written = fd >= 0 && ::write(fd, content.constData(), size_t(content.size())) == content.size()
        && ::futimens(fd, times) == 0;
    if (fd >= 0)
        ::close(fd);
    return written;
}

/// Whether an entry is at relativePath below base, at any depth.
inline bool deepEntryExists(const QString &base, const QString &relativePath)
{
    const int folder = openDeepFolder(base, relativePath.section(u'/', 0, -2));
    struct stat info;
    const bool exists = folder >= 0
        && ::fstatat(folder, QFile::encodeName(relativePath.section(u'/', -1)).constData(), &info, AT_SYMLINK_NOFOLLOW)
            == 0;
    if (folder >= 0)
        ::close(folder);
    return exists;
}

/// Removes the file or empty folder at relativePath below base, at any depth; false on failure.
inline bool removeDeepEntry(const QString &base, const QString &relativePath)
{
    const int folder = openDeepFolder(base, relativePath.section(u'/', 0, -2));
    const QByteArray name = QFile::encodeName(relativePath.section(u'/', -1));
    const bool removed = folder >= 0
        && (::unlinkat(folder, name.constData(), 0) == 0
            || (errno == EISDIR && ::unlinkat(folder, name.constData(), AT_REMOVEDIR) == 0));
    if (folder >= 0)
        ::close(folder);
    return removed;
}

/// The names of the entries of the folder at relativeFolder below base, at any depth, sorted;
/// empty when it cannot be listed.
inline QStringList deepFolderEntries(const QString &base, const QString &relativeFolder)
{
    const int fd = openDeepFolder(base, relativeFolder);
    DIR *dir = fd < 0 ? nullptr : ::fdopendir(fd);
    if (!dir) {
        if (fd >= 0)
            ::close(fd);
        return {};
    }
    QStringList names;
    while (const dirent *entry = ::readdir(dir)) {
        const QByteArray name(entry->d_name);
        if (name != "." && name != "..")
            names.append(QFile::decodeName(name));
    }
    ::closedir(dir);
    names.sort();
    return names;
}

/// Moves the entry at from to to, both relative to base and at any depth; false on failure.
inline bool moveDeepEntry(const QString &base, const QString &from, const QString &to)
{
    const int source = openDeepFolder(base, from.section(u'/', 0, -2));
    const int target = openDeepFolder(base, to.section(u'/', 0, -2));
    const bool moved = source >= 0 && target >= 0
        && ::renameat(source, QFile::encodeName(from.section(u'/', -1)).constData(), target,
               QFile::encodeName(to.section(u'/', -1)).constData())
            == 0;
    for (const int fd : {source, target}) {
        if (fd >= 0)
            ::close(fd);
    }
    return moved;
}

/// Removes what the folder open as fd holds, relative to descriptors: the full paths of a deep
/// tree are too long for path calls. False when something stays.
inline bool removeContents(int fd)
{
    DIR *dir = ::fdopendir(::dup(fd));
    if (!dir)
        return false;
    bool removed = true;
    while (const dirent *entry = ::readdir(dir)) {
        const QByteArray name(entry->d_name);
        if (name == "." || name == "..")
            continue;
        const int sub = ::openat(fd, name.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (sub >= 0) {
            removed = removeContents(sub) && removed;
            ::close(sub);
        }
        removed = ::unlinkat(fd, name.constData(), sub >= 0 ? AT_REMOVEDIR : 0) == 0 && removed;
    }
    ::closedir(dir);
    return removed;
}

/// Removes what the folder holds, however deep; false when something stays.
inline bool removeDeepContents(const QString &folder)
{
    const int fd = ::open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return false;
    const bool removed = removeContents(fd);
    ::close(fd);
    return removed;
}

/// For its lifetime, opening a folder of the given name for a listing fails with error, as on a
/// broken disk (EIO) or where a link took the folder's place (ELOOP). With error 0 the folder opens,
/// but its descriptor cannot be read: the listing fails after the opening.
class FolderOpenFault
{
public:
    FolderOpenFault(const QByteArray &name, int error)
        : _previous(tirvo_vio_local_openat)
    {
        _suffix = '/' + name;
        _error = error;
        _original = _previous;
        tirvo_vio_local_openat = &open;
    }
    ~FolderOpenFault() { tirvo_vio_local_openat = _previous; }
    FolderOpenFault(const FolderOpenFault &) = delete;
    FolderOpenFault &operator=(const FolderOpenFault &) = delete;

private:
    static int open(int dirFd, const char *path, int flags)
    {
        if (!QByteArray(path).endsWith(_suffix))
            return _original(dirFd, path, flags);
        if (_error == 0)
            return _original(dirFd, path, flags | O_PATH);
        errno = _error;
        return -1;
    }

    static inline QByteArray _suffix;
    static inline int _error = 0;
    static inline int (*_original)(int, const char *, int) = nullptr;
    int (*_previous)(int, const char *, int);
};

} // namespace TestHelpers
