#pragma once

#include "filesystembase.h"

#include <QString>
#include <QStringList>
#include <algorithm>
#include <ctime>
#include <filesystem>
#include <functional>
#include <optional>

namespace Qiv {
class SyncJournalFileRecord;

namespace FileSystem {

/// The wanted state of a folder.
enum class FolderPermissions {
    ReadOnly = 0, // nobody may write
    ReadWrite = 1, // the owner may write, others may not; group write is left as it is
};

/// The document an office lock file belongs to.
struct FileLockingInfo
{
    enum class Type {
        Unset = -1, // no document found
        Locked = 0, // the document was found and the lock file exists
        Unlocked = 1, // the document was found and the lock file is gone
    };
    /// Absolute path of the document; empty when none was found.
    QString path;
    Type type = Type::Unset;
};

// Office lock files

/// The lock-file prefix (".~lock." or "~$") that the last path component starts with, or empty.
QString filePathLockFilePatternMatch(const QString &path);
/// Whether the extension is one of the office document extensions (case-sensitive).
bool isMatchingOfficeFileExtension(const QString &path);
/// Finds the document that the lock file at lockFilePath (with the prefix lockFileNamePattern)
/// belongs to, in the lock file's folder.
FileLockingInfo lockFileTargetFilePath(const QString &lockFilePath, const QString &lockFileNamePattern);
/// The paths of all lock files directly inside dirPath, hidden ones included.
QStringList findAllLockFilesInDir(const QString &dirPath);

// Content, size and time

/// Whether both files have the same contents.
bool fileEquals(const QString &fileName1, const QString &fileName2);
/// The size and modification time of a regular file, and what else tells whether it is still the
/// same file with the same content: its inode, and its modification and status change times to
/// the file system's full precision (nanoseconds since the epoch). A write, a replacement or a time
/// put back changes at least one of them.
struct RegularFileStat
{
    qint64 size = 0;
    time_t modTime = 0;
    qint64 modTimeNsec = 0;
    qint64 changeTimeNsec = 0;
    quint64 inode = 0;

    friend bool operator==(const RegularFileStat &, const RegularFileStat &) = default;
};
/// What getSize() and getModTime() tell of a regular file (not a link) that has a modification time,
/// from one look at it; nothing for anything else (a missing path, a link, a folder, a time of 0),
/// which those functions answer in their own ways.
std::optional<RegularFileStat> regularFileStat(const QString &fileName);
/// The file's size; 0 for a missing file.
qint64 getSize(const QString &fileName);
/// The file's modification time, seconds since the epoch.
time_t getModTime(const QString &fileName);
/// Sets the access and modification time.
bool setModTime(const QString &fileName, time_t modTime);
/// The earliest and the latest modification time that is synced, in seconds since the epoch:
/// 1970-01-01 00:00:01 and 2106-02-07 06:28:14 UTC, the times of an unsigned 32-bit number of seconds
/// without 0 and 2^32 - 1.
constexpr qint64 earliestSyncedModTime = 1;
constexpr qint64 latestSyncedModTime = 0xFFFFFFFE;
/// Whether a modification time lies in that range.
[[nodiscard]] constexpr bool isSyncedModTime(qint64 modTime)
{
    return modTime >= earliestSyncedModTime && modTime <= latestSyncedModTime;
}
/// The time of that range nearest to modTime. Times from either side of a sync are taken so, and a
/// local file is given that time before it goes up, so that both sides and the journal agree.
[[nodiscard]] constexpr qint64 nearestSyncedModTime(qint64 modTime)
{
    return std::clamp(modTime, earliestSyncedModTime, latestSyncedModTime);
}
/// Gives the file, whose modification time modTime was just read, the nearest synced time when its
/// own lies outside the range, and sets modTime to it. False when the file's time could not be set.
bool moveModTimeIntoSyncedRange(const QString &fileName, time_t *modTime);
/// Whether the file's size or modification time differs from the given ones, or its inode from a
/// known one (not 0): a file replaced by another of the same size and time has changed.
bool fileChanged(const QString &fileName, qint64 previousSize, time_t previousMtime, quint64 previousInode = 0);
/// Whether the file differs from the state the record names: its size, time or inode, and for a
/// file recorded with its full-precision times, those too (a rewrite with the time put back moves
/// the status change time).
bool fileChanged(const QString &fileName, const SyncJournalFileRecord &record);
/// Whether what regularFileStat() tells of the file now is all it told before, when its content was
/// read: a file that is no regular file on either look counts as changed. Logs a change.
bool verifyFileUnchanged(
    const QString &fileName, const std::optional<RegularFileStat> &before, const std::optional<RegularFileStat> &now);
/// What became of a file since regularFileStat() told `before` of it, by one more look at it.
enum class FileChange { None, Changed, Removed };
FileChange fileChangeSince(const QString &fileName, const std::optional<RegularFileStat> &before);
/// The file's inode, without following a final link.
bool getInode(const QString &fileName, quint64 *inode);

// Folder permissions

/// True when the owner may not write the path (links followed); false for a missing path.
bool isFolderReadOnly(const std::filesystem::path &path) noexcept;
/// Brings the folder to the wanted state; false on failure. permissionsChanged tells whether
/// anything was changed.
bool setFolderPermissions(
    const QString &path, FolderPermissions permissions, bool *permissionsChanged = nullptr) noexcept;

/// Scope guard: gives a folder the wanted permissions and puts the previous state back on destruction.
/// Guards nest; they restore in the reverse order of their construction.
class FilePermissionsRestore
{
public:
    FilePermissionsRestore(const QString &path, FolderPermissions applyPermissions);
    ~FilePermissionsRestore();
    Q_DISABLE_COPY_MOVE(FilePermissionsRestore)

private:
    QString _path;
    FolderPermissions _initialPermissions = FolderPermissions::ReadWrite;
    bool _rollbackNeeded = false;
};

// Removal and replacement

/// Deletes the folder and everything below it, making read-only folders writable on the way.
/// Symbolic links are removed themselves; their targets are never entered nor changed.
/// onDeleted is told every removed entry (files before their folder, the top folder last), onError
/// every entry whose removal failed, and errors receives a translated text per failure.
/// deleteFunction, when given, replaces the deletion of single files (for example to move them to the trash).
bool removeRecursively(const QString &path,
    const std::function<void(const QString &path, bool isDir)> &onDeleted = nullptr, QStringList *errors = nullptr,
    const std::function<void(const QString &path, bool isDir)> &onError = nullptr,
    const std::function<bool(const QString &path, QString *errorString)> &deleteFunction = nullptr);

/// Where walkToParentFolder() got to.
struct ParentFolderWalk
{
    /// The folder that holds the entry, open for *at() calls (the caller closes it), or -1.
    int fd = -1;
    /// When fd is -1: the folder that ended the walk, and why (errno's value): ENOENT when it is
    /// missing, ENOTDIR when it is no real folder (a link among them).
    QString stoppedAt;
    int error = 0;
};
/// Opens the folder that holds the entry at relativePath below root (a folder path) by walking down
/// from the root one folder at a time, each opened relative to the one before without following a
/// link: a path of any length is reached, and every folder on the way is a real one at the moment
/// it is passed. The root is opened by its path and not checked.
ParentFolderWalk walkToParentFolder(const QString &root, const QString &relativePath);

/// The first folder on the way from the root (a folder path) down to the entry at relativePath that
/// is no real folder: a symbolic link, another kind of entry, or one that cannot be examined. Empty
/// when every folder between the root and the entry is a real folder or missing (what is made
/// below a missing folder is made inside the root). Links are never followed; the root
/// itself is not checked; the way is walked as walkToParentFolder() does, so that a path longer
/// than the system takes whole is checked too. Called immediately before a local change, so that the change stays
/// inside the root even when a folder was swapped for a link since discovery. parentReadOnly, when
/// given, tells whether the owner may not write the entry's folder, when that folder was examined
/// on the way (it is not for an entry of the root or below a missing folder).
QString firstFolderThatIsNoFolder(
    const QString &root, const QString &relativePath, std::optional<bool> *parentReadOnly = nullptr);

/// The file a removal through its folder may take: a regular file of that device and inode, and,
/// when given, of that size and modification time (nanoseconds since the epoch).
struct ExpectedFile
{
    quint64 device = 0;
    quint64 inode = 0;
    std::optional<qint64> size;
    std::optional<qint64> modTimeNsec;
};
/// Removes the entry `name` of the folder open as `folder` (a descriptor for *at() calls) when it
/// is the expected file. The entry is first moved, by a rename that replaces nothing, to a fresh
/// name in the same folder that no other program knows, and looked at there without following a
/// link: whatever takes the name meanwhile is never what gets removed. What is not the expected
/// file is moved back the same way; when something took its name meanwhile, it stays at the fresh
/// name (a hidden temporary name the sync leaves alone), which is logged: nothing is overwritten.
/// False, with errorString, when nothing was removed: the entry is missing or is no longer the
/// file, or a rename or the removal failed.
bool removeFileIfExpected(int folder, const QByteArray &name, const ExpectedFile &expected, QString *errorString);

/// Replaces the destination by the origin in one atomic step: at every moment the destination
/// names either the old or the new file. Fails when the destination is a folder.
bool uncheckedRenameReplace(const QString &originFileName, const QString &destinationFileName, QString *errorString);

enum class ExclusiveRename { Renamed, DestinationTaken, Failed };
/// Moves the origin to the destination in one atomic step unless something holds the destination,
/// which then stays as it is. DestinationTaken also when the file system cannot rename without
/// replacing: the caller then looks at the destination itself.
ExclusiveRename renameWithoutReplacing(
    const QString &originFileName, const QString &destinationFileName, QString *errorString);

enum class Exchange { Exchanged, Unsupported, Failed };
/// Swaps two existing entries in one atomic step: each name then holds what the other one held,
/// and both get a new status change time. Unsupported when the file system cannot swap (the
/// caller then replaces by a rename); Failed, with errorString, on any other error.
Exchange exchange(const QString &firstFileName, const QString &secondFileName, QString *errorString);

} // namespace FileSystem
} // namespace Qiv
