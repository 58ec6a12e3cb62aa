/*
 * Builds file trees on disk from a description, reads them back into a map of path to node, and
 * reports how the two differ. Paths are raw bytes relative to the root, and a folder's key ends in
 * a slash, which is how the comparison tells folders from files. Expected content is literal
 * bytes, bytes generated from a size and seed, or anything at all; files are compared by size and
 * SHA-1, so large content is never held in memory whole. System failures end a read or write at
 * once, with the reason in the caller's error string.
 */
#include "filetree.h"

#include <QCryptographicHash>
#include <QFile>
#include <QHash>
#include <QRandomGenerator>
#include <QSet>
#include <QStringDecoder>
#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <fnmatch.h>
#include <ftw.h>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>

namespace Qiv::Testing {

namespace {

// Bytes kept from the start of a file for messages. When a file is no longer than this, the head
// is its whole content and can be quoted.
constexpr qint64 headSize = 48;
// Must stay a multiple of 4, because generated blocks are filled as 32-bit words: 1048576 bytes
// are 262144 words.
constexpr qint64 blockSize = 1024 * 1024;

// Takes the reason from errno, which must still hold the value of the failed call.
QString systemError(const QByteArray &path)
{
    return QStringLiteral("%1: %2").arg(FileTree::displayPath(path), QString::fromLocal8Bit(std::strerror(errno)));
}

// A bracket alone does not make a path a pattern, though fnmatch reads brackets as a character
// class once the path also has a star or question mark.
bool hasWildcard(const QByteArray &path)
{
    return path.contains('*') || path.contains('?');
}

bool isFolderPath(const QByteArray &path)
{
    return path.endsWith('/');
}

/// "file, 5 bytes, sha1 0123456789ab, "hello"": the content itself when it is short and printable.
QString describe(FileTree::Node::Type type, qint64 size, const QByteArray &sha1, const QByteArray &head)
{
    switch (type) {
    case FileTree::Node::Type::Folder:
        return QStringLiteral("folder");
    case FileTree::Node::Type::SymbolicLink:
        return QStringLiteral("symbolic link");
    case FileTree::Node::Type::Other:
        return QStringLiteral("special file");
    case FileTree::Node::Type::File:
        break;
    }
    QString text = QStringLiteral("file, %1 bytes, sha1 %2").arg(size).arg(QString::fromLatin1(sha1.toHex().left(12)));
    // Bytes from 0x80 up fail this test whether char is signed or not, so non-ASCII content is
    // described by size and sum alone. An empty file passes and is quoted as "".
    const bool printable = std::all_of(head.cbegin(), head.cend(), [](char c) { return c >= 0x20 && c < 0x7f; });
    if (size <= headSize && printable)
        text += QStringLiteral(", \"%1\"").arg(QString::fromLatin1(head));
    return text;
}

// Adds read, write and search rights for the owner and keeps the other permission bits, so 0555
// becomes 0755. The result of chmod is ignored and 0 returned so that the walk goes on; what stays
// locked shows up when the removal fails.
int makeAccessible(const char *path, const struct stat *status, int type, FTW *)
{
    if (type == FTW_D || type == FTW_DNR)
        ::chmod(path, (status->st_mode & 07777) | S_IRWXU);
    return 0;
}

// A nonzero result stops the walk and becomes the result of nftw. Folders must already be empty
// here, hence the depth-first walk in FileTree::remove.
int removeEntry(const char *path, const struct stat *, int, FTW *)
{
    return ::remove(path);
}

QString describe(const FileTree::Node &node)
{
    return describe(node.type, node.size, node.sha1, node.head);
}

QString describe(const TreeEntry &entry)
{
    if (!entry.content)
        return QStringLiteral("folder");
    if (entry.content->isAny())
        return QStringLiteral("file, any content");
    return describe(
        FileTree::Node::Type::File, entry.content->size(), entry.content->sha1(), entry.content->head(headSize));
}

/// Whether the entry as found is what the description expects.
bool matches(const TreeEntry &expected, const FileTree::Node &found)
{
    if (!expected.content)
        return found.type == FileTree::Node::Type::Folder;
    // Symbolic links and special files match no expected file, not even one with any content.
    if (found.type != FileTree::Node::Type::File)
        return false;
    // The size is compared first, which spares generating and hashing expected content when the
    // lengths already differ.
    return expected.content->isAny()
        || (found.size == expected.content->size() && found.sha1 == expected.content->sha1());
}

} // namespace

// Stores only the recipe; the bytes are made when they are hashed, shown or written. A size of 0
// or more marks content as generated, and a negative one means that the literal bytes count.
Content Content::generated(qint64 size, quint32 seed)
{
    Content content;
    content._generatedSize = size;
    content._seed = seed;
    return content;
}

Content Content::any()
{
    Content content;
    content._any = true;
    return content;
}

// Hands the content to the sink block by block until the sink returns false. The generator starts
// from the seed on each call, so the sum, the head and the written file agree. The last block is
// cut to size: 2500000 bytes arrive as 1048576, 1048576 and 402848.
template<typename Sink>
void Content::generate(Sink &&sink) const
{
    QRandomGenerator generator(_seed);
    QByteArray block(blockSize, Qt::Uninitialized);
    for (qint64 done = 0; done < _generatedSize; done += blockSize) {
        generator.fillRange(reinterpret_cast<quint32 *>(block.data()), blockSize / sizeof(quint32));
        if (!sink(QByteArrayView(block).first(std::min(blockSize, _generatedSize - done))))
            return;
    }
}

QByteArray Content::sha1() const
{
    if (_generatedSize < 0)
        return QCryptographicHash::hash(_bytes, QCryptographicHash::Sha1);
    static QHash<QPair<qint64, quint32>, QByteArray> known;
    // An empty sum means not yet computed, since a SHA-1 sum has 20 bytes. The reference stays
    // valid only while nothing else is inserted into the hash, so the generating code below must
    // not touch it.
    QByteArray &sum = known[{_generatedSize, _seed}];
    if (sum.isEmpty()) {
        QCryptographicHash hash(QCryptographicHash::Sha1);
        generate([&](QByteArrayView piece) {
            hash.addData(piece);
            return true;
        });
        sum = hash.result();
    }
    return sum;
}

QByteArray Content::head(qint64 count) const
{
    if (_generatedSize < 0)
        return _bytes.left(count);
    QByteArray result;
    result.reserve(std::min(count, _generatedSize));
    generate([&](QByteArrayView piece) {
        result.append(piece.first(std::min(count - result.size(), piece.size())));
        // Stops generating once enough bytes are there; a head of 48 bytes costs one block however
        // large the content is.
        return result.size() < count;
    });
    return result;
}

bool Content::writeTo(const QByteArray &path) const
{
    const int fd = ::open(path.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0)
        return false;
    bool ok = true;
    const auto write = [&](QByteArrayView piece) {
        // A write may take fewer bytes than asked, so the loop continues from where the last one
        // stopped. Returning false on failure also stops generate.
        for (qsizetype done = 0; ok && done < piece.size();) {
            const auto written = ::write(fd, piece.data() + done, size_t(piece.size() - done));
            ok = written > 0;
            done += written;
        }
        return ok;
    };
    if (_generatedSize < 0)
        write(_bytes);
    else
        generate(write);
    // Closing comes first in the condition so that the descriptor is released after a failed write
    // too.
    return ::close(fd) == 0 && ok;
}

// Gives a complete tree or none: the first entry that cannot be read ends the whole read. The
// error pointer must not be null, and is written only on failure.
std::optional<FileTree> FileTree::read(const QString &root, const QList<QByteArray> &ignoredTopLevel, QString *error)
{
    FileTree tree;
    if (!tree.readFolder(QFile::encodeName(root), {}, ignoredTopLevel, error))
        return std::nullopt;
    return tree;
}

// Calls itself for subfolders, with relative either empty for the root or ending in a slash, so
// that names can simply be appended. A file b in folder a gets the key "a/b", the folder itself
// "a/".
bool FileTree::readFolder(
    const QByteArray &root, const QByteArray &relative, const QList<QByteArray> &ignored, QString *error)
{
    const QByteArray folder = root + '/' + relative;
    const std::unique_ptr<DIR, int (*)(DIR *)> dir(::opendir(folder.constData()), ::closedir);
    if (!dir) {
        *error = systemError(folder);
        return false;
    }
    while (const dirent *entry = ::readdir(dir.get())) {
        const QByteArray name(entry->d_name);
        if (name == "." || name == "..")
            continue;
        // Ignored patterns apply to names directly under the root; the same name deeper down is
        // read. The check precedes lstat, so an ignored entry may even vanish meanwhile.
        if (relative.isEmpty() && std::any_of(ignored.cbegin(), ignored.cend(), [&](const QByteArray &pattern) {
                return ::fnmatch(pattern.constData(), name.constData(), 0) == 0;
            }))
            continue;
        const QByteArray path = relative + name;
        struct stat status = {};
        // lstat does not follow links, so a link to a folder is recorded as a link and cannot lead
        // the walk in circles or out of the root.
        if (::lstat(QByteArray(root + '/' + path).constData(), &status) != 0) {
            *error = systemError(path);
            return false;
        }
        Node node;
        if (S_ISDIR(status.st_mode)) {
            node.type = Node::Type::Folder;
            _nodes.insert(path + '/', node);
            if (!readFolder(root, path + '/', ignored, error))
                return false;
            continue;
        }
        // Recorded without opening: opening a named pipe, for one, could block.
        if (S_ISLNK(status.st_mode) || !S_ISREG(status.st_mode)) {
            node.type = S_ISLNK(status.st_mode) ? Node::Type::SymbolicLink : Node::Type::Other;
            _nodes.insert(path, node);
            continue;
        }
        const int fd = ::open(QByteArray(root + '/' + path).constData(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) {
            *error = systemError(path);
            return false;
        }
        QCryptographicHash hash(QCryptographicHash::Sha1);
        QByteArray block(blockSize, Qt::Uninitialized);
        qint64 got = 0;
        while ((got = ::read(fd, block.data(), size_t(blockSize))) > 0) {
            if (node.head.size() < headSize)
                node.head += block.left(std::min(got, headSize - node.head.size()));
            hash.addData(QByteArrayView(block).first(got));
            // Counted from the bytes read, not taken from lstat, so that size, head and sum
            // describe the same data even if the file changes meanwhile.
            node.size += got;
        }
        ::close(fd);
        if (got < 0) {
            *error = systemError(path);
            return false;
        }
        node.sha1 = hash.result();
        _nodes.insert(path, node);
    }
    return true;
}

bool FileTree::write(const QString &root, const TreeDescription &description, QString *error)
{
    const QByteArray rootPath = QFile::encodeName(root) + '/';
    for (const TreeEntry &entry : description) {
        // Every folder on the way, then the entry itself.
        const QList<QByteArray> segments = entry.path.split('/');
        QByteArray folder = rootPath;
        // The last segment is left out. "a/b.txt" makes the folder a, while "a/b/" splits into a,
        // b and an empty segment and so makes both folders. The root itself is not created and
        // must exist.
        for (qsizetype i = 0; i + 1 < segments.size(); ++i) {
            folder += segments[i] + '/';
            if (::mkdir(folder.constData(), 0755) != 0 && errno != EEXIST) {
                *error = systemError(folder);
                return false;
            }
        }
        if (entry.content && !entry.content->writeTo(rootPath + entry.path)) {
            *error = systemError(entry.path);
            return false;
        }
    }
    return true;
}

bool FileTree::remove(const QByteArray &path)
{
    // Folders first opened for their owner (before their content is visited), then everything
    // removed from the leaves up.
    ::nftw(path.constData(), makeAccessible, 16, FTW_PHYS);
    // FTW_PHYS keeps both walks from following links, so link targets stay untouched. Only this
    // second walk decides the result; a path that does not exist gives false.
    return ::nftw(path.constData(), removeEntry, 16, FTW_DEPTH | FTW_PHYS) == 0;
}

QStringList FileTree::differences(const TreeDescription &expected) const
{
    // Plain paths first, with every folder on their way; then the wildcard ones, each among the
    // entries that no plain path names.
    QMap<QByteArray, TreeEntry> plain;
    QList<TreeEntry> patterns;
    for (const TreeEntry &entry : expected) {
        const QList<QByteArray> segments = entry.path.split('/');
        QByteArray folder;
        for (qsizetype i = 0; i + 1 < segments.size() && !hasWildcard(segments[i]); ++i) {
            folder += segments[i] + '/';
            if (!plain.contains(folder))
                plain.insert(folder, TreeEntry(folder.constData()));
        }
        if (hasWildcard(entry.path))
            patterns.append(entry);
        else
            plain.insert(entry.path, entry);
    }

    QStringList result;
    QSet<QByteArray> accounted;
    for (auto it = plain.cbegin(); it != plain.cend(); ++it) {
        const auto found = _nodes.constFind(it.key());
        if (found == _nodes.cend()) {
            result.append(QStringLiteral("missing:    %1 (%2)").arg(displayPath(it.key()), describe(*it)));
            continue;
        }
        // Marked even when the content differs, so that the entry is not reported a second time as
        // unexpected.
        accounted.insert(it.key());
        if (!matches(*it, *found)) {
            result.append(QStringLiteral("differs:    %1: expected %2; found %3")
                              .arg(displayPath(it.key()), describe(*it), describe(*found)));
        }
    }
    for (const TreeEntry &pattern : patterns) {
        // Among the entries the name matches, one whose content matches too is preferred, so
        // that one pattern can describe several entries (conflict copies of one file, say).
        QList<QByteArray> candidates;
        for (auto it = _nodes.cbegin(); it != _nodes.cend(); ++it) {
            // With FNM_PATHNAME a star does not cross a slash, so "*.txt" does not match
            // "sub/x.txt".
            if (!accounted.contains(it.key()) && isFolderPath(it.key()) == isFolderPath(pattern.path)
                && ::fnmatch(pattern.path.constData(), it.key().constData(), FNM_PATHNAME) == 0)
                candidates.append(it.key());
        }
        const auto matching = std::find_if(candidates.cbegin(), candidates.cend(),
            [&](const QByteArray &candidate) { return matches(pattern, _nodes[candidate]); });
        if (matching != candidates.cend()) {
            // Each pattern entry uses up one found entry. Two entries "a*.txt" expecting "1" and
            // "2" match a1.txt holding "2" and a2.txt holding "1", whichever comes first.
            accounted.insert(*matching);
        } else if (candidates.size() == 1) {
            // With a single candidate it is clear which file was meant, so one line tells the
            // difference instead of a missing and an unexpected one.
            accounted.insert(candidates.first());
            result.append(QStringLiteral("differs:    %1 (as %2): expected %3; found %4")
                              .arg(displayPath(candidates.first()), displayPath(pattern.path), describe(pattern),
                                  describe(_nodes[candidates.first()])));
        } else {
            // With no candidate, or several that all differ, no pairing is possible; candidates
            // left unclaimed by later patterns are then listed as unexpected.
            result.append(QStringLiteral("missing:    %1 (%2)").arg(displayPath(pattern.path), describe(pattern)));
        }
    }
    for (auto it = _nodes.cbegin(); it != _nodes.cend(); ++it) {
        if (!accounted.contains(it.key()))
            result.append(QStringLiteral("unexpected: %1 (%2)").arg(displayPath(it.key()), describe(*it)));
    }
    return result;
}

QStringList FileTree::lines() const
{
    QStringList result;
    for (auto it = _nodes.cbegin(); it != _nodes.cend(); ++it)
        result.append(QStringLiteral("%1 (%2)").arg(displayPath(it.key()), describe(*it)));
    return result;
}

// Makes a path readable without hiding bytes that are not valid UTF-8: a lone byte 0xff becomes
// \xff.
QString FileTree::displayPath(const QByteArray &path)
{
    QString text;
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    for (qsizetype i = 0; i < path.size();) {
        // The longest valid UTF-8 sequence from here (at most 4 bytes), else one escaped byte.
        qsizetype length = 4;
        // Shorter pieces are tried until one decodes cleanly. In "abcé" the first 4 bytes end
        // inside the é and fail, so "abc" is taken and the é follows in the next round.
        for (; length > 0; --length) {
            if (i + length > path.size())
                continue;
            const QString decoded = decoder.decode(QByteArrayView(path).sliced(i, length));
            // A replacement character really present in the name is refused as well and appears as
            // its three escaped bytes, so it cannot be confused with a decoding failure.
            if (!decoder.hasError() && decoded.size() > 0 && !decoded.contains(QChar::ReplacementCharacter))
                break;
            // Clears the error of the failed attempt, which would otherwise spoil the next,
            // shorter one.
            decoder.resetState();
        }
        if (length == 0) {
            text += QStringLiteral("\\x%1").arg(uchar(path[i]), 2, 16, QLatin1Char('0'));
            ++i;
        } else {
            text += QString::fromUtf8(path.sliced(i, length));
            i += length;
        }
    }
    return text;
}

} // namespace Qiv::Testing
