#pragma once

#include "filetree.h"
#include "scenario.h"
#include "standaloneserver.h"

#include <QByteArray>
#include <QList>
#include <QProcess>
#include <QProcessEnvironment>
#include <QRegularExpression>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <memory>

namespace Qiv::Testing {

/// Runs one scenario: real files in a fresh temporary folder, the standalone test server on
/// 127.0.0.1 serving a folder of its own, and the command-line client as a process of its own for
/// every run. A failing step or end state makes a report: the step, the differences of the trees,
/// and the output and server requests of the runs.
class ScenarioRun
{
public:
    enum class Verdict { Passed, Failed, RunUnavailable };
    /// How long a run may take (a run that takes longer has hung).
    static constexpr int runTimeoutMsec = 120000;

    /// One run of the client.
    struct ClientRun
    {
        int exitCode = -1;
        /// Ended by a signal (SIGKILL from the scenario among them).
        bool signalled = false;
        QByteArray output;
        /// The server's log lines of the run.
        QStringList requests;
    };

    /// Scenarios that run the desktop program name it in `desktopProgram`.
    ScenarioRun(const Scenario &scenario, const QString &clientProgram, const QString &serverProgram,
        const QString &desktopProgram = {});
    ~ScenarioRun();
    ScenarioRun(const ScenarioRun &) = delete;
    ScenarioRun &operator=(const ScenarioRun &) = delete;

    /// Runs the steps and compares the trees at the end.
    Verdict run();
    /// What went wrong (the failed step, differences, runs); what the client said when no run was
    /// available.
    [[nodiscard]] const QString &report() const { return _report; }

    // For the steps.
    /// The raw path of an entry of the local folder (the folder itself for an empty path).
    [[nodiscard]] QByteArray localPath(const QByteArray &relative) const;
    [[nodiscard]] QString localRoot() const { return _root.filePath(QStringLiteral("local")); }
    [[nodiscard]] QString serverFolder() const { return _root.filePath(QStringLiteral("server")); }
    StandaloneServer &server() { return *_server; }
    /// The environment of a client run: the home folder (with the XDG folders below it), the
    /// user's login, no proxy.
    static QProcessEnvironment clientEnvironment(const QString &home, const QString &user, const QString &password);
    /// Starts a run of the client.
    std::unique_ptr<QProcess> startClient();
    /// Waits until the run ends (or the check holds, then kills it) and records it; false when it
    /// did not end in time, or ended before the check held.
    bool finishClient(QProcess &process, const std::function<bool()> &killWhen, QString *failure);
    [[nodiscard]] const QList<ClientRun> &runs() const { return _runs; }

    // The desktop program: one running instance at a time, headless, in the scenario's own home
    // folder (which also holds its run-time folder) with a session bus and an unlocked keyring of
    // its own, which outlive the instance so that the next one finds its account's secret.
    /// The home folder of the desktop program.
    [[nodiscard]] QString desktopHome() const { return _root.filePath(QStringLiteral("home")); }
    /// The settings file of the desktop program.
    [[nodiscard]] QString desktopSettingsFile() const
    {
        return desktopHome() + QStringLiteral("/.config/Palvor Merrix/merrixdesk.cfg");
    }
    /// The environment of the desktop program: its home and run-time folders, the session bus and
    /// the scenario's variables.
    [[nodiscard]] QProcessEnvironment desktopEnvironment() const;
    /// Starts the desktop program with the arguments (besides its logging to standard output) and
    /// waits until it is up; false with the reason when it ended or did not come up.
    bool startDesktop(const QStringList &arguments, QString *failure);
    /// A launch of the desktop program run to its end (a set-up from the command line or a second
    /// launch); false when it did not end in time. Its output is appended to `output`.
    bool runDesktopLaunch(const QStringList &arguments, int *exitCode, QByteArray *output, QString *failure);
    /// The running instance, if any.
    [[nodiscard]] QProcess *desktop() const { return _desktop.get(); }
    /// What the running (or last) instance has logged so far.
    const QByteArray &desktopOutput();
    /// Waits until the running instance has logged a match since `from` (an offset into its output);
    /// false when it did not in time, or ended.
    bool waitForDesktopOutput(const QRegularExpression &expression, qsizetype from, QString *failure);
    /// Asks the running instance to quit (as a second launch with "--quit") and waits for its end,
    /// which must be clean.
    bool quitDesktop(QString *failure);
    /// Ends the running instance with SIGKILL.
    void killDesktop();
    /// Sends a line to the file-manager socket of the running instance and waits for an answer line
    /// that starts with `answerPrefix`; the answer, or empty with the reason.
    QString socketRequest(const QString &line, const QString &answerPrefix, QString *failure);
    /// The journal the client made in the local folder; empty when there is none.
    [[nodiscard]] QString journalPath() const;
    /// A WebDAV request of the user's to a path below the WebDAV root; false with the reason when the
    /// server does not answer with 2xx.
    bool davRequest(const QByteArray &method, const QString &path, const QByteArray &body,
        const QList<QPair<QByteArray, QByteArray>> &headers, QString *failure);
    /// The difference of the local or server tree to the description; empty when they match.
    [[nodiscard]] QString localDifferences(const TreeDescription &expected) const;
    [[nodiscard]] QString serverDifferences(const TreeDescription &expected) const;

private:
    bool prepare(QString *failure);
    void mountLocalSpace();
    /// Makes the user nobody own the scenario's folders (for unprivileged runs).
    bool handOverFolders(QString *failure) const;
    /// Requests a marker from the server and waits until it logged it: the log then holds every
    /// request before it.
    void settleServerLog();
    [[nodiscard]] QString runsReport() const;
    bool startSession(QString *failure);

    Scenario _scenario;
    QString _clientProgram;
    QString _serverProgram;
    QString _desktopProgram;
    QTemporaryDir _root;
    bool _mounted = false;
    qint64 _fileSizeLimit = 0;
    std::unique_ptr<StandaloneServer> _server;
    QList<ClientRun> _runs;
    qsizetype _loggedRequests = 0;
    int _markers = 0;
    bool _unavailable = false;
    QString _report;
    std::unique_ptr<QProcess> _sessionBus;
    std::unique_ptr<QProcess> _keyring;
    QString _sessionBusAddress;
    std::unique_ptr<QProcess> _desktop;
    QByteArray _desktopOutput;
    /// Every instance's and launch's output, for the report.
    QByteArray _desktopLog;
};

} // namespace Qiv::Testing
