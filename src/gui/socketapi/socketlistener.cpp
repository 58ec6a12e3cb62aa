#include "socketapi/socketlistener.h"

#include "socketapi/socketapi.h"

#include <QLocalSocket>

namespace Qiv {

void SocketListener::sendMessage(const QString &message, bool doWait) const
{
    if (!socket) {
        qCWarning(lcSocketApi) << "Not sending message to dead socket:" << message;
        return;
    }
    // Closed for leaving too much unread: the rest of the reply goes nowhere.
    if (!socket->isOpen())
        return;
    const QStringView body = message.endsWith(QLatin1Char('\n')) ? QStringView(message).chopped(1) : message;
    // A name with a line break (allowed by the file system) must not become a second message.
    if (body.contains(QLatin1Char('\n')) || body.contains(QLatin1Char('\r'))) {
        qCWarning(lcSocketApi) << "Not sending a message with a line break inside:" << message;
        return;
    }
    qCDebug(lcSocketApi) << "Sending SocketAPI message -->" << message << "to" << socket;
    QByteArray bytes = body.toUtf8();
    bytes.append('\n');
    const qint64 unreadBefore = socket->bytesToWrite();
    const qint64 written = socket->write(bytes);
    if (written != bytes.size())
        qCWarning(lcSocketApi) << "Could not send all data on socket for " << message;
    if (socket->bytesToWrite() > SocketApi::maxUnreadOutput) {
        qCWarning(lcSocketApi) << "Closing a connection whose client left more than" << SocketApi::maxUnreadOutput
                               << "bytes unread";
        if (auto localSocket = qobject_cast<QLocalSocket *>(socket.data()))
            localSocket->abort();
        else
            socket->close();
        return;
    }
    // Behind output the client has not read yet, a wait would only block the program, once for every
    // message: it is made only when everything sent before went out.
    if (doWait && unreadBefore == 0)
        socket->waitForBytesWritten(1000);
}

void SocketListener::sendErrorMessage(const QString &message, bool doWait) const
{
    sendMessage(QStringLiteral("ERROR:") + message, doWait);
}

} // namespace Qiv
