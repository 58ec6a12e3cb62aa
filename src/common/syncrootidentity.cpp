#include "syncrootidentity.h"

#include <QDir>
#include <QFile>
#include <sys/stat.h>

namespace Qiv {

SyncRootIdentity SyncRootIdentity::read(const QString &path)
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
    }
    return identity;
}

SyncRootIdentity SyncRootIdentity::fromString(const QString &text)
{
    SyncRootIdentity identity;
    const QStringList parts = text.split(QLatin1Char(':'));
    if (parts.size() != 2)
        return identity;
    bool deviceOk = false;
    bool inodeOk = false;
    const quint64 device = parts[0].toULongLong(&deviceOk);
    const quint64 inode = parts[1].toULongLong(&inodeOk);
    if (deviceOk && inodeOk) {
        identity._kind = Folder;
        identity._device = device;
        identity._inode = inode;
    }
    return identity;
}

QString SyncRootIdentity::toString() const
{
    return isValid() ? QString::number(_device) + QLatin1Char(':') + QString::number(_inode) : QString();
}

} // namespace Qiv
