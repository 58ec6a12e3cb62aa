#include "platform/socketfile.h"

#include <QFile>
#include <QLoggingCategory>
#include <cerrno>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

namespace Qiv {

Q_LOGGING_CATEGORY(lcSocketFile, "corvyn.gui.platform.socketfile", QtInfoMsg)

SocketFileState socketFileState(const QString &path)
{
    struct stat info
    {
    };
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
    if (::unlink(QFile::encodeName(path).constData()) != 0 && errno != ENOENT) {
        qCWarning(lcSocketFile) << "Could not remove the stale socket" << path << ":" << std::strerror(errno);
        return false;
    }
    qCInfo(lcSocketFile) << "Removed the stale socket" << path;
    return true;
}

} // namespace Qiv
