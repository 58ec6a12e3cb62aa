#include "network/uploadexchange.h"

#include "network/uploadreply.h"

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
    QMetaObject::invokeMethod(
        _reply, [reply = _reply, function = std::move(function)] { function(reply); }, Qt::QueuedConnection);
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
