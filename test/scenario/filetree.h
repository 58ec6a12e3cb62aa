#pragma once

#include <QByteArray>
#include <QList>
#include <QMap>
#include <QString>
#include <optional>

namespace Qiv::Testing {

/// What a file of a scenario holds: given bytes, or a stream of pseudo-random bytes of a size made
/// from a seed (for large files that are never held in memory), or anything at all (in an expected
/// tree, for a file whose content the scenario does not fix).
class Content
{
public:
    Content(const char *text)
        : _bytes(text)
    {
    }
    Content(const QByteArray &bytes)
        : _bytes(bytes)
    {
    }
    static Content generated(qint64 size, quint32 seed);
    static Content any();

    [[nodiscard]] bool isAny() const { return _any; }
    [[nodiscard]] qint64 size() const { return _generatedSize >= 0 ? _generatedSize : _bytes.size(); }
    /// The SHA-1 of the bytes, computed once per size and seed for generated content.
    [[nodiscard]] QByteArray sha1() const;
    /// Writes the bytes to the file at that path (raw file name bytes); false on any failure.
    bool writeTo(const QByteArray &path) const;
    /// The bytes given, or the first `count` generated ones.
    [[nodiscard]] QByteArray head(qint64 count) const;

private:
    Content() = default;
    template<typename Sink>
    void generate(Sink &&sink) const;

    QByteArray _bytes;
    qint64 _generatedSize = -1;
    quint32 _seed = 0;
    bool _any = false;
};

/// An entry of a tree description: a folder when the path ends with "/", otherwise a file with
/// that content. Paths are relative, "/"-separated and raw bytes (so that names which are not
/// UTF-8 can be described). In an expected tree a path may hold "*" and "?" wildcards: it then
/// stands for one entry that no plain path names, preferably one whose content matches.
struct TreeEntry
{
    TreeEntry(const char *folderPath)
        : path(folderPath)
    {
    }
    TreeEntry(const QByteArray &path, const Content &content)
        : path(path)
        , content(content)
    {
    }

    QByteArray path;
    std::optional<Content> content;
};
using TreeDescription = QList<TreeEntry>;

/// A folder's tree as found on disk: every entry below the root by its raw relative path (folders
/// with a final "/"), with its type, size and the SHA-1 of its content. Compared against a
/// description, it tells every difference in readable lines.
class FileTree
{
public:
    struct Node
    {
        enum class Type { File, Folder, SymbolicLink, Other };
        Type type = Type::File;
        qint64 size = 0;
        QByteArray sha1;
        /// The first bytes of a file, to show small contents in a difference.
        QByteArray head;
    };

    /// Reads the tree below root as root (a folder without read permission is an error); names
    /// matching an ignored pattern at the top level are left out (the client's journal, say).
    static std::optional<FileTree> read(const QString &root, const QList<QByteArray> &ignoredTopLevel, QString *error);
    /// Creates the described entries below root (parents first); false with the reason on failure.
    static bool write(const QString &root, const TreeDescription &description, QString *error);

    /// Removes the file or folder at the raw path with everything in it, also where names are not
    /// UTF-8 or folders lack permissions; false when something stays.
    static bool remove(const QByteArray &path);

    /// The differences between what the description expects and this tree, one line each
    /// ("missing", "unexpected", "differs"); empty when they match.
    [[nodiscard]] QStringList differences(const TreeDescription &expected) const;
    /// Every entry, one line each, as differences() shows them.
    [[nodiscard]] QStringList lines() const;

    [[nodiscard]] const QMap<QByteArray, Node> &nodes() const { return _nodes; }

    /// A raw path as text: UTF-8 where it is valid, other bytes as \xNN.
    static QString displayPath(const QByteArray &path);

private:
    bool readFolder(
        const QByteArray &root, const QByteArray &relative, const QList<QByteArray> &ignored, QString *error);

    QMap<QByteArray, Node> _nodes;
};

} // namespace Qiv::Testing
