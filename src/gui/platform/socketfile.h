#pragma once

#include <QString>

namespace Qiv {

/// What lies at the path of a local socket before a server listens there.
enum class SocketFileState {
    Absent, ///< nothing at the path
    OwnSocket, ///< a socket file owned by this process's user
    Other, ///< anything else: an ordinary file, a folder, a link, another user's socket
};

/// Looks at the path itself (a symbolic link is not followed).
[[nodiscard]] SocketFileState socketFileState(const QString &path);

/// Removes the socket file at `path` when it is a socket owned by this process's user, and nothing
/// else: QLocalServer::removeServer() deletes whatever sits at the path. Call it only when a
/// connection attempt showed that no server answers there (connection refused or not found), never
/// after a time-out, since a busy server is still alive. True when nothing is left at the path.
bool removeStaleSocketFile(const QString &path);

/// Whether the process at the other end of the connected local socket `descriptor` runs as this
/// process's user and, when `executable` is not empty, runs that program (compared after resolving
/// links). The system tells both; a peer it says nothing about is not trusted.
[[nodiscard]] bool isTrustedPeer(qintptr descriptor, const QString &executable = {});

} // namespace Qiv

namespace Qiv {

/// Makes sure `path` is a folder that only this user can enter: creates it (and its parents) with
/// mode 0700 when missing, then refuses it when it is no real folder, belongs to another user or
/// is open to group or others. On refusal the reason is in errorString.
bool preparePrivateSocketFolder(const QString &path, QString *errorString);

} // namespace Qiv
