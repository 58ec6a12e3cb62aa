#pragma once

// Runs network jobs against a canned server reply, in-process and without a socket, so that a fuzz
// target reaches a job's whole reply handling from the bytes of its input.

#include "account/account.h"

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QPair>
#include <cstddef>
#include <cstdint>
#include <functional>

namespace Qiv::Fuzz {

/// What the server answers to every request.
struct CannedResponse
{
    int status = 200;
    QList<QPair<QByteArray, QByteArray>> headers;
    QByteArray body;

    /// Reads an input written like an HTTP response: a line starting with the status, header lines
    /// ("Name: value"), an empty line and the body. An input whose first line does not start with a
    /// number is all body, with status 200 and no headers.
    static CannedResponse fromInput(const QByteArray &input);
};

/// An account whose requests all get the canned response. One for the whole run.
class CannedServer
{
public:
    static CannedServer &instance();

    void setResponse(const CannedResponse &response) { _response = response; }
    [[nodiscard]] const CannedResponse &response() const { return _response; }
    [[nodiscard]] AccountPtr account() const { return _account; }

    /// Starts the job (created by the caller, without parent), lets the event loop run until the
    /// job has deleted itself, and checks that it reported its completion exactly once: the caller
    /// connects every completion signal of the job to the counter `completions`.
    void run(QObject *job, const std::function<void()> &start, const int &completions);

private:
    CannedServer();

    CannedResponse _response;
    AccountPtr _account;
};

/// Prepares the process (see setUp) and makes the canned server answer every request with the input
/// read by CannedResponse::fromInput; returns the server's account.
AccountPtr serveInput(const uint8_t *data, size_t size);

/// Runs a job of the canned server's account to its end (see CannedServer::run); completionSignals
/// are all the signals by which the job reports its end.
template<typename Job, typename... Signals>
void runJob(Job *job, Signals... completionSignals)
{
    int completions = 0;
    (QObject::connect(job, completionSignals, [&completions] { ++completions; }), ...);
    CannedServer::instance().run(
        job, [job] { job->start(); }, completions);
}

} // namespace Qiv::Fuzz
