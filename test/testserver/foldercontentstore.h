#pragma once

#include "contentstore.h"

#include <QString>
#include <QStringList>

namespace Qiv::Testing {

class DavTree;

/// Keeps file contents in a folder on disk, the tree's paths mapped below it: the store of the
/// standalone server. Uploaded contents that arrive as temporary files are renamed into place
/// (copied when they lie on another file system); contents are sent from the files themselves.
/// Items deleted into the trash bin are moved into the trash folder.
class FolderContentStore : public ContentStore
{
public:
    FolderContentStore(const QString &root, const QString &trashFolder);

    /// Brings the tree in line with the folders and files below the root (symbolic links and
    /// special files are left out), or only below the folder `below` of it, whose own folder must
    /// be in the tree: adds what is new, forgets what is gone, and takes the size and modification
    /// time of a file that changed, which gives it and its folders new ETags. Returns the folders
    /// it found, `below` first. FolderFollower runs it where the folder changed on disk.
    static QStringList scan(const QString &root, DavTree &tree, const QString &below = QString());

    [[nodiscard]] Payload content(const DavItem &file, const QString &path) const override;
    bool write(DavItem &file, const QString &path, const Payload &content, QString *error) override;
    bool makeFolder(const QString &path, QString *error) override;
    bool remove(const QString &path, bool toTrash, QString *error) override;
    bool move(const QString &from, const QString &to, QString *error) override;
    bool copy(const QString &from, const QString &to, bool recursive, QString *error) override;

private:
    [[nodiscard]] QString localPath(const QString &path) const;

    QString _root;
    QString _trashFolder;
    int _trashCount = 0;
};

} // namespace Qiv::Testing
