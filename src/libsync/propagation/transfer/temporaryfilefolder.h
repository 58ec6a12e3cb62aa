#pragma once

#include <QByteArray>
#include <QString>

namespace Qiv {

/// The folder a download's temporary file was made in, held by a descriptor from the moment the
/// file was opened by its path, with the file's name and identity (device and inode). When the
/// folder moves away, or a link takes its place, the temporary file goes along where nothing would
/// find it by its path again; through the held folder it is still reached, and removed, and only
/// while the entry of that name is the very file that was opened. Not copyable; the descriptor
/// closes with the holder.
class TemporaryFileFolder
{
public:
    TemporaryFileFolder() = default;
    ~TemporaryFileFolder();
    TemporaryFileFolder(const TemporaryFileFolder &) = delete;
    TemporaryFileFolder &operator=(const TemporaryFileFolder &) = delete;

    /// Holds the folder of the file at path, which the open descriptor file must be (the entry at
    /// path, not followed when a link, is file): false, and nothing held, otherwise.
    bool hold(const QString &path, int file);
    /// Lets the folder go; nothing is removed.
    void release();
    [[nodiscard]] bool isHeld() const { return _folder >= 0; }

    /// When the path the file was opened by no longer leads to it, while the held folder still
    /// holds it under its name: removes it from there and lets the folder go. False when nothing
    /// was removed (the path still leads to the file, the file is gone or is another one, nothing
    /// is held, or the removal failed), and the folder stays held.
    bool removeIfMovedAway();

private:
    int _folder = -1;
    QString _path;
    QByteArray _name;
    quint64 _device = 0;
    quint64 _inode = 0;
};

} // namespace Qiv
