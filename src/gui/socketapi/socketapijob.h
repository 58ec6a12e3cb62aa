#pragma once

#include <QJsonObject>
#include <QObject>
#include <QSharedPointer>
#include <QString>

namespace Qiv {

class SocketListener;

/// One asynchronous request of a client ("ASYNC_<command>:<id>|<json>"): its id, its arguments and
/// the connection that asked. Held by a shared pointer that deletes it with deleteLater. No command
/// is asynchronous yet, so every job ends rejected.
class SocketApiJob : public QObject
{
    Q_OBJECT
public:
    SocketApiJob(const QString &jobId, const QSharedPointer<SocketListener> &listener, const QJsonObject &arguments)
        : _jobId(jobId)
        , _listener(listener)
        , _arguments(arguments)
    {
    }

    [[nodiscard]] const QJsonObject &arguments() const { return _arguments; }

    /// "REJECT|<id>|<response>"
    void reject(const QString &response);

private:
    QString _jobId;
    QSharedPointer<SocketListener> _listener;
    QJsonObject _arguments;
};

} // namespace Qiv
