#pragma once

#include "filetree.h"
#include "scenario.h"
#include "standaloneserver.h"

#include <QByteArray>
#include <QList>
#include <QProcess>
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

    ScenarioRun(const Scenario &scenario, const QString &clientProgram, const QString &serverProgram);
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
    /// Starts a run of the client.
    std::unique_ptr<QProcess> startClient();
    /// Waits until the run ends (or the check holds, then kills it) and records it; false when it
    /// did not end in time, or ended before the check held.
    bool finishClient(QProcess &process, const std::function<bool()> &killWhen, QString *failure);
    [[nodiscard]] const QList<ClientRun> &runs() const { return _runs; }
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

    Scenario _scenario;
    QString _clientProgram;
    QString _serverProgram;
    QTemporaryDir _root;
    bool _mounted = false;
    qint64 _fileSizeLimit = 0;
    std::unique_ptr<StandaloneServer> _server;
    QList<ClientRun> _runs;
    qsizetype _loggedRequests = 0;
    int _markers = 0;
    bool _unavailable = false;
    QString _report;
};

} // namespace Qiv::Testing
