#pragma once

#include "platform/filesystem.h"

#include <QByteArray>
#include <QObject>
#include <QString>
#include <memory>
#include <optional>

namespace Qiv {

/// Writes a download's body, held whole in memory, into a new file of a folder on a thread of its
/// own (one for the process), so that the thread that decides about the download only gets the finished file.
/// The folder is reached on that thread by walking down from the sync folder's root without
/// following a link (FileSystem::walkToParentFolder()), and the file is created relative to the
/// descriptor the walk ends with, exclusively and without following a link: the walk is the check
/// that every folder on the way is a real one, and whatever becomes of the path to the folder
/// afterwards, nothing is written anywhere else. The file takes the modification time and is
/// looked at through the descriptor that wrote it; the checksum of the body is computed on the
/// way. The same writer later moves the file to its name in that folder (place()), on the same
/// thread, once the owner decided so. Each piece of work ends with a signal queued to the owner's thread (finished(),
/// placed()); from the start of a piece to the delivery of its signal the writer's thread alone
/// touches the writer's results, and the owner reads them, and starts the next piece, only after
/// it. The writer goes (deleteLater()) when the last owner lets it go, which the pool thread may be.
class BodyFileWriter : public QObject, public std::enable_shared_from_this<BodyFileWriter>
{
    Q_OBJECT
public:
    static std::shared_ptr<BodyFileWriter> create();
    ~BodyFileWriter() override;

    [[nodiscard]] QString errorString() const { return _errorString; }

    /// Writes body into the new file at relativePath below the folder root, sets its modification
    /// time when modTime > 0 and computes the checksum of that type (a checksum header's type name)
    /// of the body, then emits finished(). The file's folder is the one the walk from the root
    /// reaches; a folder on the way that is no real folder fails the write (stoppedAt() tells which).
    /// A file that cannot be completed is removed again.
    void start(const QString &root, const QString &relativePath, QByteArray body, time_t modTime,
        const QByteArray &checksumType);

    // What the write made, valid after finished():
    /// The file was made and holds the whole body; otherwise errorString() tells why, and
    /// stoppedAt() where the walk to its folder found no real folder, if that was why.
    [[nodiscard]] bool succeeded() const { return _succeeded; }
    /// Something held the file's name already: it was left as it is.
    [[nodiscard]] bool nameTaken() const { return _nameTaken; }
    /// The file as the descriptor that wrote it saw it last.
    [[nodiscard]] const FileSystem::RegularFileStat &identity() const { return _identity; }
    /// The file has the modification time asked for.
    [[nodiscard]] bool timeSet() const { return _timeSet; }
    /// The checksum header of the body; empty for an unknown type.
    [[nodiscard]] const QByteArray &checksumHeader() const { return _checksumHeader; }
    /// The file at the written name in the folder it was made in, wherever that folder is now;
    /// nothing when no regular file is there.
    [[nodiscard]] std::optional<FileSystem::RegularFileStat> writtenLook() const;
    /// Removes the file the writer made, from the folder it made it in, when the entry of its name
    /// there is that file still (its device, inode, size and modification time as the writer saw
    /// them last), as FileSystem::removeFileIfExpected() does; false when it is not, or could not
    /// be removed.
    bool removeWritten();

    /// What place() found and did.
    enum class Placing {
        /// The file is at the target's name.
        Placed,
        /// Something holds the target's name: nothing was moved.
        TargetTaken,
        /// The file at the written name is no longer the one identity() tells of: nothing was moved.
        FileChanged,
        /// The way down from the root is no longer one of real folders (stoppedAt() tells where it
        /// ends), or the folder at the path is not the one written in (stoppedAt() is empty):
        /// nothing was moved.
        FolderChanged,
        /// The rename failed; errorString() tells why.
        Failed,
    };
    /// After a successful start(): moves the file to the name of relativePath (a path below the
    /// folder root whose folder is the writer's) by one rename that replaces nothing, then emits
    /// placed(). Right before the rename, the folders from the root down to the target's are walked
    /// without following a link, and the one reached must be the folder written in; the file must
    /// still be as written, every field of identity() (this owner changed nothing of it). The file
    /// is looked at through the folder right after the rename.
    void place(const QString &root, const QString &relativePath);

    // What the move did, valid after placed():
    [[nodiscard]] Placing placing() const { return _placing; }
    /// Where the walk down from the root (of start() or of place()) found no real folder; empty
    /// when it was not that.
    [[nodiscard]] const QString &stoppedAt() const { return _stoppedAt; }
    /// The file at its new name right after the rename; nothing when the look found no regular file.
    [[nodiscard]] const std::optional<FileSystem::RegularFileStat> &placedLook() const { return _placedLook; }

Q_SIGNALS:
    void finished();
    void placed();

private:
    BodyFileWriter() = default;
    /// The work of start(), on the pool thread.
    void write(const QString &root, const QString &relativePath, const QByteArray &body, time_t modTime,
        const QByteArray &checksumType);
    /// The work of place(), on the pool thread.
    void rename(const QString &root, const QString &relativePath);

    int _folder = -1;
    QByteArray _fileName;
    QString _errorString;
    bool _succeeded = false;
    bool _nameTaken = false;
    bool _timeSet = false;
    FileSystem::RegularFileStat _identity;
    quint64 _device = 0;
    QByteArray _checksumHeader;
    Placing _placing = Placing::Failed;
    QString _stoppedAt;
    std::optional<FileSystem::RegularFileStat> _placedLook;
};

} // namespace Qiv
