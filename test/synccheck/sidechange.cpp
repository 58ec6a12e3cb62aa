/*
 * Applies one event to a directory tree with POSIX calls and returns a record of what was written,
 * which content hashes were let go, and whether and why it fell short. A single lstat at the start
 * feeds the preconditions, and the hashes of content about to be overwritten are taken before the
 * switch acts. Precondition failures go through need(), outcomes of system calls through check(),
 * and both write into the one record. Removals work differently: they hash files as they go,
 * because another process may be writing into the same tree.
 */
#include "sidechange.h"

#include "filetree.h"

#include <QFile>
#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>

namespace Qiv::Testing {

namespace {

// Loops because write() may accept fewer bytes than it was given. Empty input succeeds without a
// single call.
bool writeAll(int fd, const QByteArray &bytes)
{
    for (qsizetype done = 0; done < bytes.size();) {
        const auto written = ::write(fd, bytes.constData() + done, size_t(bytes.size() - done));
        if (written <= 0)
            return false;
        done += written;
    }
    return true;
}

/// The change's bytes cut or stretched to the size, the first line (which names the version) kept.
QByteArray resized(const QByteArray &content, qint64 size)
{
    QByteArray bytes = content.left(size);
    // The filler is what follows the first newline, or "~" when nothing does, so it is never empty
    // and the loop below ends. For "v7\nab" and size 8 the filler is "ab": the loop appends "ab",
    // then "a", giving "v7\nababa".
    const QByteArray filler = content.indexOf('\n') + 1 < content.size() ? content.mid(content.indexOf('\n') + 1) : "~";
    while (bytes.size() < size)
        bytes.append(filler.left(size - bytes.size()));
    return bytes;
}

// An unreadable file gives the same empty result as an empty one.
QByteArray fileBytes(const QByteArray &path)
{
    QFile file(QString::fromLocal8Bit(path));
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

bool setTimes(const QByteArray &path, const struct timespec &modification)
{
    // The access time becomes now. The modification entry is passed on as it is, so a caller can
    // put UTIME_NOW there too.
    const struct timespec times[2] = {{0, UTIME_NOW}, modification};
    return ::utimensat(AT_FDCWD, path.constData(), times, 0) == 0;
}

// Serves one event: the record builds up across the calls, so a second make() on the same object
// would add to the first one's hashes.
class Maker
{
public:
    Maker(const Event &event, const QByteArray &root, const SideChange::Rename &rename)
        : _root(root)
        , _rename(rename)
    {
        _change.event = event;
    }

    SideChange make()
    {
        const Event &event = _change.event;
        const QByteArray path = full(event.path);
        struct stat status = {};
        // With lstat a symbolic link counts as existing, even a dangling one, but is neither file
        // nor folder.
        const bool exists = ::lstat(path.constData(), &status) == 0;
        const bool isFile = exists && S_ISREG(status.st_mode);
        const bool isFolder = exists && S_ISDIR(status.st_mode);
        using Kind = Event::Kind;
        // A removal records what it takes away itself: a sync may write into the folder meanwhile.
        if (exists && event.kind != Kind::Touch && event.kind != Kind::Move && event.kind != Kind::Remove
            && event.kind != Kind::FolderToFile) {
            QString error;
            if (const auto tree = FileTree::read(QString::fromLocal8Bit(path), {}, &error)) {
                for (const FileTree::Node &node : tree->nodes())
                    _change.replaced.append(node.sha1);
            } else if (isFile) {
                // Without a tree from the reader, a regular file still gets its hash from its own
                // bytes.
                _change.replaced.append(Content(fileBytes(path)).sha1());
            }
        }
        switch (event.kind) {
        case Kind::EditNewTime:
            if (need(isFile, "no file"))
                writeNew(path, event.content, O_TRUNC);
            break;
        case Kind::EditKeepingTime:
            if (need(isFile, "no file")) {
                // Without O_TRUNC the same inode is overwritten in place, and the bytes are fitted
                // to the old size so that no old tail remains. The old modification time is put
                // back last, since writing changes it. Size, time and inode then match the state
                // before.
                const int fd = ::open(path.constData(), O_WRONLY | O_CLOEXEC);
                _change.written = resized(event.content, status.st_size);
                check(fd >= 0 && writeAll(fd, _change.written) && ::close(fd) == 0 && setTimes(path, status.st_mtim));
            }
            break;
        case Kind::EditKeepingTimeNewInode:
            if (need(isFile, "no file")) {
                // The temporary file sits in the same folder, so the rename stays on one file
                // system and swaps the content in one step. For "a/b.txt" it is "a/.b.txt.tmp".
                // Its time is set before the rename, so the final name does not show a newer one
                // in between.
                const QByteArray temporary = full(parentOf(event.path)) + "/." + nameOf(event.path) + ".tmp";
                _change.written = resized(event.content, status.st_size);
                check(Content(_change.written).writeTo(temporary) && setTimes(temporary, status.st_mtim)
                    && ::rename(temporary.constData(), path.constData()) == 0);
            }
            break;
        case Kind::Touch:
            if (need(isFile, "no file"))
                check(setTimes(path, {0, UTIME_NOW}));
            break;
        case Kind::RestoreOlder:
            // The time is set after the write, which would otherwise overwrite it with the current
            // time.
            if (need(isFile, "no file") && writeNew(path, event.content, O_TRUNC))
                check(setTimes(path, {event.modificationTime, 0}));
            break;
        case Kind::CreateFile:
            // O_EXCL makes the open fail if something took the name after the lstat above. A
            // modification time of 0 leaves the one that writing gave.
            if (need(!exists && parentIsFolder(event.path), "the name is taken or its folder gone")
                && writeNew(path, event.content, O_EXCL) && event.modificationTime != 0)
                check(setTimes(path, {event.modificationTime, 0}));
            break;
        case Kind::CreateFolder:
            if (need(!exists && parentIsFolder(event.path), "the name is taken or its folder gone"))
                check(::mkdir(path.constData(), 0755) == 0);
            break;
        case Kind::Move: {
            struct stat targetStatus = {};
            // The target is looked up first because rename() silently replaces an existing file.
            // The callback gets paths relative to the root, the system call full ones.
            if (need(exists && parentIsFolder(event.target)
                        && ::lstat(full(event.target).constData(), &targetStatus) != 0,
                    "the source is gone, the target taken or its folder gone"))
                check(_rename ? _rename(event.path, event.target)
                              : ::rename(path.constData(), full(event.target).constData()) == 0);
            break;
        }
        case Kind::Remove:
            if (need(exists, "nothing there"))
                removeAll(path);
            break;
        case Kind::FileToFolder:
            if (need(isFile, "no file")
                && check(::unlink(path.constData()) == 0 && ::mkdir(path.constData(), 0755) == 0))
                writeNew(full(event.target), event.content, O_EXCL);
            break;
        case Kind::FolderToFile:
            // If part of the folder stays, no file is written, and the record keeps what the
            // removal noted.
            if (need(isFolder, "no folder") && removeAll(path))
                writeNew(path, event.content, O_EXCL);
            break;
        default:
            break;
        }
        return _change;
    }

private:
    static QByteArray parentOf(const QByteArray &path)
    {
        // A name without a slash has the empty parent, which full() turns into the root itself.
        const auto slash = path.lastIndexOf('/');
        return slash < 0 ? QByteArray() : path.left(slash);
    }
    static QByteArray nameOf(const QByteArray &path) { return path.mid(path.lastIndexOf('/') + 1); }
    [[nodiscard]] QByteArray full(const QByteArray &path) const { return path.isEmpty() ? _root : _root + '/' + path; }
    [[nodiscard]] bool parentIsFolder(const QByteArray &path) const
    {
        struct stat status = {};
        return ::lstat(full(parentOf(path)).constData(), &status) == 0 && S_ISDIR(status.st_mode);
    }

    bool need(bool condition, const char *reason)
    {
        if (!condition)
            _change.skipped = QString::fromLatin1(reason);
        return condition;
    }
    // The last call decides whether the change counts as made. The reason is read from errno, so
    // nothing that could alter errno may run between the failing call and this one.
    bool check(bool succeeded)
    {
        _change.made = succeeded;
        if (!succeeded)
            _change.skipped = QStringLiteral("failed: ") + QString::fromLocal8Bit(std::strerror(errno));
        return succeeded;
    }
    /// Removes the entry and all below it as `rm -rf` does, entry by entry, while a sync may write
    /// into it. The change counts as made once anything went, even when the rest could not go (a
    /// file the sync placed in a folder already emptied): what went stays gone. True when all went.
    bool removeAll(const QByteArray &path)
    {
        bool removedAny = false;
        const bool removedAll = removeEntry(path, &removedAny);
        _change.made = removedAny;
        return removedAll;
    }
    /// A file is first renamed out of the side, so the version recorded as let go is the one that
    /// went, whatever the sync put at its name before. An entry already gone is no failure.
    bool removeEntry(const QByteArray &path, bool *removedAny)
    {
        struct stat status = {};
        if (::lstat(path.constData(), &status) != 0)
            return errno == ENOENT || failed(path);
        if (!S_ISDIR(status.st_mode)) {
            // One fixed name beside the root serves for all files, so each is hashed and unlinked
            // before the next is moved there. The rename needs both places on the same file
            // system.
            const QByteArray outside = _root + "/../.removed";
            if (::rename(path.constData(), outside.constData()) != 0)
                return errno == ENOENT || failed(path);
            *removedAny = true;
            if (S_ISREG(status.st_mode))
                _change.replaced.append(Content(fileBytes(outside)).sha1());
            return ::unlink(outside.constData()) == 0 || failed(outside);
        }
        // A folder that the sync made read-only is opened for its owner first.
        ::chmod(path.constData(), (status.st_mode & 07777) | S_IRWXU);
        QList<QByteArray> names;
        // The names are collected and the folder closed before anything is removed: readdir()
        // gives no promise about entries that change meanwhile, and no descriptor stays open per
        // level of recursion. If the folder cannot be opened the list is empty, and rmdir() below
        // decides.
        if (const std::unique_ptr<DIR, int (*)(DIR *)> dir(::opendir(path.constData()), ::closedir); dir) {
            while (const dirent *entry = ::readdir(dir.get())) {
                if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0)
                    names.append(entry->d_name);
            }
        }
        bool removedAll = true;
        // The recursive call stands before the &&, so the remaining entries are still tried after
        // one has failed.
        for (const QByteArray &name : std::as_const(names))
            removedAll = removeEntry(path + '/' + name, removedAny) && removedAll;
        if (!removedAll)
            return false;
        // An entry that appeared after the names were read makes this fail as not empty, and that
        // is noted as the reason.
        if (::rmdir(path.constData()) != 0)
            return errno == ENOENT || failed(path);
        *removedAny = true;
        return true;
    }
    /// Notes the first failure of a removal, with the entry it met; false.
    bool failed(const QByteArray &path)
    {
        // Later failures do not replace the first. The root and its slash are cut off: with root
        // "/tmp/s", "/tmp/s/a/b" is reported as "a/b".
        if (_change.skipped.isEmpty())
            _change.skipped = QStringLiteral("failed at %1: %2")
                                  .arg(QString::fromLocal8Bit(path.mid(_root.size() + 1)),
                                      QString::fromLocal8Bit(std::strerror(errno)));
        return false;
    }
    // The flag settles what happens to an existing file: O_TRUNC empties it and keeps its inode,
    // O_EXCL refuses it. The bytes are recorded even when writing fails, so they count only
    // together with the made flag.
    bool writeNew(const QByteArray &path, const QByteArray &bytes, int flag)
    {
        const int fd = ::open(path.constData(), O_WRONLY | O_CREAT | O_CLOEXEC | flag, 0644);
        _change.written = bytes;
        return check(fd >= 0 && writeAll(fd, bytes) && ::close(fd) == 0);
    }

    // Held without a trailing slash: full() adds one, and failed() cuts off exactly one character
    // more than its length.
    QByteArray _root;
    SideChange::Rename _rename;
    SideChange _change;
};

} // namespace

SideChange SideChange::make(const Event &event, const QByteArray &root, const Rename &rename)
{
    return Maker(event, root, rename).make();
}

} // namespace Qiv::Testing
