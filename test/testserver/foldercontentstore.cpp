/*
 * Maps the tree's paths to files below a root folder and carries out reads, writes, moves, copies
 * and deletions there. scan() works in the other direction: it lists the disk, forgets tree items
 * that are gone or changed kind, then adds or updates the rest. Both sides meet in the
 * modification time, which write() sets on the files from the item so that a later scan() sees no
 * change. Operations that fail return false and leave a text in the error argument.
 */
#include "foldercontentstore.h"

#include "davtree.h"
#include "payloadreader.h"

#include <QDateTime>
#include <QDir>
#include <QDirIterator>
#include <QFileInfo>
#include <QTemporaryFile>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <functional>
#include <map>

namespace Qiv::Testing {

namespace {
// Limits how much of a payload write() asks for at a time while copying.
constexpr qint64 storeCopyPieceSize = 1024 * 1024;

/// Gives an open file the permissions of the folder's files (temporary files are private to their
/// owner) and the item's modification time.
void setFileAttributes(QFileDevice &file, qint64 modificationTime)
{
    file.setPermissions(
        QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadGroup | QFileDevice::ReadOther);
    // Needs an open file and must follow the last write, because writing would move the time
    // again.
    file.setFileTime(QDateTime::fromSecsSinceEpoch(modificationTime, Qt::UTC), QFileDevice::FileModificationTime);
}

// Lets a caller set the message and return false in one statement; the error pointer must be
// valid.
bool failWith(QString *error, const QString &what)
{
    *error = what;
    return false;
}

bool renameReplacing(const QString &from, const QString &to, QString *error)
{
    // QFile::rename() would refuse an existing target, whereas the POSIX rename replaces a file in
    // one step. It cannot cross file systems, which write() answers by copying instead.
    if (std::rename(QFile::encodeName(from).constData(), QFile::encodeName(to).constData()) == 0)
        return true;
    return failWith(
        error, QStringLiteral("cannot move %1 to %2: %3").arg(from, to, QString::fromLocal8Bit(std::strerror(errno))));
}

// The target must not exist yet, as both QFile::copy() and mkdir() fail on an existing one. A
// folder copied without recursive becomes an empty folder. A failure midway leaves what was
// already copied in place.
bool copyTree(const QString &from, const QString &to, bool recursive, QString *error)
{
    const QFileInfo source(from);
    if (!source.isDir()) {
        if (!QFile::copy(from, to))
            return failWith(error, QStringLiteral("cannot copy %1 to %2").arg(from, to));
        // The copy keeps the time that the tree gives it, so that it does not look edited.
        QFile copy(to);
        if (copy.open(QIODevice::ReadWrite))
            copy.setFileTime(source.lastModified(), QFileDevice::FileModificationTime);
        return true;
    }
    if (!QDir().mkdir(to))
        return failWith(error, QStringLiteral("cannot create %1").arg(to));
    if (!recursive)
        return true;
    // Hidden entries are listed as well, so dot files are copied with their folder.
    const auto entries = QDir(from).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System);
    for (const auto &entry : entries) {
        if (!copyTree(from + u'/' + entry, to + u'/' + entry, true, error))
            return false;
    }
    return true;
}
} // namespace

FolderContentStore::FolderContentStore(const QString &root, const QString &trashFolder)
    : _root(QDir(root).absolutePath())
    , _trashFolder(trashFolder)
{
}

QString FolderContentStore::localPath(const QString &path) const
{
    return path.isEmpty() ? _root : _root + u'/' + path;
}

QStringList FolderContentStore::scan(const QString &root, DavTree &tree, const QString &below)
{
    struct Found
    {
        bool isDir = false;
        qint64 size = 0;
        qint64 modificationTime = 0;
    };
    // Sorted by path: parents before their children, and the same file ids for the same tree.
    std::map<QString, Found> found;
    const QDir rootDir(root);
    const QString top = below.isEmpty() ? root : root + u'/' + below;
    // The iterator reports only what lies below its start, so the start folder is entered by hand.
    QStringList folders {below};
    QDirIterator it(top, QDir::Dirs | QDir::Files | QDir::NoDotAndDotDot | QDir::Hidden | QDir::NoSymLinks,
        QDirIterator::Subdirectories);
    while (it.hasNext()) {
        it.next();
        const QFileInfo info = it.fileInfo();
        if (!info.isDir() && !info.isFile())
            continue;
        const QString path = rootDir.relativeFilePath(info.filePath());
        // Times are cut to whole seconds, the unit in which the tree's times are compared below.
        // Folders count as size 0.
        found[path] = {info.isDir(), info.isDir() ? 0 : info.size(), info.lastModified().toSecsSinceEpoch()};
        if (info.isDir())
            folders.append(path);
    }

    // What left the disk, or changed between file and folder, goes first.
    QStringList gone;
    // Walks the known folders and only collects paths, because forgetting an item here would
    // change the children map being looped over. A folder that is gone is listed itself and not
    // entered. One that became a file is listed too, and the last loop adds it again as a file.
    const std::function<void(const DavItem &)> collectGone = [&](const DavItem &folder) {
        for (const auto &[name, child] : folder.children) {
            const QString path = child->path();
            const auto onDisk = found.find(path);
            if (onDisk == found.end() || onDisk->second.isDir != child->isCollection)
                gone.append(path);
            else if (child->isCollection)
                collectGone(*child);
        }
    };
    const DavItem *topItem = tree.find(below);
    // The tree has a file where a folder is now scanned. It is forgotten, and the pointer is
    // cleared because it must not be used after that, which leads into the branch that adds the
    // folder.
    if (topItem && !topItem->isCollection) {
        tree.forgetExisting(below);
        topItem = nullptr;
    }
    // A folder new to the tree has no children that could be gone, and neither has an empty root,
    // which just takes its time from the disk. In the remaining case the known children are
    // compared with what was found.
    if (!topItem)
        tree.addExisting(below, true, 0, QFileInfo(top).lastModified().toSecsSinceEpoch());
    else if (below.isEmpty() && topItem->children.empty())
        tree.root().modificationTime = QFileInfo(root).lastModified().toSecsSinceEpoch();
    else
        collectGone(*topItem);
    for (const QString &path : std::as_const(gone))
        tree.forgetExisting(path);

    // Items still known here have the same kind as on disk, so only size and time are left to
    // compare, and only for files. A file known with 10 bytes and time 1000 but found with time
    // 1005 is updated, though its size is the same.
    for (const auto &[path, entry] : found) {
        const DavItem *known = tree.find(path);
        if (!known)
            tree.addExisting(path, entry.isDir, entry.size, entry.modificationTime);
        else if (!entry.isDir && (known->size != entry.size || known->modificationTime != entry.modificationTime))
            tree.updateExisting(path, entry.size, entry.modificationTime);
    }
    return folders;
}

Payload FolderContentStore::content(const DavItem &, const QString &path) const
{
    const QString file = localPath(path);
    // The size comes from the disk and not from the item, so the payload fits the file as it is
    // now even if the tree has not been scanned since.
    return Payload::fromFile(file, 0, QFileInfo(file).size());
}

bool FolderContentStore::write(DavItem &file, const QString &path, const Payload &content, QString *error)
{
    const QString target = localPath(path);
    // Only a payload covering its whole file may be renamed into place: 100 bytes from a file of
    // 400 would otherwise bring the other 300 along. It also needs an owner, which has to give the
    // file up.
    const bool wholeSpoolFile = content.isFile() && content.owner() && content.fileOffset() == 0
        && QFileInfo(content.filePath()).size() == content.size();
    if (wholeSpoolFile) {
        // The common case of a large upload: its temporary file becomes the file.
        QString ignored;
        // A failure here is not reported, since the copy below still can succeed. The owner
        // releases the file only after the rename worked, so until then it remains the source to
        // copy from.
        if (renameReplacing(content.filePath(), target, &ignored)) {
            content.owner()->release();
            QFile placed(target);
            if (placed.open(QIODevice::ReadWrite))
                setFileAttributes(placed, file.modificationTime);
            return true;
        }
    }
    // Bytes in memory, a slice, or another file system: the file is written beside the target and
    // gets its attributes there, so that it is complete when it takes the target's place.
    QTemporaryFile temporary(QFileInfo(target).absolutePath() + QStringLiteral("/.merrixdesk-upload-XXXXXX"));
    if (!temporary.open())
        return failWith(error, QStringLiteral("cannot write into %1: %2").arg(path, temporary.errorString()));
    PayloadReader reader(content);
    while (reader.remaining() > 0) {
        const QByteArray piece = reader.read(storeCopyPieceSize);
        // An empty piece while bytes remain means that the source ran short. Returning here lets
        // QTemporaryFile delete the partial file, and the target keeps its old content.
        if (piece.isEmpty() || temporary.write(piece) != piece.size())
            return failWith(error, QStringLiteral("cannot write %1: %2").arg(path, temporary.errorString()));
    }
    // Must come before the attributes are set, since buffered bytes written later would change the
    // modification time.
    if (!temporary.flush())
        return failWith(error, QStringLiteral("cannot write %1: %2").arg(path, temporary.errorString()));
    setFileAttributes(temporary, file.modificationTime);
    if (!renameReplacing(temporary.fileName(), target, error))
        return false;
    // The temporary name is gone after the rename, so there is nothing left to delete. Until this
    // point automatic removal stays on and cleans up after each failure.
    temporary.setAutoRemove(false);
    return true;
}

bool FolderContentStore::makeFolder(const QString &path, QString *error)
{
    // Creates a single level: it fails if the parent is missing or the folder already exists.
    if (QDir().mkdir(localPath(path)))
        return true;
    return failWith(error, QStringLiteral("cannot create the folder %1").arg(path));
}

bool FolderContentStore::remove(const QString &path, bool toTrash, QString *error)
{
    const QString local = localPath(path);
    if (toTrash) {
        // The counter keeps equal names apart: removing "a/x.txt" and then "b/x.txt" gives
        // "1-x.txt" and "2-x.txt". The trash folder must exist on the same file system, as the
        // item is only renamed.
        const QString trashed
            = _trashFolder + u'/' + QString::number(++_trashCount) + u'-' + QFileInfo(local).fileName();
        return renameReplacing(local, trashed, error);
    }
    const bool removed = QFileInfo(local).isDir() ? QDir(local).removeRecursively() : QFile::remove(local);
    return removed || failWith(error, QStringLiteral("cannot remove %1").arg(path));
}

bool FolderContentStore::move(const QString &from, const QString &to, QString *error)
{
    // On POSIX systems an existing target file is replaced, while a folder that is not empty makes
    // the move fail.
    return renameReplacing(localPath(from), localPath(to), error);
}

bool FolderContentStore::copy(const QString &from, const QString &to, bool recursive, QString *error)
{
    return copyTree(localPath(from), localPath(to), recursive, error);
}

} // namespace Qiv::Testing
