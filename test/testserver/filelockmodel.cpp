/*
 * Answers LOCK and UNLOCK requests from a map of locks keyed by the path below the root. install()
 * routes both methods to answer(), which decides whether the lock belongs to someone else, then
 * takes, refuses or removes it, and lockResponse() reports the outcome as XML. A LOCK request
 * stores the model's own user as owner, so locks of others get in only through setLock().
 */
#include "filelockmodel.h"

namespace Qiv::Testing {

namespace {
// Reported for each lock, whenever it was taken, which keeps answers repeatable. No lock expires
// here.
constexpr qint64 lockTime = 1700000000;
constexpr qint64 lockTimeout = 1800;

// The text is escaped, so a name holding "&" or "<" keeps the XML well-formed; the element name is
// inserted as it is.
QByteArray element(const char *name, const QString &text)
{
    return QByteArray("<vu:") + name + '>' + text.toHtmlEscaped().toUtf8() + "</vu:" + name + '>';
}
} // namespace

FileLockModel::FileLockModel(const QString &rootPath, const QByteArray &vuNamespace, const QString &user)
    : _rootPath(rootPath.endsWith(QLatin1Char('/')) ? rootPath : rootPath + QLatin1Char('/'))
    , _vuNamespace(vuNamespace)
    , _user(user)
{
}

void FileLockModel::install(Router &router)
{
    // The handler captures this object's address, so the model must outlive the router's use of it
    // and stay in place.
    const auto handler = [this](const ServerRequest &request) { return std::optional(answer(request)); };
    router.onPrefix("LOCK", _rootPath, handler);
    router.onPrefix("UNLOCK", _rootPath, handler);
}

std::optional<FileLockModel::Lock> FileLockModel::lock(const QString &relativePath) const
{
    const auto it = _locks.constFind(relativePath);
    return it == _locks.cend() ? std::nullopt : std::optional(*it);
}

ServerResponse FileLockModel::answer(const ServerRequest &request)
{
    if (request.header("X-User-Lock") != "1")
        return ServerResponse(400, "not a user lock request", "text/plain");

    const QString relativePath = request.path.mid(_rootPath.size());
    const auto current = lock(relativePath);
    // An AppLock counts as held by another even if its owner id is the user's. A TokenLock of the
    // same user does not, and no token is compared.
    const bool heldByOther = current && (current->ownerType == AppLock || current->ownerId != _user);

    if (request.method == "LOCK") {
        if (heldByOther)
            return lockResponse(423, current);
        const auto type = request.header("X-User-Lock-Type") == "2" ? TokenLock : UserLock;
        // Locking again by the holder replaces the lock, its type included. The token follows from
        // the path, so "a.txt" gets "token-a.txt" each time.
        const Lock taken {
            _user, _user, type, QString(), type == TokenLock ? QStringLiteral("token-") + relativePath : QString()};
        _locks.insert(relativePath, taken);
        return lockResponse(200, taken);
    }

    if (!current)
        return lockResponse(412, std::nullopt);
    if (heldByOther)
        return lockResponse(423, current);
    _locks.remove(relativePath);
    return lockResponse(200, std::nullopt);
}

ServerResponse FileLockModel::lockResponse(int status, const std::optional<Lock> &lock) const
{
    QByteArray body = "<?xml version=\"1.0\"?>\n<d:prop xmlns:d=\"DAV:\" xmlns:vu=\"" + _vuNamespace + "\">";
    body += element("lock", lock ? QStringLiteral("1") : QStringLiteral("0"));
    // Without a lock the answer holds just the lock element with "0".
    if (lock) {
        body += element("lock-owner-type", QString::number(lock->ownerType));
        body += element("lock-owner", lock->ownerId);
        body += element("lock-owner-displayname", lock->ownerDisplayName);
        body += element("lock-owner-editor", lock->editor);
        body += element("lock-time", QString::number(lockTime));
        body += element("lock-timeout", QString::number(lockTimeout));
        body += element("lock-token", lock->token);
    }
    body += "</d:prop>";
    return ServerResponse(status, body, "application/xml; charset=utf-8");
}

} // namespace Qiv::Testing
