/*
 * Answers questions about local files and changes them on disk: lock files of office programs,
 * size, time and inode comparisons, folder permissions, recursive deletion and renames.
 * Comparisons rest on a stat snapshot taken by regularFileStat(), which a caller keeps and hands
 * back later to learn whether the file is still the same. Deletion goes depth first and widens
 * folder permissions for as long as it needs them, through FilePermissionsRestore. The last
 * functions work with folder descriptors instead of whole paths, so that no link on the way is
 * followed below the root. System call failures are read from errno, which has to happen before
 * another call can overwrite it.
 */
#include "platform/filesystem.h"

#include "syncjournalfilerecord.h"
#include "utility.h"
#include "vio/tirvo_vio_local.h"

#include <QCoreApplication>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QLoggingCategory>
#include <QRandomGenerator>
#include <QVarLengthArray>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>

namespace Qiv {

namespace {

namespace fs = std::filesystem;

const QString lockPrefixLibreOffice = QStringLiteral(".~lock.");
const QString lockPrefixMsOffice = QStringLiteral("~$");
// Block size for fileEquals(), which holds one such block of each file at a time instead of the
// whole files.
constexpr qint64 CompareBufferSize = 16 * 1024;
// Office shortens the names of its owner files: "~$" takes the place of up to two leading characters.
constexpr int MaxCharactersReplacedByMsOfficePrefix = 2;

fs::path toStdPath(const QString &path)
{
    return fs::path(path.toStdString());
}

// For log lines: the leading zero marks the number as octal, so the mode bits rwxr-xr-x are shown
// as 0755.
QString octal(fs::perms permissions)
{
    return QStringLiteral("0") + QString::number(static_cast<unsigned>(permissions), 8);
}

// True when at least one of the wanted bits is set, not only when all are. With a mode of 0575 and
// the three write bits 0222 as wanted, the group's bit 0020 remains and the answer is true.
bool hasPermission(fs::perms permissions, fs::perms wanted)
{
    return (permissions & wanted) != fs::perms::none;
}

/// Logs an exception of the standard file-system facilities with `what` in front.
void logFileSystemException(const char *what, const QString &path)
{
    // Rethrows the exception being handled to find out its type, so this may only be called from
    // within a catch block: without a current exception, the bare throw ends the program.
    // filesystem_error derives from system_error and has to be caught before it, or its two paths
    // would never be logged.
    try {
        throw;
    } catch (const fs::filesystem_error &e) {
        qCWarning(lcFileSystem) << what << e.what() << "- path1:" << e.path1().c_str()
                                << "- path2:" << e.path2().c_str();
    } catch (const std::system_error &e) {
        qCWarning(lcFileSystem) << what << e.what() << "- path:" << path;
    } catch (...) {
        qCWarning(lcFileSystem).nospace() << what << " -  path: " << path;
    }
}

// Wider than filePathLockFilePatternMatch(): the prefix counts anywhere in the name, not only at
// its start.
bool isLockFileName(const QString &name)
{
    return name.contains(lockPrefixLibreOffice) || name.contains(lockPrefixMsOffice);
}

/// The document among the folder's files that the lock file's derived name stands for. Only a file
/// of exactly that name counts; for the "~$" prefix also one whose name has up to two more leading
/// characters, as long as exactly one such file exists. A merely similar name never counts.
QString findLockedDocument(const QDir &folder, const QString &documentName, const QString &lockFileNamePattern)
{
    const QStringList names = folder.entryList(QDir::Files);
    if (names.contains(documentName) && !isLockFileName(documentName))
        return folder.absoluteFilePath(documentName);
    if (lockFileNamePattern != lockPrefixMsOffice)
        return QString();

    // For the lock file "~$port.docx" the derived name is "port.docx", and "report.docx" fits with
    // two extra characters. The lock file itself ends in "port.docx" with two extra characters as
    // well, so without the isLockFileName() test it would be a candidate and make the match
    // ambiguous.
    QStringList candidates;
    for (const QString &name : names) {
        const qsizetype extra = name.size() - documentName.size();
        if (extra > 0 && extra <= MaxCharactersReplacedByMsOfficePrefix && name.endsWith(documentName)
            && !isLockFileName(name))
            candidates.append(name);
    }
    if (candidates.size() != 1) {
        if (candidates.size() > 1)
            qCDebug(lcFileSystem) << "Several documents match the lock file, choosing none:" << candidates;
        return QString();
    }
    return folder.absoluteFilePath(candidates.constFirst());
}

} // namespace

// Returns the prefix that marks the last component of the path as a lock file, or an empty string
// for any other name. Callers pass that prefix on to lockFileTargetFilePath() as its pattern.
QString FileSystem::filePathLockFilePatternMatch(const QString &path)
{
    qCDebug(lcFileSystem) << "Checking if it is a lock file:" << path;
    const QStringList components = path.split(QLatin1Char('/'), Qt::SkipEmptyParts);
    if (components.isEmpty())
        return QString();
    const QString &fileName = components.constLast();
    for (const QString &prefix : {lockPrefixLibreOffice, lockPrefixMsOffice}) {
        if (fileName.startsWith(prefix)) {
            qCDebug(lcFileSystem) << "Found a lock file with prefix:" << prefix << "in path:" << path;
            return prefix;
        }
    }
    return QString();
}

bool FileSystem::isMatchingOfficeFileExtension(const QString &path)
{
    static const QStringList officeExtensions
        = {QStringLiteral("docx"), QStringLiteral("xlsx"), QStringLiteral("pptx"), QStringLiteral("doc"),
            QStringLiteral("xls"), QStringLiteral("ppt"), QStringLiteral("odt"), QStringLiteral("odp")};
    const QStringList parts = path.split(QLatin1Char('.'));
    // The comparison is case-sensitive and takes only what follows the last dot; a path without
    // any dot has a single part and never matches.
    return parts.size() >= 2 && officeExtensions.contains(parts.constLast());
}

// Derives the document from the lock file's name, then looks for it on disk.
// "/d/.~lock.report.odt#" loses its prefix to become "/d/report.odt#", the extension is cut to
// "odt", and "report.odt" is searched for in "/d". The path in the result stays empty when the
// pattern is empty, the name has no dot, the path has no slash or no document is found.
FileSystem::FileLockingInfo FileSystem::lockFileTargetFilePath(
    const QString &lockFilePath, const QString &lockFileNamePattern)
{
    FileLockingInfo result;
    if (lockFileNamePattern.isEmpty())
        return result;

    // The prefix is taken off the file name only: folder names may contain it too.
    const qsizetype nameStart = lockFilePath.lastIndexOf(QLatin1Char('/')) + 1;
    QString documentPath = lockFilePath;
    if (QStringView(lockFilePath).mid(nameStart).startsWith(lockFileNamePattern))
        documentPath.remove(nameStart, lockFileNamePattern.size());

    QStringList parts = documentPath.split(QLatin1Char('.'));
    if (parts.size() < 2)
        return result;
    // Drop what follows the extension, such as the number sign that ends ".~lock." names.
    parts.last().removeIf([](QChar c) { return c.unicode() >= 128 || !c.isLetterOrNumber(); });
    documentPath = parts.join(QLatin1Char('.'));
    qCDebug(lcFileSystem) << "Assumed locked/unlocked file path" << documentPath
                          << "Going to try to find matching file";

    const qsizetype slash = documentPath.lastIndexOf(QLatin1Char('/'));
    if (slash < 0)
        return result;
    // A document directly under the root has its slash at position 0, where left(0) would give an
    // empty folder name instead of "/".
    const QString folder = slash == 0 ? QStringLiteral("/") : documentPath.left(slash);
    const QString documentName = documentPath.mid(slash + 1);

    result.path = findLockedDocument(QDir(folder), documentName, lockFileNamePattern);
    // The lock file need not exist any more: the document is reported as unlocked when its lock
    // file is gone, so a caller can ask about a lock file that was just deleted. A document that
    // is missing leaves no path in the result.
    if (!result.path.isEmpty() && QFileInfo::exists(result.path))
        result.type = QFileInfo::exists(lockFilePath) ? FileLockingInfo::Type::Locked : FileLockingInfo::Type::Unlocked;
    else
        result.path.clear();
    return result;
}

QStringList FileSystem::findAllLockFilesInDir(const QString &dirPath)
{
    QStringList result;
    // Hidden files have to be listed too, since names that begin with ".~lock." start with a dot.
    const QStringList names = QDir(dirPath).entryList(QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot, QDir::NoSort);
    for (const QString &name : names) {
        if (!filePathLockFilePatternMatch(name).isEmpty())
            result.append(dirPath + QLatin1Char('/') + name);
    }
    return result;
}

// Compares contents byte by byte, and only after the sizes have turned out equal, which spares
// reading files that differ in length. A file that cannot be opened makes the answer false, even
// when both names are the same.
bool FileSystem::fileEquals(const QString &fileName1, const QString &fileName2)
{
    QFile file1(fileName1);
    QFile file2(fileName2);
    if (!file1.open(QIODevice::ReadOnly) || !file2.open(QIODevice::ReadOnly)) {
        qCWarning(lcFileSystem) << "fileEquals: Failed to open " << fileName1 << "or" << fileName2;
        return false;
    }
    if (QFileInfo(fileName1).size() != QFileInfo(fileName2).size())
        return false;
    while (!file1.atEnd()) {
        if (file1.read(CompareBufferSize) != file2.read(CompareBufferSize))
            return false;
    }
    return true;
}

// Gives no value when the stat fails, when the entry is not a regular file and when its
// modification time is 0. Callers therefore treat an empty result as "nothing to compare with",
// not as proof that the file is missing.
std::optional<FileSystem::RegularFileStat> FileSystem::regularFileStat(const QString &fileName)
{
    tirvo_file_stat_t stat;
    if (tirvo_vio_local_stat(fileName, &stat, false) != 0 || stat.type != TirvoEnums::ItemTypeFile || stat.modtime == 0)
        return std::nullopt;
    return RegularFileStat {stat.size, time_t(stat.modtime), stat.modtime_nsec, stat.ctime_nsec, stat.inode};
}

qint64 FileSystem::getSize(const QString &fileName)
{
    return QFileInfo(fileName).size();
}

time_t FileSystem::getModTime(const QString &fileName)
{
    tirvo_file_stat_t stat;
    // A modification time of 0 is handled like a failed stat: both fall through to QFileInfo, and
    // the fallback is logged.
    if (tirvo_vio_local_stat(fileName, &stat, true) == 0 && stat.modtime != 0)
        return stat.modtime;
    const time_t result = Utility::qDateTimeToTime_t(QFileInfo(fileName).lastModified());
    qCWarning(lcFileSystem) << "Could not get modification time for" << fileName
                            << "with tirvo, using QFileInfo:" << result;
    return result;
}

bool FileSystem::setModTime(const QString &fileName, time_t modTime)
{
    const int rc = c_utimes(fileName, modTime);
    if (rc != 0) {
        qCWarning(lcFileSystem) << "Error setting mtime for" << fileName << "failed: rc" << rc << ", errno:" << errno;
        return false;
    }
    return true;
}

// Leaves a time that is already in range alone; otherwise the file is given the nearest time in
// range. The caller's value is replaced only after the file itself was changed, so that on failure
// both still hold the old time.
bool FileSystem::moveModTimeIntoSyncedRange(const QString &fileName, time_t *modTime)
{
    if (isSyncedModTime(*modTime))
        return true;
    const time_t nearest = nearestSyncedModTime(*modTime);
    qCInfo(lcFileSystem) << "File" << fileName << "has invalid modification time of" << *modTime
                         << "-- trying to update it to" << nearest;
    if (!setModTime(fileName, nearest)) {
        qCWarning(lcFileSystem) << "Could not update modification time for" << fileName;
        return false;
    }
    *modTime = nearest;
    return true;
}

// An inode of 0 stands for "not known" and is left out of the comparison. When no snapshot of a
// regular file can be had, size and time are compared through QFileInfo and getModTime() instead,
// without the inode.
bool FileSystem::fileChanged(const QString &fileName, qint64 previousSize, time_t previousMtime, quint64 previousInode)
{
    if (const auto stat = regularFileStat(fileName))
        return stat->size != previousSize || stat->modTime != previousMtime
            || (previousInode != 0 && stat->inode != previousInode);
    return QFileInfo(fileName).size() != previousSize || getModTime(fileName) != previousMtime;
}

bool FileSystem::fileChanged(const QString &fileName, const SyncJournalFileRecord &record)
{
    // Only a file record that carries local times allows the exact comparison below; others use
    // the coarser overload. The exact one also compares the nanosecond fields and the change time,
    // so it notices a rewrite that kept size and modification time in seconds.
    if (record._type != TirvoEnums::ItemTypeFile || !record.hasLocalTimes())
        return fileChanged(fileName, record._fileSize, record._modtime, record._inode);
    if (const auto stat = regularFileStat(fileName))
        return stat->size != record._fileSize || stat->modTime != record._modtime || stat->inode != record._inode
            || stat->modTimeNsec != record._modtimeNsec || stat->changeTimeNsec != record._changeTimeNsec;
    return true;
}

// Two empty snapshots do not count as unchanged: without a regular file on both sides there is
// nothing that shows the content is the same.
bool FileSystem::verifyFileUnchanged(
    const QString &fileName, const std::optional<RegularFileStat> &before, const std::optional<RegularFileStat> &now)
{
    if (before && now && *before == *now)
        return true;
    if (!before || !now) {
        qCInfo(lcFileSystem) << "File" << fileName << "has changed: it was no regular file"
                             << (before ? "now" : "then");
        return false;
    }
    qCInfo(lcFileSystem) << "File" << fileName << "has changed:"
                         << "size:" << before->size << "<->" << now->size << ", mtime:" << before->modTimeNsec << "<->"
                         << now->modTimeNsec << ", inode:" << before->inode << "<->" << now->inode
                         << ", ctime:" << before->changeTimeNsec << "<->" << now->changeTimeNsec;
    return false;
}

FileSystem::FileChange FileSystem::fileChangeSince(
    const QString &fileName, const std::optional<RegularFileStat> &before)
{
    const auto now = regularFileStat(fileName);
    // A missing snapshot alone does not mean removal, because regularFileStat() also gives none
    // for an entry that is not a regular file. Such an entry still exists and is reported as
    // changed.
    if (!now && !fileExists(fileName))
        return FileChange::Removed;
    return verifyFileUnchanged(fileName, before, now) ? FileChange::None : FileChange::Changed;
}

// Writes to inode only on success, so the caller's value survives a failed stat.
bool FileSystem::getInode(const QString &fileName, quint64 *inode)
{
    tirvo_file_stat_t stat;
    if (tirvo_vio_local_stat(fileName, &stat, true) != 0)
        return false;
    *inode = stat.inode;
    return true;
}

// Looks at the owner's write bit alone. When the status query throws, the folder counts as not
// read-only.
bool FileSystem::isFolderReadOnly(const fs::path &path) noexcept
{
    try {
        return !hasPermission(fs::status(path).permissions(), fs::perms::owner_write);
    } catch (...) {
        logFileSystemException("exception when checking folder permissions", QString::fromStdString(path.string()));
        return false;
    }
}

bool FileSystem::setFolderPermissions(
    const QString &path, FolderPermissions permissions, bool *permissionsChanged) noexcept
{
    if (permissionsChanged)
        *permissionsChanged = false;
    // ReadOnly takes the write bit from owner, group and others, so 0755 becomes 0555. ReadWrite
    // grants it to the owner only, takes it from others and leaves the group as it is, so 0577
    // becomes 0775.
    constexpr auto anyWrite = fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write;

    try {
        const fs::path stdPath = toStdPath(path);
        const fs::perms current = fs::status(stdPath).permissions();
        qCDebug(lcFileSystem).nospace() << "current permissions path=" << path << " perms=" << octal(current);
        switch (permissions) {
        case FolderPermissions::ReadOnly:
            qCDebug(lcFileSystem).nospace() << "ensuring folder is read only path=" << path;
            // A folder that is already in the wanted state is a success without a change: the call
            // returns here, and permissionsChanged stays false. That lets callers tell the two
            // successes apart.
            if (!hasPermission(current, anyWrite))
                return true;
            qCDebug(lcFileSystem).nospace() << "removing owner/group/others write permissions path=" << path;
            fs::permissions(stdPath, anyWrite, fs::perm_options::remove);
            break;
        case FolderPermissions::ReadWrite: {
            qCDebug(lcFileSystem).nospace() << "ensuring folder is read/writable path=" << path;
            bool changed = false;
            if (hasPermission(current, fs::perms::others_write)) {
                qCDebug(lcFileSystem).nospace() << "removing others write permissions path=" << path;
                fs::permissions(stdPath, fs::perms::others_write, fs::perm_options::remove);
                changed = true;
            }
            if (!hasPermission(current, fs::perms::owner_write)) {
                qCDebug(lcFileSystem).nospace() << "adding owner write permissions path=" << path;
                fs::permissions(stdPath, fs::perms::owner_write, fs::perm_options::add);
                changed = true;
            }
            if (!changed)
                return true;
            break;
        }
        default:
            return true;
        }
    } catch (...) {
        logFileSystemException("exception when modifying folder permissions", path);
        return false;
    }

    // Reads the mode back for the log. permissionsChanged is set only after this has worked, so it
    // is never true together with a result of false.
    try {
        const fs::perms updated = fs::status(toStdPath(path)).permissions();
        qCDebug(lcFileSystem).nospace() << "updated permissions path=" << path << " perms=" << octal(updated);
    } catch (...) {
        logFileSystemException("exception when querying folder permissions", path);
        return false;
    }
    if (permissionsChanged)
        *permissionsChanged = true;
    return true;
}

// Puts a folder into the wanted state for the lifetime of the object. What is remembered is
// whether the folder was read-only or writable, not its exact mode bits, and nothing is touched,
// now or in the destructor, when it already was in the wanted state.
FileSystem::FilePermissionsRestore::FilePermissionsRestore(const QString &path, FolderPermissions applyPermissions)
    : _path(path)
{
    _initialPermissions
        = isFolderReadOnly(toStdPath(path)) ? FolderPermissions::ReadOnly : FolderPermissions::ReadWrite;
    if (applyPermissions != _initialPermissions) {
        setFolderPermissions(path, applyPermissions);
        _rollbackNeeded = true;
    }
}

FileSystem::FilePermissionsRestore::~FilePermissionsRestore()
{
    if (_rollbackNeeded)
        setFolderPermissions(_path, _initialPermissions);
}

// Deletes the content before the folder, since a folder can only be removed when empty. A failing
// entry does not stop the others, but the folder is then kept and the result is false. The
// callbacks' flag is true for the path this call was given and false for the single entries in it.
// Any of the callbacks may be empty, and errors may be null.
bool FileSystem::removeRecursively(const QString &path, const std::function<void(const QString &, bool)> &onDeleted,
    QStringList *errors, const std::function<void(const QString &, bool)> &onError,
    const std::function<bool(const QString &, QString *)> &deleteFunction)
{
    // A link is removed itself: its target, wherever it lies, is neither entered nor changed.
    const bool isLink = isSymLink(path);
    bool allRemoved = true;

    if (!isLink) {
        // Entries can only be deleted from a writable folder. A failure here is reported but does
        // not end the call, as the deletions below report their own failures.
        if (!setFolderPermissions(path, FolderPermissions::ReadWrite) && onError)
            onError(path, true);

        // System adds what a plain listing leaves out, such as sockets, FIFOs and links with a
        // missing target. An entry overlooked here would keep the folder from being removed at the
        // end.
        QDirIterator entries(path, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
        while (entries.hasNext()) {
            entries.next();
            const QFileInfo entry = entries.fileInfo();
            const QString entryPath = entry.absoluteFilePath();
            // A link to a folder passes for a folder in many checks, so links and junctions are
            // ruled out explicitly; they are deleted like files and their targets are not entered.
            const bool isFolder = isDir(entryPath) && !isSymLink(entryPath) && !isJunction(entryPath);

            bool removed = false;
            if (isFolder) {
                // The nested call runs the callbacks and records the errors for its whole subtree,
                // including the subfolder itself, so this branch only takes over the result.
                removed
                    = removeRecursively(joinPath(path, entry.fileName()), onDeleted, errors, onError, deleteFunction);
            } else {
                // Removing an entry needs write permission on the folder that holds it, not on the
                // entry. The object has to live until the deletion is done.
                FilePermissionsRestore parentWritable(entry.absolutePath(), FolderPermissions::ReadWrite);
                QString removeError;
                removed = deleteFunction ? deleteFunction(entryPath, &removeError) : remove(entryPath, &removeError);
                if (removed) {
                    if (onDeleted)
                        onDeleted(entryPath, false);
                } else {
                    if (errors) {
                        errors->append(QCoreApplication::translate("FileSystem", "Error removing \"%1\": %2")
                                           .arg(QDir::toNativeSeparators(entryPath), removeError));
                    }
                    if (onError)
                        onError(entryPath, false);
                    qCWarning(lcFileSystem) << "Error removing" << entryPath << ":" << removeError;
                }
            }
            allRemoved = allRemoved && removed;
        }
    }
    if (!allRemoved)
        return false;

    QString removeError;
    bool removed = false;
    {
        // Here it is the folder above that must be writable. The enclosing block ends before the
        // callbacks run, so they find that folder's permissions restored.
        FilePermissionsRestore parentWritable(QFileInfo(path).absolutePath(), FolderPermissions::ReadWrite);
        if (!isLink)
            setFolderPermissions(path, FolderPermissions::ReadWrite);
        try {
            // remove() returning false without an exception means that nothing was there any more;
            // as the path is gone either way, this counts as removed.
            if (!fs::remove(toStdPath(path)))
                qCWarning(lcFileSystem) << "File is already deleted" << path;
            removed = true;
        } catch (const fs::filesystem_error &e) {
            removeError = QString::fromLatin1(e.what());
            qCWarning(lcFileSystem) << removeError << path;
        } catch (...) {
            removeError = QObject::tr("Error deleting the file");
            qCWarning(lcFileSystem) << "Error deleting the file" << path;
        }
    }

    if (removed) {
        if (onDeleted)
            onDeleted(path, true);
        return true;
    }
    if (errors) {
        errors->append(QCoreApplication::translate("FileSystem", "Could not remove folder \"%1\"")
                           .arg(QDir::toNativeSeparators(path)));
    }
    if (onError)
        onError(path, true);
    qCWarning(lcFileSystem) << "Error removing folder" << path << removeError;
    return false;
}

bool FileSystem::uncheckedRenameReplace(
    const QString &originFileName, const QString &destinationFileName, QString *errorString)
{
    // rename(2) replaces an existing destination atomically; deleting it first would leave a moment
    // without the file, and lose it for good when the rename then failed.
    if (std::rename(QFile::encodeName(originFileName).constData(), QFile::encodeName(destinationFileName).constData())
        == 0)
        return true;
    *errorString = QString::fromLocal8Bit(std::strerror(errno));
    qCWarning(lcFileSystem) << "Renaming temp file to final failed: " << *errorString;
    return false;
}

namespace {
/// renameat2() of the two paths with the flags; false, with errno set, when it failed.
bool renameWithFlags(const QString &originFileName, const QString &destinationFileName, unsigned int flags)
{
    // The encoded names are temporaries that live until the end of the full expression, which is
    // long enough for the pointers handed to the call.
    return ::renameat2(AT_FDCWD, QFile::encodeName(originFileName).constData(), AT_FDCWD,
               QFile::encodeName(destinationFileName).constData(), flags)
        == 0;
}
} // namespace

FileSystem::ExclusiveRename FileSystem::renameWithoutReplacing(
    const QString &originFileName, const QString &destinationFileName, QString *errorString)
{
    // The kernel tests for an existing destination and renames in one step, so no file that
    // appears in between can be overwritten.
    if (renameWithFlags(originFileName, destinationFileName, RENAME_NOREPLACE))
        return ExclusiveRename::Renamed;
    // A system or file system that does not support the flag gives the same result as an existing
    // destination. In each of these cases nothing was renamed, and errorString is left untouched.
    if (errno == EEXIST || errno == EINVAL || errno == ENOSYS)
        return ExclusiveRename::DestinationTaken;
    *errorString = QString::fromLocal8Bit(std::strerror(errno));
    qCWarning(lcFileSystem) << "Renaming temp file to final failed: " << *errorString;
    return ExclusiveRename::Failed;
}

FileSystem::Exchange FileSystem::exchange(
    const QString &firstFileName, const QString &secondFileName, QString *errorString)
{
    // Both names must exist and swap their files in one step, so at no moment is either name
    // without a file. Where the swap is not supported the caller gets Unsupported, without an
    // error text, and may choose another way.
    if (renameWithFlags(firstFileName, secondFileName, RENAME_EXCHANGE))
        return Exchange::Exchanged;
    if (errno == EINVAL || errno == ENOSYS || errno == EOPNOTSUPP)
        return Exchange::Unsupported;
    *errorString = QString::fromLocal8Bit(std::strerror(errno));
    qCWarning(lcFileSystem) << "Exchanging" << firstFileName << "and" << secondFileName << "failed:" << *errorString;
    return Exchange::Failed;
}

namespace {
/// A relative path's encoded bytes, each '/' made a terminating zero, and where its names begin.
struct PathNames
{
    explicit PathNames(const QString &relativePath)
        : bytes(QFile::encodeName(relativePath))
    {
        // data() detaches the array first, so the pointers stored in names refer to this object's
        // own bytes. For "a//b" the two slashes become zeros and only "a" and "b" are recorded: a
        // name begins at the start or after a zero, and slashes in a row add no empty names.
        char *data = bytes.data();
        for (qsizetype i = 0; i < bytes.size(); ++i) {
            if (data[i] == '/')
                data[i] = '\0';
            else if (i == 0 || data[i - 1] == '\0')
                names.append(data + i);
        }
    }
    // A copy would carry pointers into the bytes of the object it was copied from.
    PathNames(const PathNames &) = delete;
    PathNames &operator=(const PathNames &) = delete;

    /// The root's path joined with the names up to and including the one at index.
    [[nodiscard]] QString pathTo(const QString &root, qsizetype index) const
    {
        // An index of -1 gives the root alone, which walkDown() uses when the root itself could
        // not be opened.
        QString path = Utility::noTrailingSlashPath(root);
        for (qsizetype i = 0; i <= index; ++i)
            path += u'/' + QFile::decodeName(names.at(i));
        return path;
    }

    // Must stay unmodified once names is filled, since names points into it.
    QByteArray bytes;
    QVarLengthArray<const char *, 16> names;
};

/// walkToParentFolder() down through the first `count` names.
FileSystem::ParentFolderWalk walkDown(const QString &root, const PathNames &path, qsizetype count)
{
    // O_PATH: passing a folder takes the right to search it only, as a path does. A slash at the
    // root's end names the same folder.
    int fd = ::open(QFile::encodeName(root).constData(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    // Saved at once, as close() and other calls may change errno before the failure is reported.
    int error = errno;
    qsizetype i = 0;
    // Each name is opened relative to the descriptor of the folder before it, so renaming a folder
    // higher up during the walk cannot lead it elsewhere. The old descriptor is closed as soon as
    // the next open was tried, which leaves at most one to clean up.
    for (; fd >= 0 && i < count; ++i) {
        // A final link is opened as the link itself, which is no folder.
        const int next = ::openat(fd, path.names.at(i), O_PATH | O_NOFOLLOW | O_CLOEXEC);
        error = errno;
        ::close(fd);
        fd = next;
        struct stat info;
        if (fd >= 0 && (::fstat(fd, &info) != 0 || !S_ISDIR(info.st_mode))) {
            error = ENOTDIR;
            ::close(fd);
            fd = -1;
        }
    }
    // The loop has advanced i once more after the name that failed, hence i - 1: when the first
    // name fails, i is 1 and the path ends with name 0. When the root fails, i is 0 and the path
    // is the root.
    if (fd < 0)
        return {-1, path.pathTo(root, i - 1), error};
    // The open descriptor passes to the caller, who has to close it.
    return {fd, QString(), 0};
}
} // namespace

FileSystem::ParentFolderWalk FileSystem::walkToParentFolder(const QString &root, const QString &relativePath)
{
    const PathNames path(relativePath);
    // The last name is the entry itself and is not opened. For "a/b/c.txt" the walk opens "a" and
    // "b"; for a single name it returns the root's own descriptor.
    return walkDown(root, path, path.names.size() - 1);
}

// Moves the file to a random name first, checks it there and then deletes it or gives the name
// back. A check under the original name would leave a moment in which another program could put a
// different file there, which would then be deleted. The folder descriptor stays the caller's.
bool FileSystem::removeFileIfExpected(
    int folder, const QByteArray &name, const ExpectedFile &expected, QString *errorString)
{
    // A name of the form of a download's temporary file, which no sync takes for a user's file.
    const QByteArray aside = ".removing.~" + QByteArray::number(QRandomGenerator::system()->generate64(), 16);
    if (::renameat2(folder, name.constData(), folder, aside.constData(), RENAME_NOREPLACE) != 0) {
        *errorString = qt_error_string(errno);
        return false;
    }
    struct stat status;
    // Device and inode identify the file; size and modification time are compared only where the
    // caller gave them. The time is put together in nanoseconds, so 2 seconds and 5 nanoseconds
    // give 2000000005. The link flag together with S_ISREG keeps a symbolic link from passing for
    // its target.
    const bool isExpected = ::fstatat(folder, aside.constData(), &status, AT_SYMLINK_NOFOLLOW) == 0
        && S_ISREG(status.st_mode) && quint64(status.st_dev) == expected.device
        && quint64(status.st_ino) == expected.inode && (!expected.size || *expected.size == status.st_size)
        && (!expected.modTimeNsec
            || *expected.modTimeNsec == qint64(status.st_mtim.tv_sec) * 1000000000 + status.st_mtim.tv_nsec);
    if (isExpected && ::unlinkat(folder, aside.constData(), 0) == 0)
        return true;
    *errorString = isExpected ? qt_error_string(errno) : QStringLiteral("it is no longer the file expected");
    // The name may have been taken again in the meantime. That newer file is not replaced; the one
    // moved aside then stays under its random name, and the log says where.
    if (::renameat2(folder, aside.constData(), folder, name.constData(), RENAME_NOREPLACE) != 0)
        qCWarning(lcFileSystem) << "left" << name.left(200) << "at" << aside
                                << "since its name could not be given back:" << qt_error_string(errno);
    return false;
}

// Returns the path of the first thing on the way to the entry that is not a folder or cannot be
// looked at, and an empty string when the way is clear or ends at a missing folder. parentReadOnly
// gets a value only when the entry's own folder was really found, so an empty one means "not
// known".
QString FileSystem::firstFolderThatIsNoFolder(
    const QString &root, const QString &relativePath, std::optional<bool> *parentReadOnly)
{
    if (parentReadOnly)
        parentReadOnly->reset();
    const PathNames path(relativePath);
    // An entry of the root has no folder on the way.
    const qsizetype folders = path.names.size() - 1;
    if (folders < 1)
        return QString();
    // The walk opens the folders above the entry's own, which is looked at without being opened.
    const ParentFolderWalk walk = walkDown(root, path, folders - 1);
    // For "a/b/c.txt", folders is 2: the walk opens "a", and "b" is then examined from there. A
    // walk that stopped for another reason than a missing folder has already named the place.
    if (walk.fd < 0)
        return walk.error == ENOENT ? QString() : walk.stoppedAt; // nothing below a missing folder exists either
    struct stat info;
    const int looked = ::fstatat(walk.fd, path.names.at(folders - 1), &info, AT_SYMLINK_NOFOLLOW);
    const int error = errno;
    ::close(walk.fd);
    if (looked != 0)
        return error == ENOENT ? QString() : path.pathTo(root, folders - 1);
    if (!S_ISDIR(info.st_mode))
        return path.pathTo(root, folders - 1);
    // Judged by the owner's write bit alone, as in isFolderReadOnly(), and taken from the stat
    // just made, which saves callers a second lookup.
    if (parentReadOnly)
        *parentReadOnly = (info.st_mode & S_IWUSR) == 0;
    return QString();
}

} // namespace Qiv
