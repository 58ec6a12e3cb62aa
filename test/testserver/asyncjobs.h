#pragma once

#include "serverrequest.h"
#include "serverresponse.h"

#include <QByteArray>
#include <QMap>
#include <QString>
#include <functional>
#include <optional>

namespace Qiv::Testing {

/// Uploads that the server completes in the background: the request that would complete an upload
/// is answered with 202 and a "VU-JobStatus-Location" header, and the JSON document at that
/// location tells how the job stands ("started", then "finished" with the file id and ETag, or
/// "error" with an error code and message). Jobs live as long as the server, so a client that
/// restarts still finds the outcome of its upload.
class AsyncJobs
{
public:
    /// The outcome of a job's work.
    struct Outcome
    {
        bool succeeded = false;
        int errorCode = 0;
        QString errorMessage;
        QByteArray fileId;
        /// Without quotes.
        QByteArray etag;
    };
    using Work = std::function<Outcome()>;

    /// Status documents at statusRoot + "/" + the job number.
    explicit AsyncJobs(const QString &statusRoot);

    /// Registers work that is done when the job is polled; returns the 202 reply.
    ServerResponse start(Work work);
    /// The status document of a job; none for paths outside the status root.
    [[nodiscard]] std::optional<ServerResponse> handle(const ServerRequest &request);

    /// How many polls are answered "started" before a job does its work (0 by default: the first
    /// poll finds it done).
    void setPollsBeforeCompletion(int polls) { _pollsBeforeCompletion = polls; }
    /// Does the work of every pending job now.
    void completeAll();
    [[nodiscard]] int pendingCount() const;
    [[nodiscard]] const QString &statusRoot() const { return _statusRoot; }

private:
    struct Job
    {
        Work work;
        int pollsLeft = 0;
        std::optional<Outcome> outcome;
    };

    QString _statusRoot;
    QMap<int, Job> _jobs;
    int _nextId = 1;
    int _pollsBeforeCompletion = 0;
};

} // namespace Qiv::Testing
