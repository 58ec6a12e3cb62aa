#pragma once

#include "router.h"

#include <QByteArray>
#include <QMap>
#include <QString>
#include <optional>

namespace Qiv::Testing {

/// The server's file locks below a WebDAV root: LOCK and UNLOCK requests with "X-User-Lock: 1",
/// answered with the lock properties of the file as the server's locking extension sends them.
/// Locking a file that someone else holds, or unlocking it, answers 423; unlocking a file that is
/// not locked answers 412.
class FileLockModel
{
public:
    enum OwnerType { UserLock = 0, AppLock = 1, TokenLock = 2 };

    struct Lock
    {
        QString ownerId;
        QString ownerDisplayName;
        OwnerType ownerType = UserLock;
        QString editor;
        QString token;
    };

    /// Locks below rootPath, requested by `user`; properties in the namespace vuNamespace.
    FileLockModel(const QString &rootPath, const QByteArray &vuNamespace, const QString &user);

    void install(Router &router);

    void setLock(const QString &relativePath, const Lock &lock) { _locks.insert(relativePath, lock); }
    [[nodiscard]] std::optional<Lock> lock(const QString &relativePath) const;

    [[nodiscard]] ServerResponse answer(const ServerRequest &request);

private:
    [[nodiscard]] ServerResponse lockResponse(int status, const std::optional<Lock> &lock) const;

    QString _rootPath;
    QByteArray _vuNamespace;
    QString _user;
    QMap<QString, Lock> _locks;
};

} // namespace Qiv::Testing
