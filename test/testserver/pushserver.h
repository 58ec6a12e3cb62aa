#pragma once

#include "testcertificate.h"

#include <QList>
#include <QObject>
#include <QStringList>
#include <QUrl>
#include <functional>

class QWebSocket;
class QWebSocketServer;

namespace Qiv::Testing {

class ServerModel;

/// The server's push channel: a websocket server on 127.0.0.1 (plain, or TLS with a test
/// certificate) that takes a user name and a password as the first two text frames of a
/// connection, answers "authenticated" or "err: Invalid credentials", and then sends the notices
/// that a test (or a change of the model's files) pushes to every authenticated connection. Every
/// text frame that clients send is logged per connection.
class PushServer : public QObject
{
    Q_OBJECT
public:
    enum class Scheme { Ws, Wss };
    using CredentialsCheck = std::function<bool(const QString &user, const QString &password)>;

    explicit PushServer(Scheme scheme = Scheme::Ws, QObject *parent = nullptr);
    ~PushServer() override;

    /// Takes effect for connections accepted afterwards; defaults to TestCertificate::loopback().
    void setCertificate(const TestCertificate &certificate);
    /// Who may log in; nobody until set (or until attached to a model).
    void setCredentialsCheck(CredentialsCheck check) { _check = std::move(check); }

    /// Starts listening on 127.0.0.1 at the port (0: a free port); false when that fails.
    bool listen(quint16 port = 0);
    /// "ws://127.0.0.1:<port>/push/ws" (or "wss://…").
    [[nodiscard]] QUrl url() const;

    /// Checks logins against the model's user, names this server in the model's capabilities
    /// ("notify_push" with all three notice types) and pushes "notify_file" whenever a request
    /// changes the model's files.
    void attach(ServerModel &model);

    /// Sends the text to every authenticated connection; returns how many got it.
    int push(const QString &text);
    int notifyFile() { return push(QStringLiteral("notify_file")); }
    int notifyFileIds(const QList<qint64> &fileIds);
    int notifyActivity() { return push(QStringLiteral("notify_activity")); }
    int notifyNotification() { return push(QStringLiteral("notify_notification")); }
    /// Closes every connection from the server's side.
    void closeConnections();

    /// Connections accepted so far.
    [[nodiscard]] int connectionCount() const { return int(_frames.size()); }
    /// The text frames each connection sent, in order (index 0: the first connection).
    [[nodiscard]] const QList<QStringList> &frames() const { return _frames; }
    [[nodiscard]] int authenticatedCount() const;

Q_SIGNALS:
    /// A client sent a text frame on the connection (0-based index).
    void frameReceived(int connection, const QString &text);

private:
    struct Client
    {
        QWebSocket *socket = nullptr;
        int index = 0;
        bool authenticated = false;
    };

    void onNewConnection();
    void onText(Client &client, const QString &text);

    QWebSocketServer *_server = nullptr;
    Scheme _scheme;
    CredentialsCheck _check;
    QList<Client> _clients;
    QList<QStringList> _frames;
};

} // namespace Qiv::Testing
