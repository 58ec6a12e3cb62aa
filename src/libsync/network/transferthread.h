#pragma once

#include <QList>
#include <QObject>
#include <memory>

namespace Qiv {

class TransferConnection;
class TransferExchange;

/// The thread that sends the requests of TransferReply, with its keep-alive connections: at
/// most six at a time for the same scheme, host, port and TLS configuration, the others waiting in
/// order. The thread starts with the first request and ends when the last access manager that
/// holds it goes, or when the application ends.
class TransferThread : public QObject
{
    Q_OBJECT
public:
    /// Access managers hold the transport while they exist.
    static void acquire();
    static void release();

    /// Sends the request on the transfer thread (started when needed).
    static void submit(const std::shared_ptr<TransferExchange> &exchange);
    /// Stops the sending of a request whose reply was aborted or deleted.
    static void cancel(const std::shared_ptr<TransferExchange> &exchange);
    /// Reads on the answer of a request whose reply took enough of it.
    static void resumeReading(const std::shared_ptr<TransferExchange> &exchange);

private:
    TransferThread() = default;
    ~TransferThread() override;

    static void stop();
    /// Queues the requests submitted since the last call.
    void takeSubmitted();
    void enqueue(const std::shared_ptr<TransferExchange> &exchange);
    void remove(const std::shared_ptr<TransferExchange> &exchange);
    /// Hands waiting requests to idle connections, or to new ones within the limit.
    void dispatch();
    TransferConnection *connectionFor(const TransferExchange &exchange);
    void connectionClosed(TransferConnection *connection, const std::shared_ptr<TransferExchange> &resend);

    QList<std::shared_ptr<TransferExchange>> _queue;
    QList<TransferConnection *> _connections;
};

} // namespace Qiv
