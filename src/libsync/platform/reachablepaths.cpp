#include "platform/reachablepaths.h"

#include "platform/filesystem.h"
#include "utility.h"

#include <QDir>
#include <QFile>
#include <QLoggingCategory>
#include <climits>
#include <sys/stat.h>
#include <unistd.h>

Q_LOGGING_CATEGORY(lcReachablePaths, "corvyn.sync.reachablepaths", QtInfoMsg)

namespace Qiv {

ReachablePaths::ReachablePaths(const QString &root)
    : _root(root)
{
}

ReachablePaths::~ReachablePaths()
{
    for (const int fd : std::as_const(_folders))
        ::close(fd);
}

QString ReachablePaths::path(const QString &relativePath) const
{
    // PATH_MAX counts the terminating null byte, so both tests are strict. With 4096, a path of
    // 1365 units passes without encoding (1365 * 3 = 4095), while for 1366 units the encoded bytes
    // are counted.
    const QString full = QDir::fromNativeSeparators(FileSystem::joinPath(_root, relativePath));
    // A UTF-16 unit takes at most three bytes: most paths are known short without encoding them.
    if (full.size() * 3 < PATH_MAX || QFile::encodeName(full).size() < PATH_MAX)
        return full;
    const FileSystem::ParentFolderWalk walk = FileSystem::walkToParentFolder(_root, relativePath);
    if (walk.fd < 0) {
        qCWarning(lcReachablePaths) << "No way to" << relativePath.right(200) << "through" << walk.stoppedAt.right(200)
                                    << "errno" << walk.error;
        return full;
    }
    struct stat info;
    if (::fstat(walk.fd, &info) != 0) {
        ::close(walk.fd);
        return full;
    }
    const std::pair key(quint64(info.st_dev), quint64(info.st_ino));
    // The walk runs outside the lock, so two threads may open the same folder at once; the later
    // one finds the kept descriptor and closes its own.
    const QMutexLocker lock(&_mutex);
    int fd = _folders.value(key, -1);
    if (fd >= 0) {
        ::close(walk.fd);
    } else if (_folders.size() >= maxOpenFolders) {
        ::close(walk.fd);
        qCWarning(lcReachablePaths) << "Too many deep folders open to reach" << relativePath.right(200);
        _limitReached = true;
        return full;
    } else {
        fd = walk.fd;
        _folders.insert(key, fd);
    }
    // Where the folder is now: it may have moved since it was opened.
    _folderPaths.insert(fd, relativePath.section(u'/', 0, -2, QString::SectionSkipEmpty));
    // With descriptor 7, "a/b/c.txt" becomes "/proc/self/fd/7/c.txt", and "a/b" is what was noted
    // for it.
    return folderAlias(fd) + relativePath.section(u'/', -1, -1, QString::SectionSkipEmpty);
}

QString ReachablePaths::withRealPaths(const QString &text) const
{
    return replaceAliases(text, QString());
}

QString ReachablePaths::realPath(const QString &path) const
{
    // With a slash added, the alias of the folder itself ("/proc/self/fd/N", as the folder of an
    // entry named through it) is replaced too.
    return replaceAliases(path + u'/', Utility::trailingSlashPath(QDir::fromNativeSeparators(_root))).chopped(1);
}

bool ReachablePaths::canReach(const QString &relativePath) const
{
    // As in path(): a UTF-16 unit takes at most three bytes, and the two are joined by one slash.
    if ((_root.size() + 1 + relativePath.size()) * 3 < PATH_MAX)
        return true;
    return QFile::encodeName(path(relativePath)).size() < PATH_MAX;
}

bool ReachablePaths::limitReached() const
{
    const QMutexLocker lock(&_mutex);
    return _limitReached;
}

QString ReachablePaths::replaceAliases(const QString &text, const QString &base) const
{
    if (!text.contains(QLatin1String("/proc/self/fd/")))
        return text;
    QString result = text;
    const QMutexLocker lock(&_mutex);
    for (auto it = _folderPaths.cbegin(); it != _folderPaths.cend(); ++it)
        result.replace(folderAlias(it.key()), base + it.value() + u'/');
    return result;
}

QString ReachablePaths::folderAlias(int fd)
{
    // The closing slash keeps descriptor 1 from matching inside the alias of descriptor 12.
    return QStringLiteral("/proc/self/fd/%1/").arg(fd);
}

} // namespace Qiv
