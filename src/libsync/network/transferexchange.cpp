#include "network/transferexchange.h"

#include "network/transferreply.h"

#include <QPointer>
#include <unistd.h>

namespace Qiv {

TransferExchange::TransferExchange(TransferReply *reply, Request request)
    : _request(std::move(request))
    , _reply(reply)
{
}

TransferExchange::~TransferExchange()
{
    if (_request.fileDescriptor >= 0)
        ::close(_request.fileDescriptor);
}

quint16 TransferExchange::port() const
{
    return _request.url.port(isEncrypted() ? 443 : 80);
}

void TransferExchange::post(std::function<void(TransferReply *)> function)
{
    // The reply cannot be destroyed while the lock is held: its destructor detaches first, and
    // whatever was posted before that is dropped with the reply's pending events.
    QMutexLocker lock(&_mutex);
    if (!_reply)
        return;
    _posted.append(std::move(function));
    // The reply holds the exchange: while the invocation can run, the exchange exists.
    if (_posted.size() == 1)
        QMetaObject::invokeMethod(
            _reply, [this, reply = _reply] { runPosted(reply); }, Qt::QueuedConnection);
}

void TransferExchange::runPosted(TransferReply *reply)
{
    QList<std::function<void(TransferReply *)>> functions;
    {
        QMutexLocker lock(&_mutex);
        functions.swap(_posted);
    }
    // A handler may delete the reply, and the exchange with it: what is left goes with them.
    const QPointer<TransferReply> guard(reply);
    for (const auto &function : std::as_const(functions)) {
        if (!guard)
            return;
        function(reply);
    }
}

void TransferExchange::detach()
{
    _cancelled.store(true);
    QMutexLocker lock(&_mutex);
    _reply = nullptr;
}

bool TransferExchange::pauseReading()
{
    _readingPaused.store(true);
    // The reply may have read everything just before the pause was noted, and then found no pause
    // to end: reading goes on.
    if (_unreadBody.load() < maxUnread())
        return !_readingPaused.exchange(false);
    return true;
}

bool TransferExchange::takeUnreadBody(qint64 bytes)
{
    const qint64 unread = _unreadBody.fetch_sub(bytes) - bytes;
    return unread < maxUnread() / 2 && _readingPaused.exchange(false);
}

QList<QSslError> TransferExchange::approvedSslErrors() const
{
    QMutexLocker lock(&_mutex);
    return _approvedSslErrors;
}

void TransferExchange::setApprovedSslErrors(const QList<QSslError> &errors)
{
    QMutexLocker lock(&_mutex);
    _approvedSslErrors = errors;
}

} // namespace Qiv
