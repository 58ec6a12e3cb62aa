#pragma once

#include <QString>

namespace Qiv {

/// What the local root folder of a sync is: the device and inode of the folder at its path, read
/// without following a link there, and the inode of the sync journal inside it. A folder moved away
/// and another put in its place, or a link that took its place, reads differently, so that a sync
/// never follows its root somewhere else.
class SyncRootIdentity
{
public:
    /// What was found at the path.
    enum Kind {
        Missing,
        /// A symbolic link, whatever it points to.
        Link,
        /// A file or another entry that is neither a folder nor a link.
        NotAFolder,
        Folder,
    };

    SyncRootIdentity() = default;

    /// The identity of the folder at path (a trailing "/" is ignored; a link at the path is not
    /// followed), with the journal file at journalPath when that is a regular file.
    static SyncRootIdentity read(const QString &path, const QString &journalPath);
    /// The identity written by toString(); an empty or malformed text gives a Missing one.
    static SyncRootIdentity fromString(const QString &text);

    [[nodiscard]] Kind kind() const { return _kind; }
    /// True for a folder, the only kind with a device and an inode.
    [[nodiscard]] bool isValid() const { return _kind == Folder; }
    /// "device:inode:journal inode" for a folder, "device:inode" when it held no journal; empty
    /// otherwise.
    [[nodiscard]] QString toString() const;
    /// Whether found, read at the folder's path now, is the folder this identity was read of: the
    /// same device and inode, or the same inode holding the same journal file. The device number of
    /// a network or FUSE mount or of a btrfs subvolume may change from one mount to the next; the
    /// inodes of the folder and of its journal do not, and another folder with the same inode (the
    /// root of another file system) does not hold the journal.
    [[nodiscard]] bool isSameFolder(const SyncRootIdentity &found) const;

    friend bool operator==(const SyncRootIdentity &, const SyncRootIdentity &) = default;

private:
    Kind _kind = Missing;
    quint64 _device = 0;
    quint64 _inode = 0;
    /// 0 when the folder held no journal.
    quint64 _journalInode = 0;
};

} // namespace Qiv
