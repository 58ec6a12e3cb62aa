#pragma once

#include <QString>

namespace Qiv {

/// What the local root folder of a sync is: the device and inode of the folder at its path, read
/// without following a link there. A folder moved away and another put in its place, or a link that
/// took its place, reads differently, so that a sync never follows its root somewhere else.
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
    /// followed).
    static SyncRootIdentity read(const QString &path);
    /// The identity written by toString(); an empty or malformed text gives a Missing one.
    static SyncRootIdentity fromString(const QString &text);

    [[nodiscard]] Kind kind() const { return _kind; }
    /// True for a folder, the only kind with a device and an inode.
    [[nodiscard]] bool isValid() const { return _kind == Folder; }
    /// "device:inode" for a folder; empty otherwise.
    [[nodiscard]] QString toString() const;

    friend bool operator==(const SyncRootIdentity &, const SyncRootIdentity &) = default;

private:
    Kind _kind = Missing;
    quint64 _device = 0;
    quint64 _inode = 0;
};

} // namespace Qiv
