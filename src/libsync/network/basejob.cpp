/*
 * Holds a job's recorded failure until emitResult() announces the end, first through result() and
 * then through the subclass's own signals.
 */
#include "network/basejob.h"

#include "asserts.h"

namespace Qiv {

BaseJob::BaseJob(QObject *parent)
    : QObject(parent)
{
}

BaseJob::~BaseJob() = default;

HttpResult<void> BaseJob::outcome() const
{
    if (_hasError)
        return _error;
    return {};
}

void BaseJob::setError(int code, const QString &message)
{
    _error = {code, message};
    _hasError = true;
}

void BaseJob::clearError()
{
    _error = {};
    _hasError = false;
}

void BaseJob::emitResult()
{
    if (_finished) {
        QIV_ASSERT_X(false, QStringLiteral("%1 finished twice").arg(QString::fromUtf8(metaObject()->className())));
        return;
    }
    // Set before the signals go out, so a slot that calls emitResult() again meets the check above
    // instead of recursing.
    _finished = true;
    Q_EMIT result(this);
    emitFinishedSignals();
    if (_autoDelete)
        deleteLater();
}

} // namespace Qiv

#include "moc_basejob.cpp"
