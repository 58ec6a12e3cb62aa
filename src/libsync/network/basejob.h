#pragma once

#include "network/httperror.h"

#include <QObject>

namespace Qiv {

/// The base of a job that finishes exactly once, for jobs that are not a single request (those
/// derive from AbstractNetworkJob): a job of several steps, or one that waits for another service.
///
/// A job records a failure with setError() (success records nothing) and ends with emitResult().
/// emitResult() emits result() with the job, then lets the subclass re-emit its own completion
/// signals (emitFinishedSignals()), and, with auto-delete on (the default), deletes the job from the
/// event loop. Every completion signal of a job kind is such a re-emit, so that all of them carry
/// the same outcome and come exactly once. A second emitResult() is a programming error: it is
/// reported as a soft assertion and ignored.
///
/// Receivers read the outcome with outcome() (an HttpResult: the HTTP status and message of the
/// failure, or a job kind's own error number where it has no HTTP status) while the job is alive,
/// that is inside a completion signal, or later when auto-delete is off.
class BaseJob : public QObject
{
    Q_OBJECT
public:
    explicit BaseJob(QObject *parent = nullptr);
    ~BaseJob() override;

    /// Whether emitResult() was called.
    [[nodiscard]] bool isFinished() const { return _finished; }
    /// Success, or the failure recorded with setError().
    [[nodiscard]] HttpResult<void> outcome() const;
    [[nodiscard]] bool hasError() const { return _hasError; }
    /// The code of the recorded failure; 0 without one.
    [[nodiscard]] int errorCode() const { return _error.code; }
    /// The text of the recorded failure; empty without one.
    [[nodiscard]] QString errorText() const { return _error.message; }

    [[nodiscard]] bool autoDelete() const { return _autoDelete; }
    /// With auto-delete off, the owner deletes the job; it stays readable after it has finished.
    void setAutoDelete(bool autoDelete) { _autoDelete = autoDelete; }

Q_SIGNALS:
    /// The one completion of the job, emitted by emitResult() before the job kind's own signals.
    void result(Qiv::BaseJob *job);

protected:
    /// Records the failure that the outcome reports.
    void setError(int code, const QString &message);
    /// Forgets a recorded failure, for a job that starts its work over before it has finished.
    void clearError();
    /// Ends the job; see the class comment.
    void emitResult();
    /// Emits the job kind's own completion signals from its recorded outcome; called once by
    /// emitResult(), right after result().
    virtual void emitFinishedSignals() { }

private:
    HttpError _error;
    bool _hasError = false;
    bool _finished = false;
    bool _autoDelete = true;
};

} // namespace Qiv
