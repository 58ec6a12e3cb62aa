#pragma once

#include "platform/filesystem.h"

#include <QString>
#include <QtGlobal>
#include <optional>

namespace Qiv {

/// What tells the item the engine put at a local path from anything put there after it: a folder
/// by its inode; a file by its inode, size and modification time to the nanosecond, which a rename
/// into place keeps (it moves only the change time). Another item, a rewrite or a new time differ.
class LocalItemIdentity
{
public:
    /// The file that regularFileStat() told of.
    [[nodiscard]] static LocalItemIdentity ofFile(const FileSystem::RegularFileStat &look);
    /// The folder or the regular file at the path now, from one look, without following a final
    /// link; nothing for anything else or nothing there.
    [[nodiscard]] static std::optional<LocalItemIdentity> at(const QString &path);

    friend bool operator==(const LocalItemIdentity &, const LocalItemIdentity &) = default;

private:
    bool _isFolder = false;
    quint64 _inode = 0;
    qint64 _size = 0;
    qint64 _modTimeNsec = 0;
};

} // namespace Qiv
