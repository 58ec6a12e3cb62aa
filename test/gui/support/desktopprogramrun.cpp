/*
 * Starts the program under test in a temporary home folder, feeds it a prepared environment and
 * gathers what it prints. Reading drains the process's own buffers, so every wait and getter goes
 * through collect(), which appends to two byte arrays that last until the next start. Changes to
 * the environment must come before start(), which hands a copy to the process.
 */
#include "desktopprogramrun.h"

#include "headlessdesktopenvironment.h"

#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QTimer>

namespace GuiTest {

// The initialisers build on one another, so the members must stay declared in the order folder,
// path, environment.
DesktopProgramRun::DesktopProgramRun()
    : _ownHome(std::make_shared<QTemporaryDir>())
    , _home(_ownHome->path())
    , _environment(TestHelpers::headlessDesktopEnvironment(_home))
{
    QDir(_home).mkdir(QStringLiteral("run"), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
}

// _ownHome stays null here, so the folder is removed with the first run, not with this one. The
// environment is built anew; changes made to the other's are not taken over.
DesktopProgramRun::DesktopProgramRun(const DesktopProgramRun &other)
    : _home(other._home)
    , _environment(TestHelpers::headlessDesktopEnvironment(_home))
{
}

DesktopProgramRun::~DesktopProgramRun()
{
    // The program must be gone before the members are destroyed, as _ownHome deletes the folder it
    // works in.
    if (_process.state() != QProcess::NotRunning) {
        _process.kill();
        _process.waitForFinished();
    }
}

QString DesktopProgramRun::configFolder() const
{
    return _home + QStringLiteral("/.config/Palvor Merrix");
}

QString DesktopProgramRun::settingsFile() const
{
    return configFolder() + QStringLiteral("/merrixdesk.cfg");
}

void DesktopProgramRun::start(const QStringList &arguments)
{
    _standardOutput.clear();
    _standardError.clear();
    _process.setProcessEnvironment(_environment);
    _process.setWorkingDirectory(_home);
    _process.start(QStringLiteral(MERRIXDESK_PROGRAM), arguments);
}

bool DesktopProgramRun::waitForFinished(int msec)
{
    // Qt's wait answers false for a program whose end was already seen (while its output was
    // awaited, say): that one has finished too.
    const bool finished = _process.state() == QProcess::NotRunning ? _process.error() != QProcess::FailedToStart
                                                                   : _process.waitForFinished(msec);
    collect();
    return finished;
}

bool DesktopProgramRun::waitForOutput(const QRegularExpression &expression, int msec)
{
    QEventLoop loop;
    QTimer deadline;
    deadline.setSingleShot(true);
    QObject::connect(&deadline, &QTimer::timeout, &loop, &QEventLoop::quit);
    QObject::connect(&_process, &QProcess::readyReadStandardOutput, &loop, &QEventLoop::quit);
    QObject::connect(&_process, &QProcess::readyReadStandardError, &loop, &QEventLoop::quit);
    QObject::connect(&_process, &QProcess::finished, &loop, &QEventLoop::quit);
    // Started once, outside the loop, so msec bounds the whole wait and not each round.
    deadline.start(msec);
    for (;;) {
        // Collecting and matching come before the state check, so the last output of a program
        // that has already ended still counts.
        collect();
        if (expression.match(QString::fromUtf8(_standardOutput)).hasMatch()
            || expression.match(QString::fromUtf8(_standardError)).hasMatch())
            return true;
        if (_process.state() == QProcess::NotRunning || !deadline.isActive())
            return false;
        loop.exec();
    }
}

void DesktopProgramRun::kill()
{
    _process.kill();
    // kill() only sends the request; the exit status is settled after this wait.
    _process.waitForFinished();
    collect();
}

QByteArray DesktopProgramRun::standardOutput()
{
    collect();
    return _standardOutput;
}

QByteArray DesktopProgramRun::standardError()
{
    collect();
    return _standardError;
}

bool DesktopProgramRun::run(const QStringList &arguments, int msec)
{
    start(arguments);
    return waitForFinished(msec);
}

void DesktopProgramRun::collect()
{
    _standardOutput += _process.readAllStandardOutput();
    _standardError += _process.readAllStandardError();
}

} // namespace GuiTest
