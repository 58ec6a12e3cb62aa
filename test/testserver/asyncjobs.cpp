/*
 * Keeps deferred work in a map by job number and runs it when someone asks. start() stores the
 * work and hands out its status location; handle() counts down that job's polls, then runs the
 * work and reports the outcome, while completeAll() runs it without a poll. A stored outcome marks
 * a job as done, so finished work is not repeated and later polls get the same document.
 */
#include "asyncjobs.h"

#include "daverror.h"

#include <QJsonDocument>
#include <QJsonObject>

namespace Qiv::Testing {

AsyncJobs::AsyncJobs(const QString &statusRoot)
    : _statusRoot(statusRoot)
{
}

ServerResponse AsyncJobs::start(Work work)
{
    const int id = _nextId++;
    // The poll count is copied into the job, so a later setPollsBeforeCompletion() affects only
    // jobs started after it.
    _jobs.insert(id, {std::move(work), _pollsBeforeCompletion, std::nullopt});
    return ServerResponse(202).withHeader("VU-JobStatus-Location", (_statusRoot + u'/' + QString::number(id)).toUtf8());
}

void AsyncJobs::completeAll()
{
    for (auto &job : _jobs) {
        if (!job.outcome)
            job.outcome = job.work();
    }
}

int AsyncJobs::pendingCount() const
{
    return int(std::count_if(_jobs.cbegin(), _jobs.cend(), [](const Job &job) { return !job.outcome; }));
}

std::optional<ServerResponse> AsyncJobs::handle(const ServerRequest &request)
{
    if (!request.path.startsWith(_statusRoot + u'/'))
        return std::nullopt;
    bool ok = false;
    const int id = request.path.mid(_statusRoot.size() + 1).toInt(&ok);
    // A tail that is no number, such as "7/x", gets the same 404 as an unknown job.
    const auto job = ok ? _jobs.find(id) : _jobs.end();
    if (job == _jobs.end())
        return davError(404, exceptionName(404), QStringLiteral("No such job"));
    if (request.method != "GET")
        return davError(405, exceptionName(405), QStringLiteral("Job status documents are read with GET"));

    QJsonObject status;
    if (!job->outcome && job->pollsLeft > 0) {
        // With 2 polls before completion, the first two answer "started" and the third does the
        // work.
        --job->pollsLeft;
        status.insert(QStringLiteral("status"), QStringLiteral("started"));
    } else {
        if (!job->outcome)
            job->outcome = job->work();
        const Outcome &outcome = *job->outcome;
        if (outcome.succeeded) {
            status.insert(QStringLiteral("status"), QStringLiteral("finished"));
            status.insert(QStringLiteral("fileId"), QString::fromUtf8(outcome.fileId));
            status.insert(QStringLiteral("ETag"), QString::fromUtf8('"' + outcome.etag + '"'));
        } else {
            status.insert(QStringLiteral("status"), QStringLiteral("error"));
            status.insert(QStringLiteral("errorCode"), outcome.errorCode);
            status.insert(QStringLiteral("errorMessage"), outcome.errorMessage);
        }
    }
    return ServerResponse(200, QJsonDocument(status).toJson(QJsonDocument::Compact), "application/json");
}

} // namespace Qiv::Testing
