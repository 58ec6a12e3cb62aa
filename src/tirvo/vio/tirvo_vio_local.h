#pragma once

#include "tirvoenums.h"

#include <QByteArray>
#include <QLoggingCategory>
#include <QString>
#include <cstdint>
#include <fcntl.h>
#include <memory>

namespace Qiv {
class Vfs;
}

Q_DECLARE_LOGGING_CATEGORY(lcTirvoVIOLocal)

/// One local directory entry, as the discovery needs it without opening the file.
struct tirvo_file_stat_s
{
    int64_t modtime = 0; ///< seconds since the epoch
    int64_t size = 0; ///< bytes
    uint64_t inode = 0;
    /// The modification time and the status change time to the file system's full precision,
    /// nanoseconds since the epoch.
    int64_t modtime_nsec = 0;
    int64_t ctime_nsec = 0;

    uint16_t type : 4 = TirvoEnums::ItemTypeSkip; ///< a TirvoEnums::ItemType
    /// The file system marks the entry hidden. Only file systems with a hidden attribute set it;
    /// a leading dot in the name is judged by the exclusion rules, not here.
    uint16_t is_hidden : 1 = false;
    /// Set by the virtual-files layer when a placeholder lacks its metadata.
    uint16_t is_metadata_missing : 1 = false;
    /// Others may write the entry (only examined when the caller asks for it).
    uint16_t is_permissions_invalid : 1 = false;

    /// The entry's name exactly as the file system returned it (UTF-8 on this platform). The bytes are
    /// kept so that the entry can be addressed again and invalid encodings can be reported by the caller.
    QByteArray name;
};
using tirvo_file_stat_t = tirvo_file_stat_s;

/// An open listing of one folder; owned by the caller until tirvo_vio_local_closedir.
struct tirvo_vio_handle_t;

/// Opens a folder for listing; null when it cannot be opened (errno as left by the system). A path
/// longer than the system takes by itself is opened too, piece by piece.
tirvo_vio_handle_t *tirvo_vio_local_opendir(const QString &path);

/// The system call that opens folders for tirvo_vio_local_opendir, as openat(2) without a mode. Tests
/// replace it to make opening fail as a broken disk or a changed tree does.
inline int (*tirvo_vio_local_openat)(int dirFd, const char *path, int flags)
    = [](int dirFd, const char *path, int flags) { return ::openat(dirFd, path, flags); };

/// Closes the listing and frees the handle; the result of closing (0 on success).
int tirvo_vio_local_closedir(tirvo_vio_handle_t *handle);

/// The next entry other than "." and "..", or null when the listing is exhausted or reading failed
/// (errno tells the two apart: the caller clears it before the call). An entry that cannot be
/// examined is still returned, typed ItemTypeSkip. A given Vfs may retype virtual files: its
/// statTypeVirtualFile gets the record and, as statData, the folder's path as a NUL-terminated C string.
std::unique_ptr<tirvo_file_stat_t> tirvo_vio_local_readdir(
    tirvo_vio_handle_t *handle, Qiv::Vfs *vfs, bool checkPermissionsValidity);

/// Examines one path without following a final symbolic link: 0 after filling the record,
/// -1 when the path cannot be examined (record unchanged, errno set).
int tirvo_vio_local_stat(const QString &path, tirvo_file_stat_t *record, bool checkPermissionsValidity);

/// tirvo_vio_local_stat() for the entry of that name in the open listing's folder, however long the
/// folder's path is.
int tirvo_vio_local_statat(
    tirvo_vio_handle_t *handle, const QByteArray &name, tirvo_file_stat_t *record, bool checkPermissionsValidity);

/// Sets the access and modification time of the path to the given second; 0 on success, -1 with errno set.
int c_utimes(const QString &path, int64_t time);
