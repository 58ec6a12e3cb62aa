/*
 * Condenses one look at a path into a comparable value; at() passes regular files to ofFile(), so
 * identities from either compare field by field.
 */
#include "platform/localitemidentity.h"

#include "vio/tirvo_vio_local.h"

namespace Qiv {

LocalItemIdentity LocalItemIdentity::ofFile(const FileSystem::RegularFileStat &look)
{
    LocalItemIdentity identity;
    identity._inode = look.inode;
    identity._size = look.size;
    identity._modTimeNsec = look.modTimeNsec;
    return identity;
}

std::optional<LocalItemIdentity> LocalItemIdentity::at(const QString &path)
{
    tirvo_file_stat_t look;
    if (tirvo_vio_local_stat(path, &look, false) != 0)
        return std::nullopt;
    if (look.type == TirvoEnums::ItemTypeDirectory) {
        LocalItemIdentity identity;
        // Size and time stay 0 for a folder: adding or removing an entry moves its modification
        // time, yet it remains the same folder.
        identity._isFolder = true;
        identity._inode = look.inode;
        return identity;
    }
    if (look.type != TirvoEnums::ItemTypeFile)
        return std::nullopt;
    return ofFile({look.size, time_t(look.modtime), look.modtime_nsec, look.ctime_nsec, look.inode});
}

} // namespace Qiv
