/*
 * Tests and changes local files through Qt's file classes and checks and joins path texts. The
 * kind and access tests go through one helper, which decides whether the caller's file information
 * can answer for the path. The permission changes that give write access back rely on a set of
 * default write permissions, derived once from the process's file-creation mask and kept for the
 * life of the process. Apart from that set, nothing is remembered between calls.
 */
#include "filesystembase.h"

#include "xdgtrash.h"

#include <QDir>
#include <QFile>
#include <QLoggingCategory>
#include <algorithm>
#include <sys/stat.h>

Q_LOGGING_CATEGORY(lcFileSystem, "corvyn.sync.filesystem", QtInfoMsg)

namespace Qiv {

namespace {

// The default QFileInfo has an empty path, so a call with a real filename and no second argument
// builds a fresh one. The texts are compared as they stand: "a/b" and "a//b" do not match and cost
// a new query. QFileInfo caches, so a matching object may answer with what it read earlier.
QFileInfo infoFor(const QString &filename, const QFileInfo &fileInfo)
{
    return fileInfo.filePath() == filename ? fileInfo : QFileInfo(filename);
}

// The process's file-creation mask, read from the kernel's status file. Setting a mask to learn
// the old one would leave every other thread creating files under the wrong mask meanwhile.
mode_t fileCreationMask()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (status.open(QIODevice::ReadOnly)) {
        const auto lines = status.readAll().split('\n');
        for (const auto &line : lines) {
            if (!line.startsWith("Umask:"))
                continue;
            bool ok = false;
            // The number is octal: for "Umask:\t0022" the text after the six characters of the
            // label trims to "0022", which gives 18, the group and others write bits.
            const auto mask = line.mid(6).trimmed().toUInt(&ok, 8);
            if (ok)
                return mode_t(mask);
        }
    }
    qCWarning(lcFileSystem) << "Cannot read the file-creation mask; granting write permission to the owner only";
    // Both bits set in the mask mean both permissions withheld, so a failed read leads to the
    // narrower result.
    return S_IWGRP | S_IWOTH;
}

QFile::Permissions defaultWritePermissions()
{
    // Initialised once, also when several threads arrive together. A mask changed later in the
    // process has no effect on it.
    static const QFile::Permissions permissions = [] {
        const auto mask = fileCreationMask();
        QFile::Permissions result = QFile::WriteOwner | QFile::WriteUser;
        // A bit set in the mask takes the permission away, hence the negation. With mask 0002 the
        // group may write and others may not; with 0022 neither may.
        if (!(mask & S_IWGRP))
            result |= QFile::WriteGroup;
        if (!(mask & S_IWOTH))
            result |= QFile::WriteOther;
        return result;
    }();
    return permissions;
}

// WriteOwner and WriteUser both stand for the owner's write bit when Qt sets permissions on Unix,
// so clearing just one of them would leave the file writable.
constexpr QFile::Permissions allWritePermissions
    = QFile::WriteOwner | QFile::WriteUser | QFile::WriteGroup | QFile::WriteOther;

} // namespace

// Like the file and folder tests below, this follows symbolic links: a link whose target is gone
// does not exist here, while isSymLink() still answers true for it.
bool FileSystem::fileExists(const QString &filename, const QFileInfo &fileInfo)
{
    return infoFor(filename, fileInfo).exists();
}

bool FileSystem::isDir(const QString &filename, const QFileInfo &fileInfo)
{
    return infoFor(filename, fileInfo).isDir();
}

bool FileSystem::isFile(const QString &filename, const QFileInfo &fileInfo)
{
    return infoFor(filename, fileInfo).isFile();
}

bool FileSystem::isWritable(const QString &filename, const QFileInfo &fileInfo)
{
    return infoFor(filename, fileInfo).isWritable();
}

bool FileSystem::isReadable(const QString &filename, const QFileInfo &fileInfo)
{
    return infoFor(filename, fileInfo).isReadable();
}

bool FileSystem::isSymLink(const QString &filename, const QFileInfo &fileInfo)
{
    return infoFor(filename, fileInfo).isSymLink();
}

// Outside macOS, a text without a slash gives index -1, so the slice starts at 0 and covers it
// whole. For "a/.git" it starts at 2. A trailing slash leaves an empty name, which is not hidden.
bool FileSystem::isFileHidden(const QString &filename)
{
#ifdef Q_OS_MACOS
    return QFileInfo(filename).isHidden();
#else
    // What the file information answers on this system, without building one: a name that starts
    // with a dot is hidden.
    return QStringView(filename).sliced(filename.lastIndexOf(QLatin1Char('/')) + 1).startsWith(QLatin1Char('.'));
#endif
}

bool FileSystem::isLnkFile(const QString &filename)
{
    return filename.endsWith(QLatin1String(".lnk"));
}

bool FileSystem::isExcludeFile(const QString &filename)
{
    const auto name = filename.toLower();
    // The slash in the two suffixes keeps a longer name such as "myexclude.lst" from matching.
    return name == QLatin1String(".sync-exclude.lst") || name == QLatin1String("exclude.lst")
        || name.endsWith(QLatin1String("/.sync-exclude.lst")) || name.endsWith(QLatin1String("/exclude.lst"));
}

bool FileSystem::isJunction(const QString &)
{
    return false;
}

bool FileSystem::isFileLocked(const QString &, LockMode)
{
    return false;
}

bool FileSystem::rename(const QString &originFileName, const QString &destinationFileName, QString *errorString)
{
    QFile origin(originFileName);
    // When the system cannot rename directly, as between two file systems, QFile copies the
    // contents and removes the source, so this can take as long as a copy.
    if (origin.rename(destinationFileName))
        return true;
    qCWarning(lcFileSystem) << "Error renaming file" << originFileName << "to" << destinationFileName
                            << "failed: " << origin.errorString();
    if (errorString)
        *errorString = origin.errorString();
    return false;
}

bool FileSystem::remove(const QString &fileName, QString *errorString)
{
    QFile file(fileName);
    // This test only logs. The removal is tried anyway, so a missing file ends as false with the
    // system's error text.
    if (!file.exists())
        qCWarning(lcFileSystem) << fileName << "has been already deleted";
    if (file.remove())
        return true;
    if (errorString)
        *errorString = file.errorString();
    qCWarning(lcFileSystem) << file.errorString() << fileName;
    return false;
}

bool FileSystem::moveToTrash(const QString &filename, QString *errorString, const QString &knownAs)
{
    return XdgTrash::moveToTrash(filename, errorString, knownAs);
}

void FileSystem::setFileReadOnly(const QString &filename, bool readonly)
{
    QFile file(filename);
    // Read and execute permissions are carried over. A file with mode 0666 becomes 0444, and under
    // mask 0022 comes back as 0644: the earlier write bits are not remembered.
    auto permissions = file.permissions() & ~allWritePermissions;
    if (!readonly)
        permissions |= defaultWritePermissions();
    file.setPermissions(permissions);
}

bool FileSystem::setFileReadOnlyWeak(const QString &filename, bool readonly)
{
    // The owner's write bit is all that is asked: one stat, without the access checks that a
    // question for the permissions adds.
    struct stat info;
    // Only a request for write access can be skipped. With readonly true, or when stat fails, the
    // full change is attempted and the answer is true.
    if (!readonly && ::stat(QFile::encodeName(filename).constData(), &info) == 0 && (info.st_mode & S_IWUSR))
        return false;
    setFileReadOnly(filename, readonly);
    return true;
}

void FileSystem::setFolderMinimumPermissions(const QString &filename)
{
    // This replaces the whole set, giving mode 0700, rather than adding to what the folder had.
    QFile::setPermissions(filename, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
}

void FileSystem::setFileHidden(const QString &, bool) { }

QString FileSystem::longWinPath(const QString &inpath)
{
    return inpath;
}

bool FileSystem::openAndSeekFileSharedRead(QFile *file, QString *error, qint64 seek)
{
    if (error)
        error->clear();
    // A failed seek leaves the file open, so the caller still has to close it.
    if (file->open(QIODevice::ReadOnly) && file->seek(seek))
        return true;
    if (error)
        *error = file->errorString();
    return false;
}

bool FileSystem::isSafeRelativePath(const QString &path)
{
    if (path.isEmpty() || path.contains(QChar(0)))
        return false;
    // Splitting keeps empty parts, so one test covers several forms: "/a", "a/" and "a//b" each
    // yield an empty segment. Dots count only as a whole segment, so "..a" passes and "a/../b"
    // does not.
    const auto segments = QStringView(path).split(QLatin1Char('/'));
    return std::none_of(segments.cbegin(), segments.cend(), [](QStringView segment) {
        return segment.isEmpty() || segment == QLatin1String(".") || segment == QLatin1String("..");
    });
}

QString FileSystem::joinPath(const QString &path, const QString &file)
{
    if (path.isEmpty()) {
        qCWarning(lcFileSystem) << "joinPath called with an empty path; returning file=" << file;
        return file;
    }
    if (file.isEmpty()) {
        qCWarning(lcFileSystem) << "joinPath called with an empty file; returning path=" << path;
        return path;
    }
    // Either slash counts as a separator already present: "a/" and "b" give "a/b", just as "a" and
    // "b" do.
    const bool hasSeparator = path.endsWith(QLatin1Char('/')) || path.endsWith(QLatin1Char('\\'));
    return QDir::toNativeSeparators(hasSeparator ? QString(path + file) : QString(path + QLatin1Char('/') + file));
}

} // namespace Qiv

#include "moc_filesystembase.cpp"
