/*
 * Hands uploads from the threads that ask for them to one upload thread, which shares its
 * connections among them. Callers append exchanges to a locked list and wake that thread; it moves
 * them into its own queue and gives each to an idle matching connection or a new one, or lets it
 * wait. A connection that turns idle or closes starts the dispatch again. Queue and connections
 * are used on the upload thread, so they have no lock. The thread starts with the first submission
 * and ends with the last release or at application exit.
 */
#include "network/uploadtransport.h"

#include "network/uploadconnection.h"
#include "network/uploadexchange.h"

#include <QCoreApplication>
#include <QMutex>
#include <QThread>

namespace Qiv {

namespace {
/// Connections at once for the same scheme, host, port and TLS configuration.
constexpr int maxConnectionsPerOrigin = 6;

// Guards the three variables below, so a submission cannot meet a thread that is half set up or
// half torn down.
QMutex transportMutex;
int transportUsers = 0;
QThread *transportThread = nullptr;
UploadTransport *transportInstance = nullptr;
/// Submitted requests that the upload thread has not taken yet; one wake-up of the thread takes all.
/// A lock of its own: the upload thread takes them while stop() may hold the transport's lock,
/// waiting for that thread.
QMutex submittedMutex;
QList<std::shared_ptr<UploadExchange>> submitted;
} // namespace

void UploadTransport::acquire()
{
    QMutexLocker lock(&transportMutex);
    ++transportUsers;
}

void UploadTransport::release()
{
    QMutexLocker lock(&transportMutex);
    if (--transportUsers == 0) {
        // stop() takes the same lock itself, and a QMutex is not recursive: calling it with the
        // lock held would deadlock.
        lock.unlock();
        stop();
    }
}

void UploadTransport::stop()
{
    QMutexLocker lock(&transportMutex);
    if (!transportThread)
        return;
    // The instance lives on the upload thread and is deleted there, with its connections. The call
    // blocks until that is done and needs the thread's event loop, so quit() has to come after it.
    QMetaObject::invokeMethod(
        transportInstance, [instance = transportInstance] { delete instance; }, Qt::BlockingQueuedConnection);
    transportThread->quit();
    transportThread->wait();
    delete transportThread;
    transportThread = nullptr;
    transportInstance = nullptr;
    QMutexLocker submittedLock(&submittedMutex);
    // An entry left here would make the next submission the second in the list, and no wake-up
    // would be posted for the new thread.
    submitted.clear();
}

void UploadTransport::submit(const std::shared_ptr<UploadExchange> &exchange)
{
    QMutexLocker lock(&transportMutex);
    if (!transportThread) {
        static const bool stopAtExit = [] {
            qAddPostRoutine(&UploadTransport::stop);
            return true;
        }();
        Q_UNUSED(stopAtExit);
        transportThread = new QThread;
        transportThread->setObjectName(QStringLiteral("upload transport"));
        QObject::connect(transportThread, &QThread::started, &UploadConnection::blockBrokenPipeSignal);
        transportInstance = new UploadTransport;
        transportInstance->moveToThread(transportThread);
        transportThread->start();
    }
    QMutexLocker submittedLock(&submittedMutex);
    submitted.append(exchange);
    // Three submissions before the thread wakes make the sizes 1, 2 and 3: the first posts the
    // wake-up, and that one call takes all three.
    if (submitted.size() == 1) {
        QMetaObject::invokeMethod(
            transportInstance, [instance = transportInstance] { instance->takeSubmitted(); }, Qt::QueuedConnection);
    }
}

void UploadTransport::cancel(const std::shared_ptr<UploadExchange> &exchange)
{
    QMutexLocker lock(&transportMutex);
    if (transportInstance) {
        QMetaObject::invokeMethod(
            transportInstance, [instance = transportInstance, exchange] { instance->remove(exchange); },
            Qt::QueuedConnection);
    }
}

UploadTransport::~UploadTransport()
{
    qDeleteAll(_connections);
}

void UploadTransport::takeSubmitted()
{
    QList<std::shared_ptr<UploadExchange>> exchanges;
    {
        QMutexLocker lock(&submittedMutex);
        exchanges.swap(submitted);
    }
    for (const auto &exchange : std::as_const(exchanges))
        enqueue(exchange);
}

void UploadTransport::enqueue(const std::shared_ptr<UploadExchange> &exchange)
{
    if (exchange->isCancelled())
        return;
    _queue.append(exchange);
    dispatch();
}

void UploadTransport::remove(const std::shared_ptr<UploadExchange> &exchange)
{
    _queue.removeOne(exchange);
    // A cancelled connection leaves the list while this goes through it: go through a copy.
    const auto connections = _connections;
    for (auto connection : connections)
        connection->cancel(exchange);
}

void UploadTransport::dispatch()
{
    for (auto it = _queue.begin(); it != _queue.end();) {
        if ((*it)->isCancelled()) {
            it = _queue.erase(it);
            continue;
        }
        if (auto connection = connectionFor(**it)) {
            // Erasing destroys the queue's pointer, so this copy keeps the exchange for send().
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

UploadConnection *UploadTransport::connectionFor(const UploadExchange &exchange)
{
    int count = 0;
    for (auto connection : std::as_const(_connections)) {
        if (connection->matches(exchange)) {
            if (connection->isIdle())
                return connection;
            ++count;
        }
    }
    // Matching connections counted up to here are all busy. With six of them the exchange stays
    // queued until one turns idle or closes.
    if (count >= maxConnectionsPerOrigin)
        return nullptr;
    auto connection = new UploadConnection(exchange, this);
    _connections.append(connection);
    connect(connection, &UploadConnection::idle, this, &UploadTransport::dispatch);
    connect(connection, &UploadConnection::closed, this,
        [this, connection](const std::shared_ptr<UploadExchange> &resend) { connectionClosed(connection, resend); });
    return connection;
}

void UploadTransport::connectionClosed(UploadConnection *connection, const std::shared_ptr<UploadExchange> &resend)
{
    _connections.removeOne(connection);
    // The connection is still emitting its signal here, and remove() may hold it in its copied
    // list: delete it later.
    connection->deleteLater();
    if (resend)
        _queue.prepend(resend);
    // Dispatching from the connection's own signal could hand it work while it unwinds: later.
    QMetaObject::invokeMethod(this, &UploadTransport::dispatch, Qt::QueuedConnection);
}

} // namespace Qiv

#include "moc_uploadtransport.cpp"
