#include "xdgtrash.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>
#include <QStorageInfo>
#include <QUrl>
#include <cerrno>
#include <cstring>
#include <optional>
#include <sys/stat.h>
#include <unistd.h>

namespace Qiv::XdgTrash {

namespace {

/// A trash folder, and the folder the paths in its info files are relative to (empty: they are absolute).
struct TrashFolder
{
    QString path;
    QString topDir;
};

QString tr(const char *text)
{
    return QCoreApplication::translate("FileSystem", text);
}

std::optional<struct stat> statusOf(const QString &path, bool followLinks)
{
    struct stat status = {};
    const QByteArray name = QFile::encodeName(path);
    if ((followLinks ? ::stat(name.constData(), &status) : ::lstat(name.constData(), &status)) != 0)
        return std::nullopt;
    return status;
}

/// The device of the path or, while it does not exist yet, of its nearest existing folder above.
std::optional<dev_t> deviceOfNearest(QString path)
{
    for (;;) {
        if (const auto status = statusOf(path, true))
            return status->st_dev;
        const QString parent = QFileInfo(path).absolutePath();
        if (parent == path)
            return std::nullopt;
        path = parent;
    }
}

/// The home trash, when it lies on the item's device.
std::optional<TrashFolder> homeTrash(dev_t itemDevice)
{
    const QString dataHome = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
    if (dataHome.isEmpty())
        return std::nullopt;
    const QString path = QDir(dataHome).filePath(QStringLiteral("Trash"));
    if (deviceOfNearest(path) != itemDevice)
        return std::nullopt;
    return TrashFolder {path, QString()};
}

/// The trash at the top of the item's file system: the shared ".Trash" folder when its owner made
/// it one (a folder, no link, sticky), else the user's own ".Trash-<uid>".
std::optional<TrashFolder> topDirTrash(const QString &itemPath)
{
    const QString topDir = QStorageInfo(itemPath).rootPath();
    if (topDir.isEmpty())
        return std::nullopt;
    const QString uid = QString::number(::getuid());
    const QString shared = QDir(topDir).filePath(QStringLiteral(".Trash"));
    if (const auto status = statusOf(shared, false); status && S_ISDIR(status->st_mode) && (status->st_mode & S_ISVTX))
        return TrashFolder {shared + QLatin1Char('/') + uid, topDir};
    return TrashFolder {QDir(topDir).filePath(QStringLiteral(".Trash-") + uid), topDir};
}

/// Creates the folder, for the user alone, unless it exists; an existing one must be a folder of
/// the user's, no link.
bool ensureOwnFolder(const QString &path)
{
    if (const auto status = statusOf(path, false))
        return S_ISDIR(status->st_mode) && status->st_uid == ::getuid();
    return QDir().mkpath(path) && QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
}

QByteArray trashInfo(const QString &originalPath)
{
    return "[Trash Info]\nPath=" + QUrl::toPercentEncoding(originalPath, "/") + "\nDeletionDate="
        + QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-ddThh:mm:ss")).toLatin1() + '\n';
}

} // namespace

bool moveToTrash(const QString &path, QString *errorString, const QString &knownAs)
{
    const auto fail = [errorString](const QString &error) {
        if (errorString)
            *errorString = error;
        return false;
    };

    const QFileInfo item(path);
    const QString absolute = QDir::cleanPath(item.absoluteFilePath());
    const auto itemStatus = statusOf(absolute, false);
    if (!itemStatus)
        return fail(QString::fromLocal8Bit(std::strerror(errno)));

    auto trash = homeTrash(itemStatus->st_dev);
    if (!trash)
        trash = topDirTrash(absolute);
    const QString files = trash ? trash->path + QStringLiteral("/files") : QString();
    const QString infos = trash ? trash->path + QStringLiteral("/info") : QString();
    if (!trash || !ensureOwnFolder(trash->path) || !ensureOwnFolder(files) || !ensureOwnFolder(infos))
        return fail(tr("The trash folder %1 cannot be used").arg(trash ? trash->path : absolute));
    // A folder mounted in between would turn the rename into a copy.
    if (deviceOfNearest(files) != itemStatus->st_dev)
        return fail(tr("The trash folder %1 is on another file system").arg(trash->path));

    const QString known = knownAs.isEmpty() ? absolute : QDir::cleanPath(knownAs);
    const QString originalPath = trash->topDir.isEmpty() ? known : QDir(trash->topDir).relativeFilePath(known);
    for (int attempt = 1; attempt <= 1000; ++attempt) {
        const QString name
            = attempt == 1 ? item.fileName() : item.fileName() + QLatin1Char('.') + QString::number(attempt);
        // The info file reserves the name.
        QFile info(infos + QLatin1Char('/') + name + QStringLiteral(".trashinfo"));
        if (!info.open(QIODevice::WriteOnly | QIODevice::NewOnly)) {
            if (info.exists())
                continue;
            return fail(info.errorString());
        }
        const QString target = files + QLatin1Char('/') + name;
        if (statusOf(target, false)) {
            info.remove();
            continue;
        }
        const QByteArray content = trashInfo(originalPath);
        if (info.write(content) != content.size() || !info.flush()) {
            const QString error = info.errorString();
            info.remove();
            return fail(error);
        }
        info.close();
        if (::rename(QFile::encodeName(absolute).constData(), QFile::encodeName(target).constData()) != 0) {
            const QString error = QString::fromLocal8Bit(std::strerror(errno));
            info.remove();
            return fail(error);
        }
        return true;
    }
    return fail(tr("The trash folder %1 has no free name for %2").arg(trash->path, item.fileName()));
}

} // namespace Qiv::XdgTrash
