/*
 * Holds the behaviour that propagation jobs share: reaching their propagator, passing a wake-up to
 * the composite above them, answering an abort and sorting network errors into categories. The
 * link to the propagator is the QObject parent set at construction, while wake-ups travel through
 * the separate _parentComposite pointer, so the job tree does not follow QObject ownership.
 */
#include "propagation/propagatorjob.h"

#include "propagation/brivelpropagator.h"
#include "propagation/propagatorcompositejob.h"

namespace Qiv {

PropagatorJob::PropagatorJob(BrivelPropagator *propagator)
    : QObject(propagator)
{
}

BrivelPropagator *PropagatorJob::propagator() const
{
    // The unchecked cast holds because the constructor accepts only a BrivelPropagator as parent;
    // giving a job another parent would break it.
    return static_cast<BrivelPropagator *>(parent());
}

void PropagatorJob::wakeUp()
{
    // A job that no composite holds has nobody to tell, so the call does nothing.
    if (_parentComposite)
        _parentComposite->wakeUpStartedJob(this);
}

void PropagatorJob::abort(AbortType abortType)
{
    // A synchronous caller gets no signal. The one emitted here carries the default status,
    // NormalError.
    if (abortType == Asynchronous)
        emit abortFinished();
}

ErrorCategory PropagatorJob::errorCategoryFromNetworkError(QNetworkReply::NetworkError error)
{
    switch (error) {
    case QNetworkReply::RemoteHostClosedError:
    case QNetworkReply::TemporaryNetworkFailureError:
        return ErrorCategory::NetworkError;
    case QNetworkReply::ConnectionRefusedError:
    case QNetworkReply::HostNotFoundError:
    case QNetworkReply::TimeoutError:
    case QNetworkReply::OperationCanceledError:
    case QNetworkReply::SslHandshakeFailedError:
    case QNetworkReply::NetworkSessionFailedError:
    case QNetworkReply::BackgroundRequestNotAllowedError:
    case QNetworkReply::TooManyRedirectsError:
    case QNetworkReply::InsecureRedirectError:
    case QNetworkReply::UnknownNetworkError:
    case QNetworkReply::ProxyConnectionRefusedError:
    case QNetworkReply::ProxyConnectionClosedError:
    case QNetworkReply::ProxyNotFoundError:
    case QNetworkReply::ProxyTimeoutError:
    case QNetworkReply::ProxyAuthenticationRequiredError:
    case QNetworkReply::UnknownProxyError:
    case QNetworkReply::ContentAccessDenied:
    case QNetworkReply::ContentOperationNotPermittedError:
    case QNetworkReply::ContentNotFoundError:
    case QNetworkReply::AuthenticationRequiredError:
    case QNetworkReply::ContentReSendError:
    case QNetworkReply::ContentConflictError:
    case QNetworkReply::ContentGoneError:
    case QNetworkReply::UnknownContentError:
    case QNetworkReply::ProtocolUnknownError:
    case QNetworkReply::ProtocolInvalidOperationError:
    case QNetworkReply::ProtocolFailure:
    case QNetworkReply::InternalServerError:
    case QNetworkReply::OperationNotImplementedError:
    case QNetworkReply::ServiceUnavailableError:
    case QNetworkReply::UnknownServerError:
        return ErrorCategory::GenericError;
    // Catches QNetworkReply::NoError, and also any code missing from the lists above.
    default:
        return ErrorCategory::NoError;
    }
}

} // namespace Qiv

#include "moc_propagatorjob.cpp"
