#pragma once

#include <QByteArray>
#include <QString>

namespace Qiv {

/// The folder a download's temporary file was made in, held by a descriptor from the moment the
/// file was opened, with the file's name and identity (device and inode). The folder is reached by
/// walking down from the sync folder (FileSystem::walkToParentFolder()), so a path of any length is
/// held. When the folder moves away, or a link takes its place, the temporary file goes along where
/// nothing would find it by its path again; through the held folder it is still reached, and
/// removed, and only when the entry of that name is the very file that was opened
/// (FileSystem::removeFileIfExpected()). Not copyable; the descriptor closes with the holder.
class TemporaryFileFolder
{
public:
    TemporaryFileFolder() = default;
    ~TemporaryFileFolder();
    TemporaryFileFolder(const TemporaryFileFolder &) = delete;
    TemporaryFileFolder &operator=(const TemporaryFileFolder &) = delete;

    /// Holds the folder of the file at relativePath below the folder root, which the open
    /// descriptor file must be (the entry there, not followed when a link, is file; every folder
    /// on the way from the root a real one): false, and nothing held, otherwise.
    bool hold(const QString &root, const QString &relativePath, int file);
    /// Lets the folder go; nothing is removed.
    void release();
    [[nodiscard]] bool isHeld() const { return _folder >= 0; }

    /// Whether the way down from the root, through real folders only, leads to the file at its
    /// name still; false when nothing is held.
    [[nodiscard]] bool isReachedFromRoot() const;
    /// When the way down from the root no longer leads to the file, while the held folder still
    /// holds it under its name: removes it from there and lets the folder go. False when nothing
    /// was removed (the path still leads to the file, the file is gone or is another one, nothing
    /// is held, or the removal failed), and the folder stays held.
    bool removeIfMovedAway();

private:
    /// Whether the entry of the file's name in the folder open as folder is the file.
    [[nodiscard]] bool isTheFile(int folder) const;

    int _folder = -1;
    QString _root;
    QString _relativePath;
    QByteArray _name;
    quint64 _device = 0;
    quint64 _inode = 0;
};

} // namespace Qiv
