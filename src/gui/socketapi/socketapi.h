#pragma once

#include <QObject>
#include <QString>

namespace Qiv {

/// The local socket server that answers file-manager extensions. Until it is built it listens
/// nowhere; its signals, through which the extensions' requests reach the windows, are connected.
class SocketApi : public QObject
{
    Q_OBJECT
public:
    using QObject::QObject;

Q_SIGNALS:
    void shareCommandReceived(const QString &localPath);
    void fileActivityCommandReceived(const QString &localPath);
    void fileActionsCommandReceived(const QString &localPath);
};

} // namespace Qiv
