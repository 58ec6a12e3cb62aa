#pragma once

// A file-manager client of the socket API in the test's own process: it connects to the real local
// socket and reads reply lines while the event loop runs the server.
#include "testtimeouts.h"

#include <QFile>
#include <QLocalSocket>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <QTest>

/// The test program's own run-time folder (private, as the socket API wants it), made
/// XDG_RUNTIME_DIR by install(), so that its socket is the test's alone.
class TestRuntimeFolder
{
public:
    [[nodiscard]] bool install()
    {
        if (!_dir.isValid()
            || !QFile::setPermissions(
                _dir.path(), QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner))
            return false;
        return qputenv("XDG_RUNTIME_DIR", QFile::encodeName(_dir.path()));
    }
    [[nodiscard]] QString filePath(const QString &name) const { return _dir.filePath(name); }
    /// Where the socket API listens.
    [[nodiscard]] QString socketPath() const { return filePath(QStringLiteral("merrixdesk/s")); }

private:
    QTemporaryDir _dir;
};

class SocketApiClient
{
public:
    explicit SocketApiClient(const QString &path)
    {
        socket.connectToServer(path);
        socket.waitForConnected(TestTimeouts::wait);
    }

    [[nodiscard]] bool isConnected() const { return socket.state() == QLocalSocket::ConnectedState; }

    void send(const QByteArray &bytes)
    {
        socket.write(bytes);
        socket.flush();
    }

    /// The next line without its line feed; "<none>" when none arrived.
    QString nextLine()
    {
        if (!QTest::qWaitFor([this] { return socket.canReadLine(); }, TestTimeouts::wait))
            return QStringLiteral("<none>");
        return QString::fromUtf8(socket.readLine()).chopped(1);
    }

    QStringList nextLines(int count)
    {
        QStringList lines;
        for (int i = 0; i < count; ++i)
            lines.append(nextLine());
        return lines;
    }

    /// Sends VERSION and returns the lines that arrived before its reply: what the server sent
    /// unasked, in order, without waiting for time to pass.
    QStringList linesBeforeVersionReply()
    {
        send("VERSION\n");
        QStringList lines;
        for (QString line = nextLine(); !line.startsWith(QLatin1String("VERSION:")) && line != QLatin1String("<none>");
             line = nextLine())
            lines.append(line);
        return lines;
    }

    /// Waits until the server closed the connection.
    bool waitForServerClose()
    {
        return QTest::qWaitFor([this] { return socket.state() == QLocalSocket::UnconnectedState; }, TestTimeouts::wait);
    }

    QLocalSocket socket;
};
