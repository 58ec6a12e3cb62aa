#pragma once

// The merrixdesk program run as a child process, headless, in a private home folder (which also
// holds its runtime folder, its configuration folder and the single-instance socket), so that runs
// neither see nor touch the user's and each other's. Several runs may share one home folder to
// meet as first and second launch.
#include <QByteArray>
#include <QProcess>
#include <QProcessEnvironment>
#include <QRegularExpression>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <memory>

namespace GuiTest {

class DesktopProgramRun
{
public:
    /// A run in a fresh private home folder.
    DesktopProgramRun();
    /// A run in the home folder of `other`, which must outlive this one.
    explicit DesktopProgramRun(const DesktopProgramRun &other);
    ~DesktopProgramRun();
    DesktopProgramRun &operator=(const DesktopProgramRun &) = delete;

    [[nodiscard]] QString home() const { return _home; }
    /// The configuration folder the program uses by default.
    [[nodiscard]] QString configFolder() const;
    [[nodiscard]] QString settingsFile() const;
    [[nodiscard]] QProcessEnvironment &environment() { return _environment; }

    void start(const QStringList &arguments);
    /// Waits (bounded) for the end; false when the program did not end in time.
    bool waitForFinished(int msec = 120000);
    /// Waits (bounded) until the standard output or the standard error holds a match; the output so
    /// far stays readable.
    bool waitForOutput(const QRegularExpression &expression, int msec = 120000);
    /// Ends the program at once, as a crash would.
    void kill();

    [[nodiscard]] int exitCode() const { return _process.exitCode(); }
    [[nodiscard]] QProcess::ExitStatus exitStatus() const { return _process.exitStatus(); }
    [[nodiscard]] qint64 processId() const { return _process.processId(); }
    [[nodiscard]] QByteArray standardOutput();
    [[nodiscard]] QByteArray standardError();

    /// Runs the program to its end with the arguments; false when it did not end in time.
    bool run(const QStringList &arguments, int msec = 120000);

private:
    void collect();

    std::shared_ptr<QTemporaryDir> _ownHome;
    QString _home;
    QProcessEnvironment _environment;
    QProcess _process;
    QByteArray _standardOutput;
    QByteArray _standardError;
};

} // namespace GuiTest
