#pragma once

#include "discovery/syncfileitem.h"

#include <QNetworkReply>
#include <QObject>

namespace Qiv {

class BrivelPropagator;
class PropagatorCompositeJob;

/// One piece of the work of a propagation: the job of one item, a folder with its contents, or a
/// composite of such jobs. Jobs form a tree below the propagator's root job; the propagator's
/// scheduler asks the root to start one more job whenever there is room. Every job is a QObject
/// child of the propagator; the composite that ran a job deletes it later after its finished.
class PropagatorJob : public QObject
{
    Q_OBJECT

public:
    enum JobState {
        NotYetStarted = 0,
        Running = 1,
        Finished = 2,
    };
    Q_ENUM(JobState)

    enum AbortType {
        Synchronous = 0,
        /// The job confirms the end of its abort with abortFinished.
        Asynchronous = 1,
    };
    Q_ENUM(AbortType)

    enum JobParallelism {
        /// Other jobs may run beside this one.
        FullParallelism = 0,
        /// Nothing after this job in its composite starts until it has finished.
        WaitForFinished = 1,
    };
    Q_ENUM(JobParallelism)

    explicit PropagatorJob(BrivelPropagator *propagator);

    [[nodiscard]] virtual JobParallelism parallelism() const { return FullParallelism; }
    /// Lets the scheduler run one job more than the transfer limit while this one runs.
    virtual bool isLikelyFinishedQuickly() { return false; }
    /// Bytes this job will still write to the local disk.
    [[nodiscard]] virtual qint64 committedDiskSpace() const { return 0; }

    [[nodiscard]] static ErrorCategory errorCategoryFromNetworkError(QNetworkReply::NetworkError error);

    [[nodiscard]] BrivelPropagator *propagator() const;

    /// Tells the composites above this started job that it may be able to start more work now (for
    /// example because something inside it finished). A composite asks its started jobs again only
    /// after they called this; a job whose scheduleSelfOrChild answered false must call it before
    /// it can be scheduled again. Jobs without sub-jobs never need it.
    void wakeUp();

    JobState _state = NotYetStarted;
    /// The composite whose lists hold this job.
    PropagatorCompositeJob *_parentComposite = nullptr;
    /// Position of this job among the started jobs of its composite.
    quint64 _startOrder = 0;

public Q_SLOTS:
    /// Stops the job. The default: an asynchronous abort is confirmed at once, a synchronous one
    /// does nothing.
    virtual void abort(Qiv::PropagatorJob::AbortType abortType);
    /// Starts this job or one job below it; true when a job was started.
    virtual bool scheduleSelfOrChild() = 0;

Q_SIGNALS:
    void finished(Qiv::SyncFileItem::Status status);
    void abortFinished(Qiv::SyncFileItem::Status status = Qiv::SyncFileItem::NormalError);
};

} // namespace Qiv
