/*
 * Accepts File Provider extensions on a local socket and pairs each connection with a controller
 * that does the talking. The constructor starts listening; slotNewConnection then decides on
 * trust, creates the controller, records it under its socket's address and starts it. When a
 * socket is destroyed, its controller reports this and slotSocketDestroyed removes and deletes it.
 */
#include "integration/fileprovidersocketserver.h"

#include "platform/socketfile.h"

#include <QLocalSocket>
#include <QLoggingCategory>

namespace Qiv::Mac {

Q_LOGGING_CATEGORY(lcFileProviderSocketServer, "corvyn.gui.macos.fileprovider.socketserver", QtInfoMsg)

FileProviderSocketServer::FileProviderSocketServer(const QString &socketPath, const QString &extensionExecutable,
    QObject *parent, FileProviderSocketController::AccountLookup lookup)
    : QObject(parent)
    , _socketPath(socketPath)
    , _extensionExecutable(extensionExecutable)
    , _lookup(std::move(lookup))
{
    qCDebug(lcFileProviderSocketServer) << "Initializing...";
    startListening();
    // Connecting after listen() loses nothing, since pending connections are announced from the
    // event loop, which runs later.
    connect(&_socketServer, &QLocalServer::newConnection, this, &FileProviderSocketServer::slotNewConnection);
    qCDebug(lcFileProviderSocketServer) << "Initialized.";
}

// The accepted sockets are children of _socketServer, which is destroyed after _socketControllers.
// Without the disconnect, their destroyed signals would lead to slotSocketDestroyed using a hash
// that no longer exists. The controllers themselves are deleted afterwards as children of this
// object.
FileProviderSocketServer::~FileProviderSocketServer()
{
    // Sockets that go with the local server must not reach a half-destroyed server.
    for (const auto &controller : std::as_const(_socketControllers)) {
        if (controller)
            disconnect(controller, nullptr, this, nullptr);
    }
}

void FileProviderSocketServer::startListening()
{
    if (_socketPath.isEmpty()) {
        qCInfo(lcFileProviderSocketServer) << "No file provider socket on this system, not listening";
        return;
    }
    _socketServer.setSocketOptions(QLocalServer::UserAccessOption);
    // The options above must be set before listen() to take effect. If the path cannot be cleared,
    // listen() is not tried.
    if (removeStaleSocketFile(_socketPath) && _socketServer.listen(_socketPath)) {
        qCInfo(lcFileProviderSocketServer) << "File provider socket server started, listening" << _socketPath;
        return;
    }
    qCWarning(lcFileProviderSocketServer)
        << "Could not start file provider socket server" << _socketPath << "Error:" << _socketServer.errorString()
        << "Error code:" << _socketServer.serverError();
}

void FileProviderSocketServer::slotNewConnection()
{
    // Several connections may be waiting by the time the slot runs, so the queue is drained until
    // it yields null.
    while (QLocalSocket *socket = _socketServer.nextPendingConnection()) {
        qCInfo(lcFileProviderSocketServer) << "New connection in file provider socket server";
        const bool trusted
            = !_extensionExecutable.isEmpty() && isTrustedPeer(socket->socketDescriptor(), _extensionExecutable);
        const auto controller = new FileProviderSocketController(socket, trusted, _lookup, this);
        connect(controller, &FileProviderSocketController::socketDestroyed, this,
            &FileProviderSocketServer::slotSocketDestroyed);
        // The controller is connected and recorded before start() writes anything, so a socket
        // lost from then on is already tracked.
        _socketControllers.insert(socket, controller);
        controller->start();
    }
}

void FileProviderSocketServer::slotSocketDestroyed(const QObject *socket)
{
    // take() yields a null pointer for an unknown address or a controller already gone, and
    // deleting null does nothing.
    delete _socketControllers.take(socket).data();
}

} // namespace Qiv::Mac

#include "moc_fileprovidersocketserver.cpp"
