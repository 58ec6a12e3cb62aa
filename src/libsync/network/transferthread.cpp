#include "network/transferthread.h"

#include "network/transferconnection.h"
#include "network/transferexchange.h"

#include <QCoreApplication>
#include <QMutex>
#include <QThread>
#include <private/qeventdispatcher_unix_p.h>

namespace Qiv {

namespace {
/// Connections at once for the same scheme, host, port and TLS configuration.
constexpr int maxConnectionsPerOrigin = 6;

QMutex transportMutex;
int transportUsers = 0;
QThread *transportThread = nullptr;
TransferThread *transportInstance = nullptr;
/// Submitted requests that the transfer thread has not taken yet; one wake-up of the thread takes all.
/// A lock of its own: the transfer thread takes them while stop() may hold the transport's lock,
/// waiting for that thread.
QMutex submittedMutex;
QList<std::shared_ptr<TransferExchange>> submitted;
/// Whether the transfer thread was woken for the submitted requests and has not taken them yet.
bool submittedWakePosted = false;
/// SubmitBatch instances on this thread.
thread_local int submitBatchDepth = 0;
} // namespace

void TransferThread::acquire()
{
    QMutexLocker lock(&transportMutex);
    ++transportUsers;
}

void TransferThread::release()
{
    QMutexLocker lock(&transportMutex);
    if (--transportUsers == 0) {
        lock.unlock();
        stop();
    }
}

void TransferThread::stop()
{
    QMutexLocker lock(&transportMutex);
    if (!transportThread)
        return;
    QMetaObject::invokeMethod(
        transportInstance, [instance = transportInstance] { delete instance; }, Qt::BlockingQueuedConnection);
    transportThread->quit();
    transportThread->wait();
    delete transportThread;
    transportThread = nullptr;
    transportInstance = nullptr;
    QMutexLocker submittedLock(&submittedMutex);
    submitted.clear();
    submittedWakePosted = false;
}

void TransferThread::submit(const std::shared_ptr<TransferExchange> &exchange)
{
    QMutexLocker lock(&transportMutex);
    if (!transportThread) {
        static const bool stopAtExit = [] {
            qAddPostRoutine(&TransferThread::stop);
            return true;
        }();
        Q_UNUSED(stopAtExit);
        transportThread = new QThread;
        transportThread->setObjectName(QStringLiteral("transfer thread"));
        // The dispatcher of its own wakes the thread once for all that is posted to it between two of
        // its waits, and never for a change of its sockets' notifiers, which the desktop's default
        // one wakes it for each time: a request costs no wake-up of the thread by itself.
        transportThread->setEventDispatcher(new QEventDispatcherUNIX);
        QObject::connect(transportThread, &QThread::started, &TransferConnection::blockBrokenPipeSignal);
        transportInstance = new TransferThread;
        transportInstance->moveToThread(transportThread);
        transportThread->start();
    }
    QMutexLocker submittedLock(&submittedMutex);
    submitted.append(exchange);
    if (submitBatchDepth == 0)
        wakeForSubmitted();
}

void TransferThread::wakeForSubmitted()
{
    if (submittedWakePosted || submitted.isEmpty() || !transportInstance)
        return;
    submittedWakePosted = true;
    QMetaObject::invokeMethod(
        transportInstance, [instance = transportInstance] { instance->takeSubmitted(); }, Qt::QueuedConnection);
}

TransferThread::SubmitBatch::SubmitBatch()
{
    ++submitBatchDepth;
}

TransferThread::SubmitBatch::~SubmitBatch()
{
    if (--submitBatchDepth > 0)
        return;
    QMutexLocker lock(&transportMutex);
    QMutexLocker submittedLock(&submittedMutex);
    wakeForSubmitted();
}

void TransferThread::cancel(const std::shared_ptr<TransferExchange> &exchange)
{
    QMutexLocker lock(&transportMutex);
    if (transportInstance) {
        QMetaObject::invokeMethod(
            transportInstance, [instance = transportInstance, exchange] { instance->remove(exchange); },
            Qt::QueuedConnection);
    }
}

void TransferThread::resumeReading(const std::shared_ptr<TransferExchange> &exchange)
{
    QMutexLocker lock(&transportMutex);
    if (transportInstance) {
        QMetaObject::invokeMethod(
            transportInstance,
            [instance = transportInstance, exchange] {
                // Reading may end the answer and hand the connection new work, or close it.
                const auto connections = instance->_connections;
                for (auto connection : connections)
                    connection->resumeReading(exchange);
            },
            Qt::QueuedConnection);
    }
}

TransferThread::~TransferThread()
{
    qDeleteAll(_connections);
}

void TransferThread::takeSubmitted()
{
    QList<std::shared_ptr<TransferExchange>> exchanges;
    {
        QMutexLocker lock(&submittedMutex);
        exchanges.swap(submitted);
        submittedWakePosted = false;
    }
    for (const auto &exchange : std::as_const(exchanges))
        enqueue(exchange);
}

void TransferThread::enqueue(const std::shared_ptr<TransferExchange> &exchange)
{
    if (exchange->isCancelled())
        return;
    _queue.append(exchange);
    dispatch();
}

void TransferThread::remove(const std::shared_ptr<TransferExchange> &exchange)
{
    _queue.removeOne(exchange);
    // A cancelled connection leaves the list while this goes through it: go through a copy.
    const auto connections = _connections;
    for (auto connection : connections)
        connection->cancel(exchange);
}

void TransferThread::dispatch()
{
    for (auto it = _queue.begin(); it != _queue.end();) {
        if ((*it)->isCancelled()) {
            it = _queue.erase(it);
            continue;
        }
        if (auto connection = connectionFor(**it)) {
            const auto exchange = *it;
            _queue.erase(it);
            connection->send(exchange);
            // Sending may have closed connections and changed the queue: start over.
            it = _queue.begin();
            continue;
        }
        ++it;
    }
}

TransferConnection *TransferThread::connectionFor(const TransferExchange &exchange)
{
    int count = 0;
    for (auto connection : std::as_const(_connections)) {
        if (connection->matches(exchange)) {
            if (connection->isIdle())
                return connection;
            ++count;
        }
    }
    if (count >= maxConnectionsPerOrigin)
        return nullptr;
    auto connection = new TransferConnection(exchange, this);
    _connections.append(connection);
    connect(connection, &TransferConnection::idle, this, &TransferThread::dispatch);
    connect(connection, &TransferConnection::closed, this,
        [this, connection](const std::shared_ptr<TransferExchange> &resend) { connectionClosed(connection, resend); });
    return connection;
}

void TransferThread::connectionClosed(TransferConnection *connection, const std::shared_ptr<TransferExchange> &resend)
{
    _connections.removeOne(connection);
    connection->deleteLater();
    if (resend)
        _queue.prepend(resend);
    // Dispatching from the connection's own signal could hand it work while it unwinds: later.
    QMetaObject::invokeMethod(this, &TransferThread::dispatch, Qt::QueuedConnection);
}

} // namespace Qiv

#include "moc_transferthread.cpp"
