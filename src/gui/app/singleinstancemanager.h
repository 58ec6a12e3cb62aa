#pragma once

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QString>

class QLocalServer;
class QLocalSocket;

namespace Qiv {

/// Makes one process per user the running instance of the desktop program, and lets a later launch
/// hand it a message before that launch exits.
///
/// The channel is the local socket socketPath() ("si" in the home folder). The constructor decides
/// the role once: when a server answers there within 500 ms, this launch is a second instance;
/// otherwise it listens there itself. A socket file is removed before listening only when the probe
/// was refused or found nothing and the file is a socket owned by the user; after a probe that timed
/// out (a primary too busy to accept) or with anything else at the path, this launch does not listen
/// and reports failed(), so that two primaries never sync the same folders.
///
/// Two launches at the same moment are put one after the other by a lock file (lockFilePath()) held
/// around the probe and the listen, so that only one of them becomes the primary.
///
/// One message per connection: the sender connects, writes, disconnects; the primary emits the bytes
/// of each connection that delivered any as one messageReceived(). The primary accepts connections
/// only from processes of its own user (checked on the socket, not only by the file's mode) and drops
/// a connection, with nothing emitted, once it has sent more than maxMessageSize bytes. It keeps at
/// most maxOpenConnections connections whose message is unfinished: a new one beyond them drops the
/// oldest, with nothing emitted.
class SingleInstanceManager : public QObject
{
    Q_OBJECT
public:
    /// Decides the role; blocks for up to probeTimeout ms. When this process listens, the server
    /// removes its socket file when the manager is destroyed.
    explicit SingleInstanceManager(QObject *parent = nullptr);

    /// True when this process listens as the running instance.
    [[nodiscard]] bool isPrimaryInstance() const { return _role == Role::Primary; }
    /// True when another instance answered the probe.
    [[nodiscard]] bool isSecondaryInstance() const { return _role == Role::Secondary; }
    /// True when no instance answered and this process could not listen either; errorString() says why.
    [[nodiscard]] bool failed() const { return _role == Role::Failed; }
    [[nodiscard]] QString errorString() const { return _errorString; }

    /// Sends one message to the running instance. The time-out bounds the connection and, separately,
    /// the write. True when all bytes were written in time.
    bool sendMessage(const QByteArray &message, int timeout);

    /// The user's home folder followed by "/si", computed afresh on each call.
    [[nodiscard]] static QString socketPath();

    /// The lock file that serialises the start-up decision of launches: in $XDG_RUNTIME_DIR, else
    /// in the user's cache folder.
    [[nodiscard]] static QString lockFilePath();

    /// How long the constructor waits for a running instance to accept the probe.
    static constexpr int probeTimeout = 500;
    /// How long the constructor waits for another launch to finish its decision.
    static constexpr int lockTimeout = 5000;
    /// The largest message the primary takes; the program's messages are command lines.
    static constexpr qsizetype maxMessageSize = 64 * 1024;
    /// The most connections the primary holds open at once; a launch keeps its connection for
    /// moments only.
    static constexpr qsizetype maxOpenConnections = 32;

Q_SIGNALS:
    void messageReceived(const QByteArray &message);

private:
    enum class Role { Secondary, Primary, Failed };

    void decide();
    void listen(const QString &path);
    void onNewConnection();

    Role _role = Role::Failed;
    QString _errorString;
    QLocalServer *_server = nullptr;
    /// The open connections, the oldest first.
    QList<QLocalSocket *> _connections;
};

} // namespace Qiv
