#include "tirvo_vio_local.h"

#include "vfs.h"

#include <QFile>
#include <cerrno>
#include <climits>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

Q_LOGGING_CATEGORY(lcTirvoVIOLocal, "corvyn.sync.tirvo.vio_local", QtInfoMsg)

struct tirvo_vio_handle_t
{
    DIR *dir = nullptr;
    QByteArray path; // as handed to the system, without a trailing slash added
};

namespace {

// Paths go to the system in the platform's file-name encoding, which leaves their bytes as they are
// here: a name that arrived decomposed is addressed decomposed.
QByteArray systemPath(const QString &path)
{
    return QFile::encodeName(path);
}

// Whether the file system marks the entry hidden. Only platforms with a hidden file flag can tell;
// elsewhere nothing marks an entry hidden but its name, which the exclusion rules judge.
bool hasHiddenFlag([[maybe_unused]] const struct stat &sb)
{
#ifdef UF_HIDDEN
    return sb.st_flags & UF_HIDDEN;
#else
    return false;
#endif
}

TirvoEnums::ItemType itemTypeOfMode(mode_t mode)
{
    if (S_ISDIR(mode))
        return TirvoEnums::ItemTypeDirectory;
    if (S_ISREG(mode))
        return TirvoEnums::ItemTypeFile;
    // The sync does not follow links; sockets are reported alike. FIFOs and devices are skipped.
    if (S_ISLNK(mode) || S_ISSOCK(mode))
        return TirvoEnums::ItemTypeSoftLink;
    return TirvoEnums::ItemTypeSkip;
}

int64_t nanoseconds(const struct timespec &time)
{
    return int64_t(time.tv_sec) * 1000000000 + time.tv_nsec;
}

/// Fills the record from the entry's status; dirFd and path as for fstatat, a final symbolic link not
/// followed.
int examine(int dirFd, const char *path, tirvo_file_stat_t *record, bool checkPermissionsValidity)
{
    struct stat sb;
    if (fstatat(dirFd, path, &sb, AT_SYMLINK_NOFOLLOW) < 0)
        return -1;

    record->type = itemTypeOfMode(sb.st_mode);
    if (hasHiddenFlag(sb))
        record->is_hidden = true;
    record->inode = sb.st_ino;
    record->modtime = sb.st_mtime;
    record->modtime_nsec = nanoseconds(sb.st_mtim);
    record->ctime_nsec = nanoseconds(sb.st_ctim);
    record->size = sb.st_size;
    if (checkPermissionsValidity)
        record->is_permissions_invalid = (sb.st_mode & S_IWOTH) != 0;
    return 0;
}

/// Opens the folder for reading: by its path, or, when the path is longer than the system takes,
/// one piece of at most PATH_MAX bytes at a time, each relative to the folder the pieces before it
/// reached. Every piece is resolved as the whole path would be. A descriptor, or -1 with errno set.
int openFolder(const QByteArray &path)
{
    constexpr int flags = O_RDONLY | O_DIRECTORY | O_CLOEXEC;
    int fd = tirvo_vio_local_openat(AT_FDCWD, path.constData(), flags);
    if (fd >= 0 || errno != ENAMETOOLONG)
        return fd;

    int folderFd = AT_FDCWD;
    qsizetype start = 0;
    while (start < path.size()) {
        qsizetype end = path.size();
        if (end - start >= PATH_MAX) {
            end = path.lastIndexOf('/', start + PATH_MAX - 1);
            if (end <= start) {
                // One name longer than the system takes.
                if (folderFd != AT_FDCWD)
                    close(folderFd);
                errno = ENAMETOOLONG;
                return -1;
            }
        }
        fd = tirvo_vio_local_openat(folderFd, path.mid(start, end - start).constData(), flags);
        const int error = errno;
        if (folderFd != AT_FDCWD)
            close(folderFd);
        if (fd < 0) {
            errno = error;
            return -1;
        }
        folderFd = fd;
        start = end + 1;
    }
    return folderFd;
}

} // namespace

tirvo_vio_handle_t *tirvo_vio_local_opendir(const QString &path)
{
    QByteArray encoded = systemPath(path);
    const int fd = openFolder(encoded);
    if (fd < 0)
        return nullptr;
    DIR *dir = fdopendir(fd);
    if (!dir) {
        const int error = errno;
        close(fd);
        errno = error;
        return nullptr;
    }
    return new tirvo_vio_handle_t {dir, std::move(encoded)};
}

int tirvo_vio_local_closedir(tirvo_vio_handle_t *handle)
{
    const int result = closedir(handle->dir);
    delete handle;
    return result;
}

std::unique_ptr<tirvo_file_stat_t> tirvo_vio_local_readdir(
    tirvo_vio_handle_t *handle, Qiv::Vfs *vfs, bool checkPermissionsValidity)
{
    struct dirent *entry = nullptr;
    do {
        entry = readdir(handle->dir);
        if (!entry)
            return nullptr;
    } while (qstrcmp(entry->d_name, ".") == 0 || qstrcmp(entry->d_name, "..") == 0);

    auto record = std::make_unique<tirvo_file_stat_t>();
    record->name = QByteArray(entry->d_name);

    switch (entry->d_type) {
    case DT_REG:
        record->type = TirvoEnums::ItemTypeFile;
        break;
    case DT_DIR:
        record->type = TirvoEnums::ItemTypeDirectory;
        break;
    default:
        break; // examined below
    }

    // Examined by its name in the open folder: the system does not walk the folder's path again for
    // every entry.
    if (examine(dirfd(handle->dir), record->name.constData(), record.get(), checkPermissionsValidity) != 0) {
        // Vanished since the listing, or examining it is refused: the discovery drops such entries.
        qCDebug(lcTirvoVIOLocal) << "Could not examine" << record->name << "in" << handle->path << "errno" << errno;
        record->type = TirvoEnums::ItemTypeSkip;
    }
    if (vfs)
        vfs->statTypeVirtualFile(record.get(), handle->path.data());
    return record;
}

int tirvo_vio_local_stat(const QString &path, tirvo_file_stat_t *record, bool checkPermissionsValidity)
{
    return examine(AT_FDCWD, systemPath(path).constData(), record, checkPermissionsValidity);
}

int tirvo_vio_local_statat(
    tirvo_vio_handle_t *handle, const QByteArray &name, tirvo_file_stat_t *record, bool checkPermissionsValidity)
{
    return examine(dirfd(handle->dir), name.constData(), record, checkPermissionsValidity);
}

int c_utimes(const QString &path, int64_t time)
{
    struct timeval times[2];
    times[0].tv_sec = times[1].tv_sec = time;
    times[0].tv_usec = times[1].tv_usec = 0;
    return utimes(systemPath(path).constData(), times);
}
