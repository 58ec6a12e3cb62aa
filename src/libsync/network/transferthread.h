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

    /// While an instance exists, requests submitted on its thread wait to be handed to the transfer
    /// thread with one wake-up when the last instance goes (instances nest). Meant for code that
    /// sends several requests in a row, without waiting in between.
    class SubmitBatch
    {
    public:
        SubmitBatch();
        ~SubmitBatch();
        SubmitBatch(const SubmitBatch &) = delete;
        SubmitBatch &operator=(const SubmitBatch &) = delete;
    };
    /// Stops the sending of a request whose reply was aborted or deleted.
    static void cancel(const std::shared_ptr<TransferExchange> &exchange);
    /// Reads on the answer of a request whose reply took enough of it.
    static void resumeReading(const std::shared_ptr<TransferExchange> &exchange);

private:
    TransferThread() = default;
    ~TransferThread() override;

    static void stop();
    /// Wakes the transfer thread for the submitted requests unless a wake-up is on its way; with
    /// submittedMutex held.
    static void wakeForSubmitted();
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
