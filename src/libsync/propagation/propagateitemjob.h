#pragma once

#include "propagation/propagatorjob.h"
#include "services/clientstatusreporting.h"

#include <optional>

namespace Qiv {

/// The job of one item. It is started once by the scheduler (start) and ends by calling done
/// exactly once, which records the outcome in the item and the error blacklist and reports the item
/// as completed.
class PropagateItemJob : public PropagatorJob
{
    Q_OBJECT

public:
    /// Jobs of end-to-end-encrypted items, and of items inside an encrypted folder, wait for
    /// their finish before later jobs of their composite start: the folder locks of the encryption
    /// interface are never taken concurrently.
    PropagateItemJob(BrivelPropagator *propagator, const SyncFileItemPtr &item);
    ~PropagateItemJob() override;

    [[nodiscard]] JobParallelism parallelism() const override { return _parallelism; }
    bool scheduleSelfOrChild() override;

    /// Ends the job: the item's final status and error text, the error blacklist, the client status
    /// events, itemCompleted and finished; a fatal error aborts the whole propagation.
    virtual void done(SyncFileItem::Status status, const QString &errorString, ErrorCategory category);

    /// Reports the client status event that the item's final status calls for.
    void reportClientStatuses();
    /// The client status event for a finished item, if any.
    [[nodiscard]] static std::optional<ClientStatusReportingStatus> clientStatusFor(const SyncFileItem &item);

    /// Whether the journal knows an end-to-end-encrypted folder above the item.
    [[nodiscard]] bool hasEncryptedAncestor() const;

    SyncFileItemPtr _item;

public Q_SLOTS:
    virtual void start() = 0;

protected:
    const JobParallelism _parallelism;
};

} // namespace Qiv
