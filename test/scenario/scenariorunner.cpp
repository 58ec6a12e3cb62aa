/*
 * Plays one scenario from start to finish and judges the result. run() builds the folders, starts
 * the server and, where a desktop program is given, a private D-Bus session with a keyring, then
 * carries out the steps in order and compares both trees with the expected ones. Steps call back
 * into the run: startClient() and finishClient() bracket a client run and record its output and
 * requests, while the desktop methods share one process and its collected output. Whatever goes
 * wrong travels as text through a `failure` pointer into the report.
 */
#include "scenariorunner.h"

#include "headlessdesktopenvironment.h"

#include <QDir>
#include <QFileInfo>
#include <QLocalSocket>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTest>
#include <csignal>
#include <ftw.h>
#include <pwd.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <unistd.h>

namespace Qiv::Testing {

namespace {

/// What the client prints where no sync run can be started.
const QByteArray runUnavailableText = "The sync engine cannot start a sync run";
/// The client's journal files in the local folder.
const QList<QByteArray> journalFiles
    = {".sync_*.db", ".sync_*.db-wal", ".sync_*.db-shm", ".sync_*.db-journal", ".sync_*.db.lock"};

// Set by handOverFolders() before its walks, because nftw() passes no argument of the caller's on
// to the callback.
uid_t nobodyUid = 0;
gid_t nobodyGid = 0;

// Callback for nftw(). lchown() changes a symbolic link itself and not its target; a non-zero
// result stops the walk and becomes the result of nftw().
int giveToNobody(const char *path, const struct stat *, int, FTW *)
{
    return ::lchown(path, nobodyUid, nobodyGid);
}

// Empty when the tree at `root` is the expected one. A folder that cannot be read gives text as
// well, so callers may take an empty result as a match.
QString treeDifferences(const QString &root, const QList<QByteArray> &ignored, const TreeDescription &expected)
{
    QString error;
    const auto tree = FileTree::read(root, ignored, &error);
    if (!tree)
        return QStringLiteral("cannot read %1: %2").arg(root, error);
    const QStringList differences = tree->differences(expected);
    if (differences.isEmpty())
        return {};
    // The whole tree found follows the differences, so that a report can be understood once the
    // temporary folder is gone.
    return QStringLiteral("  ") + differences.join(QStringLiteral("\n  ")) + QStringLiteral("\n  found:\n    ")
        + tree->lines().join(QStringLiteral("\n    "));
}

} // namespace

// Only keeps the arguments; processes are started from run() on. An empty `desktopProgram` means
// that no session bus and no keyring are set up.
ScenarioRun::ScenarioRun(
    const Scenario &scenario, const QString &clientProgram, const QString &serverProgram, const QString &desktopProgram)
    : _scenario(scenario)
    , _clientProgram(clientProgram)
    , _serverProgram(serverProgram)
    , _desktopProgram(desktopProgram)
{
}

// Ends things in the reverse order of their dependence: the desktop program before the keyring and
// the bus it uses, and the processes before the folders they work in.
ScenarioRun::~ScenarioRun()
{
    killDesktop();
    for (const auto &process : {_keyring.get(), _sessionBus.get()}) {
        if (process && process->state() != QProcess::NotRunning) {
            process->kill();
            process->waitForFinished();
        }
    }
    if (_server)
        _server->stop();
    // Has to come before the removal, as a mount point cannot be removed. MNT_DETACH takes the
    // file system out of the tree even while something still holds it open.
    if (_mounted)
        ::umount2(QFile::encodeName(localRoot()).constData(), MNT_DETACH);
    // The temporary folder cannot remove names that are not UTF-8.
    FileTree::remove(QFile::encodeName(_root.path()));
}

// Works on bytes, not on QString, so that names that are not valid UTF-8 can be addressed. An
// empty path gives the local folder itself.
QByteArray ScenarioRun::localPath(const QByteArray &relative) const
{
    const QByteArray root = QFile::encodeName(localRoot());
    return relative.isEmpty() ? root : root + '/' + relative;
}

// Stops at the first step that fails; the trees are compared only when every step has succeeded.
ScenarioRun::Verdict ScenarioRun::run()
{
    QString failure;
    if (!prepare(&failure)) {
        _report = QStringLiteral("cannot set the scenario up: ") + failure;
        return Verdict::Failed;
    }
    for (qsizetype i = 0; i < _scenario.steps.size(); ++i) {
        const Step &step = _scenario.steps[i];
        const bool ok = step.action(*this, &failure);
        // Looked at before the step's own result: a client that cannot sync here would mostly make
        // the step fail too, and that must be reported as not run and not as a failure.
        if (_unavailable) {
            _report = QStringLiteral("merrixdeskcmd cannot run a sync here (\"%1\"), so the scenario was not run")
                          .arg(QString::fromLatin1(runUnavailableText));
            return Verdict::RunUnavailable;
        }
        if (!ok) {
            // The texts go in with a single arg() call, which replaces all of them in one pass.
            // With chained calls, a "%4" inside a failure message or a client's output would be
            // taken for a placeholder.
            _report = QStringLiteral("step %1 (%2) failed:\n%3\n%4")
                          .arg(i + 1)
                          .arg(step.description, failure, runsReport());
            return Verdict::Failed;
        }
    }
    // With `localFolderGone` the expected local tree is not looked at; the only question is
    // whether the folder still exists.
    const QString local = !_scenario.localFolderGone ? localDifferences(_scenario.expectedLocal)
        : QFileInfo::exists(localRoot())             ? QStringLiteral("  the folder is still there\n")
                                                     : QString();
    const QString server = serverDifferences(_scenario.expectedServer);
    if (local.isEmpty() && server.isEmpty())
        return Verdict::Passed;
    _report = QStringLiteral("the trees at the end differ from the expected ones\n");
    if (!local.isEmpty())
        _report += QStringLiteral("local folder:\n") + local + u'\n';
    if (!server.isEmpty())
        _report += QStringLiteral("server:\n") + server + u'\n';
    _report += runsReport();
    return Verdict::Failed;
}

// The order matters: the folders first, then the small file system, then the trees, then the
// server on a folder that is already filled, and the desktop session last.
bool ScenarioRun::prepare(QString *failure)
{
    if (!_root.isValid()) {
        *failure = _root.errorString();
        return false;
    }
    for (const char *folder : {"local", "server", "home"}) {
        if (!QDir(_root.path()).mkdir(QString::fromLatin1(folder))) {
            *failure = QStringLiteral("cannot create the folder %1").arg(QString::fromLatin1(folder));
            return false;
        }
    }
    _fileSizeLimit = _scenario.fileSizeLimit;
    // Before the local tree is written, since a file system mounted over the folder afterwards
    // would hide what is in it.
    if (_scenario.localSpace > 0)
        mountLocalSpace();
    if (!FileTree::write(localRoot(), _scenario.local, failure)
        || !FileTree::write(serverFolder(), _scenario.server, failure))
        return false;
    _server
        = std::make_unique<StandaloneServer>(_serverProgram, _scenario.serverOptions + QStringList {serverFolder()});
    if (!_server->isRunning()) {
        *failure = QStringLiteral("the test server did not start: ") + _server->firstLine;
        return false;
    }
    return _desktopProgram.isEmpty() || startSession(failure);
}

// Brings up the bus and then the keyring, each awaited before the next thing relies on it. Both
// processes are members and live until the destructor ends them.
bool ScenarioRun::startSession(QString *failure)
{
    const QString home = desktopHome();
    // Open to its owner only. The bus puts its socket in this folder, and socketRequest() looks
    // for the program's socket below it.
    if (!QDir(home).mkdir(QStringLiteral("run"), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner)) {
        *failure = QStringLiteral("cannot create the run-time folder");
        return false;
    }
    // A bus without the system's service files: nothing is started on it but what the scenario
    // starts, in the scenario's home folder.
    QFile configuration(_root.filePath(QStringLiteral("session.conf")));
    if (!configuration.open(QIODevice::WriteOnly)
        || configuration.write("<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
                               " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
                               "<busconfig><type>session</type><listen>unix:dir="
               + QFile::encodeName(home + QStringLiteral("/run"))
               + "</listen><policy context=\"default\"><allow send_destination=\"*\" eavesdrop=\"true\"/>"
                 "<allow eavesdrop=\"true\"/><allow own=\"*\"/></policy></busconfig>\n")
            < 0) {
        *failure = QStringLiteral("cannot write the session bus's configuration");
        return false;
    }
    // Closing flushes the buffered text, so that the daemon finds the complete configuration when
    // it reads the file.
    configuration.close();
    _sessionBus = std::make_unique<QProcess>();
    _sessionBus->start(QStringLiteral("dbus-daemon"),
        {QStringLiteral("--nofork"), QStringLiteral("--print-address=1"),
            QStringLiteral("--config-file=") + configuration.fileName()});
    // Waits that read the processes themselves: a scenario may set its session up before the
    // application object of a program that runs in the test's own process exists.
    if (_sessionBus->waitForStarted())
        while (!_sessionBus->canReadLine() && _sessionBus->waitForReadyRead(30000)) { }
    // The loop above ends with a full line, with the end of the process or after 30 seconds
    // without new output; only the first of these counts as started.
    if (!_sessionBus->canReadLine()) {
        *failure = QStringLiteral("the session bus did not start");
        return false;
    }
    // The one line the daemon prints because of --print-address=1. It must be stored before the
    // keyring starts, as desktopEnvironment() hands it to every process of the session.
    _sessionBusAddress = QString::fromUtf8(_sessionBus->readLine()).trimmed();

    _keyring = std::make_unique<QProcess>();
    _keyring->setProcessEnvironment(desktopEnvironment());
    _keyring->setProcessChannelMode(QProcess::MergedChannels);
    _keyring->start(QStringLiteral("gnome-keyring-daemon"),
        {QStringLiteral("--foreground"), QStringLiteral("--unlock"), QStringLiteral("--components=secrets")});
    if (!_keyring->waitForStarted()) {
        *failure = QStringLiteral("the keyring did not start");
        return false;
    }
    _keyring->write("test-pass");
    // The keyring reads the password from its standard input up to the end of the input, so it
    // goes on only after the channel is closed.
    _keyring->closeWriteChannel();
    // Up once it owns its name on the bus.
    const auto secretsOwned = [&] {
        QProcess query;
        query.setProcessEnvironment(desktopEnvironment());
        query.start(QStringLiteral("dbus-send"),
            {QStringLiteral("--session"), QStringLiteral("--print-reply"),
                QStringLiteral("--dest=org.freedesktop.DBus"), QStringLiteral("/org/freedesktop/DBus"),
                QStringLiteral("org.freedesktop.DBus.NameHasOwner"), QStringLiteral("string:org.freedesktop.secrets")});
        return query.waitForFinished() && query.readAll().contains("boolean true");
    };
    // The wait also ends when the keyring does, which saves the full 30 seconds after a failed
    // start. The zero timeout only lets QProcess notice the end. Because either case ends the
    // wait, the state is checked afterwards to tell them apart.
    if (!QTest::qWaitFor([&] { return secretsOwned() || _keyring->waitForFinished(0); }, 30000)
        || _keyring->state() == QProcess::NotRunning) {
        *failure = QStringLiteral("the keyring did not come up: ") + QString::fromUtf8(_keyring->readAll());
        return false;
    }
    return true;
}

// Shared by the desktop program, its further launches, the keyring and the bus queries, so that
// all of them meet on the same bus and in the same home folder.
QProcessEnvironment ScenarioRun::desktopEnvironment() const
{
    QProcessEnvironment environment = TestHelpers::headlessDesktopEnvironment(desktopHome());
    environment.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), _sessionBusAddress);
    // The scenario reads the journal while the program runs.
    environment.insert(QStringLiteral("BRIVEL_SQLITE_LOCKING_MODE"), QStringLiteral("NORMAL"));
    // Inserted last, so that a scenario can override any of the values set above, the locking mode
    // included.
    for (auto it = _scenario.environment.cbegin(); it != _scenario.environment.cend(); ++it)
        environment.insert(it.key(), it.value());
    return environment;
}

// Returns once the program has logged that its tray is ready; fails when an instance runs already,
// when the program ends first or when the time is out.
bool ScenarioRun::startDesktop(const QStringList &arguments, QString *failure)
{
    if (_desktop && _desktop->state() != QProcess::NotRunning) {
        *failure = QStringLiteral("the desktop program runs already");
        return false;
    }
    // Fetches what the previous instance still has to say into the log, since replacing the
    // process below would discard it.
    desktopOutput();
    _desktop = std::make_unique<QProcess>();
    // Cleared for each instance, so that a search never matches a line of an earlier one.
    // `_desktopLog` goes on growing over all instances for the report.
    _desktopOutput.clear();
    _desktopLog += "--- instance " + arguments.join(u' ').toUtf8() + '\n';
    _desktop->setProcessEnvironment(desktopEnvironment());
    _desktop->setProcessChannelMode(QProcess::MergedChannels);
    _desktop->setWorkingDirectory(desktopHome());
    _desktop->start(_desktopProgram,
        QStringList {QStringLiteral("--logfile"), QStringLiteral("-"), QStringLiteral("--logflush")} + arguments);
    static const QRegularExpression up(QStringLiteral("The tray is ready"));
    return waitForDesktopOutput(up, 0, failure);
}

// The result says only whether the launch ended by itself in time; the caller has to judge
// `exitCode`, which is -1 after a crash or a kill. `output` may be null, and is appended to, not
// replaced.
bool ScenarioRun::runDesktopLaunch(const QStringList &arguments, int *exitCode, QByteArray *output, QString *failure)
{
    QProcess launch;
    launch.setProcessEnvironment(desktopEnvironment());
    launch.setProcessChannelMode(QProcess::MergedChannels);
    launch.setWorkingDirectory(desktopHome());
    launch.start(_desktopProgram, arguments);
    // The running instance answers meanwhile (also one in this process: the events are served).
    const bool ended = launch.waitForStarted()
        && QTest::qWaitFor(
            [&] { return launch.state() == QProcess::NotRunning || launch.waitForFinished(0); }, runTimeoutMsec);
    if (!ended) {
        launch.kill();
        launch.waitForFinished();
    }
    const QByteArray text = launch.readAll();
    QStringList shown = arguments;
    // The log becomes part of the report, so the value after the first --apppassword is replaced
    // in the copy that is shown; the launch itself was given the real one. For example,
    // "--apppassword abc" is logged as "--apppassword [redacted]".
    if (const auto password = shown.indexOf(QStringLiteral("--apppassword"));
        password >= 0 && password + 1 < shown.size())
        shown[password + 1] = QStringLiteral("[redacted]");
    _desktopLog += "--- launch " + shown.join(u' ').toUtf8() + '\n' + text;
    if (output)
        *output += text;
    *exitCode = launch.exitStatus() == QProcess::NormalExit ? launch.exitCode() : -1;
    if (!ended)
        *failure = QStringLiteral("the launch did not end within %1 s").arg(runTimeoutMsec / 1000);
    return ended;
}

// Reading takes the text out of the process, so every reader must come through here; a readAll()
// elsewhere would leave gaps in both buffers. The result covers the current instance from its
// start, also after it has ended.
const QByteArray &ScenarioRun::desktopOutput()
{
    if (_desktop) {
        const QByteArray text = _desktop->readAll();
        _desktopOutput += text;
        _desktopLog += text;
    }
    return _desktopOutput;
}

// Searches the output of the current instance from byte `from` on, so text that arrived before the
// call counts when it lies behind that offset. With 0 the whole output since the start is
// searched.
bool ScenarioRun::waitForDesktopOutput(const QRegularExpression &expression, qsizetype from, QString *failure)
{
    if (!_desktop) {
        *failure = QStringLiteral("the desktop program does not run");
        return false;
    }
    bool ended = false;
    const bool found = QTest::qWaitFor(
        [&] {
            const bool matched = expression.match(QString::fromUtf8(desktopOutput().mid(from))).hasMatch();
            // A match wins over the end of the program: one that logs the line and then exits has
            // still done what was awaited.
            ended = !matched && _desktop->state() == QProcess::NotRunning;
            return matched || ended;
        },
        runTimeoutMsec);
    if (found && !ended)
        return true;
    *failure = ended ? QStringLiteral("the desktop program ended before it logged \"%1\"").arg(expression.pattern())
                     : QStringLiteral("the desktop program did not log \"%1\" within %2 s")
                           .arg(expression.pattern())
                           .arg(runTimeoutMsec / 1000);
    return false;
}

// Two processes must end with status 0: the launch that passes the request on, and then the
// running program itself.
bool ScenarioRun::quitDesktop(QString *failure)
{
    if (!_desktop || _desktop->state() == QProcess::NotRunning) {
        *failure = QStringLiteral("the desktop program does not run");
        return false;
    }
    int exitCode = -1;
    if (!runDesktopLaunch({QStringLiteral("--quit")}, &exitCode, nullptr, failure))
        return false;
    if (exitCode != 0) {
        *failure = QStringLiteral("the launch that asks the program to quit ended with status %1").arg(exitCode);
        return false;
    }
    const bool ended = QTest::qWaitFor([&] { return _desktop->state() == QProcess::NotRunning; }, runTimeoutMsec);
    // Collects the last output before any of the checks below return, so that the report also
    // shows how the program shut down.
    desktopOutput();
    if (!ended) {
        *failure = QStringLiteral("the desktop program did not quit within %1 s").arg(runTimeoutMsec / 1000);
        return false;
    }
    if (_desktop->exitStatus() != QProcess::NormalExit || _desktop->exitCode() != 0) {
        *failure = QStringLiteral("the desktop program did not quit cleanly (status %1)").arg(_desktop->exitCode());
        return false;
    }
    return true;
}

// Does nothing when no instance runs, so the destructor can call it in any state. The output is
// read after the wait, when no more can be added to it.
void ScenarioRun::killDesktop()
{
    if (!_desktop || _desktop->state() == QProcess::NotRunning)
        return;
    _desktop->kill();
    _desktop->waitForFinished();
    desktopOutput();
    _desktopLog += "--- killed\n";
}

// Sends one line and returns the first line received that starts with `answerPrefix`, without its
// newline. An empty result means failure, with the reason in `failure`.
QString ScenarioRun::socketRequest(const QString &line, const QString &answerPrefix, QString *failure)
{
    QLocalSocket socket;
    socket.connectToServer(desktopHome() + QStringLiteral("/run/merrixdesk/s"));
    if (!socket.waitForConnected(30000)) {
        *failure = QStringLiteral("cannot connect to the file-manager socket: ") + socket.errorString();
        return {};
    }
    socket.write(line.toUtf8() + '\n');
    QString answer;
    const bool answered = QTest::qWaitFor(
        [&] {
            // The program may send other lines on the same connection; those without the prefix
            // are skipped.
            while (socket.canReadLine()) {
                const QString received = QString::fromUtf8(socket.readLine()).chopped(1);
                if (received.startsWith(answerPrefix)) {
                    answer = received;
                    return true;
                }
            }
            // A closed connection ends the wait at once. The answer is then still empty, and that
            // is how it is told from a real one below.
            return socket.state() != QLocalSocket::ConnectedState;
        },
        30000);
    if (!answered || answer.isEmpty())
        *failure = QStringLiteral("the file-manager socket gave no answer to %1").arg(line);
    return answer;
}

void ScenarioRun::mountLocalSpace()
{
    // A small file system of its own where this process may mount one; otherwise every run gets a
    // limit on the size of the files it writes (and the signal that goes with it ignored, so that a
    // write beyond it fails as it would on a full disk).
    const QByteArray options = "size=" + QByteArray::number(_scenario.localSpace) + ",mode=0777";
    // For 1048576 bytes the options read "size=1048576,mode=0777"; the mode lets an unprivileged
    // client write to the folder too.
    _mounted = ::mount("tmpfs", QFile::encodeName(localRoot()).constData(), "tmpfs", 0, options.constData()) == 0;
    // Takes the place of the scenario's own `fileSizeLimit`, which prepare() has set just before.
    if (!_mounted)
        _fileSizeLimit = _scenario.localSpace;
}

// Gives the local and the home folder with their contents to nobody, and of the temporary folder
// only the entry itself. The server's folder keeps its owner, as the server runs on as the user
// who started it.
bool ScenarioRun::handOverFolders(QString *failure) const
{
    const struct passwd *nobody = ::getpwnam("nobody");
    if (!nobody) {
        *failure = QStringLiteral("there is no user nobody");
        return false;
    }
    nobodyUid = nobody->pw_uid;
    nobodyGid = nobody->pw_gid;
    // FTW_PHYS keeps the walk from following symbolic links, so a link in a scenario's tree cannot
    // lead to files outside it. The 16 is the number of folders nftw() may hold open at once.
    if (::chown(QFile::encodeName(_root.path()).constData(), nobodyUid, nobodyGid) != 0
        || ::nftw(QFile::encodeName(localRoot()).constData(), giveToNobody, 16, FTW_PHYS) != 0
        || ::nftw(QFile::encodeName(_root.filePath(QStringLiteral("home"))).constData(), giveToNobody, 16, FTW_PHYS)
            != 0) {
        *failure = QStringLiteral("cannot give the scenario's folders to the user nobody");
        return false;
    }
    return true;
}

// Starts from the system's environment but moves the settings, data, cache and state into `home`,
// in folders named after the variables, such as home/XDG_CACHE_HOME. Without the proxy variables
// the requests go straight to the test server.
QProcessEnvironment ScenarioRun::clientEnvironment(const QString &home, const QString &user, const QString &password)
{
    auto environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("HOME"), home);
    for (const char *folder : {"XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME", "XDG_STATE_HOME"})
        environment.insert(QString::fromLatin1(folder), home + u'/' + QString::fromLatin1(folder));
    for (const char *variable : {"http_proxy", "https_proxy", "all_proxy", "HTTP_PROXY", "HTTPS_PROXY"})
        environment.remove(QString::fromLatin1(variable));
    environment.insert(QStringLiteral("KUV_USER"), user);
    environment.insert(QStringLiteral("KUV_PASSWORD"), password);
    return environment;
}

// Returns without waiting, which lets a step have two runs going at once. The caller owns the
// process and passes it to finishClient() to have it awaited and recorded.
std::unique_ptr<QProcess> ScenarioRun::startClient()
{
    auto environment = clientEnvironment(_root.filePath(QStringLiteral("home")), _server->user, _server->password);
    for (auto it = _scenario.environment.cbegin(); it != _scenario.environment.cend(); ++it)
        environment.insert(it.key(), it.value());

    auto process = std::make_unique<QProcess>();
    process->setProcessEnvironment(environment);
    process->setProcessChannelMode(QProcess::MergedChannels);
    process->setWorkingDirectory(_root.path());
    // The modifier runs in the child between fork and exec. The limit is captured by value, and
    // both it and the ignored signal survive the exec, so they hold for the client; this process
    // keeps its own limits.
    if (_fileSizeLimit > 0) {
        const rlim_t limit = rlim_t(_fileSizeLimit);
        process->setChildProcessModifier([limit] {
            const struct rlimit fileSize = {limit, limit};
            ::setrlimit(RLIMIT_FSIZE, &fileSize);
            std::signal(SIGXFSZ, SIG_IGN);
        });
    }
    QStringList command = _scenario.clientOptions
        + QStringList {QStringLiteral("--non-interactive"), localRoot(), _server->url.toString()};
    QString program = _clientProgram;
    QString failure;
    // Only root can switch users; otherwise the client runs as the current user, which is
    // unprivileged already. The folders are handed over before each run, because steps in between
    // may have added entries that belong to root.
    if (_scenario.unprivileged && ::geteuid() == 0) {
        if (!handOverFolders(&failure))
            qWarning("%s", qPrintable(failure));
        command = QStringList {QStringLiteral("--reuid=nobody"), QStringLiteral("--regid=nogroup"),
                      QStringLiteral("--clear-groups"), program}
            + command;
        program = QStringLiteral("setpriv");
    }
    // Taken before the start, so that finishClient() can cut off the requests that were logged
    // earlier.
    _loggedRequests = _server->requests().size();
    process->start(program, command);
    return process;
}

// Waits for a run, or kills it as soon as `killWhen` holds, and appends it to `_runs` in either
// case. True says only that it ended in the way asked for; a non-zero exit status is for the
// caller to judge.
bool ScenarioRun::finishClient(QProcess &process, const std::function<bool()> &killWhen, QString *failure)
{
    // The run may have ended already, while another run was awaited.
    bool ended = process.state() == QProcess::NotRunning ? process.error() != QProcess::FailedToStart
                                                         : process.waitForStarted();
    bool killed = false;
    if (ended) {
        ended = QTest::qWaitFor(
            [&] {
                // Checked before `killWhen`, so a run that has already ended is not counted as
                // killed even if the point is reached by now.
                if (process.state() == QProcess::NotRunning)
                    return true;
                if (killWhen && killWhen()) {
                    process.kill();
                    killed = true;
                    return true;
                }
                return false;
            },
            runTimeoutMsec);
        // Also ends a run whose time is out, so that the wait below comes to an end.
        if (killed || !ended)
            process.kill();
        process.waitForFinished();
    }
    // Must come before the requests are read, or the last ones of the run could be missing from
    // its record.
    settleServerLog();
    ClientRun run;
    run.signalled = process.exitStatus() != QProcess::NormalExit;
    run.exitCode = run.signalled ? -1 : process.exitCode();
    run.output = process.readAll();
    // Without the scenario's own marker requests.
    static const QRegularExpression marker(QStringLiteral("^GET /status\\.php\\?after-run-"));
    const QStringList requests = _server->requests().mid(_loggedRequests);
    std::copy_if(requests.cbegin(), requests.cend(), std::back_inserter(run.requests),
        [](const QString &request) { return !marker.match(request).hasMatch(); });
    // Set anew with each run and read by run() after the step.
    _unavailable = run.output.contains(runUnavailableText);
    _runs.append(run);
    if (!ended) {
        *failure = QStringLiteral("the run did not end within %1 s").arg(runTimeoutMsec / 1000);
        return false;
    }
    // A scenario that wants an interrupted run proves nothing when the run got through, so this
    // fails even if the client succeeded.
    if (killWhen && !killed) {
        *failure = QStringLiteral("the run ended before the point where it was to be killed");
        return false;
    }
    return true;
}

// Sends a request of its own and waits until the server has logged it, by which time the requests
// of the ended run should be there too. A timeout gives only a warning, and the scenario goes on.
void ScenarioRun::settleServerLog()
{
    // The counter makes each marker unique, so that an earlier one cannot end the wait. The first
    // gives the log line "GET /status.php?after-run-1 200", which is compared as a whole entry and
    // so is not mixed up with number 11.
    const QString marker = QStringLiteral("status.php?after-run-%1").arg(++_markers);
    QNetworkAccessManager manager;
    std::unique_ptr<QNetworkReply> reply(manager.get(QNetworkRequest(_server->url.resolved(QUrl(marker)))));
    const QString line = QStringLiteral("GET /%1 200").arg(marker);
    if (!QTest::qWaitFor([&] { return _server->requests().contains(line); }, 30000))
        qWarning("The test server did not log the request after the run");
}

// Empty when there is no journal or more than one, as it would then be unclear which is meant. The
// name starts with a dot, so hidden files have to be asked for; the pattern covers the whole name
// and leaves out "-wal" and "-shm" files.
QString ScenarioRun::journalPath() const
{
    const QStringList journals
        = QDir(localRoot()).entryList({QStringLiteral(".sync_*.db")}, QDir::Files | QDir::Hidden);
    return journals.size() == 1 ? QDir(localRoot()).filePath(journals.first()) : QString();
}

// Waits for the answer and takes any status from 200 to 299 as success.
bool ScenarioRun::davRequest(const QByteArray &method, const QString &path, const QByteArray &body,
    const QList<QPair<QByteArray, QByteArray>> &headers, QString *failure)
{
    QNetworkAccessManager manager;
    QNetworkRequest request = _server->request(path);
    for (const auto &[name, value] : headers)
        request.setRawHeader(name, value);
    std::unique_ptr<QNetworkReply> reply(manager.sendCustomRequest(request, method, body));
    QSignalSpy finished(reply.get(), &QNetworkReply::finished);
    // A reply that has already finished does not signal again, so it is asked first; waiting for
    // the signal alone would then use up the full minute.
    if (!reply->isFinished() && !finished.wait(60000)) {
        *failure = QStringLiteral("%1 %2: no answer").arg(QString::fromLatin1(method), path);
        return false;
    }
    // Without an HTTP answer, as after a refused connection, the attribute is unset and gives 0,
    // which the range check below turns into a failure.
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    if (status < 200 || status > 299) {
        *failure = QStringLiteral("%1 %2: status %3 %4")
                       .arg(QString::fromLatin1(method), path)
                       .arg(status)
                       .arg(reply->errorString());
        return false;
    }
    return true;
}

// The journal's files lie in the synced folder but are the client's own, so they are left out
// along with the entries the scenario ignores.
QString ScenarioRun::localDifferences(const TreeDescription &expected) const
{
    return treeDifferences(localRoot(), journalFiles + _scenario.localIgnored, expected);
}

// Nothing is ignored here: a journal file that had been uploaded would show up as a difference.
QString ScenarioRun::serverDifferences(const TreeDescription &expected) const
{
    return treeDifferences(serverFolder(), {}, expected);
}

// Lists every recorded run in order. Only the ends of long outputs are kept, 8000 bytes for a run
// and 60000 for the desktop log, as a failure mostly shows there.
QString ScenarioRun::runsReport() const
{
    QString text;
    for (qsizetype i = 0; i < _runs.size(); ++i) {
        const ClientRun &run = _runs[i];
        text += QStringLiteral("run %1: %2\n  requests:\n    %3\n  output:\n%4\n")
                    .arg(i + 1)
                    .arg(run.signalled ? QStringLiteral("killed") : QStringLiteral("exit status %1").arg(run.exitCode),
                        run.requests.join(QStringLiteral("\n    ")), QString::fromUtf8(run.output.right(8000)));
    }
    if (!_desktopLog.isEmpty())
        text += QStringLiteral("desktop program (the end of its log):\n") + QString::fromUtf8(_desktopLog.right(60000));
    return text;
}

} // namespace Qiv::Testing
