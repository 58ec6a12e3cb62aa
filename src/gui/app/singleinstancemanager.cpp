/*
 * Decides at construction whether this process becomes the primary instance, by probing a local
 * socket in the home folder, and lets a secondary one send it a message. A lock file is held
 * across both the probe and the listening, so two simultaneous launches cannot each find nobody
 * and both take over. The primary gathers a connection's bytes until the peer disconnects, which
 * is the only end mark of a message. When the decision fails, no role is assigned and an error
 * text tells why.
 */
#include "app/singleinstancemanager.h"

#include "platform/socketfile.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFileInfo>
#include <QLocalServer>
#include <QLocalSocket>
#include <QLockFile>
#include <QLoggingCategory>
#include <QStandardPaths>
#include <memory>
#include <optional>

namespace Qiv {

Q_LOGGING_CATEGORY(lcSingleInstance, "corvyn.gui.singleinstance", QtInfoMsg)

SingleInstanceManager::SingleInstanceManager(QObject *parent)
    : QObject(parent)
{
    const QString lockPath = lockFilePath();
    // QLockFile does not create missing folders, so without this the lock would fail where the
    // folder does not exist yet.
    QDir().mkpath(QFileInfo(lockPath).path());
    // Released when the constructor returns; afterwards it is the listening socket that shows an
    // instance is running.
    QLockFile lock(lockPath);
    if (!lock.tryLock(lockTimeout)) {
        _errorString = tr("Could not take the start-up lock %1").arg(QDir::toNativeSeparators(lockPath));
        qCWarning(lcSingleInstance) << "Cannot become the primary instance:" << _errorString << lock.error();
        return;
    }
    decide();
}

void SingleInstanceManager::decide()
{
    const QString path = socketPath();
    QLocalSocket probe;
    probe.connectToServer(path, QIODevice::ReadWrite);
    if (probe.waitForConnected(probeTimeout)) {
        // The probe sends nothing, so the primary sees an empty message and emits no signal for
        // it.
        probe.disconnectFromServer();
        _role = Role::Secondary;
        qCInfo(lcSingleInstance) << "Found running instance at" << path;
        return;
    }

    switch (probe.error()) {
    case QLocalSocket::ServerNotFoundError:
    case QLocalSocket::ConnectionRefusedError:
        // Nobody listens: a socket left behind by a crashed instance may go.
        if (!removeStaleSocketFile(path)) {
            _errorString = tr("%1 is in the way of the single-instance socket; remove it if it is not needed")
                               .arg(QDir::toNativeSeparators(path));
            qCWarning(lcSingleInstance) << "Cannot become the primary instance:" << _errorString;
            return;
        }
        break;
    default:
        // A time-out or any other failure does not show that the other end is dead: listening over
        // it would make two running instances. The path is left alone.
        _errorString = tr("No answer from the running instance at %1 (%2)")
                           .arg(QDir::toNativeSeparators(path), probe.errorString());
        qCWarning(lcSingleInstance) << "Cannot become the primary instance:" << _errorString;
        return;
    }
    listen(path);
}

void SingleInstanceManager::listen(const QString &path)
{
    _server = new QLocalServer(this);
    // Takes effect only when set before listen(); it limits access to the socket to the same user.
    _server->setSocketOptions(QLocalServer::UserAccessOption);
    if (!_server->listen(path)) {
        _errorString = tr("Could not listen on %1: %2").arg(QDir::toNativeSeparators(path), _server->errorString());
        qCWarning(lcSingleInstance) << _errorString;
        delete _server;
        _server = nullptr;
        return;
    }
    _role = Role::Primary;
    qCInfo(lcSingleInstance) << "Primary instance listening on" << path;
    connect(_server, &QLocalServer::newConnection, this, &SingleInstanceManager::onNewConnection);
}

void SingleInstanceManager::onNewConnection()
{
    // One signal can stand for several waiting connections, so the queue is emptied.
    while (QLocalSocket *connection = _server->nextPendingConnection()) {
        if (!isTrustedPeer(connection->socketDescriptor())) {
            qCWarning(lcSingleInstance) << "Refused a connection of another user";
            connection->abort();
            connection->deleteLater();
            continue;
        }
        // The list is in order of arrival, so the first entry is the oldest. Dropping it before
        // the append keeps the size at the limit.
        if (_connections.size() >= maxOpenConnections) {
            QLocalSocket *oldest = _connections.takeFirst();
            qCWarning(lcSingleInstance) << "Dropped the oldest of" << maxOpenConnections << "open connections";
            // Its message is unfinished: nothing is emitted for it.
            oldest->disconnect(this);
            oldest->abort();
            oldest->deleteLater();
        }
        _connections.append(connection);
        // Null once the connection sent too much: the rest is dropped unread.
        auto buffer = std::make_shared<std::optional<QByteArray>>(QByteArray());
        // Reads at most one byte past the limit, enough to tell a full message from one too long.
        // With a limit of 10 and 8 bytes held, it takes up to 3: a total of 10 is accepted, 11 is
        // refused.
        const auto read = [connection, buffer] {
            if (!*buffer)
                return;
            (*buffer)->append(connection->read(maxMessageSize + 1 - (*buffer)->size()));
            if ((*buffer)->size() > maxMessageSize) {
                qCWarning(lcSingleInstance) << "Refused a message of more than" << maxMessageSize << "bytes";
                // Must come before abort(), which can run the disconnected handler at once; the
                // empty optional keeps that handler from emitting the partial message.
                buffer->reset();
                connection->abort();
            }
        };
        connect(connection, &QLocalSocket::readyRead, this, read);
        // The extra read picks up bytes that arrived together with the close. Deletion is deferred
        // because the connection is still emitting its signal here.
        connect(connection, &QLocalSocket::disconnected, this, [this, connection, buffer, read] {
            read();
            if (*buffer && !(*buffer)->isEmpty())
                Q_EMIT messageReceived(**buffer);
            buffer->reset();
            _connections.removeOne(connection);
            connection->deleteLater();
        });
    }
}

// True means that the bytes went out while the connection was open, not that the primary acted on
// them. Connecting and writing each get the full timeout, so the call can take about twice as
// long.
bool SingleInstanceManager::sendMessage(const QByteArray &message, int timeout)
{
    QLocalSocket socket;
    socket.connectToServer(socketPath(), QIODevice::ReadWrite);
    if (!socket.waitForConnected(timeout)) {
        qCWarning(lcSingleInstance) << "sendMessage: could not connect to primary instance";
        return false;
    }
    socket.write(message);
    // waitForBytesWritten() returns as soon as some bytes went out: wait until all did.
    const QDeadlineTimer deadline(timeout);
    // The waits share one deadline: if the first uses 300 of 1000 ms, the next gets 700. A failed
    // or timed-out wait ends the loop with bytes left over.
    while (socket.bytesToWrite() > 0 && socket.waitForBytesWritten(int(deadline.remainingTime()))) { }
    // A primary that refused the message closed the connection: the bytes did not all arrive.
    const bool written = socket.bytesToWrite() == 0 && socket.state() == QLocalSocket::ConnectedState;
    // Closing marks the end of the message and lets the primary emit it.
    socket.disconnectFromServer();
    return written;
}

// Listening, probing and sending all use this path, so they must agree on it; the home "/home/u"
// gives "/home/u/si".
QString SingleInstanceManager::socketPath()
{
    return QDir::homePath() + QStringLiteral("/si");
}

// An unset and an empty variable both lead to the cache folder. Competing launches must arrive at
// the same path, or the lock would not keep them apart.
QString SingleInstanceManager::lockFilePath()
{
    QString folder = qEnvironmentVariable("XDG_RUNTIME_DIR");
    if (folder.isEmpty())
        folder = QStandardPaths::writableLocation(QStandardPaths::GenericCacheLocation);
    return folder + QStringLiteral("/merrixdesk-single-instance.lock");
}

} // namespace Qiv

#include "moc_singleinstancemanager.cpp"
