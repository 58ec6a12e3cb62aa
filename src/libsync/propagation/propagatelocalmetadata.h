#pragma once

#include "propagation/propagateitemjob.h"

namespace Qiv {

/// Settles an item whose change is its metadata only, without a request: a file that the server
/// and the disk hold alike gets the server's time, permissions and placeholder state and its
/// record (Down); otherwise the record takes the file's local metadata and lock state. The job ends
/// within start(): the propagator runs it as discovery reports the item (settleAtOnce()).
class PropagateLocalMetadata : public PropagateItemJob
{
    Q_OBJECT

public:
    using PropagateItemJob::PropagateItemJob;

    /// Whether the journal held a record of the item's file before the job.
    [[nodiscard]] bool hadRecord() const { return _hadRecord; }

public Q_SLOTS:
    void start() override;

protected:
    /// No request is sent: the server's items stay as discovery listed them.
    [[nodiscard]] bool mayChangeServer() const override { return false; }

private:
    void updateLocalFile();
    void updateRecord();
    /// Ends the job with an error: the item is not propagated, the next run looks at it again.
    void fail(const QString &message);

    bool _hadRecord = false;
};

} // namespace Qiv
