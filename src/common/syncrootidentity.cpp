/*
 * Reads the identity of a sync's root folder from disk, converts it to text and back, and compares
 * a stored identity with a fresh one. Reading and parsing both start from a Missing identity and
 * make it a Folder only when device and inode are known, which toString and isSameFolder rely on
 * through isValid.
 */
#include "syncrootidentity.h"

#include <QDir>
#include <QFile>
#include <sys/stat.h>

namespace Qiv {

SyncRootIdentity SyncRootIdentity::read(const QString &path, const QString &journalPath)
{
    SyncRootIdentity identity;
    // Without the trailing "/": with it, lstat follows a link at the path.
    struct stat status = {};
    if (path.isEmpty() || ::lstat(QFile::encodeName(QDir::cleanPath(path)).constData(), &status) != 0)
        return identity;
    if (S_ISLNK(status.st_mode)) {
        identity._kind = Link;
    } else if (!S_ISDIR(status.st_mode)) {
        identity._kind = NotAFolder;
    } else {
        identity._kind = Folder;
        identity._device = quint64(status.st_dev);
        identity._inode = quint64(status.st_ino);
        struct stat journal = {};
        // A journal that is absent, a link or not a regular file leaves the inode at 0, and the
        // folder still counts as valid.
        if (!journalPath.isEmpty() && ::lstat(QFile::encodeName(journalPath).constData(), &journal) == 0
            && S_ISREG(journal.st_mode))
            identity._journalInode = quint64(journal.st_ino);
    }
    return identity;
}

SyncRootIdentity SyncRootIdentity::fromString(const QString &text)
{
    SyncRootIdentity identity;
    const QStringList parts = text.split(QLatin1Char(':'));
    if (parts.size() != 2 && parts.size() != 3)
        return identity;
    bool deviceOk = false;
    bool inodeOk = false;
    // Two parts carry no journal number, so its check starts as passed: "5:77" is accepted, while
    // "5:77:x" stays Missing.
    bool journalOk = parts.size() == 2;
    const quint64 device = parts[0].toULongLong(&deviceOk);
    const quint64 inode = parts[1].toULongLong(&inodeOk);
    const quint64 journalInode = parts.size() == 3 ? parts[2].toULongLong(&journalOk) : 0;
    if (deviceOk && inodeOk && journalOk) {
        identity._kind = Folder;
        identity._device = device;
        identity._inode = inode;
        identity._journalInode = journalInode;
    }
    return identity;
}

QString SyncRootIdentity::toString() const
{
    if (!isValid())
        return QString();
    QString text = QString::number(_device) + QLatin1Char(':') + QString::number(_inode);
    if (_journalInode != 0)
        text += QLatin1Char(':') + QString::number(_journalInode);
    return text;
}

bool SyncRootIdentity::isSameFolder(const SyncRootIdentity &found) const
{
    if (!isValid() || !found.isValid() || found._inode != _inode)
        return false;
    // Stored 5:77:90 matches a found 6:77:90, but not 6:77:91. Without the test for 0, two folders
    // lacking a journal would match on the inode alone.
    return found._device == _device || (_journalInode != 0 && found._journalInode == _journalInode);
}

} // namespace Qiv
