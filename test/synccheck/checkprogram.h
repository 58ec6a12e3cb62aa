#pragma once

#include "checkengine.h"
#include "checkscenario.h"

#include <QCommandLineOption>
#include <QList>
#include <QString>
#include <QStringList>
#include <functional>
#include <memory>

namespace Qiv::Testing {

/// The command line of a randomized sync checker with one engine: `--seed N [--keep LIST]` runs one
/// scenario in this process (shrinking it when it fails, unless told not to); `--seeds LIST` and
/// `--duration S [--first-seed N]` run many, `--jobs N` at a time, each in a child process of the
/// program, and print every child's findings as it ends. The exit status is 0 when every scenario
/// passed, 1 when one failed, 2 when one could not be set up (a full disk, say). The scenarios move
/// the engine's clocks when told to.
class CheckProgram
{
public:
    /// Makes the engine of one attempt of a scenario (each attempt has a new one), with the values
    /// of the program's own options at hand.
    using EngineFactory = std::function<std::unique_ptr<CheckEngine>(const CheckProgram &program)>;

    CheckProgram(const QString &description, EngineFactory makeEngine,
        CheckScenario::Clock clock = CheckScenario::Clock::Untouched);
    ~CheckProgram();
    CheckProgram(const CheckProgram &) = delete;
    CheckProgram &operator=(const CheckProgram &) = delete;

    /// An option of the program's own, which the child processes get as this one got it.
    void addOption(const QCommandLineOption &option);
    /// The value of an option of the program's own; empty when it was not given.
    [[nodiscard]] QString value(const QCommandLineOption &option) const;

    /// Parses the arguments (ending the program on --help or a wrong one) and runs what they ask
    /// for; the exit status.
    int exec(const QStringList &arguments);

private:
    class Private;
    std::unique_ptr<Private> d;
};

} // namespace Qiv::Testing
