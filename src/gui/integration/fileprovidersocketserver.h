#pragma once

#include "integration/fileprovidersocketcontroller.h"

#include <QHash>
#include <QLocalServer>
#include <QObject>
#include <QPointer>

namespace Qiv::Mac {

/// Listens for File Provider extensions on a local socket, private to the user, and gives each
/// connection a FileProviderSocketController. The program's server takes fileProviderSocketPath(),
/// which is empty on this system: it then does not listen at all.
///
/// A stale socket file at the path is removed before listening only when it is a socket of the user;
/// anything else stays, and the server does not listen. A peer is trusted with account details when
/// it runs as the user and runs `extensionExecutable`; with an empty `extensionExecutable` no peer is.
class FileProviderSocketServer : public QObject
{
    Q_OBJECT
public:
    explicit FileProviderSocketServer(const QString &socketPath, const QString &extensionExecutable,
        QObject *parent = nullptr, FileProviderSocketController::AccountLookup lookup = {});
    ~FileProviderSocketServer() override;

    [[nodiscard]] bool isListening() const { return _socketServer.isListening(); }

private Q_SLOTS:
    void startListening();
    void slotNewConnection();
    void slotSocketDestroyed(const QObject *socket);

private:
    QString _socketPath;
    QString _extensionExecutable;
    FileProviderSocketController::AccountLookup _lookup;
    QLocalServer _socketServer;
    /// By the address of the controller's socket, used only as its identity.
    QHash<const QObject *, QPointer<FileProviderSocketController>> _socketControllers;
};

} // namespace Qiv::Mac
