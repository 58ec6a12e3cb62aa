#include "desktopprogramrun.h"

#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QTimer>

namespace GuiTest {

namespace {

QProcessEnvironment headlessEnvironment(const QString &home)
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    for (const auto name : {"DISPLAY", "WAYLAND_DISPLAY", "XDG_CURRENT_DESKTOP", "DESKTOP_SESSION", "XDG_CONFIG_HOME",
             "XDG_DATA_HOME", "XDG_CACHE_HOME", "QT_QPA_PLATFORMTHEME", "BRIVEL_TIMEOUT"})
        environment.remove(QString::fromLatin1(name));
    environment.insert(QStringLiteral("HOME"), home);
    environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), home + QStringLiteral("/run"));
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    environment.insert(QStringLiteral("QT_QUICK_BACKEND"), QStringLiteral("software"));
    // With this platform theme the program does not wait for a system tray.
    environment.insert(QStringLiteral("QT_QPA_PLATFORMTHEME"), QStringLiteral("appmenu-qt5"));
    environment.insert(QStringLiteral("LANG"), QStringLiteral("C.UTF-8"));
    environment.insert(QStringLiteral("LANGUAGE"), QStringLiteral("C"));
    // Update checks go to a closed port of this machine, never out to the network.
    environment.insert(QStringLiteral("BRIVEL_UPDATE_URL"), QStringLiteral("https://127.0.0.1:1/client/"));
    return environment;
}

} // namespace

DesktopProgramRun::DesktopProgramRun()
    : _ownHome(std::make_shared<QTemporaryDir>())
    , _home(_ownHome->path())
    , _environment(headlessEnvironment(_home))
{
    QDir(_home).mkdir(QStringLiteral("run"), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
}

DesktopProgramRun::DesktopProgramRun(const DesktopProgramRun &other)
    : _home(other._home)
    , _environment(headlessEnvironment(_home))
{
}

DesktopProgramRun::~DesktopProgramRun()
{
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
    const bool finished = _process.waitForFinished(msec);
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
    deadline.start(msec);
    for (;;) {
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
