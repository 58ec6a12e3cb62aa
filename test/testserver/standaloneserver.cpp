/*
 * Starts the server program as a child process and talks to it through its standard streams. The
 * constructor blocks until the first line has told the URL, credentials and folder, which the
 * request helpers then use. After that, output is sorted by readLines() into request lines and
 * control answers, so both requests() and control() may consume lines meant for the other without
 * losing them. The destructor asks the process to end before it resorts to killing it.
 */
#include "standaloneserver.h"

#include <QFile>
#include <QRegularExpression>
#include <csignal>

namespace Qiv::Testing {

StandaloneServer::StandaloneServer(const QString &program, const QStringList &arguments)
{
    auto environment = QProcessEnvironment::systemEnvironment();
    // Freed buffers in AddressSanitizer's quarantine would count as memory in use.
    if (environment.contains(QStringLiteral("ASAN_OPTIONS")))
        environment.insert(QStringLiteral("ASAN_OPTIONS"),
            environment.value(QStringLiteral("ASAN_OPTIONS")) + QStringLiteral(":quarantine_size_mb=16"));
    process.setProcessEnvironment(environment);
    process.setReadChannel(QProcess::StandardOutput);
    process.start(program, arguments);
    if (!process.waitForStarted())
        return;
    // Output can arrive in pieces, so this waits until a whole line is there. The 10 seconds apply
    // to each wait, not to the total, and the loop also ends when the process exits.
    while (!process.canReadLine() && process.waitForReadyRead(10000)) { }
    firstLine = QString::fromUtf8(process.readLine()).trimmed();
    // Only the folder may contain spaces, because it comes last and takes the rest of the line.
    // Without a match the URL stays invalid, so isRunning() returns false.
    static const QRegularExpression pattern(QStringLiteral("^url=(\\S+) user=(\\S+) password=(\\S+) folder=(.+)$"));
    const auto match = pattern.match(firstLine);
    if (!match.hasMatch())
        return;
    url = QUrl(match.captured(1));
    user = match.captured(2);
    password = match.captured(3);
    folder = match.captured(4);
    // The second line is awaited only when "--push" was given; otherwise the constructor would sit
    // out the whole timeout.
    if (arguments.contains(QStringLiteral("--push"))) {
        while (!process.canReadLine() && process.waitForReadyRead(10000)) { }
        const QString pushLine = QString::fromUtf8(process.readLine()).trimmed();
        if (pushLine.startsWith(QStringLiteral("push=")))
            pushUrl = QUrl(pushLine.mid(5));
    }
}

StandaloneServer::~StandaloneServer()
{
    // stop() needs a live process to signal, so one that has already ended is skipped.
    if (process.state() != QProcess::NotRunning && !stop()) {
        process.kill();
        process.waitForFinished();
    }
}

QString StandaloneServer::davPath(const QString &relativePath) const
{
    return url.path() + QStringLiteral("remote.php/dav/files/%1/%2").arg(user, relativePath);
}

QNetworkRequest StandaloneServer::request(const QString &relativePath) const
{
    QUrl target = url;
    // setPath() takes the path as decoded text, so spaces and percent signs in file names are
    // encoded by QUrl and must not be encoded beforehand.
    target.setPath(davPath(relativePath));
    QNetworkRequest request(target);
    request.setRawHeader("Authorization", "Basic " + QString(user + u':' + password).toUtf8().toBase64());
    return request;
}

void StandaloneServer::readLines()
{
    // A request's line: time, method, target, status, body size, duration.
    static const QString controlPrefix = QStringLiteral("control: ");
    while (process.canReadLine()) {
        const QString line = QString::fromUtf8(process.readLine()).trimmed();
        const QStringList fields = line.split(u' ', Qt::SkipEmptyParts);
        if (line.startsWith(controlPrefix))
            _controlAnswers.append(line.mid(controlPrefix.size()));
        else if (fields.size() >= 4)
            _requests.append(fields.mid(1, 3).join(u' '));
    }
}

const QStringList &StandaloneServer::requests()
{
    readLines();
    return _requests;
}

bool StandaloneServer::control(const QString &command, QString *error)
{
    // Takes in answers that are already waiting, so that the count is the index at which the
    // answer to this command will appear.
    readLines();
    const qsizetype answered = _controlAnswers.size();
    process.write(command.toUtf8() + '\n');
    while (_controlAnswers.size() == answered && process.waitForReadyRead(30000))
        readLines();
    // If nothing came, the default text stands in for an answer. mid(6) cuts off "error ", leaving
    // "no answer", and turns "ok" into an empty string, so a success also clears the caller's
    // error.
    const QString answer = _controlAnswers.value(answered, QStringLiteral("error no answer"));
    if (error)
        *error = answer.mid(6);
    return answer == QLatin1String("ok");
}

bool StandaloneServer::stop()
{
    ::kill(pid_t(process.processId()), SIGTERM);
    // True needs all three: an end within 20 seconds, no death by signal, and exit code 0. The
    // server therefore has to handle SIGTERM itself.
    return process.waitForFinished(20000) && process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
}

qint64 StandaloneServer::peakMemoryKiB() const
{
    // Reads the kernel's entry for the process, so it has to be called while the server is still
    // running; afterwards the result is -1.
    QFile status(QStringLiteral("/proc/%1/status").arg(process.processId()));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    static const QRegularExpression peak(QStringLiteral("VmHWM:\\s+(\\d+) kB"));
    const auto match = peak.match(QString::fromLatin1(status.readAll()));
    return match.hasMatch() ? match.captured(1).toLongLong() : -1;
}

} // namespace Qiv::Testing
