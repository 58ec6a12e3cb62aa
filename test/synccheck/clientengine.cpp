/*
 * Runs the client program as a child process, one per call, and reports how it ended and what it
 * printed. The wait in run() keeps the event loop turning, so kill() can be called from a handler
 * meanwhile; run() then sees the process end and returns.
 */
#include "clientengine.h"

#include "checkscenario.h"
#include "scenariorunner.h"

#include <QTest>

namespace Qiv::Testing {

namespace {

/// How long a run may take before it counts as hung.
constexpr int runTimeoutMsec = 120000;

} // namespace

ClientEngine::ClientEngine(const QString &program)
    : _program(program)
{
}

ClientEngine::~ClientEngine()
{
    // The process must have ended before its QProcess object is destroyed.
    kill();
    if (_process)
        _process->waitForFinished();
}

CheckEngine::Outcome ClientEngine::run(const Target &target)
{
    auto environment = ScenarioRun::clientEnvironment(target.home, target.user, target.password);
    for (const auto &[name, value] : chunkSettings())
        environment.insert(QString::fromLatin1(name), QString::fromLatin1(value));

    _process = std::make_unique<QProcess>();
    _process->setProcessEnvironment(environment);
    _process->setProcessChannelMode(QProcess::MergedChannels);
    _process->setWorkingDirectory(target.home);
    _process->start(_program, {QStringLiteral("--non-interactive"), target.localRoot, target.server.toString()});
    Outcome outcome;
    const bool ended = _process->waitForStarted()
        && QTest::qWaitFor([&] { return _process->state() == QProcess::NotRunning; }, runTimeoutMsec);
    if (!ended) {
        _process->kill();
        _process->waitForFinished();
        outcome.hung = true;
    }
    // An exit code means something only after a normal exit, so a killed or crashed client is
    // reported as -1.
    outcome.exitCode = _process->exitStatus() == QProcess::NormalExit ? _process->exitCode() : -1;
    outcome.output = _process->readAll();
    return outcome;
}

void ClientEngine::kill()
{
    if (_process && _process->state() != QProcess::NotRunning)
        _process->kill();
}

} // namespace Qiv::Testing
