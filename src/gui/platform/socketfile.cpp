/*
 * Guards the path of a local socket and judges the process at its other end.
 * removeStaleSocketFile() acts on the verdict of socketFileState(), so only a socket of the
 * effective user gets as far as unlink(). The peer check and the folder check stand alone and
 * share no state with it. They too compare owners with the effective user id and answer false when
 * a system call fails.
 */
#include "platform/socketfile.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLoggingCategory>
#include <cerrno>
#include <cstring>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

namespace Qiv {

Q_LOGGING_CATEGORY(lcSocketFile, "corvyn.gui.platform.socketfile", QtInfoMsg)

SocketFileState socketFileState(const QString &path)
{
    struct stat info
    {
    };
    // Only ENOENT counts as absent. Another failure, such as EACCES on a parent folder, gives
    // Other, so the caller leaves the path alone.
    if (::lstat(QFile::encodeName(path).constData(), &info) != 0)
        return errno == ENOENT ? SocketFileState::Absent : SocketFileState::Other;
    return S_ISSOCK(info.st_mode) && info.st_uid == ::geteuid() ? SocketFileState::OwnSocket : SocketFileState::Other;
}

bool removeStaleSocketFile(const QString &path)
{
    switch (socketFileState(path)) {
    case SocketFileState::Absent:
        return true;
    case SocketFileState::Other:
        qCWarning(lcSocketFile) << "Not removing" << path << "- it is no socket of this user";
        return false;
    case SocketFileState::OwnSocket:
        break;
    }
    // ENOENT is no failure here: the file went away after the look at it, and the path is free as
    // wanted.
    if (::unlink(QFile::encodeName(path).constData()) != 0 && errno != ENOENT) {
        qCWarning(lcSocketFile) << "Could not remove the stale socket" << path << ":" << std::strerror(errno);
        return false;
    }
    qCInfo(lcSocketFile) << "Removed the stale socket" << path;
    return true;
}

bool isTrustedPeer(qintptr descriptor, const QString &executable)
{
    ucred peer {};
    socklen_t size = sizeof(peer);
    if (::getsockopt(int(descriptor), SOL_SOCKET, SO_PEERCRED, &peer, &size) != 0 || peer.uid != ::geteuid())
        return false;
    if (executable.isEmpty())
        return true;
    const QString running = QFileInfo(QStringLiteral("/proc/%1/exe").arg(peer.pid)).canonicalFilePath();
    // canonicalFilePath() is empty for a path that does not resolve. Without the first test, a
    // vanished peer and a missing `executable` would compare equal as two empty strings.
    return !running.isEmpty() && running == QFileInfo(executable).canonicalFilePath();
}

bool preparePrivateSocketFolder(const QString &path, QString *errorString)
{
    const QByteArray encoded = QFile::encodeName(path);
    QDir().mkpath(QFileInfo(path).path());
    // EEXIST passes because the checks below judge whatever is there. A parent that mkpath() could
    // not make shows up here as an error of mkdir().
    if (::mkdir(encoded.constData(), 0700) != 0 && errno != EEXIST) {
        *errorString = QStringLiteral("cannot create %1: %2").arg(path, QString::fromLocal8Bit(std::strerror(errno)));
        return false;
    }
    struct stat info
    {
    };
    if (::lstat(encoded.constData(), &info) != 0) {
        *errorString = QStringLiteral("cannot examine %1: %2").arg(path, QString::fromLocal8Bit(std::strerror(errno)));
        return false;
    }
    // lstat() reports a link as a link, so one that points to a folder fails S_ISDIR. The mode
    // must match exactly and is not repaired: 0750 & 0777 is 0750, not 0700, and is refused.
    if (!S_ISDIR(info.st_mode) || info.st_uid != ::geteuid() || (info.st_mode & 0777) != 0700) {
        *errorString = QStringLiteral("%1 is not a folder private to this user").arg(path);
        return false;
    }
    return true;
}

} // namespace Qiv
