#include "app/singleinstancemanager.h"

#include "platform/socketfile.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QLocalServer>
#include <QLocalSocket>
#include <QLoggingCategory>
#include <memory>

namespace Qiv {

Q_LOGGING_CATEGORY(lcSingleInstance, "corvyn.gui.singleinstance", QtInfoMsg)

SingleInstanceManager::SingleInstanceManager(QObject *parent)
    : QObject(parent)
{
    const QString path = socketPath();
    QLocalSocket probe;
    probe.connectToServer(path, QIODevice::ReadWrite);
    if (probe.waitForConnected(probeTimeout)) {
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
    while (QLocalSocket *connection = _server->nextPendingConnection()) {
        auto buffer = std::make_shared<QByteArray>();
        connect(connection, &QLocalSocket::readyRead, this,
            [connection, buffer] { buffer->append(connection->readAll()); });
        connect(connection, &QLocalSocket::disconnected, this, [this, connection, buffer] {
            buffer->append(connection->readAll());
            if (!buffer->isEmpty())
                Q_EMIT messageReceived(*buffer);
            buffer->clear();
            connection->deleteLater();
        });
    }
}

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
    while (socket.bytesToWrite() > 0 && socket.waitForBytesWritten(int(deadline.remainingTime()))) { }
    const bool written = socket.bytesToWrite() == 0;
    socket.disconnectFromServer();
    return written;
}

QString SingleInstanceManager::socketPath()
{
    return QDir::homePath() + QStringLiteral("/si");
}

} // namespace Qiv

#include "moc_singleinstancemanager.cpp"
