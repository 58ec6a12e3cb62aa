#pragma once

#include <QNetworkRequest>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QUrl>

namespace Qiv::Testing {

/// A running merrixdesk-testserver program and what its first line told: its URL, the user and
/// password it accepts, and the folder it serves. Stopped when it goes (killed when it does not
/// stop), so that it removes its temporary folders.
class StandaloneServer
{
public:
    StandaloneServer(const QString &program, const QStringList &arguments);
    ~StandaloneServer();
    StandaloneServer(const StandaloneServer &) = delete;
    StandaloneServer &operator=(const StandaloneServer &) = delete;

    [[nodiscard]] bool isRunning() const { return url.isValid() && process.state() == QProcess::Running; }

    /// A request for a path below the user's WebDAV root, with the user's credentials.
    [[nodiscard]] QNetworkRequest request(const QString &relativePath) const;

    /// The requests that the server reported so far, one "METHOD target status" each, in the order in
    /// which they were answered: as far as the server's output has been read (by the event loop or a
    /// wait for it).
    const QStringList &requests();

    /// The server path of a path below the user's WebDAV root ("/remote.php/dav/files/alice/a b.txt").
    [[nodiscard]] QString davPath(const QString &relativePath) const;

    /// Sends a control command (see the program's ControlCommands) and waits for its answer; false,
    /// with the reason in `error`, when the server refused it or did not answer.
    bool control(const QString &command, QString *error = nullptr);

    /// Stops the server with SIGTERM; true when it ended by itself with status 0.
    bool stop();

    /// The server's peak resident memory in KiB (VmHWM), or -1.
    [[nodiscard]] qint64 peakMemoryKiB() const;

    QProcess process;
    QString firstLine;
    QUrl url;
    QString user;
    QString password;
    QString folder;
    /// The push channel's URL, when the server was started with "--push".
    QUrl pushUrl;

private:
    /// Sorts the complete lines of output read so far into requests and control answers.
    void readLines();

    QStringList _requests;
    QStringList _controlAnswers;
};

} // namespace Qiv::Testing
