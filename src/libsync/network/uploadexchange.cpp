#include "network/uploadexchange.h"

#include "network/uploadreply.h"

#include <QPointer>
#include <unistd.h>

namespace Qiv {

UploadExchange::UploadExchange(UploadReply *reply, Request request)
    : _request(std::move(request))
    , _reply(reply)
{
}

UploadExchange::~UploadExchange()
{
    if (_request.fileDescriptor >= 0)
        ::close(_request.fileDescriptor);
}

quint16 UploadExchange::port() const
{
    return _request.url.port(isEncrypted() ? 443 : 80);
}

void UploadExchange::post(std::function<void(UploadReply *)> function)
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

void UploadExchange::runPosted(UploadReply *reply)
{
    QList<std::function<void(UploadReply *)>> functions;
    {
        QMutexLocker lock(&_mutex);
        functions.swap(_posted);
    }
    // A handler may delete the reply, and the exchange with it: what is left goes with them.
    const QPointer<UploadReply> guard(reply);
    for (const auto &function : std::as_const(functions)) {
        if (!guard)
            return;
        function(reply);
    }
}

void UploadExchange::detach()
{
    _cancelled.store(true);
    QMutexLocker lock(&_mutex);
    _reply = nullptr;
}

QList<QSslError> UploadExchange::approvedSslErrors() const
{
    QMutexLocker lock(&_mutex);
    return _approvedSslErrors;
}

void UploadExchange::setApprovedSslErrors(const QList<QSslError> &errors)
{
    QMutexLocker lock(&_mutex);
    _approvedSslErrors = errors;
}

} // namespace Qiv
