#pragma once

#include "syncfilestatus.h"

#include <QObject>
#include <QSet>
#include <QString>

namespace Qiv {

/// The local socket server that answers file-manager extensions. Until it is built it listens
/// nowhere: it keeps the set of folder aliases it would announce, so that the folder manager's
/// registrations can be followed, and its signals, through which the extensions' requests reach
/// the windows, are connected.
class SocketApi : public QObject
{
    Q_OBJECT
public:
    using QObject::QObject;

    /// The aliases of the folders announced to file-manager clients.
    [[nodiscard]] const QSet<QString> &registeredAliases() const { return _registeredAliases; }
    /// How many times a folder's view was asked to be refreshed, by alias.
    [[nodiscard]] int folderViewUpdates(const QString &alias) const { return _folderViewUpdates.value(alias); }

public Q_SLOTS:
    /// Tells connected clients that the folder of the alias is synced.
    void slotRegisterPath(const QString &alias) { _registeredAliases.insert(alias); }
    /// Tells connected clients that the folder of the alias is no longer synced.
    void slotUnregisterPath(const QString &alias) { _registeredAliases.remove(alias); }
    /// Asks clients to refresh their view of the folder of the alias.
    void slotUpdateFolderView(const QString &alias) { ++_folderViewUpdates[alias]; }
    /// Sends a changed file status to the clients.
    void broadcastStatusPushMessage(const QString &systemPath, Qiv::SyncFileStatus fileStatus)
    {
        Q_UNUSED(systemPath)
        Q_UNUSED(fileStatus)
    }

Q_SIGNALS:
    void shareCommandReceived(const QString &localPath);
    void fileActivityCommandReceived(const QString &localPath);
    void fileActionsCommandReceived(const QString &localPath);

private:
    QSet<QString> _registeredAliases;
    QHash<QString, int> _folderViewUpdates;
};

} // namespace Qiv
